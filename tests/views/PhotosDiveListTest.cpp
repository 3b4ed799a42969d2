#include "PhotosTestSupport.h"

#include "app/THDiveListPhotos.h"
#include "app/THShellTestSupport.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "platform/THSettings.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/catalogue/critters/THViewControllerIdentifyCritters.h"
#include "views/catalogue/photos/THImageFlowView.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/photos/THIdentifyCritters.h"
#include "views/photos/THSlideshow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

void press(QWidget *widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

const QDateTime startA(QDate(2024, 5, 1), QTime(10, 0));
const QDateTime startB(QDate(2024, 5, 2), QTime(14, 0));

// Two dives (A: 50 min, B: 60 min) and, when asked, a third one with no photos' folder
// possible. The list shows them by date: A then B.
struct Photos {
    Photos()
        : window([](Logbook &l) {
              for (const auto &[start, duration, number] : {std::tuple{startA, 3000, 1}, std::tuple{startB, 3600, 2}})
                  l.dive({{QStringLiteral("rawDate"), start},
                          {QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
                          {QStringLiteral("totalDuration"), duration},
                          {QStringLiteral("diveNumber"), number}});
          })
    {
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        dives->view();
        THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    }
    ~Photos() { THIdentifyCritters::setMaker({}); }
    THDive *dive(int row) { return dynamic_cast<THDive *>(window.wc->divesController()->arrangedObjects().value(row)); }
    void select(const QList<int> &rows)
    {
        window.wc->divesController()->setSelectionIndexes(rows);
        settle();
    }
    // Runs the additions asked for and waits until they are filed.
    bool waitForPhotos()
    {
        return waitFor([this] { return !dives->isAddingPhotos(); }, 20000);
    }
    QList<THDiveImage *> images(THDive *dive)
    {
        QList<THDiveImage *> list;
        for (THManagedObject *o : dive->objectsForKey(QStringLiteral("relationshipDiveImages")))
            list.append(dynamic_cast<THDiveImage *>(o));
        return list;
    }
    THDiveImage *imageFrom(THDive *dive, const QString &source)
    {
        for (THDiveImage *image : images(dive))
            if (QFileInfo(image->valueForKey(QStringLiteral("originalPath")).toString()).fileName() == source)
                return image;
        return nullptr;
    }
    QStringList filesIn(THDive *dive)
    {
        return QDir(THUtilities::diveImageFolderForDive(dive)).entryList(QDir::Files | QDir::Hidden);
    }

    THAppTest::SettingsGuard settings{
        {QStringLiteral("warnBeforeDeletingItems"), QStringLiteral("defaultImageDirectory")}};
    THTest::TemporaryDataHome home;
    QTemporaryDir sources;
    Window window;
    THViewControllerDives *dives = nullptr;
};

}

// Photos go into every selected dive's folder; markers only where the capture time lies within
// the dive, from its first to its last whole second; the addition is one undo step.
TEST(PhotosDiveList, CopiesIntoEverySelectedDiveAndMarksWhereTaken)
{
    Photos t;
    t.select({0, 1});
    struct Case {
        const char *file;
        std::optional<QDateTime> taken;
        std::optional<double> markerA, markerB;
    };
    const QList<Case> cases{
        {"b-start.jpg", startB, {}, 0.0},
        {"b-before.jpg", startB.addSecs(-1), {}, {}},
        {"b-last.jpg", startB.addSecs(3600), {}, 3600.0},
        {"b-after.jpg", startB.addSecs(3601), {}, {}},
        {"a-minute.jpg", startA.addSecs(60), 60.0, {}},
        {"undated.jpg", std::nullopt, {}, {}},
    };
    QStringList paths;
    for (const Case &c : cases)
        paths << THPhotosTest::jpeg(t.sources.path(), QString::fromLatin1(c.file),
                                    c.taken ? QStringList{THPhotosTest::takenAt(*c.taken)} : QStringList{});
    THUndoManager *undo = t.window.context()->undoManager();
    const QString undoBefore = undo->undoActionName();
    t.dives->addImagesWithPaths(paths);
    ASSERT_TRUE(t.waitForPhotos());

    for (int row : {0, 1}) {
        THDive *dive = t.dive(row);
        ASSERT_EQ(t.images(dive).size(), cases.size());
        EXPECT_EQ(t.filesIn(dive).size(), cases.size()) << "one copy per photo, nothing else left";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.file) + (row ? " in B" : " in A"));
            THDiveImage *image = t.imageFrom(dive, QString::fromLatin1(c.file));
            ASSERT_TRUE(image);
            const QString name = image->valueForKey(QStringLiteral("path")).toString();
            EXPECT_EQ(name, image->valueForKey(QStringLiteral("uuid")).toString() + QStringLiteral(".jpg"));
            EXPECT_EQ(image->valueForKey(QStringLiteral("originalPath")).toString(),
                      t.sources.filePath(QString::fromLatin1(c.file)));
            QFile copy(image->fullPath()), source(t.sources.filePath(QString::fromLatin1(c.file)));
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), source.readAll());
            const std::optional<double> expected = row ? c.markerB : c.markerA;
            THEvent *event = image->event();
            EXPECT_EQ(bool(event), bool(expected));
            if (event && expected) {
                EXPECT_EQ(event->type(), 14);
                EXPECT_DOUBLE_EQ(event->time(), *expected);
                EXPECT_EQ(event->dive(), dive);
            }
        }
    }
    EXPECT_EQ(t.dives->currentImages().size(), 2 * cases.size());
    EXPECT_EQ(t.dives->numberOfItemsInImageFlow(), 2 * cases.size());

    // One undo step takes every photo and marker of the job away.
    EXPECT_NE(undo->undoActionName(), undoBefore);
    undo->undo();
    settle();
    EXPECT_TRUE(t.images(t.dive(0)).isEmpty());
    EXPECT_TRUE(t.images(t.dive(1)).isEmpty());
    EXPECT_EQ(t.window.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Event"))), 0);
}

// A folder gives its picture files; subfolders only with the recursive flag (one level), other
// files never; without a selected dive nothing happens.
TEST(PhotosDiveList, FoldersAndNoSelection)
{
    Photos t;
    const QString folder = t.sources.filePath(QStringLiteral("card"));
    THPhotosTest::jpeg(folder, QStringLiteral("top.jpg"));
    THPhotosTest::jpeg(folder + QStringLiteral("/sub"), QStringLiteral("inner.jpg"));
    THPhotosTest::jpeg(folder + QStringLiteral("/sub/deeper"), QStringLiteral("deepest.jpg"));
    QFile text(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a photo");
    text.close();

    // Nothing listed, so nothing selected.
    THArrayController *list = t.window.wc->divesController();
    list->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("diveNumber == 99")));
    settle();
    ASSERT_TRUE(list->selectedObjects().isEmpty());
    t.dives->addImagesWithPath(folder, false);
    ASSERT_TRUE(t.waitForPhotos());
    list->setFilterPredicate({});
    settle();
    EXPECT_TRUE(t.images(t.dive(0)).isEmpty());
    EXPECT_TRUE(t.images(t.dive(1)).isEmpty());
    EXPECT_TRUE(QDir(QDir(t.home.path()).filePath(QStringLiteral("Thalvon/Photos"))).isEmpty()) << "no copy made";

    t.select({1});
    t.dives->addImagesWithPath(folder, false);
    ASSERT_TRUE(t.waitForPhotos());
    QStringList names;
    for (THDiveImage *image : t.images(t.dive(1)))
        names << QFileInfo(image->valueForKey(QStringLiteral("originalPath")).toString()).fileName();
    EXPECT_EQ(names, QStringList{QStringLiteral("top.jpg")});

    t.select({0});
    t.dives->addImagesWithPath(folder, true);
    ASSERT_TRUE(t.waitForPhotos());
    names.clear();
    for (THDiveImage *image : t.images(t.dive(0)))
        names << QFileInfo(image->valueForKey(QStringLiteral("originalPath")).toString()).fileName();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("inner.jpg"), QStringLiteral("top.jpg")}));
}

// A dive whose folder cannot be made, and a name whose extension cannot be a file name's, get no
// photo and are reported; the others are added.
TEST(PhotosDiveList, FailedCopiesLeaveNothingAndAreReported)
{
    Photos t;
    t.select({0, 1});
    // A plain file where dive B's photo folder goes.
    const QString photos = QDir(t.home.path()).filePath(QStringLiteral("Thalvon/Photos"));
    QDir().mkpath(photos);
    QFile blocker(QDir(photos).filePath(t.dive(1)->valueForKey(QStringLiteral("uuid")).toString()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString good = THPhotosTest::jpeg(t.sources.path(), QStringLiteral("good.jpg"));
    const QString hostile = THPhotosTest::jpeg(t.sources.path(), QStringLiteral("hostile.jp\\g"));

    t.dives->addImagesWithPaths({good});
    t.dives->addTemporaryImageToSelectedDives(hostile);
    ASSERT_TRUE(t.waitForPhotos());
    ASSERT_EQ(t.images(t.dive(0)).size(), 1) << "the hostile name is refused, the good photo added to A";
    EXPECT_TRUE(QFileInfo::exists(t.images(t.dive(0)).first()->fullPath()));
    EXPECT_EQ(t.filesIn(t.dive(0)).size(), 1);
    EXPECT_TRUE(t.images(t.dive(1)).isEmpty());
    ASSERT_EQ(t.window.host.alerts.size(), 1);
    const QString report = t.window.host.alerts.first().informativeText;
    EXPECT_EQ(report.count(QStringLiteral("good.jpg")), 1) << report.toStdString();
    EXPECT_EQ(report.count(QStringLiteral("hostile.jp\\g")), 2) << report.toStdString();
}

// Cancelled part-way: the job stops after the file in hand; every photo filed has its copy and
// no copy is left without its photo. The third source is a pipe, so the worker waits in it
// until the test has pressed Cancel.
TEST(PhotosDiveList, CancelStopsAfterTheFileInHand)
{
    Photos t;
    t.select({0});
    QStringList paths;
    for (int i = 0; i < 8; ++i)
        paths << THPhotosTest::jpeg(t.sources.path(), QStringLiteral("p%1.jpg").arg(i));
    const QString pipe = t.sources.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    paths.insert(2, pipe);
    for (const QString &path : paths)
        t.dives->addAnImageWithPath(path);
    // Cancel only once the worker holds the pipe: a writer's non-blocking open succeeds only when a
    // reader has it open. Cancelling earlier would let the worker stop before the pipe, and a
    // blocking open for writing would then wait for a reader that never comes.
    const QByteArray pipeName = QFile::encodeName(pipe);
    int writer = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            writer = ::open(pipeName.constData(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        20000))
        << "the worker never opened the third source";
    t.dives->cancelAddingPhotos();
    static const char body[] = "not much of a photo";
    EXPECT_EQ(::write(writer, body, sizeof body - 1), ssize_t(sizeof body - 1));
    ::close(writer);
    ASSERT_TRUE(t.waitForPhotos());
    EXPECT_EQ(t.images(t.dive(0)).size(), 3);
    EXPECT_EQ(t.filesIn(t.dive(0)).size(), 3);
    for (THDiveImage *image : t.images(t.dive(0)))
        EXPECT_TRUE(QFileInfo::exists(image->fullPath()));
}

// Photo mode without photos shows the placeholder, which nothing acts on; with photos a double
// click opens the file, a right click the identify popup, the slideshow steps through the files.
TEST(PhotosDiveList, PhotoModePlaceholderOpenerIdentifyAndSlideshow)
{
    Photos t;
    QStringList opened;
    t.dives->setFileOpener([&](const QString &path) {
        opened << path;
        return true;
    });
    QList<QList<THDiveImage *>> asked;
    THIdentifyCrittersDelegate *pickerDelegate = nullptr;
    THIdentifyCritters::setMaker(
        [&](const QList<THDiveImage *> &images, THManagedObjectContext *, THIdentifyCrittersDelegate *delegate) {
            asked << images;
            pickerDelegate = delegate;
            return new QLabel(QStringLiteral("picker"));
        });
    t.dives->selectView(THViewControllerDives::PhotoMode);
    EXPECT_TRUE(t.dives->isShowingPhotoMode());
    t.select({0});
    t.dives->updateDatasource();
    THImageFlowView *flow = t.dives->coverFlowView();
    ASSERT_TRUE(flow);
    ASSERT_EQ(t.dives->numberOfItemsInImageFlow(), 1);
    EXPECT_EQ(flow->items().size(), 1);
    EXPECT_EQ(flow->items().first().imageUID, QStringLiteral("no_image_available"));
    t.dives->imageFlowCellWasDoubleClickedAtIndex(0);
    t.dives->imageFlowRightClickedIndex(0);
    t.dives->runSlideshow();
    t.dives->deletePhotosAtIndexes({0});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(t.dives->slideshow());
    EXPECT_TRUE(t.window.host.alerts.isEmpty()) << "nothing to delete: no question";

    t.dives->addImagesWithPaths({THPhotosTest::jpeg(t.sources.path(), QStringLiteral("one.jpg")),
                                 THPhotosTest::jpeg(t.sources.path(), QStringLiteral("two.jpg"))});
    ASSERT_TRUE(t.waitForPhotos());
    ASSERT_EQ(flow->items().size(), 2);
    auto *second = dynamic_cast<THDiveImage *>(t.dives->currentImages().at(1));
    t.dives->imageFlowCellWasDoubleClickedAtIndex(1);
    EXPECT_EQ(opened, QStringList{second->fullPath()});

    // The popup for the chosen photo; a new critter typed in it is linked to that photo.
    flow->setSelectedIndex(1);
    t.dives->imageFlowRightClickedIndex(1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), QList<THDiveImage *>{second});
    ASSERT_TRUE(t.dives->crittersPopover());
    EXPECT_EQ(t.dives->crittersPopover()->size(), QSize(300, 400));
    pickerDelegate->critterPickerShouldCreateCritter(QStringLiteral("Frogfish"));
    ASSERT_EQ(second->critters().size(), 1);
    EXPECT_EQ(second->critters().first()->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Frogfish"));
    EXPECT_EQ(flow->items().at(1).imageTitle, QStringLiteral("Frogfish"));
    t.dives->crittersPopover()->close();
    settle();
    EXPECT_FALSE(t.dives->crittersPopover());
    EXPECT_FALSE(t.dives->crittersController());

    // The slideshow: the files in order, steps on its own, Escape ends it.
    t.dives->runSlideshow();
    THSlideshow *show = t.dives->slideshow();
    ASSERT_TRUE(show);
    EXPECT_EQ(show->paths(), (QStringList{t.dives->slideshowItemAtIndex(0), t.dives->slideshowItemAtIndex(1)}));
    EXPECT_EQ(show->currentIndex(), 0);
    EXPECT_TRUE(show->timer()->isActive());
    press(show, Qt::Key_Right);
    EXPECT_EQ(show->currentIndex(), 1);
    press(show, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(t.dives->slideshow());
}

// Deleting in photo mode asks first; a cancelled deletion keeps photo and file, a confirmed one
// removes the photo, and its file once the saved deletion can no longer be undone (the Delete
// key of the cover flow does the same).
TEST(PhotosDiveList, DeleteAsksFirst)
{
    Photos t;
    t.dives->selectView(THViewControllerDives::PhotoMode);
    t.select({1});
    t.dives->addImagesWithPaths({THPhotosTest::jpeg(t.sources.path(), QStringLiteral("keep.jpg")),
                                 THPhotosTest::jpeg(t.sources.path(), QStringLiteral("gone.jpg"))});
    ASSERT_TRUE(t.waitForPhotos());
    ASSERT_EQ(t.dives->currentImages().size(), 2);
    auto *target = dynamic_cast<THDiveImage *>(t.dives->currentImages().at(1));
    const QString file = target->fullPath();
    ASSERT_TRUE(QFileInfo::exists(file));

    t.window.host.answerNext(1);
    t.dives->deletePhotosAtIndexes({1});
    EXPECT_EQ(t.window.host.alerts.size(), 1);
    EXPECT_EQ(t.dives->currentImages().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(file));

    t.window.host.answerNext(0);
    t.dives->coverFlowView()->setSelectedIndex(1);
    press(t.dives->coverFlowView(), Qt::Key_Delete);
    EXPECT_EQ(t.window.host.alerts.size(), 2);
    EXPECT_EQ(t.dives->currentImages().size(), 1);
    EXPECT_EQ(t.images(t.dive(1)).size(), 1);
    EXPECT_FALSE(t.window.context()->hasChanges());
    EXPECT_TRUE(QFileInfo::exists(file)) << "Undo may still bring the photo back";
    t.window.context()->undoManager()->removeAllActions();
    EXPECT_FALSE(QFileInfo::exists(file)) << "gone once the saved deletion cannot be undone";
}

// Files opened or dropped on the window and photos dropped on the inspector reach the list's
// photo operations.
TEST(PhotosDiveList, WindowAndInspectorDropsAddPhotos)
{
    Photos t;
    ASSERT_TRUE(THDiveListPhotos::operations());
    t.select({0});
    const QString taken = THPhotosTest::jpeg(t.sources.path(), QStringLiteral("window.jpg"),
                                             {THPhotosTest::takenAt(startA.addSecs(120))});
    t.window.wc->processFiles({taken});
    ASSERT_TRUE(t.waitForPhotos());
    ASSERT_EQ(t.images(t.dive(0)).size(), 1);
    ASSERT_TRUE(t.images(t.dive(0)).first()->event());
    EXPECT_DOUBLE_EQ(t.images(t.dive(0)).first()->event()->time(), 120.0);

    t.dives->getInfo();
    settle();
    THViewControllerInspectorDelegate *delegate = t.dives->inspectorController()->delegate();
    const QString text = t.sources.filePath(QStringLiteral("notes.txt"));
    QFile(text).open(QIODevice::WriteOnly);
    EXPECT_FALSE(delegate->inspectorAddImageWithPath(t.dives->inspectorController(), text));
    EXPECT_TRUE(delegate->inspectorAddImageWithPath(
        t.dives->inspectorController(), THPhotosTest::jpeg(t.sources.path(), QStringLiteral("inspector.jpg"))));
    ASSERT_TRUE(t.waitForPhotos());
    EXPECT_EQ(t.images(t.dive(0)).size(), 2);
    t.dives->removeGetInfoPanel();
}

// The critters view's panel in the popup: a critter toggled on the photo, and a new one typed in
// the search field, both reach the photo and the cover flow's title.
TEST(PhotosDiveList, CritterPanelInThePopup)
{
    Photos t;
    THManagedObject *frogfish = t.window.context()->insertNewObjectForEntityForName(QStringLiteral("Critter"));
    frogfish->setValueForKey(QStringLiteral("name"), QStringLiteral("Frogfish"));
    t.dives->selectView(THViewControllerDives::PhotoMode);
    t.select({0});
    t.dives->addImagesWithPaths({THPhotosTest::jpeg(t.sources.path(), QStringLiteral("one.jpg"))});
    ASSERT_TRUE(t.waitForPhotos());
    auto *photo = dynamic_cast<THDiveImage *>(t.dives->currentImages().value(0));
    ASSERT_TRUE(photo);
    t.dives->imageFlowRightClickedIndex(0);
    ASSERT_TRUE(t.dives->crittersPopover());
    auto *panel = t.dives->crittersPopover()->findChild<THViewControllerIdentifyCritters *>();
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->filteredCritters().size(), 1);
    panel->toggleRow(0);
    ASSERT_EQ(photo->critters().size(), 1);
    EXPECT_EQ(t.dives->coverFlowView()->items().first().imageTitle, QStringLiteral("Frogfish"));
    panel->searchField()->setText(QStringLiteral("Nudibranch"));
    panel->applyFilter(QStringLiteral("Nudibranch"));
    panel->createNewCritter();
    EXPECT_EQ(photo->critters().size(), 2);
    EXPECT_TRUE(t.dives->coverFlowView()->items().first().imageTitle.contains(QStringLiteral("Nudibranch")));
    t.dives->crittersPopover()->close();
    settle();
    EXPECT_FALSE(t.dives->crittersPopover());
}
