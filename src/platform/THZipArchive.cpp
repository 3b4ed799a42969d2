/*
 * Packs files and byte arrays into a zip archive and unpacks one under limits, with libzip
 * handling the format. Creating builds the archive under a temporary name and swaps it in for the
 * target at the end. Extracting goes over the entries twice: first to add up the sizes they
 * declare, then to check, inflate and write them one by one. Failures come back as false plus a
 * text, and the size and limit texts are worded by functions of their own. No state is kept
 * between calls: each opens its own archive handle and gives it up before returning.
 */
#include "THZipArchive.h"

#include "platform/THLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <sys/stat.h>
#include <zip.h>

#include <vector>

namespace THZipArchive {

namespace {

void setError(QString *error, const QString &text)
{
    // Callers may pass no error pointer, so the failure paths can report without checking first.
    if (error)
        *error = text;
}

QString zipErrorText(zip_t *archive)
{
    // The text belongs to the archive, so it has to be fetched before zip_discard frees it; the
    // QString is a copy that outlives both.
    return QString::fromUtf8(zip_strerror(archive));
}

// A name that stays inside the folder it is unpacked into.
bool isConfinedName(const QString &name)
{
    // Refuses absolute names in both styles: "/a", "\a", and a drive such as "C:a", where the
    // second character is the colon.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return false;
    // Backslashes count as separators here, so "a\..\b" is split and refused just like "a/../b".
    // Only a whole part equal to ".." matters: "a..b" passes.
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isSymbolicLink(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode. With
    // 0xA1FF0000 the shift gives 0xA1FF, and masking with S_IFMT leaves 0xA000, which is S_IFLNK.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}

QString sizeText(qint64 bytes)
{
    // The unit Qt picks for the size: bytes, KB, MB, GB and on, each 1,024 of the one before.
    qint64 unit = 1;
    // Shifting bytes down, rather than multiplying unit up, keeps the comparison from overflowing
    // near the largest qint64. For 1536 bytes the shifted value is 1, so unit goes from 1 to 1024
    // and stops; 1536 % 1024 is not 0, so one decimal is shown: 1.5. For 0 bytes unit stays 1, so
    // the remainder below never divides by zero.
    while (unit <= (bytes >> 10))
        unit <<= 10;
    const int decimals = bytes % unit == 0 ? 0 : 1;
    return QLocale().formattedDataSize(bytes, decimals, QLocale::DataSizeTraditionalFormat);
}

QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("The archive unpacks to more than %1.").arg(sizeText(maxBytes));
}

QString tooManyEntriesText(qint64 entries, qint64 maxEntries)
{
    return QStringLiteral("The archive holds %1 entries, more than the %2 it may.").arg(entries).arg(maxEntries);
}

bool create(const QString &path, const QList<Entry> &entries, QString *error)
{
    // Written beside the target first, moved into place only when whole.
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        // There is no archive to ask for its error here, so the bare code is turned into text
        // through a temporary zip_error_t, which must be finished after use.
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        setError(error, QString::fromUtf8(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return false;
    }
    // The bytes must outlive the archive until it is closed.
    QList<QByteArray> contents;
    for (const Entry &entry : entries) {
        QByteArray bytes = entry.data;
        // A source path wins over data: when both are set, data is ignored.
        if (!entry.sourcePath.isEmpty()) {
            QFile file(entry.sourcePath);
            if (!file.open(QIODevice::ReadOnly)) {
                setError(error, QStringLiteral("%1: %2").arg(entry.sourcePath, file.errorString()));
                zip_discard(archive);
                QFile::remove(partial);
                return false;
            }
            bytes = file.readAll();
        }
        contents.append(bytes);
        // libzip keeps only the pointer and reads the bytes at zip_close. Growing the list moves
        // the QByteArray objects but not the bytes they point to, so earlier pointers stay valid
        // as long as no stored array is changed.
        const QByteArray &stored = contents.last();
        zip_source_t *source = zip_source_buffer(archive, stored.constData(), zip_uint64_t(stored.size()), 0);
        // ZIP_FL_OVERWRITE makes a later entry replace an earlier one of the same name instead of
        // failing.
        if (!source
            || zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                   < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it still
            // has to be freed here.
            if (source)
                zip_source_free(source);
            setError(error, zipErrorText(archive));
            zip_discard(archive);
            QFile::remove(partial);
            return false;
        }
    }
    // Compressing and writing happen in this call, so a full disk shows up here. A failed
    // zip_close leaves the archive open, hence the discard.
    if (zip_close(archive) != 0) {
        setError(error, zipErrorText(archive));
        zip_discard(archive);
        QFile::remove(partial);
        return false;
    }
    if (entries.isEmpty()) {
        // libzip writes no file for an empty archive.
        setError(error, QStringLiteral("An archive needs at least one entry."));
        return false;
    }
    // QFile::rename does not replace an existing file, so the old archive has to go first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        setError(error, QStringLiteral("The archive could not be moved to %1.").arg(path));
        QFile::remove(partial);
        return false;
    }
    return true;
}

bool extract(const QString &archivePath, const QString &folder, const Limits &limits, QStringList *written,
             QString *error)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        setError(error, QStringLiteral("The archive cannot be read (libzip error %1).").arg(code));
        return false;
    }
    const QDir root(folder);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // A negative count is libzip's own failure; a count equal to the limit is still accepted.
    if (count < 0 || count > limits.maxEntries) {
        setError(error, count < 0 ? zipErrorText(archive) : tooManyEntriesText(count, limits.maxEntries));
        zip_discard(archive);
        return false;
    }
    // The sizes the archive declares are checked before anything is inflated: an archive that
    // says it holds more than the limit is refused at the cost of reading its directory, and
    // each entry is then held to its declared size, so one that declares little and inflates
    // to much more is refused as damaged once past what it declared.
    std::vector<qint64> declared(size_t(count), -1);
    // An entry whose size is not declared keeps -1 in the list and is held only to the overall
    // limit while inflating.
    qint64 declaredTotal = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        // Compares with what is left of the limit instead of adding, since a huge declared size
        // could overflow the sum. With a limit of 100 and 60 declared so far, 40 more passes and
        // 41 is refused.
        if (stat.size > zip_uint64_t(limits.maxTotalBytes) - zip_uint64_t(declaredTotal)) {
            setError(error, tooLargeText(limits.maxTotalBytes));
            zip_discard(archive);
            return false;
        }
        declared[size_t(index)] = qint64(stat.size);
        declaredTotal += qint64(stat.size);
    }
    // Counts the bytes really inflated, across all entries, separately from the declared sum.
    qint64 total = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 || !stat.name)
            continue;
        const QString name = QString::fromUtf8(stat.name);
        // This has to come before the target path is built, because QDir::filePath returns an
        // absolute name unchanged.
        if (!isConfinedName(name) || isSymbolicLink(archive, zip_uint64_t(index))) {
            if (limits.refuseUnsafeEntries) {
                setError(error, QStringLiteral("The archive holds an entry that is not allowed: %1").arg(name));
                zip_discard(archive);
                return false;
            }
            THLog(QStringLiteral("[Zip] Entry left out of %1: %2").arg(QFileInfo(archivePath).fileName(), name));
            continue;
        }
        const QString target = root.filePath(name);
        // A trailing slash marks a folder entry: it has no bytes to inflate and is not listed in
        // written.
        if (name.endsWith(QLatin1Char('/'))) {
            root.mkpath(name);
            continue;
        }
        // An archive need not hold entries for its folders, so the parent is made for each file.
        const QString parent = QFileInfo(target).path();
        if (!QDir().mkpath(parent)) {
            setError(error, QStringLiteral("The folder for %1 cannot be made.").arg(name));
            zip_discard(archive);
            return false;
        }
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
        if (!file) {
            setError(error, zipErrorText(archive));
            zip_discard(archive);
            return false;
        }
        // QSaveFile writes to a temporary file, so a file already at the target stays as it was
        // until commit.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly)) {
            zip_fclose(file);
            setError(error, QStringLiteral("%1: %2").arg(target, out.errorString()));
            zip_discard(archive);
            return false;
        }
        char buffer[65536];
        bool failed = false;
        qint64 entryBytes = 0;
        for (;;) {
            // The entry is inflated in pieces of at most 64 KB, and both limits are checked before
            // a piece is written, so the bytes that pass a limit never reach the disk.
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                setError(error, QStringLiteral("The entry %1 is damaged.").arg(name));
                failed = true;
                break;
            }
            if (n == 0)
                break;
            entryBytes += n;
            if (declared[size_t(index)] >= 0 && entryBytes > declared[size_t(index)]) {
                setError(error, QStringLiteral("The entry %1 is damaged.").arg(name));
                failed = true;
                break;
            }
            total += n;
            if (total > limits.maxTotalBytes) {
                setError(error, tooLargeText(limits.maxTotalBytes));
                failed = true;
                break;
            }
            if (out.write(buffer, n) != n) {
                setError(error, QStringLiteral("%1: %2").arg(target, out.errorString()));
                failed = true;
                break;
            }
        }
        // Success and failure both come through here, so the entry is closed once, before its
        // archive is discarded.
        zip_fclose(file);
        if (failed) {
            out.cancelWriting();
            zip_discard(archive);
            return false;
        }
        if (!out.commit()) {
            setError(error, QStringLiteral("%1: %2").arg(target, out.errorString()));
            zip_discard(archive);
            return false;
        }
        // Added only after the commit, so the list holds finished files even when a later entry
        // fails.
        if (written)
            written->append(name);
    }
    zip_discard(archive);
    return true;
}

QStringList entryNames(const QString &archivePath)
{
    QStringList names;
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        // The name pointer belongs to the archive and is copied into a QString before the discard
        // below.
        if (const char *name = zip_get_name(archive, zip_uint64_t(index), 0))
            names.append(QString::fromUtf8(name));
    }
    zip_discard(archive);
    return names;
}

QByteArray entryData(const QString &archivePath, const QString &name)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return {};
    QByteArray data;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The buffer is allocated from the declared size, so entries of 2^31 bytes (2 GB) or more, or
    // without a size, give an empty result.
    if (zip_stat(archive, name.toUtf8().constData(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
        && stat.size < zip_uint64_t(1) << 31) {
        if (zip_file_t *file = zip_fopen(archive, name.toUtf8().constData(), 0)) {
            data.resize(qsizetype(stat.size));
            const zip_int64_t n = zip_fread(file, data.data(), stat.size);
            // Cuts the buffer to the bytes really read; a read error gives an empty array.
            data.resize(n < 0 ? 0 : qsizetype(n));
            zip_fclose(file);
        }
    }
    zip_discard(archive);
    return data;
}

}
