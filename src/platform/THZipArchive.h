#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Zip archives through libzip: writing a new archive from files or bytes, and unpacking one
// that came from outside into a folder of its own.
//
// Unpacking treats the archive as untrusted: an entry whose name is absolute, climbs out with
// "..", or is a symbolic link is left out (and logged); the number of entries and the bytes
// unpacked are capped, so a hostile archive can neither write outside the folder nor fill the
// disk. The sizes the archive declares are held to the cap before anything is inflated, and no
// entry may inflate past its declared size. Every entry is written into the folder only.
namespace THZipArchive {

struct Entry {
    // The name inside the archive (no folders are made for it).
    QString name;
    // The file whose bytes are stored; when empty, data is stored instead.
    QString sourcePath;
    QByteArray data;
};

// Writes a new archive at path (an archive there is replaced) holding the entries in order,
// deflated at the default level. False with *error set when any entry or the archive could not
// be written; no half-written archive is left at path then.
bool create(const QString &path, const QList<Entry> &entries, QString *error = nullptr);

struct Limits {
    qint64 maxEntries = 10000;
    qint64 maxTotalBytes = qint64(512) * 1024 * 1024;
    // An unsafe entry (absolute, climbing out, a link) fails the whole extraction instead of being
    // left out.
    bool refuseUnsafeEntries = false;
};

// Unpacks the archive into folder (which must exist). *written lists the files made, relative
// to folder. False with *error set when the archive cannot be read, an entry cannot be written
// or a limit is passed (what was written before stays in the folder for the caller to remove).
bool extract(const QString &archivePath, const QString &folder, const Limits &limits, QStringList *written,
             QString *error = nullptr);

// A size as the diver reads it in an error text: "64 MB", "1.5 GB" (units of 1,024, the
// diver's own number format; one decimal unless the size is whole in its unit).
QString sizeText(qint64 bytes);
// The text of an archive refused for unpacking to more than maxBytes.
QString tooLargeText(qint64 maxBytes);
// The text of an archive refused for holding more than maxEntries entries.
QString tooManyEntriesText(qint64 entries, qint64 maxEntries);

// The names of the entries, in archive order (an empty list when it cannot be read).
QStringList entryNames(const QString &archivePath);
// The bytes of one entry; empty when there is none of that name.
QByteArray entryData(const QString &archivePath, const QString &name);

}
