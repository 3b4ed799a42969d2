// A long command runs its parts a few a turn with saves between, and says once how it ended:
// done, taken back (the file as before it), or failed (the file still holds part of it, because
// the save that was to take it back failed). The queue runs the commands and the work waiting
// for them in order; a Stop, or a command that is not done, drops what waits.
#include "app/THLongCommand.h"
#include "app/THLongCommandQueue.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <optional>

namespace LongCommandTest {

using End = THLongCommand::End;

// What the commands of a test share: the file (the parts the last good save wrote) and the saves
// it refuses: from the refuseFrom-th save on (counting from 1; 0: none), refuseCount of them (-1:
// all).
struct Disk {
    int inFile = 0;
    int saves = 0;
    int refuseFrom = 0;
    int refuseCount = -1;
    // Called once the stopAfter-th save has told its command how it went (0: never).
    int stopAfter = 0;
    std::function<void()> stop;
    // A save tells how it went from the event loop, as one written on another thread does.
    bool answersLater = false;
    bool save(int parts)
    {
        ++saves;
        const bool refused =
            refuseFrom > 0 && saves >= refuseFrom && (refuseCount < 0 || saves < refuseFrom + refuseCount);
        if (!refused)
            inFile = parts;
        return !refused;
    }
};

// A command of `parts` parts that counts them in *done; taken back, none are left done. Its saves
// write *done to the disk unless the disk refuses them.
class Counting : public THLongCommand {
public:
    Counting(THManagedObjectContext *context, Disk *disk, int parts, int *done)
        : THLongCommand(nullptr, context, QStringLiteral("Count"),
                        [disk, done](const std::function<void(bool)> &saved) {
                            const bool ok = disk->save(*done);
                            if (disk->answersLater) {
                                QTimer::singleShot(0, [saved, ok] { saved(ok); });
                                return;
                            }
                            saved(ok);
                            if (disk->stop && disk->saves == disk->stopAfter)
                                disk->stop();
                        }),
          m_parts(parts),
          m_done(done)
    {
    }
    bool opened = false;

protected:
    bool open() override
    {
        opened = true;
        return true;
    }
    bool runPart() override { return ++*m_done < m_parts; }
    End close() override { return End::Done; }
    bool takeBack() override
    {
        *m_done = 0;
        return true;
    }

private:
    int m_parts;
    int *m_done;
};

// A command whose parts each take at least kPartMs; it counts the parts of every turn.
class Slow : public THLongCommand {
public:
    static constexpr int kPartMs = 6;
    Slow(THManagedObjectContext *context, int parts)
        : THLongCommand(nullptr, context, QStringLiteral("Slow"),
                        [](const std::function<void(bool)> &saved) { saved(true); }),
          m_parts(parts)
    {
    }
    QList<int> partsByTurn;

protected:
    bool open() override { return true; }
    bool runPart() override
    {
        QThread::msleep(kPartMs);
        ++m_inTurn;
        return ++m_done < m_parts;
    }
    void partsRan() override { partsByTurn << std::exchange(m_inTurn, 0); }
    End close() override { return End::Done; }
    bool takeBack() override { return true; }

private:
    int m_parts;
    int m_done = 0;
    int m_inTurn = 0;
};

}

using namespace LongCommandTest;

TEST(LongCommand, ATurnsPartsLeaveMostOfTheTurnToTheViews)
{
    // Parts of a known least cost: however fast or loaded the machine, a turn stops taking
    // parts once they took the turn's budget, which leaves the views the rest of the turn to
    // follow and draw the change. The first turn included, which takes a save's worth at once.
    THManagedObjectContext context(THConcurrencyType::MainQueue);
    auto *command = new Slow(&context, 40);
    QList<int> partsByTurn;
    std::optional<End> end;
    QObject::connect(command, &THLongCommand::ended, [&](End e) {
        end = e;
        partsByTurn = command->partsByTurn;
    });
    command->begin();
    ASSERT_TRUE(THTest::waitUntil([&] { return end.has_value(); }, 20000));
    EXPECT_EQ(*end, End::Done);
    EXPECT_EQ(std::accumulate(partsByTurn.begin(), partsByTurn.end(), 0), 40);
    const int most = THLongCommand::kTurnBudgetMs / Slow::kPartMs + 1;
    QStringList turns;
    for (const int parts : std::as_const(partsByTurn))
        turns << QString::number(parts);
    EXPECT_LE(*std::max_element(partsByTurn.begin(), partsByTurn.end()), most) << turns.join(u' ').toStdString();
}

TEST(LongCommand, EndsDoneTakenBackOrFailedAsTheFileFollowed)
{
    constexpr int kParts = 400;
    const struct Case {
        const char *what;
        int stopAfterSaves; // -1: runs to its end
        int refuseFrom, refuseCount; // as Disk
        End end;
        int inFile; // -1: some of the parts, not all
    } cases[] = {
        {"run to its end", -1, 0, 0, End::Done, kParts},
        {"stopped after two saves", 2, 0, 0, End::TakenBack, 0},
        {"stopped before any save", 0, 0, 0, End::TakenBack, 0},
        {"stopped, the take-back's save refused", 2, 3, -1, End::Failed, -1},
        {"stopped before any save, the take-back's save refused", 0, 1, -1, End::TakenBack, 0},
        {"a save refused midway, the take-back saved", -1, 3, 1, End::TakenBack, 0},
        {"a save refused midway, the take-back's save refused too", -1, 3, -1, End::Failed, -1},
    };
    THManagedObjectContext context(THConcurrencyType::MainQueue);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Disk disk;
        disk.refuseFrom = c.refuseFrom;
        disk.refuseCount = c.refuseCount;
        disk.stopAfter = c.stopAfterSaves;
        int done = 0;
        auto *command = new Counting(&context, &disk, kParts, &done);
        disk.stop = [command] { command->stop(); };
        std::optional<End> end;
        QObject::connect(command, &THLongCommand::ended, [&end](End e) { end = e; });
        command->begin();
        ASSERT_TRUE(command->opened);
        ASSERT_FALSE(end) << "the first turn runs a few parts only";
        if (c.stopAfterSaves == 0)
            command->stop();
        ASSERT_TRUE(THTest::waitUntil([&] { return end.has_value(); }, 20000));
        EXPECT_EQ(*end, c.end);
        // A take-back whose save was refused leaves the file at the parts the last good save
        // wrote: more than none, fewer than all.
        if (c.inFile >= 0)
            EXPECT_EQ(disk.inFile, c.inFile);
        else
            EXPECT_TRUE(disk.inFile > 0 && disk.inFile < kParts) << disk.inFile;
        EXPECT_EQ(done, c.end == End::Done ? kParts : 0);
    }
}

TEST(LongCommand, TheQueueRunsWorkInTurnAndAStopOrAnUndoneCommandDropsWhatWaits)
{
    THManagedObjectContext context(THConcurrencyType::MainQueue);
    Disk disk;
    int done[3] = {0, 0, 0};
    QStringList ran;
    disk.answersLater = true;
    THLongCommandQueue queue;
    // Work that makes a command over 300 parts counted in done[i], or runs at once.
    const auto counting = [&](int i) {
        return THLongCommandQueue::Work{0,
                                        QString(),
                                        [&, i]() -> THLongCommand * {
                                            ran << QStringLiteral("command %1").arg(i);
                                            return new Counting(&context, &disk, 300, &done[i]);
                                        },
                                        {}};
    };
    const auto atOnce = [&](const QString &name) {
        return THLongCommandQueue::Work{1,
                                        name,
                                        [&ran, name]() -> THLongCommand * {
                                            ran << name;
                                            return nullptr;
                                        },
                                        {}};
    };

    // In turn: the first runs at once, the rest after it, in order.
    queue.submit(counting(0));
    ASSERT_TRUE(queue.running());
    queue.submit(atOnce(QStringLiteral("undo")));
    queue.submit(counting(1));
    EXPECT_EQ(ran, QStringList{QStringLiteral("command 0")});
    EXPECT_EQ(queue.waiting().size(), 2);
    ASSERT_TRUE(THTest::waitUntil([&] { return !queue.isBusy(); }, 20000));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("command 0"), QStringLiteral("undo"), QStringLiteral("command 1")}));
    EXPECT_EQ(done[0], 300);
    EXPECT_EQ(done[1], 300);

    // Cancelled: the running command is taken back, what waits never runs.
    ran.clear();
    done[0] = done[1] = 0;
    queue.submit(counting(0));
    queue.submit(atOnce(QStringLiteral("undo")));
    queue.submit(counting(1));
    QCoreApplication::processEvents();
    queue.cancel();
    EXPECT_TRUE(queue.waiting().isEmpty()) << "dropped at once, while the take-back is saved";
    EXPECT_TRUE(queue.isBusy()) << "until the take-back is saved";
    ASSERT_TRUE(THTest::waitUntil([&] { return !queue.isBusy(); }, 20000));
    EXPECT_EQ(ran, QStringList{QStringLiteral("command 0")});
    EXPECT_EQ(done[0], 0);

    // A command that is not done (a save refused midway) drops what waited for it too.
    ran.clear();
    queue.submit(counting(2));
    queue.submit(atOnce(QStringLiteral("redo")));
    disk.refuseFrom = disk.saves + 1;
    disk.refuseCount = 1;
    ASSERT_TRUE(THTest::waitUntil([&] { return !queue.isBusy(); }, 20000));
    EXPECT_EQ(ran, QStringList{QStringLiteral("command 2")});
    EXPECT_EQ(done[2], 0);
}
