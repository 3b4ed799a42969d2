#pragma once

// A logbook file whose key counters are at the end of their range, as the tests of a store that
// has no keys left use it: the store's message, the counters used up, and every table's row
// count to show that the file stayed exactly as it was.

#include "model/THDataModel.h"
#include "platform/THLocalization.h"
#include "support/THRawSQLite.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace THTest {

inline QString noKeysMessage()
{
    return THLocalized(QStringLiteral("StoreErrorNoKeyLeft"));
}

// Every table of the logbook file with its number of rows, "table=count".
inline QStringList tableCounts(const QString &path)
{
    RawSQLite db(path);
    QStringList counts;
    for (const QString &table :
         db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                  "ORDER BY name")))
        counts << table + QLatin1Char('=')
                      + db.column(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).value(0);
    return counts;
}

// Puts the key counter of every entity of the closed logbook file at the end of the key range.
inline void useUpKeys(const QString &path)
{
    RawSQLite db(path);
    const THManagedObjectModelPtr &model = THDataModel::currentModel();
    for (int e = 0; e < model->entityCount(); ++e)
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) "
                                           "VALUES ('%1', 9223372036854775807)")
                                .arg(model->entityAt(e)->name())));
}

} // namespace THTest
