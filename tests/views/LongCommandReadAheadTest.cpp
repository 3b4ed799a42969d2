// A long deletion in the window, and its redo, read what each part deletes ahead, on a worker:
// the window's own connection reads no dive's profile or lists while they run, each part's save
// is written as the window gathered it (none found stale and saved again on the window's thread),
// and their undo brings every dive back whole.
#include "ListCommandsTestSupport.h"

#include "app/THLongCommand.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THUtilities+Factories.h"
#include "support/THTestSupport.h"

namespace ListCommandsTest {

TEST(LongCommandReadAhead, ADeletionAndItsRedoReadNoDiveOnTheWindowsConnectionAndUndoBringsThemBackWhole)
{
    // Several windows of parts, the last one short.
    const int count = int(3 * THLongCommand::kReadAheadParts + 17);
    QList<THManagedObject *> dives;
    DiveList d([&](Logbook &l) {
        for (int i = 0; i < count; ++i) {
            auto *dive = static_cast<THDive *>(l.dive(
                {{QStringLiteral("identifier"), QStringLiteral("r%1").arg(i)}, {QStringLiteral("diveNumber"), i + 1}}));
            dive->setSamples(profile({0, double(5 + i % 40), double(3 + i % 7), 0}));
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 200, 50 + i % 100, 600, dive->managedObjectContext()));
            THManagedObject *event =
                dive->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Event"));
            event->setValueForKey(QStringLiteral("type"), 3);
            event->setValueForKey(QStringLiteral("time"), double(i));
            event->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
            dives << dive;
        }
    });
    THManagedObjectContext *context = d.context();
    QHash<QString, QByteArray> samples;
    for (THManagedObject *dive : dives)
        samples.insert(static_cast<THDive *>(dive)->identifier(),
                       dive->valueForKey(QStringLiteral("samples")).toByteArray());
    // The window holds none of their values, as after opening the logbook.
    for (THManagedObject *object : context->registeredObjects())
        context->refreshObject(object, false);
    settle();

    d.select(dives);
    d.dives->setShouldDisplayProfiles(false);
    const quint64 before = context->valuesReadFromStore();
    THTest::LogCapture log;
    d.dives->deleteSelectedItems();
    ASSERT_TRUE(waitFor([&] { return !d.dives->isRunningCommand(); }, 60000));
    settle();
    EXPECT_EQ(context->valuesReadFromStore() - before, 0u) << "the parts read profiles or lists themselves";
    EXPECT_TRUE(d.all().isEmpty());

    const auto undoAndCheck = [&] {
        d.window.wc->performUndo();
        ASSERT_TRUE(waitFor([&] { return !d.window.wc->isRunningCommand(); }, 60000));
        settle();
        const QList<THDive *> back = d.all();
        ASSERT_EQ(back.size(), count);
        for (THDive *dive : back) {
            SCOPED_TRACE(dive->identifier().toStdString());
            EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray(), samples.value(dive->identifier()));
            EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")).size(), 1);
            EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipTanksAndGases")).size(), 1);
        }
    };
    undoAndCheck();

    // The undo saved the dives back; the window lets go of their values, as it does over time.
    ASSERT_FALSE(context->hasChanges());
    for (THManagedObject *object : context->registeredObjects())
        context->refreshObject(object, false);
    settle();
    const quint64 beforeRedo = context->valuesReadFromStore();
    d.window.wc->performRedo();
    ASSERT_TRUE(waitFor([&] { return !d.window.wc->isRunningCommand(); }, 60000));
    settle();
    EXPECT_EQ(context->valuesReadFromStore() - beforeRedo, 0u) << "the redo's parts read profiles or lists themselves";
    EXPECT_TRUE(d.all().isEmpty());
    undoAndCheck();
    EXPECT_FALSE(log.contains(QStringLiteral("it is saved again"))) << log.lines().join('\n').toStdString();
}

} // namespace ListCommandsTest
