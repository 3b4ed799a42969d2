/*
 * Checks the fetch, count and highest-dive-number helpers against a context that holds saved
 * objects, unsaved inserts and a pending deletion. Results must reflect the context as it stands,
 * not just the store file. Failures must be told apart from empty results, through the error
 * object and, for numbers, through -1.
 */
#include "THDataModelTestSupport.h"

#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THUtilities+Fetch.h"
#include "support/THTestSupport.h"
#include "util/THUtilities.h"

using THModelTest::StoreTest;

namespace {

using namespace THUtilities;

class FetchTest : public StoreTest {
protected:
    THBuddy *buddy(const QString &name)
    {
        THBuddy *b = insert<THBuddy>();
        b->setValueForKey("name", name);
        return b;
    }
    // Takes a QVariant so that an invalid one can make a dive without a number.
    THDive *dive(QVariant number)
    {
        THDive *d = insert<THDive>();
        d->setValueForKey("diveNumber", number);
        return d;
    }
    static THPredicatePtr named(const QString &name) { return THPredicate::predicateWithFormat("name == %@", {name}); }
};

TEST_F(FetchTest, FetchesAndCountsSeeSavedAndUnsavedObjects)
{
    buddy("Anna");
    buddy("Ben");
    save();
    buddy("Anna"); // unsaved
    THManagedObject *deleted = buddy("Carl");
    save();
    context().deleteObject(deleted); // deletion not saved

    // Anna, Ben and the unsaved second Anna make three. Carl is in the store, but his pending
    // deletion already hides him.
    EXPECT_EQ(objectsForEntity("Buddy", &context()).size(), 3);
    EXPECT_EQ(objectsForEntityNamed("Buddy", named("Anna"), &context()).size(), 2);
    EXPECT_EQ(objectsForEntityNamed("Buddy", nullptr, &context()).size(), 3);
    EXPECT_EQ(countOfObjectsForEntityNamed("Buddy", named("Anna"), &context()), 2);
    EXPECT_EQ(countOfObjectsForEntityNamed("Buddy", named("Carl"), &context()), 0);
    EXPECT_EQ(countOfObjectsForEntityNamed("Buddy", nullptr, &context()), 3);

    // Naming properties yields one map per row with just those keys; the empty list further down
    // yields the objects themselves, wrapped in variants.
    const QVariantList rows = objectsForEntity("Buddy", {"name"}, named("Ben"), &context());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap(), (QVariantMap{{"name", "Ben"}}));
    const QVariantList objects = objectsForEntity("Buddy", {}, named("Ben"), &context());
    ASSERT_EQ(objects.size(), 1);
    const auto *object = dynamic_cast<THBuddy *>(THKVC::objectFromValue(objects[0]));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->valueForKey("name").toString(), QStringLiteral("Ben"));
}

TEST_F(FetchTest, AFailedFetchOrCountIsAnErrorNeverAnAnswer)
{
    THTest::LogCapture log;
    // Two separate failures: a null context with a valid entity, then a valid context with an
    // unknown entity.
    for (THManagedObjectContext *ctx : {static_cast<THManagedObjectContext *>(nullptr), &context()}) {
        const QString entity = ctx ? QStringLiteral("NoSuchEntity") : QStringLiteral("Buddy");
        SCOPED_TRACE(entity.toStdString());
        THError error;
        EXPECT_EQ(countOfObjectsForEntityNamed(entity, nullptr, ctx, &error), -1);
        EXPECT_FALSE(error.isNull());
        // Reset before each call, or the error from the previous one would satisfy the next check.
        error = THError();
        EXPECT_TRUE(objectsForEntityNamed(entity, nullptr, ctx, &error).isEmpty());
        EXPECT_FALSE(error.isNull());
        error = THError();
        EXPECT_TRUE(objectsForEntity(entity, {"name"}, nullptr, ctx, &error).isEmpty());
        EXPECT_FALSE(error.isNull());
    }
    THError error;
    EXPECT_EQ(highestLoggedDiveNumberInManagedObjectContext(nullptr, &error), -1);
    EXPECT_EQ(error.code, NoContextError);
    EXPECT_TRUE(log.contains("[Core]"));
}

TEST_F(FetchTest, HighestDiveNumberIsOneMaximum)
{
    EXPECT_EQ(highestLoggedDiveNumberInManagedObjectContext(&context()), -1) << "no dive";
    // With dives but no numbers the answer is 0, which keeps this case apart from the -1 for no
    // dive at all.
    dive(QVariant());
    EXPECT_EQ(highestLoggedDiveNumberInManagedObjectContext(&context()), 0) << "no dive has a number";
    dive(3);
    dive(17);
    save();
    // The pending 9 must not displace the saved 17, while the pending 18 below must; saved and
    // unsaved numbers form one maximum.
    dive(9); // unsaved
    EXPECT_EQ(highestLoggedDiveNumberInManagedObjectContext(&context()), 17);
    dive(18);
    EXPECT_EQ(highestLoggedDiveNumberInManagedObjectContext(&context()), 18);
}

}
