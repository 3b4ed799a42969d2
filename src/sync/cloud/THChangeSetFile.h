#pragma once

#include "platform/THError.h"
#include "platform/store/THChangeLog.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

// The files the sync shares: a 128-byte header, then a body of items.
//
// Header: "THSYNC" 1 0 (8 bytes), header size (u32, 128), kind (u32: 1 changes, 2 baseline),
// body length (u64), SHA-256 of the body (32 bytes), the model's version hash (64 hex
// characters), item count (u64). Numbers little-endian.
// Body: items one after another: 'T' clock (i64) device (u32 length + UTF-8) opens a
// transaction; 'R' length (u32) + an encoded THChangeRecord belongs to the last transaction.
//
// Files are written once under a temporary name and never changed; writing streams item by
// item, and so does reading, after the reader has checked the length and the checksum, so memory
// follows one record.
namespace THChangeSetFile {
enum Kind : quint32 { Changes = 1, Baseline = 2 };
constexpr qint64 kHeaderSize = 128;
// The largest record a reader accepts (a dive with its profile and raw data is far smaller).
constexpr qint64 kMaxRecordBytes = qint64(64) * 1024 * 1024;
// The largest file fetched from the shared folder: files are split at 32 MB between
// transactions, and baselines at 64 MB; the zip layer unpacks no more than this either.
constexpr qint64 kMaxFileBytes = qint64(256) * 1024 * 1024;
}

// SHA-256 of a stream of bytes (OpenSSL's, which uses the processor's SHA instructions: change
// sets run to hundreds of megabytes).
class THChangeSetDigest {
public:
    THChangeSetDigest();
    ~THChangeSetDigest();
    THChangeSetDigest(const THChangeSetDigest &) = delete;
    THChangeSetDigest &operator=(const THChangeSetDigest &) = delete;
    void addData(const char *data, qsizetype size);
    void addData(const QByteArray &bytes) { addData(bytes.constData(), bytes.size()); }
    // Reads the device to its end; false when a read fails.
    bool addData(QIODevice *device);
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> d;
};

class THChangeSetWriter {
public:
    THChangeSetWriter(QString path, THChangeSetFile::Kind kind, QString modelHash);
    ~THChangeSetWriter();
    bool open(THError *error);
    bool beginTransaction(const THChangeLog::Stamp &stamp, THError *error);
    bool addRecord(const QByteArray &encoded, THError *error);
    // Writes the header and closes the file. It is not synced to disk here: these files are
    // working copies, and the cloud file system makes what it places durable (a file packed into
    // an archive and removed then never needs to reach the disk at all).
    bool finish(THError *error);
    qint64 bodyLength() const { return m_length; }
    qint64 itemCount() const { return m_items; }
    qint64 recordCount() const { return m_records; }

private:
    bool write(const QByteArray &bytes, THError *error);

    QString m_path;
    THChangeSetFile::Kind m_kind;
    QString m_modelHash;
    QFile m_file;
    THChangeSetDigest m_hash;
    qint64 m_length = 0;
    qint64 m_items = 0;
    qint64 m_records = 0;
};

class THChangeSetReader {
public:
    explicit THChangeSetReader(QString path);
    // Checks the header, the length and the checksum (reading the body once) and that the file
    // was written with the model of that version hash. Errors of THSyncErrorDomain:
    // THSyncErrorBadChangeSet (cut, damaged, not ours) or THSyncErrorUnknownModelVersion.
    // verifyChecksum false skips reading the body for a file checked whole just before.
    bool open(const QString &modelHash, THError *error, bool verifyChecksum = true);
    THChangeSetFile::Kind kind() const { return m_kind; }

    struct Item {
        bool isTransaction = false;
        THChangeLog::Stamp stamp; // of a transaction
        QByteArray record; // of a record
    };
    // The next item; false at the end (*error stays empty unless the items read do not add up to
    // the header's count) or on a bad item.
    bool next(Item *item, THError *error);

private:
    QString m_path;
    QFile m_file;
    THChangeSetFile::Kind m_kind = THChangeSetFile::Changes;
    qint64 m_end = 0;
    quint64 m_expectedItems = 0;
    quint64 m_items = 0;
};
