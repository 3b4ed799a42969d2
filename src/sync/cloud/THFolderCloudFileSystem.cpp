/*
 * Keeps the cloud's tree in a folder on disk and reaches it through open descriptors rather than
 * whole path strings. splitPath checks a path, openFolder walks it one folder at a time from the
 * root, and the last part is then handled relative to its open parent, so a link met below the
 * root is refused or treated as itself instead of followed. Uploads are completed under a
 * temporary name and renamed into place; downloads check the file they have opened and copy no
 * more than the limit allows. Each call opens its own descriptors and closes them before it
 * returns.
 */
#include "THFolderCloudFileSystem.h"

#include "THSyncError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // The source is left with -1, so one descriptor is never closed by two objects.
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // Moving onto itself would otherwise close the descriptor and then take back the -1 that
        // reset left.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it: the caller must close it or pass it to something
    // that does.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

QByteArray name(const QString &part)
{
    return QFile::encodeName(part);
}

THError fsError(int code, const QString &message)
{
    return THSyncError::fileSystem(code, message);
}

// Copies at most maxBytes + 1 bytes from an open file to a new file, in the kernel where it can
// (large photos copy at disk speed). False leaves no target behind; *tooLarge tells a file that
// grew past maxBytes while it was copied.
bool copyBounded(int in, const QString &target, qint64 maxBytes, bool *tooLarge)
{
    *tooLarge = false;
    // O_EXCL makes the copy fail if the target exists, so the caller removes an old file first; it
    // also means the unlink below removes only a file made here.
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    bool ok = true;
    bool kernel = true;
    qint64 copied = 0;
    char buffer[1 << 16];
    for (;;) {
        // The one byte beyond the limit is how growth is noticed. With maxBytes 10, a 10-byte file
        // leaves room 1 and the next read finds the end; an 11-byte file brings room to 0 and is
        // too large. maxBytes must stay below the largest qint64, or the + 1 overflows.
        const qint64 room = maxBytes + 1 - copied;
        if (room <= 0) {
            *tooLarge = true;
            ok = false;
            break;
        }
        // The kernel is asked for up to 1 GiB a call, while a copy by hand can take no more than
        // the 64 KiB buffer.
        const size_t want = size_t(std::min<qint64>(room, kernel ? qint64(1) << 30 : qint64(sizeof buffer)));
        ssize_t n = kernel ? ::copy_file_range(in, nullptr, out, nullptr, want, 0) : ::read(in, buffer, want);
        // These errors mean the kernel cannot copy between these two files, for instance across
        // file systems. Both calls use and advance the descriptors' own offsets, so the copy by
        // hand goes on where the kernel stopped, even after some rounds that worked.
        if (n < 0 && kernel && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            kernel = false; // nothing was copied yet by the failed call: go on by hand
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file and the only good way out of the loop; a negative n here is a
        // real error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!kernel) {
            // write may take fewer bytes than offered, so the rest is offered again until all n
            // are written.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok)
                break;
        }
        copied += n;
    }
    // close comes first in the expression so that it runs after a failure too; its own error
    // counts, since some file systems report a failed write only then.
    ok = ::close(out) == 0 && ok;
    if (!ok)
        ::unlink(QFile::encodeName(target).constData());
    return ok;
}

// Removes the entry `leaf` of the open folder and, for a folder, all it holds, never following a
// link (a link is removed itself). Folders deeper than kMaxDepth are not walked.
bool removeAt(int folder, const QByteArray &leaf, int depth = 0)
{
    constexpr int kMaxDepth = 64;
    struct stat st {};
    // An entry that is already gone counts as removed, so a removal can be repeated or run beside
    // another one.
    if (::fstatat(folder, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder, leaf.constData(), 0) == 0 || errno == ENOENT;
    // Bounds the recursion, which holds one open descriptor per level. The item asked for has
    // depth 0, so a folder at depth 64 is refused and its parents then stay as well.
    if (depth >= kMaxDepth)
        return false;
    // O_NOFOLLOW matters although the type was just checked: a link put in the folder's place
    // since then makes the open fail.
    const int fd = ::openat(folder, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The names are gathered before anything is removed, because readdir does not promise a full
    // listing of a folder that changes while it is read.
    QList<QByteArray> entries;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            entries.append(entryName);
    }
    bool ok = true;
    // The recursive call stands before && ok so that one failure does not spare the other entries.
    // A removal that fails may therefore have removed part of the folder.
    for (const QByteArray &entry : std::as_const(entries))
        ok = removeAt(::dirfd(dir), entry, depth + 1) && ok;
    ::closedir(dir);
    // The folder goes last, as AT_REMOVEDIR takes only an empty one.
    return ok && (::unlinkat(folder, leaf.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}

THFolderCloudFileSystem::THFolderCloudFileSystem(QString rootFolder) : m_root(std::move(rootFolder)) {}

// Works on the text alone and looks at nothing on disk. An empty path or "/" gives the root
// itself, and a refused path gives an empty string with the error set.
QString THFolderCloudFileSystem::localPath(const QString &path, THError *error) const
{
    QStringList parts;
    if (!splitPath(path, &parts, error))
        return {};
    return parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Empty parts are skipped, so "/a//b/" gives a and b, and "/" gives no parts, which stands for the
// root. A ".." is refused even where it would stay inside, as in "a/../b". A zero character would
// cut the name short in the system calls. On failure parts may hold the pieces before the bad one.
bool THFolderCloudFileSystem::splitPath(const QString &path, QStringList *parts, THError *error)
{
    parts->clear();
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('\\'))
            || part.contains(QChar(0))) {
            THSetError(error,
                       fsError(THCloudFileSystemErrorForbidden, QStringLiteral("path %1 leaves the folder").arg(path)));
            return false;
        }
        parts->append(part);
    }
    return true;
}

// Returns a descriptor the caller owns, or -1 with the error set. With no parts it is the root's.
// When create is set, folders made before a later part fails are left in place.
int THFolderCloudFileSystem::openFolder(const QStringList &parts, bool create, THError *error) const
{
    // The root is opened without O_NOFOLLOW, so the shared folder may itself be reached through a
    // link; the rule against links starts below it.
    Descriptor folder(::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        THSetError(error, fsError(THCloudFileSystemErrorUnavailable,
                                  QStringLiteral("the shared folder %1 is not there").arg(m_root)));
        return -1;
    }
    for (const QString &part : parts) {
        const QByteArray entry = name(part);
        int next = ::openat(folder.get(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is fine: someone else made the folder between the open and this call. The
            // second open then checks that what is there really is a folder.
            if (::mkdirat(folder.get(), entry.constData(), 0755) != 0 && errno != EEXIST) {
                THSetError(error, fsError(THCloudFileSystemErrorIO, QStringLiteral("cannot make %1").arg(part)));
                return -1;
            }
            next = ::openat(folder.get(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // Kept at once, since building the message may change errno.
            const int why = errno;
            if (why == ENOENT)
                THSetError(error, fsError(THCloudFileSystemErrorNotFound, QStringLiteral("no folder %1").arg(part)));
            else if (why == ELOOP || why == ENOTDIR)
                THSetError(error,
                           fsError(THCloudFileSystemErrorForbidden,
                                   QStringLiteral("%1 is a link or not a folder; links are not followed").arg(part)));
            else
                THSetError(error, fsError(THCloudFileSystemErrorIO, QStringLiteral("cannot open %1").arg(part)));
            return -1;
        }
        // The parent is closed only now, after the next folder has been opened relative to it.
        folder.reset(next);
    }
    return folder.release();
}

// Opens the folder that holds the last part and puts that part's name in leaf. parts must not be
// empty, so callers deal with the root first. If missing is given, a parent that is not there sets
// it and leaves error alone; with nullptr it is an error like the others. missing is never set to
// false here, so callers start it at false.
int THFolderCloudFileSystem::openParent(QStringList parts, bool create, QByteArray *leaf, bool *missing,
                                        THError *error) const
{
    *leaf = name(parts.takeLast());
    THError e;
    const int fd = openFolder(parts, create, &e);
    if (fd < 0) {
        if (missing && e.code == THCloudFileSystemErrorNotFound)
            *missing = true;
        else
            THSetError(error, e);
    }
    return fd;
}

// A quick look at the moment of the call. The folder can still vanish afterwards, for instance
// when a disk is unmounted, and openFolder then reports the same error.
bool THFolderCloudFileSystem::connect(THError *error)
{
    if (!QFileInfo(m_root).isDir()) {
        THSetError(error, fsError(THCloudFileSystemErrorUnavailable,
                                  QStringLiteral("the shared folder %1 is not there").arg(m_root)));
        return false;
    }
    return true;
}

// The return value tells whether the question could be answered, and exists holds the answer. For
// "a/b" with no folder a the result is true with exists false.
bool THFolderCloudFileSystem::fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error)
{
    *exists = false;
    if (isDirectory)
        *isDirectory = false;
    QStringList parts;
    if (!connect(error) || !splitPath(path, &parts, error))
        return false;
    if (parts.isEmpty()) {
        *exists = true;
        if (isDirectory)
            *isDirectory = true;
        return true;
    }
    QByteArray leaf;
    bool missing = false;
    Descriptor folder(openParent(parts, false, &leaf, &missing, error));
    // The parent could not be opened: missing true means the item is simply not there, false means
    // a real failure, whose error openParent has set.
    if (!folder.isValid())
        return missing;
    struct stat st {};
    if (::fstatat(folder.get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    // A link is there, but is never taken for what it points to.
    *exists = true;
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool THFolderCloudFileSystem::contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error)
{
    items->clear();
    QStringList parts;
    if (!connect(error) || !splitPath(path, &parts, error))
        return false;
    Descriptor folder(openFolder(parts, false, error));
    if (!folder.isValid())
        return false;
    // On success the stream takes over the descriptor, so it is released below; on failure the
    // Descriptor still owns and closes it.
    DIR *dir = ::fdopendir(folder.get());
    if (!dir) {
        THSetError(error, fsError(THCloudFileSystemErrorIO, QStringLiteral("cannot list %1").arg(path)));
        return false;
    }
    folder.release(); // closedir closes it
    // Links and anything that is neither a file nor a folder are left out.
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        // Only these two names are dropped, so an upload still under its temporary name is listed
        // like other files and callers have to skip it.
        if (entryName == "." || entryName == "..")
            continue;
        struct stat st {};
        // The entry may have been removed or renamed since it was read; it is left out rather than
        // failing the listing.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            items->append({QFile::decodeName(entryName), true, 0});
        else if (S_ISREG(st.st_mode))
            items->append({QFile::decodeName(entryName), false, qint64(st.st_size)});
    }
    ::closedir(dir);
    // readdir gives no useful order. Names compare character by character, so "10" comes before
    // "9" unless numbers are padded.
    std::sort(items->begin(), items->end(), [](const THCloudItem &a, const THCloudItem &b) { return a.name < b.name; });
    return true;
}

bool THFolderCloudFileSystem::createDirectory(const QString &path, THError *error)
{
    QStringList parts;
    if (!connect(error) || !splitPath(path, &parts, error))
        return false;
    // The walk does all the work: it makes what is missing and opens what exists. An empty path
    // opens the root and succeeds, while a file or link under one of the names fails as forbidden.
    Descriptor folder(openFolder(parts, true, error));
    return folder.isValid();
}

bool THFolderCloudFileSystem::removeItem(const QString &path, THError *error)
{
    QStringList parts;
    if (!connect(error) || !splitPath(path, &parts, error))
        return false;
    // openParent needs at least one part, and removing the root would take the whole store with
    // it.
    if (parts.isEmpty()) {
        THSetError(error, fsError(THCloudFileSystemErrorForbidden, QStringLiteral("the root stays")));
        return false;
    }
    QByteArray leaf;
    bool missing = false;
    Descriptor folder(openParent(parts, false, &leaf, &missing, error));
    // With no parent folder there is nothing to remove, which counts as success.
    if (!folder.isValid())
        return missing;
    if (!removeAt(folder.get(), leaf)) {
        THSetError(error, fsError(THCloudFileSystemErrorIO, QStringLiteral("cannot remove %1").arg(path)));
        return false;
    }
    return true;
}

bool THFolderCloudFileSystem::uploadLocalFile(const QString &localPath, const QString &path, THError *error)
{
    QStringList parts;
    if (!connect(error) || !splitPath(path, &parts, error))
        return false;
    if (parts.isEmpty()) {
        THSetError(error, fsError(THCloudFileSystemErrorForbidden, QStringLiteral("the root is not a file")));
        return false;
    }
    // Part of the temporary name: "a.zip" becomes something like ".a.zip.1f2e3d4c.upload", where
    // the random digits keep two uploads of the same file apart.
    const QString leafName = parts.last();
    QByteArray leaf;
    Descriptor folder(openParent(parts, true, &leaf, nullptr, error));
    if (!folder.isValid())
        return false;
    // Temporary names start with a dot and end in ".upload": readers skip them.
    const QByteArray temporary =
        name(QStringLiteral(".%1.%2.upload").arg(leafName, QUuid::createUuid().toString(QUuid::Id128).left(8)));
    // The temporary file lies in the target's own folder, so this rename stays on one file system
    // and replaces an older file in one step: a reader opens either the old file or the new one.
    auto place = [&] { return ::renameat(folder.get(), temporary.constData(), folder.get(), leaf.constData()) == 0; };
    // On the same disk the file is flushed and linked into place rather than copied.
    QFile flushed(localPath);
    // The flush comes before the rename, so that the final name does not appear ahead of the data
    // on disk. The link makes both names the same file, so the local one must not be changed in
    // place later. If a step fails, as linkat does across disks, the copy below takes over.
    if (flushed.open(QIODevice::ReadWrite) && ::fsync(flushed.handle()) == 0
        && ::linkat(AT_FDCWD, QFile::encodeName(localPath).constData(), folder.get(), temporary.constData(), 0) == 0) {
        if (place())
            return true;
        ::unlinkat(folder.get(), temporary.constData(), 0);
    }
    flushed.close();
    // Each failure of the copy ends here, so the temporary file does not stay behind. Where it was
    // not made yet, the unlink does nothing.
    auto fail = [&](const QString &what) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        THSetError(error, fsError(THCloudFileSystemErrorIO, what));
        return false;
    };
    QFile in(localPath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(localPath));
    // O_EXCL insists on a new file, so an entry that already has this name is never written into.
    Descriptor out(
        ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.isValid())
        return fail(QStringLiteral("cannot write %1").arg(path));
    QByteArray buffer;
    // Reads 1 MiB at a time. An empty buffer means the end or a read error, which is why
    // in.error() is asked after the loop; without that, a file cut short would be put in place.
    while (!(buffer = in.read(1 << 20)).isEmpty()) {
        for (qsizetype done = 0; done < buffer.size();) {
            const ssize_t w = ::write(out.get(), buffer.constData() + done, size_t(buffer.size() - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail(QStringLiteral("cannot write %1").arg(path));
            done += w;
        }
    }
    if (in.error() != QFileDevice::NoError || ::fsync(out.get()) != 0)
        return fail(QStringLiteral("cannot write %1").arg(path));
    // release keeps the destructor from closing the descriptor a second time, and closing by hand
    // lets a late write error stop the upload before the rename.
    if (::close(out.release()) != 0)
        return fail(QStringLiteral("cannot write %1").arg(path));
    if (!place())
        return fail(QStringLiteral("cannot place %1").arg(path));
    return true;
}

bool THFolderCloudFileSystem::downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes,
                                               THError *error)
{
    QStringList parts;
    if (!connect(error) || !splitPath(path, &parts, error))
        return false;
    if (parts.isEmpty()) {
        THSetError(error, fsError(THCloudFileSystemErrorNotFound, QStringLiteral("no file %1").arg(path)));
        return false;
    }
    QByteArray leaf;
    Descriptor folder(openParent(parts, false, &leaf, nullptr, error));
    if (!folder.isValid())
        return false;
    // Never through a link, and without waiting on a pipe put in a file's place.
    Descriptor in(::openat(folder.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.isValid()) {
        const int why = errno;
        if (why == ENOENT)
            THSetError(error, fsError(THCloudFileSystemErrorNotFound, QStringLiteral("no file %1").arg(path)));
        else if (why == ELOOP)
            THSetError(error, fsError(THCloudFileSystemErrorForbidden,
                                      QStringLiteral("%1 is a link; links are not followed").arg(path)));
        else
            THSetError(error, fsError(THCloudFileSystemErrorIO, QStringLiteral("cannot read %1").arg(path)));
        return false;
    }
    struct stat st {};
    // Asks the open descriptor and not the path, so the file checked is the one copied. A folder
    // can be opened for reading and gets this far; it is reported as not found, while a pipe or
    // device is forbidden.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        THSetError(error,
                   fsError(S_ISDIR(st.st_mode) ? THCloudFileSystemErrorNotFound : THCloudFileSystemErrorForbidden,
                           QStringLiteral("%1 is not a file").arg(path)));
        return false;
    }
    // Refuses by the size at this moment, before the old local file is touched. A negative
    // maxBytes means no limit, and a file of exactly maxBytes passes.
    if (maxBytes >= 0 && qint64(st.st_size) > maxBytes) {
        THSetError(error,
                   fsError(THCloudFileSystemErrorTooLarge, QStringLiteral("%1 holds %2 bytes, more than the %3 it may")
                                                               .arg(path)
                                                               .arg(qint64(st.st_size))
                                                               .arg(maxBytes)));
        return false;
    }
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    // copyBounded makes only new files, so an older one has to go first. If the copy then fails,
    // neither the old nor the new local file is left.
    QFile::remove(localPath);
    bool tooLarge = false;
    // The size check above cannot see a file that grows afterwards, so the limit holds during the
    // copy too. No limit is passed as one less than the largest qint64, which leaves space for the
    // + 1 in copyBounded.
    if (!copyBounded(in.get(), localPath, maxBytes >= 0 ? maxBytes : std::numeric_limits<qint64>::max() - 1,
                     &tooLarge)) {
        THSetError(error, tooLarge ? fsError(
                              THCloudFileSystemErrorTooLarge,
                              QStringLiteral("%1 grew past %2 bytes while it was copied").arg(path).arg(maxBytes))
                                   : fsError(THCloudFileSystemErrorIO, QStringLiteral("cannot copy %1").arg(path)));
        return false;
    }
    return true;
}
