// Steps a change drops (the redo steps a new change clears, a long command's run taken back, the
// way back of an undo in parts that a change interrupted) may hold an action per dive of a whole
// logbook. The change's own turn lets go of none of them at once: they go a slice per turn of the
// event loop, and whatever is left goes at once when the lists are cleared or the manager ends.
#include "platform/store/THUndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>

// Named, not anonymous: the test files are compiled in batches, whose anonymous namespaces merge.
namespace UndoDroppedStepsTest {

constexpr int kActions = 50000;

// Every action of the step holds the token; its use count less one is the actions alive.
struct Token {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    long alive() const { return token.use_count() - 1; }
};

// An action whose way back (registered as it runs) holds the token too.
std::function<void()> holding(THUndoManager &undo, const Token &t)
{
    return [&undo, token = t.token] { undo.registerUndo([token] {}); };
}

// Builds a step of kActions holding the token and brings the manager to where the next call
// drops what holds it now; returns that call.
using Setup = std::function<std::function<void()>(THUndoManager &, const Token &)>;

const struct {
    const char *name;
    Setup setup;
} kDrops[] = {
    {"a new change clears the redo step",
     [](THUndoManager &undo, const Token &t) -> std::function<void()> {
         undo.beginUndoGrouping();
         for (int i = 0; i < kActions; ++i)
             undo.registerUndo(holding(undo, t));
         undo.endUndoGrouping();
         undo.undo();
         return [&undo] { undo.registerUndo([] {}); };
     }},
    {"a run taken back",
     [](THUndoManager &undo, const Token &t) -> std::function<void()> {
         const int run = undo.beginRun(QStringLiteral("Delete Dives"));
         {
             THUndoManager::Recording recording(&undo, run);
             for (int i = 0; i < kActions; ++i) {
                 undo.registerUndo(holding(undo, t));
                 undo.markPart();
             }
         }
         return [&undo, run] { EXPECT_TRUE(undo.takeBackRun(run)); };
     }},
    {"an undo in parts a change interrupted",
     [](THUndoManager &undo, const Token &t) -> std::function<void()> {
         undo.beginUndoGrouping();
         for (int i = 0; i < kActions; ++i) {
             undo.registerUndo(holding(undo, t));
             undo.markPart();
         }
         undo.endUndoGrouping();
         EXPECT_TRUE(undo.beginParts(true));
         while (undo.runParts(1000)) {}
         undo.registerUndo([] {});
         undo.closeImplicitGroup();
         return [&undo] { undo.endParts(); };
     }},
};

TEST(StoreUndoDroppedSteps, ADroppedStepGoesASlicePerTurnAndWhatIsLeftAtTheEnd)
{
    enum class End { EventLoop, RemoveAllActions, ManagerEnds };
    for (const auto &drop : kDrops)
        for (const End end : {End::EventLoop, End::RemoveAllActions, End::ManagerEnds}) {
            SCOPED_TRACE(testing::Message() << drop.name << ", end " << int(end));
            Token t;
            auto undo = std::make_unique<THUndoManager>();
            const std::function<void()> dropping = drop.setup(*undo, t);
            const long held = t.alive();
            ASSERT_GE(held, kActions) << "the step holds the token";
            dropping();
            EXPECT_GT(t.alive(), held / 2) << "the change's own call let go of the step at once";
            EXPECT_FALSE(undo->canRedo());
            switch (end) {
            case End::EventLoop: {
                int turns = 0;
                for (; t.alive() > 0 && turns <= kActions; ++turns)
                    QCoreApplication::processEvents();
                EXPECT_EQ(t.alive(), 0) << "all are let go of as the event loop turns";
                EXPECT_GT(turns, 1) << "in slices";
                break;
            }
            case End::RemoveAllActions:
                undo->removeAllActions();
                EXPECT_EQ(t.alive(), 0) << "cleared lists let go of what waited";
                break;
            case End::ManagerEnds:
                undo.reset();
                EXPECT_EQ(t.alive(), 0) << "the manager's end lets go of what waited";
                break;
            }
            // Nothing left over for the next case's turns.
            undo.reset();
            QCoreApplication::processEvents();
        }
}

} // namespace UndoDroppedStepsTest
