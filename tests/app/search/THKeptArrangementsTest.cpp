// The arrangements a filtered list keeps aside, against a fresh arrangement of the same objects
// as the oracle: every object's arrangement filtered (judged by key, asked, or listed before),
// brought up to changes of the context, and the lists narrowings were taken from given back.

#include "app/THKeptArrangements.h"
#include "app/THShellTestSupport.h"
#include "platform/store/THFetchRequest.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using THShellTest::Logbook;

namespace {

const QList<THSortDescriptor> kByDepth{THSortDescriptor(QStringLiteral("maxDepth"))};

THArrangementKeys::Row keysOf(THManagedObject *dive)
{
    return {dive->valueForKey(QStringLiteral("maxDepth"))};
}

// What arranging afresh gives: the objects of content still in the context that pass, in the
// content's order, stably sorted by depth.
QList<THManagedObject *> fresh(const QList<THManagedObject *> &content,
                               const std::function<bool(THManagedObject *)> &pass)
{
    QList<THManagedObject *> objects;
    for (THManagedObject *object : content)
        if (object->managedObjectContext() && !object->isDeleted() && (!pass || pass(object)))
            objects << object;
    std::stable_sort(objects.begin(), objects.end(), [](THManagedObject *a, THManagedObject *b) {
        return kByDepth[0].compareValues(keysOf(a)[0], keysOf(b)[0]) < 0;
    });
    return objects;
}

QList<THManagedObject *> objectsOf(const THArrangedEntries &entries)
{
    QList<THManagedObject *> objects;
    for (const THArrangedEntry &entry : entries)
        objects << entry.object;
    return objects;
}

// Entries of objects in their order, with keys read into keys.
THArrangedEntries entriesOf(const QList<THManagedObject *> &objects, THArrangementKeys &keys)
{
    THArrangedEntries entries;
    for (THManagedObject *object : objects)
        entries.push_back({object, object->primaryKey(), keys.append(keysOf(object))});
    return entries;
}

// A logbook of dives with few depths (many ties) and computer names.
struct Dives {
    THAppTest::TemporaryStore store;
    THManagedObjectContext context{THConcurrencyType::MainQueue, store.coordinator};
    Logbook logbook{&context};
    QList<THManagedObject *> content;
    explicit Dives(int count)
    {
        for (int i = 0; i < count; ++i)
            content << logbook.dive({{QStringLiteral("maxDepth"), 10 + (i * 7) % 5},
                                     {QStringLiteral("computer"), QStringLiteral("C%1").arg(i)}});
        logbook.save();
    }
};

}

// Every object's arrangement, filtered by tests that judge some objects by key (the others
// asked), or widened from a list a narrower test gave (the listed ones not asked), lists what a
// fresh arrangement lists; so it does after objects came, went and changed their keys.
TEST(THKeptArrangements, FilteringEveryObjectsArrangementListsWhatAFreshArrangementLists)
{
    Dives dives(80);
    THArrangementKeys keys;
    THKeptArrangements kept;
    kept.keepWhole(entriesOf(fresh(dives.content, {}), keys));
    QRandomGenerator random(3);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Objects with a digit of their number: modulo a step, some known by key.
        const int digit = random.bounded(10), wider = random.bounded(3);
        const auto digits = [](THManagedObject *o) {
            return o->valueForKey(QStringLiteral("computer")).toString().mid(1);
        };
        const auto narrowTest = [&](THManagedObject *o) {
            return digits(o).contains(QString::number(digit)) && digits(o).size() > wider;
        };
        const auto wideTest = [&](THManagedObject *o) { return digits(o).contains(QString::number(digit)); };
        QSet<const THManagedObject *> asked;
        const auto ask = [&](const std::function<bool(THManagedObject *)> &test) {
            return [&asked, test](THManagedObject *o) {
                asked.insert(o);
                return test(o);
            };
        };
        const auto byKey = [&](const std::function<bool(THManagedObject *)> &test) {
            return THKeyJudge([&, test](std::span<const qint64> judged, THKeyVerdict *verdicts) {
                for (size_t i = 0; i < judged.size(); ++i) {
                    THManagedObject *o = nullptr;
                    for (THManagedObject *d : std::as_const(dives.content))
                        if (d->primaryKey() == judged[i])
                            o = d;
                    verdicts[i] = judged[i] % 3 == 0 ? THKeyVerdict::Unknown
                                  : test(o)          ? THKeyVerdict::LetThrough
                                                     : THKeyVerdict::Refused;
                }
            });
        };
        ASSERT_TRUE(kept.update({kByDepth, keysOf, &keys, &dives.content, false}));
        const THArrangedEntries narrow = kept.filtered(ask(narrowTest), byKey(narrowTest), nullptr);
        EXPECT_EQ(objectsOf(narrow), fresh(dives.content, narrowTest));
        for (const THManagedObject *o : std::as_const(asked))
            EXPECT_EQ(o->primaryKey() % 3, 0) << "an object known by its key is not asked";
        asked.clear();
        const THArrangedEntries wide = kept.filtered(ask(wideTest), {}, &narrow);
        EXPECT_EQ(objectsOf(wide), fresh(dives.content, wideTest));
        for (const THArrangedEntry &entry : narrow)
            EXPECT_FALSE(asked.contains(entry.object)) << "a listed object is not asked";
        // Objects deleted without a notice yet are passed over, whether listed, known by key or
        // asked.
        THManagedObject *gone = narrow.empty() ? dives.content.first() : narrow.front().object;
        dives.context.deleteObject(gone);
        EXPECT_FALSE(objectsOf(kept.filtered(wideTest, byKey(wideTest), &narrow)).contains(gone));
        EXPECT_FALSE(objectsOf(kept.filtered(wideTest, {}, nullptr)).contains(gone));
        dives.context.rollback(); // the rounds before were saved: only this deletion goes back

        // The context changes: keys change (some back to what they were), objects come and go.
        QList<THManagedObject *> changed, added;
        for (int i = 0; i < 4; ++i) {
            THManagedObject *o = dives.content.value(random.bounded(int(dives.content.size())));
            o->setValueForKey(QStringLiteral("maxDepth"), 10 + random.bounded(5));
            changed << o;
        }
        added << dives.logbook.dive({{QStringLiteral("maxDepth"), 10 + random.bounded(5)},
                                     {QStringLiteral("computer"), QStringLiteral("C%1").arg(100 + round)}});
        THManagedObject *deleted = dives.content.takeAt(random.bounded(int(dives.content.size())));
        dives.context.deleteObject(deleted);
        dives.content += added;
        kept.noteChanges(
            added, changed, [deleted](THManagedObject *o) { return o == deleted; }, false);
        ASSERT_TRUE(kept.update({kByDepth, keysOf, &keys, &dives.content, false}));
        EXPECT_EQ(objectsOf(kept.whole()), fresh(dives.content, {}));
        dives.logbook.save();
    }
    // Ranked texts cannot take an object that came: the arrangement is dropped.
    kept.noteChanges({dives.logbook.dive()}, {}, nullptr, true);
    EXPECT_FALSE(kept.holdsWhole());
}

// A narrowed list taken back, at once or several narrowings at a time, is the list it was taken
// from; one narrowed from a stale list, or of a filter no narrowing came from, is not given back.
TEST(THKeptArrangements, ANarrowingTakenBackGivesBackTheListItWasTakenFrom)
{
    Dives dives(120);
    THArrangementKeys keys;
    QRandomGenerator random(5);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        THKeptArrangements kept;
        THArrangedEntries list = entriesOf(fresh(dives.content, {}), keys);
        std::vector<QList<THManagedObject *>> lists; // the list before each narrowing
        const int steps = 1 + random.bounded(5);
        for (int step = 0; step < steps; ++step) {
            lists.push_back(objectsOf(list));
            std::vector<THKeptArrangements::Narrowed> narrowed(list.size());
            for (auto &n : narrowed)
                n = random.bounded(4) != 0 ? THKeptArrangements::Stays : THKeptArrangements::TakenOut;
            QList<THManagedObject *> expected;
            for (size_t i = 0; i < list.size(); ++i)
                if (narrowed[i] == THKeptArrangements::Stays)
                    expected << list[i].object;
            kept.narrow(QStringLiteral("filter %1").arg(step), list, narrowed, true);
            EXPECT_EQ(objectsOf(list), expected) << "narrowed in its order";
        }
        EXPECT_FALSE(kept.widenTo(QStringLiteral("no such filter"), list));
        EXPECT_FALSE(kept.widenTo(QString(), list));
        // Back to some earlier list, then to the first.
        const int back = random.bounded(steps);
        ASSERT_TRUE(kept.widenTo(QStringLiteral("filter %1").arg(back), list));
        EXPECT_EQ(objectsOf(list), lists[size_t(back)]);
        EXPECT_EQ(kept.narrowings(), back);
        if (back > 0) {
            ASSERT_TRUE(kept.widenTo(QStringLiteral("filter 0"), list));
            EXPECT_EQ(objectsOf(list), lists.front());
        }
        EXPECT_EQ(kept.narrowings(), 0);
        // Entries gone are dropped: what a narrowing gives back is the list without them.
        std::vector<THKeptArrangements::Narrowed> some(list.size(), THKeptArrangements::TakenOut);
        QList<THManagedObject *> without;
        for (size_t i = 0; i < some.size(); ++i) {
            some[i] = i % 3 == 0   ? THKeptArrangements::Gone
                      : i % 3 == 1 ? THKeptArrangements::Stays
                                   : THKeptArrangements::TakenOut;
            if (some[i] != THKeptArrangements::Gone)
                without << list[i].object;
        }
        kept.narrow(QStringLiteral("filter 0"), list, some, true);
        ASSERT_TRUE(kept.widenTo(QStringLiteral("filter 0"), list));
        EXPECT_EQ(objectsOf(list), without);
        // A list not kept (stale) is narrowed all the same, and nothing is kept for it.
        std::vector<THKeptArrangements::Narrowed> half(list.size());
        for (size_t i = 0; i < half.size(); ++i)
            half[i] = i % 2 ? THKeptArrangements::Stays : THKeptArrangements::TakenOut;
        kept.narrow(QStringLiteral("filter 0"), list, half, false);
        EXPECT_EQ(list.size(), half.size() / 2);
        EXPECT_FALSE(kept.widenTo(QStringLiteral("filter 0"), list));
    }
}
