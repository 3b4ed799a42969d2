// Keys an object's entity does not have: every call that takes a key by name reports one, and
// in the test programs the report fails the running test, naming the entity and the key; the
// stored, derived and identity keys pass without a report.
#include "StoreTestModel.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/THTestSupport.h"

#include <functional>
#include <string>
#include <vector>

using namespace StoreTest;

namespace {

// The failures that call adds to the running test, caught here instead of failing it.
std::vector<std::string> failuresOf(const std::function<void()> &call)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The reporter takes failures only from this thread and only while it lives. The inner
        // block ends its life before the results are read, so checks made after this call count
        // against the real test again.
        call();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i)
        messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

// Borrowed pointers: nothing here deletes them, and each test holds the context in a local for as
// long as it uses them.
struct Objects {
    THManagedObject *dive;
    THManagedObject *buddy;
};

// Builds an unsaved Dive linked to one Site and one Buddy. The links matter: "site.nmae" and
// "buddies.nmae" need an object at the far end to be asked for the misspelt key.
Objects makeObjects(THManagedObjectContext &c)
{
    THManagedObject *site = insert(c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    THManagedObject *dive = insert(c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Wall")}});
    THManagedObject *buddy = insert(c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    dive->setObjectForKey(QStringLiteral("site"), site);
    dive->addObjectForKey(QStringLiteral("buddies"), buddy);
    return {dive, buddy};
}

}

TEST(StoreUnknownKey, EveryWayOfNamingAMisspeltKeyFailsTheTest)
{
    struct Case {
        const char *what;
        // Matched as a substring, so the failure may say more around it. For a key path it is the
        // entity where the lookup goes wrong: "site.nmae" starts at a Dive but must name Site.
        std::string expected; // entity and key named in the failure
        std::function<void(const Objects &)> call;
    };
    const std::vector<Case> cases = {
        {"read", "Dive has no key \"nmae\"", [](const Objects &o) { o.dive->valueForKey(QStringLiteral("nmae")); }},
        {"write", "Dive has no key \"nmae\"",
         [](const Objects &o) { o.dive->setValueForKey(QStringLiteral("nmae"), QStringLiteral("x")); }},
        {"primitive read", "Dive has no key \"nmae\"",
         [](const Objects &o) { o.dive->primitiveValueForKey(QStringLiteral("nmae")); }},
        {"primitive write", "Dive has no key \"nmae\"",
         [](const Objects &o) { o.dive->setPrimitiveValueForKey(QStringLiteral("nmae"), QStringLiteral("x")); }},
        {"committed value", "Dive has no key \"nmae\"",
         [](const Objects &o) { o.dive->committedValueForKey(QStringLiteral("nmae")); }},
        {"to-many members", "Dive has no key \"budies\"",
         [](const Objects &o) { o.dive->objectsForKey(QStringLiteral("budies")); }},
        {"to-many add", "Dive has no key \"budies\"",
         [](const Objects &o) { o.dive->addObjectForKey(QStringLiteral("budies"), o.buddy); }},
        {"to-many count", "Dive has no key \"budies\"",
         [](const Objects &o) { o.dive->countForKey(QStringLiteral("budies")); }},
        {"to-one", "Dive has no key \"sight\"",
         [](const Objects &o) { o.dive->objectForKey(QStringLiteral("sight")); }},
        {"key path through a to-one", "Site has no key \"nmae\"",
         [](const Objects &o) { o.dive->valueForKeyPath(QStringLiteral("site.nmae")); }},
        {"key path through a to-many", "Buddy has no key \"nmae\"",
         [](const Objects &o) { o.dive->valueForKeyPath(QStringLiteral("buddies.nmae")); }},
        {"change notice", "Dive has no key \"lable\"",
         [](const Objects &o) { o.dive->didChangeValueForKey(QStringLiteral("lable")); }},
        {"observer", "Dive has no key \"lable\"",
         [](const Objects &o) {
             // The observer is removed as soon as it is added, so none stays on the dive that the
             // later cases share.
             o.dive->removeObserver(
                 o.dive->addObserver(QStringLiteral("lable"), [](THManagedObject *, const QString &) {}));
         }},
    };
    Fixture f;
    auto c = f.context();
    // One set of objects serves all the cases, so a call that changed something would show in the
    // later cases or in the checks after the loop.
    const Objects objects = makeObjects(*c);
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        // Only the call under test runs while failures are caught; the expectation below must stay
        // outside, or its own failure would be swallowed.
        const std::vector<std::string> failures = failuresOf([&] { test.call(objects); });
        // One matching failure is enough, and further ones are tolerated. A call that reports
        // nothing leaves this false and fails its case.
        bool named = false;
        for (const std::string &failure : failures)
            named = named || failure.find(test.expected) != std::string::npos;
        EXPECT_TRUE(named) << failures.size() << " failures, none naming: " << test.expected;
    }
    // The misspelt keys left the objects as they were.
    EXPECT_EQ(objects.dive->valueForKey(QStringLiteral("name")), QVariant(QStringLiteral("Wall")));
    // The one buddy is the link from makeObjects; the "budies" add passed that same buddy and must
    // not have reached the real list.
    EXPECT_EQ(objects.dive->countForKey(QStringLiteral("buddies")), 1);
}

TEST(StoreUnknownKey, StoredDerivedAndIdentityKeysPass)
{
    Fixture f;
    auto c = f.context();
    const Objects o = makeObjects(*c);
    // All the calls share one capture, so a single report from any of them fails the test.
    const std::vector<std::string> failures = failuresOf([&] {
        for (const char *key : {"name", "rating", "site", "buddies", "displayName", "label", "airStart", "objectID"})
            o.dive->valueForKey(QString::fromLatin1(key));
        o.dive->valueForKeyPath(QStringLiteral("site.name"));
        o.dive->valueForKeyPath(QStringLiteral("buddies.name"));
        o.dive->valueForKeyPath(QStringLiteral("buddies.@count"));
        o.dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Drop-off"));
        o.dive->setPrimitiveValueForKey(QStringLiteral("modified"), QDateTime::currentDateTimeUtc());
        o.dive->objectsForKey(QStringLiteral("buddies"));
        o.dive->committedValueForKey(QStringLiteral("name"));
        o.dive->didChangeValueForKey(QStringLiteral("label"));
        o.dive->removeObserver(o.dive->addObserver(QStringLiteral("label"), [](THManagedObject *, const QString &) {}));
        // A failure of this check is caught too, and so reaches the test through the list of
        // failures.
        EXPECT_TRUE(o.dive->isKnownKey(QStringLiteral("objectID")));
    });
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // The derived name follows the write made inside the capture, from "Wall" to "Drop-off".
    EXPECT_EQ(o.dive->valueForKey(QStringLiteral("displayName")), QVariant(QStringLiteral("Drop-off")));
}

TEST(StoreUnknownKey, WithoutAHandlerAReadIsAbsentAndLoggedOnce)
{
#ifndef QT_NO_DEBUG
    GTEST_SKIP() << "debug builds stop at an unknown key";
#else
    Fixture f;
    auto c = f.context();
    const Objects o = makeObjects(*c);
    // The handler is static, shared by all objects. With none set, a read returns to its caller
    // instead of failing the test, so the handler goes back in right after the two reads, before
    // any check.
    THManagedObject::setUnknownKeyHandler(nullptr);
    // A key is logged once for the process's life: each run of the test reads a misspelling
    // not read before (a repeated run would otherwise find its key already logged).
    static int run = 0;
    // The first run reads "dep1ht", the next "dep2ht".
    const QString key = QStringLiteral("dep%1ht").arg(++run);
    // Capturing has to begin before the first read, the only one expected to log.
    THTest::LogCapture log;
    const QVariant first = o.dive->valueForKey(key);
    const QVariant second = o.dive->valueForKey(key);
    THManagedObject::setUnknownKeyHandler(&THTest::failOnUnknownKey);
    EXPECT_FALSE(first.isValid());
    EXPECT_FALSE(second.isValid());
    // Two reads, one line. The key is searched for without the quotes that the failure messages
    // put around it.
    EXPECT_EQ(log.lines().filter(QStringLiteral("Dive has no key ") + key).size(), 1)
        << log.lines().join(u'\n').toStdString();
#endif
}
