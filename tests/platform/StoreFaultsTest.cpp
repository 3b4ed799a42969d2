// Fetches that hand out faults read in blocks, reading faults ahead, reading stored columns in
// place, distinct values through one to-one relationship, and the logbook's dive list indexes.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "model/THDataModel.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "platform/store/THStoreError.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <map>
#include <sqlite3.h>

using namespace StoreTest;

namespace FaultsTest {

const QString kDive = QStringLiteral("Dive");
const QString kName = QStringLiteral("name");
const QString kNumber = QStringLiteral("number");
const QString kDepth = QStringLiteral("depth");

// Enough dives for several blocks of faults.
constexpr int kDives = 1500;

// Pads the number to four digits, so 7 gives "Dive 0007" and sorting by name gives the same order
// as sorting by number. The last digit stays the number's own, which the ENDSWITH condition below
// relies on.
QString diveName(int number)
{
    return QStringLiteral("Dive %1").arg(number, 4, 10, QLatin1Char('0'));
}

// Sets no condition and no order. The tests use a position in the result as the dive's number,
// which holds only while such a fetch answers in key order; the first test asserts that it does.
THFetchRequest faultsRequest()
{
    THFetchRequest request(kDive);
    request.setReturnsObjectsAsFaults(true);
    return request;
}

// Asking isFault does not read the object, so counting can be repeated between steps without
// changing what is measured.
qsizetype faultCount(const QList<THManagedObject *> &objects)
{
    return std::count_if(objects.begin(), objects.end(), [](THManagedObject *o) { return o->isFault(); });
}

// Takes the keys from the object IDs, which a fault already has, so nothing is read here either.
QList<qint64> keys(const QList<THManagedObject *> &objects)
{
    QList<qint64> out;
    for (THManagedObject *o : objects)
        out.append(o->objectID().primaryKey());
    return out;
}

// kDives dives numbered 0 … kDives - 1 in key order, each with a name and a depth of its own.
class StoreFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dives are inserted in number order and saved together, so dive i is the i-th by key.
        // Depths go up in quarters, which a double holds exactly: dive 700 has 10 + 175 = 185, and
        // the tests may compare depths with plain equality.
        auto c = f.context();
        ASSERT_TRUE(c);
        for (int i = 0; i < kDives; ++i)
            insert(*c, kDive, {{kName, diveName(i)}, {kNumber, i}, {kDepth, 10.0 + i / 4.0}});
        THError error;
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on all
        // the rows being there.
        ASSERT_TRUE(c->save(&error)) << error.toString().toStdString();
    }

    // The dives of a fresh context, all faults, in key order.
    QList<THManagedObject *> faultsOf(THManagedObjectContext &context)
    {
        const auto dives = context.executeFetchRequest(faultsRequest());
        // ASSERT cannot be used in a function that returns a value, so a wrong size is only noted
        // here and the list is still returned. Callers have to assert the size themselves before
        // they index into it.
        EXPECT_EQ(dives.size(), kDives);
        EXPECT_EQ(faultCount(dives), dives.size());
        return dives;
    }

    // GoogleTest builds a new StoreFaults for each test, so deletions and changes saved by one
    // test are not seen by the next.
    Fixture f;
};

TEST_F(StoreFaults, FaultsReadTheirBlockWithTheValuesAFullFetchReads)
{
    // Touching one reads a block of its neighbours in the fetch, not the whole fetch, also at
    // either end of it (a walk from the last one backwards reads blocks too).
    struct Case {
        // Reading the touched dive must bring in its neighbour and must leave the far one a fault.
        const char *what;
        int touched, neighbour, far;
    };
    for (const Case &c : {Case{"the first", 0, 1, kDives - 1}, Case{"one in the middle", 700, 701, 0},
                          Case{"the last", kDives - 1, kDives - 2, 0}}) {
        SCOPED_TRACE(c.what);
        // A new context for each case, since objects read for the case before would blur the
        // count.
        auto context = f.context();
        const auto dives = faultsOf(*context);
        ASSERT_EQ(dives.size(), kDives);
        EXPECT_EQ(dives[c.touched]->valueForKey(kName).toString(), diveName(c.touched));
        EXPECT_FALSE(dives[c.neighbour]->isFault());
        EXPECT_TRUE(dives[c.far]->isFault());
        const qsizetype read = dives.size() - faultCount(dives);
        // The bounds leave the exact block size open: more than 100 dives and at most 512. With
        // 1500 dives that means at least three blocks for the whole fetch.
        EXPECT_GT(read, 100);
        EXPECT_LE(read, 512);
    }

    auto context = f.context();
    const auto dives = faultsOf(*context);
    ASSERT_EQ(dives.size(), kDives);
    ASSERT_TRUE(std::is_sorted(dives.begin(), dives.end(), [](THManagedObject *a, THManagedObject *b) {
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    }));
    // Every object, walked from the last one back, holds what a fetch of the values reads.
    auto reference = f.context();
    std::map<qint64, THManagedObject *> stored;
    for (THManagedObject *o : reference->executeFetchRequest(THFetchRequest(kDive)))
        stored[o->objectID().primaryKey()] = o;
    ASSERT_EQ(stored.size(), size_t(kDives));
    // The index is signed, so the loop can end by going to -1; an unsigned one would wrap round
    // and never end.
    for (qsizetype i = dives.size() - 1; i >= 0; --i) {
        THManagedObject *dive = dives[i];
        // The map's operator[] gives a null pointer for a key it does not have, which the next
        // line turns into a failure.
        const THManagedObject *expected = stored[dive->objectID().primaryKey()];
        ASSERT_TRUE(expected);
        // SetUp sets the name, number and depth only. For the uuid, modified and rating keys the
        // test compares the two ways of reading with each other, whatever value or absence they
        // find.
        for (const QString &key :
             {kName, kNumber, kDepth, QStringLiteral("uuid"), QStringLiteral("modified"), QStringLiteral("rating")})
            ASSERT_EQ(dive->valueForKey(key), expected->valueForKey(key)) << i << " " << key.toStdString();
    }
    EXPECT_EQ(faultCount(dives), 0);
}

// A fetch of faults finds the same objects in the same order as a fetch of values, before and
// after unsaved changes; where the store cannot answer the condition or the order, the objects
// come read.
TEST_F(StoreFaults, FaultsFetchFindsWhatAValuesFetchFinds)
{
    // An offset and a limit of 0 leave the result uncut. The faults flag tells whether the store
    // alone can answer the request; where it cannot, the fetch has to read the values to test or
    // sort them, and no faults are expected.
    struct Case {
        const char *what;
        THPredicatePtr predicate;
        QList<THSortDescriptor> sort;
        int offset = 0;
        int limit = 0;
        bool faults = true; // without unsaved changes
    };
    // With the saved rows alone, the range takes 40 + 100 = 140 dives and the name match 150. The
    // page downwards by number skips 1499 to 900 and gives 899 to 875; the page by name gives
    // "Dive 0010" to "Dive 0014"; the block takes the 15 numbers that end in 03.
    const QList<Case> cases{
        {"every dive", nullptr, {}},
        {"a number range",
         THPredicate::predicateWithFormat(QStringLiteral("number < %@ OR number >= %@"), {40, 1400}),
         {}},
        {"a name match, sorted by depth downwards",
         THPredicate::predicateWithFormat(QStringLiteral("name ENDSWITH %@"), {QStringLiteral("7")}),
         {THSortDescriptor(kDepth, false)}},
        {"sorted by number downwards, a page", nullptr, {THSortDescriptor(kNumber, false)}, 600, 25},
        {"sorted by name, which memory sorts", nullptr, {THSortDescriptor(kName)}, 10, 5, false},
        {"a condition only memory answers",
         THPredicate::predicateWithBlock(
             [](const THKeyValueCoding *o) { return o->valueForKey(kNumber).toInt() % 100 == 3; }),
         {},
         0,
         0,
         false},
    };
    for (const Case &c : cases) {
        for (const bool pending : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (pending ? ", with unsaved changes" : ""));
            // The changes made below are never saved and go with this context, so every pass
            // starts from the same 1500 rows.
            auto context = f.context();
            // The number range still has 140 dives after these changes: 3 leaves it, 1000 enters
            // as 5, 17 is deleted and the new dive enters as 2. A fetch that overlooked the
            // changes would therefore have the right count but the wrong members. In the order by
            // depth, the new dive at 99.0 belongs between 357 at 99.25 and 347 at 96.75.
            if (pending) {
                // One dive moved out of the number range and one into it, one deleted, and a
                // new one that every condition takes.
                fetchOne(*context, kDive, kNumber, 3)->setValueForKey(kNumber, 503);
                fetchOne(*context, kDive, kNumber, 1000)->setValueForKey(kNumber, 5);
                context->deleteObject(fetchOne(*context, kDive, kNumber, 17));
                insert(*context, kDive, {{kName, QStringLiteral("New dive 7")}, {kNumber, 2}, {kDepth, 99.0}});
            }
            THFetchRequest request = faultsRequest();
            request.setPredicate(c.predicate);
            request.setSortDescriptors(c.sort);
            request.setFetchOffset(c.offset);
            request.setFetchLimit(c.limit);
            THError error;
            const auto faults = context->executeFetchRequest(request, &error);
            ASSERT_TRUE(error.isNull()) << error.toString().toStdString();
            ASSERT_FALSE(faults.isEmpty());
            // With unsaved changes the test does not say which objects come as faults, only that
            // the same ones are found.
            if (!pending) {
                EXPECT_EQ(faultCount(faults), c.faults ? faults.size() : 0);
            }
            // Must be taken before the second fetch: that one runs in the same context and reads
            // these very objects, after which the list would no longer show what faults know of
            // themselves.
            const QList<qint64> found = keys(faults);

            request.setReturnsObjectsAsFaults(false);
            const auto values = context->executeFetchRequest(request, &error);
            ASSERT_TRUE(error.isNull()) << error.toString().toStdString();
            // This compares pointers: a context has one object for each row, so both fetches must
            // hand out the same objects in the same order, not merely equal ones.
            EXPECT_EQ(faults, values);
            EXPECT_EQ(found, keys(values)) << "the faults' keys before they were read";
        }
    }
}

// Rows another context deleted after the fetch leave their objects without values, and the
// rest of their block reads; rows it changed read as they are now.
TEST_F(StoreFaults, FaultsReadTheRowsAsAnotherContextLeftThem)
{
    auto context = f.context();
    // The faults are handed out before the other context saves, so each one stands for a row that
    // may change or go before it is read.
    const auto dives = faultsOf(*context);
    ASSERT_EQ(dives.size(), kDives);
    {
        auto other = f.context();
        for (const int number : {0, 100, 101, 900})
            other->deleteObject(fetchOne(*other, kDive, kNumber, number));
        for (const int number : {102, 1200})
            fetchOne(*other, kDive, kNumber, number)->setValueForKey(kName, QStringLiteral("Gozo %1").arg(number));
        THError error;
        ASSERT_TRUE(other->save(&error)) << error.toString().toStdString();
    }
    // Capturing starts only after the other context's work, so the message looked for at the end
    // comes from the reads below.
    THTest::LogCapture log;
    // The first dive is gone: its block is read, and then its own row is looked for.
    EXPECT_FALSE(dives[0]->valueForKey(kName).isValid());
    // An object whose row is gone stops being a fault once it was read, though it has no values.
    // So isFault being false does not prove that the row exists.
    EXPECT_FALSE(dives[0]->isFault());
    EXPECT_TRUE(dives[100]->isFault()) << "a deleted row is no row of the block";
    // Dive 99 was never touched: it came in with the block of dive 0, past the deleted first row.
    EXPECT_FALSE(dives[99]->isFault());
    EXPECT_EQ(dives[99]->valueForKey(kName).toString(), diveName(99));
    EXPECT_EQ(dives[102]->valueForKey(kName).toString(), QStringLiteral("Gozo 102"));
    EXPECT_EQ(dives[103]->valueForKey(kName).toString(), diveName(103));
    // Each of these is touched by itself, and both attributes come back as invalid values rather
    // than as 0 or an empty text.
    for (const int number : {100, 101, 900}) {
        EXPECT_FALSE(dives[number]->valueForKey(kName).isValid()) << number;
        EXPECT_FALSE(dives[number]->valueForKey(kNumber).isValid()) << number;
    }
    // Dive 901 lies right after a deleted one: the missing row of 900 must not cost its neighbours
    // their values or shift them by one.
    EXPECT_EQ(dives[901]->valueForKey(kNumber).toInt(), 901);
    EXPECT_EQ(dives[1200]->valueForKey(kName).toString(), QStringLiteral("Gozo 1200"));
    EXPECT_EQ(dives[kDives - 1]->valueForKey(kNumber).toInt(), kDives - 1);
    EXPECT_TRUE(log.contains(QStringLiteral("has no row in the store")));
}

TEST_F(StoreFaults, ReadFaultsOfAnEntityReadsLowestKeysFirstUntilNoneAreLeft)
{
    auto context = f.context();
    const auto dives = faultsOf(*context);
    ASSERT_EQ(dives.size(), kDives);
    // The result is the number of faults still left, not the number read. A limit of 0 reads
    // nothing and so just counts them.
    EXPECT_EQ(context->readFaults(kDive, 0), kDives);
    EXPECT_EQ(faultCount(dives), kDives);
    EXPECT_EQ(context->readFaults(kDive, 100), kDives - 100);
    // After a limit of 100, exactly dives 0 to 99 have been read: the limit is kept to the row,
    // with no rounding up to a whole block.
    for (int i = 0; i < kDives; ++i)
        ASSERT_EQ(dives[i]->isFault(), i >= 100) << i;
    EXPECT_EQ(dives[99]->valueForKey(kNumber).toInt(), 99);
    qsizetype left = kDives - 100;
    // From 1400 the rounds leave 800, 200 and then 0, the last one having fewer faults than its
    // limit. The assertion also ends the loop if a round makes no progress, which would otherwise
    // repeat for ever.
    while (left > 0) {
        const qsizetype now = context->readFaults(kDive, 600);
        ASSERT_EQ(now, std::max<qsizetype>(left - 600, 0));
        left = now;
    }
    EXPECT_EQ(faultCount(dives), 0);
    EXPECT_EQ(dives[kDives - 1]->valueForKey(kName).toString(), diveName(kDives - 1));
    EXPECT_EQ(context->readFaults(kDive, 600), 0);
    // An entity with no objects in the context and a name the model does not have both answer 0,
    // so a caller that loops until 0 stops in either case.
    EXPECT_EQ(context->readFaults(QStringLiteral("Site"), 10), 0);
    EXPECT_EQ(context->readFaults(QStringLiteral("NoSuchEntity"), 10), 0);
}

TEST_F(StoreFaults, ReadFaultsOfAListReadsExactlyTheListedFaults)
{
    struct Case {
        const char *what;
        QList<int> listed;
    };
    // Gives count numbers from first, step apart; a negative step goes downwards. So (10, 1, 65)
    // gives 10 to 74, and (1499, -7, 200) gives 1499 down to 106.
    const auto every = [](int first, int step, int count) {
        QList<int> out;
        for (int i = 0; i < count; ++i)
            out.append(first + i * step);
        return out;
    };
    const QList<Case> cases{
        {"one", {750}},
        {"the last one", {kDives - 1}},
        {"one query's worth", every(10, 1, 64)},
        {"one more than a query's worth", every(10, 1, 65)},
        {"scattered over every block, unordered, with repeats", every(1499, -7, 200) + QList<int>{3, 3, 1499}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto context = f.context();
        const auto dives = faultsOf(*context);
        ASSERT_EQ(dives.size(), kDives);
        QList<THManagedObject *> list;
        // The set drops the repeats for the checks, while the list passed to the context keeps
        // them and their order. In the last case 203 entries stand for 201 dives, as 3 comes twice
        // and 1499 is already in the series.
        const QSet<int> listed(c.listed.begin(), c.listed.end());
        for (int i : c.listed)
            list.append(dives[i]);
        // Unlike touching a fault, which brings in its whole block, this reads the listed objects
        // alone; every other dive must still be a fault afterwards.
        context->readFaults(list);
        for (int i = 0; i < kDives; ++i)
            ASSERT_EQ(dives[i]->isFault(), !listed.contains(i)) << i;
        for (int i : listed)
            EXPECT_EQ(dives[i]->valueForKey(kName).toString(), diveName(i)) << i;
        // Counted again after the values were asked for: had a listed object still needed reading,
        // asking it would have brought in neighbours and lowered the count.
        EXPECT_EQ(faultCount(dives), kDives - listed.size()) << "reading the listed objects read no others";
    }
}

TEST_F(StoreFaults, StoredColumnsHandOverEachStoredRowAsStored)
{
    auto context = f.context();
    // Three dives of their own kind beside the numbered ones: every column filled, every column
    // empty, and an empty text (which is not an absent one).
    const QDateTime date(QDate(2024, 3, 1), QTime(9, 30, 15, 250), Qt::UTC);
    // The values are chosen to show a lossy path. The big one is 2^53 + 1, which a double would
    // round to 9007199254740992; the name has characters of several UTF-8 bytes, the number is
    // negative and the date has milliseconds.
    THManagedObject *full = insert(*context, kDive,
                                   {{kName, QStringLiteral("Ærø – 水中 ☃")},
                                    {kNumber, -7},
                                    {QStringLiteral("big"), Q_INT64_C(9007199254740993)},
                                    {kDepth, 31.25},
                                    {QStringLiteral("flag"), true},
                                    {QStringLiteral("date"), date}});
    THManagedObject *empty = insert(*context, kDive);
    // Built from a Latin-1 literal, this string is empty but not null, whereas a plain QString()
    // would be null.
    THManagedObject *blank = insert(*context, kDive, {{kName, QString(QLatin1String(""))}, {kNumber, 0}});
    THError error;
    ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
    // Unsaved changes are not the store's.
    full->setValueForKey(kName, QStringLiteral("changed"));

    // An optional without a value stands for a NULL column, so an absent number stays apart from a
    // stored 0. The date is kept as the integer the store holds.
    struct Row {
        std::optional<QString> name;
        std::optional<qint64> number, big, date;
        std::optional<double> depth;
        std::optional<bool> flag;
    };
    std::map<qint64, Row> rows;
    // The order here sets the index used in the callback: 0 is the name, 1 the number, and so on
    // to 5 for the date. Change both together.
    const QStringList attributes{
        kName, kNumber, QStringLiteral("big"), kDepth, QStringLiteral("flag"), QStringLiteral("date")};
    ASSERT_TRUE(context->storedColumns(
        kDive, attributes,
        [&rows](qint64 pk, const THStoredColumns &v) {
            // isNull is asked before each value, as the value alone could not tell NULL from 0 or
            // an empty text. The name is turned into a QString of its own, so the row kept in the
            // map does not depend on anything the callback was lent.
            Row row;
            if (!v.isNull(0))
                row.name = QString::fromUtf8(v.text(0));
            if (!v.isNull(1))
                row.number = v.integer(1);
            if (!v.isNull(2))
                row.big = v.integer(2);
            if (!v.isNull(3))
                row.depth = v.real(3);
            if (!v.isNull(4))
                row.flag = v.integer(4) != 0;
            if (!v.isNull(5))
                row.date = v.integer(5);
            EXPECT_TRUE(rows.emplace(pk, row).second) << "row " << pk << " handed over twice";
        },
        &error))
        << error.toString().toStdString();
    // The 1500 numbered dives and the three added here. Operator[] below would quietly make an
    // empty row for a missing key, so the count is asserted first.
    ASSERT_EQ(rows.size(), size_t(kDives + 3));

    const Row &f1 = rows[full->objectID().primaryKey()];
    // The object already says "changed" in memory; getting the saved name shows that the columns
    // come from the store and not from the context.
    EXPECT_EQ(f1.name, QStringLiteral("Ærø – 水中 ☃"));
    EXPECT_EQ(f1.number, -7);
    EXPECT_EQ(f1.big, Q_INT64_C(9007199254740993));
    EXPECT_EQ(f1.depth, 31.25);
    EXPECT_EQ(f1.flag, true);
    EXPECT_EQ(f1.date, date.toMSecsSinceEpoch());
    const Row &e = rows[empty->objectID().primaryKey()];
    EXPECT_FALSE(e.name || e.number || e.big || e.depth || e.flag || e.date);
    const Row &b = rows[blank->objectID().primaryKey()];
    // An optional without a value never equals a QString, while an empty and a null QString are
    // equal. So this passes only if the text was handed over, and was empty.
    EXPECT_EQ(b.name, QString());
    EXPECT_EQ(b.number, 0);
    EXPECT_FALSE(b.depth);
    // The numbered dives, each under its own key.
    auto reference = f.context();
    for (THManagedObject *o : reference->executeFetchRequest(THFetchRequest(kDive))) {
        const int number = o->valueForKey(kNumber).toInt();
        // Leaves out the three added dives: the full one by its ID, the other two because they
        // have no depth.
        if (o->objectID() == full->objectID() || !o->valueForKey(kDepth).isValid())
            continue;
        const Row &row = rows[o->objectID().primaryKey()];
        ASSERT_EQ(row.name, diveName(number));
        ASSERT_EQ(row.depth, 10.0 + number / 4.0);
    }

    // What is no column of the entity's own table.
    for (const QStringList &wrong : {QStringList{QStringLiteral("noSuchKey")}, QStringList{QStringLiteral("site")},
                                     QStringList{QStringLiteral("tanks")}, QStringList{QStringLiteral("buddies")},
                                     QStringList{QStringLiteral("samples")}, QStringList{QStringLiteral("displayName")},
                                     QStringList{kName, QStringLiteral("signature")}}) {
        // The last list mixes a good name with a bad one: a single wrong key refuses the whole
        // call. The counter shows that the refusal comes before any row is handed over, so a
        // caller never has half a result to undo.
        int called = 0;
        EXPECT_FALSE(context->storedColumns(kDive, wrong, [&called](qint64, const THStoredColumns &) { ++called; }))
            << wrong.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(called, 0);
    }
    EXPECT_FALSE(
        context->storedColumns(QStringLiteral("NoSuchEntity"), {kName}, [](qint64, const THStoredColumns &) {}));
}

// A raw connection to a logbook file (see THTest::RawSQLite), with its indexes by columns.
class RawFile : public THTest::RawSQLite {
public:
    using RawSQLite::RawSQLite;
    // The indexes of a table, each as its columns in order ("ZrawDate,Ztimezone"), by name.
    std::map<QString, QString> indexes(const QString &table)
    {
        std::map<QString, QString> out;
        for (const QString &name : column(QStringLiteral("SELECT name FROM pragma_index_list('%1')").arg(table)))
            out[name] = column(QStringLiteral("SELECT name FROM pragma_index_info('%1') ORDER BY seqno").arg(name))
                            .join(QLatin1Char(','));
        return out;
    }
};

// A logbook of the application's own model in a temporary folder.
class StoreFaultsLogbook : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(THDataModel::currentModel());
        // Opening without options makes the file, so each test starts with an empty, writable
        // logbook.
        open({});
    }

    void open(const QVariantMap &options)
    {
        // The context goes before the coordinator it works on is replaced. The method can thus be
        // called again in the same test to reopen the file with other options.
        m_context.reset();
        m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(m_coordinator->addPersistentStore(path(), options, &error)) << error.toString().toStdString();
        m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
    }

    void close()
    {
        // Context first, then coordinator. Tests call this before they open the file with RawFile,
        // so that the fixture's own store no longer holds it.
        m_context.reset();
        m_coordinator.reset();
    }

    THManagedObject *make(const QString &entity, const QVariantMap &values = {})
    {
        // The object is only in memory until the test saves m_context.
        return insert(*m_context, entity, values);
    }

    QString path() const { return m_dir.filePath(QStringLiteral("Logbook.sqlite")); }

    // Members are destroyed in reverse order, so the context goes first, then the coordinator, and
    // the folder last, when nothing here uses the file any more.
    QTemporaryDir m_dir;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

// Sites and divers some dive points at, with texts that repeat, beside ones no dive points at
// and dives that point at none: the store's distinct values are those of the dives' own links.
TEST_F(StoreFaultsLogbook, DistinctValuesThroughOneRelationshipAreThoseTheDivesReach)
{
    const QString site = QStringLiteral("relationshipDiveSite");
    const QString diver = QStringLiteral("relationshipDiver");
    const QString country = QStringLiteral("country");
    const QString lastName = QStringLiteral("lastName");
    QList<THManagedObject *> sites;
    // The null entry makes a site without a country. The two sites in Malta and the two divers
    // named Ng are separate rows with equal texts, so distinct objects and distinct texts give
    // different counts.
    for (const char *name :
         std::initializer_list<const char *>{"Malta", "Malta", "Egypt", nullptr, "Norway", "Iceland"})
        sites.append(
            make(QStringLiteral("DiveSite"), name ? QVariantMap{{country, QString::fromUtf8(name)}} : QVariantMap{}));
    QList<THManagedObject *> divers;
    for (const char *name : {"Ng", "Ng", "Øster", "Unused"})
        divers.append(make(QStringLiteral("Diver"), {{lastName, QString::fromUtf8(name)}}));
    // Norway, Iceland and the diver "Unused" are reached by no dive.
    const QList<std::pair<int, int>> links{{0, 0}, {0, 1}, {1, 2}, {2, -1}, {3, 0}, {-1, 2}, {-1, -1}, {1, 0}};
    // Each pair is the site and the diver of one dive, by position in the lists above, with -1 for
    // none. Together they reach sites 0 to 3 and divers 0 to 2, which makes four sites but two
    // countries, and three divers but two last names.
    for (const auto &[s, d] : links) {
        THManagedObject *dive = make(kDive);
        if (s >= 0)
            dive->setObjectForKey(site, sites[s]);
        if (d >= 0)
            dive->setObjectForKey(diver, divers[d]);
    }
    THError error;
    ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();

    for (const QStringList &path :
         {QStringList{site, country}, QStringList{site}, QStringList{diver}, QStringList{diver, lastName}}) {
        const QString keyPath = path.join(QLatin1Char('.'));
        SCOPED_TRACE(keyPath.toStdString());
        // In memory: what the dives reach, once each.
        QStringList expected;
        for (THManagedObject *dive : m_context->executeFetchRequest(THFetchRequest(kDive))) {
            THManagedObject *related = dive->objectForKey(path[0]);
            if (!related)
                continue;
            // A path of one part asks for the related objects themselves, compared by key; a path
            // of two asks for an attribute of theirs.
            const QString value = path.size() == 1 ? QString::number(related->objectID().primaryKey())
                                                   : related->valueForKey(path[1]).toString();
            // The site without a country gives an empty text here and is skipped, so the store's
            // answer must not have an entry for it either.
            if (!value.isEmpty() && !expected.contains(value))
                expected.append(value);
        }
        ASSERT_FALSE(expected.isEmpty());
        QVariantList values;
        ASSERT_TRUE(m_context->distinctValuesInStore(kDive, keyPath, &values, &error))
            << error.toString().toStdString();
        // Repeats are kept on purpose: a value the store gave twice makes this list longer than
        // the expected one.
        QStringList found;
        for (const QVariant &value : values)
            found.append(path.size() == 1 ? QString::number(value.value<THManagedObjectID>().primaryKey())
                                          : value.toString());
        for (const QVariant &value : values) {
            if (path.size() == 1) {
                // Keys are counted per entity and say nothing of which one they belong to, so the
                // entity of each ID is checked as well.
                EXPECT_EQ(value.value<THManagedObjectID>().entityName(),
                          path[0] == site ? QStringLiteral("DiveSite") : QStringLiteral("Diver"));
            }
        }
        // Both lists are sorted because the test asks for no particular order of the distinct
        // values.
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
    QVariantList countries;
    ASSERT_TRUE(m_context->distinctValuesInStore(kDive, site + QStringLiteral(".country"), &countries));
    EXPECT_FALSE(countries.contains(QStringLiteral("Norway")));
    // Four dives reach Malta through two different sites, and it is still listed once.
    EXPECT_EQ(countries.count(QStringLiteral("Malta")), 1);
}

// A new logbook indexes every dive's start, zone and duration, and its computer; a logbook
// without those indexes gains them at its next writable open, and a read-only open leaves the
// file as it is.
TEST_F(StoreFaultsLogbook, DiveListIndexesAreMadeAndAddedAtAWritableOpen)
{
    // The order of the columns is part of what is checked. As the index holds the zone and the
    // date, a read that wants only these and the key can be answered from it without touching the
    // table's rows.
    const QString start = QStringLiteral("Ztimezone,ZrawDate,ZtotalDuration");
    // Whole rows in date order are read from the table and sorted, not looked up row by row
    // through an index.
    const QString byDate =
        QStringLiteral("SELECT t.Z_PK, t.\"ZmaxDepth\" FROM \"ZDive\" t ORDER BY t.\"ZrawDate\", t.Z_PK");
    const QString computer = QStringLiteral("Zcomputer");
    const QString startRead = QStringLiteral("SELECT t.Z_PK, t.\"ZrawDate\", t.\"Ztimezone\" FROM \"ZDive\" t");
    const QString computers = QStringLiteral("SELECT DISTINCT t.\"Zcomputer\" FROM \"ZDive\" t");
    const QDateTime started(QDate(2023, 7, 14), QTime(8, 0), Qt::UTC);
    make(kDive,
         QVariantMap{{QStringLiteral("rawDate"), started}, {QStringLiteral("computer"), QStringLiteral("Perdix")}});
    THError error;
    ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
    // The save is complete and the store closed before the raw connection below looks at the file
    // and changes its schema.
    close();

    // Finds indexes by their exact columns, so the test does not depend on what they are called.
    // Expecting one name also catches an index made twice.
    const auto namesOf = [](const std::map<QString, QString> &indexes, const QString &columns) {
        QStringList names;
        for (const auto &[name, on] : indexes)
            if (on == columns)
                names.append(name);
        return names;
    };
    {
        RawFile raw(path());
        const auto indexes = raw.indexes(QStringLiteral("ZDive"));
        EXPECT_EQ(namesOf(indexes, start).size(), 1);
        EXPECT_EQ(namesOf(indexes, computer).size(), 1);
        EXPECT_TRUE(raw.plan(startRead).contains(QStringLiteral("COVERING INDEX")))
            << raw.plan(startRead).toStdString();
        // The distinct computers come from the index alone too, without reading whole dives for
        // one short text.
        EXPECT_TRUE(raw.plan(computers).contains(QStringLiteral("COVERING INDEX")))
            << raw.plan(computers).toStdString();
        EXPECT_FALSE(raw.plan(byDate).contains(QStringLiteral("INDEX"))) << raw.plan(byDate).toStdString();
        // The logbook as a version before these indexes left it.
        for (const QString &name : namesOf(indexes, start) + namesOf(indexes, computer))
            ASSERT_TRUE(raw.exec(QStringLiteral("DROP INDEX \"%1\"").arg(name)));
        // The counter-check for the plans above: with the indexes dropped, the same query must no
        // longer be planned over one.
        EXPECT_FALSE(raw.plan(startRead).contains(QStringLiteral("COVERING INDEX")))
            << "the plan shows whether the index is read";
    }
    // Read-only has to come first: a writable open adds the indexes, and after it nothing would be
    // left to show that a read-only open does not.
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        open({{THStoreOption::ReadOnly, readOnly}});
        close();
        // A new raw connection in each pass, opened after the store is closed, sees the schema as
        // that open left it in the file.
        RawFile raw(path());
        const auto indexes = raw.indexes(QStringLiteral("ZDive"));
        EXPECT_EQ(namesOf(indexes, start).size(), readOnly ? 0 : 1);
        EXPECT_EQ(namesOf(indexes, computer).size(), readOnly ? 0 : 1);
        EXPECT_EQ(raw.plan(startRead).contains(QStringLiteral("COVERING INDEX")), !readOnly)
            << raw.plan(startRead).toStdString();
    }
    // The stored starts read through the store as they were written.
    open({});
    // The expectations inside the callback would pass unnoticed if it were never called, so the
    // rows are counted and checked at the end.
    int rows = 0;
    ASSERT_TRUE(m_context->storedColumns(kDive, {QStringLiteral("rawDate"), QStringLiteral("computer")},
                                         [&rows, &started](qint64, const THStoredColumns &v) {
                                             ++rows;
                                             // Dates are stored as milliseconds since the epoch,
                                             // so the integer in the column is compared directly.
                                             // The row was written before the indexes were dropped
                                             // and made again, which must not have altered it.
                                             EXPECT_EQ(v.integer(0), started.toMSecsSinceEpoch());
                                             EXPECT_EQ(v.text(1).toByteArray(), QByteArrayLiteral("Perdix"));
                                         }));
    EXPECT_EQ(rows, 1);
}

}
