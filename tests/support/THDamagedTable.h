#pragma once

// A logbook file whose table of one entity is damaged as a failing disk leaves it: the first page
// of the table and of each of its indexes no longer holds a page SQLite knows, so every read of
// the entity's rows (whether through the table or an index) fails as "malformed", while the
// rest of the file reads as before.

#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>
#include <sqlite3.h>

namespace THTest {

// False when the file or the table's pages are not found.
inline bool damageTablePages(const QString &path, const QString &table)
{
    QList<quint32> roots;
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *q = nullptr;
            sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE tbl_name = ? AND rootpage > 1", -1, &q,
                               nullptr);
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(q, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(q) == SQLITE_ROW)
                roots.append(quint32(sqlite3_column_int64(q, 0)));
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
    }
    QFile file(path);
    if (roots.isEmpty() || !file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    if (bytes.size() < 100)
        return false;
    qint64 pageSize = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + 16));
    if (pageSize == 1)
        pageSize = 65536;
    for (const quint32 root : roots) {
        const qint64 at = qint64(root - 1) * pageSize;
        if (at >= bytes.size())
            return false;
        bytes[at] = char(0x01); // no kind of b-tree page
    }
    // The change counter moves on, so that connections open on the file read its pages again.
    const quint32 counter = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + 24)) + 1;
    uchar stamp[4];
    qToBigEndian<quint32>(counter, stamp);
    for (int i = 0; i < 4; ++i) {
        bytes[24 + i] = char(stamp[i]);
        bytes[92 + i] = char(stamp[i]);
    }
    return file.seek(0) && file.write(bytes) == bytes.size() && file.flush();
}

}
