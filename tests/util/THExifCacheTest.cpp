/*
 * Makes small JPEG files, writes chosen metadata into them with the exiv2 command-line tool and
 * checks what THExifCache reads back from each path. The cases run from a fully tagged photo,
 * through values that are absent or make no sense, to files that cannot be read as images. Values
 * that cannot be used must come back as empty optionals, not as zeros or empty text. The tests
 * need the exiv2 tool on the search path, and each file is finished before a cache is built on it.
 */
#include "util/THExifCache.h"

#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// A small JPEG made here, then stamped with metadata by the exiv2 command-line tool
// ("set Key [Type] value" lines, as its -M option takes them).
QString stampedJpeg(const QTemporaryDir &dir, const QString &name, const QStringList &commands)
{
    // The checks in this helper are EXPECT, not ASSERT, because ASSERT can be used only in
    // functions that return void. After a failure the path is still returned and the calling test
    // goes on.
    const QString path = dir.filePath(name);
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    EXPECT_TRUE(image.save(path, "JPEG"));
    // Without commands the plain JPEG is the result and the tool is not needed.
    if (commands.isEmpty())
        return path;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    EXPECT_FALSE(tool.isEmpty()) << "the exiv2 tool is installed by scripts/deps.sh";
    QStringList arguments;
    // Each command is one argument handed over without a shell, so spaces and quotes inside it
    // reach exiv2 unchanged. The file to modify comes last.
    for (const QString &command : commands)
        arguments << QStringLiteral("-M") + command;
    arguments << path;
    QProcess process;
    process.start(tool, arguments);
    // This is false after 20 seconds, and also when the tool could not be started.
    EXPECT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return path;
}

}

// Covers a photo with every value present. The keywords are written with "add", since a second
// "set" would replace the first keyword instead of giving a list of two.
TEST(ExifCache, ReadsCaptureTimeCaptionKeywordsAndPosition)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = stampedJpeg(
        dir, "full.jpg",
        {"set Exif.Photo.DateTimeOriginal Ascii 2019:06:01 14:22:05",
         "set Iptc.Application2.Caption String Turtle at the wall", "add Iptc.Application2.Keywords String Turtle",
         "add Iptc.Application2.Keywords String Moray eel", "set Exif.GPSInfo.GPSLatitude Rational 8/1 30/1 0/1",
         "set Exif.GPSInfo.GPSLatitudeRef Ascii S", "set Exif.GPSInfo.GPSLongitude Rational 115/1 12/1 0/1",
         "set Exif.GPSInfo.GPSLongitudeRef Ascii E"});
    const THExifCache cache(path);
    EXPECT_EQ(cache.filename(), path);
    // Dereferencing an empty optional is undefined, so a missing date has to end the test here.
    ASSERT_TRUE(cache.dateTaken().has_value());
    EXPECT_EQ(*cache.dateTaken(), QDateTime(QDate(2019, 6, 1), QTime(14, 22, 5)));
    // Comparing two QDateTime values compares moments in time, so the kind of time is checked
    // separately. The stamped text names no zone and is taken as local time.
    EXPECT_EQ(cache.dateTaken()->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(cache.caption(), std::optional<QString>("Turtle at the wall"));
    EXPECT_EQ(cache.keywords(), std::optional<QStringList>({"Turtle", "Moray eel"}));
    ASSERT_TRUE(cache.gps().has_value());
    // 8 degrees and 30 minutes are 8 + 30/60 = 8.5, negative because of the letter S; 115 + 12/60
    // = 115.2 stays positive for E.
    EXPECT_DOUBLE_EQ(cache.gps()->value("latitude").toDouble(), -8.5);
    EXPECT_DOUBLE_EQ(cache.gps()->value("longitude").toDouble(), 115.2);
    // The raw properties keep the hemisphere letter, although the sign of the latitude already
    // includes it.
    EXPECT_EQ(cache.properties().value("{GPS}").toMap().value("LatitudeRef"), QVariant("S"));
}

// No row expects a date, and just the last one expects a position. A position needs both
// coordinates, usable denominators and a latitude within 90 degrees.
TEST(ExifCache, MissingOrDamagedValuesGiveNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char *name;
        QStringList commands;
        bool hasDate;
        bool hasPosition;
    } cases[] = {
        {"no metadata", {}, false, false},
        {"the blank placeholder date", {"set Exif.Photo.DateTimeOriginal Ascii \"    :  :     :  :  \""}, false, false},
        {"a date that names no day", {"set Exif.Photo.DateTimeOriginal Ascii 2019:13:45 10:00:00"}, false, false},
        {"a date with missing fields", {"set Exif.Photo.DateTimeOriginal Ascii 2019:06:01"}, false, false},
        {"a latitude without longitude",
         {"set Exif.GPSInfo.GPSLatitude Rational 8/1 30/1 0/1", "set Exif.GPSInfo.GPSLatitudeRef Ascii S"},
         false,
         false},
        {"a zero denominator",
         {"set Exif.GPSInfo.GPSLatitude Rational 8/0 30/1 0/1", "set Exif.GPSInfo.GPSLongitude Rational 115/1 0/1 0/1"},
         false,
         false},
        {"a latitude beyond 90",
         {"set Exif.GPSInfo.GPSLatitude Rational 91/1 0/1 0/1", "set Exif.GPSInfo.GPSLongitude Rational 115/1 0/1 0/1"},
         false,
         false},
        {"a position without hemisphere letters stays positive",
         {"set Exif.GPSInfo.GPSLatitude Rational 8/1 30/1 0/1",
          "set Exif.GPSInfo.GPSLongitude Rational 115/1 12/1 0/1"},
         false,
         true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each row its own file, case0.jpg, case1.jpg and so on, so metadata
        // from one row cannot reach the next.
        const THExifCache cache(stampedJpeg(dir, QStringLiteral("case%1.jpg").arg(n++), c.commands));
        EXPECT_EQ(cache.dateTaken().has_value(), c.hasDate);
        EXPECT_EQ(cache.gps().has_value(), c.hasPosition);
        // None of the rows writes a caption or keywords, so both must be absent, which differs
        // from present but empty.
        EXPECT_FALSE(cache.caption().has_value());
        EXPECT_FALSE(cache.keywords().has_value());
        if (c.hasPosition) {
            EXPECT_DOUBLE_EQ(cache.gps()->value("latitude").toDouble(), 8.5);
            EXPECT_DOUBLE_EQ(cache.gps()->value("longitude").toDouble(), 115.2);
        }
    }
}

TEST(ExifCache, FilesThatAreNotImagesGiveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name ends in .jpg but the content is plain text, so the extension alone must not be
    // enough.
    const QString text = dir.filePath("notes.jpg");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are dive notes, not a photo");
    file.close();
    // A JPEG cut off inside its metadata.
    const QString whole = stampedJpeg(dir, "whole.jpg", {"set Exif.Photo.DateTimeOriginal Ascii 2019:06:01 14:22:05"});
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = dir.filePath("cut.jpg");
    QFile truncated(cut);
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(bytes.left(40));
    // Closing writes the buffered bytes to disk; the caches below open the file by its path.
    truncated.close();

    THTest::LogCapture log;
    // An unreadable file, a cut one, a missing one and a web address must all look alike to the
    // caller: a usable object with nothing in it.
    for (const QString &path :
         {text, cut, dir.filePath("missing.jpg"), QStringLiteral("http://example.invalid/p.jpg")}) {
        SCOPED_TRACE(path.toStdString());
        const THExifCache cache(path);
        EXPECT_TRUE(cache.properties().isEmpty());
        EXPECT_FALSE(cache.dateTaken().has_value());
        EXPECT_FALSE(cache.caption().has_value());
        EXPECT_FALSE(cache.keywords().has_value());
        EXPECT_FALSE(cache.gps().has_value());
    }
}
