// The source list's badge counts while the dive list deletes many dives a step at a time: each
// step's changes are written in the background, and a refresh of the badges meanwhile (the
// list's own timer after every change) neither waits for the writer nor writes the file itself.

#include "ListCommandsTestSupport.h"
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
