/*
 * Runs an array controller over small sets of dives in a temporary store and compares what it
 * lists, selects and reports with orders worked out separately. A typical test saves dives through
 * the logbook helper, gives the list a context, fetches, sets an order and perhaps a filter, then
 * makes changes and lets them settle before looking. Reference orders come from a plain stable
 * sort over the dives' own values, so the list's shortcuts (merging, numeric keys, background
 * sorts, kept arrangements) are held to one simple definition. Counters hooked into the sort key
 * function, the filters and the signals check how much work was done as well as the result. The
 * table-driven tests share state between rows or roll the context back between rounds, so the
 * order of steps matters.
 */
#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "platform/store/THFetchRequest.h"

#include <gtest/gtest.h>

#include <limits>

using THShellTest::Logbook;
using THShellTest::settle;

namespace {

// Maps dives to their computer names in list order. Comparing names instead of pointers makes a
// failed expectation readable; a dive without a computer gives an empty string.
QStringList computers(const QList<THManagedObject *> &dives)
{
    QStringList names;
    for (THManagedObject *dive : dives)
        names << dive->valueForKey(QStringLiteral("computer")).toString();
    return names;
}

THPredicatePtr where(const QString &format)
{
    return THPredicate::predicateWithFormat(format);
}

// The list as arranging it afresh with filter gives it: the content's objects that are still in
// the context and pass the filter, in the content's order, stably sorted by the descriptors.
QList<THManagedObject *> freshArrangement(const THArrayController &list, const THPredicatePtr &filter)
{
    // Values are read straight from the objects, not through the list's sort key function, so
    // calling this does not add to a test's count of keys read.
    QList<THManagedObject *> objects;
    for (THManagedObject *object : list.content())
        if (object->managedObjectContext() && !object->isDeleted() && (!filter || filter->evaluateWithObject(object)))
            objects << object;
    // Stability is what leaves complete ties in the content's order. The first descriptor that
    // tells two objects apart decides. A complete tie returns false for both argument orders,
    // which std::stable_sort needs for a valid ordering.
    std::stable_sort(objects.begin(), objects.end(), [&list](THManagedObject *a, THManagedObject *b) {
        for (const THSortDescriptor &d : list.sortDescriptors())
            if (const int c = d.compareValues(a->valueForKeyPath(d.keyPath()), b->valueForKeyPath(d.keyPath())); c != 0)
                return c < 0;
        return false;
    });
    return objects;
}

// The same with the list's own filter.
QList<THManagedObject *> freshArrangement(const THArrayController &list)
{
    return freshArrangement(list, list.filterPredicate());
}

}

TEST(THArrayController, ArrangesFiltersAndKeepsTheSelectionByObject)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    // The depth is five times the name's length: Atom 20, Teric 25, Perdix and Petrel 30. The tie
    // at 30 is wanted, as it makes the second sort descriptor below decide.
    for (const char *name : {"Teric", "Perdix", "Atom", "Petrel"})
        logbook.dive({{QStringLiteral("computer"), QString::fromLatin1(name)},
                      {QStringLiteral("maxDepth"), int(qstrlen(name)) * 5}});
    logbook.save();
    settle();

    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    // Without a successful fetch the later expectations would say nothing, so the test stops here
    // on failure.
    ASSERT_TRUE(list.fetch());
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.selectionIndexes(), QList<int>{0}) << "an empty selection moves to the first object";

    list.setSortDescriptors({THSortDescriptor(QStringLiteral("computer"))});
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Perdix", "Petrel", "Teric"}));
    // Index 2 is Petrel in the order by name. The object itself is remembered because its index
    // changes under the next order.
    list.setSelectionIndex(2);
    THManagedObject *petrel = list.selectedObjects().value(0);
    // Deepest first, then by name: Perdix and Petrel tie at 30 and fall to the name, then come 25
    // and 20. Petrel moves from index 2 to index 1.
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("maxDepth"), false), THSortDescriptor("computer")});
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Perdix", "Petrel", "Teric", "Atom"}));
    EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{petrel}) << "the selection follows its object";

    int selectionChanges = 0;
    // Connected only now, so the selection changes made while setting up are not counted.
    QObject::connect(&list, &THArrayController::selectionChanged, [&] { ++selectionChanges; });
    // Perdix and Petrel keep indexes 0 and 1, so neither the selected object nor its index differs
    // and no signal is due.
    list.setFilterPredicate(where(QStringLiteral("computer BEGINSWITH 'Pe'")));
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Perdix", "Petrel"}));
    EXPECT_EQ(selectionChanges, 0) << "same object, same place";
    // Without Perdix, Petrel moves from index 1 to 0. The signal covers indexes as well as
    // objects, so the same object at another place counts as one change.
    list.setFilterPredicate(where(QStringLiteral("computer != 'Perdix'")));
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Petrel", "Teric", "Atom"}));
    EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{petrel});
    EXPECT_EQ(selectionChanges, 1) << "the object stayed, its place moved";
    // The filter removes the selected Petrel, so the selection falls back to the first object
    // still listed, here the only one.
    list.setFilterPredicate(where(QStringLiteral("computer == 'Atom'")));
    EXPECT_EQ(computers(list.selectedObjects()), QStringList{"Atom"});

    // Next and previous.
    list.setFilterPredicate(nullptr);
    // With the filter gone the list is Perdix, Petrel, Teric, Atom again. Two steps forward from
    // index 0 end at index 2.
    list.setSelectionIndex(0);
    EXPECT_FALSE(list.canSelectPrevious());
    list.selectNext();
    list.selectNext();
    EXPECT_EQ(list.selectionIndexes(), QList<int>{2});
    // The repeated 3 is taken once and 9, beyond the last index 3, is dropped, which leaves 1 and
    // 3.
    list.setSelectionIndexes({1, 3, 3, 9});
    EXPECT_EQ(list.selectionIndexes(), (QList<int>{1, 3}));
    // With several objects selected, the last one decides whether a next exists. Index 3 is the
    // end of the list.
    EXPECT_FALSE(list.canSelectNext());
    // Stepping back starts from the first selected index, 1, and leaves a single selection at 0
    // instead of moving both.
    list.selectPrevious();
    EXPECT_EQ(list.selectionIndexes(), QList<int>{0});
}

TEST(THArrayController, FollowsInsertionsDeletionsAndChangesOfItsContext)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    THManagedObject *perdix = logbook.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
    THManagedObject *teric = logbook.dive({{QStringLiteral("computer"), QStringLiteral("Teric")}});
    logbook.save();
    settle();

    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    list.fetch();
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("computer"))});
    // Order and filter are in place before anything changes, so each newcomer has to be both
    // filtered and sorted in without another fetch.
    list.setFilterPredicate(where(QStringLiteral("computer != 'Hidden'")));

    THManagedObject *atom = logbook.dive({{QStringLiteral("computer"), QStringLiteral("Atom")}});
    // A dive the filter refuses from the start: it belongs to the content but must not show up
    // among the arranged objects.
    logbook.dive({{QStringLiteral("computer"), QStringLiteral("Hidden")}});
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Perdix", "Teric"}));
    // Two saved dives and two newcomers. The content counts the hidden one too; the filter
    // shortens only the arranged list.
    EXPECT_EQ(list.content().size(), 4);

    // Saving here fixes the state that the rollback at the end returns to. The two newcomers are
    // in it, while the deletion and the renamings below are not.
    logbook.save();
    // Teric stands at index 2, behind the dive about to be deleted. It ends at index 1, so a
    // selection kept by index would lose it.
    list.setSelectedObjects({teric});
    context.deleteObject(perdix);
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Teric"}));
    EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{teric});

    // A changed object is filtered and placed again.
    atom->setValueForKey(QStringLiteral("computer"), QStringLiteral("Zeagle"));
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Teric", "Zeagle"}));
    // The selected dive now fails the filter through a change of its own value. It leaves the
    // list, and the selection passes to the first remaining one.
    teric->setValueForKey(QStringLiteral("computer"), QStringLiteral("Hidden"));
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), QStringList{"Zeagle"});
    EXPECT_EQ(computers(list.selectedObjects()), QStringList{"Zeagle"}) << "the selected object left the list";

    // Rolling back brings the deleted object back and every change undone.
    context.rollback();
    settle();
    // The fourth saved dive, the hidden one, is still in the context and still held back by the
    // filter, so three names are expected.
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Perdix", "Teric"}));
}

TEST(THArrayController, ObjectsThatComeAndGoAreMergedInWithoutSortingTheRest)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    QList<THManagedObject *> dives;
    // Depths are given out of order so that sorting has work to do. Each dive is named after its
    // depth, and later steps refer to dives by creation order: dives[0] is 30, dives[1] is 10,
    // dives[2] is 50, dives[3] is 20.
    for (int depth : {30, 10, 50, 20, 40, 60})
        dives << logbook.dive(
            {{QStringLiteral("maxDepth"), depth}, {QStringLiteral("computer"), QString::number(depth)}});
    logbook.save();
    settle();

    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    list.fetch();
    int keysRead = 0;
    // The list reads its sort keys through this function, so the counter shows how many keys an
    // update cost. A full new sort of six dives would show up as at least six reads.
    list.setSortKeyFunction([&keysRead](THManagedObject *object, const QString &keyPath) {
        ++keysRead;
        return object->valueForKeyPath(keyPath);
    });
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("maxDepth"))});
    list.setFilterPredicate(where(QStringLiteral("computer != 'Hidden'")));
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"10", "20", "30", "40", "50", "60"}));
    int arrangements = 0;
    // Connected after the first sort and filter, so only the steps below are counted.
    QObject::connect(&list, &THArrayController::arrangedObjectsChanged, [&] { ++arrangements; });

    // One change with its expected outcome: the names listed afterwards, the exact number of sort
    // keys read, and how often the list announced a new arrangement.
    struct Step {
        const char *what;
        std::function<void()> change;
        QStringList listed;
        int keysRead;
        int arrangements;
    };
    THManagedObject *thirty = dives[0];
    // Each step starts from the list the previous one left. Setting dives[0] to 45 moves it
    // between 40 and 60 under its old name "30". Changing its notes reads its key once, finds the
    // same place and announces nothing. A dive the filter refuses leaves with no key read. The
    // rollback drops the unsaved newcomers and reads four keys: the deleted 50 and 20, and the
    // changed 30 and 10.
    const QList<Step> steps{
        {"deletions read no key",
         [&] {
             // The two deletions settle together, so they are expected to cause one announcement,
             // not two.
             context.deleteObject(dives[2]);
             context.deleteObject(dives[3]);
         },
         {"10", "30", "40", "60"},
         0,
         1},
        {"newcomers are keyed alone (those let through) and follow their equals",
         [&] {
             // The first newcomer ties with the dive at depth 30 and goes behind it. Of the three,
             // the hidden one is refused before its key is needed, so only two keys are read.
             logbook.dive({{QStringLiteral("maxDepth"), 30}, {QStringLiteral("computer"), QStringLiteral("30b")}});
             logbook.dive({{QStringLiteral("maxDepth"), 5}, {QStringLiteral("computer"), QStringLiteral("5")}});
             logbook.dive({{QStringLiteral("maxDepth"), 1}, {QStringLiteral("computer"), QStringLiteral("Hidden")}});
         },
         {"5", "10", "30", "30b", "40", "60"},
         2,
         1},
        {"a changed key moves its object",
         [&] { thirty->setValueForKey(QStringLiteral("maxDepth"), 45); },
         {"5", "10", "30b", "40", "30", "60"},
         1,
         1},
        {"a change the order does not read moves nothing",
         [&] { thirty->setValueForKey(QStringLiteral("notes"), QStringLiteral("wreck")); },
         {"5", "10", "30b", "40", "30", "60"},
         1,
         0},
        {"an object the filter now holds back leaves",
         [&] { dives[1]->setValueForKey(QStringLiteral("computer"), QStringLiteral("Hidden")); },
         {"5", "30b", "40", "30", "60"},
         0,
         1},
        // The two deleted dives come back, two changed ones go back to their values.
        {"deleted objects brought back are placed again",
         [&] { context.rollback(); },
         {"10", "20", "30", "40", "50", "60"},
         4,
         1},
        {"newcomers at either end, between two and after their equals",
         [&] {
             // Depth 0 goes before all others, 70 behind all, 25 between 20 and 30, and 40b behind
             // the 40 it equals. That is one key for each newcomer and none for the dives already
             // listed.
             for (const auto &[depth, name] : {std::pair{0, "0"}, {70, "70"}, {25, "25"}, {40, "40b"}})
                 logbook.dive({{QStringLiteral("maxDepth"), depth}, {QStringLiteral("computer"), QString(name)}});
         },
         {"0", "10", "20", "25", "30", "40", "40b", "50", "60", "70"},
         4,
         1},
        {"an object deleted while the list takes another change leaves with it",
         [&] {
             // This callback runs while the list is taking in the change of notes made below, and
             // deletes the 50 from inside it. The flag is captured by value and changed by the
             // lambda, hence mutable. It makes the deletion happen on the first call only, since
             // the function stays set and the deletion may itself lead to another call.
             list.setObjectsWillChangeFunction([&context, fifty = dives[2], once = true](const QVariantMap &) mutable {
                 if (std::exchange(once, false))
                     context.deleteObject(fifty);
             });
             thirty->setValueForKey(QStringLiteral("notes"), QStringLiteral("cave"));
         },
         {"0", "10", "20", "25", "30", "40", "40b", "60", "70"},
         1,
         1},
    };
    for (const Step &step : steps) {
        // Both counters start again for each step, and the change must settle before they are
        // read, because the list takes it in only then.
        keysRead = 0;
        arrangements = 0;
        step.change();
        settle();
        EXPECT_EQ(computers(list.arrangedObjects()), step.listed) << step.what;
        EXPECT_EQ(keysRead, step.keysRead) << step.what;
        EXPECT_EQ(arrangements, step.arrangements) << step.what;
    }
}

TEST(THArrayController, KeysOfEveryKindSortAsTheirValuesCompare)
{
    // The list sorts numbers as plain numbers: the order must be the one the values themselves
    // give, for every kind of key and mixture of kinds, missing values, ties broken by the next
    // key and either direction.
    constexpr int count = 24;
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    // The dives' stored values play no part in the sorting here; the keys come from generators fed
    // with each dive's place in the content.
    for (int i = 0; i < count; ++i)
        logbook.dive({{QStringLiteral("diveNumber"), i}});
    logbook.save();
    settle();
    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    ASSERT_TRUE(list.fetch());
    // Numbers the dives 0, 1, 2 and so on in the content's order. The size is taken before the
    // insertion, so the first dive gets 0. These numbers are the argument of the key generators.
    QHash<const THManagedObject *, int> place;
    for (THManagedObject *dive : list.content())
        place.insert(dive, int(place.size()));

    // This is the first positive whole number a double cannot hold: converted, it rounds down to
    // 2^53. A sort that turned such keys into doubles could see a tie between values that differ
    // by one.
    const qint64 wide = (qint64(1) << 53) + 1;
    // A fixed moment in UTC, so the date keys depend on neither the clock nor the local time zone.
    const QDateTime noon(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    using Values = std::function<QVariant(int)>;
    // Each kind pairs a label with a function from a dive's place to its key. With "integers, some
    // missing", place 1 gives 3, place 2 gives -1 and place 5 gives no value. The small remainders
    // make keys repeat, and the unsigned ones lie above the largest signed 64-bit value.
    const QList<std::pair<const char *, Values>> kinds{
        {"integers, some missing", [](int i) { return i % 5 == 0 ? QVariant() : QVariant(qint64((i * 7) % 11) - 4); }},
        {"ints and doubles", [](int i) { return i % 2 ? QVariant(i % 6) : QVariant(double(i % 7) - 0.5); }},
        {"doubles beside integers a double cannot hold",
         [wide](int i) { return i % 3 == 0 ? QVariant(wide - i % 2) : QVariant(double(wide) + (i % 4 - 2)); }},
        {"large unsigned", [](int i) { return QVariant(quint64(~0ull) - quint64(i % 4)); }},
        {"dates, some missing",
         [noon](int i) { return i % 4 == 1 ? QVariant() : QVariant(noon.addSecs(-(i % 9) * 60)); }},
        {"flags", [](int i) { return QVariant(i % 3 == 0); }},
        {"texts", [](int i) { return QVariant(QStringLiteral("site %1").arg((i * 5) % 7)); }},
        {"texts and numbers", [](int i) { return i % 2 ? QVariant(QString::number(i % 4)) : QVariant(i % 3); }},
        {"only missing", [](int) { return QVariant(); }},
    };
    // A long list's new order is sorted on the list's own thread from the keys read here: both
    // ways end in the same order.
    auto arrange = [&list](const QList<THSortDescriptor> &order, bool background) {
        // With 2, even this short list counts as long enough for a background sort; with 0, the
        // new order is in place when setSortDescriptors returns.
        list.setSortsInBackground(background ? 2 : 0);
        list.setSortDescriptors(order);
        if (background) {
            // Checks that the sort really went to the background. Otherwise the round would only
            // repeat the direct way under another label.
            EXPECT_TRUE(list.isSortPending());
            ASSERT_TRUE(THShellTest::waitFor([&] { return !list.isSortPending(); }));
        }
    };
    // Nine kinds as first key, nine as second and two directions make 162 arrangements of the same
    // list.
    for (const auto &[firstName, first] : kinds) {
        for (const auto &[secondName, second] : kinds) {
            for (const bool ascending : {true, false}) {
                // One direction of each pair of kinds runs in the background and the other at
                // once. For "flags" before "texts" the ascending round does; with the two swapped,
                // the descending one. Wrapping the first label in std::string makes this compare
                // characters, not pointers.
                const bool background = ascending == (std::string(firstName) < secondName);
                SCOPED_TRACE(std::string(firstName) + " / " + secondName + (ascending ? " ascending" : " descending")
                             + (background ? ", in the background" : ""));
                // The first key is a coarse one with many ties.
                const Values coarse = [first](int i) { return first(i / 3 * 3); };
                // The paths "a" and "b" are no attributes of a dive; this function alone gives
                // them meaning. The coarse key rounds the place down to a multiple of three, so
                // places 3, 4 and 5 share the key of 3 and the second key has to part them. It
                // refers to locals of this round, so the next round must replace it before keys
                // are read again.
                list.setSortKeyFunction([&](THManagedObject *dive, const QString &keyPath) {
                    return keyPath == QLatin1String("a") ? coarse(place.value(dive)) : second(place.value(dive));
                });
                // The second key runs against the first, so a direction wrongly applied to the
                // whole comparison would give a different order.
                const QList<THSortDescriptor> order{THSortDescriptor(QStringLiteral("a"), ascending),
                                                    THSortDescriptor(QStringLiteral("b"), !ascending)};
                arrange(order, background);
                QList<THManagedObject *> expected = list.content();
                std::stable_sort(expected.begin(), expected.end(), [&](THManagedObject *x, THManagedObject *y) {
                    // The values themselves are compared, whatever form the list turned them into.
                    // compareValues already takes the descriptor's direction into account, so a
                    // negative result means "before" in both directions.
                    const int c = order[0].compareValues(coarse(place.value(x)), coarse(place.value(y)));
                    if (c != 0)
                        return c < 0;
                    return order[1].compareValues(second(place.value(x)), second(place.value(y))) < 0;
                });
                EXPECT_EQ(list.arrangedObjects(), expected);
            }
        }
        // The same kinds as the only key (a list by date), ties kept in the content's order.
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(firstName) + " alone"
                         + (ascending ? " ascending" : " descending, in the background"));
            // With a single key the path can be ignored. Without a second key the stable sort must
            // leave ties as the content has them.
            list.setSortKeyFunction([&](THManagedObject *dive, const QString &) { return first(place.value(dive)); });
            const THSortDescriptor order(QStringLiteral("a"), ascending);
            arrange({order}, !ascending);
            QList<THManagedObject *> expected = list.content();
            std::stable_sort(expected.begin(), expected.end(), [&](THManagedObject *x, THManagedObject *y) {
                return order.compareValues(first(place.value(x)), first(place.value(y))) < 0;
            });
            EXPECT_EQ(list.arrangedObjects(), expected);
            // Every object is found at its place, by the first look-ups and by the later ones.
            for (int i = 0; i < list.count(); ++i)
                EXPECT_EQ(list.indexOfArrangedObject(list.arrangedObjects()[i]), i);
        }
    }
}

TEST(THArrayController, TextsInTheLocalesOrderStayInOrderAsTheyChange)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    QList<THManagedObject *> dives;
    // Case matters here: by character codes Teric would come before atom, while ignoring case puts
    // it last. Perdix and perdix become equal under the first descriptor.
    for (const char *name : {"Teric", "petrel", "atom", "Perdix", "perdix"})
        dives << logbook.dive({{QStringLiteral("computer"), QString::fromLatin1(name)}});
    logbook.save();
    settle();
    // Sorted here, and sorted on the list's own thread as a long list is.
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "at once");
        // Undoes the two renamings of the previous round, so both rounds start from the saved
        // names. In the first round there is nothing to undo.
        context.rollback();
        settle();
        THArrayController list(THDive::entityName());
        list.setManagedObjectContext(&context);
        list.setSortsInBackground(background ? 2 : 0);
        list.fetch();
        list.setSortDescriptors(
            {THSortDescriptor(QStringLiteral("computer"), true, THValue::StringComparison::CaseInsensitive),
             THSortDescriptor(QStringLiteral("diveNumber"), false)});
        // Covers both rounds: when the list was sorted at once, nothing is pending and the wait
        // ends immediately.
        ASSERT_TRUE(THShellTest::waitFor([&] { return !list.isSortPending(); }));
        QStringList order = computers(list.arrangedObjects());
        EXPECT_EQ(order.mid(0, 1), QStringList{"atom"});
        // The two spellings count as equal by name, so the test lowers their case and accepts them
        // in either order.
        EXPECT_EQ(QStringList(order.mid(1, 2)).join(QLatin1Char(',')).toLower(), QStringLiteral("perdix,perdix"));
        EXPECT_EQ(order.mid(3), (QStringList{"petrel", "Teric"}));
        // Texts that come in place among the ranked ones, at either end.
        dives[2]->setValueForKey(QStringLiteral("computer"), QStringLiteral("Zeagle"));
        // The former last dive becomes the first, and the former first, renamed just above,
        // becomes the last. Neither new name was there when the list was sorted, so both have to
        // be placed beside texts that were.
        dives[0]->setValueForKey(QStringLiteral("computer"), QStringLiteral("abyss"));
        settle();
        order = computers(list.arrangedObjects());
        EXPECT_EQ(order.first(), QStringLiteral("abyss"));
        EXPECT_EQ(order.mid(1, 2).join(QLatin1Char(',')).toLower(), QStringLiteral("perdix,perdix"));
        EXPECT_EQ(order.mid(3), (QStringList{"petrel", "Zeagle"}));
    }
}

TEST(THArrayController, AnOrderSortedInTheBackgroundEndsRightWhateverCameMeanwhile)
{
    // A new order of a long list is sorted on another thread: the call returns with the list as
    // it was, and the order is taken when the sort hands it back. Whatever happens to the list
    // before that (a change of the context, a filter, another order, the diver's selection) must
    // leave it in the right final order, with the right objects.
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    const QStringList names{"Teric", "Perdix", "Atom", "Petrel", "Geo", "Zoop"};
    QHash<QString, THManagedObject *> dive;
    // The formula spreads the depths without ties: Teric 10, Perdix 17, Atom 13, Petrel 20, Geo
    // 16, Zoop 12. Deepest first this gives Petrel, Perdix, Geo, Atom, Zoop, Teric, so there is
    // one right order whatever order a fetch returns.
    for (qsizetype i = 0; i < names.size(); ++i)
        dive.insert(names[i], logbook.dive({{QStringLiteral("computer"), names[i]},
                                            {QStringLiteral("maxDepth"), int((i * 7) % 11) + 10}}));
    logbook.save();
    settle();
    const QList<THSortDescriptor> byName{THSortDescriptor(QStringLiteral("computer"))};
    const QList<THSortDescriptor> byDepth{THSortDescriptor(QStringLiteral("maxDepth"), false)};
    // The order the list must end in: the objects of the context that pass the filter, sorted.
    auto expected = [&](const QList<THSortDescriptor> &order, const THPredicatePtr &filter) {
        QList<THManagedObject *> objects;
        // Asks the context, not the list's content, so an object the list missed or kept too long
        // shows up as a difference.
        for (THManagedObject *object : context.executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (!object->isDeleted() && (!filter || filter->evaluateWithObject(object)))
                objects << object;
        std::stable_sort(objects.begin(), objects.end(), [&](THManagedObject *a, THManagedObject *b) {
            for (const THSortDescriptor &d : order)
                if (const int c = d.compareValues(a->valueForKey(d.keyPath()), b->valueForKey(d.keyPath())); c != 0)
                    return c < 0;
            return false;
        });
        return computers(objects);
    };

    // One event that happens while the sort is pending, with the order, filter and selection the
    // list must have once all is done.
    struct Case {
        const char *what;
        std::function<void(THArrayController &)> meanwhile;
        QList<THSortDescriptor> order; // the order the list ends in
        THPredicatePtr filter;
        QString selected; // the object selected at the end
    };
    // Lets through Petrel, Perdix and Geo (20, 17 and 16). Atom at 13 is held back, so in that
    // case the selection moves to Petrel, the first by depth.
    const THPredicatePtr deep = where(QStringLiteral("maxDepth > 14"));
    const QList<Case> cases{
        {"nothing", [](THArrayController &) {}, byDepth, nullptr, "Atom"},
        {"a dive comes",
         [&](THArrayController &) {
             logbook.dive({{QStringLiteral("computer"), QStringLiteral("Nitek")}, {QStringLiteral("maxDepth"), 40}});
             // Has the context deal with the insertion at once, so that the change arrives while
             // the sort is still pending instead of during the later wait.
             context.processPendingChanges();
         },
         byDepth, nullptr, "Atom"},
        {"the selected dive goes",
         [&](THArrayController &) {
             // The deleted dive is the selected one. With no other selection to keep, the list
             // must choose the first of the final order, not the first of the order shown when it
             // was deleted.
             context.deleteObject(dive.value("Atom"));
             context.processPendingChanges();
         },
         byDepth, nullptr, "Petrel"},
        {"a dive's key changes",
         [&](THArrayController &) {
             // Teric's key changes from 10 to 30 after the pending sort was asked for. An order
             // taken over unchanged would leave it last, though it now belongs first.
             dive.value("Teric")->setValueForKey(QStringLiteral("maxDepth"), 30);
             context.processPendingChanges();
         },
         byDepth, nullptr, "Atom"},
        {"a filter", [&](THArrayController &list) { list.setFilterPredicate(deep); }, byDepth, deep, "Petrel"},
        {"another order", [&](THArrayController &list) { list.setSortDescriptors(byName); }, byName, nullptr, "Atom"},
        {"the diver selects another dive",
         [&](THArrayController &list) { list.setSelectedObjects({dive.value("Zoop")}); }, byDepth, nullptr, "Zoop"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back the previous case's insertion, deletion or new depth, so each case starts
        // with the six saved dives.
        context.rollback();
        settle();
        THArrayController list(THDive::entityName());
        list.setManagedObjectContext(&context);
        list.setSortsInBackground(2);
        ASSERT_TRUE(list.fetch());
        // The starting order is itself sorted in the background, so it has to be waited for before
        // the sort under test begins.
        list.setSortDescriptors(byName);
        ASSERT_TRUE(THShellTest::waitFor([&] { return !list.isSortPending(); }));
        ASSERT_EQ(computers(list.arrangedObjects()), expected(byName, nullptr));
        // Atom is at index 0 by name and at index 3 by depth, so keeping it selected means moving
        // the index.
        list.setSelectedObjects({dive.value("Atom")});
        // Connected after the first sort has ended, so only sorts from here on are counted.
        int finished = 0;
        QObject::connect(&list, &THArrayController::backgroundSortFinished, [&] { ++finished; });

        list.setSortDescriptors(byDepth);
        // Not sorted here: the list still shows its last arrangement and selection.
        EXPECT_TRUE(list.isSortPending());
        EXPECT_EQ(computers(list.arrangedObjects()), expected(byName, nullptr));
        EXPECT_EQ(computers(list.selectedObjects()), QStringList{"Atom"});
        // The keys have to belong to the rows on show, not to the order still being worked out.
        for (int i = 0; i < list.count(); ++i)
            EXPECT_EQ(list.arrangedPrimaryKey(i), list.arrangedObjects()[i]->primaryKey()) << "the list shown";
        c.meanwhile(list);
        ASSERT_TRUE(THShellTest::waitFor([&] { return !list.isSortPending(); }));
        settle();
        EXPECT_EQ(computers(list.arrangedObjects()), expected(c.order, c.filter));
        EXPECT_EQ(computers(list.selectedObjects()), QStringList{c.selected});
        // Zero is allowed, since what happened meanwhile may make the list reach its order in
        // another way. Two would mean that both a replaced sort and its successor were taken.
        EXPECT_LE(finished, 1) << "a stale order is never applied";
        for (int i = 0; i < list.count(); ++i) {
            // Looking up an object's place and reading a key by place must both have followed the
            // new order.
            EXPECT_EQ(list.indexOfArrangedObject(list.arrangedObjects()[i]), i);
            EXPECT_EQ(list.arrangedPrimaryKey(i), list.arrangedObjects()[i]->primaryKey());
        }
    }
    context.rollback();

    // A list that goes while its sort runs is not reached by the sort's result.
    {
        // Held by pointer so that it can be destroyed while its sort is pending.
        auto list = std::make_unique<THArrayController>(THDive::entityName());
        list->setManagedObjectContext(&context);
        list->setSortsInBackground(2);
        list->fetch();
        list->setSortDescriptors(byDepth);
        EXPECT_TRUE(list->isSortPending());
        // The list goes before the sort's result is handled. Settling afterwards gives a late
        // result the chance to arrive, which must then touch nothing of the list.
        list.reset();
        settle();
    }
}

TEST(THArrayController, WideningOrClearingTheFilterListsAsAFreshArrangementWould)
{
    // A filter set on the whole list keeps that arrangement aside: a wider filter, or none, is
    // then a pass over it. Whatever happened to the context between (ties, deletions, objects
    // that come or come back, keys that change), the list and its selection must be those of a
    // fresh arrangement, and a widening with nothing changed reads no key.
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    // Depths with many ties: ties keep the content's order.
    const QList<std::pair<const char *, int>> made{{"Atom", 20}, {"Perdix", 10}, {"Petrel", 20},  {"Teric", 30},
                                                   {"Geo", 10},  {"Zoop", 20},   {"Nitek", 30},   {"Puck", 10},
                                                   {"Eon", 20},  {"Vyper", 40},  {"Leonardo", 20}};
    QHash<QString, THManagedObject *> dive;
    // The map finds dives by name in later steps. Sorted by depth there are three at 10, five at
    // 20, two at 30 and one at 40, so most places depend on ties being kept.
    for (const auto &[name, depth] : made)
        dive.insert(QString::fromLatin1(name), logbook.dive({{QStringLiteral("computer"), QString::fromLatin1(name)},
                                                             {QStringLiteral("maxDepth"), depth}}));
    logbook.save();
    settle();

    // The first three filters nest: 'e' lets through eight dives, 'er' Perdix, Teric and Vyper,
    // and 'eri' Teric alone. Moving between them is a real narrowing or widening. The filter on
    // 'o' cuts across them.
    const THPredicatePtr withE = where(QStringLiteral("computer CONTAINS[c] 'e'"));
    const THPredicatePtr withEr = where(QStringLiteral("computer CONTAINS[c] 'er'"));
    const THPredicatePtr withEri = where(QStringLiteral("computer CONTAINS[c] 'eri'"));
    const THPredicatePtr withO = where(QStringLiteral("computer CONTAINS[c] 'o'"));
    // The search field's kind of filter: the predicate, judged for this arrangement by a stand-in.
    const THPredicatePtr judgeE = THPredicate::predicateWithBlock([](const THKeyValueCoding *object) {
        return object->valueForKey(QStringLiteral("computer"))
            .toString()
            .contains(QLatin1Char('e'), Qt::CaseInsensitive);
    });

    // A filter that counts the dives it is asked about.
    int filterAsked = 0;
    const THPredicatePtr countedEri = THPredicate::predicateWithBlock([&filterAsked](const THKeyValueCoding *object) {
        ++filterAsked;
        return object->valueForKey(QStringLiteral("computer")).toString().contains(QLatin1String("eri"));
    });

    const THPredicatePtr countedEr = THPredicate::predicateWithBlock([&filterAsked](const THKeyValueCoding *object) {
        ++filterAsked;
        return object->valueForKey(QStringLiteral("computer"))
            .toString()
            .contains(QLatin1String("er"), Qt::CaseInsensitive);
    });

    // What the search field's stand-ins say by a dive's key: every dive but Teric is known by key
    // (its name containing part, case aside, lets it through); Teric is left to the stand-in.
    auto byKey = [&dive](THArrayController &list, const QString &part) {
        // The names are copied when the judge is made and held by value, so it answers without
        // touching the dives. It reflects the names of that moment and is meant for the one call
        // it is made for.
        QHash<qint64, QString> names;
        for (THManagedObject *object : list.content())
            names.insert(object->primaryKey(), object->valueForKey(QStringLiteral("computer")).toString());
        const qint64 unknown = dive.value("Teric")->primaryKey();
        return THArrayController::KeyJudge(
            [names, unknown, part](std::span<const qint64> keys, THArrayController::KeyVerdict *verdicts) {
                using Verdict = THArrayController::KeyVerdict;
                // One verdict is written for each key, at the same position. Unknown leaves the
                // decision to the predicate passed along with this judge.
                for (size_t i = 0; i < keys.size(); ++i)
                    verdicts[i] = keys[i] == unknown                                         ? Verdict::Unknown
                                  : names.value(keys[i]).contains(part, Qt::CaseInsensitive) ? Verdict::LetThrough
                                                                                             : Verdict::Refused;
            });
    };

    // The most sort keys a step may read (-1: any): a widening reads those of the objects that
    // came or changed since the filter was set, never every object's.
    constexpr int AnyKeys = -1;
    constexpr int NoKeys = 0;
    // A step acts on the list as the previous steps left it. The bound on keys is an upper limit;
    // naming a dive in the last field says that the step itself moves the selection there.
    struct Step {
        const char *what;
        std::function<void(THArrayController &)> step;
        int keys = AnyKeys;
        const char *selects = nullptr; // the dive the step selects
    };
    auto filter = [](const THPredicatePtr &predicate) {
        return [predicate](THArrayController &list) { list.setFilterPredicate(predicate); };
    };
    // The first predicate is the filter the list has afterwards; the second is what the dives are
    // asked in its place. Most steps pass the same one twice.
    auto narrow = [](const THPredicatePtr &predicate, const THPredicatePtr &narrowing) {
        return [predicate, narrowing](THArrayController &list) { list.narrowFilterPredicate(predicate, narrowing); };
    };
    auto change = [](std::function<void()> what) {
        // Settling belongs to the step, so the list has taken in the change before it is compared.
        return [what](THArrayController &) {
            what();
            settle();
        };
    };
    auto select = [&](const char *name) {
        // The dive is looked up when the step runs, not when the table is built, because some
        // steps add dives to the map.
        return [&dive, name](THArrayController &list) { list.setSelectedObjects({dive.value(name)}); };
    };
    auto setDepth = [&](const char *name, int depth) {
        return change([&dive, name, depth] { dive.value(name)->setValueForKey(QStringLiteral("maxDepth"), depth); });
    };
    // The early steps walk down and up the nested filters: eight dives, three, then Teric alone,
    // and back to three and eight. The bound of no keys shows that the widened lists come from the
    // kept arrangement, not from a new sort.
    const QList<Step> steps{
        {"a first filter", filter(withE), NoKeys},
        {"narrowed", narrow(withEr, withEr), NoKeys},
        {"narrowed again", narrow(withEri, withEri), NoKeys},
        {"the diver selects", select("Teric"), AnyKeys, "Teric"},
        {"widened by a key", filter(withEr), NoKeys},
        {"widened to the first filter, by a stand-in",
         [&](THArrayController &l) { l.setFilterPredicate(withE, judgeE); }, NoKeys},
        {"narrowed to one", narrow(withEri, withEri), NoKeys},
        {"widened by the search field: only the dives held back are asked",
         [&](THArrayController &l) {
             // Counted before the filter changes: eleven dives less the one listed, Teric, leaves
             // ten. The listed one passes the narrower filter and so needs no question under the
             // wider one.
             const qsizetype heldBack = l.content().size() - l.count();
             filterAsked = 0;
             l.widenFilterPredicate(withEr, countedEr);
             EXPECT_EQ(filterAsked, heldBack);
         },
         NoKeys},
        {"cleared", filter(nullptr), NoKeys},
        {"filtered by a stand-in that knows dives by key: only the one it does not know is asked",
         [&](THArrayController &l) {
             filterAsked = 0;
             l.setFilterPredicate(withEr, countedEr, byKey(l, QStringLiteral("er")));
             // The key judge settles ten of the eleven dives. Only Teric, which it reports as
             // unknown, reaches the counting filter.
             EXPECT_EQ(filterAsked, 1);
         },
         NoKeys},
        {"narrowed by a stand-in that knows dives by key",
         [&](THArrayController &l) {
             filterAsked = 0;
             l.narrowFilterPredicate(withEri, countedEri, byKey(l, QStringLiteral("eri")));
             // Of the three dives listed, Perdix and Vyper are refused by key, and Teric is the
             // one left to ask about.
             EXPECT_EQ(filterAsked, 1);
         },
         NoKeys},
        {"widened by a stand-in that knows dives by key: the listed dive is not asked",
         [&](THArrayController &l) {
             filterAsked = 0;
             l.widenFilterPredicate(withEr, countedEr, byKey(l, QStringLiteral("er")));
             // Teric is the only dive the judge cannot tell by key, but it is already listed and
             // stays so when the filter widens. The others are settled by key.
             EXPECT_EQ(filterAsked, 0);
         },
         NoKeys},
        {"cleared after them", filter(nullptr), NoKeys},
        {"filtered again", filter(withEr), NoKeys},
        {"a listed dive and a dive held back are deleted", change([&] {
             // One dive that the filter lists and one that only the kept arrangement holds. Both
             // must be missing when the filter is cleared.
             context.deleteObject(dive.value("Perdix"));
             context.deleteObject(dive.value("Zoop"));
         })},
        {"cleared after deletions", filter(nullptr), NoKeys},
        {"filtered, the selected dive held back", filter(withO)},
        {"a change the order does not read",
         change([&] { dive.value("Geo")->setValueForKey(QStringLiteral("notes"), QStringLiteral("wreck")); })},
        {"widened after it", filter(withE), 1},
        {"dives come, one tied with others, one held back", change([&] {
             // Under the filter on 'e' Nerd is listed and Abyss is held back. Nerd shares the
             // depth 20 with older dives and must come behind them. Clearing the filter later may
             // read the keys of these two only.
             dive.insert("Nerd", logbook.dive({{QStringLiteral("computer"), QStringLiteral("Nerd")},
                                               {QStringLiteral("maxDepth"), 20}}));
             dive.insert("Abyss", logbook.dive({{QStringLiteral("computer"), QStringLiteral("Abyss")},
                                                {QStringLiteral("maxDepth"), 5}}));
         })},
        {"narrowed with them", narrow(withEr, withEr)},
        {"cleared with them", filter(nullptr), 2},
        {"filtered once more", filter(withEri)},
        {"a held back dive's key ties with others", setDepth("Atom", 30)},
        {"widened after a key changed", filter(withE), 1},
        {"narrowed", narrow(withEri, withEri)},
        {"a listed dive's key changes and changes back", change([&] {
             // The depth goes from 30 to 12 and back. Processing between the two makes the list
             // see the value in the middle, so it has to cope with a key that changed and yet ends
             // where it was.
             dive.value("Teric")->setValueForKey(QStringLiteral("maxDepth"), 12);
             context.processPendingChanges();
             dive.value("Teric")->setValueForKey(QStringLiteral("maxDepth"), 30);
         })},
        {"cleared after key changes", filter(nullptr), 1},
        {"filtered", filter(withE)},
        {"the deleted dives come back, a key changes back", change([&] { context.rollback(); })},
        {"widened to none after they came back", filter(nullptr), 5},
        {"filtered", filter(withEr)},
        {"a dive comes and goes before the filter widens", change([&] {
             // This dive is announced and then deleted before the filter is cleared. It must leave
             // no trace in the kept arrangement, and clearing then reads no key at all.
             THManagedObject *brief = logbook.dive(
                 {{QStringLiteral("computer"), QStringLiteral("Brief")}, {QStringLiteral("maxDepth"), 20}});
             context.processPendingChanges();
             context.deleteObject(brief);
         })},
        {"cleared", filter(nullptr), NoKeys},
        {"a new order", [](THArrayController &l) { l.setSortDescriptors({THSortDescriptor("maxDepth", false)}); }},
        {"filtered in it", filter(withEr), NoKeys},
        {"cleared in it", filter(nullptr), NoKeys},
        {"narrowed in it", filter(countedEri), NoKeys},
        // A long list's new order, sorted on the list's own thread, is that of every dive while a
        // filter is set.
        {"a new order sorted in the background",
         [&filterAsked](THArrayController &l) {
             // The filter in force is the counting one set by the step before, so any question put
             // to it during the new sort would be noticed.
             l.setSortsInBackground(2);
             filterAsked = 0;
             l.setSortDescriptors({THSortDescriptor("maxDepth")});
             EXPECT_EQ(filterAsked, 0) << "the same dives are listed: the filter is not asked again";
             EXPECT_TRUE(l.isSortPending());
             EXPECT_TRUE(THShellTest::waitFor([&l] { return !l.isSortPending(); }));
             // Back to sorting at once, so the following steps can be compared as soon as their
             // call returns.
             l.setSortsInBackground(0);
         }},
        {"widened after it", filter(withE), NoKeys},
        {"cleared after it", filter(nullptr), NoKeys},
        // Filters set while every dive is sorted in the background let the sort run: the
        // filtered list is taken from its result, which is kept for a wider filter. A few
        // matches are shown at once; more wait for the sort, the list showing what it did.
        {"filters set while every dive is sorted in the background",
         [&](THArrayController &l) {
             // With 'e' eight dives match, and the list goes on showing the old arrangement. With
             // 'eri' only Teric matches and is shown right away, which moves the selection to it.
             // The last filter, 'er', ends as Vyper, Teric, Perdix by falling depth, with Teric
             // still selected although it is not the first.
             l.setSortsInBackground(2);
             l.setSortDescriptors({THSortDescriptor("maxDepth", false)});
             ASSERT_TRUE(l.isSortPending());
             const QList<THManagedObject *> shown = l.arrangedObjects();
             l.setFilterPredicate(withE);
             EXPECT_TRUE(l.isSortPending()) << "the sort goes on";
             EXPECT_EQ(l.arrangedObjects(), shown) << "many matches wait for the sort";
             l.narrowFilterPredicate(withEri, withEri);
             EXPECT_EQ(computers(l.arrangedObjects()), QStringList{"Teric"}) << "a few are shown at once";
             l.setFilterPredicate(withEr);
             EXPECT_TRUE(THShellTest::waitFor([&l] { return !l.isSortPending(); }));
             l.setSortsInBackground(0);
         },
         AnyKeys, "Teric"},
        {"widened after the sort came in", filter(withE), NoKeys},
        {"cleared after the sort came in", filter(nullptr), NoKeys},
        {"filtered and cleared while sorting",
         [&](THArrayController &l) {
             // The filter comes and goes before the sort is awaited, so its result has to be taken
             // as the order of the whole list.
             l.setSortsInBackground(2);
             l.setSortDescriptors({THSortDescriptor("maxDepth")});
             l.setFilterPredicate(withO);
             l.setFilterPredicate(nullptr);
             EXPECT_TRUE(THShellTest::waitFor([&l] { return !l.isSortPending(); }));
             l.setSortsInBackground(0);
         }},
        {"filtered after it", filter(withEr), NoKeys},
        {"narrowed and judged by a stand-in while a filtered list is sorted",
         [&](THArrayController &l) {
             l.setSortsInBackground(2);
             l.setSortDescriptors({THSortDescriptor("maxDepth", false)});
             l.narrowFilterPredicate(withEri, withEri);
             l.setFilterPredicate(withE, judgeE);
             EXPECT_TRUE(THShellTest::waitFor([&l] { return !l.isSortPending(); }));
             l.setSortsInBackground(0);
         },
         AnyKeys, "Teric"},
        {"cleared after that sort", filter(nullptr), NoKeys},
        // Texts in the locale's order are sorted by their ranks among the listed ones.
        {"an order by name",
         [](THArrayController &l) {
             // Depth alone leaves many ties; now the name breaks them. At depth 20 this gives
             // Atom, Eon, Leonardo, Petrel, Zoop.
             l.setSortDescriptors({THSortDescriptor("maxDepth"),
                                   THSortDescriptor("computer", true, THValue::StringComparison::CaseInsensitive)});
         }},
        {"filtered in it", filter(withE), NoKeys},
        {"a dive comes with a new name", change([&] {
             // A name the existing order has not seen. Ignoring case it comes before Atom, so it
             // goes to the front of the dives at depth 20.
             logbook.dive({{QStringLiteral("computer"), QStringLiteral("aEon")}, {QStringLiteral("maxDepth"), 20}});
         })},
        {"narrowed in it", narrow(withEr, withEr)},
        {"cleared in it", filter(nullptr)},
    };

    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    ASSERT_TRUE(list.fetch());
    int keysRead = 0;
    list.setSortKeyFunction([&keysRead](THManagedObject *object, const QString &keyPath) {
        ++keysRead;
        return object->valueForKeyPath(keyPath);
    });
    // Arranges the whole list before the first filter, which gives the first step an arrangement
    // to keep.
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("maxDepth"))});
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the step, as the rule for the selection depends on what was selected until
        // then.
        const QList<THManagedObject *> selected = list.selectedObjects();
        keysRead = 0;
        step.step(list);
        const QList<THManagedObject *> expected = freshArrangement(list);
        // Names first for a readable message, then the objects themselves, since two dives could
        // share a name.
        EXPECT_EQ(computers(list.arrangedObjects()), computers(expected));
        EXPECT_EQ(list.arrangedObjects(), expected);
        // The selection keeps its dives that are still listed, else moves to the first.
        QList<THManagedObject *> kept;
        // Going through the expected list, not the old selection, gives the kept dives in their
        // listed order.
        for (THManagedObject *object : expected)
            if (step.selects ? object == dive.value(step.selects) : selected.contains(object))
                kept << object;
        if (kept.isEmpty() && !expected.isEmpty())
            kept << expected.first();
        EXPECT_EQ(computers(list.selectedObjects()), computers(kept));
        if (step.keys != AnyKeys) {
            EXPECT_LE(keysRead, step.keys) << "the kept arrangement is filtered";
        }
        for (int i = 0; i < list.count(); ++i) {
            ASSERT_EQ(list.indexOfArrangedObject(list.arrangedObjects()[i]), i);
            ASSERT_EQ(list.arrangedPrimaryKey(i), list.arrangedObjects()[i]->primaryKey());
        }
    }
}

TEST(THArrayController, AFilterWithinKeysJudgesOnlyThoseAndPlacesTheirMatches)
{
    // A search listing its matches while a long list's texts are read in blocks of ascending
    // keys: each block's dives are judged alone and their matches take their places among those
    // listed. Whether the list takes them from every dive's kept arrangement or (none kept) is
    // arranged again, it lists what a fresh arrangement of the dives judged so far lists, keeps
    // the selection, and judges no dive twice.
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    const QList<std::pair<const char *, int>> made{{"Atom", 20}, {"Perdix", 10}, {"Petrel", 20},  {"Teric", 30},
                                                   {"Geo", 10},  {"Zoop", 20},   {"Nitek", 30},   {"Puck", 10},
                                                   {"Eon", 20},  {"Vyper", 40},  {"Leonardo", 20}};
    for (const auto &[name, depth] : made)
        logbook.dive({{QStringLiteral("computer"), QString::fromLatin1(name)}, {QStringLiteral("maxDepth"), depth}});
    logbook.save();
    settle();
    const THPredicatePtr withE = where(QStringLiteral("computer CONTAINS[c] 'e'"));
    QList<qint64> asked; // the dives judged, by key
    const THPredicatePtr countedE = THPredicate::predicateWithBlock([&asked](const THKeyValueCoding *object) {
        // A predicate block is handed the general key-value interface; the cast gets back the
        // managed object, whose primary key is needed. It is dereferenced without a check, so this
        // filter works for managed objects only.
        asked << dynamic_cast<const THManagedObject *>(object)->primaryKey();
        return object->valueForKey(QStringLiteral("computer"))
            .toString()
            .contains(QLatin1Char('e'), Qt::CaseInsensitive);
    });
    // Tells no dive by its key (every one is asked), writing down the keys it is given.
    QList<qint64> byKeyAsked;
    const THArrayController::KeyJudge byKey = [&byKeyAsked](std::span<const qint64> keys,
                                                            THArrayController::KeyVerdict *verdicts) {
        for (size_t i = 0; i < keys.size(); ++i) {
            // Since no key is settled here, the counting filter is then asked about the same
            // dives, and the two records can be compared.
            byKeyAsked << keys[i];
            verdicts[i] = THArrayController::KeyVerdict::Unknown;
        }
    };

    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "every dive's arrangement kept" : "none kept");
        THArrayController list(THDive::entityName());
        list.setManagedObjectContext(&context);
        ASSERT_TRUE(list.fetch());
        list.setSortDescriptors({THSortDescriptor(QStringLiteral("maxDepth"), false)});
        if (!kept) {
            // A filter arranged afresh keeps no arrangement of every dive.
            list.setFilterPredicate(where(QStringLiteral("computer == 'Zoop'")));
            // Under this filter only Zoop is listed. It has no 'e', so it must be gone once the
            // first block has been taken.
            list.rearrangeObjects();
        }
        std::vector<qint64> keys;
        for (THManagedObject *object : list.content())
            keys.push_back(object->primaryKey());
        // Blocks are ranges of keys, so they are cut from a sorted copy; the content need not be
        // in key order. With eleven dives they hold four, four and three keys, and each block
        // starts one above the last key of the one before, so no key lies in two.
        std::sort(keys.begin(), keys.end());
        // Three blocks of keys: the first four, the next four, the rest.
        const QList<THArrayController::KeyRange> blocks{
            {std::numeric_limits<qint64>::min(), keys[3]}, {keys[3] + 1, keys[7]}, {keys[7] + 1, keys.back()}};
        // What a fresh arrangement lists of the dives up to a block's last key, and of the dive
        // that changed before it.
        const auto freshUpTo = [&list, &withE](qint64 last, const THManagedObject *changed = nullptr) {
            // Filters a fresh arrangement of the whole list, so dives from different blocks appear
            // in their proper places among each other instead of block after block.
            QList<THManagedObject *> expected;
            for (THManagedObject *object : freshArrangement(list, withE))
                if (object->primaryKey() <= last || object == changed)
                    expected << object;
            return expected;
        };
        // Before the second block, a dive of the first block comes to match: it is listed after
        // the listed dive its depth ties with, which the arrangement of every dive lists after it.
        THManagedObject *atom = nullptr;
        for (THManagedObject *object : list.content())
            if (object->valueForKey(QStringLiteral("computer")).toString() == QLatin1String("Atom"))
                atom = object;
        // Atom has to lie in the first block. From a later one it would be judged again after its
        // change, and the check against judging twice would fail.
        ASSERT_TRUE(atom && atom->primaryKey() == keys[0]);
        // Kept across all three blocks of a round, whereas the record of asked dives is cleared
        // for each block.
        QSet<qint64> judged;
        THManagedObject *chosen = nullptr;
        for (qsizetype b = 0; b < blocks.size(); ++b) {
            SCOPED_TRACE(b);
            if (b == 1) {
                atom->setValueForKey(QStringLiteral("computer"), QStringLiteral("Atome"));
                settle();
                // Only its presence is checked here. Its exact place among the dives of equal
                // depth is checked once the second block has been taken.
                ASSERT_TRUE(list.arrangedObjects().contains(atom));
                judged.insert(atom->primaryKey());
            }
            // The renamed dive may have been judged while settling. Clearing both records leaves
            // only the questions caused by the next call.
            asked.clear();
            byKeyAsked.clear();
            // The last argument is false for the first block, which replaces what an earlier
            // filter listed, and true for later ones, which add their matches to those already
            // listed.
            list.setFilterPredicateWithin(withE, countedE, byKey, blocks[b], b > 0);
            // The list reports the plain predicate as its filter from the first block on, although
            // only part of the dives have been judged.
            EXPECT_EQ(list.filterPredicate(), withE);
            EXPECT_EQ(computers(list.arrangedObjects()), computers(freshUpTo(blocks[b].last, atom)));
            EXPECT_EQ(list.arrangedObjects(), freshUpTo(blocks[b].last, atom));
            for (const qint64 key : std::as_const(asked)) {
                EXPECT_TRUE(blocks[b].holds(key)) << "dive " << key << " lies outside the block";
                EXPECT_FALSE(judged.contains(key)) << "dive " << key << " was judged before";
                judged.insert(key);
            }
            // Every dive of the block is asked (none was listed before it was judged).
            EXPECT_EQ(qsizetype(asked.size()),
                      std::count_if(keys.begin(), keys.end(), [&](qint64 key) { return blocks[b].holds(key); }));
            // Compared only where an arrangement was kept. There the keys given to the judge must
            // be the dives asked afterwards, in the same order.
            if (kept) {
                EXPECT_EQ(byKeyAsked, asked) << "the keys judged first are those of the block";
            }
            // The diver's choice, the last dive listed at first, stays chosen.
            if (b == 0) {
                // With a single dive listed, the last would also be the first, and a kept
                // selection would look the same as one that fell back to the start.
                ASSERT_GT(list.count(), 1);
                list.setSelectionIndex(list.count() - 1);
                chosen = list.arrangedObjects().last();
            }
            // Later blocks insert matches before and after the chosen dive, so its index may
            // change while the object must not.
            EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{chosen});
            for (int i = 0; i < list.count(); ++i)
                ASSERT_EQ(list.indexOfArrangedObject(list.arrangedObjects()[i]), i);
        }
        // Later changes are judged by the filter set.
        THManagedObject *last = list.arrangedObjects().last();
        // The new name has no 'e'. The dive must leave although its block was judged long ago, so
        // the filter goes on applying to changes after the last block.
        last->setValueForKey(QStringLiteral("computer"), QStringLiteral("Xyz"));
        settle();
        EXPECT_FALSE(list.arrangedObjects().contains(last));
        // Restores both renamed dives. The second round looks for a dive called Atom and counts on
        // the saved names.
        context.rollback();
        settle();
    }
}
