#pragma once

#include "platform/THError.h"

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// Other programs' SQLite files (a Diving Log logbook, a DiveMate store), opened so that reading
// them can neither change them nor run anything they hold: read-only, defensive mode, untrusted
// schema (no functions with side effects from views or triggers), no extensions, a cap on the
// size of one value. Statements bind every value; nothing read from outside is ever spliced into
// SQL. A connection belongs to the thread that opened it.
class THForeignSQLite {
public:
    enum class Mode {
        ReadOnly, // a user's file: never written
        ReadWrite, // a private copy made by the application itself
    };

    // The largest text or blob one column may hold (anything longer fails the statement).
    static constexpr int kMaximumValueLength = 64 * 1024 * 1024;
    // How long a statement waits for another program's lock on the file.
    static constexpr int kBusyTimeoutMs = 2000;

    THForeignSQLite() = default;
    ~THForeignSQLite();
    THForeignSQLite(const THForeignSQLite &) = delete;
    THForeignSQLite &operator=(const THForeignSQLite &) = delete;

    // Opens the file (never creating one) and checks that it is a database: a file that is
    // missing, unreadable or not SQLite gives false with *error naming the file and SQLite's
    // message.
    bool open(const QString &path, Mode mode, THError *error = nullptr);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

    // SQLite's message for the last failure on this connection.
    QString lastMessage() const;
    // An error in the foreign-file domain: "<what>: <SQLite's message>", naming the file.
    THError error(const QString &what) const;

    // Runs statements that return no rows (a private copy only). False with *error on failure.
    bool execute(const QString &sql, THError *error = nullptr);

    // Copies the whole database into a new file at path (a consistent snapshot, even while
    // another program has the file open). False with *error on failure.
    bool copyTo(const QString &path, THError *error = nullptr);

private:
    sqlite3 *m_db = nullptr;
    QString m_path;
};

// One prepared statement on a foreign connection, finalised when it goes.
class THForeignStatement {
public:
    THForeignStatement(const THForeignSQLite &db, const QString &sql);
    ~THForeignStatement();
    THForeignStatement(const THForeignStatement &) = delete;
    THForeignStatement &operator=(const THForeignStatement &) = delete;

    // False when the statement could not be prepared (the connection's message says why).
    bool isValid() const { return m_stmt != nullptr; }

    // Parameters count from 1.
    void bind(int index, qint64 value);
    void bind(int index, const QString &value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps to the next row; false at the end and on an error (failed() tells them apart).
    bool next();
    bool failed() const { return m_failed; }
    void reset();

    bool isNull(int column) const;
    // Texts are read as UTF-8; NULL gives a null QString.
    QString text(int column) const;
    // NULL gives the fallback.
    QString text(int column, const QString &fallback) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    int columnCount() const;

private:
    sqlite3_stmt *m_stmt = nullptr;
    bool m_failed = false;
};

namespace THForeignSQLiteErrors {
inline const QString domain = QStringLiteral("THForeignSQLite");
enum Code {
    OpenFailed = 1, // missing, unreadable or not a database
    QueryFailed = 2, // a statement could not be prepared or run
    CopyFailed = 3, // the private copy could not be made
};
}
