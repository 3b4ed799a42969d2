#pragma once

#include "interchange/THXMLNode.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace THInputFile {
class File;
}

// Reads an interchange file as a stream (libxml2's push parser) and hands over the parts an importer
// asks for as THXMLNode trees, one at a time, so memory follows one part, not the file.
//
// The file is untrusted: no DTD is loaded, no entity is substituted, nothing is fetched. A
// document type declaration with an internal subset (where entities would be declared) is
// refused before the parser sees it. A collected part with elements nested deeper than
// maxDepth, a text or attribute longer than maxText, more than maxPartBytes of the file, more
// than maxPartElements elements or an element with more than maxChildren child elements is left
// out, and the reading goes on after it; the read then ends with an error naming each part left
// out by its line and the limit (outside collected parts, such a limit ends the reading). A
// comment, text or tag anywhere in the file may be longer than the parser's own bound (10 MB);
// the parser holds one such piece whole before it reads it, so one longer than maxMarkupBytes
// ends the reading with an error naming that limit. Damaged markup is repaired where the parser
// can (a file that ends early ends the reading with an error); parts handed over before an error
// stay handed over. A read on a thread whose work is asked to stop (THWorker::stopRequested) ends
// with Error::Cancelled within a chunk of the file.
class THXMLStreamReader {
public:
    struct Limits {
        int maxDepth = 64;
        qint64 maxText = 1 << 20;
        qint64 maxPartBytes = qint64(64) << 20;
        qint64 maxChildren = 1000000;
        // Every element of a part is a node held in memory (some 80 bytes, where the file may
        // spend 4 on an empty element): this bounds what one part may take, whatever its bytes.
        // A dive of a day's samples at one a second holds a few hundred thousand.
        qint64 maxPartElements = 1000000;
        qint64 maxMarkupBytes = qint64(64) << 20;
    };
    enum class Error {
        None,
        Open, // the file could not be read
        InternalSubset,
        Depth,
        Text,
        PartSize,
        Children,
        Elements, // a part of more than maxPartElements elements
        Markup, // a single comment, text or tag longer than maxMarkupBytes
        Malformed, // the parser gave up
        Truncated, // the file ends inside an element
        Cancelled, // the work the read is part of was asked to stop
    };
    // What to do with an element, given the names of the open elements from the root down to it
    // (the element itself last): walk into it, collect it whole, pass over it, or stop reading
    // there (not an error: what the caller needed has been seen).
    enum class Action { Descend, Collect, Skip, Stop };
    using Decide = std::function<Action(const std::vector<const char *> &path)>;
    // A collected element; answer false to stop reading.
    using Collected = std::function<bool(const THXMLNode &node)>;

    explicit THXMLStreamReader(QString path);
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    // The name used for the collected parts in messages ("dive") and for the children counted
    // against maxChildren ("samples").
    void setPartNames(const QString &part, const QString &children)
    {
        m_partName = part;
        m_childName = children;
    }
    // The bytes read from the file at a time (64 KiB unless set); a reader that stops early reads
    // little more than what it looked at.
    void setChunkSize(qsizetype bytes) { m_chunkSize = qMax<qsizetype>(bytes, 64); }
    // Reads no more than this many bytes of the file (no bound: -1, the default): reading ends
    // there as if the caller had stopped it, and stoppedAtMaxBytes() tells so. For a caller that
    // looks only at the start of files of any size.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    bool stoppedAtMaxBytes() const { return m_stoppedAtMaxBytes; }

    // Reads the file. True when it was read to its end (or stopped by the callback) without an
    // error and without leaving a part out.
    bool read(const Decide &decide, const Collected &collected);
    // As read, with the file parsed on a worker thread while collected runs on the calling thread,
    // so a caller's work on one part overlaps the parsing of the next. The parts arrive in
    // document order, as read hands them over; at most maxQueued wait between the threads. decide
    // runs on the worker thread. When collected answers false the worker stops, and the parts it
    // parsed ahead are dropped.
    bool readConcurrently(const Decide &decide, const Collected &collected, int maxQueued = 4);

    Error error() const { return m_error; }
    // A message for the user naming the file and, for a limit, the limit.
    QString errorMessage() const { return m_message; }
    // The name of the root element (empty before it was seen) and its attributes (known when the
    // root is handed to the decide callback).
    const QString &rootName() const { return m_rootName; }
    QString rootAttribute(const char *name) const;
    bool hasRootAttribute(const char *name) const;
    // The namespaces the root element declares (their URIs, in document order).
    const QStringList &rootNamespaces() const { return m_rootNamespaces; }
    // The system identifier of the document type declaration (empty when there is none).
    const QString &doctypeSystemIdentifier() const { return m_systemId; }
    // The bytes taken from the file by the last read.
    qint64 bytesRead() const { return m_bytesRead; }
    // The collected parts the last read left out for a limit.
    qsizetype partsLeftOut() const { return qsizetype(m_leftOut.size()); }

private:
    struct State;
    void fail(Error error, const QString &message);
    // Makes the parts left out the read's error, or adds them to the error that ended it.
    void noteLeftOut(const QString &fileName);
    // Reads the file on to just after the next end (whose first alreadySeen bytes the parser
    // holds already).
    enum class Passed { Found, FileEnded, ReadFailed, Cancelled, AtMaxBytes };
    Passed passOver(THInputFile::File &file, const QByteArray &end, qsizetype alreadySeen);

    QString m_path;
    Limits m_limits;
    std::function<bool(THXMLNode &&node)> m_take; // set while readConcurrently runs
    void *m_names = nullptr; // the parser's name table, kept while readConcurrently hands parts over
    QString m_partName = QStringLiteral("element");
    QString m_childName = QStringLiteral("child elements");
    Error m_error = Error::None;
    QString m_message;
    QString m_rootName;
    std::vector<std::pair<QByteArray, QString>> m_rootAttributes;
    QStringList m_rootNamespaces;
    QString m_systemId;
    qsizetype m_chunkSize = 64 * 1024;
    qint64 m_bytesRead = 0;
    qint64 m_maxBytes = -1;
    bool m_stoppedAtMaxBytes = false;
    struct LeftOut {
        Error error;
        int line;
        QString reason;
    };
    std::vector<LeftOut> m_leftOut;
};
