/*
 * Checks the derived values of tags, dive types, buddies, smart logbooks and the metadata object:
 * counts, picture paths and the installation identifier. Objects are built in a store context from
 * the fixture logbook, then read mostly by key name and in places through the typed getters, which
 * must agree. Tag observers also check that changes further down the object graph are announced.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveLog.h"
#include "model/THDiveType.h"
#include "model/THMetadata.h"
#include "model/THTag.h"

#include "platform/THSettings.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QRegularExpression>

using THModelTest::StoreTest;

namespace {

class EntityLabelsTest : public StoreTest {
protected:
    void TearDown() override
    {
        // The settings object is shared, so the value written by the identity test would otherwise
        // still be there for tests that run later.
        THSettings::shared().remove(QStringLiteral("installation_id"));
        StoreTest::TearDown();
    }

    // Photos are named p0.jpg, p1.jpg and so on; with 0 the dive simply has none.
    THDive *diveWithPhotos(int photos)
    {
        THDive *dive = THFixtureLogbook::dive(context(), {});
        for (int i = 0; i < photos; ++i)
            THFixtureLogbook::photo(context(), dive, QStringLiteral("p%1.jpg").arg(i));
        return dive;
    }
};

}

TEST_F(EntityLabelsTest, TagCountsDivesAndTheirPhotos)
{
    auto *tag = insert<THTag>();
    QStringList told;
    // Observers go on before any dive is tagged, so the changes caused by tagging are recorded.
    for (const char *key : {"diveCount", "photoCount", "images"})
        tag->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    // The middle dive has no photos, which shows that it counts as a dive but adds nothing to the
    // photos: 3 dives, 2 + 0 + 5 = 7 photos.
    THDive *dives[] = {diveWithPhotos(2), diveWithPhotos(0), diveWithPhotos(5)};
    for (THDive *dive : dives)
        dive->addObjectForKey(QStringLiteral("relationshipTags"), tag);
    EXPECT_EQ(tag->valueForKey(QStringLiteral("diveCount")).toInt(), 3);
    EXPECT_EQ(tag->valueForKey(QStringLiteral("photoCount")).toInt(), 7);
    const QList<THDiveImage *> images = tag->images();
    ASSERT_EQ(images.size(), 7);
    EXPECT_EQ(images.first()->dive(), dives[0]); // dive after dive
    EXPECT_EQ(images.last()->dive(), dives[2]);
    EXPECT_EQ(THKVC::collectionMembers(tag->valueForKey(QStringLiteral("images"))).size(), 7);
    EXPECT_TRUE(told.contains(QStringLiteral("diveCount")));

    // A photo added to a tagged dive is announced as a change of the tag's photos.
    told.clear();
    // The tag itself is not touched here. The announcement has to travel from the dive's photos to
    // the tag, and the count goes from 7 to 8.
    THFixtureLogbook::photo(context(), dives[1], QStringLiteral("new.jpg"));
    EXPECT_EQ(tag->photoCount(), 8);
    EXPECT_TRUE(told.contains(QStringLiteral("photoCount")));
    EXPECT_TRUE(told.contains(QStringLiteral("images")));
}

TEST_F(EntityLabelsTest, DiveTypesAndBuddiesCountTheirDives)
{
    THDive *first = THFixtureLogbook::dive(context(), {});
    THDive *second = THFixtureLogbook::dive(context(), {});
    first->addType(QStringLiteral("Reef"));
    second->addType(QStringLiteral("Reef"));
    first->addBuddy(QStringLiteral("Sam"));
    // Both dives were given the type by name, yet one object is expected: the second call must
    // reuse the existing Reef, which is why its count is 2.
    const QList<THManagedObject *> types = all(THDiveType::entityName());
    const QList<THManagedObject *> buddies = all(THBuddy::entityName());
    ASSERT_EQ(types.size(), 1);
    ASSERT_EQ(buddies.size(), 1);
    EXPECT_EQ(types.first()->valueForKey(QStringLiteral("diveCount")).toInt(), 2);
    EXPECT_EQ(buddies.first()->valueForKey(QStringLiteral("diveCount")).toInt(), 1);
    context().deleteObject(second);
    // Deleting a dive must take it out of the type's dives at once; the test does not save in
    // between.
    EXPECT_EQ(types.first()->valueForKey(QStringLiteral("diveCount")).toInt(), 1);
}

TEST_F(EntityLabelsTest, PicturePathsOfTagsAndSmartLogbooks)
{
    const struct {
        const char *entity;
        const char *key;
        const char *pathKey;
        QString (*folder)(THError *);
    } owners[] = {
        {"Tag", "image", "imageFullPath", &THUtilities::tagImageFolder},
        {"DiveLog", "image", "imageFullPath", &THUtilities::diveLogImageFolder},
        {"Metadata", "all", "allFullPath", &THUtilities::metaImageFolder},
    };
    for (const auto &o : owners) {
        THManagedObject *object = insert(QString::fromLatin1(o.entity));
        // With no stored name the path is an invalid value, not the bare folder.
        EXPECT_FALSE(object->valueForKey(QString::fromLatin1(o.pathKey)).isValid()) << o.entity;
        object->setValueForKey(QString::fromLatin1(o.key), QStringLiteral("pic.png"));
        EXPECT_EQ(object->valueForKey(QString::fromLatin1(o.pathKey)).toString(),
                  QDir(o.folder(nullptr)).filePath(QStringLiteral("pic.png")))
            << o.entity;
        // A stored name never reaches outside its folder.
        object->setValueForKey(QString::fromLatin1(o.key), QStringLiteral("../escape.png"));
        EXPECT_FALSE(object->valueForKey(QString::fromLatin1(o.pathKey)).isValid()) << o.entity;
    }
}

TEST_F(EntityLabelsTest, MetadataIdentity)
{
    auto *metadata = insert<THMetadata>();
    EXPECT_EQ(metadata->valueForKey(QStringLiteral("uuid")).toString(), QStringLiteral("metadata"));

    // A new identifier once, then the same one.
    const QString first = metadata->valueForKey(QStringLiteral("installationId")).toString();
    // 36 characters are the 32 hexadecimal digits and 4 hyphens of a UUID written without braces,
    // here in upper case.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(metadata->installationId(), first);
    // The generated value must have been written to the stored attribute, which is what keeps
    // later reads the same.
    EXPECT_EQ(metadata->valueForKey(QStringLiteral("identifier")).toString(), first);

    // An empty identifier takes the setting when there is one.
    THSettings::shared().setValue(QStringLiteral("installation_id"), QStringLiteral("FROM-SETTINGS"));
    // A second object is needed because the first has already stored its identifier.
    auto *other = insert<THMetadata>();
    other->setValueForKey(QStringLiteral("identifier"), QString(QLatin1String("")));
    EXPECT_EQ(other->installationId(), QStringLiteral("FROM-SETTINGS"));
    EXPECT_EQ(other->uuid(), QStringLiteral("metadata"));
}
