// The source list's badge counts while the dive list deletes many dives a step at a time: each
// step's changes are written in the background, and a refresh of the badges meanwhile (the
// list's own timer after every change) neither waits for the writer nor writes the file itself.

#include "ListCommandsTestSupport.h"

#include "platform/store/THStoreFaultPoint.h"
#include "views/dives/THViewControllerDivesCommands.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace ListCommandsTest;

namespace SourceListDuringDeleteTest {

// Stops the writer at a named moment of its write until let go; ten seconds let it go anyway.
struct WriterStop {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline const char *point = nullptr;
    static inline bool stopped = false, released = false, timedOut = false;

    static void reached(const char *at)
    {
        std::unique_lock lock(mutex);
        if (!point || std::strcmp(at, point) != 0)
            return;
        point = nullptr;
        stopped = true;
        changed.notify_all();
        timedOut = !changed.wait_for(lock, std::chrono::seconds(10), [] { return released; });
        stopped = false;
        changed.notify_all();
    }
    explicit WriterStop(const char *at)
    {
        std::lock_guard lock(mutex);
        point = at;
        stopped = released = timedOut = false;
        THStoreFaultPoint::setHandler(reached);
    }
    ~WriterStop()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [] { return !stopped; });
        lock.unlock();
        THStoreFaultPoint::setHandler(nullptr);
    }
    bool isStopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
    bool stillStopped()
    {
        std::lock_guard lock(mutex);
        return stopped && !timedOut;
    }
};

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
