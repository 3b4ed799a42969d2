/*
 * Rebuilds the data models of older store versions by working backwards from the current one, and
 * builds the mapping for each one-version step forward. A single table lists what every version
 * changed, with just enough of the old state (old type, old name, relationship ends) to reverse
 * it. To get a model, the current entities are copied into a Shape and the changes are undone from
 * the newest version down to the one after the target. To get a mapping, the inferred mapping is
 * taken, adjusted for the same table's renames and type changes, then handed to the migration
 * policies. An entry in the table therefore affects both directions and must describe the change
 * exactly.
 */
#include "THModelHistory.h"

#include "THDataModel.h"
#include "THMigrationPolicies.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THStoreError.h"

#include <QMap>
#include <algorithm>

namespace THModelHistory {

namespace {

using K = ChangeKind;
using T = THAttributeType;

// The type given is the one the attribute had before the change, which undo needs for removed and
// retyped attributes. For an added attribute it is not read, so the default is enough there.
Change attribute(int version, K kind, const char *entity, const char *name, T oldType = T::String)
{
    Change c{version, kind, entity};
    c.name = name;
    c.oldType = oldType;
    return c;
}

// Leaves the name unset; undo turns that into an empty string, which the entity cases don't read.
Change entityChange(int version, K kind, const char *entity)
{
    return Change{version, kind, entity};
}

// The newer name comes first and the older one second: rename(7, "Dive", "rawDate", "date") means
// version 7 has rawDate where version 6 had date. No type is recorded because undo keeps the type
// the attribute has at that point.
Change rename(int version, const char *entity, const char *name, const char *oldName)
{
    Change c{version, K::RenameAttribute, entity};
    c.name = name;
    c.oldName = oldName;
    return c;
}

// One entry describes both ends: toMany belongs to the end named on the entity, inverseToMany to
// the end named on the destination. Undo restores or drops the two ends together, so the inverse
// needs no entry of its own.
Change relationship(int version, K kind, const char *entity, const char *name, const char *destination,
                    const char *inverse, bool toMany, bool inverseToMany)
{
    Change c{version, kind, entity};
    c.name = name;
    c.destination = destination;
    c.inverse = inverse;
    c.toMany = toMany;
    c.inverseToMany = inverseToMany;
    return c;
}

QList<Change> makeChanges()
{
    // Each entry carries the version that introduced the change, so a change marked 7 is absent
    // from the model of version 6. An attribute may come and go: DiveImage.hasImage is added at 5
    // and removed at 7, so undoing 7 brings it back and undoing 5 takes it out again, leaving it
    // only in versions 5 and 6.
    QList<Change> t;
    // All names in one call share the old type, so attributes of different types need separate
    // calls.
    auto removeAll = [&t](int version, const char *entity, std::initializer_list<const char *> names, T type) {
        for (const char *name : names)
            t.append(attribute(version, K::RemoveAttribute, entity, name, type));
    };
    auto addAll = [&t](int version, const char *entity, std::initializer_list<const char *> names) {
        for (const char *name : names)
            t.append(attribute(version, K::AddAttribute, entity, name));
    };

    // 5: the flat site, buddy and tank fields of a dive become related objects; a gear item's
    // last service becomes a service record; rating and visibility change type.
    t.append(entityChange(5, K::AddEntity, "DiveSite"));
    t.append(entityChange(5, K::AddEntity, "Buddy"));
    t.append(entityChange(5, K::AddEntity, "ServiceRecord"));
    removeAll(5, "Dive", {"country", "location", "site", "buddy"}, T::String);
    removeAll(5, "Dive", {"gpsLat", "gpsLon", "tankSize", "tankWorkingPressure"}, T::Double);
    t.append(attribute(5, K::ChangeType, "Dive", "rating", T::String));
    t.append(attribute(5, K::ChangeType, "Dive", "visibility", T::Double));
    t.append(attribute(5, K::RemoveAttribute, "GearItem", "dateLastService", T::Date));
    t.append(attribute(5, K::AddAttribute, "DiveImage", "hasImage"));
    // 6: site coordinates become numbers.
    t.append(attribute(6, K::ChangeType, "DiveSite", "gpsLat", T::String));
    t.append(attribute(6, K::ChangeType, "DiveSite", "gpsLon", T::String));
    // 7: images move out of the store into files.
    t.append(attribute(7, K::AddAttribute, "DiveImage", "originalPath"));
    t.append(attribute(7, K::RemoveAttribute, "DiveImage", "image", T::Binary));
    t.append(attribute(7, K::RemoveAttribute, "DiveImage", "hasImage", T::Boolean));
    t.append(attribute(7, K::ChangeType, "DiveSite", "image", T::Binary));
    t.append(attribute(7, K::ChangeType, "GearItem", "image", T::Binary));
    t.append(attribute(7, K::ChangeType, "Certification", "cardFront", T::Binary));
    // 7: a dive's start takes the name it keeps.
    t.append(rename(7, "Dive", "rawDate", "date"));
    // 8: dive types; modification stamps.
    t.append(entityChange(8, K::AddEntity, "DiveType"));
    t.append(attribute(8, K::RemoveAttribute, "Dive", "type", T::String));
    addAll(8, "Dive", {"modified"});
    addAll(8, "GearItem", {"modified"});
    // 9: divers; time zones; internal identities.
    t.append(entityChange(9, K::AddEntity, "Diver"));
    t.append(attribute(9, K::RemoveAttribute, "Dive", "diver", T::String));
    t.append(attribute(9, K::RemoveAttribute, "Certification", "diverName", T::String));
    t.append(attribute(9, K::RemoveAttribute, "GearItem", "ownerName", T::String));
    addAll(9, "Dive", {"timezone"});
    addAll(9, "Certification", {"modified"});
    addAll(9, "DiveSite", {"modified"});
    for (const char *entity : {"Certification", "GearItem", "GearGroup", "DiveSite"})
        t.append(attribute(9, K::AddAttribute, entity, "uuidInternal"));
    // 10: gases, tanks and their rows.
    t.append(entityChange(10, K::AddEntity, "Gas"));
    t.append(entityChange(10, K::AddEntity, "Tank"));
    t.append(entityChange(10, K::AddEntity, "TankAndGas"));
    t.append(attribute(10, K::RemoveAttribute, "Dive", "nitroxEnrichment", T::Integer32));
    removeAll(10, "Dive", {"airStart", "airEnd"}, T::Double);
    removeAll(10, "GearItem", {"tankSize", "workingPressure"}, T::Double);
    // 11: a diver's identity; tags.
    t.append(attribute(11, K::AddAttribute, "Diver", "uuidInternal"));
    t.append(entityChange(11, K::AddEntity, "Tag"));
    // 12: site notes become plain text; the internal identities become the identities.
    t.append(attribute(12, K::ChangeType, "DiveSite", "notes", T::Binary));
    // Diver is in this list although it got its uuidInternal at 11 and the others at 9. Undoing 12
    // gives all five the old name back first, which is the name the entries of 11 and 9 then look
    // for when they remove it.
    for (const char *entity : {"Certification", "GearItem", "GearGroup", "DiveSite", "Diver"}) {
        t.append(rename(12, entity, "uuid", "uuidInternal"));
    }
    // 13: dive notes become plain text; tags get identities.
    t.append(attribute(13, K::ChangeType, "Dive", "notes", T::Binary));
    addAll(13, "Tag", {"uuid"});
    // 14: photos get identities.
    addAll(14, "DiveImage", {"uuid"});
    // 15: identities for the rest.
    for (const char *entity : {"Dive", "Gas", "Buddy", "TankAndGas", "Tank", "DiveType", "ServiceRecord"})
        t.append(attribute(15, K::AddAttribute, entity, "uuid"));
    // 16: profile points get identities.
    t.append(attribute(16, K::AddAttribute, "DivePoint", "uuid"));
    // 17: critters.
    t.append(entityChange(17, K::AddEntity, "Critter"));
    // 18: gear notes become plain text.
    t.append(attribute(18, K::ChangeType, "GearItem", "notes", T::Binary));
    // 19: how a dive came into the logbook; the computer's raw bytes.
    addAll(19, "Dive", {"dataType", "rawData"});
    // 20: critter categories.
    t.append(entityChange(20, K::AddEntity, "CritterCategory"));
    // 21: the logbook's metadata.
    t.append(entityChange(21, K::AddEntity, "Metadata"));
    // 22: profile points become the samples blob and events.
    t.append(entityChange(22, K::AddEntity, "Event"));
    addAll(22, "Dive", {"samples"});
    // Undoing this recreates DivePoint with no properties at all, so every attribute and
    // relationship it had must be listed as removed below, including the uuid it gained at 16.
    t.append(entityChange(22, K::RemoveEntity, "DivePoint"));
    removeAll(22, "DivePoint", {"sampleTime", "depth", "air", "ppo2", "temperature"}, T::Double);
    t.append(attribute(22, K::RemoveAttribute, "DivePoint", "ndt", T::Integer32));
    removeAll(22, "DivePoint", {"alarm", "extra_data", "uuid"}, T::String);
    // Reads as: a dive had many points, and each point had one dive. Undo gives this to-many end
    // on Dive the cascade rule.
    t.append(relationship(22, K::RemoveRelationship, "Dive", "relationshipDivePoints", "DivePoint", "relationshipDive",
                          true, false));
    t.append(relationship(22, K::RemoveRelationship, "DiveImage", "relationshipDivePoints", "DivePoint",
                          "relationshipDiveImage", true, false));

    // The sort is stable so that changes of one version keep the order written above, which undo
    // then walks in reverse.
    std::stable_sort(t.begin(), t.end(), [](const Change &a, const Change &b) { return a.version < b.version; });
    return t;
}

// A model under construction: entities by name, properties in order.
struct Shape {
    QMap<QString, THEntityDescription> entities;

    // An empty keepRelationship keeps all relationships. Relationships are made anew from name,
    // destination, inverse, to-many flag and delete rule, so a further property of a relationship
    // would have to be added here to survive the copy.
    static THEntityDescription copyOf(const THEntityDescription &entity,
                                      const std::function<bool(const QString &)> &keepRelationship = {})
    {
        THEntityDescription copy(entity.name());
        for (const THAttributeDescription &a : entity.attributes())
            copy.addAttribute(a);
        for (const THRelationshipDescription &r : entity.relationships())
            if (!keepRelationship || keepRelationship(r.name()))
                copy.addRelationship(THRelationshipDescription(r.name(), r.destinationEntityName(), r.inverseName())
                                         .setToMany(r.isToMany())
                                         .setDeleteRule(r.deleteRule()));
        return copy;
    }

    // Hands the edit function a separate list of the attributes, then rebuilds the entity from the
    // result with its relationships unchanged. An entity not in the shape is silently skipped.
    void editAttributes(const QString &entity, const std::function<void(std::vector<THAttributeDescription> &)> &edit)
    {
        auto it = entities.find(entity);
        if (it == entities.end())
            return;
        std::vector<THAttributeDescription> attributes = it->attributes();
        edit(attributes);
        THEntityDescription copy(entity);
        for (const THAttributeDescription &a : attributes)
            copy.addAttribute(a);
        for (const THRelationshipDescription &r : it->relationships())
            copy.addRelationship(r);
        *it = copy;
    }

    void removeRelationship(const QString &entity, const QString &name)
    {
        auto it = entities.find(entity);
        if (it != entities.end())
            *it = copyOf(*it, [&](const QString &r) { return r != name; });
    }

    void addRelationship(const QString &entity, const QString &name, const QString &destination, const QString &inverse,
                         bool toMany, THDeleteRule rule)
    {
        auto it = entities.find(entity);
        if (it != entities.end())
            it->addRelationship(
                THRelationshipDescription(name, destination, inverse).setToMany(toMany).setDeleteRule(rule));
    }

    // Also strips the relationships other entities have to the removed one, so no destination is
    // left naming an entity that is gone. This is why entities added by a version need no
    // relationship entries: undoing DiveSite at 5 takes the Dive relationships pointing to it
    // along. The names are gathered first, since the entity is replaced while the result is
    // applied.
    void removeEntity(const QString &name)
    {
        entities.remove(name);
        for (auto it = entities.begin(); it != entities.end(); ++it) {
            QStringList pointing;
            for (const THRelationshipDescription &r : it->relationships())
                if (r.destinationEntityName() == name)
                    pointing.append(r.name());
            if (!pointing.isEmpty())
                *it = copyOf(*it, [&](const QString &r) { return !pointing.contains(r); });
        }
    }

    // Undoes one change (going from its version to the one before).
    void undo(const Change &c)
    {
        // Table text is converted as Latin-1, so entity and attribute names there have to stay
        // within that set.
        const QString entity = QString::fromLatin1(c.entity);
        const QString name = c.name ? QString::fromLatin1(c.name) : QString();
        switch (c.kind) {
        case K::AddEntity:
            removeEntity(entity);
            break;
        case K::RemoveEntity:
            // Only the bare entity returns here; its fields follow in the next pass.
            entities.insert(entity, THEntityDescription(entity));
            break;
        case K::AddAttribute:
            editAttributes(entity, [&](std::vector<THAttributeDescription> &a) {
                a.erase(std::remove_if(a.begin(), a.end(),
                                       [&](const THAttributeDescription &d) { return d.name() == name; }),
                        a.end());
            });
            break;
        case K::RemoveAttribute:
            editAttributes(entity, [&](std::vector<THAttributeDescription> &a) {
                a.push_back(THAttributeDescription(name, c.oldType));
            });
            break;
        case K::ChangeType:
            // The attribute is replaced by a new one holding only name and old type, in the same
            // position. Other settings of the newer attribute are not carried back.
            editAttributes(entity, [&](std::vector<THAttributeDescription> &a) {
                for (THAttributeDescription &d : a)
                    if (d.name() == name)
                        d = THAttributeDescription(name, c.oldType);
            });
            break;
        case K::RenameAttribute:
            // Keeps the position and type but nothing else of the attribute.
            editAttributes(entity, [&](std::vector<THAttributeDescription> &a) {
                for (THAttributeDescription &d : a)
                    if (d.name() == name)
                        d = THAttributeDescription(QString::fromLatin1(c.oldName), d.attributeType());
            });
            break;
        case K::AddRelationship:
            removeRelationship(entity, name);
            removeRelationship(QString::fromLatin1(c.destination), QString::fromLatin1(c.inverse));
            break;
        case K::RemoveRelationship: {
            // The points go with their dive.
            const bool cascade = c.toMany && entity == QLatin1String("Dive");
            // Needs both entities present, since addRelationship skips a missing one; the pass
            // order sees to that when the destination was itself removed in this version.
            addRelationship(entity, name, QString::fromLatin1(c.destination), QString::fromLatin1(c.inverse), c.toMany,
                            cascade ? THDeleteRule::Cascade : THDeleteRule::Nullify);
            addRelationship(QString::fromLatin1(c.destination), QString::fromLatin1(c.inverse), entity, name,
                            c.inverseToMany, THDeleteRule::Nullify);
            break;
        }
        }
    }
};

// Undoing 22 shows the need: DivePoint must exist before its attributes and its relationships with
// Dive can be put back, and Event is dropped last. The order holds however the entries of a
// version are arranged in the table. A new kind falls into the middle pass unless given a case.
int passOf(ChangeKind kind)
{
    // Going back through one version: removed entities come back first, then the fields, and
    // entities that version added go last (with whatever points at them).
    switch (kind) {
    case K::RemoveEntity:
        return 0;
    case K::AddEntity:
        return 2;
    default:
        return 1;
    }
}

}

// Gives "Thalvon 12" for 12. Both the built model and its THModelVersion entry take their name
// from here, so the two agree.
QString versionName(int version)
{
    return QStringLiteral("Thalvon %1").arg(version);
}

// Built on first use and kept for the life of the program, so the reference stays valid.
const QList<Change> &changes()
{
    static const QList<Change> table = makeChanges();
    return table;
}

// Accepts kOldestVersion up to, but not including, kCurrentVersion; the current model itself comes
// from THDataModel. Returns null and fills the error when the version is out of range, the current
// model is missing or the result fails validation.
THManagedObjectModelPtr modelForVersion(int version, THError *error)
{
    if (version < kOldestVersion || version >= kCurrentVersion) {
        THSetError(error, THError(THStoreErrorDomain, THStoreErrorInvalidModel,
                                  QStringLiteral("No model for version %1").arg(version)));
        return nullptr;
    }
    const THManagedObjectModelPtr &current = THDataModel::currentModel();
    if (!current) {
        THSetError(error, THError(THStoreErrorDomain, THStoreErrorInvalidModel, QStringLiteral("No current model")));
        return nullptr;
    }
    // Works on copies, so undoing changes never touches the shared current model.
    Shape shape;
    for (const THEntityDescription *entity : current->entities())
        shape.entities.insert(entity->name(), Shape::copyOf(*entity));
    const QList<Change> &table = changes();
    // Stops before the target's own changes: for version 20 those marked 21 and 22 are undone,
    // while those marked 20 stay because version 20 already has them. Versions must go newest
    // first, as an older entry names things as they stood at its own version.
    for (int v = kCurrentVersion; v > version; --v)
        for (int pass = 0; pass < 3; ++pass)
            for (auto it = table.rbegin(); it != table.rend(); ++it)
                if (it->version == v && passOf(it->kind) == pass)
                    shape.undo(*it);
    auto model = THManagedObjectModel::create(versionName(version));
    for (const THEntityDescription &entity : std::as_const(shape.entities))
        model->addEntity(entity);
    // Validated once at the end because the shape may be incomplete between passes.
    if (!model->validate(error))
        return nullptr;
    return model;
}

// The caller must pass the models of version and version + 1, in that order; the numbers are not
// checked against the models. Returns null if no mapping can be inferred.
std::shared_ptr<THMappingModel> mappingFromVersion(int version, THManagedObjectModel &source,
                                                   THManagedObjectModel &destination, THError *error)
{
    std::shared_ptr<THMappingModel> mapping =
        THMappingModel::inferredMappingModelForSourceModel(source, destination, error);
    if (!mapping)
        return nullptr;
    // Changes are stored under the version they lead to, so the step from 11 uses the entries
    // marked 12.
    const int next = version + 1;
    for (const Change &c : changes()) {
        if (c.version != next)
            continue;
        const QString entity = QString::fromLatin1(c.entity);
        // An entity the destination no longer has, such as DivePoint in the step to 22, has
        // nothing to adjust.
        THEntityMapping *m = mapping->entityMappingForDestinationEntity(entity);
        if (!m)
            continue;
        // Inference can't know that two differently named attributes are the same, so the source
        // is named explicitly: in the step from 6 to 7, rawDate takes its value from date. For a
        // changed type the plain copy is dropped, as the old value doesn't fit the new attribute.
        if (c.kind == K::RenameAttribute)
            m->setAttributeMapping(THPropertyMapping(QString::fromLatin1(c.name), QString::fromLatin1(c.oldName)));
        else if (c.kind == K::ChangeType)
            m->removePropertyMapping(QString::fromLatin1(c.name)); // the step's policy converts it
    }
    // Takes the source version, not next, and comes last so the policies are set on the already
    // adjusted entity mappings.
    THMigrationPolicies::configureStep(version, *mapping);
    return mapping;
}

// Lists the versions oldest first, ending one before the current. Models and mappings are only
// built when the stored functions are called.
QList<THModelVersion> olderVersions()
{
    QList<THModelVersion> versions;
    for (int v = kOldestVersion; v < kCurrentVersion; ++v) {
        THModelVersion version;
        version.name = versionName(v);
        version.number = v;
        // Captures v by value, since the functions outlive the loop and each must keep its own
        // version.
        version.makeModel = [v] { return modelForVersion(v); };
        version.makeMappingToNext = [v](THManagedObjectModel &source, THManagedObjectModel &destination,
                                        THError *error) { return mappingFromVersion(v, source, destination, error); };
        versions.append(version);
    }
    return versions;
}

}
