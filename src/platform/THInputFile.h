#pragma once

#include <QFile>
#include <QString>

// The files a diver names for an import (opened with the program, dropped on the window, chosen
// in a dialog) are read only when they are regular files. A named pipe in a file's place would
// make the reading wait for ever in its opening, a device may never end, and a socket cannot be
// opened at all. What a path names is looked at without waiting on it: a path that does not name
// a regular file is refused before anything opens it, and one that does is opened without
// waiting (O_NONBLOCK) and looked at again through what was opened, so a pipe put in its place
// meanwhile is refused too and what is read is what was checked.
namespace THInputFile {

// Why the path is no file to import, for the diver ("it is a named pipe, not a file"); empty for
// a regular file, for a folder where folders are allowed, and for a path that cannot be looked
// at (missing, not allowed): its reader says why when it tries to open it.
QString refusal(const QString &path, bool foldersAllowed = false);

// Opens the regular file at path for reading into file (which must not be open); false with the
// reason (the refusal, or the system's why it could not be opened) when it is none or cannot be
// opened.
bool open(QFile &file, const QString &path, QString *reason = nullptr);

enum class Opened {
    Yes,
    NotAFile, // a folder, a pipe, a device or a socket: the reason says which
    Failed, // missing, not allowed: the system's reason
};

class File;
// Opens the regular file at path for reading, as open() does, into a File.
Opened openFile(File &file, const QString &path, QString *reason = nullptr);

// A file read for an import, which tells a read that failed (a failing card, a share that went
// away) from the end of the file: QFile's read answers what it had before the failure, and
// readAll all of it, as if the file ended there.
class File : public QFile {
public:
    File() = default;
    ~File() override;

    // The file from where it is read to its end, or limit + 1 bytes when it holds more than
    // limit. A read may answer fewer bytes than asked for without being at the end (a failing
    // medium answers what it could before it fails): the reading goes on until a read answers
    // nothing (the end) or fails (readFailed).
    QByteArray readToEnd(qint64 limit);

    // True once a read failed; the system's reason is readFailure().
    bool readFailed() const { return !m_readFailure.isEmpty(); }
    const QString &readFailure() const { return m_readFailure; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    friend Opened openFile(File &, const QString &, QString *);
    qint64 m_failAfter = -1;
    qint64 m_delivered = 0;
    QString m_readFailure;
};

// For tests of the readers: every File opened from now on fails its reads with the system's
// input/output error once that many bytes were read from it, as a failing medium does; a
// negative count ends that.
void failReadsAfter(qint64 bytes);

}
