#include "THInputFile.h"

#include "platform/THLocalization.h"

#include <QFile>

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

bool open(QFile &file, const QString &path, QString *reason)
{
    auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (const QString why = refusal(path); !why.isEmpty())
        return refuse(why);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // Through what was opened: a pipe put in the file's place since it was looked at is refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString why = refusalOfMode(st.st_mode, false);
        ::close(fd);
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
