#pragma once

// Photo files for the photo tests: small JPEGs made here and stamped with metadata by the exiv2
// command-line tool ("set Key [Type] value" lines, as its -M option takes them).

#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace THPhotosTest {

inline bool stamp(const QString &path, const QStringList &commands)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    EXPECT_FALSE(tool.isEmpty()) << "the exiv2 tool is installed by scripts/deps.sh";
    QStringList arguments;
    for (const QString &command : commands)
        arguments << QStringLiteral("-M") + command;
    arguments << path;
    QProcess process;
    process.start(tool, arguments);
    const bool finished = process.waitForFinished(20000);
    EXPECT_TRUE(finished);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return finished && process.exitCode() == 0;
}

// "set Exif.Photo.DateTimeOriginal <time>" for a wall-clock time. The reading is written as it
// stands, also one that the machine's zone skips (a camera's clock knows no zone): taken from
// its date and time, which such a date-time keeps although it is not valid here.
inline QString takenAt(const QDateTime &wallClock)
{
    return QStringLiteral("set Exif.Photo.DateTimeOriginal Ascii ")
           + wallClock.date().toString(QStringLiteral("yyyy:MM:dd")) + QLatin1Char(' ')
           + wallClock.time().toString(QStringLiteral("HH:mm:ss"));
}

// A JPEG of size in folder, stamped with commands (none: no metadata).
inline QString jpeg(const QString &folder, const QString &name, const QStringList &commands = {},
                    const QSize &size = QSize(32, 24), const QColor &colour = QColor(30, 90, 160))
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "JPEG"));
    if (!commands.isEmpty())
        stamp(path, commands);
    return path;
}

}
