/*
 * Brings a database from one version to another by running the SQL of an XML document. libxml2's
 * callbacks pass elements and text on to the object's methods, which run each statement as soon as
 * its element ends, before the rest of the document has been parsed. A savepoint therefore
 * surrounds the whole parse, and is undone if the XML or a statement fails. The methods share the
 * version reached so far, which selects the next block, and a success flag that later statements
 * check before they run.
 */
#include "LogbookDBUpdate.h"

#include "THDiveLogFormat.h"
#include "platform/THLog.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sqlite3.h>

#include <cstring>

namespace {

// Handed to each callback as its user pointer. It carries the parser context too, because refusing
// a document type means stopping the parser from inside a callback.
struct ParseState {
    LogbookDBUpdate *update = nullptr;
    xmlParserCtxtPtr context = nullptr;
    QString error;
};

QString fromXml(const xmlChar *text, int length = -1)
{
    // A negative length stands for text that ends in a zero byte.
    if (!text)
        return QString();
    return length < 0 ? QString::fromUtf8(reinterpret_cast<const char *>(text))
                      : QString::fromUtf8(reinterpret_cast<const char *>(text), length);
}

// The name as written in the document: the prefix, when there is one, stays part of it.
QString qualifiedName(const xmlChar *localname, const xmlChar *prefix)
{
    return prefix ? fromXml(prefix) + QLatin1Char(':') + fromXml(localname) : fromXml(localname);
}

void startElement(void *user, const xmlChar *localname, const xmlChar *prefix, const xmlChar *, int, const xmlChar **,
                  int attributeCount, int, const xmlChar **attributes)
{
    auto *state = static_cast<ParseState *>(user);
    QHash<QString, QString> values;
    // Five pointers per attribute: local name, prefix, URI, value start, value end.
    for (int i = 0; attributes && i < attributeCount; ++i) {
        const xmlChar **a = attributes + 5 * i;
        // The value is not zero-terminated: it points into the parser's buffer, so its length
        // comes from the two pointers, 3 for "1.2".
        values.insert(qualifiedName(a[0], a[1]), fromXml(a[3], int(a[4] - a[3])));
    }
    state->update->didStartElement(qualifiedName(localname, prefix), values);
}

void endElement(void *user, const xmlChar *localname, const xmlChar *prefix, const xmlChar *)
{
    static_cast<ParseState *>(user)->update->didEndElement(qualifiedName(localname, prefix));
}

void characters(void *user, const xmlChar *text, int length)
{
    static_cast<ParseState *>(user)->update->foundCharacters(fromXml(text, length));
}

// A document type declaration is refused outright: the update document needs no DTD, and none
// is ever read or expanded.
void internalSubset(void *user, const xmlChar *, const xmlChar *, const xmlChar *)
{
    auto *state = static_cast<ParseState *>(user);
    // Set before the parser is stopped: structuredError keeps the first error, so this reason is
    // the one reported.
    state->error = QStringLiteral("a document type declaration is not allowed");
    xmlStopParser(state->context);
}

void structuredError(void *user, xmlErrorPtr error)
{
    auto *state = static_cast<ParseState *>(user);
    // Warnings do not count, and later errors, often consequences of the first, do not replace it.
    if (state->error.isEmpty() && error && error->level >= XML_ERR_ERROR)
        state->error = fromXml(reinterpret_cast<const xmlChar *>(error->message)).trimmed();
}

}

std::optional<QString> LogbookDBUpdate::updateDB(sqlite3 *db, const QString &xmlPath, const QString &fromVersion,
                                                 const QString &toVersion, QString *error)
{
    QFile file(xmlPath);
    QByteArray document;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaximumDocumentSize)
        document = file.read(kMaximumDocumentSize);
    else
        document = QByteArray(); // parsed below: an empty document is an error like a missing one
    return updateDBWithDocument(db, document, fromVersion, toVersion, error);
}

std::optional<QString> LogbookDBUpdate::updateDBWithDocument(sqlite3 *db, const QByteArray &document,
                                                             const QString &fromVersion, const QString &toVersion,
                                                             QString *error)
{
    // Everything left from an earlier run is cleared, so one object can be used again.
    m_success = false;
    m_currentFromVersion.clear();
    m_currentToVersion.clear();
    m_currentAppVersion.clear();
    m_currentUpdateDate.clear();
    m_currentStringValue.reset();
    m_processCurrentUpdateBlock = false;
    m_startingVersion = fromVersion;
    m_currentVersion = fromVersion;
    m_desiredFinalVersion = toVersion;
    m_db = db;
    if (error)
        *error = QString();

    ParseState state;
    state.update = this;
    bool parsed = false;
    if (document.isEmpty() || document.size() > kMaximumDocumentSize) {
        state.error = document.isEmpty() ? QStringLiteral("the document is empty or missing")
                                         : QStringLiteral("the document is too large");
    } else {
        xmlSAXHandler sax;
        // Callbacks left out must be null, which libxml2 takes as not wanted.
        std::memset(&sax, 0, sizeof sax);
        // Without this mark libxml2 does not use the namespace-aware element callbacks or the
        // structured error one.
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = startElement;
        sax.endElementNs = endElement;
        sax.characters = characters;
        sax.internalSubset = internalSubset;
        sax.serror = structuredError;
        state.context = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr);
        if (state.context) {
            xmlCtxtUseOptions(state.context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            // A savepoint, unlike BEGIN, also works when the caller already has a transaction
            // open.
            if (db)
                sqlite3_exec(db, "SAVEPOINT logbook_update", nullptr, nullptr, nullptr);
            // The whole document goes in as one final chunk, so all statements have run when this
            // returns.
            const int rc = xmlParseChunk(state.context, document.constData(), int(document.size()), 1);
            parsed = rc == 0 && state.context->wellFormed && state.error.isEmpty();
            xmlFreeParserCtxt(state.context);
            state.context = nullptr;
        } else {
            state.error = QStringLiteral("no parser");
        }
    }
    // A well-formed document still fails if it has no DBUpdate element or if a statement failed.
    const bool ok = parsed && m_success;
    if (db) {
        if (ok)
            sqlite3_exec(db, "RELEASE logbook_update", nullptr, nullptr, nullptr);
        else {
            // ROLLBACK TO undoes the changes but keeps the savepoint open; the RELEASE after it
            // removes it.
            sqlite3_exec(db, "ROLLBACK TO logbook_update", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "RELEASE logbook_update", nullptr, nullptr, nullptr);
        }
    }
    m_db = nullptr;
    // Only a parse failure fills in the error. A failed statement gives no value and an empty
    // error, with its reason in the log.
    if (!parsed && error)
        *error = QStringLiteral("Parsing UpdateDB file failed: %1")
                     .arg(state.error.isEmpty() ? QStringLiteral("not well-formed") : state.error);
    if (!ok)
        return std::nullopt;
    // Still fromVersion when no block applied, which counts as success.
    return m_currentVersion;
}

void LogbookDBUpdate::didStartElement(const QString &name, const QHash<QString, QString> &attributes)
{
    if (name == QLatin1String("DBUpdate")) {
        m_success = true;
    } else if (name == QLatin1String("Update")) {
        m_currentFromVersion = attributes.value(QStringLiteral("FromVersion"));
        m_currentToVersion = attributes.value(QStringLiteral("ToVersion"));
        m_currentAppVersion = attributes.value(QStringLiteral("AppVersion"));
        m_currentUpdateDate = attributes.value(QStringLiteral("Date"));
        const bool hasFrom = attributes.contains(QStringLiteral("FromVersion"));
        const bool hasTo = attributes.contains(QStringLiteral("ToVersion"));
        // Blocks form a chain and are met once, in document order. From 1.0 to 1.2, the blocks 1.0
        // to 1.1 and 1.1 to 1.2 run, while 1.2 to 1.3 is skipped for passing the final version.
        m_processCurrentUpdateBlock =
            hasFrom && !m_currentVersion.isNull() && m_currentVersion == m_currentFromVersion && hasTo
            && !m_desiredFinalVersion.isNull()
            && THDiveLogFormat::compareVersions(m_currentToVersion, m_desiredFinalVersion) <= 0;
    } else if (name == QLatin1String("SQL")) {
        // Having a value, even an empty one, is what tells foundCharacters to collect text.
        if (m_success && m_processCurrentUpdateBlock && !m_currentStringValue)
            m_currentStringValue = QString(QLatin1String(""));
    }
}

void LogbookDBUpdate::foundCharacters(const QString &text)
{
    // The parser may deliver one text in several pieces, for instance around an escaped character,
    // so they are joined.
    if (m_currentStringValue)
        m_currentStringValue->append(text);
}

void LogbookDBUpdate::didEndElement(const QString &name)
{
    if (name == QLatin1String("Update")) {
        // Moves on only at the end of the block, so that the next one is matched against the
        // version just reached.
        if (m_success && m_processCurrentUpdateBlock)
            m_currentVersion = m_currentToVersion;
        m_currentFromVersion.clear();
        m_currentToVersion.clear();
        m_currentAppVersion.clear();
        m_currentUpdateDate.clear();
    } else if (name == QLatin1String("SQL")) {
        if (m_success && m_processCurrentUpdateBlock && m_currentStringValue)
            runStatement(*m_currentStringValue);
        m_currentStringValue.reset();
    }
}

void LogbookDBUpdate::runStatement(const QString &sql)
{
    if (!m_db) {
        m_success = false;
        return;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    // Compiles only the first statement of the text. Blank text or a lone comment gives SQLITE_OK
    // with no statement, and is treated as a failure.
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK || !statement) {
        THLog(QStringLiteral("[DivingLog] Update statement failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        // Keeps the following statements from running and makes the caller roll back those already
        // done.
        m_success = false;
    } else if (sqlite3_step(statement) != SQLITE_DONE) {
        // One step must finish the statement, so one that returns a row counts as failed.
        THLog(QStringLiteral("[DivingLog] Update statement failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        m_success = false;
    }
    // Needed after a failed step too; a null statement is accepted and ignored.
    sqlite3_finalize(statement);
}
