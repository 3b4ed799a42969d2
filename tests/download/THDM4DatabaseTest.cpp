// Reading Suunto DM4 and DM5 logbook databases row by row: the real files of both generations,
// and files that are no logbook.

#include "THDownloadTestSupport.h"

#include "download/THDM4Database.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sqlite3.h>

namespace {

QList<THDM4DiveRow> readAll(const QString &path)
{
    THDM4Database database;
    QString error;
    EXPECT_TRUE(database.open(path, &error)) << error.toStdString();
    QList<THDM4DiveRow> rows;
    EXPECT_TRUE(database.forEachDive(
        [&](const THDM4DiveRow &row) {
            rows.append(row);
            return true;
        },
        &error))
        << error.toStdString();
    return rows;
}

QString utc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

}

TEST(DM4DatabaseTest, ReadsBothGenerationsOfTheRealFiles)
{
    const QString dm4 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM4.db"));
    const QString dm5 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM5.db"));
    if (dm4.isEmpty() || dm5.isEmpty())
        GTEST_SKIP() << "the shared fixtures dm4/TestDiveDM4.db and dm4/TestDiveDM5.db are not available";

    const QList<THDM4DiveRow> one = readAll(dm4);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(utc(one[0].startTime), QStringLiteral("2013-02-02T16:14:08Z"));
    EXPECT_EQ(one[0].serialNumber, QStringLiteral("20400612")); // from SourceSerialNumber
    EXPECT_EQ(one[0].source, QStringLiteral("Vyper Air"));
    EXPECT_EQ(one[0].profileBlob.size(), 716);
    EXPECT_TRUE(one[0].sampleBlob.isEmpty());
    EXPECT_FALSE(one[0].deleted);
    ASSERT_EQ(one[0].mixtures.size(), 1);
    EXPECT_EQ(one[0].mixtures[0].oxygen, 33);
    ASSERT_EQ(one[0].marks.size(), 1);
    EXPECT_EQ(one[0].marks[0].type, 19);

    const QList<THDM4DiveRow> four = readAll(dm5);
    ASSERT_EQ(four.size(), 4);
    QStringList starts;
    for (const THDM4DiveRow &row : four) {
        starts.append(utc(row.startTime));
        EXPECT_EQ(row.serialNumber, QStringLiteral("20400612")); // from SerialNumber
        EXPECT_FALSE(row.sampleBlob.isEmpty());
    }
    EXPECT_EQ(starts, (QStringList{QStringLiteral("2013-02-02T08:21:50Z"), QStringLiteral("2013-02-02T10:53:54Z"),
                                   QStringLiteral("2013-02-02T13:44:21Z"), QStringLiteral("2013-02-02T16:14:08Z")}));
    EXPECT_EQ(four[0].rowNumber, 1);
    EXPECT_EQ(four[3].rowNumber, 4);
    QStringList tags = four[2].tags;
    tags.sort();
    EXPECT_EQ(tags, (QStringList{QStringLiteral("boat"), QStringLiteral("photography"), QStringLiteral("tag")}));
}

TEST(DM4DatabaseTest, FilesThatAreNoLogbook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    THDM4Database database;
    QString error;

    const QString text = dir.filePath(QStringLiteral("notes.bak"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(database.open(text, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(database.open(dir.filePath(QStringLiteral("missing.db")), &error));

    // A database without the logbook's tables, and one whose Dive table lacks the mixtures.
    const QString other = dir.filePath(QStringLiteral("other.db"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(other.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE Something (x); CREATE TABLE Dive (DiveId INTEGER, StartTime INTEGER, Evil TEXT);"
                     "INSERT INTO Dive VALUES (1, 634954184480000000, 'x');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(database.open(other, &error));
    EXPECT_EQ(database.diveColumns(), (QStringList{QStringLiteral("DiveId"), QStringLiteral("StartTime"),
                                                   QStringLiteral("Evil")}));
    int seen = 0;
    EXPECT_FALSE(database.forEachDive([&](const THDM4DiveRow &) { return ++seen > 0; }, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("DiveMixture"))) << error.toStdString();

    // A file without a Dive table.
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    ASSERT_EQ(sqlite3_open(empty.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE Something (x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(database.open(empty, &error));
}
