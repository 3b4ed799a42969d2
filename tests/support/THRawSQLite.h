#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace THTest {

// A connection of its own to a logbook file, for what the store does not show: its indexes and
// the plans SQLite makes for its queries. Failures are test failures.
class RawSQLite {
public:
    explicit RawSQLite(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    ~RawSQLite() { sqlite3_close(m_db); }
    RawSQLite(const RawSQLite &) = delete;
    RawSQLite &operator=(const RawSQLite &) = delete;

    // The first column of every row of sql as text, with the texts bound in order.
    QStringList column(const QString &sql, const QStringList &texts = {}) { return rowTexts(sql, texts, 0); }
    // SQLite's plan for sql: its steps, joined by "; ".
    QString plan(const QString &sql)
    {
        return rowTexts(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, {}, 3).join(QStringLiteral("; "));
    }
    bool exec(const QString &sql)
    {
        return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    QStringList rowTexts(const QString &sql, const QStringList &texts, int column)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql.toStdString();
            return {};
        }
        for (int i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(stmt, i + 1, texts[i].toUtf8().constData(), -1, SQLITE_TRANSIENT);
        QStringList rows;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
        sqlite3_finalize(stmt);
        return rows;
    }

    sqlite3 *m_db = nullptr;
};

}
