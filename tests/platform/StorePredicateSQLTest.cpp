// Predicates and sorts that SQLite answers give the same objects, in the same order, as the
// same predicate evaluated in memory: on a clean context, and on one with unsaved changes.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THSQLPredicateTranslator.h"

#include <QFile>
#include <sqlite3.h>

using namespace StoreTest;

namespace {

// Fixed and in UTC, so that neither the day of the run nor the local time zone moves a date across
// a limit in the predicates.
const QDateTime kBase = QDateTime(QDate(2023, 5, 1), QTime(9, 0), Qt::UTC);

// Dives with every kind of value and gap, at two sites and none, with tanks and buddies.
void writeLogbook(const Fixture &f)
{
    // Written through a context of its own, so a test's context starts with none of these objects
    // registered.
    auto c = f.context();
    THManagedObject *reef = insert(*c, "Site", {{"name", "Reef"}});
    THManagedObject *wreck = insert(*c, "Site", {{"name", "Wreck"}});
    THManagedObject *ann = insert(*c, "Buddy", {{"name", "Ann"}});
    THManagedObject *bob = insert(*c, "Buddy", {{"name", "Bob"}});
    THManagedObject *asa = insert(*c, "Buddy", {{"name", QString::fromUtf8("Åsa")}});
    const struct {
        // A default QVariant leaves the attribute without a value, which is not the same as the
        // empty name of the fifth dive.
        QVariant name, number, depth, flag, big, ratio;
        // Days after kBase; a negative number leaves the dive without a date, as for Night.
        int day;
        THManagedObject *site;
        // The airStart of one tank per entry. Café has one tank without a value, Night has no tank
        // at all: cases that ANY tanks.airStart == nil has to tell apart.
        QList<QVariant> tanks;
        QList<THManagedObject *> buddies;
    } dives[] = {
        {"Blue Hole", 1, 31.5, true, qlonglong(1) << 40, 0.75f, 3, reef, {200, 180}, {ann, bob}},
        {"blue hole", 2, 12.0, false, -5LL, 0.25f, 1, reef, {150}, {asa}},
        {QString::fromUtf8("Café"), 3, QVariant(), true, 0LL, 0.5f, 7, wreck, {QVariant()}, {}},
        {QVariant(), 4, 18.0, QVariant(), QVariant(), QVariant(), 2, nullptr, {}, {bob}},
        {"", 5, 40.2, false, 7LL, 1.0f, 9, wreck, {220, 100}, {ann}},
        {"Wreck dive", 3, 25.0, true, 3LL, 0.125f, 5, nullptr, {90}, {ann, asa}},
        {"Night", QVariant(), 9.5, false, 12LL, 0.6f, -1, reef, {}, {}},
    };
    for (const auto &d : dives) {
        THManagedObject *dive = insert(*c, "Dive",
                                       {{"name", d.name},
                                        {"number", d.number},
                                        {"depth", d.depth},
                                        {"flag", d.flag},
                                        {"big", d.big},
                                        {"ratio", d.ratio}});
        if (d.day >= 0)
            dive->setValueForKey("date", kBase.addDays(d.day));
        if (d.site)
            dive->setObjectForKey("site", d.site);
        // Tanks are linked from their own to-one side, buddies from the dive's to-many side, so
        // links made from either end are in the file.
        for (const QVariant &air : d.tanks)
            insert(*c, "Tank", {{"airStart", air}})->setObjectForKey("dive", dive);
        for (THManagedObject *b : d.buddies)
            dive->addObjectForKey("buddies", b);
    }
    // ASSERT_TRUE leaves only this function, which must therefore return void; the calling test
    // goes on.
    ASSERT_TRUE(c->save());
}

// Carries no expected objects: the tests work those out in memory, so a new case needs only its
// text, its arguments and the flag.
struct PredicateCase {
    const char *format;
    QVariantList arguments;
    bool translated; // answered wholly by SQLite
};

// Arguments that name objects are made per context.
QList<PredicateCase> cases()
{
    // The flag tells whether the whole predicate became SQL, not whether the fetch works: cases
    // marked false must still give the right objects. A constant of the wrong kind is the fine
    // point: compared alone (name == 3) it is left to memory, while inside a list (name IN
    // {'Night', 3}) the predicate is still translated.
    return {
        {"number == 3", {}, true},
        {"number != 3", {}, true},
        {"number > 2", {}, true},
        {"number <= 2", {}, true},
        {"depth < 20.5", {}, true},
        {"depth == nil", {}, true},
        {"depth != nil", {}, true},
        {"flag == YES", {}, true},
        {"flag == NO", {}, true},
        {"flag != YES", {}, true},
        {"big >= %lld", {qlonglong(3)}, true},
        {"ratio > 0.5", {}, true},
        {"date > %@", {kBase.addDays(4)}, true},
        {"date == nil", {}, true},
        {"number IN {1, 3, 'x'}", {}, true},
        {"number IN {}", {}, true},
        {"NOT (number IN {1, 3})", {}, true},
        {"depth IN {12, 25.0}", {}, true},
        {"name == 'Blue Hole'", {}, true},
        {"name != 'Blue Hole'", {}, true},
        {"name ==[c] 'blue hole'", {}, true},
        {"name ==[cd] 'cafe'", {}, true},
        {"name BEGINSWITH 'Bl'", {}, true},
        {"name BEGINSWITH[c] 'bl'", {}, true},
        {"name CONTAINS[cd] 'AFE'", {}, true},
        {"name ENDSWITH 'hole'", {}, true},
        {"name LIKE '*ue H?le'", {}, true},
        {"name LIKE[c] 'BLUE*'", {}, true},
        {"name MATCHES '.*e.*'", {}, true},
        {"name IN {'Wreck dive', 'Night'}", {}, true},
        {"name IN[c] {'café', 'NIGHT'}", {}, true},
        {"NOT (name IN {'Wreck dive', 'Night', ''})", {}, true},
        {"name IN {'Night', 3}", {}, true},
        {"site.name IN {'Reef'}", {}, true},
        {"ANY buddies.name IN {'Ann', 'Åsa'}", {}, true},
        {"name < 'C'", {}, true},
        {"name == ''", {}, true},
        {"name == nil", {}, true},
        {"name == 3", {}, false},
        {"number == 'x'", {}, false},
        {"site.name == 'Reef'", {}, true},
        {"site.name ==[c] 'REEF'", {}, true},
        {"site.name != 'Reef'", {}, true},
        {"site == nil", {}, true},
        {"site != nil", {}, true},
        {"ANY tanks.airStart > 150", {}, true},
        {"ANY tanks.airStart == nil", {}, true},
        {"ANY tanks.airStart != nil", {}, true},
        {"ANY buddies.name ==[c] 'ann'", {}, true},
        {"ANY buddies.name BEGINSWITH[cd] 'a'", {}, true},
        {"NONE buddies.name == 'Bob'", {}, true},
        {"ANY tanks.dive.site.name == 'Wreck'", {}, true},
        {"depth > 30 AND ANY buddies.name ==[c] %@", {"bob"}, true},
        {"number > 1 AND name BEGINSWITH 'B'", {}, true},
        {"number > 3 OR ANY buddies.name == 'Bob'", {}, true},
        {"NOT (depth > 15)", {}, true},
        {"NOT (name == 'Blue Hole')", {}, true},
        {"NOT (site.name == 'Reef') AND flag == YES", {}, true},
        {"TRUEPREDICATE", {}, true},
        {"FALSEPREDICATE", {}, true},
        // Parts only memory answers: the rest still narrows the rows, or memory does it all.
        {"number > 1 AND displayName BEGINSWITH 'B'", {}, false},
        {"tanks.@count > 0", {}, false},
        {"SUBQUERY(tanks, $t, $t.airStart > 100).@count == 1", {}, false},
        {"ALL tanks.airStart > 100", {}, false},
        {"number > 3 OR label CONTAINS 'Wreck'", {}, false},
        {"NOT (displayName == 'Unnamed')", {}, false},
        {"name == displayName", {}, false},
    };
}

// Keeps the order of the objects, so that comparing two results compares their order as well.
QList<THManagedObjectID> ids(const QList<THManagedObject *> &objects)
{
    QList<THManagedObjectID> out;
    for (THManagedObject *o : objects)
        out.append(o->objectID());
    return out;
}

// What memory answers: every object of the fetch without a predicate, judged one by one.
QList<THManagedObjectID> inMemory(THManagedObjectContext &c, const THPredicatePtr &predicate)
{
    // Follows the order of the unfiltered fetch, so a fetch with a predicate is also held to that
    // order. As a side effect, every dive is registered in c afterwards.
    QList<THManagedObjectID> out;
    for (THManagedObject *o : c.executeFetchRequest(THFetchRequest("Dive")))
        if (predicate->evaluateWithObject(o))
            out.append(o->objectID());
    return out;
}

// A text that does not parse is recorded as a failure and gives null. The callers skip such a
// case, so one bad text does not end the whole table.
THPredicatePtr parse(const PredicateCase &c)
{
    THError error;
    THPredicatePtr p = THPredicate::predicateWithFormat(QString::fromLatin1(c.format), c.arguments, &error);
    EXPECT_TRUE(p) << c.format << ": " << error.toString().toStdString();
    return p;
}

}

// Each case is checked three ways: the translator's own verdict, the fetch and count in a context
// that already holds the dives, and the fetch in a new one.
TEST(StorePredicateSQL, EveryPredicateGivesTheSameObjectsBothWays)
{
    Fixture f;
    writeLogbook(f);
    auto c = f.context();
    const THEntityDescription *dive = c->persistentStoreCoordinator()->managedObjectModel()->entityForName("Dive");
    QList<PredicateCase> all = cases();
    // Objects of this context and ids as constants.
    THManagedObject *reef = fetchOne(*c, "Site", "name", "Reef");
    // An object may be given as itself or as its id, so the cases from here on use both forms, and
    // one list mixes them.
    all.append({"site == %@", {THKVC::fromObject(reef)}, true});
    all.append({"site != %@", {QVariant::fromValue(reef->objectID())}, true});
    THManagedObject *wreck = fetchOne(*c, "Site", "name", "Wreck");
    all.append({"site IN %@", {QVariantList{THKVC::fromObject(reef), QVariant::fromValue(wreck->objectID())}}, true});
    all.append({"NOT (site IN %@)", {QVariantList{THKVC::fromObject(wreck)}}, true});
    // The list holds the id of the third dive and, beside it, a Site. Its key belongs to another
    // entity, so it must not be taken for the key of a dive.
    all.append({"SELF IN %@",
                {QVariantList{QVariant::fromValue(ids(c->executeFetchRequest(THFetchRequest("Dive"))).value(2)),
                              THKVC::fromObject(reef)}},
                true});
    for (const PredicateCase &k : std::as_const(all)) {
        const THPredicatePtr predicate = parse(k);
        if (!predicate)
            continue;
        // Turns a constant into an entity and a primary key. The entity goes with the key because
        // a key alone does not say which table it belongs to; returning false says that the
        // constant is no object.
        THSQLPredicateTranslator translator(dive, [&](const QVariant &v, const THEntityDescription **e, qint64 *pk) {
            if (v.metaType() == QMetaType::fromType<THManagedObjectID>()) {
                *e = c->persistentStoreCoordinator()->managedObjectModel()->entityForName(
                    v.value<THManagedObjectID>().entityName());
                *pk = v.value<THManagedObjectID>().primaryKey();
                return true;
            }
            // Anything that is not a managed object ends as null here and is reported as no
            // object.
            auto *o = dynamic_cast<THManagedObject *>(THKVC::objectFromValue(v));
            if (!o)
                return false;
            *e = o->entity();
            *pk = o->objectID().primaryKey();
            return true;
        });
        THStoreQuery query;
        // The query is only inspected, with its condition shown on failure; the fetches below go
        // through the context instead.
        EXPECT_EQ(translator.translate(predicate, &query), k.translated) << k.format << "\n"
                                                                         << query.where.toStdString();
        THFetchRequest request("Dive");
        request.setPredicate(predicate);
        // Worked out first, so the fetch after it meets dives that are already registered.
        const QList<THManagedObjectID> expected = inMemory(*c, predicate);
        EXPECT_EQ(ids(c->executeFetchRequest(request)), expected) << k.format;
        // The count is a separate call, and has to agree even where SQLite answers only part of
        // the predicate.
        EXPECT_EQ(c->countForFetchRequest(request), expected.size()) << k.format;
        // A new context, where nothing is registered yet, answers as memory does there (objects
        // of the first context are none of its own).
        auto fresh = f.context();
        // Must run before inMemory on the same context, which would register every dive and undo
        // the point of a new context.
        const QList<THManagedObjectID> freshResult = ids(fresh->executeFetchRequest(request));
        EXPECT_EQ(freshResult, inMemory(*fresh, predicate)) << k.format;
    }
}

// A list of values or objects is looked up through the column's index, as a list of keys read
// in runs (the statistics read a large logbook's tank rows so) would otherwise read the whole
// table once per run.
TEST(StorePredicateSQL, ListsAreLookedUpThroughTheColumnsIndex)
{
    Fixture f;
    writeLogbook(f);
    auto c = f.context();
    const auto model = c->persistentStoreCoordinator()->managedObjectModel();
    const QList<THManagedObject *> dives = c->executeFetchRequest(THFetchRequest("Dive"));
    // The first case below takes dives[0] and dives[1].
    ASSERT_GE(dives.size(), 2);
    const struct {
        const char *entity, *format;
        QVariantList arguments;
        const char *indexed; // an attribute given an index here (to-one keys have theirs)
    } cases[] = {
        {"Tank",
         "dive IN %@",
         {QVariantList{THKVC::fromObject(dives[0]), QVariant::fromValue(dives[1]->objectID())}},
         nullptr},
        {"Dive", "number IN {1, 3}", {}, "number"},
        {"Dive", "name IN {'Night', 'Wreck dive'}", {}, "name"},
    };
    for (const auto &k : cases) {
        const THEntityDescription *entity = model->entityForName(QString::fromLatin1(k.entity));
        ASSERT_NE(entity, nullptr);
        // A connection of the test's own to the same file, used to add the index and ask for the
        // plan.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(f.path).constData(), &db), SQLITE_OK);
        // With no attribute named, the loop ends at once: the Tank case relies on the index its
        // to-one key already has.
        for (size_t i = 0; k.indexed && i < entity->attributes().size(); ++i)
            if (entity->attributes()[i].name() == QLatin1String(k.indexed)) {
                // The column names are looked up by the attribute's position, so i must index both
                // lists alike.
                const QString column = entity->storage().attributeColumns[int(i)];
                const QByteArray ddl = QStringLiteral("CREATE INDEX IF NOT EXISTS \"I_%1\" ON \"%2\" (\"%1\")")
                                           .arg(column, entity->storage().table)
                                           .toUtf8();
                ASSERT_EQ(sqlite3_exec(db, ddl.constData(), nullptr, nullptr, nullptr), SQLITE_OK)
                    << sqlite3_errmsg(db);
            }
        THSQLPredicateTranslator translator(entity, [&](const QVariant &v, const THEntityDescription **e, qint64 *pk) {
            // An object held as itself gives only a default id here and is replaced by its own id
            // on the next lines.
            THManagedObjectID id = v.value<THManagedObjectID>();
            if (auto *o = dynamic_cast<THManagedObject *>(THKVC::objectFromValue(v)))
                id = o->objectID();
            *e = model->entityForName(id.entityName());
            *pk = id.primaryKey();
            return *e != nullptr;
        });
        THStoreQuery query;
        // Has to be translated wholly: otherwise the condition would cover only a part, and its
        // plan would say nothing about the list.
        ASSERT_TRUE(
            translator.translate(THPredicate::predicateWithFormat(QString::fromLatin1(k.format), k.arguments), &query))
            << k.format;
        // Values left unbound are NULL: the plan is the same.
        const QByteArray sql = QStringLiteral("EXPLAIN QUERY PLAN SELECT t.Z_PK FROM \"%1\" t%2 WHERE %3")
                                   .arg(entity->storage().table, query.joins, query.where)
                                   .toUtf8();
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        QStringList plan;
        // Each row of EXPLAIN QUERY PLAN is one step of the plan, and column 3 holds its text.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            plan << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
        // Finalized before the close, as sqlite3_close refuses to close a connection that still
        // has statements.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        const QString steps = plan.join(QStringLiteral("; "));
        // A full read of the table would show as SCAN t. Asking for INDEX as well rules out a
        // search by INTEGER PRIMARY KEY, which also begins with SEARCH t USING.
        EXPECT_TRUE(steps.startsWith(QLatin1String("SEARCH t USING")) && steps.contains(QLatin1String("INDEX")))
            << k.format << ": " << steps.toStdString();
    }
}

TEST(StorePredicateSQL, OnlyTheRowsThatMatchAreRead)
{
    Fixture f;
    writeLogbook(f);
    auto c = f.context();
    THFetchRequest request("Dive");
    request.setPredicate(THPredicate::predicateWithFormat("number == 3 AND ANY buddies.name == 'Ann'"));
    // Two dives have number 3, Café and Wreck dive, but only Wreck dive has Ann as a buddy. The
    // fetch must come before the count of registered objects, which is what it is judged by.
    ASSERT_EQ(c->executeFetchRequest(request).size(), 1);
    EXPECT_EQ(c->registeredObjects().size(), 1) << "no other dive, tank or buddy was made";
}

TEST(StorePredicateSQL, UnsavedChangesAreJudgedInMemory)
{
    Fixture f;
    writeLogbook(f);
    auto c = f.context();
    THManagedObject *night = fetchOne(*c, "Dive", "name", "Night");
    THManagedObject *cafe = fetchOne(*c, "Dive", "name", QString::fromUtf8("Café"));
    // In the file this dive is still Night at 9.5, so SQLite alone would miss it for name
    // BEGINSWITH 'Bl', which it now meets.
    night->setValueForKey("name", "Blue Night");
    night->setValueForKey("depth", 35.0);
    // The opposite case: the file still has the row, and SQLite would still find it for number ==
    // 3.
    c->deleteObject(cafe);
    // Has no row in the file yet, so only the context can add it to a result.
    insert(*c, "Dive", {{"name", "Blue Lagoon"}, {"number", 8}, {"depth", 33.0}});
    // Changes the answer for dives that are not changed themselves: the dive with the empty name
    // now meets site.name == 'Reef'. The buddy renamed next does the same across a to-many
    // relationship.
    fetchOne(*c, "Site", "name", "Wreck")->setValueForKey("name", "Reef");
    fetchOne(*c, "Buddy", "name", "Bob")->setValueForKey("name", "Robert");
    // Nothing is saved before this loop, so file and context differ for every case. The translated
    // flag is not looked at here.
    for (const PredicateCase &k : cases()) {
        const THPredicatePtr predicate = parse(k);
        if (!predicate)
            continue;
        THFetchRequest request("Dive");
        request.setPredicate(predicate);
        const QList<THManagedObjectID> expected = inMemory(*c, predicate);
        EXPECT_EQ(ids(c->executeFetchRequest(request)), expected) << k.format;
        EXPECT_EQ(c->countForFetchRequest(request), expected.size()) << k.format;
    }
}

TEST(StorePredicateSQL, SortsAndWindowsMatchTheSortInMemory)
{
    Fixture f;
    writeLogbook(f);
    // Number 3 is shared by Café, without a depth, and Wreck dive at 25.0, so the second key of
    // the third sort decides, with a missing value on one side.
    const QList<QList<THSortDescriptor>> sorts = {
        {THSortDescriptor("date")},
        {THSortDescriptor("date", false)},
        {THSortDescriptor("number"), THSortDescriptor("depth", false)},
        {THSortDescriptor("flag"), THSortDescriptor("name")}, // a text key: sorted in memory
    };
    // Each round takes a new context, and the changes of the second are never saved, so both start
    // from the same file.
    for (bool dirty : {false, true}) {
        auto c = f.context();
        if (dirty) {
            insert(*c, "Dive", {{"name", "Late"}, {"number", 2}, {"date", kBase.addDays(4)}});
            fetchOne(*c, "Dive", "name", "Night")->setValueForKey("date", kBase.addDays(6));
        }
        for (const auto &sort : sorts) {
            QList<THManagedObject *> expected = c->executeFetchRequest(THFetchRequest("Dive"));
            // Sorts the list in place, which makes it the reference for the full fetch and for the
            // window.
            THSortDescriptor::sortObjects(expected, sort);
            THFetchRequest request("Dive");
            request.setSortDescriptors(sort);
            // Compares the objects themselves, which works because both lists come from the same
            // context.
            EXPECT_EQ(c->executeFetchRequest(request), expected) << sort.first().keyPath().toStdString() << dirty;
            request.setFetchOffset(2);
            request.setFetchLimit(3);
            // Skips two and takes three, at indexes 2 to 4. With unsaved changes, the ascending
            // date sort has days 3, 4 and 5 there, and day 4 is the unsaved Late: a window cut
            // from the file's rows alone would leave it out.
            EXPECT_EQ(c->executeFetchRequest(request), expected.mid(2, 3))
                << sort.first().keyPath().toStdString() << dirty;
        }
    }
}
