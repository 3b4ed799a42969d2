// The dive list's read of every dive's kept figures, and the fill of those an older logbook
// lacks, run on a worker beside the window's thread: neither holds the window's connection, so
// the window's reads never wait for them.

#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSQLiteStore.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using THShellTest::Logbook;
using THShellTest::Window;

namespace {

// More dives than the fill works out in one batch.
constexpr int kDives = 250;

void dives(Logbook &l)
{
    for (int i = 0; i < kDives; ++i)
        l.dive(
            {{QStringLiteral("totalDuration"), 600 + (i % 40) * 60}, {QStringLiteral("averageDepth"), 8.0 + i % 20}});
}

}

TEST(DiveFiguresBesideTheWindow, TheFiguresAreReadAndKeptWhileTheWindowHoldsItsConnection)
{
    for (const bool keptBefore : {true, false}) {
        SCOPED_TRACE(keptBefore ? "every dive's figures kept" : "an older logbook without figures");
        Window w(dives);
        const THPersistentStoreCoordinatorPtr coordinator = w.wc->persistentStoreCoordinator();
        THSQLiteStore *store = coordinator->sqliteStore();
        ASSERT_TRUE(store);
        if (!keptBefore) {
            ASSERT_TRUE(store->execute(
                QStringLiteral("DELETE FROM \"%1\"").arg(THDiveFigures::tableDescription().table()), {}, nullptr));
        }
        ASSERT_EQ(THDiveFigures::countMissing(coordinator), keptBefore ? 0 : kDives);

        // The window's thread holds its connection (a read session, as a long read of its own
        // does) while the worker reads every dive's figures, working out and keeping first those
        // the logbook lacks. Were the worker to use that connection, it would wait for the
        // window: the window, in turn, would wait for it whenever it runs.
        std::future<QHash<qint64, THDiveFigures>> read;
        bool answered = false;
        {
            THSQLiteStore::ReadSession session(store);
            read = std::async(std::launch::async, [coordinator] {
                QHash<qint64, THDiveFigures> figures;
                THDiveFigures::figuresOfAllDives(coordinator, &figures);
                return figures;
            });
            answered =
                read.wait_for(std::chrono::milliseconds(THTest::scaledTimeout(5000))) == std::future_status::ready;
        }
        EXPECT_TRUE(answered) << "the figures waited for the window's connection";
        const QHash<qint64, THDiveFigures> figures = read.get();

        // What was read is every dive's own figures, and the fill kept them for the next reader.
        const QList<THManagedObject *> all = w.context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
        ASSERT_EQ(all.size(), kDives);
        EXPECT_EQ(figures.size(), kDives);
        for (const THManagedObject *dive : all)
            EXPECT_EQ(figures.value(dive->objectID().primaryKey()),
                      THDiveFigures::compute(static_cast<const THDive *>(dive)));
        EXPECT_EQ(THDiveFigures::countMissing(coordinator), 0);
    }
}
