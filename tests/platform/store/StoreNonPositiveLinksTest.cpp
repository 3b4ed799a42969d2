// A file another program made (or damaged) may key rows 0 or below. Links to such rows are links
// like any other: every reader shows them, a deletion and its undo write them back, and the file
// reads them again. A 0 in a to-one column that leads to no row still reads as no link, as it
// always did.

#include "platform/StoreTestModel.h"

#include "platform/store/THColumnsByKey.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THKeyValueCoding.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THUndoManager.h"
#include "support/THRawSQLite.h"

#include <gtest/gtest.h>

using namespace StoreTest;

namespace {

const THEntityDescription::Storage &storage(const char *entity)
{
    return layout().entityForName(QLatin1String(entity))->storage();
}

QString toOneColumn(const char *entity, const char *relationship)
{
    const THEntityDescription *e = layout().entityForName(QLatin1String(entity));
    return e->storage().relationshipColumns[e->relationshipIndex(QLatin1String(relationship))];
}

// Gives the row of entity keyed from the key to in the closed file at path, with every row that
// names it: its lazy values, the links of other rows to it and its rows in join tables.
void rekey(const QString &path, const QString &entityName, qint64 from, qint64 to)
{
    THTest::RawSQLite db(path);
    const auto update = [&](const QString &table, const QString &column) {
        ASSERT_TRUE(db.exec(
            QStringLiteral("UPDATE \"%1\" SET \"%2\" = %3 WHERE \"%2\" = %4").arg(table, column).arg(to).arg(from)))
            << table.toStdString() << "." << column.toStdString();
    };
    for (const THEntityDescription *entity : layout().entities()) {
        const THEntityDescription::Storage &s = entity->storage();
        if (entity->name() == entityName) {
            update(s.table, QStringLiteral("Z_PK"));
            for (const QString &lazy : s.lazyTables)
                update(lazy, QStringLiteral("Z_PK"));
        }
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            if (entity->relationships()[j].destinationEntityName() != entityName)
                continue;
            if (!s.relationshipColumns.value(qsizetype(j)).isEmpty())
                update(s.table, s.relationshipColumns[qsizetype(j)]);
            else if (!s.joinTables.value(qsizetype(j)).isEmpty())
                update(s.joinTables[qsizetype(j)], s.joinOwnerSide[j] ? QStringLiteral("Z_B") : QStringLiteral("Z_A"));
        }
    }
}

QList<THManagedObject *> fetch(THManagedObjectContext &context, const char *entity, const char *format,
                               const QVariantList &arguments = {})
{
    THFetchRequest request{QLatin1String(entity)};
    request.setPredicate(THPredicate::predicateWithFormat(QLatin1String(format), arguments));
    return context.executeFetchRequest(request);
}

// What every reader finds linked to and from the dive keyed key: its site (a to-one link), its
// tank and its signature (their to-one links to it, one-to-many and one-to-one), its buddy (a
// many-to-many link), the links as the store's columns and fetches see them.
std::string linksOfDive(THManagedObjectContext &context, const THManagedObjectID &site, qint64 key)
{
    QStringList found;
    THManagedObject *dive = nullptr;
    for (THManagedObject *d : context.executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
        if (d->primaryKey() == key)
            dive = d;
    if (!dive)
        return "no dive";
    THManagedObject *reef = context.objectWithID(site);
    if (const THManagedObject *at = dive->objectForKey(QStringLiteral("site")))
        found << QStringLiteral("site ") + at->valueForKey(QStringLiteral("name")).toString();
    if (reef && reef->objectsForKey(QStringLiteral("dives")).contains(dive))
        found << QStringLiteral("listed at the site");
    for (const THManagedObject *tank : dive->objectsForKey(QStringLiteral("tanks")))
        found << QStringLiteral("tank %1 %2")
                     .arg(tank->valueForKey(QStringLiteral("airStart")).toInt())
                     .arg(tank->objectForKey(QStringLiteral("dive")) == dive ? QStringLiteral("linked back")
                                                                             : QStringLiteral("unlinked"));
    if (const THManagedObject *signature = dive->objectForKey(QStringLiteral("signature")))
        found << QStringLiteral("signature %1 %2")
                     .arg(signature->valueForKey(QStringLiteral("text")).toString(),
                          signature->objectForKey(QStringLiteral("dive")) == dive ? QStringLiteral("linked back")
                                                                                  : QStringLiteral("unlinked"));
    for (const THManagedObject *buddy : dive->objectsForKey(QStringLiteral("buddies")))
        found << QStringLiteral("buddy %1 %2")
                     .arg(buddy->valueForKey(QStringLiteral("name")).toString(),
                          buddy->objectsForKey(QStringLiteral("dives")).contains(dive) ? QStringLiteral("linked back")
                                                                                       : QStringLiteral("unlinked"));
    // Read by column, without objects.
    const THColumnsByKey tanks = THColumnsByKey::read(&context, QStringLiteral("Tank"), {QStringLiteral("dive")});
    const THColumnsByKey dives = THColumnsByKey::read(&context, QStringLiteral("Dive"), {QStringLiteral("site")});
    for (const qint64 tank : tanks.keys())
        if (!tanks.column(QStringLiteral("dive")).isNull(tank)
            && tanks.column(QStringLiteral("dive")).value(tank).value<THManagedObjectID>() == dive->objectID())
            found << QStringLiteral("tank column");
    const THColumnsByKey::Column siteColumn = dives.column(QStringLiteral("site"));
    found << QStringLiteral("site column ")
                 + (siteColumn.isNull(key)                                     ? QStringLiteral("none")
                    : siteColumn.value(key).value<THManagedObjectID>() == site ? QStringLiteral("the site")
                                                                               : QStringLiteral("another"));
    // Fetched by the store's own comparisons.
    found << QStringLiteral("fetched tanks %1")
                 .arg(fetch(context, "Tank", "dive == %@", {THKVC::fromObject(dive)}).size());
    found << QStringLiteral("fetched tanks by id %1")
                 .arg(fetch(context, "Tank", "dive == %@", {QVariant::fromValue(dive->objectID())}).size());
    if (fetch(context, "Dive", "site == nil").contains(dive))
        found << QStringLiteral("fetched without a site");
    return found.join(QStringLiteral("; ")).toStdString();
}

// What the file holds of the dive keyed key: its site's key, and the rows of tanks, signatures
// and buddies linked to it.
std::string heldInFile(const QString &path, qint64 key)
{
    THTest::RawSQLite db(path);
    const auto count = [&](const QString &table, const QString &column) {
        return db.column(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE \"%2\" = %3").arg(table, column).arg(key))
            .join(QString());
    };
    const THEntityDescription *dive = layout().entityForName(QStringLiteral("Dive"));
    const int buddies = dive->relationshipIndex(QStringLiteral("buddies"));
    return QStringList{
        QStringLiteral("site ")
            + db.column(QStringLiteral("SELECT ifnull(\"%1\", 'none') FROM \"%2\" WHERE Z_PK = %3")
                            .arg(toOneColumn("Dive", "site"), storage("Dive").table)
                            .arg(key))
                  .join(QString()),
        QStringLiteral("tanks ") + count(storage("Tank").table, toOneColumn("Tank", "dive")),
        QStringLiteral("signatures ") + count(storage("Signature").table, toOneColumn("Signature", "dive")),
        QStringLiteral("buddies ")
            + count(dive->storage().joinTables[buddies],
                    dive->storage().joinOwnerSide[size_t(buddies)] ? QStringLiteral("Z_A") : QStringLiteral("Z_B"))}
        .join(QStringLiteral("; "))
        .toStdString();
}

TEST(StoreNonPositiveLinks, LinksToRowsKeyedZeroOrBelowShowAndComeBackWhole)
{
    // Three dives at the reef, each with a tank, a signature and a buddy. Then the first dive is
    // keyed 0, the second -5 and the reef -7; the third dive's site column holds 0, which leads
    // to no site (no site is keyed 0).
    Fixture f;
    qint64 keys[3] = {};
    qint64 reefKey = 0;
    {
        auto context = f.context();
        THManagedObject *reef =
            insert(*context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        THManagedObject *ann =
            insert(*context, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
        for (int i = 0; i < 3; ++i) {
            THManagedObject *dive = insert(*context, QStringLiteral("Dive"), {{QStringLiteral("number"), i + 1}});
            dive->setObjectForKey(QStringLiteral("site"), reef);
            insert(*context, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 200 + i}})
                ->setObjectForKey(QStringLiteral("dive"), dive);
            insert(*context, QStringLiteral("Signature"), {{QStringLiteral("text"), QStringLiteral("S%1").arg(i)}})
                ->setObjectForKey(QStringLiteral("dive"), dive);
            dive->addObjectForKey(QStringLiteral("buddies"), ann);
            keys[i] = dive->primaryKey();
        }
        reefKey = reef->primaryKey();
        ASSERT_TRUE(context->save());
    }
    rekey(f.path, QStringLiteral("Dive"), keys[0], 0);
    rekey(f.path, QStringLiteral("Dive"), keys[1], -5);
    rekey(f.path, QStringLiteral("Site"), reefKey, -7);
    ASSERT_TRUE(THTest::RawSQLite(f.path).exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = 0 WHERE Z_PK = %3")
                                                   .arg(storage("Dive").table, toOneColumn("Dive", "site"))
                                                   .arg(keys[2])));
    if (HasFatalFailure())
        return;

    const auto linked = [](int i) {
        return QStringList{QStringLiteral("site Reef"),
                           QStringLiteral("listed at the site"),
                           QStringLiteral("tank %1 linked back").arg(200 + i),
                           QStringLiteral("signature S%1 linked back").arg(i),
                           QStringLiteral("buddy Ann linked back"),
                           QStringLiteral("tank column"),
                           QStringLiteral("site column the site"),
                           QStringLiteral("fetched tanks 1"),
                           QStringLiteral("fetched tanks by id 1")}
            .join(QStringLiteral("; "))
            .toStdString();
    };
    // A 0 that leads to no site reads as no site, by every reader.
    const std::string unsited =
        QStringList{QStringLiteral("tank 202 linked back"),  QStringLiteral("signature S2 linked back"),
                    QStringLiteral("buddy Ann linked back"), QStringLiteral("tank column"),
                    QStringLiteral("site column none"),      QStringLiteral("fetched tanks 1"),
                    QStringLiteral("fetched tanks by id 1"), QStringLiteral("fetched without a site")}
            .join(QStringLiteral("; "))
            .toStdString();
    struct Row {
        const char *name;
        qint64 key;
        std::string links;
    };
    const Row rows[] = {{"dive keyed 0", 0, linked(0)},
                        {"dive keyed -5", -5, linked(1)},
                        {"site column holding 0 with no site keyed 0", keys[2], unsited}};
    const auto reefID = [](THManagedObjectContext &context) {
        const QList<THManagedObject *> found = fetch(context, "Site", "name == 'Reef'");
        return found.isEmpty() ? THManagedObjectID() : found.first()->objectID();
    };
    std::string held[3];
    for (size_t r = 0; r < std::size(rows); ++r)
        held[r] = heldInFile(f.path, rows[r].key);
    ASSERT_EQ(held[0].substr(0, 8), "site -7;");
    ASSERT_EQ(held[2].substr(0, 7), "site 0;");

    auto context = f.context();
    auto undo = std::make_shared<THUndoManager>();
    context->setUndoManager(undo);
    for (const Row &row : rows)
        EXPECT_EQ(linksOfDive(*context, reefID(*context), row.key), row.links) << row.name << ", as read";

    // Both dives deleted in one step: they leave the file with their tanks, signatures and
    // buddy links.
    undo->beginUndoGrouping();
    for (const qint64 key : {qint64(0), qint64(-5)})
        for (THManagedObject *dive : context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            if (dive->primaryKey() == key)
                context->deleteObject(dive);
    undo->endUndoGrouping();
    context->processPendingChanges();
    ASSERT_TRUE(context->save());
    const std::string nothing = "site ; tanks 0; signatures 0; buddies 0";
    EXPECT_EQ(heldInFile(f.path, 0), nothing);
    EXPECT_EQ(heldInFile(f.path, -5), nothing);

    // Undone and saved: the file holds every link again, as another program wrote it.
    undo->undo();
    ASSERT_TRUE(context->save());
    for (size_t r = 0; r < std::size(rows); ++r) {
        EXPECT_EQ(heldInFile(f.path, rows[r].key), held[r]) << rows[r].name << ", undone";
        EXPECT_EQ(linksOfDive(*context, reefID(*context), rows[r].key), rows[r].links) << rows[r].name << ", undone";
    }

    // The file read afresh shows them again.
    context.reset();
    auto reopened = f.context();
    for (const Row &row : rows)
        EXPECT_EQ(linksOfDive(*reopened, reefID(*reopened), row.key), row.links) << row.name << ", reopened";
}

}
