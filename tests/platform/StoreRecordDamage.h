#pragma once

// Damage to one row of a logbook file, as a failing disk leaves it: the table's pages still read,
// the row's key is still listed, but the row's own record no longer adds up.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <sqlite3.h>

namespace THTest {

namespace RecordDamageDetail {

// A SQLite variable-length integer at bytes[at]; *length its size in bytes.
inline quint64 varint(const QByteArray &bytes, qsizetype at, int *length)
{
    quint64 value = 0;
    for (int i = 0; i < 9 && at + i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[at + i]);
        if (i == 8) {
            *length = 9;
            return (value << 8) | byte;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) {
            *length = i + 1;
            return value;
        }
    }
    *length = 0;
    return 0;
}

inline quint32 u32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

inline quint16 u16(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

// The offset in the file of the serial type byte to damage in row pk of the table whose b-tree
// starts at page; -1 when not found.
inline qsizetype findType(const QByteArray &file, qint64 pageSize, quint32 page, qint64 pk, int after, int depth = 0)
{
    if (page < 1 || depth > 20 || qint64(page) * pageSize > file.size())
        return -1;
    const qsizetype start = qsizetype(page - 1) * pageSize;
    const qsizetype header = start + (page == 1 ? 100 : 0);
    const auto kind = quint8(file[header]);
    const int cells = u16(file, header + 3);
    if (kind == 0x05) { // interior table page: children by their highest key
        for (int i = 0; i < cells; ++i) {
            const qsizetype cell = start + u16(file, header + 12 + 2 * i);
            int length = 0;
            const auto key = qint64(varint(file, cell + 4, &length));
            if (pk <= key)
                return findType(file, pageSize, u32(file, cell), pk, after, depth + 1);
        }
        return findType(file, pageSize, u32(file, header + 8), pk, after, depth + 1);
    }
    if (kind != 0x0d)
        return -1;
    for (int i = 0; i < cells; ++i) {
        qsizetype at = start + u16(file, header + 8 + 2 * i);
        int length = 0;
        varint(file, at, &length); // the payload's size
        at += length;
        const auto rowid = qint64(varint(file, at, &length));
        at += length;
        if (rowid != pk)
            continue;
        const qsizetype record = at;
        const auto headerSize = qsizetype(varint(file, record, &length));
        qsizetype type = record + length;
        for (int column = 0; type < record + headerSize; ++column) {
            if (column >= after && file[type] == 0)
                return type;
            varint(file, type, &length);
            type += length;
        }
        return -1;
    }
    return -1;
}

}

// In the record of the row with key pk of table, the first one-byte serial type 0 (NULL) of a
// column at index `after` or later (the key's column being 0) becomes 127: a text of 57 bytes
// the record does not hold. Selecting the table's keys still works; reading the row's columns
// from there on fails as "malformed". The file's change counter moves on, so that connections
// open on it read its pages again. False when the row or such a column is not found.
inline bool damageRecordHeader(const QString &path, const QString &table, qint64 pk, int after = 6)
{
    quint32 root = 0;
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *q = nullptr;
            sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &q,
                               nullptr);
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(q, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(q) == SQLITE_ROW)
                root = quint32(sqlite3_column_int64(q, 0));
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
    }
    QFile file(path);
    if (root == 0 || !file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    if (bytes.size() < 100)
        return false;
    qint64 pageSize = RecordDamageDetail::u16(bytes, 16);
    if (pageSize == 1)
        pageSize = 65536;
    const qsizetype at = RecordDamageDetail::findType(bytes, pageSize, root, pk, after);
    if (at < 0)
        return false;
    bytes[at] = char(127);
    // The change counter, and the version the header's page count is valid for.
    uchar counter[4];
    qToBigEndian<quint32>(RecordDamageDetail::u32(bytes, 24) + 1, counter);
    for (int i = 0; i < 4; ++i) {
        bytes[24 + i] = char(counter[i]);
        bytes[92 + i] = char(counter[i]);
    }
    return file.seek(0) && file.write(bytes) == bytes.size() && file.flush();
}

}
