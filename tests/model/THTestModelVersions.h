/*
 * Builds a small logbook schema in four versions, registers the versions and their migration
 * steps, and writes sample stores to migrate. versions() ties it together: each entry creates its
 * model through makeModel(), and the steps from 2 and 3 get their mapping from mappingFrom(),
 * which corrects an inferred mapping where inference cannot know the intent. A test puts the list
 * into the shared registry with ScopedVersions and writes an old store with writeLogbook(). The
 * policies act during a migration, one to turn text into objects and one to force a failure.
 */
#pragma once

// Four small model versions of a logbook and the mappings between them, for migration tests:
//   v1  Dive(uuid, depth, notes, buddy) -> Site(name)
//   v2  Dive gains "rating"                                  (attribute added)
//   v3  Dive "notes" becomes "comments"                      (attribute renamed)
//   v4  Buddy(name) added; Dive's "buddy" text becomes Buddy objects (entity added, policy)

#include "model/THModelVersions.h"
#include "platform/store/THEntityMigrationPolicy.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THMappingModel.h"
#include "platform/store/THMigrationManager.h"

#include <QHash>
#include <QStringList>
#include <QThread>
#include <atomic>

namespace THTestModels {

// All versions come from this one function, so they differ exactly where the version is checked. A
// change outside those checks alters every version and creates no migration step.
inline THManagedObjectModelPtr makeModel(int version)
{
    auto model = THManagedObjectModel::create(QStringLiteral("v%1").arg(version));
    THEntityDescription dive(QStringLiteral("Dive"));
    dive.addAttribute({QStringLiteral("uuid"), THAttributeType::String})
        .addAttribute({QStringLiteral("depth"), THAttributeType::Double})
        .addAttribute({version >= 3 ? QStringLiteral("comments") : QStringLiteral("notes"), THAttributeType::String})
        .addRelationship(THRelationshipDescription(QStringLiteral("relationshipSite"), QStringLiteral("Site"),
                                                   QStringLiteral("relationshipDives")));
    // From version 4 the text is gone from the destination, so the policy has to read it from the
    // source dive.
    if (version < 4)
        dive.addAttribute({QStringLiteral("buddy"), THAttributeType::String});
    if (version >= 2)
        dive.addAttribute({QStringLiteral("rating"), THAttributeType::Integer16});
    // The target entity Buddy is added below under the same condition; the two must change
    // together, as each names the other's relationship as its inverse.
    if (version >= 4)
        dive.addRelationship(THRelationshipDescription(QStringLiteral("relationshipBuddies"), QStringLiteral("Buddy"),
                                                       QStringLiteral("relationshipDives"))
                                 .setToMany(true));
    model->addEntity(dive);

    THEntityDescription site(QStringLiteral("Site"));
    site.addAttribute({QStringLiteral("name"), THAttributeType::String})
        .addRelationship(THRelationshipDescription(QStringLiteral("relationshipDives"), QStringLiteral("Dive"),
                                                   QStringLiteral("relationshipSite"))
                             .setToMany(true));
    model->addEntity(site);

    if (version >= 4) {
        THEntityDescription buddy(QStringLiteral("Buddy"));
        buddy.addAttribute({QStringLiteral("name"), THAttributeType::String})
            .addRelationship(THRelationshipDescription(QStringLiteral("relationshipDives"), QStringLiteral("Dive"),
                                                       QStringLiteral("relationshipBuddies"))
                                 .setToMany(true));
        model->addEntity(buddy);
    }
    return model;
}

// Where the step from version 3 ran its relationship stage (tests check it is a worker).
inline std::atomic<QThread *> &buddyPolicyThread()
{
    // Being a static inside an inline function, it is one variable for the whole program. It is
    // atomic because a migration may write it on a worker while the test reads it elsewhere. It
    // keeps its last value between migrations.
    static std::atomic<QThread *> thread{nullptr};
    return thread;
}

// Turns the comma-separated "buddy" text of a dive into Buddy objects, one per name.
class BuddyPolicy : public THEntityMigrationPolicy {
public:
    bool createRelationshipsForDestinationInstance(THManagedObject *destination, const THEntityMapping &mapping,
                                                   THMigrationManager &manager, THError *error) override
    {
        // The inherited stage runs first and handles the mapped relationships, such as the site;
        // if it fails, no buddies are made.
        if (!THEntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error))
            return false;
        // The "buddy" text exists up to version 3, and this is the step that drops it; other steps
        // need nothing more than the inherited work.
        if (sourceVersionOfMapping(mapping) != 3)
            return true;
        buddyPolicyThread() = QThread::currentThread();
        // Goes back from the new dive to the one it was made from, the place where the old text
        // can still be read.
        const QList<THManagedObject *> sources =
            manager.sourceInstancesForEntityMappingNamed(mapping.name(), {destination});
        // value(0) gives null for an empty list, so a dive without a source ends up with empty
        // text and no buddies.
        const QString text = sources.value(0) ? sources[0]->valueForKey(QStringLiteral("buddy")).toString() : QString();
        for (QString name : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // "Ann, Bob" splits into "Ann" and " Bob"; without trimming, the second would not
            // match the "Bob" of another dive.
            name = name.trimmed();
            // The reference points into the hash, which adds a null entry for a new name, so the
            // assignment below also remembers the object for later dives.
            THManagedObject *&buddy = m_buddies[name];
            if (!buddy) {
                buddy = manager.destinationContext()->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
                buddy->setValueForKey(QStringLiteral("name"), name);
            }
            // For the two sample dives, "Ann, Bob" and "Bob" produce two Buddy objects, with Bob
            // linked to both dives.
            destination->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
        }
        return true;
    }

private:
    // Lives as long as the policy object, which is what lets one Buddy serve several dives. The
    // objects belong to the destination context and are not deleted here.
    QHash<QString, THManagedObject *> m_buddies;
};

// Fails the create stage for a dive whose depth is negative.
class FailingPolicy : public THEntityMigrationPolicy {
public:
    bool createDestinationInstancesForSourceInstance(THManagedObject *source, const THEntityMapping &mapping,
                                                     THMigrationManager &manager, THError *error) override
    {
        // A dive without a depth reads as 0 and passes.
        if (source->valueForKey(QStringLiteral("depth")).toDouble() < 0) {
            // The distinct domain and code let a test recognise this failure. The inherited method
            // is not reached, so it creates nothing for this dive.
            THSetError(error, THError(QStringLiteral("Test"), 42, QStringLiteral("negative depth")));
            return false;
        }
        return THEntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
    }
};

inline std::shared_ptr<THMappingModel> mappingFrom(int version, THManagedObjectModel &source,
                                                   THManagedObjectModel &destination, THError *error)
{
    // Inference covers what is unchanged or merely added; the two steps below need more than that.
    auto mapping = THMappingModel::inferredMappingModelForSourceModel(source, destination, error);
    if (!mapping)
        return nullptr;
    THEntityMapping *dives = mapping->entityMappingForDestinationEntity(QStringLiteral("Dive"));
    // A rename looks like one attribute removed and another added, so without this pair the notes
    // would not reach "comments".
    if (version == 2)
        dives->setAttributeMapping({QStringLiteral("comments"), QStringLiteral("notes")});
    // Text cannot become related objects by an attribute mapping, so this step hands the dives to
    // the policy.
    if (version == 3)
        dives->setPolicyClass<BuddyPolicy>();
    return mapping;
}

// The registered versions v1 .. v<last>.
inline QList<THModelVersion> versions(int last = 4)
{
    QList<THModelVersion> list;
    for (int v = 1; v <= last; ++v) {
        THModelVersion version;
        version.name = QStringLiteral("v%1").arg(v);
        version.number = v;
        // v is captured by value, since the function is called after the loop has ended.
        version.makeModel = [v] { return makeModel(v); };
        // Version 1 has no mapping function because its step merely adds "rating", and the last
        // version has no next one. With last = 4, versions 2 and 3 get one.
        if (v < last && v >= 2) {
            version.makeMappingToNext = [v](THManagedObjectModel &s, THManagedObjectModel &d, THError *e) {
                return mappingFrom(v, s, d, e);
            };
        }
        list.append(version);
    }
    return list;
}

// Puts a list of versions into the shared registry for one scope.
class ScopedVersions {
public:
    // setVersions() hands back the list it replaces, which is kept for the destructor.
    explicit ScopedVersions(const QList<THModelVersion> &versions)
        : m_previous(THModelVersions::shared().setVersions(versions))
    {
    }
    // Restores the earlier list even when a test returns early from a failed assertion, so later
    // tests see the registry as it was.
    ~ScopedVersions() { THModelVersions::shared().setVersions(m_previous); }

private:
    QList<THModelVersion> m_previous;
};

// A store of the given version at path holding two dives at one site. The v1..v3 dives carry
// notes and buddy texts; the uuids are "D1" and "D2".
inline bool writeLogbook(const QString &path, int version, THError *error = nullptr)
{
    auto coordinator = THPersistentStoreCoordinator::create(makeModel(version));
    // In SQLite's DELETE journal mode a commit is written to the main file with no separate
    // write-ahead log, so the finished store is a single file.
    QVariantMap options{
        {THStoreOption::SQLitePragmas, QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};
    if (!coordinator->addPersistentStore(path, options, error))
        return false;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("Site"));
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Blue Hole"));
    // Has to follow the same version check as makeModel(), as the attribute has one name or the
    // other.
    const QString notesKey = version >= 3 ? QStringLiteral("comments") : QStringLiteral("notes");
    const struct {
        const char *uuid;
        double depth;
        const char *notes;
        const char *buddy;
    } dives[] = {
        {"D1", 31.5, "Turtles", "Ann, Bob"},
        {"D2", 12.0, "Night dive", "Bob"},
    };
    for (const auto &d : dives) {
        THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
        dive->setValueForKey(QStringLiteral("uuid"), QString::fromLatin1(d.uuid));
        dive->setValueForKey(QStringLiteral("depth"), d.depth);
        dive->setValueForKey(notesKey, QString::fromLatin1(d.notes));
        // Version 4 has no such attribute, and no Buddy objects are made in its place, so a
        // version 4 logbook holds no buddies.
        if (version < 4)
            dive->setValueForKey(QStringLiteral("buddy"), QString::fromLatin1(d.buddy));
        // Both dives share one site, which gives a migration a relationship with two dives on one
        // side to preserve.
        dive->setObjectForKey(QStringLiteral("relationshipSite"), site);
    }
    return context.save(error);
}

}
