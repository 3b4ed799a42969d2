// The read of some columns of every stored row by primary key, against a fresh read of each
// object as the oracle, with the keys close together (a table of a place per key) and spread far
// apart (kept by key); and the values kept by key against a plain hash.

#include "platform/StoreTestModel.h"

#include "platform/store/THColumnsByKey.h"
#include "platform/store/THFetchRequest.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRandomGenerator>

#include <limits>
#include <map>

using namespace StoreTest;

namespace {

const QStringList kColumns{QStringLiteral("name"), QStringLiteral("small"), QStringLiteral("number"),
                           QStringLiteral("big"),  QStringLiteral("depth"), QStringLiteral("ratio"),
                           QStringLiteral("flag"), QStringLiteral("date"),  QStringLiteral("rating"),
                           QStringLiteral("site")};

// Dives with every kind of value, absent ones and empty texts among them; every third at one of
// two sites.
void fill(THManagedObjectContext &context, int count)
{
    THManagedObject *sites[2] = {
        insert(context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("North")}}),
        insert(context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("South")}})};
    for (int i = 0; i < count; ++i) {
        QVariantMap values{{QStringLiteral("number"), i * 7}, {QStringLiteral("flag"), i % 2 == 0}};
        if (i % 5 != 0)
            values.insert(QStringLiteral("name"),
                          i % 4 == 0 ? QString(QLatin1String("")) : QStringLiteral("Reef %1").arg(i % 9));
        if (i % 3 != 1)
            values.insert(QStringLiteral("depth"), 10.25 + i);
        values.insert(QStringLiteral("small"), i % 300 - 150);
        values.insert(QStringLiteral("big"), qint64(1) << (33 + i % 20));
        values.insert(QStringLiteral("ratio"), float(i) / 8);
        if (i % 7 != 3)
            values.insert(QStringLiteral("date"),
                          QDateTime::fromMSecsSinceEpoch(1'600'000'000'123LL + i * 3'600'000LL, Qt::UTC));
        THManagedObject *dive = insert(context, QStringLiteral("Dive"), values);
        if (i % 3 == 0)
            dive->setObjectForKey(QStringLiteral("site"), sites[(i / 3) % 2]);
    }
}

// Every column of every dive as the table reads it equals the dive's own value read afresh; a key
// without a row reads as absent.
void expectLikeAFreshRead(const Fixture &store, const THColumnsByKey &table)
{
    ASSERT_TRUE(table.isValid());
    auto context = store.context(THConcurrencyType::PrivateQueue);
    const QList<THManagedObject *> dives = context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
    EXPECT_EQ(table.count(), dives.size());
    qint64 highest = 0;
    for (THManagedObject *dive : dives) {
        const qint64 key = dive->primaryKey();
        highest = std::max(highest, key);
        ASSERT_TRUE(table.contains(key));
        for (const QString &name : kColumns) {
            const THColumnsByKey::Column column = table.column(name);
            ASSERT_TRUE(column.isValid()) << name.toStdString();
            QVariant expected;
            if (name == QLatin1String("site")) {
                const THManagedObject *related = dive->objectForKey(name);
                expected = related ? QVariant::fromValue(related->objectID()) : QVariant();
            } else {
                expected = dive->valueForKey(name);
            }
            const QVariant got = column.value(key);
            EXPECT_EQ(got, expected) << name.toStdString() << " of key " << key;
            EXPECT_EQ(got.typeId(), expected.typeId()) << name.toStdString() << " of key " << key;
            EXPECT_EQ(column.isNull(key), !expected.isValid()) << name.toStdString() << " of key " << key;
        }
        EXPECT_EQ(table.column(QStringLiteral("number")).integer(key),
                  dive->valueForKey(QStringLiteral("number")).toLongLong());
        EXPECT_EQ(table.column(QStringLiteral("depth")).real(key),
                  dive->valueForKey(QStringLiteral("depth")).toDouble());
        EXPECT_EQ(table.column(QStringLiteral("name")).text(key), dive->valueForKey(QStringLiteral("name")).toString());
        // An absent date reads as 0 (an invalid QDateTime's milliseconds depend on the zone).
        const QDateTime date = dive->valueForKey(QStringLiteral("date")).toDateTime();
        EXPECT_EQ(table.column(QStringLiteral("date")).integer(key), date.isValid() ? date.toMSecsSinceEpoch() : 0);
    }
    for (const qint64 missing : {qint64(0), highest + 1, -5LL}) {
        EXPECT_FALSE(table.contains(missing));
        EXPECT_TRUE(table.column(QStringLiteral("number")).isNull(missing));
        EXPECT_FALSE(table.column(QStringLiteral("number")).value(missing).isValid());
    }
}

}

TEST(ColumnsByKey, ReadsEveryRowAsAFreshReadOfItsObjectDoes)
{
    struct Case {
        const char *layout;
        int count;
        // Keep only the dives whose place in the order of insertion this says (the others are
        // deleted, leaving gaps among the keys).
        std::function<bool(int)> kept;
        qsizetype inTable; // rows laid out in a table, the others kept by key
    };
    const QList<Case> cases{
        {"close together", 300, [](int) { return true; }, 300},
        {"with small gaps", 300, [](int i) { return i % 3 != 2; }, 200},
        {"spread far apart", 2400, [](int i) { return i < 2 || i == 2399; }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        Fixture store;
        auto context = store.context();
        fill(*context, c.count);
        ASSERT_TRUE(context->save(nullptr));
        QList<THManagedObject *> dives = context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
        std::sort(dives.begin(), dives.end(),
                  [](THManagedObject *a, THManagedObject *b) { return a->primaryKey() < b->primaryKey(); });
        for (int i = 0; i < dives.size(); ++i)
            if (!c.kept(i))
                context->deleteObject(dives[i]);
        ASSERT_TRUE(context->save(nullptr));
        // Unsaved changes are the context's own: the table reads what the store holds.
        THManagedObject *changed = context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first();
        changed->setValueForKey(QStringLiteral("number"), -1);
        insert(*context, QStringLiteral("Dive"), {{QStringLiteral("number"), -2}});

        const THColumnsByKey table = THColumnsByKey::read(context.get(), QStringLiteral("Dive"), kColumns);
        expectLikeAFreshRead(store, table);
        std::vector<std::pair<qint64, int>> keys;
        for (const qint64 key : table.keys())
            keys.emplace_back(key, 0);
        EXPECT_EQ(THByKey<int>(std::move(keys)).countInTable(), c.inTable);
    }
}

TEST(ColumnsByKey, AColumnThatIsNoStoredValueIsRefused)
{
    Fixture store;
    auto context = store.context();
    fill(*context, 3);
    ASSERT_TRUE(context->save(nullptr));
    for (const char *column : {"samples", "data", "tanks", "nothing", "displayName"}) {
        THError error;
        const THColumnsByKey table = THColumnsByKey::read(
            context.get(), QStringLiteral("Dive"), {QStringLiteral("number"), QString::fromLatin1(column)}, &error);
        EXPECT_FALSE(table.isValid()) << column;
        EXPECT_FALSE(error.isNull()) << column;
    }
    EXPECT_FALSE(THColumnsByKey::read(context.get(), QStringLiteral("NoEntity"), {QStringLiteral("name")}).isValid());
    // Only keys: every row's key, no column.
    const THColumnsByKey keys = THColumnsByKey::read(context.get(), QStringLiteral("Dive"), {});
    ASSERT_TRUE(keys.isValid());
    EXPECT_EQ(keys.count(), 3);
    EXPECT_FALSE(keys.column(QStringLiteral("number")).isValid());
}

// Values kept by key answer as a hash of the same values does, through inserts and removals
// inside and outside the table's places, whether the keys lie close together or far apart.
TEST(ColumnsByKey, ValuesByKeyAnswerAsAHashDoes)
{
    for (const qint64 spread : {qint64(1), qint64(5000)}) {
        SCOPED_TRACE(spread);
        QRandomGenerator random(7);
        QHash<qint64, int> oracle;
        std::vector<std::pair<qint64, int>> pairs;
        for (int i = 0; i < 400; ++i) {
            const qint64 key = 100 + qint64(random.bounded(600)) * spread;
            oracle.insert(key, i);
            pairs.emplace_back(key, i);
        }
        THByKey<int> byKey(std::move(pairs));
        EXPECT_EQ(byKey.countInTable(), spread == 1 ? byKey.size() : 1);
        for (int step = 0; step < 600; ++step) {
            const qint64 key = qint64(random.bounded(800)) * spread + (step % 3 == 0 ? 1'000'000 : 0);
            if (step % 2 == 0) {
                byKey.insert(key, step);
                oracle.insert(key, step);
            } else {
                byKey.remove(key);
                oracle.remove(key);
            }
        }
        EXPECT_EQ(byKey.size(), oracle.size());
        QHash<qint64, int> walked;
        byKey.forEach([&walked](qint64 key, int value) { walked.insert(key, value); });
        EXPECT_EQ(walked, oracle);
        for (qint64 key = 0; key < 820 * spread; key += std::max<qint64>(1, spread / 2)) {
            const int *found = byKey.find(key);
            ASSERT_EQ(found != nullptr, oracle.contains(key)) << key;
            if (found) {
                EXPECT_EQ(*found, oracle.value(key)) << key;
            }
        }
    }
}

// Keys anywhere a file may hold them, negative ones and the extremes among them: the values kept
// by key answer as an ordered map does, through inserts and removals, and the longest run of keys
// that fits a table is laid out in one, the other keys kept by key.
TEST(ColumnsByKey, ValuesByKeyLayOutTheLongestRunOfKeysThatFitsATable)
{
    constexpr qint64 lowest = std::numeric_limits<qint64>::min(), highest = std::numeric_limits<qint64>::max();
    const auto run = [](qint64 first, int count, qint64 step = 1) {
        std::vector<qint64> keys;
        for (int i = 0; i < count; ++i)
            keys.push_back(first + i * step);
        return keys;
    };
    const auto with = [](std::vector<qint64> keys, std::initializer_list<std::vector<qint64>> more) {
        for (const std::vector<qint64> &some : more)
            keys.insert(keys.end(), some.begin(), some.end());
        return keys;
    };
    struct Case {
        const char *name;
        std::vector<qint64> keys;
        qsizetype inTable;
    };
    const std::vector<Case> cases{
        {"none", {}, 0},
        {"close together", run(1, 1000), 1000},
        {"three apart", run(1, 1000, 3), 1000},
        {"one far", with(run(1, 1000), {{4'000'000'000'000}}), 1000},
        {"the last key there is beside", with(run(1, 1000), {{highest}}), 1000},
        {"negative, far apart", {-6'000'000'000'000'000'000, -5, 6'000'000'000'000'000'000}, 1},
        {"the first and the last key there is", {lowest, highest}, 1},
        {"a run between the extremes", with({lowest, highest}, {run(-500, 1000)}), 1000},
        {"a run at each extreme", with(run(lowest, 300), {run(highest - 699, 700)}), 700},
        // Two runs a gap apart that fits the pair, far keys around them: the gap alone is wider
        // than the first run allows, the whole is not.
        {"runs a gap apart", with({lowest, -5000, highest}, {run(0, 100), run(1600, 1000)}), 1100},
        {"a run among keys far apart", with(run(0, 100, 1'000'000), {run(50'000'001, 500)}), 501},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<qint64, int> oracle;
        std::vector<std::pair<qint64, int>> pairs;
        for (const qint64 key : c.keys) {
            pairs.emplace_back(key, int(pairs.size()));
            oracle[key] = pairs.back().second;
        }
        if (!c.keys.empty()) { // a key given twice keeps its last value
            pairs.emplace_back(c.keys.back(), -1);
            oracle[c.keys.back()] = -1;
        }
        THByKey<int> byKey(std::move(pairs));
        EXPECT_EQ(byKey.countInTable(), c.inTable);
        // Every key, its neighbours and the extremes, asked, then inserted or removed in turn.
        std::vector<qint64> asked{lowest, lowest + 1, -1, 0, 1, highest - 1, highest};
        for (const qint64 key : c.keys) {
            asked.push_back(key);
            if (key != lowest)
                asked.push_back(key - 1);
            if (key != highest)
                asked.push_back(key + 1);
        }
        const auto expectLikeTheMap = [&] {
            EXPECT_EQ(byKey.size(), qsizetype(oracle.size()));
            std::map<qint64, int> walked;
            qsizetype visits = 0;
            byKey.forEach([&](qint64 key, int value) {
                walked[key] = value;
                ++visits;
            });
            EXPECT_EQ(walked, oracle);
            EXPECT_EQ(visits, qsizetype(oracle.size()));
            for (const qint64 key : asked) {
                const int *found = byKey.find(key);
                const auto expected = oracle.find(key);
                ASSERT_EQ(found != nullptr, expected != oracle.end()) << key;
                if (found) {
                    EXPECT_EQ(*found, expected->second) << key;
                }
            }
        };
        expectLikeTheMap();
        for (size_t i = 0; i < asked.size(); ++i) {
            if (i % 3 == 1) {
                byKey.remove(asked[i]);
                oracle.erase(asked[i]);
            } else {
                byKey.insert(asked[i], int(i) + 100'000);
                oracle[asked[i]] = int(i) + 100'000;
            }
        }
        expectLikeTheMap();
    }
}

// Whether keys fit a table, measured without overflow however far apart they lie.
TEST(ColumnsByKey, KeysFitATableOnlyWithinFourPlacesAKey)
{
    constexpr qint64 lowest = std::numeric_limits<qint64>::min(), highest = std::numeric_limits<qint64>::max();
    struct Case {
        qint64 low, high;
        qsizetype count;
        bool fits;
    };
    const Case cases[] = {
        {1, 1, 1, true},
        {1, 1, 0, false},
        {5, 4, 1, false},
        {0, 4 * 100 + 1023, 100, true},
        {0, 4 * 100 + 1024, 100, false},
        {-1000, 4'000'000'000'000, 100'000, false},
        {-6'000'000'000'000'000'000, 6'000'000'000'000'000'000, 3, false},
        {lowest, highest, 2, false},
        {lowest, lowest + 1023, 1, true},
        {highest - 1028, highest, 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THKeysFitTable(c.low, c.high, c.count), c.fits) << c.low << ".." << c.high << " " << c.count;
}
