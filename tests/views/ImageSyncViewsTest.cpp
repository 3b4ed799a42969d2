// Photo sync run by the main window with the real catalogue views open: a picture that arrives
// from the shared folder shows in the view that was showing its placeholder, without the view
// being switched or reloaded. The cards read a picture once per path, so only the window's
// refresh after the transfer can bring it in.

#include "app/CloudSyncTestSupport.h"
#include "views/THContentViews.h"
#include "views/catalogue/certs/THViewControllerCertifications.h"
#include "views/catalogue/critters/THViewControllerCritters.h"
#include "views/catalogue/divers/THViewControllerDivers.h"
#include "views/catalogue/gear/THViewControllerGear.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/kit/THImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"
#include "views/catalogue/kit/THThumbnailLoader.h"
#include "views/catalogue/sites/THViewControllerSites.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QMainWindow>

using namespace THCloudSyncTest;

namespace {

// Paints the widget and waits until every picture it asked for has been answered.
void paint(QWidget *widget)
{
    // The first grab paints the widget, which makes it ask for its pictures; the loader then
    // finishes and settling lets the answers reach the widget. The second grab draws it again with
    // whatever has arrived.
    widget->grab();
    THThumbnailLoader::shared().waitForDone();
    THShellTest::settle();
    widget->grab();
}

// What one view shows of the object with that uuid: true when its picture is drawn.
using Shown = std::function<bool(THWindowController *, const QString &uuid)>;

// A null collection counts as no picture. A missing card returns false as well but also records a
// test failure; otherwise the check for a placeholder before the sync would pass merely because
// the object is not listed.
bool cardShowsPicture(THCollectionView *collection, const QString &uuid)
{
    if (!collection)
        return false;
    paint(collection);
    THSuperCollectionView *card = collection->cardForUuid(uuid);
    EXPECT_NE(card, nullptr) << uuid.toStdString();
    return card && !card->resizedIcon().isNull();
}

}

TEST(ImageSyncViews, PicturesThatArriveAreDrawnByTheViewShowingThem)
{
    SyncingWindow w([] {
        THSettings::shared().setValue(THCloudSyncSettings::includePhotos, true);
        THSettings::shared().setValue(QStringLiteral("THGearViewDefault"), QVariant());
    });
    // The first sync cycle is waited out before any picture is named in the store, so it cannot
    // mix with the cycles started below.
    ASSERT_TRUE(w.waitForLog(complete)) << w.log.lines().join('\n').toStdString();
    THContentViews::registerContentViews();
    w.window->awake();
    w.wc()->window()->resize(1300, 900);
    w.wc()->window()->show();
    THManagedObjectContext *context = w.context();

    // Every kind of picture the views draw, named in the store and present in no folder yet.
    insert(context, QStringLiteral("DiveSite"),
           {{QStringLiteral("uuid"), QStringLiteral("site-1")},
            {QStringLiteral("name"), QStringLiteral("Reef")},
            {QStringLiteral("image"), QStringLiteral("reef.jpg")}});
    insert(context, QStringLiteral("GearItem"),
           {{QStringLiteral("uuid"), QStringLiteral("gear-1")},
            {QStringLiteral("name"), QStringLiteral("Fins")},
            {QStringLiteral("image"), QStringLiteral("fins.jpg")}});
    insert(context, QStringLiteral("GearGroup"),
           {{QStringLiteral("uuid"), QStringLiteral("group-1")},
            {QStringLiteral("name"), QStringLiteral("Bag")},
            {QStringLiteral("image"), QStringLiteral("bag.jpg")}});
    insert(context, QStringLiteral("Certification"),
           {{QStringLiteral("uuid"), QStringLiteral("cert-1")},
            {QStringLiteral("name"), QStringLiteral("Open Water")},
            {QStringLiteral("cardFront"), QStringLiteral("front.jpg")}});
    insert(context, QStringLiteral("Critter"),
           {{QStringLiteral("uuid"), QStringLiteral("critter-1")},
            {QStringLiteral("name"), QStringLiteral("Turtle")},
            {QStringLiteral("image"), QStringLiteral("turtle.jpg")}});
    // A critter without a picture of its own shows the dive photo it was identified on.
    THManagedObject *dive =
        insert(context, QStringLiteral("Dive"),
               {{QStringLiteral("uuid"), QStringLiteral("dive-1")}, {QStringLiteral("syncPhotos"), true}});
    THManagedObject *photo = insert(
        context, QStringLiteral("DiveImage"),
        {{QStringLiteral("uuid"), QStringLiteral("photo-1")}, {QStringLiteral("path"), QStringLiteral("ray.jpg")}});
    // Ties the photo to the dive whose uuid names its remote folder: dive-1 and ray.jpg together
    // give photos/dive-1/ray.jpg in the cases below.
    photo->setObjectForKey(QStringLiteral("relationshipDive"), dive);
    THManagedObject *ray = insert(
        context, QStringLiteral("Critter"),
        {{QStringLiteral("uuid"), QStringLiteral("critter-2")}, {QStringLiteral("name"), QStringLiteral("Ray")}});
    // This critter has no image value, so the link to the photo is its only source for a picture.
    ray->addObjectForKey(QStringLiteral("relationshipCritterToDiveImage"), photo);
    THManagedObject *diver = insert(context, QStringLiteral("Diver"),
                                    {{QStringLiteral("uuid"), QStringLiteral("diver-1")},
                                     {QStringLiteral("firstName"), QStringLiteral("Ann")},
                                     {QStringLiteral("photo"), QStringLiteral("ann.jpg")}});
    THError error;
    ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
    // A cycle the save started runs out before the views come.
    ASSERT_TRUE(THShellTest::waitFor([&] { return !w.wc()->syncInProgress(); }, 10000));

    // These helpers look the controller up on each call. The dynamic_cast gives null when the view
    // is absent or of another type, and the helper then reports that no picture is shown.
    auto sites = [](THWindowController *wc, const QString &uuid) {
        auto *view = dynamic_cast<THViewControllerSites *>(wc->siteController());
        return view && cardShowsPicture(view->sitesCollection(), uuid);
    };
    auto gearItems = [](THWindowController *wc, const QString &uuid) {
        auto *view = dynamic_cast<THViewControllerGear *>(wc->gearController());
        return view && cardShowsPicture(view->gearCollection(), uuid);
    };
    // Groups and items belong to the same gear controller but are drawn in separate collections,
    // so each needs its own check.
    auto gearGroups = [](THWindowController *wc, const QString &uuid) {
        auto *view = dynamic_cast<THViewControllerGear *>(wc->gearController());
        return view && cardShowsPicture(view->groupCollection(), uuid);
    };
    auto certs = [](THWindowController *wc, const QString &uuid) {
        auto *view = dynamic_cast<THViewControllerCertifications *>(wc->certsController());
        return view && cardShowsPicture(view->certsCollection(), uuid);
    };
    auto critters = [](THWindowController *wc, const QString &uuid) {
        auto *view = dynamic_cast<THViewControllerCritters *>(wc->crittersController());
        return view && cardShowsPicture(view->crittersCollection(), uuid);
    };
    // This view is checked through a single photo well instead of cards, so the uuid is ignored.
    // The result depends on the diver selected further down, before the cases run.
    auto divers = [](THWindowController *wc, const QString &) {
        auto *view = dynamic_cast<THViewControllerDivers *>(wc->diversController());
        if (!view)
            return false;
        paint(view->photoWell());
        return !view->photoWell()->image().isNull();
    };

    // Pairs the place where the picture will appear in the shared folder with the object that
    // shows it and the way to look.
    struct Picture {
        QString remote; // under the folder's images/
        QString uuid;
        Shown shown;
    };
    // One view, the window method that brings it up, and the pictures expected in it. Gear and
    // critters have two pictures each, the others one.
    struct Case {
        const char *view;
        void (THWindowController::*load)();
        QList<Picture> pictures;
    };
    const Case cases[] = {
        {"sites", &THWindowController::loadSiteManagementView, {{"sites/reef.jpg", "site-1", sites}}},
        {"gear",
         &THWindowController::loadGearManagementView,
         {{"gear/fins.jpg", "gear-1", gearItems}, {"gear_groups/bag.jpg", "group-1", gearGroups}}},
        {"certifications", &THWindowController::loadCertificationsView, {{"certFront/front.jpg", "cert-1", certs}}},
        {"critters",
         &THWindowController::loadCrittersView,
         {{"critters/turtle.jpg", "critter-1", critters}, {"photos/dive-1/ray.jpg", "critter-2", critters}}},
        {"divers", &THWindowController::loadDiversView, {{"divers/ann.jpg", "diver-1", divers}}},
    };
    // Every view is open (so each gets its refresh while another is shown, too).
    for (const Case &c : cases)
        (w.wc()->*c.load)();
    // The divers view exists only once it has been loaded, so the selection follows the loop
    // above. Without a selected diver the well would have no photo to show.
    if (auto *view = dynamic_cast<THViewControllerDivers *>(w.wc()->diversController()))
        view->selectObject(diver);

    // Each round brings up one view, confirms its placeholders, puts the files into the shared
    // folder and syncs once. Pictures of later views are not written yet, so a round can only
    // bring in its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view);
        (w.wc()->*c.load)();
        THShellTest::settle();
        // All placeholders are checked before any file is written. The check also paints the
        // cards, so they have already asked for the picture while it was missing, and the view has
        // to be refreshed to show it later.
        for (const Picture &p : c.pictures)
            ASSERT_FALSE(p.shown(w.wc(), p.uuid)) << p.remote.toStdString() << ": the placeholder before the sync";
        for (const Picture &p : c.pictures)
            ASSERT_TRUE(writePicture(QDir(w.folder).filePath(QStringLiteral("images/") + p.remote), QSize(40, 30)));

        // Cleared before the sync starts, so that the wait does not match the completion line of
        // an earlier cycle and the download count below covers this round alone.
        w.log.clear();
        w.wc()->triggerManualSync();
        ASSERT_TRUE(w.waitForLog(complete)) << w.log.lines().join('\n').toStdString();
        THShellTest::settle();
        const QStringList downloads = w.log.lines().filter(QStringLiteral("[CloudSync] Completed image download"));
        // The gear round must log exactly two downloads. A higher number would mean that pictures
        // of earlier rounds were fetched again, a lower one that a file was missed.
        EXPECT_EQ(downloads.size(), c.pictures.size());
        for (const Picture &p : c.pictures) {
            // The view is not loaded again after the sync, so a picture seen here came in through
            // the refresh. Each poll paints the widget anew, for up to five seconds.
            EXPECT_TRUE(THShellTest::waitFor([&] { return p.shown(w.wc(), p.uuid); }, 5000))
                << p.remote.toStdString() << ": drawn after the sync\n"
                << w.log.lines().join('\n').toStdString();
        }
    }
    w.wc()->window()->hide();
}
