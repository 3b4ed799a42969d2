/*
 * Builds the object model the store tests run on, supplies the behaviour of its dive class, and
 * opens stores on a temporary file. A context obtained from the fixture creates a coordinator,
 * which in turn creates a model of its own, so two contexts from one fixture have only the file in
 * common. That makes a second context a way to check what a save really wrote. The remaining
 * helpers insert objects, look one up by value and read raw file bytes; none of them saves, so the
 * caller has to.
 */
#include "StoreTestModel.h"

#include <QFile>
#include <QUuid>

#include "platform/store/THFetchRequest.h"

namespace StoreTest {

// Returns a newly built model on each call and does not validate it. Every relationship gives its
// own name, the target entity and the name of the inverse there, so renaming one side means
// changing both: Dive.site names "dives", and Site.dives names "site".
THManagedObjectModelPtr model()
{
    auto m = THManagedObjectModel::create(QStringLiteral("Test 1"));
    THEntityDescription dive(QStringLiteral("Dive"));
    // Relationships with no setToMany or setDeleteRule call keep the defaults. Each derived key
    // lists the keys it is computed from, and these must follow what derivedValueForKey reads:
    // label depends on name only by way of displayName, and airStart reaches through tanks to the
    // tank's own attribute.
    dive.addAttribute({QStringLiteral("uuid"), THAttributeType::String})
        .addAttribute({QStringLiteral("name"), THAttributeType::String})
        .addAttribute({QStringLiteral("small"), THAttributeType::Integer16})
        .addAttribute({QStringLiteral("number"), THAttributeType::Integer32})
        .addAttribute({QStringLiteral("big"), THAttributeType::Integer64})
        .addAttribute({QStringLiteral("depth"), THAttributeType::Double})
        .addAttribute({QStringLiteral("ratio"), THAttributeType::Float})
        .addAttribute({QStringLiteral("flag"), THAttributeType::Boolean})
        .addAttribute({QStringLiteral("date"), THAttributeType::Date})
        .addAttribute({QStringLiteral("data"), THAttributeType::Binary})
        .addAttribute(THAttributeDescription(QStringLiteral("samples"), THAttributeType::Binary).setLazy(true))
        .addAttribute({QStringLiteral("imagePath"), THAttributeType::String})
        .addAttribute({QStringLiteral("modified"), THAttributeType::Date})
        .addAttribute(THAttributeDescription(QStringLiteral("rating"), THAttributeType::Integer16).setDefaultValue(3))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("site"), QStringLiteral("Site"), QStringLiteral("dives")))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("tanks"), QStringLiteral("Tank"), QStringLiteral("dive"))
                .setToMany(true)
                .setDeleteRule(THDeleteRule::Cascade))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("buddies"), QStringLiteral("Buddy"), QStringLiteral("dives"))
                .setToMany(true))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("signature"), QStringLiteral("Signature"), QStringLiteral("dive"))
                .setDeleteRule(THDeleteRule::Cascade))
        .setInstanceClass<TestDive>()
        .addDerivedKey(QStringLiteral("displayName"), {QStringLiteral("name")})
        .addDerivedKey(QStringLiteral("label"), {QStringLiteral("displayName")})
        .addDerivedKey(QStringLiteral("airStart"), {QStringLiteral("tanks.airStart")});
    m->addEntity(dive);

    THEntityDescription site(QStringLiteral("Site"));
    site.addAttribute({QStringLiteral("name"), THAttributeType::String})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("dives"), QStringLiteral("Dive"), QStringLiteral("site"))
                .setToMany(true)
                .setDeleteRule(THDeleteRule::Deny));
    m->addEntity(site);

    THEntityDescription tank(QStringLiteral("Tank"));
    tank.addAttribute({QStringLiteral("airStart"), THAttributeType::Integer32})
        .addAttribute({QStringLiteral("order"), THAttributeType::Integer16})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("dive"), QStringLiteral("Dive"), QStringLiteral("tanks")));
    m->addEntity(tank);

    THEntityDescription buddy(QStringLiteral("Buddy"));
    // The one attribute in the model marked as not optional, so tests that save a buddy give it a
    // name.
    buddy.addAttribute(THAttributeDescription(QStringLiteral("name"), THAttributeType::String).setOptional(false))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("dives"), QStringLiteral("Dive"), QStringLiteral("buddies"))
                .setToMany(true));
    m->addEntity(buddy);

    THEntityDescription signature(QStringLiteral("Signature"));
    signature.addAttribute({QStringLiteral("text"), THAttributeType::String})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("dive"), QStringLiteral("Dive"), QStringLiteral("signature")));
    m->addEntity(signature);
    return m;
}

const THManagedObjectModel &layout()
{
    // Built and validated once, on first use, then kept until the program ends, so the returned
    // reference stays valid. A model that does not validate aborts the whole test run.
    static const THManagedObjectModelPtr m = [] {
        THManagedObjectModelPtr v = model();
        if (!v->validate())
            qFatal("the test store model does not validate");
        return v;
    }();
    return *m;
}

// Computes the derived keys on each call and stores nothing. With an empty name, displayName gives
// "Unnamed" and label, which reads displayName, gives "Dive: Unnamed". A key not handled here
// yields an invalid QVariant.
QVariant TestDive::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("displayName")) {
        const QString name = valueForKey(QStringLiteral("name")).toString();
        return name.isEmpty() ? QStringLiteral("Unnamed") : name;
    }
    if (key == QLatin1String("label"))
        return QStringLiteral("Dive: ") + valueForKey(QStringLiteral("displayName")).toString();
    if (key == QLatin1String("airStart")) {
        // Takes the first tank in the order objectsForKey returns them; a dive without tanks has
        // no value rather than 0.
        const auto tanks = objectsForKey(QStringLiteral("tanks"));
        return tanks.isEmpty() ? QVariant() : tanks.first()->valueForKey(QStringLiteral("airStart"));
    }
    return {};
}

void TestDive::awakeFromInsert()
{
    setValueForKey(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

void TestDive::willSave()
{
    ++willSaveCalls;
    // The time differs from save to save, so tests comparing two logbooks must leave this
    // attribute out.
    setPrimitiveValueForKey(QStringLiteral("modified"), QDateTime::currentDateTimeUtc());
}

void TestDive::prepareForDeletion()
{
    const QString path = valueForKey(QStringLiteral("imagePath")).toString();
    // The file is handed to the context instead of being removed here, because a deletion can
    // still be undone before it is saved.
    if (!path.isEmpty())
        managedObjectContext()->removeFileAfterSave(path);
}

void TestDive::didTurnIntoFault()
{
    ++faultCalls;
}

// The path is built from dir, so dir must stay declared before path in the struct: members are
// initialised in declaration order.
Fixture::Fixture() : path(dir.filePath(QStringLiteral("Test.sqlite"))) {}

THPersistentStoreCoordinatorPtr Fixture::coordinator(const QVariantMap &options, THError *error) const
{
    auto c = THPersistentStoreCoordinator::create(model());
    // Collected locally so that callers may pass no error pointer; on success the caller's error
    // is left untouched.
    THError e;
    if (!c->addPersistentStore(path, options, &e)) {
        if (error)
            *error = e;
        return {};
    }
    return c;
}

std::unique_ptr<THManagedObjectContext> Fixture::context(THConcurrencyType type) const
{
    // Opens with default options and drops the error, so a failure shows only as a null context.
    auto c = coordinator();
    if (!c)
        return {};
    return std::make_unique<THManagedObjectContext>(type, c);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened and an empty one both give an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

THManagedObject *insert(THManagedObjectContext &context, const QString &entity, const QVariantMap &values)
{
    THManagedObject *o = context.insertNewObjectForEntityForName(entity);
    if (o)
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            o->setValueForKey(it.key(), it.value());
    return o;
}

THManagedObject *fetchOne(THManagedObjectContext &context, const QString &entity, const QString &key,
                          const QVariant &value)
{
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithBlock(
        [key, value](const THKeyValueCoding *o) { return o->valueForKey(key) == value; }));
    const auto found = context.executeFetchRequest(request);
    return found.size() == 1 ? found.first() : nullptr;
}

}
