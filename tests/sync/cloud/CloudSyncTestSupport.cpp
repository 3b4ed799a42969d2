/*
 * Plays one computer of a sync test: a logbook store, a context on it and a sync ensemble, kept
 * under one folder and run by a clock the test sets. A test inserts and saves objects, publishes
 * them to the cloud and merges what other computers put there; merged changes return through a
 * delegate call and enter the context. The steps expect success and fail the running test with the
 * error's text. Separate helpers write a store out as text for comparison and build a dive with
 * linked objects.
 */
#include "CloudSyncTestSupport.h"

#include "model/THDataModel.h"
#include "platform/store/THChangeLog.h"
#include "platform/store/THKeyValueCoding.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>

namespace THSyncTest {

Computer::Computer(const QString &folder, const QString &cloudRoot, qint64 startClockMs, THCloudFileSystemPtr cloud,
                   qint64 foldThreshold, qint64 mergeBatchRecords)
    : m_storePath(folder + QStringLiteral("/Logbook.sqlite")), m_clock(startClockMs)
{
    // Giving the same folder again opens the logbook already there, which is how a test restarts a
    // computer.
    QDir().mkpath(folder);
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    EXPECT_TRUE(m_coordinator->addPersistentStore(m_storePath, {}, &error)) << error.toString().toStdString();
    // The change log and the ensemble both read m_clock through lambdas that hold this, so they
    // agree on the time and the object must stay at its address.
    THChangeLog::setWallClock(*m_coordinator, [this] { return m_clock; });
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
    m_context->setMergePolicy(THMergePolicy::MergeByPropertyStoreTrump);
    // Without a cloud of the test's own, a plain folder serves, and computers given the same
    // cloudRoot share it. When a cloud is passed in, cloudRoot is not used.
    if (!cloud)
        cloud = std::make_shared<THFolderCloudFileSystem>(cloudRoot);
    // The work folder lies under the computer's own folder, so computers sharing a cloud do not
    // share working files.
    m_zip = std::make_shared<THZipCloudFileSystem>(cloud, folder + QStringLiteral("/Cloud Cache/work"));
    THSyncEnsembleConfiguration config;
    config.identifier = QStringLiteral("MainStore.v2");
    config.storePath = m_storePath;
    config.model = THDataModel::currentModel();
    config.cloudFileSystem = m_zip;
    config.localDataRoot = folder + QStringLiteral("/Cloud Cache");
    config.clock = [this] { return m_clock; };
    config.foldThreshold = foldThreshold;
    // Zero or a negative number keeps the configuration's own batch size, whereas foldThreshold is
    // handed over as it is.
    if (mergeBatchRecords > 0)
        config.mergeBatchRecords = mergeBatchRecords;
    // Made last, as it needs the store and cloud set up above. Passing this makes the ensemble
    // report to the ensembleDid methods below.
    m_ensemble = std::make_unique<THSyncEnsemble>(config, this);
}

Computer::~Computer()
{
    // The ensemble goes first because its report of a merge uses m_context, which must still exist
    // then.
    m_ensemble.reset();
    m_context.reset();
}

void Computer::leech()
{
    THError error;
    EXPECT_TRUE(m_ensemble->leechNow(&error)) << error.toString().toStdString();
}

void Computer::publish()
{
    THError error;
    EXPECT_TRUE(m_ensemble->processPendingChangesNow(&error)) << error.toString().toStdString();
}

void Computer::merge()
{
    THError error;
    EXPECT_TRUE(m_ensemble->mergeNow(&error)) << error.toString().toStdString();
}

void Computer::save()
{
    // The clock moves before the save, so that each save is stamped later than the one before.
    advance(1000);
    THError error;
    EXPECT_TRUE(m_context->save(&error)) << error.toString().toStdString();
}

// The object is only in the context until save() is called; publishing comes after that.
THManagedObject *Computer::insert(const QString &entity, const QVariantMap &values)
{
    THManagedObject *o = m_context->insertNewObjectForEntityForName(entity);
    for (auto it = values.begin(); it != values.end(); ++it)
        o->setValueForKey(it.key(), it.value());
    return o;
}

THManagedObject *Computer::object(const QString &entity, const QString &uuid)
{
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("uuid == %@"), {uuid}));
    const auto found = m_context->executeFetchRequest(request);
    // Null when no object has the uuid, so callers must check before using the result.
    return found.isEmpty() ? nullptr : found.first();
}

QList<THManagedObject *> Computer::all(const QString &entity)
{
    return m_context->executeFetchRequest(THFetchRequest(entity));
}

void Computer::ensembleDidSaveMergeChanges(THSyncEnsemble *, const THSaveChanges &changes)
{
    // The ensemble's merge is saved outside m_context; without this step, objects already loaded
    // there could keep their old values.
    m_context->mergeChangesFromContextDidSave(changes);
}

void Computer::ensembleDidDeleech(THSyncEnsemble *, const THError &error)
{
    // Counted as well as kept, so a test can tell none from one or several; lastDeleech holds just
    // the latest error.
    ++deleeches;
    lastDeleech = error;
}

QStringList dump(const QString &storePath)
{
    // A coordinator and context of its own, so the dump shows what is saved in the file and not a
    // Computer's unsaved changes.
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    EXPECT_TRUE(coordinator->addPersistentStore(storePath, {}, &error)) << error.toString().toStdString();
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    QStringList lines;
    // Objects are named by uuid, which is the same on every computer, unlike a row's key in one
    // file. An absent object gives an empty text.
    auto uuidOf = [](THManagedObject *o) { return o ? o->valueForKey(QStringLiteral("uuid")).toString() : QString(); };
    for (const THEntityDescription *entity : coordinator->managedObjectModel()->entities()) {
        QStringList objects;
        for (THManagedObject *o : context.executeFetchRequest(THFetchRequest(entity->name()))) {
            QStringList parts{entity->name(), uuidOf(o)};
            for (const THAttributeDescription &a : entity->attributes()) {
                const QVariant v = o->primitiveValueForKey(a.name());
                parts.append(a.name() + QLatin1Char('=')
                             + (v.isValid() ? (v.typeId() == QMetaType::QByteArray
                                                   ? QString::fromLatin1(v.toByteArray().toHex().left(40))
                                                         + QStringLiteral("/%1").arg(v.toByteArray().size())
                                                   : v.toString())
                                            : QStringLiteral("<nil>")));
            }
            for (const THRelationshipDescription &r : entity->relationships()) {
                if (!r.isToMany()) {
                    parts.append(r.name() + QStringLiteral("->") + uuidOf(o->objectForKey(r.name())));
                } else {
                    QStringList members;
                    for (THManagedObject *m : o->objectsForKey(r.name()))
                        members.append(uuidOf(m));
                    // Members are sorted because their order in a relationship may differ between
                    // two equal logbooks.
                    members.sort();
                    parts.append(r.name() + QStringLiteral("=>[") + members.join(QLatin1Char(',')) + QLatin1Char(']'));
                }
            }
            objects.append(parts.join(QLatin1Char(' ')));
        }
        // Sorted within each entity for the same reason; the entities themselves follow the
        // model's order.
        objects.sort();
        lines += objects;
    }
    return lines;
}

// Inserts a dive with a site, a buddy and a tank, so that a sync has to carry to-one and to-many
// links as well as values. Nothing is saved here; the caller does that.
THManagedObject *makeDive(THManagedObjectContext &context, const QString &notes, double maxDepth)
{
    THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
    dive->setValueForKey(QStringLiteral("notes"), notes);
    dive->setValueForKey(QStringLiteral("maxDepth"), maxDepth);
    // Each of the 600 bytes is the length of the notes, 6 for "from a", so dives whose notes
    // differ in length also differ in their samples.
    dive->setValueForKey(QStringLiteral("samples"), QByteArray(600, char(notes.size())));
    THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
    site->setValueForKey(QStringLiteral("name"), notes + QStringLiteral(" reef"));
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    THManagedObject *buddy = context.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    buddy->setValueForKey(QStringLiteral("name"), notes + QStringLiteral(" buddy"));
    dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
    // The tank gets no values from here, so its link to the dive is what a test can check.
    THManagedObject *tank = context.insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
    dive->addObjectForKey(QStringLiteral("relationshipTanksAndGases"), tank);
    return dive;
}

}
