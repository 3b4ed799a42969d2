// Fetching: pending changes, counts, sorting, limits, dictionaries, aggregates, ids.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

using namespace StoreTest;

namespace {

// Reduces fetched objects to one string each, in fetch order, so comparing with a list checks both
// membership and sorting. An object whose name reads as an invalid value shows up as "-".
QStringList names(const QList<THManagedObject *> &objects)
{
    QStringList out;
    for (THManagedObject *o : objects)
        out.append(o->valueForKey(QStringLiteral("name")).isValid() ? o->valueForKey(QStringLiteral("name")).toString()
                                                                    : QStringLiteral("-"));
    return out;
}

// Builds a Dive fetch sorted by name, which gives the tests a fixed order to compare against. The
// predicate is set only when a format is given, so request() matches every dive.
THFetchRequest request(const QString &format = {}, const QVariantList &arguments = {})
{
    THFetchRequest r(QStringLiteral("Dive"));
    if (!format.isEmpty())
        r.setPredicate(THPredicate::predicateWithFormat(format, arguments));
    r.setSortDescriptors({THSortDescriptor(QStringLiteral("name"))});
    return r;
}

class StoreFetch : public ::testing::Test {
protected:
    // Saves four dives through one context and then hands the tests a second one, so they start
    // from rows in the store and not from objects already held in memory. Each number is the
    // character code of the first letter: Alpha gets 65, Bravo 66, Charlie 67 and Delta 68.
    void SetUp() override
    {
        auto c = f.context();
        for (const char *name : {"Alpha", "Bravo", "Charlie", "Delta"})
            insert(*c, QStringLiteral("Dive"),
                   {{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("number"), int(name[0])}});
        ASSERT_TRUE(c->save());
        context = f.context();
    }
    // Declared before the context because members are destroyed in reverse order: the context goes
    // first, while the fixture that made it is still there.
    Fixture f;
    std::unique_ptr<THManagedObjectContext> context;
};

// Four saved dives, plus Echo and Able, minus Delta, make five. Nothing is saved during the test,
// so each difference from the stored rows has to come from the context's pending changes.
TEST_F(StoreFetch, FetchesAndCountsSeeUnsavedInsertsChangesAndDeletions)
{
    THManagedObject *bravo =
        fetchOne(*context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Bravo"));
    THManagedObject *delta =
        fetchOne(*context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Delta"));
    insert(*context, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Echo")}});
    insert(*context, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Able")}});
    bravo->setValueForKey(QStringLiteral("name"), QStringLiteral("Zulu"));
    context->deleteObject(delta);

    // Zulu comes last although its stored name is still Bravo: sorting goes by the pending value.
    // Able, never stored, is sorted in among the stored rows.
    EXPECT_EQ(names(context->executeFetchRequest(request())),
              (QStringList{QStringLiteral("Able"), QStringLiteral("Alpha"), QStringLiteral("Charlie"),
                           QStringLiteral("Echo"), QStringLiteral("Zulu")}));
    EXPECT_EQ(names(context->executeFetchRequest(request(QStringLiteral("name BEGINSWITH %@"), {QStringLiteral("A")}))),
              (QStringList{QStringLiteral("Able"), QStringLiteral("Alpha")}));
    // The stored row still matches this predicate, but the renamed object does not, so a match
    // found in the store has to be checked against the pending values.
    EXPECT_TRUE(
        context->executeFetchRequest(request(QStringLiteral("name == %@"), {QStringLiteral("Bravo")})).isEmpty());
    EXPECT_EQ(context->countForFetchRequest(request()), 5);
    EXPECT_EQ(context->countForFetchRequest(request(QStringLiteral("name BEGINSWITH %@"), {QStringLiteral("A")})), 2);
    EXPECT_EQ(context->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 0);

    // Only what the store holds when pending changes are left out.
    THFetchRequest stored = request();
    stored.setIncludesPendingChanges(false);
    EXPECT_EQ(context->countForFetchRequest(stored), 4);
    EXPECT_EQ(context->executeFetchRequest(stored).size(), 4);

    // Uniquing: a fetch returns the objects the context already has.
    EXPECT_TRUE(context->executeFetchRequest(request()).contains(bravo));
    EXPECT_EQ(context->objectWithID(bravo->objectID()), bravo);
}

// One sort order to try: the text names the case when it fails, and the expected list is in the
// form names() gives, with "-" for the dive without a name.
struct SortCase {
    const char *what;
    QList<THSortDescriptor> sort;
    QStringList expected;
};

// Sorts dives that were inserted but never saved, so the orders checked here are those for pending
// objects.
TEST(StoreSort, SortModesDirectionsAndSeveralKeys)
{
    Fixture f;
    auto c = f.context();
    // "Dive 9" and "dive 9" differ only in case, so they tie when case is ignored and their
    // numbers, 2 and 1, decide. The dive without a name shows where absent values go: first in
    // ascending order, last in descending.
    const QList<std::pair<QVariant, int>> rows = {{QStringLiteral("dive 10"), 1}, {QStringLiteral("Dive 9"), 2},
                                                  {QStringLiteral("dive 9"), 1},  {QStringLiteral("apple"), 3},
                                                  {QStringLiteral("Banana"), 3},  {QVariant(), 5}};
    for (const auto &[name, number] : rows)
        insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), name}, {QStringLiteral("number"), number}});
    using C = THValue::StringComparison;
    // Plain order puts capitals before small letters and "dive 10" before "dive 9", since it
    // compares character by character. The localized standard order reads digits as a number, so 9
    // comes before 10; its second key runs downwards, which puts "Dive 9" (2) ahead of "dive 9"
    // (1).
    const QList<SortCase> cases = {
        {"plain", {THSortDescriptor(QStringLiteral("name"))}, {"-", "Banana", "Dive 9", "apple", "dive 10", "dive 9"}},
        {"plain descending",
         {THSortDescriptor(QStringLiteral("name"), false)},
         {"dive 9", "dive 10", "apple", "Dive 9", "Banana", "-"}},
        {"case-insensitive then number",
         {THSortDescriptor(QStringLiteral("name"), true, C::CaseInsensitive),
          THSortDescriptor(QStringLiteral("number"))},
         {"-", "apple", "Banana", "dive 10", "dive 9", "Dive 9"}},
        {"localized standard",
         {THSortDescriptor(QStringLiteral("name"), true, C::LocalizedStandard),
          THSortDescriptor(QStringLiteral("number"), false)},
         {"-", "apple", "Banana", "Dive 9", "dive 9", "dive 10"}},
        {"number descending, then name",
         {THSortDescriptor(QStringLiteral("number"), false), THSortDescriptor(QStringLiteral("name"))},
         {"-", "Banana", "apple", "Dive 9", "dive 10", "dive 9"}},
    };
    for (const auto &sc : cases) {
        THFetchRequest r(QStringLiteral("Dive"));
        r.setSortDescriptors(sc.sort);
        EXPECT_EQ(names(c->executeFetchRequest(r)), sc.expected) << sc.what;
    }
    // The full order is "-", Banana, Dive 9, apple, dive 10, dive 9. Skipping one and taking two
    // leaves Banana and Dive 9, and the count follows the same limits: 2, not 6.
    THFetchRequest page(QStringLiteral("Dive"));
    page.setSortDescriptors({THSortDescriptor(QStringLiteral("name"))});
    page.setFetchOffset(1);
    page.setFetchLimit(2);
    EXPECT_EQ(names(c->executeFetchRequest(page)), (QStringList{QStringLiteral("Banana"), QStringLiteral("Dive 9")}));
    EXPECT_EQ(c->countForFetchRequest(page), 2);
    // With five of the six skipped only one dive is left, so the page comes back shorter than its
    // limit of two.
    page.setFetchOffset(5);
    EXPECT_EQ(names(c->executeFetchRequest(page)), QStringList{QStringLiteral("dive 9")});
}

TEST_F(StoreFetch, DictionariesAggregatesAndIDs)
{
    THManagedObject *site =
        insert(*context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    THManagedObject *alpha =
        fetchOne(*context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Alpha"));
    // Only Alpha gets a site; the other three dives stay without one, which the missing value in
    // row 1 and the distinct count below depend on.
    alpha->setObjectForKey(QStringLiteral("site"), site);
    ASSERT_TRUE(context->save());

    THFetchRequest r = request();
    r.setPropertiesToFetch({QStringLiteral("name"), QStringLiteral("site")});
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(r);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
    // A to-one relationship appears in a dictionary as the object ID of its target, not as the
    // object itself.
    EXPECT_EQ(rows[0].value(QStringLiteral("site")).value<THManagedObjectID>(), site->objectID());
    EXPECT_FALSE(rows[1].value(QStringLiteral("site")).isValid());
    // Four dives hold only two different site values, Reef and none, so the dives without a site
    // collapse into a single row.
    THFetchRequest distinct(QStringLiteral("Dive"));
    distinct.setPropertiesToFetch({QStringLiteral("site")});
    distinct.setReturnsDistinctResults(true);
    EXPECT_EQ(context->executeFetchRequestForDictionaries(distinct).size(), 2);
    THError error;
    distinct.setPropertiesToFetch({QStringLiteral("buddies")});
    EXPECT_TRUE(context->executeFetchRequestForDictionaries(distinct, &error).isEmpty());
    EXPECT_EQ(error.code, THStoreErrorUnknownEntity);

    // Aggregates over the store, then over pending changes, then with a predicate.
    THFetchRequest all(QStringLiteral("Dive"));
    EXPECT_EQ(context->maxValueForKey(all, QStringLiteral("number")), QVariant(int('D')));
    EXPECT_EQ(context->minValueForKey(all, QStringLiteral("number")), QVariant(int('A')));
    // Left unsaved, so a maximum of 1000 can only come from pending changes. The predicate below
    // then excludes this dive, and the maximum falls back to Delta's 68.
    insert(*context, QStringLiteral("Dive"), {{QStringLiteral("number"), 1000}});
    EXPECT_EQ(context->maxValueForKey(all, QStringLiteral("number")), QVariant(1000));
    all.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("number < 100")));
    EXPECT_EQ(context->maxValueForKey(all, QStringLiteral("number")), QVariant(int('D')));
    // With no tanks to look at, the maximum is an invalid value and not zero.
    EXPECT_FALSE(context->maxValueForKey(THFetchRequest(QStringLiteral("Tank")), QStringLiteral("airStart")).isValid());
    EXPECT_FALSE(context->maxValueForKey(all, QStringLiteral("nope"), &error).isValid());
    EXPECT_EQ(error.code, THStoreErrorUnknownEntity);

    const auto ids =
        context->executeFetchRequestForObjectIDs(request(QStringLiteral("name == %@"), {QStringLiteral("Alpha")}));
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(ids[0], alpha->objectID());
    // An ID survives the trip through its URI form and still compares equal.
    EXPECT_EQ(THManagedObjectID::fromURIRepresentation(ids[0].URIRepresentation()), ids[0]);

    THFetchRequest unknown(QStringLiteral("Nope"));
    EXPECT_TRUE(context->executeFetchRequest(unknown, &error).isEmpty());
    EXPECT_EQ(error.code, THStoreErrorUnknownEntity);
    // A count that cannot be made is -1, which keeps it apart from the 0 of a known entity without
    // rows.
    EXPECT_EQ(context->countForFetchRequest(unknown), -1);
}

TEST_F(StoreFetch, ObjectIDsAcrossContextsAndStores)
{
    THManagedObject *alpha =
        fetchOne(*context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Alpha"));
    const THManagedObjectID id = alpha->objectID();

    // Another context on another coordinator of the same file.
    auto other = f.context();
    THManagedObject *same = other->objectWithID(id);
    ASSERT_TRUE(same);
    // Uniquing stops at the context: the same ID gives a different object in each one.
    EXPECT_NE(same, alpha);
    // This has to be checked before the name is read, because reading a value is what loads the
    // row.
    EXPECT_TRUE(same->isFault());
    EXPECT_EQ(same->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
    EXPECT_EQ(other->existingObjectWithID(id), same);

    // Ids of another store, of unknown entities, or of rows that are gone.
    THTest::LogCapture log;
    Fixture elsewhere;
    auto foreign = elsewhere.context();
    EXPECT_EQ(foreign->objectWithID(id), nullptr);
    EXPECT_EQ(context->objectWithID(THManagedObjectID(id.storeIdentifier(), QStringLiteral("Nope"), 1)), nullptr);
    EXPECT_EQ(context->objectWithID(THManagedObjectID()), nullptr);
    // No row has this key. objectWithID still gives an object, without looking for the row, and
    // its values then read as absent; existingObjectWithID does look, and reports that nothing was
    // found.
    const THManagedObjectID missing(id.storeIdentifier(), QStringLiteral("Dive"), 987654);
    THManagedObject *ghost = context->objectWithID(missing);
    ASSERT_TRUE(ghost);
    EXPECT_FALSE(ghost->valueForKey(QStringLiteral("name")).isValid());
    EXPECT_TRUE(ghost->objectsForKey(QStringLiteral("tanks")).isEmpty());
    THError error;
    EXPECT_EQ(context->existingObjectWithID(missing, &error), nullptr);
    EXPECT_EQ(error.code, THStoreErrorObjectNotFound);

    // Deleted in one context and saved: the other reads absent values, never crashes.
    THManagedObject *charlie =
        fetchOne(*other, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Charlie"));
    auto third = f.context();
    // Obtained before the deletion is saved, so this context holds an object whose row then
    // disappears underneath it.
    THManagedObject *stale = third->objectWithID(charlie->objectID());
    other->deleteObject(charlie);
    // The deletion is still unsaved here, yet its own context already treats the object as gone.
    EXPECT_EQ(other->existingObjectWithID(charlie->objectID()), nullptr);
    ASSERT_TRUE(other->save());
    EXPECT_FALSE(stale->valueForKey(QStringLiteral("name")).isValid());
    EXPECT_EQ(third->existingObjectWithID(charlie->objectID()), nullptr);
}

}

TEST_F(StoreFetch, PredicatesCompareRelatedObjectsByTheirIDs)
{
    THManagedObject *site =
        insert(*context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    THManagedObject *other =
        insert(*context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Wall")}});
    THManagedObject *alpha =
        fetchOne(*context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Alpha"));
    THManagedObject *charlie =
        fetchOne(*context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Charlie"));
    // Neither link is saved, so the predicates below have to match relationships that are still
    // pending, between dives in the store and sites that are not.
    alpha->setObjectForKey(QStringLiteral("site"), site);
    charlie->setObjectForKey(QStringLiteral("site"), other);

    // The ID can be compared through the objectID key or with the relationship itself; both forms
    // are tried, each with a different site, so that exactly one dive matches. QVariant::fromValue
    // is needed because QVariant does not convert implicitly from a custom type.
    EXPECT_EQ(names(context->executeFetchRequest(
                  request(QStringLiteral("site.objectID == %@"), {QVariant::fromValue(site->objectID())}))),
              QStringList{QStringLiteral("Alpha")});
    EXPECT_EQ(names(context->executeFetchRequest(
                  request(QStringLiteral("site == %@"), {QVariant::fromValue(other->objectID())}))),
              QStringList{QStringLiteral("Charlie")});
    EXPECT_TRUE(alpha->isKnownKey(QStringLiteral("objectID")));
}
