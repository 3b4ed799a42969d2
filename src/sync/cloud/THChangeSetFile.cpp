#include "THChangeSetFile.h"

#include "THSyncError.h"

#include <QtEndian>
#include <openssl/evp.h>

namespace {

const QByteArray kMagic("THSYNC\x01\x00", 8);

THError bad(const QString &path, const QString &why)
{
    return THSyncError::make(THSyncErrorBadChangeSet, QStringLiteral("%1: %2").arg(path, why));
}

template <typename T> QByteArray le(T v)
{
    QByteArray b(int(sizeof(T)), Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

}

struct THChangeSetDigest::Context {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

THChangeSetDigest::THChangeSetDigest() : d(std::make_unique<Context>())
{
    if (!d->md || EVP_DigestInit_ex(d->md, EVP_sha256(), nullptr) != 1)
        qFatal("SHA-256 is not available");
}

THChangeSetDigest::~THChangeSetDigest() = default;

void THChangeSetDigest::addData(const char *data, qsizetype size)
{
    if (size > 0)
        EVP_DigestUpdate(d->md, data, size_t(size));
}

bool THChangeSetDigest::addData(QIODevice *device)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device->read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return device->atEnd();
        addData(buffer.constData(), qsizetype(n));
    }
}

QByteArray THChangeSetDigest::result()
{
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    EVP_DigestFinal_ex(d->md, reinterpret_cast<unsigned char *>(out.data()), &size);
    out.resize(qsizetype(size));
    return out;
}

THChangeSetWriter::THChangeSetWriter(QString path, THChangeSetFile::Kind kind, QString modelHash)
    : m_path(std::move(path)), m_kind(kind), m_modelHash(std::move(modelHash)), m_file(m_path)
{
}

THChangeSetWriter::~THChangeSetWriter() = default;

bool THChangeSetWriter::open(THError *error)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || m_file.write(QByteArray(int(THChangeSetFile::kHeaderSize), '\0')) != THChangeSetFile::kHeaderSize) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot write %1").arg(m_path)));
        return false;
    }
    return true;
}

bool THChangeSetWriter::write(const QByteArray &bytes, THError *error)
{
    if (m_file.write(bytes) != bytes.size()) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot write %1").arg(m_path)));
        return false;
    }
    m_hash.addData(bytes);
    m_length += bytes.size();
    return true;
}

bool THChangeSetWriter::beginTransaction(const THChangeLog::Stamp &stamp, THError *error)
{
    const QByteArray device = stamp.device.toUtf8();
    ++m_items;
    return write(QByteArray(1, 'T') + le<qint64>(stamp.clock) + le<quint32>(quint32(device.size())) + device, error);
}

bool THChangeSetWriter::addRecord(const QByteArray &encoded, THError *error)
{
    ++m_items;
    ++m_records;
    return write(QByteArray(1, 'R') + le<quint32>(quint32(encoded.size())), error) && write(encoded, error);
}

bool THChangeSetWriter::finish(THError *error)
{
    QByteArray header = kMagic;
    header += le<quint32>(quint32(THChangeSetFile::kHeaderSize));
    header += le<quint32>(quint32(m_kind));
    header += le<quint64>(quint64(m_length));
    header += m_hash.result();
    header += m_modelHash.toLatin1().leftJustified(64, '\0', true);
    header += le<quint64>(quint64(m_items));
    if (!m_file.seek(0) || m_file.write(header) != header.size() || !m_file.flush()) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot write %1").arg(m_path)));
        return false;
    }
    m_file.close();
    return true;
}

THChangeSetReader::THChangeSetReader(QString path) : m_path(std::move(path)), m_file(m_path) {}

bool THChangeSetReader::open(const QString &modelHash, THError *error, bool verifyChecksum)
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        THSetError(error, bad(m_path, QStringLiteral("cannot be opened")));
        return false;
    }
    const QByteArray header = m_file.read(THChangeSetFile::kHeaderSize);
    if (header.size() != THChangeSetFile::kHeaderSize || !header.startsWith(kMagic)
        || qFromLittleEndian<quint32>(header.constData() + 8) != THChangeSetFile::kHeaderSize) {
        THSetError(error, bad(m_path, QStringLiteral("not a change set")));
        return false;
    }
    const quint32 kind = qFromLittleEndian<quint32>(header.constData() + 12);
    const quint64 length = qFromLittleEndian<quint64>(header.constData() + 16);
    const QByteArray sha = header.mid(24, 32);
    const QByteArray model = header.mid(56, 64);
    if (kind != THChangeSetFile::Changes && kind != THChangeSetFile::Baseline) {
        THSetError(error, bad(m_path, QStringLiteral("unknown kind")));
        return false;
    }
    if (length != quint64(m_file.size() - THChangeSetFile::kHeaderSize)) {
        THSetError(error, bad(m_path, QStringLiteral("length %1, file holds %2")
                                          .arg(length)
                                          .arg(m_file.size() - THChangeSetFile::kHeaderSize)));
        return false;
    }
    THChangeSetDigest hash;
    if (verifyChecksum && (!hash.addData(&m_file) || hash.result() != sha)) {
        THSetError(error, bad(m_path, QStringLiteral("checksum does not match")));
        return false;
    }
    if (model != modelHash.toLatin1().leftJustified(64, '\0', true)) {
        THSetError(error,
                   THSyncError::make(THSyncErrorUnknownModelVersion,
                                     QStringLiteral("%1 was written by another version of the logbook").arg(m_path)));
        return false;
    }
    m_kind = THChangeSetFile::Kind(kind);
    m_expectedItems = qFromLittleEndian<quint64>(header.constData() + 120);
    m_items = 0;
    m_end = m_file.size();
    return m_file.seek(THChangeSetFile::kHeaderSize);
}

bool THChangeSetReader::next(Item *item, THError *error)
{
    const qint64 left = m_end - m_file.pos();
    if (left <= 0) {
        // The header is outside the checksum: its count must still agree with the body.
        if (m_items != m_expectedItems)
            THSetError(error,
                       bad(m_path, QStringLiteral("%1 items, the header says %2").arg(m_items).arg(m_expectedItems)));
        return false;
    }
    ++m_items;
    char type = 0;
    if (!m_file.getChar(&type)) {
        THSetError(error, bad(m_path, QStringLiteral("cut short")));
        return false;
    }
    *item = Item();
    if (type == 'T') {
        const QByteArray fixed = m_file.read(12);
        if (fixed.size() != 12) {
            THSetError(error, bad(m_path, QStringLiteral("cut short")));
            return false;
        }
        const quint32 n = qFromLittleEndian<quint32>(fixed.constData() + 8);
        if (n == 0 || n > 128 || qint64(n) > m_end - m_file.pos()) {
            THSetError(error, bad(m_path, QStringLiteral("bad device name")));
            return false;
        }
        item->isTransaction = true;
        item->stamp.clock = qFromLittleEndian<qint64>(fixed.constData());
        item->stamp.device = QString::fromUtf8(m_file.read(n));
        if (!THChangeLog::isValidClock(item->stamp.clock)) {
            THSetError(error, bad(m_path, QStringLiteral("bad clock")));
            return false;
        }
        return true;
    }
    if (type == 'R') {
        const QByteArray size = m_file.read(4);
        if (size.size() != 4) {
            THSetError(error, bad(m_path, QStringLiteral("cut short")));
            return false;
        }
        const quint32 n = qFromLittleEndian<quint32>(size.constData());
        if (qint64(n) > THChangeSetFile::kMaxRecordBytes || qint64(n) > m_end - m_file.pos()) {
            THSetError(error, bad(m_path, QStringLiteral("record of %1 bytes").arg(n)));
            return false;
        }
        item->record = m_file.read(n);
        if (item->record.size() != qsizetype(n)) {
            THSetError(error, bad(m_path, QStringLiteral("cut short")));
            return false;
        }
        return true;
    }
    THSetError(error, bad(m_path, QStringLiteral("unknown item")));
    return false;
}
