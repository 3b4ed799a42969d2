#include "app/THLongCommand.h"
#include "app/THNodeType.h"
#include "app/THShellTestSupport.h"
#include "app/THSourceListView.h"
#include "app/THWindowController+Search.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THSaveChanges.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <limits>
#include <mutex>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

using Kind = THViewController::Kind;

// Four dives, each findable through other fields: a (Reef Garden in Égypte, tag Shark, notes
// about a turtle, 35 m), b (boat Reef Runner, buddy Ana, notes about a shark), c (night dive
// with Jo "Skip" Diaz, 40 m), d (computer NoComputer text, nothing else).
void fill(Logbook &book)
{
    THManagedObject *a = book.dive({{QStringLiteral("diveNumber"), 1},
                                    {QStringLiteral("maxDepth"), 35.0},
                                    {QStringLiteral("notes"), QStringLiteral("saw a turtle")}});
    a->setObjectForKey(QStringLiteral("relationshipDiveSite"),
                       book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte")));
    book.tag(QStringLiteral("Shark"), {a});
    THManagedObject *b = book.dive({{QStringLiteral("diveNumber"), 2},
                                    {QStringLiteral("maxDepth"), 12.0},
                                    {QStringLiteral("boatName"), QStringLiteral("Reef Runner")},
                                    {QStringLiteral("notes"), QStringLiteral("a shark passed")}});
    THManagedObject *buddy = b->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    buddy->setValueForKey(QStringLiteral("name"), QStringLiteral("Ana"));
    b->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
    THManagedObject *c = book.dive({{QStringLiteral("diveNumber"), 3},
                                    {QStringLiteral("maxDepth"), 40.0},
                                    {QStringLiteral("diveMaster"), QStringLiteral("Jo \"Skip\" Diaz")}});
    THManagedObject *night = c->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("DiveType"));
    night->setValueForKey(QStringLiteral("name"), QStringLiteral("Night"));
    c->addObjectForKey(QStringLiteral("relationshipDiveTypes"), night);
    book.dive(
        {{QStringLiteral("diveNumber"), 4}, {QStringLiteral("computer"), THLocalized(QStringLiteral("NoComputer"))}});
    book.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 30"), 1);
}

QList<int> listed(Window &w)
{
    QList<int> numbers;
    for (THManagedObject *dive : w.wc->divesController()->arrangedObjects())
        numbers << dive->valueForKey(QStringLiteral("diveNumber")).toInt();
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Key presses carrying the text's characters (any letter, not only those with a key code).
void keys(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Types into the search field as the diver does (select all, then the keys) and lets the
// deferred search run.
void type(Window &w, const QString &text)
{
    QLineEdit *field = w.wc->searchField();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        keys(field, text);
    settle();
}

// The label tells that the search goes on (the list holds the matches found so far).
bool searching(Window &w)
{
    const QString soFar = THLocalized(QStringLiteral("SearchMatchesSoFar"));
    return w.wc->bottomStatisticsLabel()->text().startsWith(soFar.left(soFar.indexOf(QLatin1Char('%'))));
}

// Holds the reading of a long list's texts after its first block until released (at the latest
// when it goes: a read it holds then goes on without it). With shown (asked on the window's
// thread: whether the window shows matches of a block), it tells whether the window had the first
// block before the hold was in place: a call queued to the window as the hold begins runs after
// anything the read handed to the window before.
class FirstBlockHold {
public:
    explicit FirstBlockHold(std::function<bool()> shown = {})
    {
        THSearchFoldedTexts::blockReadHold = [state = m_state, shown](const std::function<void()> &handOver) {
            bool first = false;
            {
                std::lock_guard lock(state->mutex);
                first = ++state->blocks == 1;
            }
            if (first && shown)
                QMetaObject::invokeMethod(
                    qApp,
                    [state, shown] {
                        std::lock_guard lock(state->mutex);
                        state->shownBeforeHold = shown();
                    },
                    Qt::QueuedConnection);
            handOver();
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&state] { return state->released; });
        };
    }
    ~FirstBlockHold()
    {
        release();
        THSearchFoldedTexts::blockReadHold = nullptr;
    }
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }
    int blocks()
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->blocks;
    }
    bool shownBeforeHold()
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->shownBeforeHold;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int blocks = 0;
        bool shownBeforeHold = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Holds the reading of a long list's texts after each block handed over, until let go on to the
// next (at the latest when it goes: a read it holds then goes on without it).
class BlockSteps {
public:
    BlockSteps()
    {
        THSearchFoldedTexts::blockReadHold = [state = m_state](const std::function<void()> &handOver) {
            handOver();
            std::unique_lock lock(state->mutex);
            const int block = ++state->handed;
            state->changed.wait(lock, [&] { return state->released || state->allowed >= block; });
        };
    }
    ~BlockSteps()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
        THSearchFoldedTexts::blockReadHold = nullptr;
    }
    // The blocks handed over so far.
    int handed()
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->handed;
    }
    // The read goes on to the next block.
    void next()
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->allowed;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int handed = 0;
        int allowed = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Deletes dives a few a turn of the event loop, saving as it goes, as the dive list's Delete of
// many dives does.
class SteppedDeletion : public THLongCommand {
public:
    SteppedDeletion(THWindowController *wc, QList<THManagedObject *> dives)
        : THLongCommand(wc, wc->managedObjectContext(), QStringLiteral("Delete Dives"), wc->longCommandSave()),
          m_dives(std::move(dives))
    {
    }

protected:
    bool open() override { return !m_dives.isEmpty(); }
    bool runPart() override
    {
        context()->deleteObject(m_dives[m_next++]);
        return m_next < m_dives.size();
    }
    End close() override { return End::Done; }
    // These tests never stop the deletion: nothing is taken back.
    bool takeBack() override { return false; }

private:
    QList<THManagedObject *> m_dives;
    qsizetype m_next = 0;
};

// A catalogue view that writes down the filters it is given.
class FilteredView : public THViewController {
public:
    QStringList filters;
    void applyFilter(const THPredicatePtr &predicate) override
    {
        filters << (predicate ? predicate->predicateFormat() : QStringLiteral("nil"));
    }
    void removeFilter() override { filters << QStringLiteral("removed"); }
};

}

TEST(SearchField, NarrowsTheDiveListWordByWord)
{
    Window w(fill);
    w.awake();
    ASSERT_TRUE(w.wc->searchField()->isEnabled());
    struct Case {
        QString text;
        bool notes;
        QList<int> dives;
    };
    const QList<Case> cases{
        {QStringLiteral("reef"), false, {1, 2}},
        // Runs of spaces make one separator; every word must be found, each in any field.
        {QStringLiteral("reef   shark"), false, {1}},
        {QStringLiteral("  reef shark "), true, {1, 2}},
        // Case and diacritics are ignored both ways.
        {QStringLiteral("EGYPTE"), false, {1}},
        {QStringLiteral("égypte garden"), false, {1}},
        // To-many fields: any buddy, type or tag.
        {QStringLiteral("ana"), false, {2}},
        {QStringLiteral("nigh"), false, {3}},
        {QStringLiteral("turtle"), false, {}},
        {QStringLiteral("turtle"), true, {1}},
        // A quote is searched as typed.
        {QStringLiteral("\"Skip\""), false, {3}},
        {QStringLiteral("\"Skip"), false, {3}},
        {QStringLiteral("   "), false, {1, 2, 3, 4}},
        {QString(), false, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        THSettings::shared().setValue(QStringLiteral("THPreferenceSearchNotes"), c.notes);
        type(w, c.text);
        EXPECT_EQ(listed(w), c.dives) << c.text.toStdString() << (c.notes ? " with notes" : "");
    }
}

// A word is found within one text of a dive only, never across the end of one text and the start
// of the next (the site's country and name, a site name and a tag, two buddies), whether the
// texts were read ahead of the search or while it runs; a word holding a character no text
// has is found nowhere.
TEST(SearchField, AWordIsFoundWithinOneTextOnly)
{
    Window w([](Logbook &book) {
        fill(book);
        THManagedObject *e = book.dive({{QStringLiteral("diveNumber"), 5}});
        for (const QString &name : {QStringLiteral("Lea"), QStringLiteral("Max")}) {
            THManagedObject *buddy =
                e->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
            buddy->setValueForKey(QStringLiteral("name"), name);
            e->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
        }
    });
    w.awake();
    QLineEdit *field = w.wc->searchField();
    struct Case {
        QString text;
        QList<int> dives;
    };
    const QList<Case> cases{
        {QStringLiteral("egypte"), {1}},
        {QStringLiteral("egyptereef"), {}},
        {QStringLiteral("gardenshark"), {}},
        {QStringLiteral("leamax"), {}},
        {QStringLiteral("maxlea"), {}},
        {QStringLiteral("lea max"), {5}},
        {QStringLiteral("Égypte") + QChar(0xFFFF) + QStringLiteral("reef"), {}},
        {QStringLiteral("GARDEN égypte"), {1}},
    };
    for (const bool ahead : {false, true}) {
        if (ahead) {
            type(w, QString());
            QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
            QApplication::sendEvent(field, &focusIn);
            ASSERT_TRUE(THShellTest::waitFor([&w] { return w.wc->searchTextsPrepared(); }));
        }
        for (const Case &c : cases) {
            // Set as a whole: a key press would not carry the character no text has.
            field->setText(c.text);
            w.wc->filterItems();
            EXPECT_EQ(listed(w), c.dives) << c.text.toStdString() << (ahead ? " read ahead" : "");
        }
    }
}

// A long list's texts, read by a worker and kept together, hold each text and each dive apart
// just the same; a dive edited after they were read is found by its new text only.
// Dropping every text hands them, with their packed copy, to the window's disposer (which frees
// them on the search's worker: a long list's entries take the window's thread a few hundred
// milliseconds to free), and leaves none behind.
TEST(SearchField, DroppedTextsGoToTheDisposer)
{
    THSearchFoldedTexts folded;
    for (qint64 key = 1; key <= 3; ++key)
        folded.byKey.insert(key, THSearchFoldedTexts::Entry(2));
    folded.packed = THSearchFoldedTexts::Packed::of(folded.byKey);
    folded.packed.texts = QStringLiteral("kept");
    qsizetype handed = 0;
    QString handedPacked;
    folded.dispose = [&](THSearchFoldedTexts::Entries &&texts, THSearchFoldedTexts::Packed &&packed) {
        handed = texts.size();
        handedPacked = packed.texts;
    };
    const quint64 generation = folded.generation;
    folded.clear();
    EXPECT_EQ(handed, 3);
    EXPECT_EQ(handedPacked, QStringLiteral("kept"));
    EXPECT_TRUE(folded.byKey.isEmpty());
    EXPECT_TRUE(folded.packed.texts.isEmpty());
    EXPECT_GT(folded.generation, generation);

    handed = -1;
    folded.clear();
    EXPECT_EQ(handed, -1) << "nothing to hand over";
}

// Packing takes the texts of the dives whose fields are all read and plain out of their entries,
// block after block in ascending keys, so that each text is held once; a dive it cannot pack (a
// field unread or judged by its condition, a text holding the separator) keeps its entry as it
// is. A dive dropped afterwards leaves its neighbours' texts whole.
TEST(SearchField, PackingHoldsEachPlainDivesTextsOnceAndLeavesTheOthersAsEntries)
{
    using Texts = THSearchFoldedTexts;
    const QChar end = Texts::Entry::separator;
    auto entry = [](const QList<QStringList> &fields, int unread = -1, int judged = -1) {
        Texts::Entry made(fields.size());
        for (qsizetype f = 0; f < fields.size(); ++f) {
            made[f].read = f != unread;
            made[f].exact = f != judged;
            made[f].texts = fields[f];
        }
        return made;
    };
    const QString reef = QStringLiteral("reef"), garden = QStringLiteral("garden"), lea = QStringLiteral("lea");
    Texts::Entries firstBlock{
        {10, entry({{reef, garden}, {}})},
        {11, entry({{}, {}})},
        {12, entry({{reef}, {lea}}, 1)},
        {13, entry({{reef}, {lea}}, -1, 0)},
    };
    Texts::Entries secondBlock{
        {14, entry({{reef + end + garden}, {}})},
        {16, entry({{QString()}, {lea, QStringLiteral("max")}})},
        {17, entry({{QStringLiteral("last")}, {}})},
    };
    Texts::Entries all = firstBlock;
    all.insert(secondBlock);
    Texts::Packed packed;
    packed.append(firstBlock);
    packed.append(secondBlock);
    EXPECT_EQ(QList<qint64>(firstBlock.keyBegin(), firstBlock.keyEnd()).size(), 2);
    EXPECT_TRUE(firstBlock.contains(12) && firstBlock.contains(13)) << "unread and judged fields stay";
    EXPECT_EQ(QList<qint64>(secondBlock.keyBegin(), secondBlock.keyEnd()), QList<qint64>{14});
    struct Case {
        qint64 key;
        bool held;
        QString texts;
    };
    const QList<Case> cases{
        {9, false, {}},
        {10, true, reef + end + garden + end},
        {11, true, QString()},
        {12, false, {}},
        {13, false, {}},
        {14, false, {}},
        {15, false, {}},
        {16, true, end + lea + end + QStringLiteral("max") + end},
        {17, true, QStringLiteral("last") + end},
        {18, false, {}},
    };
    auto check = [&cases](const Texts::Packed &p, const QSet<qint64> &dropped, const char *what) {
        for (const Case &c : cases) {
            QStringView texts;
            const bool held = p.find(c.key, &texts);
            EXPECT_EQ(held, c.held && !dropped.contains(c.key)) << what << " key " << c.key;
            if (held) {
                EXPECT_EQ(texts.toString(), c.texts) << what << " key " << c.key;
            }
        }
    };
    check(packed, {}, "in blocks");
    // Packed at once, the same texts; the same entries stay.
    Texts::Packed whole = Texts::Packed::of(all);
    check(whole, {}, "at once");
    EXPECT_EQ(whole.texts, packed.texts);
    EXPECT_EQ(all.size(), 3);
    packed.drop(16);
    check(packed, {16}, "16 dropped");
    packed.drop(10);
    check(packed, {16, 10}, "10 dropped");
    // Keys far apart (up to the last key there is) are packed as those one after the other are,
    // in room for the dives packed; a key between them holds nothing.
    constexpr qint64 last = std::numeric_limits<qint64>::max();
    Texts::Entries apart{{1, entry({{reef}})}, {4'000'000'000'000, entry({{garden}})}, {last, entry({{lea}})}};
    const Texts::Packed far = Texts::Packed::of(apart);
    EXPECT_TRUE(apart.isEmpty());
    EXPECT_LE(far.keys.capacity() + far.starts.capacity(), 8u);
    const QList<std::pair<qint64, QString>> farCases{
        {1, reef + end},   {2, {}}, {4'000'000'000'000, garden + end},        {3'999'999'999'999, {}}, {last - 1, {}},
        {last, lea + end}, {0, {}}, {std::numeric_limits<qint64>::min(), {}},
    };
    for (const auto &[key, texts] : farCases) {
        QStringView found;
        EXPECT_EQ(far.find(key, &found), !texts.isEmpty()) << key;
        EXPECT_EQ(found.toString(), texts) << key;
    }
}

TEST(SearchField, ALongListsReadTextsHoldEachTextApart)
{
    constexpr int count = 2100; // more than are read at once
    Window w([](Logbook &book) {
        THManagedObject *reef = book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte"));
        for (int i = 1; i <= count; ++i) {
            THManagedObject *dive = book.dive(
                {{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), QStringLiteral("Calm %1").arg(i)}});
            if (i % 1000 == 2)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
        }
    });
    w.awake();
    QLineEdit *field = w.wc->searchField();
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &focusIn);
    ASSERT_TRUE(THShellTest::waitFor([&w] { return w.wc->searchTextsPrepared(); }));
    for (THManagedObject *dive : w.wc->divesController()->content())
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() == 1002)
            dive->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Sea Wolf"));
    struct Case {
        QString text;
        QList<int> dives;
    };
    const QList<Case> cases{
        {QStringLiteral("EGYPTE"), {2, 1002, 2002}},
        {QStringLiteral("egyptereef"), {}},
        {QStringLiteral("gardencalm"), {}},
        {QStringLiteral("1egypte"), {}}, // the end of dive 1's boat, the start of dive 2's country
        {QStringLiteral("calm 1002"), {}},
        {QStringLiteral("wolf garden"), {1002}},
    };
    for (const Case &c : cases) {
        field->setText(c.text);
        w.wc->filterItems();
        EXPECT_EQ(listed(w), c.dives) << c.text.toStdString();
    }
}

// A long list's packed texts answer every word as a search of the whole logbook does: words the
// joined texts cannot answer for (one holding the separator, one that folds to nothing) are looked
// for text by text, a dive with no text at all matches none of them, and a dive edited after the
// texts were packed is judged on what it holds now; a deleted one (its site and buddies changed
// with it: every text is read again) is found no more.
TEST(SearchField, ALongListsPackedTextsAnswerAsAFullSearch)
{
    constexpr int count = 2100; // more than are read at once
    Window w([](Logbook &book) {
        THManagedObject *reef = book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte"));
        for (int i = 1; i <= count; ++i) {
            // Every 700th dive has no text at all, every 500th an empty boat name.
            THManagedObject *dive =
                i % 700 == 3
                    ? book.dive({{QStringLiteral("diveNumber"), i}})
                    : book.dive({{QStringLiteral("diveNumber"), i},
                                 {QStringLiteral("boatName"),
                                  i % 500 == 7 ? QString(QLatin1String("")) : QStringLiteral("Calm %1").arg(i)}});
            if (i % 1000 == 2)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
            if (i % 1000 == 5)
                for (const QString &name : {QStringLiteral("Lea"), QStringLiteral("Max")}) {
                    THManagedObject *buddy =
                        dive->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
                    buddy->setValueForKey(QStringLiteral("name"), name);
                    dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
                }
        }
    });
    w.awake();
    QLineEdit *field = w.wc->searchField();
    THArrayController *dives = w.wc->divesController();
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &focusIn);
    ASSERT_TRUE(THShellTest::waitFor([&w] { return w.wc->searchTextsPrepared(); }));
    auto dive = [dives](int number) -> THManagedObject * {
        for (THManagedObject *d : dives->content())
            if (d->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
                return d;
        return nullptr;
    };
    // After the texts were packed dive 1002 gets a new boat.
    dive(1002)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Sea Wolf"));
    const QChar separator = THSearchFoldedTexts::Entry::separator;
    const QString acute = QString(QChar(0x0301)); // folds to nothing
    struct Case {
        QString text;
        qsizetype listed; // -1: compared with a full search only
    };
    const QList<Case> cases{
        {QStringLiteral("egypte"), 3},
        {QStringLiteral("wolf garden"), 1},
        {QStringLiteral("calm 1002"), 0},
        {QStringLiteral("leamax"), 0},
        {QStringLiteral("lea max"), 3},
        {QStringLiteral("Lea") + separator + QStringLiteral("Max"), 0},
        {QStringLiteral("Égypte") + separator + QStringLiteral("reef"), 0},
        {acute, -1},
        {acute + QStringLiteral(" lea"), 3},
        {QStringLiteral("reef ") + acute + QStringLiteral(" wolf"), 1},
    };
    for (const Case &c : cases) {
        field->setText(c.text);
        w.wc->filterItems();
        const QList<THManagedObject *> shown = dives->arrangedObjects();
        if (c.listed >= 0) {
            EXPECT_EQ(shown.size(), c.listed) << c.text.toStdString();
        }
        // The same filter arranged from the whole logbook, judged on the dives themselves.
        dives->setFilterPredicate(dives->filterPredicate());
        EXPECT_EQ(shown, dives->arrangedObjects()) << c.text.toStdString();
    }
    field->setText(acute);
    w.wc->filterItems();
    EXPECT_EQ(dives->arrangedObjects().size(), count - 3) << "the dives without a text are left out";

    w.context()->deleteObject(dive(2005));
    type(w, QString());
    QApplication::sendEvent(field, &focusIn);
    ASSERT_TRUE(THShellTest::waitFor([&w] { return w.wc->searchTextsPrepared(); }));
    field->setText(QStringLiteral("lea max"));
    w.wc->filterItems();
    EXPECT_EQ(dives->arrangedObjects().size(), 2);
}

// Each key of a typed sequence lists exactly what a search of the whole logbook for the same text
// lists, in the same order, whether the key narrowed the last search or not. In a sequence '\b' is
// Backspace, 'D' chooses the Deep entry, 'A' All Dives (both empty the field), 'N' switches
// the notes on or off from the search menu and 'R' renames the Reef Garden (a searched text
// changed in the middle of a search).
TEST(SearchField, EachKeyListsWhatAFullSearchLists)
{
    Window w(fill);
    w.awake();
    QLineEdit *field = w.wc->searchField();
    THArrayController *dives = w.wc->divesController();
    QAction *notes = w.wc->searchMenu()->findChild<QAction *>(QStringLiteral("searchIncludeNotes"));
    ASSERT_TRUE(notes);
    const QStringList sequences{
        QStringLiteral("reef shark"),
        QStringLiteral("reef garden\b\b\b\b\b\b\bsh"),
        QStringLiteral("shark\b\b\b\b\bree  f"),
        QStringLiteral("egy\b\b\b\bÉgy"),
        QStringLiteral("r ree reef"),
        QStringLiteral("turtNle\b\bNa"),
        QStringLiteral("reDef AreA ef"),
        QStringLiteral("\"Sk\"\b\bip"),
        QStringLiteral("garden\bR\b\b"),
    };
    THManagedObject *garden = nullptr;
    for (THManagedObject *site : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite"))))
        if (site->valueForKey(QStringLiteral("name")).toString() == QStringLiteral("Reef Garden"))
            garden = site;
    ASSERT_TRUE(garden);
    for (const QString &sequence : sequences) {
        THSettings::shared().setValue(QStringLiteral("THPreferenceSearchNotes"), false);
        w.wc->setOutlineViewSelectionToNodeTitled(THLocalized(QStringLiteral("SectionTitleAllDives")));
        type(w, QString());
        for (const QChar c : sequence) {
            if (c == u'\b')
                QTest::keyClick(field, Qt::Key_Backspace);
            else if (c == u'D')
                w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
            else if (c == u'A')
                w.wc->setOutlineViewSelectionToNodeTitled(THLocalized(QStringLiteral("SectionTitleAllDives")));
            else if (c == u'N')
                notes->trigger();
            else if (c == u'R') {
                // The list follows at the next key (it is not filtered again on an edit).
                garden->setValueForKey(QStringLiteral("name"), QStringLiteral("Coral Bay"));
                settle();
                continue;
            } else
                keys(field, QString(c));
            settle();
            const QString text = THWindowController::normalisedSearchText(field->text());
            const THPredicatePtr full =
                w.wc->searchPredicateForFields(THWindowController::searchFieldsForKind(Kind::Dives), text);
            const QList<THManagedObject *> shown = dives->arrangedObjects();
            ASSERT_EQ(dives->filterPredicate() ? dives->filterPredicate()->predicateFormat() : QString(),
                      full ? full->predicateFormat() : QString())
                << sequence.toStdString() << " at \"" << field->text().toStdString() << "\"";
            // The same filter arranged from the whole logbook.
            dives->setFilterPredicate(dives->filterPredicate());
            EXPECT_EQ(shown, dives->arrangedObjects())
                << sequence.toStdString() << " at \"" << field->text().toStdString() << "\"";
        }
    }
}

// The dives' folded texts are kept across searches (read ahead once the field takes focus): every
// kind of edit made after they were read is found by the next search, also one run at once
// (Return) before the edit was announced.
TEST(SearchField, KeptTextsFollowEditsOfTheLogbook)
{
    Window w(fill);
    w.awake();
    QLineEdit *field = w.wc->searchField();
    THManagedObjectContext *context = w.context();
    auto dive = [context](int number) -> THManagedObject * {
        for (THManagedObject *d : context->executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (d->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
                return d;
        return nullptr;
    };
    struct Case {
        const char *edit;
        std::function<void()> apply;
        QString text;
        QList<int> dives;
    };
    const QList<Case> cases{
        {"dive's own text",
         [&] { dive(2)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Sea Wolf")); },
         QStringLiteral("wolf"),
         {2}},
        {"old text gone", [] {}, QStringLiteral("runner"), {}},
        {"site renamed",
         [&] {
             dive(1)
                 ->objectForKey(QStringLiteral("relationshipDiveSite"))
                 ->setValueForKey(QStringLiteral("name"), QStringLiteral("Coral Bay"));
         },
         QStringLiteral("coral"),
         {1}},
        {"tag renamed",
         [&] {
             dive(1)
                 ->objectsForKey(QStringLiteral("relationshipTags"))
                 .first()
                 ->setValueForKey(QStringLiteral("name"), QStringLiteral("Manta"));
         },
         QStringLiteral("manta"),
         {1}},
        {"buddy added",
         [&] {
             THManagedObject *buddy = context->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
             buddy->setValueForKey(QStringLiteral("name"), QStringLiteral("Mia"));
             dive(3)->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
         },
         QStringLiteral("mia"),
         {3}},
        {"dive inserted",
         [&] {
             Logbook(context).dive(
                 {{QStringLiteral("diveNumber"), 5}, {QStringLiteral("boatName"), QStringLiteral("Sea Star")}});
         },
         QStringLiteral("sea"),
         {2, 5}},
        {"dive deleted", [&] { context->deleteObject(dive(2)); }, QStringLiteral("sea"), {5}},
        {"site renamed by another context's save while a dive joins it here",
         [&] {
             ASSERT_TRUE(context->save());
             THManagedObject *site = dive(1)->objectForKey(QStringLiteral("relationshipDiveSite"));
             dive(5)->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
             context->processPendingChanges();
             THManagedObjectContext other(THConcurrencyType::PrivateQueue, w.store.coordinator);
             THSaveChanges saved;
             const int observer = THNotificationCenter::defaultCenter().addObserver(
                 THManagedObjectContextDidSaveNotification,
                 [&saved](const THNotification &n) {
                     saved = n.userInfo.value(QStringLiteral("changes")).value<THSaveChanges>();
                 },
                 &other);
             other.objectWithID(site->objectID())->setValueForKey(QStringLiteral("name"), QStringLiteral("Lagoon"));
             ASSERT_TRUE(other.save());
             THNotificationCenter::defaultCenter().removeObserver(observer);
             w.wc->mergeChanges(saved);
         },
         QStringLiteral("lagoon"),
         {1, 5}},
    };
    for (const Case &c : cases) {
        type(w, QString());
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(field, &focusIn);
        ASSERT_TRUE(THShellTest::waitFor([&w] { return w.wc->searchTextsPrepared(); })) << c.edit;
        c.apply();
        field->setText(c.text);
        w.wc->filterItems();
        EXPECT_EQ(listed(w), c.dives) << c.edit;
    }
}

// A long list's texts are read by a worker from the moment the window opens. Keys typed before
// they are in wait for them (the window answers meanwhile) and then find the right dives: the
// store's texts, related objects' worked-out texts (a diver's name), and the window's unsaved
// edits made before and while the texts were read.
TEST(SearchField, KeysTypedBeforeALongListsTextsAreReadFindTheRightDives)
{
    constexpr int count = 2100; // more than are read at once
    Window w([](Logbook &book) {
        THManagedObject *reef = book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte"));
        THManagedObject *ana = book.diver(QStringLiteral("Ana"), QStringLiteral("Lopez"));
        for (int i = 1; i <= count; ++i) {
            THManagedObject *dive =
                book.dive({{QStringLiteral("diveNumber"), i},
                           {QStringLiteral("boatName"),
                            i % 700 == 1 ? QStringLiteral("Sea Wolf") : QStringLiteral("Calm %1").arg(i)}});
            if (i % 1000 == 2)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
            if (i % 1000 == 3)
                dive->setObjectForKey(QStringLiteral("relationshipDiver"), ana);
        }
    });
    auto dive = [&w](int number) -> THManagedObject * {
        for (THManagedObject *d : w.wc->divesController()->content())
            if (d->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
                return d;
        return nullptr;
    };
    struct Case {
        QString text;
        QList<int> dives;
    };
    // Dive 701 loses the boat before the texts are read, dive 5 gets it while they are read.
    const QList<Case> cases{
        {QStringLiteral("wolf"), {1, 5, 1401}},
        {QStringLiteral("egypte"), {2, 1002, 2002}},
        {QStringLiteral("lopez"), {3, 1003, 2003}},
        {QStringLiteral("reef wolf"), {}},
    };
    for (const Case &c : cases) {
        auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
        std::swap(wc, w.wc);
        wc.reset();
        dive(701)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Calm"));
        w.wc->awakeFromNib();
        QLineEdit *field = w.wc->searchField();
        keys(field, c.text);
        dive(5)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Sea Wolf"));
        ASSERT_TRUE(THShellTest::waitFor([&] {
            return w.wc->divesController()->arrangedObjects().size() != count && !searching(w);
        })) << c.text.toStdString();
        settle();
        EXPECT_EQ(listed(w), c.dives) << c.text.toStdString();
        w.context()->rollback();
    }
}

// A search waits for a long list's texts while the list loses so many dives that its texts are
// dropped and it is short enough to be searched at once: the search runs then, on what is left.
TEST(SearchField, ASearchWaitingForALongListsTextsRunsOnceTheListIsShort)
{
    constexpr int count = 2100; // more than are read at once; 1,800 after the deletion are not
    Window w([](Logbook &book) {
        for (int i = 1; i <= count; ++i)
            book.dive({{QStringLiteral("diveNumber"), i},
                       {QStringLiteral("boatName"),
                        i % 700 == 1 ? QStringLiteral("Sea Wolf") : QStringLiteral("Calm %1").arg(i)}});
    });
    auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
    std::swap(wc, w.wc);
    wc.reset();
    FirstBlockHold hold;
    w.wc->awakeFromNib();
    keys(w.wc->searchField(), QStringLiteral("wolf"));
    ASSERT_TRUE(THShellTest::waitFor([&] { return hold.blocks() == 1 && searching(w); }));
    // More dives go than a change drops one by one: every text read so far goes with them.
    for (THManagedObject *dive : w.wc->divesController()->content())
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() > 1800)
            w.context()->deleteObject(dive);
    w.context()->processPendingChanges();
    ASSERT_EQ(w.wc->divesController()->content().size(), 1800);
    hold.release();
    EXPECT_TRUE(THShellTest::waitFor([&] { return !searching(w); })) << "the search still waits";
    settle();
    EXPECT_EQ(listed(w), (QList<int>{1, 701, 1401}));
    w.context()->rollback();
}

// A long deletion takes away the texts of the dives it deletes and keeps the others: no text is
// read again while it runs (each read would be held at its first block here), and a search typed
// meanwhile lists its matches at once and follows the deletion to its end.
TEST(SearchField, ASearchTypedDuringALongDeletionAnswersAtOnceWithoutReadingTheTextsAgain)
{
    constexpr int count = 2600; // the 2,200 left are still more than are read at once
    Window w([](Logbook &book) {
        THManagedObject *north = book.site(QStringLiteral("North Wall"), QStringLiteral("Malta"));
        THManagedObject *bay = book.site(QStringLiteral("Calm Bay"), QStringLiteral("Malta"));
        THManagedObject *diver = book.diver(QStringLiteral("Jo"), QStringLiteral("Diaz"));
        THManagedObject *night = book.tag(QStringLiteral("Night"), {});
        for (int i = 1; i <= count; ++i) {
            THManagedObject *dive = book.dive(
                {{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), QStringLiteral("Boat %1").arg(i)}});
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), i % 100 == 0 ? north : bay);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
            if (i % 3 == 0)
                dive->addObjectForKey(QStringLiteral("relationshipTags"), night);
        }
    });
    w.awake();
    QLineEdit *field = w.wc->searchField();
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &focusIn);
    ASSERT_TRUE(THShellTest::waitFor([&w] { return w.wc->searchTextsPrepared(); }));
    FirstBlockHold reads;
    QList<THManagedObject *> gone;
    for (THManagedObject *dive : w.wc->divesController()->content())
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() > 2200)
            gone << dive;
    auto *deletion = new SteppedDeletion(w.wc.get(), gone);
    bool ended = false;
    QObject::connect(deletion, &THLongCommand::ended, [&ended](THLongCommand::End) { ended = true; });
    int turns = 0;
    const int counter = THNotificationCenter::defaultCenter().addObserver(
        THManagedObjectContextObjectsDidChangeNotification, [&turns](const THNotification &) { ++turns; }, w.context());
    w.wc->runLongCommand(deletion);
    ASSERT_TRUE(THShellTest::waitFor([&] { return turns >= 2 || ended; }));
    ASSERT_FALSE(ended) << "the deletion ended before the search was typed";
    keys(field, QStringLiteral("north"));
    settle();
    const QList<int> shown = listed(w);
    EXPECT_FALSE(searching(w)) << "the search waits while the deletion runs";
    EXPECT_TRUE(shown.contains(2200)
                && std::all_of(shown.begin(), shown.end(), [](int dive) { return dive % 100 == 0; }))
        << shown.size() << " listed";
    ASSERT_TRUE(THShellTest::waitFor([&ended] { return ended; }, 60000));
    settle();
    THNotificationCenter::defaultCenter().removeObserver(counter);
    EXPECT_EQ(reads.blocks(), 0) << "the texts were read again";
    EXPECT_FALSE(searching(w));
    QList<int> north;
    for (int i = 100; i <= 2200; i += 100)
        north << i;
    EXPECT_EQ(listed(w), north);
}

// Texts dropped while a long list's texts are read (a site renamed) stop that read: it reads no
// further block beside the read that takes its place, and the search waiting for them lists what
// the texts say once that read is in.
TEST(SearchField, TextsDroppedWhileALongListsTextsAreReadStopThatRead)
{
    constexpr int count = 3100; // read in three blocks: 1000 dives, 2000, the rest
    Window w([](Logbook &book) {
        THManagedObject *reef = book.site(QStringLiteral("Reef Garden"), QStringLiteral("Malta"));
        for (int i = 1; i <= count; ++i) {
            THManagedObject *dive = book.dive(
                {{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), QStringLiteral("Calm %1").arg(i)}});
            if (i % 1000 == 5)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
        }
    });
    const THManagedObjectID reefID =
        w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite"))).first()->objectID();
    auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
    std::swap(wc, w.wc);
    wc.reset();
    FirstBlockHold hold;
    w.wc->awakeFromNib();
    keys(w.wc->searchField(), QStringLiteral("coral"));
    ASSERT_TRUE(THShellTest::waitFor([&] { return hold.blocks() == 1 && searching(w); }));
    THManagedObject *reef = w.context()->objectWithID(reefID);
    reef->setValueForKey(QStringLiteral("name"), QStringLiteral("Coral Bay"));
    w.context()->processPendingChanges();
    hold.release();
    ASSERT_TRUE(THShellTest::waitFor([&] { return !searching(w) && !listed(w).isEmpty(); }))
        << listed(w).size() << " listed";
    settle();
    EXPECT_EQ(listed(w), (QList<int>{5, 1005, 2005, 3005}));
    // The first read's first block, and the two of the read that took its place.
    EXPECT_EQ(hold.blocks(), 3);
    w.context()->rollback();
}

// A key typed before a long list's texts are read lists the matches among the first block of
// dives read while the rest are read, the label saying the search goes on; the list it ends
// with is what a search of the whole logbook lists.
TEST(SearchField, AKeyTypedWhileALongListsTextsAreReadListsTheFirstBlocksMatchesAtOnce)
{
    constexpr int count = 3500; // read in three blocks: 1000 dives, 2000, the rest
    // The dives on either side of a block's edge have a boat of their own.
    const QSet<int> edges{1000, 1001, 3000, 3001};
    Window w([&edges](Logbook &book) {
        THManagedObject *reef = book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte"));
        for (int i = 1; i <= count; ++i) {
            const QString boat = edges.contains(i) ? QStringLiteral("Edge")
                                 : i % 700 == 1    ? QStringLiteral("Sea Wolf")
                                                   : QStringLiteral("Calm %1").arg(i);
            THManagedObject *dive = book.dive({{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), boat}});
            if (i % 1000 == 2)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
        }
    });
    // The dives of the first block: those with the smallest keys.
    std::vector<std::pair<qint64, int>> byKey;
    for (THManagedObject *dive : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
        byKey.emplace_back(dive->primaryKey(), dive->valueForKey(QStringLiteral("diveNumber")).toInt());
    std::sort(byKey.begin(), byKey.end());
    ASSERT_EQ(byKey.size(), size_t(count));
    QSet<int> firstBlock;
    for (size_t i = 0; i < THSearchFoldedTexts::firstBlock; ++i)
        firstBlock.insert(byKey[i].second);
    struct Case {
        QString text;
        QList<int> dives;
    };
    const QList<Case> cases{
        {QStringLiteral("wolf"), {1, 701, 1401, 2101, 2801}},
        {QStringLiteral("egypte calm"), {2, 1002, 2002, 3002}},
        {QStringLiteral("edge"), {1000, 1001, 3000, 3001}},
    };
    for (const Case &c : cases) {
        auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
        std::swap(wc, w.wc);
        wc.reset();
        FirstBlockHold hold([&w] { return w.wc->divesController()->filterPredicate() != nullptr; });
        w.wc->awakeFromNib();
        keys(w.wc->searchField(), c.text);
        QList<int> early;
        for (const int dive : c.dives)
            if (firstBlock.contains(dive))
                early << dive;
        ASSERT_FALSE(early.isEmpty());
        ASSERT_TRUE(THShellTest::waitFor([&] { return w.wc->divesController()->arrangedObjects().size() != count; }))
            << c.text.toStdString();
        settle();
        EXPECT_EQ(hold.blocks(), 1) << "the rest of the dives are still to be read";
        EXPECT_FALSE(hold.shownBeforeHold()) << "the block reached the window before the read was held";
        EXPECT_EQ(listed(w), early) << c.text.toStdString();
        EXPECT_TRUE(searching(w)) << w.wc->bottomStatisticsLabel()->text().toStdString();
        hold.release();
        ASSERT_TRUE(THShellTest::waitFor([&] { return !searching(w); })) << c.text.toStdString();
        settle();
        EXPECT_EQ(listed(w), c.dives) << c.text.toStdString();
        // The texts are all in: a search run on them lists the same dives.
        w.wc->searchField()->clear();
        w.wc->filterItems();
        w.wc->searchField()->setText(c.text);
        w.wc->filterItems();
        EXPECT_EQ(listed(w), c.dives) << c.text.toStdString();
    }
}

// Keys typed while the reading of a long list's texts is held between two blocks list the matches
// among the dives read so far for the text as it is now (a word grown, a word added, a word taken
// back); once every text is in, the list is what a search of the whole logbook lists.
TEST(SearchField, KeysTypedBetweenBlocksListTheMatchesSoFarOfTheTextAsItIsNow)
{
    constexpr int count = 3500; // read in three blocks: 1000 dives, 2000, the rest
    Window w([](Logbook &book) {
        THManagedObject *reef = book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte"));
        for (int i = 1; i <= count; ++i) {
            const QString boat = i % 700 == 1 ? QStringLiteral("Sea Wolf") : QStringLiteral("Calm %1").arg(i);
            THManagedObject *dive = book.dive({{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), boat}});
            if (i % 1000 == 2 || i % 700 == 1)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
        }
    });
    std::vector<std::pair<qint64, int>> byKey;
    for (THManagedObject *dive : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
        byKey.emplace_back(dive->primaryKey(), dive->valueForKey(QStringLiteral("diveNumber")).toInt());
    std::sort(byKey.begin(), byKey.end());
    QSet<int> firstBlock;
    for (size_t i = 0; i < THSearchFoldedTexts::firstBlock; ++i)
        firstBlock.insert(byKey[i].second);
    auto among = [&firstBlock](const QList<int> &dives) {
        QList<int> early;
        for (const int dive : dives)
            if (firstBlock.contains(dive))
                early << dive;
        return early;
    };
    auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
    std::swap(wc, w.wc);
    wc.reset();
    FirstBlockHold hold([&w] { return w.wc->divesController()->filterPredicate() != nullptr; });
    w.wc->awakeFromNib();
    QLineEdit *field = w.wc->searchField();
    const QList<int> wolves{1, 701, 1401, 2101, 2801};
    struct Step {
        QString keys; // typed at the end of the field ('\b': Backspace)
        QList<int> dives;
    };
    const QList<Step> steps{
        {QStringLiteral("wo"), wolves},
        {QStringLiteral("lf"), wolves},
        {QStringLiteral(" calm"), {}},
        {QStringLiteral("\b\b\b\begy"), wolves},
        {QStringLiteral("\b\b\b\b\b\b\b\begypte"), {1, 2, 701, 1002, 1401, 2002, 2101, 2801, 3002}},
    };
    for (const Step &step : steps) {
        for (const QChar c : step.keys) {
            if (c == u'\b')
                QTest::keyClick(field, Qt::Key_Backspace);
            else
                keys(field, QString(c));
        }
        const QList<int> early = among(step.dives);
        ASSERT_TRUE(THShellTest::waitFor([&] { return searching(w) && listed(w) == early; }))
            << field->text().toStdString() << ": " << listed(w).size() << " listed";
        EXPECT_EQ(hold.blocks(), 1) << "the rest of the dives are still to be read";
    }
    EXPECT_FALSE(hold.shownBeforeHold()) << "the block reached the window before the read was held";
    hold.release();
    ASSERT_TRUE(THShellTest::waitFor([&] { return !searching(w); }));
    settle();
    EXPECT_EQ(listed(w), steps.last().dives);
    THArrayController *dives = w.wc->divesController();
    const QList<THManagedObject *> shown = dives->arrangedObjects();
    dives->setFilterPredicate(dives->filterPredicate());
    EXPECT_EQ(shown, dives->arrangedObjects());
}

// Each block of a long list's texts handed over while a search waits for them is judged alone:
// its matches take their places among those listed, and no dive judged before is judged again.
// After every block the list holds the matches among the dives read so far and among those
// changed meanwhile (judged on what they hold now), in the list's order, with the diver's
// selection; at the end it is what a full search lists.
TEST(SearchField, EachBlockOfTextsReadJudgesOnlyItsOwnDives)
{
    constexpr int count = 3500; // read in three blocks: 1000 dives, 2000, the rest
    Window w([](Logbook &book) {
        for (int i = 1; i <= count; ++i) {
            const QString boat =
                i % 700 == 1 || i == 3201 ? QStringLiteral("Sea Wolf") : QStringLiteral("Calm %1").arg(i);
            book.dive({{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), boat}});
        }
    });
    std::vector<qint64> sortedKeys;
    for (THManagedObject *dive : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
        sortedKeys.push_back(dive->primaryKey());
    std::sort(sortedKeys.begin(), sortedKeys.end());
    ASSERT_EQ(sortedKeys.size(), size_t(count));
    const size_t firstEnd = THSearchFoldedTexts::firstBlock;
    const size_t secondEnd = 3 * THSearchFoldedTexts::firstBlock;
    auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
    std::swap(wc, w.wc);
    wc.reset();
    BlockSteps steps;
    QList<qint64> judged;
    THSearchFoldedTexts::judgeWatch = [&judged](std::span<const qint64> asked) {
        judged.append(QList<qint64>(asked.begin(), asked.end()));
    };
    struct Unwatch {
        ~Unwatch() { THSearchFoldedTexts::judgeWatch = nullptr; }
    } unwatch;
    w.wc->awakeFromNib();
    THArrayController *dives = w.wc->divesController();
    // Newest first: each match is placed among the others, not added at the end.
    dives->setSortDescriptors({THSortDescriptor(QStringLiteral("diveNumber"), false)});
    auto dive = [dives](int number) -> THManagedObject * {
        for (THManagedObject *d : dives->content())
            if (d->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
                return d;
        return nullptr;
    };
    auto numbers = [](const QList<THManagedObject *> &objects) {
        QList<int> listed;
        for (THManagedObject *object : objects)
            listed << object->valueForKey(QStringLiteral("diveNumber")).toInt();
        return listed;
    };
    // The keys judged, sorted; those of a block of keys.
    auto judgedKeys = [&judged] {
        std::vector<qint64> sorted(judged.begin(), judged.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    auto blockKeys = [&sortedKeys](size_t from, size_t to, const QList<qint64> &except = {}) {
        std::vector<qint64> block;
        for (size_t i = from; i < to; ++i)
            if (!except.contains(sortedKeys[i]))
                block.push_back(sortedKeys[i]);
        return block;
    };
    keys(w.wc->searchField(), QStringLiteral("wolf"));
    ASSERT_TRUE(THShellTest::waitFor([&] { return steps.handed() == 1 && searching(w) && dives->count() == 2; }))
        << dives->count() << " listed";
    settle();
    EXPECT_EQ(numbers(dives->arrangedObjects()), (QList<int>{701, 1}));
    EXPECT_EQ(judgedKeys(), blockKeys(0, firstEnd)) << "the first block's dives, once each";
    dives->setSelectedObjects({dive(701)});

    // Before the second block: a listed dive deleted, a dive of the first block and one of the
    // second given the word, one of the second losing it, and a new dive with the word.
    w.context()->deleteObject(dive(1));
    dive(5)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Wolf Pack"));
    dive(1500)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Lone Wolf"));
    dive(1401)->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Calm"));
    THManagedObject *added = w.context()->insertNewObjectForEntityForName(QStringLiteral("Dive"));
    added->setValueForKey(QStringLiteral("diveNumber"), count + 1);
    added->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Wolf Rock"));
    w.context()->processPendingChanges();
    settle();
    EXPECT_EQ(numbers(dives->arrangedObjects()), (QList<int>{count + 1, 1500, 701, 5}));
    judged.clear();
    steps.next();
    ASSERT_TRUE(THShellTest::waitFor([&] { return steps.handed() == 2 && dives->count() == 6; }))
        << dives->count() << " listed";
    settle();
    EXPECT_TRUE(searching(w));
    EXPECT_EQ(numbers(dives->arrangedObjects()), (QList<int>{count + 1, 2801, 2101, 1500, 701, 5}));
    EXPECT_EQ(judgedKeys(), blockKeys(firstEnd, secondEnd, {dive(1500)->primaryKey()}))
        << "the second block's dives not listed yet, once each";
    EXPECT_EQ(numbers(dives->selectedObjects()), QList<int>{701});

    steps.next();
    ASSERT_TRUE(THShellTest::waitFor([&] { return !searching(w); }));
    settle();
    const QList<int> all{count + 1, 3201, 2801, 2101, 1500, 701, 5};
    EXPECT_EQ(numbers(dives->arrangedObjects()), all);
    EXPECT_EQ(numbers(dives->selectedObjects()), QList<int>{701});
    // A full search of every dive now lists the same dives in the same order.
    const QList<THManagedObject *> shown = dives->arrangedObjects();
    dives->setFilterPredicate(dives->filterPredicate());
    EXPECT_EQ(shown, dives->arrangedObjects());
    w.context()->rollback();
}

TEST(SearchField, SearchesWithinTheChosenEntryAndClearingRestoresIt)
{
    Window w(fill);
    w.awake();
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
    ASSERT_EQ(listed(w), (QList<int>{1, 3}));
    type(w, QStringLiteral("reef"));
    EXPECT_EQ(listed(w), (QList<int>{1}));
    EXPECT_TRUE(w.wc->bottomStatisticsLabel()->text().contains(QLatin1Char('1')));
    type(w, QString());
    EXPECT_EQ(listed(w), (QList<int>{1, 3}));

    // The notes choice of the search menu searches again at once.
    type(w, QStringLiteral("turtle"));
    EXPECT_EQ(listed(w), QList<int>{});
    QAction *notes = w.wc->searchMenu()->findChild<QAction *>(QStringLiteral("searchIncludeNotes"));
    ASSERT_TRUE(notes);
    notes->trigger();
    EXPECT_EQ(listed(w), (QList<int>{1}));
}

// Escape in the search field clears it and gives the list back at once (the chosen entry's), a
// search typed but not run yet included; a shortcut of the window on Escape does not take the
// key while the field holds text, and gets it when the field is empty.
TEST(SearchField, EscapeClearsTheFieldAndGivesTheListBack)
{
    Window w(fill);
    w.awake();
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
    QLineEdit *field = w.wc->searchField();
    int windowEscapes = 0;
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), field->window());
    QObject::connect(shortcut, &QShortcut::activated, [&windowEscapes] { ++windowEscapes; });
    field->window()->show();
    field->setFocus();
    type(w, QStringLiteral("reef"));
    ASSERT_EQ(listed(w), (QList<int>{1}));
    for (const QString &typed : {QString(), QStringLiteral("shark")}) {
        // Typed and not searched yet: the search it left behind goes with the text.
        if (!typed.isEmpty())
            keys(field, typed);
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_TRUE(field->text().isEmpty()) << typed.toStdString();
        EXPECT_EQ(listed(w), (QList<int>{1, 3})) << typed.toStdString();
        settle();
        EXPECT_EQ(listed(w), (QList<int>{1, 3})) << typed.toStdString();
        EXPECT_EQ(windowEscapes, 0);
    }
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(windowEscapes, 1) << "in an empty field Escape goes on to the window";
    EXPECT_EQ(listed(w), (QList<int>{1, 3}));
}

TEST(SearchField, TypingWaitsForTheEventLoopAndOnlyTheNewestTextRuns)
{
    Window w(fill);
    w.awake();
    QLineEdit *field = w.wc->searchField();
    keys(field, QStringLiteral("ree"));
    // Nothing ran yet: the field's key handling returned at once.
    EXPECT_EQ(listed(w), (QList<int>{1, 2, 3, 4}));
    keys(field, QStringLiteral("f shark"));
    settle();
    EXPECT_EQ(listed(w), (QList<int>{1}));
    // Emptied by the program (a view switch), a pending search is dropped.
    keys(field, QStringLiteral("x"));
    field->clear();
    settle();
    EXPECT_EQ(listed(w), (QList<int>{1}));
}

TEST(SearchField, CatalogueViewsFilterTheirOwnItemsOtherViewsTheDiveList)
{
    FilteredView *gear = nullptr;
    THViewController::registerMaker(Kind::Gear, [&gear]() -> std::unique_ptr<THViewController> {
        auto made = std::make_unique<FilteredView>();
        gear = made.get();
        return made;
    });
    THShellTest::RecordingMakers divers({Kind::Divers}, THViewController::NewItem);
    {
        Window w(fill);
        w.awake();
        w.wc->loadGearManagementView();
        ASSERT_TRUE(gear);
        gear->filters.clear();
        type(w, QStringLiteral("reg  scuba"));
        type(w, QString());
        ASSERT_EQ(gear->filters.size(), 2);
        // One OR over the gear fields per word, the words ANDed.
        const QString first = gear->filters.at(0);
        EXPECT_TRUE(first.contains(
            QLatin1String("name CONTAINS[cd] \"reg\" OR manufacturer CONTAINS[cd] \"reg\" OR "
                          "type CONTAINS[cd] \"reg\" OR relationshipOwner.displayName CONTAINS[cd] \"reg\"")))
            << first.toStdString();
        EXPECT_TRUE(first.contains(QLatin1String(") AND (name CONTAINS[cd] \"scuba\""))) << first.toStdString();
        EXPECT_EQ(gear->filters.at(1), QStringLiteral("removed"));
        EXPECT_EQ(listed(w), (QList<int>{1, 2, 3, 4}));

        // The divers view lists no items of its own to filter: the dive list is filtered.
        w.wc->loadDiversView();
        type(w, QStringLiteral("ana"));
        EXPECT_EQ(listed(w), (QList<int>{2}));
    }
    THViewController::unregisterMaker(Kind::Gear);
}

TEST(SearchField, PredicateIsBuiltFromValues)
{
    Window w(fill);
    w.awake();
    // Text that would be predicate syntax stays a value.
    const THPredicatePtr p = w.wc->searchPredicateForFields(
        {QStringLiteral("name"), QStringLiteral("ANY relationshipTags.name")}, QStringLiteral("a\") OR (1 == 1"));
    ASSERT_TRUE(p);
    // Five words, five ORs ANDed; the first word compared as the text a").
    EXPECT_EQ(p->predicateFormat().count(QLatin1String(") AND (")), 4) << p->predicateFormat().toStdString();
    EXPECT_TRUE(p->predicateFormat().contains(QLatin1String("ANY relationshipTags.name CONTAINS[cd]")));
    EXPECT_EQ(w.wc->searchPredicateForFields({QStringLiteral("name")}, QString()), nullptr);
    EXPECT_EQ(THWindowController::normalisedSearchText(QStringLiteral("   a    b   ")), QStringLiteral("a b"));
}

TEST(SearchField, TemporaryFilterShowsItsTextAndLeavesNoEntryChosen)
{
    Window w(fill);
    w.awake();
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
    const THPredicatePtr shallow = THPredicate::predicateWithFormat(QStringLiteral("maxDepth < %@"), {20});
    w.wc->filterDivesUsingTemporaryPredicate(shallow, QStringLiteral("Shallow dives"), true);
    settle();
    EXPECT_EQ(listed(w), (QList<int>{2}));
    EXPECT_EQ(w.wc->currentFilterPredicate(), shallow);
    EXPECT_EQ(w.wc->bottomStatisticsLabel()->text(), QStringLiteral("Shallow dives"));
    EXPECT_EQ(w.wc->selectedNode(), nullptr);
    EXPECT_TRUE(w.wc->outlineView()->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(w.wc->isVisibleController(w.wc->viewControllerDives()));
}

TEST(SearchField, DistinctValueReadersLeaveOutEmptyAndNoComputer)
{
    Window w([](Logbook &book) {
        for (const char *computer : {"perdix", "Cobalt", "", "apeks", "Cobalt"})
            book.dive({{QStringLiteral("computer"), QString::fromUtf8(computer)}});
        book.dive({{QStringLiteral("computer"), THLocalized(QStringLiteral("NoComputer"))}});
        book.dive()->setObjectForKey(QStringLiteral("relationshipDiveSite"),
                                     book.site(QStringLiteral("b"), QStringLiteral("a")));
        book.dive()->setObjectForKey(QStringLiteral("relationshipDiveSite"), book.site(QStringLiteral("B"), QString()));
        book.dive()->setObjectForKey(QStringLiteral("relationshipDiveSite"),
                                     book.site(QStringLiteral(""), QStringLiteral("")));
    });
    w.awake();
    // A filter in force does not narrow the readers.
    w.wc->divesController()->setFilterPredicate(THPredicate::predicateWithValue(false));
    EXPECT_EQ(w.wc->sortedValuesForDiveKey(QStringLiteral("computer")),
              (QStringList{QStringLiteral("apeks"), QStringLiteral("Cobalt"), QStringLiteral("perdix")}));
    // Plain comparison for the relationship readers, and an empty name counts.
    EXPECT_EQ(w.wc->sortedValuesForRelationship(QStringLiteral("relationshipDiveSite"), QStringLiteral("name")),
              (QVariantList{QString(""), QStringLiteral("B"), QStringLiteral("b")}));
}

TEST(SearchField, InsertAndRevertWorkOnTheMainContext)
{
    Window w(fill);
    w.awake();
    THManagedObject *tag = w.wc->insertObjectOfType(QStringLiteral("Tag"));
    ASSERT_TRUE(tag);
    const QString uuid = tag->valueForKey(QStringLiteral("uuid")).toString();
    EXPECT_EQ(w.wc->objectOfType(QStringLiteral("Tag"), uuid), tag);
    EXPECT_EQ(w.wc->insertObjectOfType(QStringLiteral("NoSuchEntity")), nullptr);
    w.wc->revertToSaved();
    EXPECT_EQ(w.wc->objectOfType(QStringLiteral("Tag"), uuid), nullptr);
}

TEST(SmartLogNames, CopyNamesCountUpFromTheBaseName)
{
    Window w([](Logbook &book) {
        book.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 30"), 1);
        book.diveLog(QStringLiteral("Wreck (7)"), QStringLiteral("maxDepth > 30"), 2);
    });
    w.awake();
    struct Case {
        QString name;
        QString copy;
        QString addAfter;
    };
    const QList<Case> cases{
        {QStringLiteral("Deep"), QStringLiteral("Deep (1)"), QStringLiteral("Deep (1)")},
        {QStringLiteral("Deep (1)"), QStringLiteral("Deep (2)"), QStringLiteral("Deep (2)")},
        {QStringLiteral("Deep (1)"), QStringLiteral("Deep (3)"), QString()},
        {QStringLiteral("Wreck (7)"), QStringLiteral("Wreck (1)"), QString()},
        {QStringLiteral("Wreck\t(7)"), QStringLiteral("Wreck (1)"), QString()},
        {QStringLiteral("Wreck(7)"), QStringLiteral("Wreck(7) (1)"), QString()},
    };
    Logbook book(w.context());
    for (const Case &c : cases) {
        EXPECT_EQ(w.wc->nameForCopyOfLogWithName(c.name), c.copy) << c.name.toStdString();
        if (!c.addAfter.isEmpty())
            book.diveLog(c.addAfter, QStringLiteral("maxDepth > 30"), 3);
    }
}
