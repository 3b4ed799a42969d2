// The source list's badge counts and sections while the dive list deletes many dives a step at a
// time: each step's changes are written in the background, and a refresh of the badges or a
// rebuild of the sections meanwhile (the list's own timers after every change) neither waits for
// the writer nor writes the file itself.

#include "ListCommandsTestSupport.h"
#include "platform/StoreCommitHold.h"
#include "platform/StoreWriterStop.h"

#include "platform/store/THStoreFaultPoint.h"
#include "views/dives/THViewControllerDivesCommands.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace ListCommandsTest;

namespace SourceListDuringDeleteTest {

using WriterStop = StoreWriterStop;

}

using namespace SourceListDuringDeleteTest;

TEST(SourceListDuringDelete, BadgeCountsWaitForTheCommandNotForTheWriter)
{
    const QDateTime start(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC);
    const int count = int(3 * THDivesCommands::SteppedCommand::kDivesPerStep);
    QList<THManagedObject *> gone;
    DiveList d([&](Logbook &l) {
        for (int i = 0; i < count; ++i)
            gone << l.dive({{QStringLiteral("identifier"), QStringLiteral("gone-%1").arg(i)},
                            {QStringLiteral("rawDate"), start.addSecs(7200 * i)},
                            {QStringLiteral("totalDuration"), 1800}});
    });
    THWindowController *wc = d.window.wc.get();
    wc->window()->show();
    d.select(gone);
    {
        WriterStop stop("save.written.uncommitted");
        d.dives->deleteSelectedItems();
        // The first step's save is being written; its changes are still the context's.
        ASSERT_TRUE(waitFor([&] { return stop.isStopped(); }));
        ASSERT_TRUE(d.context()->hasChanges());
        wc->updateDiveLogBadgesMatchingUUID();
        EXPECT_TRUE(stop.stillStopped()) << "the badge refresh waited for the writer";
        EXPECT_TRUE(d.context()->isWritingInBackground());
    }
    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
    EXPECT_FALSE(d.context()->hasChanges());
    EXPECT_TRUE(d.all().isEmpty());
}

// The sections read the file: asked for while a step's save holds the file in its commit (a busy
// disk), the rebuild waits for the command's end instead of for the writer, then shows it.
TEST(SourceListDuringDelete, SectionsWaitForTheCommandNotForTheWriter)
{
    StoreCommitHold::Hold commit;
    const QDateTime start(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC);
    const int count = int(3 * THDivesCommands::SteppedCommand::kDivesPerStep);
    QList<THManagedObject *> gone;
    DiveList d([&](Logbook &l) {
        l.dive({{QStringLiteral("identifier"), QStringLiteral("kept")},
                {QStringLiteral("rawDate"), start.addDays(-1)},
                {QStringLiteral("computer"), QStringLiteral("Kept Computer")}});
        for (int i = 0; i < count; ++i)
            gone << l.dive({{QStringLiteral("identifier"), QStringLiteral("gone-%1").arg(i)},
                            {QStringLiteral("rawDate"), start.addSecs(7200 * i)},
                            {QStringLiteral("computer"), QStringLiteral("Gone Computer")}});
    });
    THWindowController *wc = d.window.wc.get();
    wc->window()->show();
    const auto computers = [wc] {
        QStringList titles;
        for (const THNodePtr &section : wc->contents())
            if (section->nodeTitle() == THSourceListSection::Computers)
                for (const THNodePtr &entry : section->childNodes())
                    titles << entry->nodeTitle();
        return titles;
    };
    wc->rebuildOutlineView();
    ASSERT_EQ(computers(), (QStringList{QStringLiteral("Gone Computer"), QStringLiteral("Kept Computer")}));

    d.select(gone);
    commit.arm();
    d.dives->deleteSelectedItems();
    // The first save of the command's steps holds the file in its commit.
    ASSERT_TRUE(waitFor([&] { return commit.stillHeld(); }));
    // The steps' deletions asked for the sections again.
    ASSERT_TRUE(wc->pendingRebuildFlags().value(QStringLiteral("rebuild")).toBool());
    wc->rebuildCallback();
    EXPECT_TRUE(commit.stillHeld()) << "the rebuild waited for the writer";
    EXPECT_TRUE(wc->isRebuildPending()) << "the rebuild was dropped";
    commit.release();
    ASSERT_TRUE(commit.waitUntilGone());

    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
    ASSERT_TRUE(waitFor([&] { return !wc->isRebuildPending(); }, 10000));
    EXPECT_EQ(computers(), QStringList{QStringLiteral("Kept Computer")});
}
