#pragma once

#include "platform/THError.h"

#include <QByteArray>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

// Other programs' SQLite files (a Diving Log logbook, a Suunto DM4 database, a DiveMate store,
// the phone's logbook), opened so that reading them can neither change them nor run anything
// they hold, and so that the work a file can cause is bounded:
// - read-only, defensive mode, untrusted schema (no functions with side effects from views or
//   triggers), no extensions, no triggers, nothing attached;
// - the tables a reader names must be plain stored tables (requirePlainTables): a view, a
//   virtual table or a computed column in place of one refuses the file, so every value read
//   is stored in the file and the work follows the file's size;
// - a cap on the size of one value and on the shapes of statements;
// - a progress handler that stops a statement when the caller cancels, when one call into
//   SQLite runs longer than kStepBudget, or when the connection has worked longer than its
//   budget in all. The statement then fails like any other and interruption() says why.
// Statements bind every value; nothing read from outside is ever spliced into SQL. A connection
// belongs to one thread at a time; only the cancel request may come from another.
class THForeignSQLite {
public:
    enum class Mode {
        ReadOnly, // a user's file: never written
        ReadWrite, // a private copy made by the application itself
    };
    enum class Interruption {
        None,
        Cancelled, // the cancel request answered true
        OverBudget, // a step or the connection as a whole worked too long
    };

    // The largest text or blob one column may hold (anything longer fails the statement). A
    // day-long profile sampled every second is about 1 MB; pictures are stored scaled down.
    static constexpr int kMaximumValueLength = 16 * 1024 * 1024;
    // How long a statement waits for another program's lock on the file.
    static constexpr int kBusyTimeoutMs = 2000;
    // How long one call into SQLite (one row, one preparation) may work.
    static constexpr std::chrono::milliseconds kStepBudget{10'000};
    // How long a connection may work in SQLite in all, unless setWorkBudget says otherwise.
    static constexpr std::chrono::milliseconds kDefaultWorkBudget{180'000};

    THForeignSQLite() = default;
    ~THForeignSQLite();
    THForeignSQLite(const THForeignSQLite &) = delete;
    THForeignSQLite &operator=(const THForeignSQLite &) = delete;

    // The largest user's file read (ReadOnly: it is read into memory whole), and the largest
    // log or journal beside it.
    static constexpr qint64 kMaximumFileBytes = qint64(1) << 30;

    // Opens the file (never creating one) and checks that it is a database: a file that is
    // missing, unreadable or not SQLite gives false with *error naming the file and SQLite's
    // message. ReadOnly reads the file whole through one opening (THInputFile), and works on
    // those bytes: what is not a regular file (code NotAFile) is refused without waiting on it,
    // and a read that fails part-way (ReadFailed) gives no database. The write-ahead log and
    // the rollback journal beside the file (its program has it open, or stopped part-way
    // through a change) are read with it, and what is worked on is what SQLite reads of them
    // all: the log's changes in, a half-made change rolled back. That happens on a copy in a
    // private folder; the user's files are never written. Files that change on every reading
    // (their program is writing) are refused (BeingWritten).
    [[nodiscard]] bool open(const QString &path, Mode mode, THError *error = nullptr);

    // For tests: called on the reading thread after each reading of a user's file and the
    // files beside it, before they are checked for changes (attempt counts from 1). Empty
    // (the default) calls nothing.
    static void setSnapshotHookForTesting(std::function<void(int attempt)> hook);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

    // Asked while SQLite works (from the connection's thread): true stops the statement. The
    // function may read state other threads set. Kept across open and close.
    void setCancelRequest(std::function<bool()> shouldCancel) { m_shouldCancel = std::move(shouldCancel); }
    // The connection's whole budget of work in SQLite, counted from the next open.
    void setWorkBudget(std::chrono::milliseconds budget) { m_workBudget = budget; }
    // Why the last statement was stopped, if it was (cleared by the next open).
    Interruption interruption() const { return m_interruption; }

    // Each table that exists must be a plain stored table: false with *error (code NotPlainTable,
    // naming the table) for a view, a virtual table or a table with computed columns. A table
    // the file lacks passes only when optional lists it. Names compare without regard to case,
    // as SQLite's do.
    [[nodiscard]] bool requirePlainTables(const QStringList &tables, const QStringList &optional,
                                          THError *error = nullptr) const;
    // Whether the file has a table (of any kind) of that name.
    bool hasTable(const QString &table) const;

    // SQLite's message for the last failure on this connection, or what stopped it.
    QString lastMessage() const;
    // An error in the foreign-file domain: "<what>: <the message>", naming the file. Its code is
    // Cancelled or OverBudget when the work was stopped, else QueryFailed.
    THError error(const QString &what) const;

    // Runs statements that return no rows (a private copy only). False with *error on failure.
    [[nodiscard]] bool execute(const QString &sql, THError *error = nullptr);

    // Copies the whole database into a new file at path (a consistent snapshot, even while
    // another program has the file open). False with *error on failure.
    [[nodiscard]] bool copyTo(const QString &path, THError *error = nullptr);

    // Brackets of a call into SQLite, for the budget (used by the statements).
    void beginWork() const;
    void endWork() const;
    // Keeps SQLite's message of a call that just failed (finalising another statement later
    // clears SQLite's own).
    void noteFailure() const;

private:
    static int progress(void *connection);
    bool shouldInterrupt() const;

    sqlite3 *m_db = nullptr;
    QString m_path;
    std::function<bool()> m_shouldCancel;
    std::chrono::milliseconds m_workBudget = kDefaultWorkBudget;
    mutable std::chrono::steady_clock::duration m_spent{};
    mutable std::chrono::steady_clock::time_point m_workStarted{};
    mutable int m_depth = 0;
    mutable Interruption m_interruption = Interruption::None;
    mutable QString m_lastFailure;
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
    const THForeignSQLite *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_failed = false;
};

namespace THForeignSQLiteErrors {
inline const QString domain = QStringLiteral("THForeignSQLite");
enum Code {
    OpenFailed = 1, // missing, unreadable or not a database
    QueryFailed = 2, // a statement could not be prepared or run
    CopyFailed = 3, // the private copy could not be made
    NotPlainTable = 4, // a table read is a view, a virtual table or has computed columns
    Cancelled = 5, // the caller cancelled the reading
    OverBudget = 6, // the reading worked longer than its budget
    NotAFile = 7, // a folder, a pipe or a device in the file's place
    ReadFailed = 8, // the reading of the file failed part-way
    BeingWritten = 9, // the file changed on every reading: its program is writing to it
};
}
