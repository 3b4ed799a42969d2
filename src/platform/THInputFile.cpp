#include "THInputFile.h"

#include "platform/THLocalization.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace THInputFile {

namespace {

// Why a file of the mode is refused; empty for a regular file (and a folder when allowed).
QString refusalOfMode(mode_t mode, bool foldersAllowed)
{
    if (S_ISREG(mode) || (foldersAllowed && S_ISDIR(mode)))
        return {};
    const char *kind = S_ISDIR(mode)                    ? "InputFileKindFolder"
                       : S_ISFIFO(mode)                 ? "InputFileKindPipe"
                       : S_ISSOCK(mode)                 ? "InputFileKindSocket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "InputFileKindDevice"
                                                        : "InputFileKindOther";
    return THLocalized(QStringLiteral("InputFileNotAFile")).arg(THLocalized(QString::fromLatin1(kind)));
}

}

QString refusal(const QString &path, bool foldersAllowed)
{
    // Looked at without opening: opening a device may act on it (a serial line, a tape).
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return refusalOfMode(st.st_mode, foldersAllowed);
}

namespace {

std::atomic<qint64> failAfter{-1};

// Opens path into file; notAFile tells a refusal of what the path names from a failure.
bool openInto(QFile &file, const QString &path, QString *reason, bool *notAFile)
{
    auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (const QString why = refusal(path); !why.isEmpty()) {
        *notAFile = true;
        return refuse(why);
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // Through what was opened: a pipe put in the file's place since it was looked at is refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString why = refusalOfMode(st.st_mode, false);
        ::close(fd);
        *notAFile = !why.isEmpty();
        return refuse(why.isEmpty() ? QString::fromLocal8Bit(std::strerror(EINVAL)) : why);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    return true;
}

}

bool open(QFile &file, const QString &path, QString *reason)
{
    bool notAFile = false;
    return openInto(file, path, reason, &notAFile);
}

Opened openFile(File &file, const QString &path, QString *reason)
{
    bool notAFile = false;
    if (!openInto(file, path, reason, &notAFile))
        return notAFile ? Opened::NotAFile : Opened::Failed;
    file.m_failAfter = failAfter.load();
    file.m_delivered = 0;
    file.m_readFailure.clear();
    return Opened::Yes;
}

File::~File() = default;

QByteArray File::readToEnd(qint64 limit)
{
    constexpr qint64 kChunk = 1 << 20;
    QByteArray bytes;
    while (bytes.size() <= limit) {
        const qint64 want = qMin(kChunk, limit + 1 - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(want));
        const qint64 got = read(bytes.data() + at, want);
        bytes.resize(at + qsizetype(qMax<qint64>(got, 0)));
        if (got <= 0)
            break;
    }
    return bytes;
}

qint64 File::readData(char *data, qint64 maxSize)
{
    if (!m_readFailure.isEmpty())
        return -1;
    if (m_failAfter >= 0) {
        if (m_delivered >= m_failAfter) {
            m_readFailure = QString::fromLocal8Bit(std::strerror(EIO));
            setErrorString(m_readFailure);
            return -1;
        }
        maxSize = qMin(maxSize, m_failAfter - m_delivered);
    }
    const qint64 read = QFile::readData(data, maxSize);
    if (read < 0) {
        m_readFailure = errorString();
        if (m_readFailure.isEmpty())
            m_readFailure = QString::fromLocal8Bit(std::strerror(EIO));
        return -1;
    }
    m_delivered += read;
    return read;
}

void failReadsAfter(qint64 bytes)
{
    failAfter.store(bytes);
}

}
