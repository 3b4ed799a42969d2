#include "THDiveFigures.h"

#include "model/THEntityKeys.h"
#include "THDive.h"
#include "THTankAndGas.h"

#include "platform/THLog.h"
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THExpression.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THSQLiteStore.h"
#include "util/THConversionFunctions.h"

#include <chrono>
#include <mutex>

namespace {

// Dives computed in one context and kept in one transaction: the context is dropped after each
// batch, so memory follows the batch, not the logbook; the write lock is held for one short
// transaction per batch.
constexpr qsizetype kBatch = 200;
// A batch whose inputs were written meanwhile is read again, up to this many times.
constexpr int kAttempts = 5;

const QString kTableName = QStringLiteral("DiveFigures");
const QString kBottomTime = QStringLiteral("bottomTime");
const QString kSacRate = QStringLiteral("sacRate");
const QString kRmvRate = QStringLiteral("rmvRate");

// One computation of missing figures at a time per process: a second reader waits for the
// first and then reads what it kept instead of decoding the same profiles again.
std::timed_mutex &fillMutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

// Takes the fill's lock, giving up when cancel is set meanwhile (a reader whose owner goes
// does not wait for a fill of many thousand dives to end).
std::unique_lock<std::timed_mutex> lockFill(const std::atomic_bool *cancel)
{
    std::unique_lock lock(fillMutex(), std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(50)))
        if (cancel && cancel->load())
            break;
    return lock;
}

// Which rates a dive shows, as the bits of one column.
enum Shown { RmvMetric = 1, SacMetric = 2, RmvImperial = 4, SacImperial = 8 };

QVariantList toValues(const THDiveFigures &f)
{
    const int shown = (f.rmvShownMetric ? RmvMetric : 0) | (f.sacShownMetric ? SacMetric : 0)
                      | (f.rmvShownImperial ? RmvImperial : 0) | (f.sacShownImperial ? SacImperial : 0);
    return {f.bottomTime, f.rmvMetric, f.sacMetric, f.rmvImperial, f.sacImperial, shown};
}

THDiveFigures fromValues(const QVariantList &values)
{
    THDiveFigures f;
    if (values.size() == 6) {
        f.bottomTime = values[0].toDouble();
        f.rmvMetric = values[1].toDouble();
        f.sacMetric = values[2].toDouble();
        f.rmvImperial = values[3].toDouble();
        f.sacImperial = values[4].toDouble();
        const int shown = values[5].toInt();
        f.rmvShownMetric = shown & RmvMetric;
        f.sacShownMetric = shown & SacMetric;
        f.rmvShownImperial = shown & RmvImperial;
        f.sacShownImperial = shown & SacImperial;
    }
    return f;
}

const THEntityDescription *diveEntity(const THPersistentStoreCoordinatorPtr &coordinator)
{
    return coordinator && coordinator->managedObjectModel()
               ? coordinator->managedObjectModel()->entityForName(THDive::entityName())
               : nullptr;
}

// The index of the figures' table among the Dive entity's derived tables.
int tableIndex(const THEntityDescription *dive)
{
    const QString name = kTableName;
    for (size_t i = 0; dive && i < dive->derivedTables().size(); ++i)
        if (dive->derivedTables()[i].name == name)
            return int(i);
    return -1;
}

// The objects of entity whose key (empty: the object itself) is one of ids.
QList<THManagedObject *> fetchWhereIn(THManagedObjectContext &context, const QString &entity, const QString &key,
                                      const QVariantList &ids)
{
    THFetchRequest request(entity);
    request.setPredicate(THComparisonPredicate::predicateWithLeftExpression(
        key.isEmpty() ? THExpression::expressionForEvaluatedObject() : THExpression::expressionForKeyPath(key),
        THExpression::expressionForConstantValue(ids), THComparisonPredicate::Direct, THComparisonPredicate::In));
    return context.executeFetchRequest(request);
}

// The store and the figures' table in it; empty when the coordinator has no store.
struct Kept {
    const THEntityDescription *dive = nullptr;
    THSQLiteStore *store = nullptr;
    int table = -1;

    explicit Kept(const THPersistentStoreCoordinatorPtr &coordinator)
        : dive(diveEntity(coordinator)),
          store(coordinator ? coordinator->sqliteStore() : nullptr),
          table(tableIndex(dive))
    {
    }
    bool found(THError *error) const
    {
        if (store && table >= 0)
            return true;
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
};

// A coordinator of its own on coordinator's file that may write, for the fill's short
// transactions: its reads and commits leave the window's connection free for the window's thread
// (a connection serves one thread at a time). A store opened read-only, or without a file, is
// written through (and refuses) as it is.
THPersistentStoreCoordinatorPtr writerOnFile(const THPersistentStoreCoordinatorPtr &coordinator)
{
    if (!coordinator || coordinator->storePath().isEmpty() || coordinator->isReadOnly())
        return coordinator;
    THPersistentStoreCoordinatorPtr own = THPersistentStoreCoordinator::create(coordinator->managedObjectModel());
    if (!own->addPersistentStore(coordinator->storePath()))
        return coordinator;
    return own;
}

// The keys in runs of one batch each.
std::vector<std::vector<qint64>> batches(const std::vector<qint64> &keys)
{
    std::vector<std::vector<qint64>> runs;
    for (size_t first = 0; first < keys.size(); first += size_t(kBatch))
        runs.emplace_back(keys.begin() + qsizetype(first),
                          keys.begin() + qsizetype(std::min(keys.size(), first + size_t(kBatch))));
    return runs;
}

// Works out the figures of the dives with these keys in a context of its own.
void computeBatch(const THPersistentStoreCoordinatorPtr &coordinator, const std::vector<qint64> &keys,
                  std::vector<std::pair<qint64, QVariantList>> *values)
{
    values->clear();
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    QVariantList ids;
    ids.reserve(qsizetype(keys.size()));
    for (qint64 key : keys)
        ids.append(QVariant::fromValue(THManagedObjectID(coordinator->storeIdentifier(), THDive::entityName(), key)));
    // The dives, their rows and the rows' tanks in three reads, not a few per dive.
    const QList<THManagedObject *> dives = fetchWhereIn(context, THDive::entityName(), QString(), ids);
    QList<THManagedObject *> rows;
    if (!dives.isEmpty())
        rows = fetchWhereIn(context, THTankAndGas::entityName(), QStringLiteral("relationshipDive"), ids);
    QVariantList tanks;
    for (const THManagedObject *row : std::as_const(rows))
        if (const THManagedObject *tank = row->objectForKey(THTankAndGasKeys::relationshipTank))
            if (!tanks.contains(QVariant::fromValue(tank->objectID())))
                tanks.append(QVariant::fromValue(tank->objectID()));
    if (!tanks.isEmpty())
        fetchWhereIn(context, QStringLiteral("Tank"), QString(), tanks);
    for (THManagedObject *object : dives)
        if (const auto *dive = dynamic_cast<const THDive *>(object))
            values->emplace_back(object->objectID().primaryKey(), toValues(THDiveFigures::compute(dive)));
}

}

double THDiveFigures::valueForKey(const QString &key, int units) const
{
    if (key == kBottomTime)
        return bottomTime;
    if (key == kSacRate)
        return sacIn(units);
    if (key == kRmvRate)
        return rmvIn(units);
    return 0;
}

bool THDiveFigures::isFigureKey(const QString &key)
{
    return key == kBottomTime || key == kSacRate || key == kRmvRate;
}

THDiveFigures THDiveFigures::compute(const THDive *dive)
{
    THDiveFigures f;
    if (!dive)
        return f;
    f.bottomTime = dive->bottomTime();
    f.rmvMetric = dive->rmvRate(THUnitSystemMetric);
    f.sacMetric = dive->sacRate(THUnitSystemMetric);
    f.rmvImperial = dive->rmvRate(THUnitSystemImperial);
    f.sacImperial = dive->sacRate(THUnitSystemImperial);
    f.rmvShownMetric = dive->showsConsumption(true, THUnitSystemMetric);
    f.sacShownMetric = dive->showsConsumption(false, THUnitSystemMetric);
    f.rmvShownImperial = dive->showsConsumption(true, THUnitSystemImperial);
    f.sacShownImperial = dive->showsConsumption(false, THUnitSystemImperial);
    return f;
}

QString THDiveFigures::displayRMVRateWithUnits() const
{
    const int units = THConversionFunctions::currentUnits();
    return rmvShownIn(units) ? THConversionFunctions::formattedRMVStringWithRMV(rmvIn(units)) : QString();
}

QString THDiveFigures::displaySACRateWithUnits() const
{
    const int units = THConversionFunctions::currentUnits();
    return sacShownIn(units) ? THConversionFunctions::formattedSacStringWithSac(sacIn(units)) : QString();
}

QString THDiveFigures::bottomTimeStr() const
{
    return THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(bottomTime);
}

THDerivedTableDescription THDiveFigures::tableDescription()
{
    using Type = THAttributeType;
    THDerivedTableDescription t;
    t.name = kTableName;
    // Raised whenever the computation of a figure changes, so that kept figures are computed again
    // (2: which rates the dive shows).
    t.version = 2;
    t.columns = {{QStringLiteral("bottomTime"), Type::Double},  {QStringLiteral("rmvMetric"), Type::Double},
                 {QStringLiteral("sacMetric"), Type::Double},   {QStringLiteral("rmvImperial"), Type::Double},
                 {QStringLiteral("sacImperial"), Type::Double}, {QStringLiteral("shown"), Type::Integer32}};
    // The profile and duration (bottom time), the rows' pressures, windows, order and tanks and
    // the dive's average depth (consumption), and the tanks' sizes.
    t.inputs = {
        {THDive::entityName(),
         {QStringLiteral("samples"), QStringLiteral("totalDuration"), QStringLiteral("averageDepth"),
          QStringLiteral("relationshipTanksAndGases")},
         {}},
        {THTankAndGas::entityName(),
         {QStringLiteral("order"), QStringLiteral("airStart"), QStringLiteral("airEnd"), QStringLiteral("duration"),
          QStringLiteral("isDouble"), QStringLiteral("relationshipTank"), QStringLiteral("relationshipDive")},
         {QStringLiteral("relationshipDive")}},
        {QStringLiteral("Tank"),
         {QStringLiteral("size"), QStringLiteral("workingPressure")},
         {QStringLiteral("relationshipTankAndGas"), QStringLiteral("relationshipDive")}},
    };
    t.compute = [](const THManagedObject *owner) -> std::optional<QVariantList> {
        const auto *dive = dynamic_cast<const THDive *>(owner);
        if (!dive)
            return std::nullopt;
        return toValues(compute(dive));
    };
    return t;
}

qint64 THDiveFigures::countMissing(const THPersistentStoreCoordinatorPtr &coordinator)
{
    // A scan of every dive: through a connection of its own, so that the window's stays free.
    const THPersistentStoreCoordinatorPtr scanner = THPersistentStoreCoordinator::readerOnFile(coordinator);
    const Kept kept(scanner);
    std::vector<qint64> missing;
    if (!kept.found(nullptr) || !kept.store->ownersWithoutDerivedValues(kept.dive, kept.table, &missing, nullptr))
        return -1;
    return qint64(missing.size());
}

bool THDiveFigures::fillMissing(const THPersistentStoreCoordinatorPtr &coordinator, const Progress &progress,
                                const std::atomic_bool *cancel, THError *error, qint64 *computed)
{
    if (computed)
        *computed = 0;
    if (!Kept(coordinator).found(error))
        return false;
    const std::unique_lock lock = lockFill(cancel);
    if (!lock.owns_lock()) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("cancelled")));
        return false;
    }
    // The scan and the dives' reads go through a connection of their own, the figures are kept
    // through another: the window's connection is never held by the fill, however long it runs.
    const THPersistentStoreCoordinatorPtr reader = THPersistentStoreCoordinator::readerOnFile(coordinator);
    std::vector<qint64> missing;
    {
        const Kept scan(reader);
        if (!scan.found(error) || !scan.store->ownersWithoutDerivedValues(scan.dive, scan.table, &missing, error))
            return false;
    }
    const qint64 total = qint64(missing.size());
    if (computed)
        *computed = total;
    if (missing.empty())
        return true;
    const THPersistentStoreCoordinatorPtr writer = writerOnFile(coordinator);
    const Kept kept(writer);
    if (!kept.found(error))
        return false;
    qint64 done = 0;
    for (const std::vector<qint64> &keys : batches(missing)) {
        if (cancel && cancel->load()) {
            THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("cancelled")));
            return false;
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            // The generation is read before the inputs: a write of any of them after this point
            // makes the batch stale, and it is read again.
            THError e;
            const qint64 generation = kept.store->derivedGeneration(kept.dive, kept.table, &e);
            if (generation < 0) {
                THSetError(error, e);
                return false;
            }
            std::vector<std::pair<qint64, QVariantList>> values;
            computeBatch(reader, keys, &values);
            bool stale = false;
            if (kept.store->writeDerivedValues(kept.dive, kept.table, generation, values, &stale, &e))
                break;
            if (!stale) {
                // A store that cannot be written (read-only) keeps nothing: readers compute.
                THLog(QStringLiteral("[Store] Could not keep the dives' figures: %1").arg(e.toString()));
                THSetError(error, e);
                return false;
            }
        }
        done += qint64(keys.size());
        if (progress)
            progress(done, total);
    }
    return true;
}

bool THDiveFigures::figuresOfAllDives(const THPersistentStoreCoordinatorPtr &coordinator,
                                      QHash<qint64, THDiveFigures> *figures, const Progress &progress,
                                      const std::atomic_bool *cancel, THError *error)
{
    figures->clear();
    if (!Kept(coordinator).found(error))
        return false;
    THError fillError;
    const bool filled = fillMissing(coordinator, progress, cancel, &fillError);
    if (!filled && cancel && cancel->load()) {
        THSetError(error, fillError);
        return false;
    }
    // Every dive's kept figures in one read of the whole table: through a connection of its
    // own, so that the window's thread does not wait for it to end.
    const THPersistentStoreCoordinatorPtr reader = THPersistentStoreCoordinator::readerOnFile(coordinator);
    const Kept read(reader);
    if (!read.found(error))
        return false;
    auto add = [&](qint64 pk, const QVariantList &values) { figures->insert(pk, fromValues(values)); };
    if (!read.store->readDerivedValues(read.dive, read.table, add, error))
        return false;
    if (filled)
        return true;
    // Nothing could be kept (a read-only logbook): the figures the store lacks are worked out
    // here, for this reader only.
    std::vector<qint64> missing;
    if (!read.store->ownersWithoutDerivedValues(read.dive, read.table, &missing, error))
        return false;
    qint64 done = 0;
    for (const std::vector<qint64> &keys : batches(missing)) {
        if (cancel && cancel->load())
            return false;
        std::vector<std::pair<qint64, QVariantList>> values;
        computeBatch(reader, keys, &values);
        for (const auto &[pk, row] : values)
            add(pk, row);
        done += qint64(keys.size());
        if (progress)
            progress(done, qint64(missing.size()));
    }
    return true;
}
