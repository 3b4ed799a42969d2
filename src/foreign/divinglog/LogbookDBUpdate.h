#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

struct sqlite3;

// Brings a Diving Log logbook from an older schema version to a newer one by running the SQL of an
// update document, block by block. The document:
//
//   <DBUpdate>
//     <Update FromVersion="4.0.0.5" ToVersion="4.0.2" AppVersion="..." Date="...">
//       <SQL>one statement that returns no rows</SQL> ...
//     </Update> ...
//   </DBUpdate>
//
// A block runs only when its FromVersion equals (as text) the version the file has reached and
// its ToVersion is not beyond the target; its statements set DBVersion themselves. Blocks form a
// chain in document order. Once a statement fails (cannot be prepared, or does not finish
// without returning a row) nothing more runs. The whole run is one transaction: a run that does
// not succeed leaves the database as it was. Only the first statement of an SQL element runs.
//
// The document is read as a stream of events with libxml2: no DTD, no entity of its own, no
// network; names are compared exactly, with any prefix as part of the name.
//
// One object serves one run on the caller's thread; the connection stays the caller's.
class LogbookDBUpdate {
public:
    // The largest update document read.
    static constexpr qsizetype kMaximumDocumentSize = 4 * 1024 * 1024;

    // Runs the document at path (a file or a Qt resource). Answers the version reached (the
    // starting version when no block applied), or nothing when the run failed; on a parse failure
    // *error is "Parsing UpdateDB file failed: <reason>", otherwise it stays null.
    std::optional<QString> updateDB(sqlite3 *db, const QString &xmlPath, const QString &fromVersion,
                                    const QString &toVersion, QString *error = nullptr);
    // The same with the document's bytes.
    std::optional<QString> updateDBWithDocument(sqlite3 *db, const QByteArray &document, const QString &fromVersion,
                                                const QString &toVersion, QString *error = nullptr);

    const QString &startingVersion() const { return m_startingVersion; }
    const QString &desiredFinalVersion() const { return m_desiredFinalVersion; }
    const QString &currentVersion() const { return m_currentVersion; }
    bool success() const { return m_success; }

    // Event handlers (called by the parser).
    void didStartElement(const QString &name, const QHash<QString, QString> &attributes);
    void didEndElement(const QString &name);
    void foundCharacters(const QString &text);

private:
    void runStatement(const QString &sql);

    sqlite3 *m_db = nullptr;
    QString m_startingVersion;
    QString m_desiredFinalVersion;
    QString m_currentVersion;
    bool m_success = false;
    QString m_currentFromVersion;
    QString m_currentToVersion;
    QString m_currentAppVersion;
    QString m_currentUpdateDate;
    bool m_processCurrentUpdateBlock = false;
    std::optional<QString> m_currentStringValue;
};
