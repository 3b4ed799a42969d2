// Zip archives: writing files and bytes in order, and unpacking hostile archives without writing
// outside the folder or past the caps.

#include "platform/THZipArchive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

namespace {

// An archive written with libzip itself, so the test can give entries any name and mode.
struct RawEntry {
    const char *name;
    QByteArray data;
    // When set, data is the path the link points to, not file content.
    bool symlink = false;
};

// Writes the entries in the order given. The ASSERT macros return only from this helper, so after
// a failure here the calling test still goes on to its next line.
void writeRaw(const QString &path, const std::vector<RawEntry> &entries)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_TRUE(archive);
    for (const RawEntry &entry : entries) {
        // The last argument, 0, tells libzip not to free the buffer. It doesn't copy the bytes
        // either, so entries must stay alive until zip_close has read them.
        zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name, source, 0);
        ASSERT_GE(index, 0);
        // Zip keeps a Unix mode in the upper 16 bits of the external attributes, hence the shift:
        // S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000. Without it the entry would be a plain
        // file holding a path as text.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // libzip reads the sources and writes the file only here, so a bad entry may not show before
    // this call.
    ASSERT_EQ(zip_close(archive), 0);
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden is needed to list dot files such as ._0.xml, and System to list links whose target
    // doesn't exist.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, so sorting makes the list comparable with a fixed one.
    files.sort();
    return files;
}

}

TEST(ZipArchiveTest, WritesEntriesInOrderAndReplacesAnOldArchive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("memory.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, '\x42'));
    // Closing flushes the 5000 bytes to disk before the archive reads them through the path.
    file.close();

    const QString archive = dir.filePath(QStringLiteral("out.zip"));
    QFile old(archive);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is no zip at all, so create can succeed only by replacing it, not by adding
    // to it.
    old.write("not a zip");
    old.close();

    QString error;
    // Each entry is a name, a source path and bytes: the first takes its content from the file,
    // the second from memory.
    ASSERT_TRUE(THZipArchive::create(archive,
                                     {{QStringLiteral("diagnostic.bin"), source, {}},
                                      {QStringLiteral("diagnostic.log"), {}, QByteArray("line one\nline \xc3\xa9")}},
                                     &error))
        << error.toStdString();
    EXPECT_EQ(THZipArchive::entryNames(archive),
              (QStringList{QStringLiteral("diagnostic.bin"), QStringLiteral("diagnostic.log")}));
    EXPECT_EQ(THZipArchive::entryData(archive, QStringLiteral("diagnostic.bin")), QByteArray(5000, '\x42'));
    EXPECT_EQ(THZipArchive::entryData(archive, QStringLiteral("diagnostic.log")),
              QByteArray("line one\nline \xc3\xa9"));
    EXPECT_FALSE(QFile::exists(archive + QStringLiteral(".partial")));

    // A source that cannot be read fails and leaves the archive as it was.
    EXPECT_FALSE(
        THZipArchive::create(archive, {{QStringLiteral("x"), dir.filePath(QStringLiteral("missing")), {}}}, &error));
    EXPECT_FALSE(error.isEmpty());
    // Still the two entries of the first create, not the one that failed.
    EXPECT_EQ(THZipArchive::entryNames(archive).size(), 2);
}

TEST(ZipArchiveTest, UnpackingKeepsEveryEntryInsideTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString archive = dir.filePath(QStringLiteral("hostile.zip"));
    // nested/../../escape2.xml climbs out only once resolved: nested goes in, the first .. returns
    // to the folder and the second leaves it. The ._0.xml entry is an ordinary name that merely
    // starts with a dot.
    writeRaw(archive, {{"0.xml", "<a/>"},
                       {"nested/deeper/1.xml", "<b/>"},
                       {"../escape.xml", "evil"},
                       {"nested/../../escape2.xml", "evil"},
                       {"/tmp/absolute.xml", "evil"},
                       {"link.xml", "/etc/passwd", true},
                       {"._0.xml", "fork"}});
    // Unpacking one level down means that an entry starting with ../ would land in dir, where the
    // test can look for it.
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    const QString folder = dir.filePath(QStringLiteral("out"));
    QStringList written;
    QString error;
    // Entries that are left out don't make the call fail; it still returns true, and written tells
    // which ones were unpacked.
    ASSERT_TRUE(THZipArchive::extract(archive, folder, {}, &written, &error)) << error.toStdString();
    // Here the names come in archive order, while filesUnder sorts them, which puts ._0.xml first.
    EXPECT_EQ(written,
              (QStringList{QStringLiteral("0.xml"), QStringLiteral("nested/deeper/1.xml"), QStringLiteral("._0.xml")}));
    EXPECT_EQ(filesUnder(folder),
              (QStringList{QStringLiteral("._0.xml"), QStringLiteral("0.xml"), QStringLiteral("nested/deeper/1.xml")}));
    // Nothing landed beside the folder.
    EXPECT_EQ(filesUnder(dir.path()).filter(QStringLiteral("escape")), QStringList());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/absolute.xml")));
}

TEST(ZipArchiveTest, UnpackingStopsAtItsLimits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString archive = dir.filePath(QStringLiteral("big.zip"));
    // Three entries of 6010 bytes in all: a limit of 3 entries is met exactly and still passes,
    // while 5 << 10 is 5120 bytes, which a and b together already exceed.
    writeRaw(archive, {{"a", QByteArray(3000, 'a')}, {"b", QByteArray(3000, 'b')}, {"c", QByteArray(10, 'c')}});
    struct Case {
        const char *name;
        THZipArchive::Limits limits;
        bool ok;
        QString error; // the diver reads the limit in units, not raw bytes
    };
    const Case cases[] = {
        {"within", {3, 10000}, true, {}},
        {"too many entries", {2, 10000}, false, QStringLiteral("The archive holds 3 entries, more than the 2 it may.")},
        {"too many bytes", {3, 5 << 10}, false, QStringLiteral("The archive unpacks to more than 5 kB.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps files unpacked by one out of the next.
        QTemporaryDir out;
        QString error;
        EXPECT_EQ(THZipArchive::extract(archive, out.path(), c.limits, nullptr, &error), c.ok);
        // For the case within its limits this also checks that success leaves the error empty.
        EXPECT_EQ(error, c.error);
    }
    QString error;
    QTemporaryDir out;
    EXPECT_FALSE(THZipArchive::extract(dir.filePath(QStringLiteral("none.zip")), out.path(), {}, nullptr, &error));
}

// Units are steps of 1024. Whole multiples show no decimals; others show one, so 3 << 29 bytes,
// one and a half times 1 << 30, reads as 1.5 GB, and one byte over 64 MB reads as 64.0 MB.
TEST(ZipArchiveTest, SizesReadInUnits)
{
    const struct {
        qint64 bytes;
        // A regular expression, not plain text: [.,] accepts either decimal separator.
        const char *text;
    } cases[] = {
        {512, "512 bytes"},
        {qint64(64) << 10, "64 kB"},
        {qint64(4) << 20, "4 MB"},
        {qint64(256) << 20, "256 MB"},
        {qint64(4) << 30, "4 GB"},
        {qint64(3) << 29, "1[.,]5 GB"},
        {(qint64(64) << 20) + 1, "64[.,]0 MB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString text = THZipArchive::sizeText(c.bytes);
        // Anchoring makes the pattern cover the whole text; otherwise "4 MB" would also match "64
        // MB".
        EXPECT_TRUE(
            QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(c.text))).match(text).hasMatch())
            << text.toStdString();
    }
    EXPECT_EQ(THZipArchive::tooLargeText(qint64(256) << 20),
              QStringLiteral("The archive unpacks to more than 256 MB."));
}
