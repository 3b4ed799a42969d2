// Model validation and version hashes.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

namespace {

using MakeModel = std::function<void(THManagedObjectModel &)>;

// Checks what a model's validate() refuses, how a coordinator treats a refused model, and what
// versionHash() depends on. A table pairs a label with a function that puts one defect into an
// empty model; the loop fills, validates and inspects the error, then tries to open a store with
// the same model. The later tests use sound models, to see that validation closes a model to new
// entities and links inverses, and that the hash ignores optionality and the version label. The
// helper here gives an entity with a single String attribute, so that a case need only add its
// defect.
THEntityDescription plain(const QString &name)
{
    THEntityDescription e(name);
    e.addAttribute({QStringLiteral("name"), THAttributeType::String});
    return e;
}

// The loop sets no trace of its own, so the label is streamed into its expectations to tell which
// case failed.
struct InvalidCase {
    const char *what;
    MakeModel make;
};

TEST(StoreModel, InvalidModelsAreRefusedWithTheirReason)
{
    const QList<InvalidCase> cases = {
        {"entity name with a space", [](auto &m) { m.addEntity(plain(QStringLiteral("Dive Site"))); }},
        {"entity name with a quote", [](auto &m) { m.addEntity(plain(QStringLiteral("Dive\"; DROP TABLE x; --"))); }},
        {"entity names differing in case",
         [](auto &m) {
             // SQLite matches table names without regard to case, so these two entities would
             // claim the same table.
             m.addEntity(plain(QStringLiteral("Dive")));
             m.addEntity(plain(QStringLiteral("DIVE")));
         }},
        {"attribute name starting with a digit",
         [](auto &m) {
             THEntityDescription e(QStringLiteral("Dive"));
             e.addAttribute({QStringLiteral("1st"), THAttributeType::String});
             m.addEntity(e);
         }},
        {"attribute and relationship differing in case",
         [](auto &m) {
             THEntityDescription e(QStringLiteral("Dive"));
             e.addAttribute({QStringLiteral("site"), THAttributeType::String});
             // The relationship leads back to Dive and names itself as inverse, so destination and
             // inverse both resolve. What remains wrong is that "site" and "Site" differ by case
             // alone.
             e.addRelationship(
                 THRelationshipDescription(QStringLiteral("Site"), QStringLiteral("Dive"), QStringLiteral("Site")));
             m.addEntity(e);
         }},
        {"missing destination",
         [](auto &m) {
             THEntityDescription e = plain(QStringLiteral("Dive"));
             // No Site entity is added, so the lookup of the destination already fails; the next
             // case adds one to get past that step.
             e.addRelationship(
                 THRelationshipDescription(QStringLiteral("site"), QStringLiteral("Site"), QStringLiteral("dives")));
             m.addEntity(e);
         }},
        {"missing inverse",
         [](auto &m) {
             THEntityDescription e = plain(QStringLiteral("Dive"));
             e.addRelationship(
                 THRelationshipDescription(QStringLiteral("site"), QStringLiteral("Site"), QStringLiteral("dives")));
             m.addEntity(e);
             // Site exists here but has just the attribute "name", so the destination resolves and
             // the inverse "dives" does not.
             m.addEntity(plain(QStringLiteral("Site")));
         }},
        {"inverse pointing elsewhere",
         [](auto &m) {
             THEntityDescription d = plain(QStringLiteral("Dive"));
             d.addRelationship(
                 THRelationshipDescription(QStringLiteral("site"), QStringLiteral("Site"), QStringLiteral("dives")));
             d.addRelationship(
                 THRelationshipDescription(QStringLiteral("home"), QStringLiteral("Site"), QStringLiteral("dives")));
             THEntityDescription s = plain(QStringLiteral("Site"));
             // The pair home and dives agrees in both directions. The relationship site also names
             // dives as its inverse, yet dives points back to home. Each name exists, so only a
             // check of the way back finds the fault.
             s.addRelationship(
                 THRelationshipDescription(QStringLiteral("dives"), QStringLiteral("Dive"), QStringLiteral("home"))
                     .setToMany(true));
             m.addEntity(d);
             m.addEntity(s);
         }},
        {"derived key on an unknown key",
         [](auto &m) {
             THEntityDescription e = plain(QStringLiteral("Dive"));
             // The listed key differs from the attribute "name" by two swapped letters, so it
             // matches no key of Dive.
             e.addDerivedKey(QStringLiteral("title"), {QStringLiteral("nmae")});
             m.addEntity(e);
         }},
        {"derived key through two relationships",
         [](auto &m) {
             THEntityDescription e = plain(QStringLiteral("Dive"));
             // Being to-one and its own inverse, "me" is a sound relationship. The path me.me.name
             // therefore resolves at each step, and the refusal must come from its two hops, not
             // from an unknown key.
             e.addRelationship(
                 THRelationshipDescription(QStringLiteral("me"), QStringLiteral("Dive"), QStringLiteral("me")));
             e.addDerivedKey(QStringLiteral("title"), {QStringLiteral("me.me.name")});
             m.addEntity(e);
         }},
        {"derived key shadowing a stored key",
         [](auto &m) {
             THEntityDescription e = plain(QStringLiteral("Dive"));
             // The empty list of dependencies rules out an unknown key as the reason; the clash is
             // with the attribute "name" that plain() adds.
             e.addDerivedKey(QStringLiteral("name"), {});
             m.addEntity(e);
         }},
        {"default value of the wrong type",
         [](auto &m) {
             THEntityDescription e(QStringLiteral("Dive"));
             e.addAttribute(THAttributeDescription(QStringLiteral("n"), THAttributeType::Integer16)
                                .setDefaultValue(QStringLiteral("x")));
             m.addEntity(e);
         }},
        {"join tables with the same name",
         [](auto &m) {
             // Entity and relationship names joined by an underscore collide: A_B with c and A
             // with B_c both give A_B_c.
             THEntityDescription a(QStringLiteral("A_B"));
             a.addRelationship(THRelationshipDescription(QStringLiteral("c"), QStringLiteral("X"), QStringLiteral("x1"))
                                   .setToMany(true));
             THEntityDescription b(QStringLiteral("A"));
             b.addRelationship(
                 THRelationshipDescription(QStringLiteral("B_c"), QStringLiteral("X"), QStringLiteral("x2"))
                     .setToMany(true));
             THEntityDescription x(QStringLiteral("X"));
             // Both inverses are to-many as well, which makes the two pairs many-to-many, the kind
             // that needs a join table. They also resolve correctly, leaving the shared table name
             // as the defect.
             x.addRelationship(
                 THRelationshipDescription(QStringLiteral("x1"), QStringLiteral("A_B"), QStringLiteral("c"))
                     .setToMany(true));
             x.addRelationship(
                 THRelationshipDescription(QStringLiteral("x2"), QStringLiteral("A"), QStringLiteral("B_c"))
                     .setToMany(true));
             m.addEntity(a);
             m.addEntity(b);
             m.addEntity(x);
         }},
        {"no entities", [](auto &) {}},
    };
    for (const auto &c : cases) {
        THTest::LogCapture log;
        THManagedObjectModel m(QStringLiteral("Bad"));
        c.make(m);
        // The same object is passed to the coordinator further down, so its fields have to be
        // checked before that call can overwrite them.
        THError error;
        EXPECT_FALSE(m.validate(&error)) << c.what;
        EXPECT_EQ(error.code, THStoreErrorInvalidModel) << c.what;
        EXPECT_EQ(error.domain, THStoreErrorDomain) << c.what;
        EXPECT_FALSE(error.userInfo.value(QStringLiteral("detail")).toString().isEmpty()) << c.what;
        // A coordinator never opens a file with it.
        StoreTest::Fixture f;
        // The model lives on the stack, so the deleter does nothing. The model is declared before
        // the pointer and the coordinator and is therefore destroyed after both.
        auto shared = std::shared_ptr<THManagedObjectModel>(&m, [](THManagedObjectModel *) {});
        THPersistentStoreCoordinator coordinator(shared);
        EXPECT_FALSE(coordinator.addPersistentStore(f.path, {}, &error)) << c.what;
        // The refusal has to come before anything creates the file; a failed open that left an
        // empty database behind would fail here.
        EXPECT_FALSE(QFile::exists(f.path)) << c.what;
    }
}

TEST(StoreModel, TheTestModelIsValidAndFixedAfterValidation)
{
    auto m = StoreTest::model();
    ASSERT_TRUE(m->validate());
    THTest::LogCapture log;
    // The null result alone could hide an entity that was added anyway, so the lookup by name
    // checks that too.
    EXPECT_EQ(m->addEntity(plain(QStringLiteral("Late"))), nullptr);
    EXPECT_EQ(m->entityForName(QStringLiteral("Late")), nullptr);
    const THEntityDescription *dive = m->entityForName(QStringLiteral("Dive"));
    ASSERT_NE(dive, nullptr);
    // Pointers are compared: the inverse must be the very description that Site holds, not an
    // equal copy.
    EXPECT_EQ(dive->relationshipNamed(QStringLiteral("site"))->inverseRelationship(),
              m->entityForName(QStringLiteral("Site"))->relationshipNamed(QStringLiteral("dives")));
}

TEST(StoreModel, VersionHashFollowsNamesAndTypesOnly)
{
    // Varies the three inputs under test and keeps the rest fixed. It uses EXPECT because ASSERT
    // returns without a value, which a lambda returning the model cannot do.
    auto build = [](THAttributeType numberType, bool optional, const QString &version) {
        auto m = THManagedObjectModel::create(version);
        THEntityDescription e(QStringLiteral("Dive"));
        e.addAttribute(THAttributeDescription(QStringLiteral("number"), numberType).setOptional(optional));
        e.addAttribute({QStringLiteral("name"), THAttributeType::String});
        m->addEntity(e);
        EXPECT_TRUE(m->validate());
        return m;
    };
    const QString base = build(THAttributeType::Integer32, true, QStringLiteral("A"))->versionHash();
    EXPECT_EQ(base.size(), 64);
    // Optionality and version label both change at once and the hash stays; the next line changes
    // just the number's type, from Integer32 to Integer64, and the hash must differ.
    EXPECT_EQ(base, build(THAttributeType::Integer32, false, QStringLiteral("B"))->versionHash());
    EXPECT_NE(base, build(THAttributeType::Integer64, true, QStringLiteral("A"))->versionHash());
    EXPECT_NE(base, StoreTest::model()->versionHash());
    EXPECT_EQ(StoreTest::model()->versionHash(), StoreTest::model()->versionHash());

    auto m = build(THAttributeType::Integer32, true, QStringLiteral("A"));
    EXPECT_TRUE(m->isCompatibleWithStoreMetadata({{QStringLiteral("versionHash"), base}}));
    EXPECT_FALSE(m->isCompatibleWithStoreMetadata({{QStringLiteral("versionHash"), QStringLiteral("0")}}));
    // Metadata without a hash counts as incompatible, not as a match by default.
    EXPECT_FALSE(m->isCompatibleWithStoreMetadata({}));
}

}
