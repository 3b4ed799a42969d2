// Photos added to a logbook that cannot save them (here one open read-only, as a damaged logbook
// is kept): the addition is taken back, no copy stays in the photo folder and the diver is told
// with the store's words.

#include "../PhotosTestSupport.h"

#include "app/THShellTestSupport.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THUndoManager.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTimeZone>

// The expected values are measured just before the photo is added: the store's own error text and
// the number of undo steps. The failed addition must then leave the context, the undo history and
// the disk as they were.
TEST(PhotosUnsaved, PhotosTheLogbookCannotSaveLeaveNoCopyAndAreNamed)
{
    THContentViews::registerContentViews();
    THTest::TemporaryDataHome home;
    QTemporaryDir dir;
    QTemporaryDir sources;
    const QString path = dir.filePath(QStringLiteral("Logbook.sqlite"));
    {
        // The dive is written through a writable coordinator whose scope ends before the same file
        // is opened read-only below.
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(coordinator->addPersistentStore(path, {}));
        THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
        THShellTest::Logbook logbook(&context);
        logbook.dive({{QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, 1), QTime(10, 0))},
                      {QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
                      {QStringLiteral("totalDuration"), 3000}});
        logbook.save();
    }
    THError refusal;
    // The coordinator passed in is ignored, so the window works on the read-only store. EXPECT is
    // used because ASSERT's bare return does not compile in a lambda that returns a value.
    THShellTest::Window window({}, [&](THPersistentStoreCoordinatorPtr) {
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        EXPECT_TRUE(coordinator->addPersistentStore(path, {{THStoreOption::ReadOnly, true}}, &refusal));
        return std::make_unique<THWindowController>(nullptr, coordinator);
    });
    window.awake();
    auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    dives->view();
    window.wc->divesController()->setSelectionIndexes({0});
    THShellTest::settle();
    // What the store says to any save.
    THManagedObjectContext *context = window.context();
    // The Buddy only gives the save something to refuse. Rolling it back keeps it out of the later
    // hasChanges check.
    context->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    THError storeSays;
    ASSERT_FALSE(context->save(&storeSays));
    context->rollback();
    const int undoSteps = context->undoManager() ? context->undoManager()->undoSteps() : 0;

    dives->addImagesWithPaths({THPhotosTest::jpeg(sources.path(), QStringLiteral("reef.jpg"))});
    // Adding can continue after the call returns, so the checks wait for it to end.
    ASSERT_TRUE(THShellTest::waitFor([&] { return !dives->isAddingPhotos(); }, 20000));

    EXPECT_EQ(context->countForFetchRequest(THFetchRequest(QStringLiteral("DiveImage"))), 0);
    EXPECT_FALSE(context->hasChanges());
    if (THUndoManager *undo = context->undoManager()) {
        EXPECT_EQ(undo->undoSteps(), undoSteps);
        // Withdrawing the photo by a plain undo would leave a redo step that could bring it back.
        EXPECT_FALSE(undo->canRedo());
    }
    QStringList copies;
    // The search covers subfolders of the data home; the source reef.jpg lies in its own directory
    // and is not counted.
    QDirIterator it(home.path(), {QStringLiteral("*.jpg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        copies.append(it.next());
    EXPECT_EQ(copies, QStringList());
    // This must stop the test when no alert came, since last() needs a non-empty list.
    ASSERT_FALSE(window.host.alerts.isEmpty());
    const QString words = window.host.alerts.last().informativeText;
    EXPECT_TRUE(words.contains(storeSays.localizedDescription())) << words.toStdString();
}
