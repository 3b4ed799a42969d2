/*
 * Checks the helpers that name the application's folders and create them on demand, and the
 * generator of unique IDs. The folder tests share a fixture that gives them a fresh data location,
 * so nothing made by one is seen by the next. They expect one contract: a folder that exists or
 * can be made comes back as its path, and a failure gives an empty path and fills the THError if
 * one was passed. A dive's own folder is named from its "uuid" value, which the small Dive class
 * supplies.
 */
#include "util/THUtilities.h"

#include "platform/store/THKeyValueCoding.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

// Points the user's data location at a fresh folder for one test.
class FoldersTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // valid temporary home.
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }
    QString home() const { return m_home.path(); }

private:
    THTest::TemporaryDataHome m_home;
};

// Answers the key "uuid" and nothing else. The value is a QVariant so that a test can also pass a
// dive without any uuid.
class Dive : public THKeyValueCoding {
public:
    explicit Dive(QVariant uuid) : m_uuid(std::move(uuid)) {}
    QVariant valueForKey(const QString &key) const override
    {
        return key == QLatin1String("uuid") ? m_uuid : QVariant();
    }

private:
    QVariant m_uuid;
};

}

TEST_F(FoldersTest, ApplicationFolderIsUnderTheDataLocationAndNotCreatedByAsking)
{
    const QString root = THUtilities::applicationSupportFolder();
    EXPECT_EQ(root, QDir(home()).filePath("Thalvon"));
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(FoldersTest, ImageFoldersAreMadeWithTheirMissingParents)
{
    using Getter = QString (*)(THError *);
    // The names on disk do not always follow the getter: dive images live in "Photos", personal
    // ones in "Diver Images". A changed name would point away from a folder that already exists.
    const struct {
        Getter get;
        const char *name;
    } folders[] = {
        {THUtilities::certificationImageFolder, "Certification Images"},
        {THUtilities::critterImageFolder, "Critter Images"},
        {THUtilities::diveImageFolder, "Photos"},
        {THUtilities::diveLogImageFolder, "SmartLog Images"},
        {THUtilities::gearImageFolder, "Gear Images"},
        {THUtilities::groupImageFolder, "Group Images"},
        {THUtilities::metaImageFolder, "Meta Images"},
        {THUtilities::personalImageFolder, "Diver Images"},
        {THUtilities::siteImageFolder, "Site Images"},
        {THUtilities::tagImageFolder, "Tag Images"},
    };
    const QString root = THUtilities::applicationSupportFolder();
    for (const auto &f : folders) {
        // With the root gone, the getter has to make two levels, the application folder and its
        // own. In the first round there is nothing to remove yet.
        QDir(root).removeRecursively();
        THError error;
        const QString path = f.get(&error);
        EXPECT_EQ(path, QDir(root).filePath(f.name));
        EXPECT_TRUE(QFileInfo(path).isDir()) << f.name;
        EXPECT_TRUE(error.isNull());
        // The second call also shows that the error pointer is optional.
        EXPECT_EQ(f.get(nullptr), path) << "an existing folder is returned as it is";
    }
}

TEST_F(FoldersTest, AFolderThatCannotBeMadeIsReportedNotReturned)
{
    // A file where the application folder should be blocks every folder below it.
    QFile blocker(THUtilities::applicationSupportFolder());
    // Opening for writing creates the file; its parent, the temporary home, is already there.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    THTest::LogCapture log;
    THError error;
    EXPECT_TRUE(THUtilities::gearImageFolder(&error).isEmpty());
    EXPECT_EQ(error.code, THUtilities::FolderCreationError);
    EXPECT_EQ(error.domain, "Thalvon");
    EXPECT_TRUE(log.contains("[Core] Could not create folder:"));

    // Cleared so that the next check cannot pass on the code left by the first failure.
    error = THError();
    EXPECT_TRUE(THUtilities::folderAtPath(blocker.fileName(), &error).isEmpty()) << "a file is not a folder";
    EXPECT_EQ(error.code, THUtilities::FolderCreationError);
}

TEST_F(FoldersTest, DivePhotoFoldersStayInsideThePhotoFolder)
{
    const QString photos = QDir(THUtilities::applicationSupportFolder()).filePath("Photos");

    const QString uuid = THUtilities::generateUniqueID();
    Dive dive(uuid);
    const QString path = THUtilities::diveImageFolderForDive(&dive);
    EXPECT_EQ(path, QDir(photos).filePath(uuid));
    EXPECT_TRUE(QFileInfo(path).isDir());

    // Names that would lead out of "Photos" or mean that folder itself: "../Gear Images" would
    // reach a sibling, while "." and an empty name add nothing. A backslash separates folders on
    // Windows, and a zero character ends a name early in C file calls.
    const QVariant unsafe[] = {QStringLiteral(".."),
                               QStringLiteral("../Gear Images"),
                               QStringLiteral("a/b"),
                               QStringLiteral("a\\b"),
                               QStringLiteral("."),
                               QStringLiteral(""),
                               QVariant(),
                               QString(QStringLiteral("x")) + QChar(0) + QStringLiteral("y")};
    for (const QVariant &name : unsafe) {
        Dive bad(name);
        THError error;
        EXPECT_TRUE(THUtilities::diveImageFolderForDive(&bad, &error).isEmpty()) << name.toString().toStdString();
        EXPECT_EQ(error.code, THUtilities::UnsafeFolderNameError) << name.toString().toStdString();
    }
    // The "../Gear Images" case must not have created the sibling before it was refused.
    EXPECT_FALSE(QFileInfo::exists(QDir(THUtilities::applicationSupportFolder()).filePath("Gear Images")));
    EXPECT_TRUE(THUtilities::diveImageFolderForDive(nullptr).isEmpty());
}

TEST_F(FoldersTest, DatedPhotoFolderIsNamedFromTheLocalWallClock)
{
    const QDateTime when(QDate(2009, 3, 7), QTime(8, 4, 5), Qt::LocalTime);
    // Passed in as UTC, so the name 20090307080405 comes out right only if the time is turned back
    // to local first (the two agree where the offset is zero).
    const QString path = THUtilities::pathForDiveImagesFromDate(when.toUTC());
    EXPECT_EQ(QFileInfo(path).fileName(), "20090307080405");
    EXPECT_EQ(QFileInfo(path).dir().dirName(), "Photos");
    EXPECT_TRUE(QFileInfo(path).isDir());

    THError error;
    EXPECT_TRUE(THUtilities::pathForDiveImagesFromDate(QDateTime(), &error).isEmpty());
    EXPECT_FALSE(error.isNull());
}

TEST(Identifiers, UniqueIDsAreUpperCaseUUIDTextsAndDiffer)
{
    // Upper case and without braces, unlike the default text of QUuid.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = THUtilities::generateUniqueID();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // A set drops repeats, so a size of 1000 means that no ID came twice.
    EXPECT_EQ(seen.size(), 1000);
}
