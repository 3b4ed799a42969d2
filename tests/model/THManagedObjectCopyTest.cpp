/*
 * Checks which parts of a stored object a copy takes over. Attributes are copied except the uuid,
 * and links that can be shared, such as buddies or the dive site, point to the same objects from
 * both sides. Links whose other end accepts a single owner stay with the source, since giving them
 * to the copy would take them away from it. The first test covers a dive and reopens the store to
 * see the links on disk; the second covers the smaller objects around a dive.
 */
#include "THDataModelTestSupport.h"

#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THManagedObjectCopy.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"

#include <QSet>

using THModelTest::StoreTest;

namespace {

QSet<THManagedObject *> setOf(const QList<THManagedObject *> &list)
{
    // To-many links are compared as sets because their order carries no meaning.
    return QSet<THManagedObject *>(list.begin(), list.end());
}

// Every attribute but the identity has the source's value.
void expectSameAttributes(const THManagedObject *copy, const THManagedObject *source)
{
    // The attributes come from the entity description, so one added to the model later is checked
    // here without a change to this helper.
    for (const THAttributeDescription &a : source->entity()->attributes()) {
        if (a.name() != QLatin1String("uuid")) {
            EXPECT_EQ(copy->valueForKey(a.name()), source->valueForKey(a.name())) << a.name().toStdString();
        }
    }
    // Two objects with one uuid could not be told apart, so this one has to differ.
    EXPECT_NE(copy->valueForKey(QStringLiteral("uuid")), source->valueForKey(QStringLiteral("uuid")));
}

}

TEST_F(StoreTest, ACopiedDiveSharesItsLinksButNotItsOwnRows)
{
    auto *dive = insert<THDive>();
    dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("SN-1"));
    dive->setValueForKey(QStringLiteral("rawDate"), QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC));
    dive->setTimezone(QTimeZone("Asia/Tokyo"));
    dive->setValueForKey(QStringLiteral("maxDepth"), 31.5);
    dive->setValueForKey(QStringLiteral("rawData"), QByteArray("raw bytes"));
    dive->setSamples(QByteArray::fromHex("01000000"));
    dive->setValueForKey(QStringLiteral("dateAdded"), QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    for (const char *toOne : {"relationshipDiveSite", "relationshipDiver", "relationshipCertification"}) {
        // The destination entity is taken from the model, so the inserted object has the type the
        // link requires.
        const QString entity = dive->entity()->relationshipNamed(toOne)->destinationEntityName();
        dive->setObjectForKey(toOne, insert(entity));
    }
    dive->addBuddy(QStringLiteral("Ann"));
    dive->addBuddy(QStringLiteral("Bob"));
    dive->addType(QStringLiteral("Wreck"));
    dive->addTag(QStringLiteral("Night"));
    dive->addObjectForKey(QStringLiteral("relationshipGearItems"), insert(QStringLiteral("GearItem")));
    dive->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), insert(QStringLiteral("Critter")));
    dive->addTankAndGas(insert<THTankAndGas>());
    dive->addObjectForKey(QStringLiteral("relationshipDiveToEvents"), insert<THEvent>());
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), insert<THDiveImage>());
    save();

    THDive *copy = THManagedObjectCopy::copyObject(dive);
    ASSERT_TRUE(copy);
    ASSERT_NE(copy, dive);
    expectSameAttributes(copy, dive);
    EXPECT_EQ(copy->identifier(), QStringLiteral("SN-1"));
    EXPECT_EQ(copy->date(), dive->date());

    for (const char *toOne : {"relationshipDiveSite", "relationshipDiver", "relationshipCertification"}) {
        EXPECT_EQ(copy->objectForKey(toOne), dive->objectForKey(toOne)) << toOne;
        // The inverse side must list both dives. A count of 1 would mean that the copy was not
        // linked or that it had pushed the source out.
        EXPECT_EQ(dive->objectForKey(toOne)->countForKey(dive->entity()->relationshipNamed(toOne)->inverseName()), 2)
            << toOne;
    }
    for (const char *toMany : {"relationshipBuddies", "relationshipDiveTypes", "relationshipTags",
                               "relationshipGearItems", "relationshipDiveToCritter"}) {
        EXPECT_EQ(setOf(copy->objectsForKey(toMany)), setOf(dive->objectsForKey(toMany))) << toMany;
        // The set comparison hides duplicates, so the count catches a buddy linked twice.
        EXPECT_EQ(copy->countForKey(toMany), dive->countForKey(toMany)) << toMany;
    }
    // The inverse has to name the copy exactly once, which also catches a link that was set from
    // both ends.
    for (THManagedObject *buddy : dive->objectsForKey(QStringLiteral("relationshipBuddies")))
        EXPECT_EQ(buddy->objectsForKey(QStringLiteral("relationshipDive")).count(copy), 1);
    // A tank row, an event or a photo belongs to one dive, so the copy starts with none and the
    // source keeps its own.
    for (const char *owned : {"relationshipTanksAndGases", "relationshipDiveToEvents", "relationshipDiveImages"}) {
        EXPECT_EQ(copy->countForKey(owned), 0) << owned;
        EXPECT_EQ(dive->countForKey(owned), 1) << owned;
    }

    save();
    // Reopening drops the objects in memory, so the counts below come from what was saved. Two
    // buddies in all means that they were shared and not copied.
    open();
    EXPECT_EQ(all(QStringLiteral("Dive")).size(), 2);
    EXPECT_EQ(all(QStringLiteral("Buddy")).size(), 2);
    for (THManagedObject *buddy : all(QStringLiteral("Buddy")))
        EXPECT_EQ(buddy->countForKey(QStringLiteral("relationshipDive")), 2);
}

// Links whose other end can belong to one object only stay with the source.
TEST_F(StoreTest, ACopyNeverTakesLinksAwayFromItsSource)
{
    auto *tank = insert<THTank>();
    tank->setValueForKey(QStringLiteral("name"), QStringLiteral("AL80"));
    tank->setValueForKey(QStringLiteral("size"), 11.1);
    auto *gas = insert<THGas>();
    gas->setValueForKey(QStringLiteral("oxygen"), 32.0);
    auto *dive = insert<THDive>();
    auto *row = insert<THTankAndGas>();
    row->setObjectForKey(QStringLiteral("relationshipTank"), tank);
    row->setObjectForKey(QStringLiteral("relationshipGas"), gas);
    dive->addTankAndGas(row);
    auto *diver = insert(QStringLiteral("Diver"));
    diver->addObjectForKey(QStringLiteral("relationshipDives"), dive);
    auto *image = insert<THDiveImage>();
    auto *event = insert<THEvent>();
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), image);
    dive->addObjectForKey(QStringLiteral("relationshipDiveToEvents"), event);
    // Photo and event refer to each other one to one, so each appears below as a source whose link
    // must not move.
    event->setObjectForKey(QStringLiteral("relationshipEventToDiveImage"), image);
    save();

    const struct {
        THManagedObject *source;
        const char *keptLink;
    } cases[] = {
        {tank, "relationshipTankAndGas"},        {gas, "relationshipTankAndGas"},         {diver, "relationshipDives"},
        {event, "relationshipEventToDiveImage"}, {image, "relationshipDiveImageToEvent"},
    };
    for (const auto &c : cases) {
        const std::string name = c.source->entity()->name().toStdString();
        // Taken before the copy is made, since the copy is what could change the source's link.
        const QVariant before = c.source->valueForKey(c.keptLink);
        THManagedObject *copy = THManagedObjectCopy::copyWithZone(c.source);
        ASSERT_TRUE(copy) << name;
        EXPECT_EQ(copy->entity(), c.source->entity()) << name;
        expectSameAttributes(copy, c.source);
        EXPECT_EQ(c.source->valueForKey(c.keptLink), before) << name;
        // collectionMembers lets one check serve to-one and to-many links: either way the copy
        // must have nothing there.
        EXPECT_TRUE(THKVC::collectionMembers(copy->valueForKey(c.keptLink)).isEmpty()) << name;
    }
    // A copied photo and event still belong to the same dive (a link the dive shares out).
    EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipDiveImages")), 2);
    // One original and one copy each: the dive can hold many of them, so this link can be shared
    // without loss to the source.
    EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipDiveToEvents")), 2);
    // The copied tank and diver must not have drawn the original row and dive over to themselves.
    EXPECT_EQ(row->objectForKey(QStringLiteral("relationshipTank")), tank);
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver")), diver);
    save();
}
