// The inspector's Location tab on a real logbook: site texts and flag, the buttons, placing the
// site by coordinates or address, the map pin, and the quick-site popup with its completion.
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"
#include "util/THAnnotation.h"
#include "util/THLocationManager.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorTabLocation.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/inspector/THViewControllerQuickSite.h"
#include "views/map/THGeocoder.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

// Opens the inspector's Location tab on a logbook written by fill. The data home is declared
// before the window, so it is built first and removed last.
struct Location {
    explicit Location(const std::function<void(Logbook &)> &fill) : window(fill)
    {
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        window.wc->divesController()->setSelectionIndexes({0});
        dives->getInfo();
        settle();
        inspector = dives->inspectorController();
        inspector->selectRow(THViewControllerInspector::Location);
        tab = dynamic_cast<THInspectorTabLocation *>(inspector->tab(THViewControllerInspector::Location));
    }
    // The geocoder factory is shared by the whole process, so it is reset even when a test stops
    // early at a failed assertion. This runs before the window member is destroyed.
    ~Location() { THGeocoder::setFactory(nullptr); }
    // Dives come back in the order of the numbers given, and a number nobody has is skipped
    // without notice.
    QList<THDive *> all(const QList<int> &numbers)
    {
        QList<THDive *> found;
        for (int n : numbers)
            for (THManagedObject *o : window.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
                if (o->valueForKey(QStringLiteral("diveNumber")).toInt() == n)
                    found << static_cast<THDive *>(o);
        return found;
    }
    void edit(const QList<int> &numbers)
    {
        inspector->setDives(all(numbers));
        settle();
    }
    // Fetches again at each call, so counts taken before and after an action can be compared.
    QList<THManagedObject *> sites()
    {
        return window.context()->executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite")));
    }
    THTest::TemporaryDataHome home;
    Window window;
    THViewControllerDives *dives = nullptr;
    THViewControllerInspector *inspector = nullptr;
    THInspectorTabLocation *tab = nullptr;
};

// Only a null location is left unset; an empty but non-null one would be written. The country goes
// on to l.site() even when it is null.
THManagedObject *site(Logbook &l, const QString &name, const QString &location, const QString &country)
{
    THManagedObject *s = l.site(name, country);
    if (!location.isNull())
        s->setValueForKey(QStringLiteral("location"), location);
    return s;
}

// Set from the dive's side, the same relationship the tests read back to see which site a dive
// has.
void atSite(THManagedObject *dive, THManagedObject *site)
{
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
}

// Answers every address with one place and notes what it was asked.
struct FakeGeocoder : THGeocoder {
    // Both are static because the factory hands the tab new geocoders that the test never holds.
    // They outlive a test, so one that uses them must reset them first.
    static inline QStringList asked;
    static inline QList<THPlacemark> answer;
    void geocodeAddressString(const QString &address, Completion completion) override
    {
        // The answer comes from a zero timer, after the call has returned, so a test must call
        // settle() before checking its effect. The completion is copied into the lambda and
        // doesn't need the geocoder to stay alive. The answer list is read when the timer fires,
        // not when the address is asked for, and an unknown place is an empty list without an
        // error.
        asked << address;
        QTimer::singleShot(0, [completion] { completion(answer, nullptr); });
    }
};

} // namespace

// Compares the tab's name, location and flag for one, several and no dives, then the two site
// buttons.
TEST(InspectorLocation, SiteTextsAndFlag)
{
    Location t([](Logbook &l) {
        THManagedObject *dahab = site(l, QStringLiteral("Canyon"), QStringLiteral("Dahab"), QStringLiteral("Egypt"));
        // Shares its country with the first site, so dives 1 and 2 differ in site and location but
        // not in flag.
        THManagedObject *safaga =
            site(l, QStringLiteral("Panorama"), QStringLiteral("Safaga"), QStringLiteral("Egypt"));
        THManagedObject *hole =
            site(l, QStringLiteral("Blue Hole"), QStringLiteral("Lighthouse Reef"), QStringLiteral("Belize"));
        // Has a location but no country, which is enough to leave the location text empty and the
        // flag unknown.
        THManagedObject *nowhere = site(l, QStringLiteral("Pier"), QStringLiteral("Harbour"), QString());
        atSite(l.dive({{QStringLiteral("diveNumber"), 1}}), dahab);
        atSite(l.dive({{QStringLiteral("diveNumber"), 2}}), safaga);
        atSite(l.dive({{QStringLiteral("diveNumber"), 42}}), hole);
        l.dive({{QStringLiteral("diveNumber"), 4}});
        atSite(l.dive({{QStringLiteral("diveNumber"), 5}}), nowhere);
    });
    ASSERT_TRUE(t.tab);
    const QString unknown = QStringLiteral(":/flags/flag_round_unknown.svg");
    // The flag is judged only as the unknown one or some other, so the cases don't depend on the
    // file names of the country flags.
    struct Case {
        QList<int> dives;
        QString name, location;
        bool unknownFlag;
    };
    // A single dive puts its number before the site, as in "#42. Blue Hole"; several dives or none
    // show no number. Dives 2 and 4 count as multiple sites though dive 4 has none, and that
    // missing site makes the flag unknown. The empty case comes last on purpose: it leaves no
    // dives edited for the button checks after the loop.
    const Case cases[] = {
        {{1, 2}, QStringLiteral("Multiple Sites"), QStringLiteral("Multiple Locations"), false},
        {{42}, QStringLiteral("#42. Blue Hole"), QStringLiteral("Lighthouse Reef, Belize"), false},
        {{4}, QStringLiteral("#4. No Site"), QStringLiteral("No site selected"), true},
        {{2, 4}, QStringLiteral("Multiple Sites"), QStringLiteral("Multiple Locations"), true},
        {{5}, QStringLiteral("#5. Pier"), QString(), true},
        {{}, QStringLiteral("No Site"), QStringLiteral("No site selected"), true},
    };
    for (const Case &c : cases) {
        t.edit(c.dives);
        EXPECT_EQ(t.tab->textFieldSiteName()->text(), c.name);
        EXPECT_EQ(t.tab->textFieldSiteLocation()->text(), c.location);
        EXPECT_EQ(t.tab->flagImage() == unknown, c.unknownFlag)
            << c.name.toStdString() << " " << t.tab->flagImage().toStdString();
        // A picture is expected in every case, including the unknown flag.
        EXPECT_FALSE(t.tab->imageViewFlag()->pixmap().isNull());
    }
    // Buttons: none without dives; Choose needs a site in the logbook.
    EXPECT_FALSE(t.tab->buttonCreateSite()->isEnabled());
    EXPECT_FALSE(t.tab->buttonChooseSite()->isEnabled());
    // Dive 4 has no site of its own. Choose is still enabled, because it depends on the logbook
    // having sites to choose from.
    t.edit({4});
    EXPECT_TRUE(t.tab->buttonCreateSite()->isEnabled());
    EXPECT_TRUE(t.tab->buttonChooseSite()->isEnabled());
}

// Follows one site through typed coordinates, undo, unknown and known addresses, and the map pin.
// Each step starts from the position the one before left in the site.
TEST(InspectorLocation, PlacingTheSiteByTextAndTheMap)
{
    Location t([](Logbook &l) {
        THManagedObject *zero = site(l, QStringLiteral("Equator"), QStringLiteral("Quito"), QStringLiteral("Ecuador"));
        zero->setValueForKey(QStringLiteral("gpsLat"), 0.0);
        zero->setValueForKey(QStringLiteral("gpsLon"), -78.5);
        atSite(l.dive({{QStringLiteral("diveNumber"), 1}}), zero);
        l.dive({{QStringLiteral("diveNumber"), 2}});
    });
    // Set up before dive 1 is edited, because showing the dive already asks for its address.
    FakeGeocoder::asked.clear();
    FakeGeocoder::answer = {};
    THGeocoder::setFactory([] { return std::make_unique<FakeGeocoder>(); });
    // The address asked for is built as country, then location; the site's name is not part of it.
    // edit() settles once, and the second settle() covers an answer queued while the first ran.
    t.edit({1});
    settle();
    // Latitude 0 counts as no position: the address is geocoded; no answer, no pin.
    EXPECT_TRUE(FakeGeocoder::asked.contains(QStringLiteral("Ecuador, Quito")));
    EXPECT_TRUE(t.tab->mapView()->annotations().isEmpty());
    // Kept for the rest of the test, so each later check looks at this same site object and not at
    // what the tab shows.
    THManagedObject *equator = t.all({1}).first()->objectForKey(QStringLiteral("relationshipDiveSite"));

    // Coordinates typed: stored in the site in one undo step, the pin there, not closer than 3,000 m.
    t.window.context()->undoManager()->removeAllActions();
    // The results are checked without settle(): typed coordinates take effect within the call and
    // don't wait for a geocoder.
    t.tab->findLocation(QStringLiteral("12.5, -70.1"));
    EXPECT_EQ(equator->valueForKey(QStringLiteral("gpsLat")).toDouble(), 12.5);
    EXPECT_EQ(equator->valueForKey(QStringLiteral("gpsLon")).toDouble(), -70.1);
    ASSERT_EQ(t.tab->mapView()->annotations().size(), 1);
    EXPECT_EQ(t.tab->mapView()->annotations().first()->coordinate(), (THLocationCoordinate2D{12.5, -70.1}));
    EXPECT_GE(t.tab->mapView()->camera().altitude, THInspectorTabLocation::kMinimumAltitude);
    settle();
    // The stack was emptied just before the coordinates were typed, so a single undo must bring
    // latitude 0 back.
    t.window.context()->undoManager()->undo();
    EXPECT_EQ(equator->valueForKey(QStringLiteral("gpsLat")).toDouble(), 0.0);
    // Puts 12.5 back, the value that the failed search below must leave alone.
    t.window.context()->undoManager()->redo();

    // A place nobody knows: the pin goes and the site stays.
    t.tab->findLocation(QStringLiteral("Atlantis"));
    settle();
    EXPECT_TRUE(t.tab->mapView()->annotations().isEmpty());
    EXPECT_EQ(equator->valueForKey(QStringLiteral("gpsLat")).toDouble(), 12.5);

    // A geocoder that looked and found nothing shows no message; it is kept for the case where no
    // lookup takes place.
    EXPECT_TRUE(t.tab->textFieldFindMessage()->isHidden());

    // This computer's own geocoder looks nothing up and the tab says so, under the field; typed
    // coordinates then take the message away.
    THGeocoder::setFactory(nullptr);
    t.tab->findLocation(QStringLiteral("Atlantis"));
    settle();
    EXPECT_FALSE(t.tab->textFieldFindMessage()->isHidden());
    EXPECT_EQ(t.tab->textFieldFindMessage()->text(), THLocalized(QStringLiteral("LocationAddressNotLookedUp")));
    // If the text lookup handed back its key, both sides of the check above would be equal. The
    // key starts with "Location", so this check makes sure that a real text is shown.
    EXPECT_FALSE(t.tab->textFieldFindMessage()->text().startsWith(QStringLiteral("Location")));
    t.tab->findLocation(QStringLiteral("12.5, -70.1"));
    EXPECT_TRUE(t.tab->textFieldFindMessage()->isHidden());
    THGeocoder::setFactory([] { return std::make_unique<FakeGeocoder>(); });

    // A place the geocoder knows is stored.
    FakeGeocoder::answer = {THPlacemark{{-8.4, 115.2}, QStringLiteral("Bali")}};
    // The answer arrives through the timer, hence settle() before the checks. The site moves from
    // 12.5 to -8.4.
    t.tab->findLocation(QStringLiteral("Bali"));
    settle();
    EXPECT_EQ(equator->valueForKey(QStringLiteral("gpsLat")).toDouble(), -8.4);
    // Still one pin: a new position replaces the old pin and doesn't add a second.
    ASSERT_EQ(t.tab->mapView()->annotations().size(), 1);

    // A refresh shows the stored position; the pin is draggable and stays selected.
    t.edit({1});
    ASSERT_EQ(t.tab->mapView()->annotations().size(), 1);
    const auto pin = t.tab->mapView()->annotations().first();
    EXPECT_TRUE(t.tab->mapView()->viewForAnnotation(pin)->isDraggable());
    // Deselecting is tried on purpose; the pin's view must still report itself as selected
    // afterwards.
    t.tab->mapView()->deselectAnnotation(pin);
    EXPECT_TRUE(t.tab->mapView()->viewForAnnotation(pin)->isSelected());

    // No site: nothing is placed.
    t.edit({2});
    // Changing to a dive without a site also takes away the pin shown for dive 1.
    EXPECT_TRUE(t.tab->mapView()->annotations().isEmpty());
    // These are valid coordinates, so only the missing site can be why no pin appears.
    t.tab->findLocation(QStringLiteral("1, 1"));
    EXPECT_TRUE(t.tab->mapView()->annotations().isEmpty());
}

// Covers the popup's starting position, its completion lists, and creating a site as against
// reusing one.
TEST(InspectorLocation, QuickSiteCreatesOrReusesAndCompletes)
{
    Location t([](Logbook &l) {
        // Runs from 10:00 for 3,000 s, that is until 10:50 UTC, so the fix stored below at 10:20
        // falls within it.
        l.dive({{QStringLiteral("diveNumber"), 1},
                {QStringLiteral("rawDate"), QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc())},
                {QStringLiteral("totalDuration"), 3000}});
        l.dive({{QStringLiteral("diveNumber"), 2}});
        l.dive({{QStringLiteral("diveNumber"), 3}});
        site(l, QStringLiteral("Reef"), QStringLiteral("Key Largo"), QStringLiteral("United States"));
        site(l, QStringLiteral("Wreck"), QStringLiteral("Scapa Flow"), QStringLiteral("United Kingdom"));
        site(l, QStringLiteral("Bay"), QStringLiteral("Anilao"), QStringLiteral("Philippines"));
        // This country and the next differ only in case, to show that completion ignores case when
        // matching but keeps both spellings.
        site(l, QStringLiteral("Wall"), QStringLiteral("Alor"), QStringLiteral("Australia"));
        site(l, QStringLiteral("Cave"), QStringLiteral("Apo"), QStringLiteral("australia"));
    });
    // A stored location fix during dive 1 becomes the popup's position for that dive alone.
    THError error;
    ASSERT_TRUE(THLocationManager::storeNewLocation(
        THLocationManager::locationFix(QDateTime(QDate(2024, 3, 1), QTime(10, 20), QTimeZone::utc()), {10.5, 20.25}, 5),
        &error));
    t.edit({1});
    t.tab->inspectorShowQuickCreate(t.tab->buttonCreateSite());
    // The pointer is used again after the popup has been closed and reopened, so the tab has to
    // keep the same controller between openings.
    THViewControllerQuickSite *q = t.tab->quickSiteController();
    ASSERT_TRUE(q);
    // Positions are filled in with five decimals.
    EXPECT_EQ(q->textFieldLat()->text(), QStringLiteral("10.50000"));
    EXPECT_EQ(q->textFieldLon()->text(), QStringLiteral("20.25000"));
    EXPECT_EQ(q->sites().size(), 5);
    // The first site entered was in the United States, so the list isn't in order of entry.
    EXPECT_EQ(q->sites().first()->valueForKey(QStringLiteral("country")).toString(), QStringLiteral("Australia"));
    t.tab->quickSitePopover()->close();
    // With several dives there is no single position to offer. The fields must come up empty and
    // not keep the values shown for dive 1.
    t.edit({1, 2, 3});
    t.tab->inspectorShowQuickCreate(t.tab->buttonCreateSite());
    EXPECT_TRUE(q->textFieldLat()->text().isEmpty());
    EXPECT_TRUE(q->textFieldLon()->text().isEmpty());

    // Completion.
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    EXPECT_EQ(sorted(q->completions(q->textFieldCountry(), QStringLiteral("a"))),
              (QStringList{QStringLiteral("Australia"), QStringLiteral("australia")}));
    // Nothing typed gives no suggestions. The site field gives none either, although "R" would fit
    // the existing "Reef".
    EXPECT_TRUE(q->completions(q->textFieldCountry(), QString()).isEmpty());
    EXPECT_TRUE(q->completions(q->textFieldSite(), QStringLiteral("R")).isEmpty());
    // An unfinished country in lower case with a trailing space still lets through the locations
    // of both the United States and the United Kingdom.
    q->textFieldCountry()->setText(QStringLiteral("united "));
    EXPECT_EQ(sorted(q->completions(q->textFieldLocation(), QStringLiteral("s"))),
              QStringList{QStringLiteral("Scapa Flow")});
    EXPECT_EQ(sorted(q->completions(q->textFieldLocation(), QStringLiteral("K"))),
              QStringList{QStringLiteral("Key Largo")});
    // With no country given, locations from all countries are offered: Alor and Apo from
    // Australia, Anilao from the Philippines.
    q->textFieldCountry()->clear();
    EXPECT_EQ(sorted(q->completions(q->textFieldLocation(), QStringLiteral("a"))),
              (QStringList{QStringLiteral("Alor"), QStringLiteral("Anilao"), QStringLiteral("Apo")}));

    // Empty fields: the delegate is asked, nothing is made, the popup closes.
    q->clickedCreate();
    settle();
    EXPECT_EQ(t.sites().size(), 5);

    // A name only: the unknown country and location; the three dives get it; a second time reuses it.
    t.window.context()->undoManager()->removeAllActions();
    t.tab->inspectorShowQuickCreate(t.tab->buttonCreateSite());
    // The spaces around the name are there to be trimmed: the stored name is checked as "House
    // Reef", and the later reuse finds it by that.
    q->textFieldSite()->setText(QStringLiteral("  House Reef "));
    q->textFieldLat()->setText(QStringLiteral("1.5"));
    q->textFieldLon()->setText(QStringLiteral("2.5"));
    q->clickedCreate();
    settle();
    ASSERT_EQ(t.sites().size(), 6);
    // Taken from dive 1 and then compared by pointer with the other dives, which proves that they
    // share one site and not three alike.
    THManagedObject *made = t.all({1}).first()->objectForKey(QStringLiteral("relationshipDiveSite"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("House Reef"));
    EXPECT_EQ(made->valueForKey(QStringLiteral("country")).toString(), THLocalized(QStringLiteral("UnknownCountry")));
    EXPECT_EQ(made->valueForKey(QStringLiteral("location")).toString(), THLocalized(QStringLiteral("UnknownLocation")));
    EXPECT_EQ(made->valueForKey(QStringLiteral("gpsLat")).toDouble(), 1.5);
    for (THDive *d : t.all({1, 2, 3}))
        EXPECT_EQ(d->objectForKey(QStringLiteral("relationshipDiveSite")), made);
    // Creating the site also saves, so nothing may be left pending in the context.
    EXPECT_FALSE(t.window.context()->hasChanges());
    // The popup counts as closed whether the tab has dropped it or only hidden it.
    EXPECT_TRUE(t.tab->quickSitePopover() == nullptr || !t.tab->quickSitePopover()->isVisible());

    t.edit({1});
    t.tab->inspectorShowQuickCreate(t.tab->buttonCreateSite());
    // The name matches a stored site, so the count stays at six. That site also keeps latitude
    // 1.5, whatever position the popup offers for dive 1.
    q->textFieldSite()->setText(QStringLiteral("House Reef"));
    q->clickedCreate();
    settle();
    EXPECT_EQ(t.sites().size(), 6);
    EXPECT_EQ(made->valueForKey(QStringLiteral("gpsLat")).toDouble(), 1.5);
}
