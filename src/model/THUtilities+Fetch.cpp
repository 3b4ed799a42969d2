/*
 * Runs fetches, counts and one maximum query against the caller's context, and turns a failure
 * into a log line, a filled *error and a result of empty or -1. The public functions share the
 * helpers of the unnamed namespace: a null context is turned down first, then a request is built
 * from entity name and predicate, then the store's own failure object is examined before the
 * result is used. No state is kept between calls.
 */
#include "model/THUtilities+Fetch.h"

#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

namespace THUtilities {

namespace {

// Guards a query before it touches the context. The text in what completes "No context to ...", so
// it has to be a verb phrase such as "fetch Dive".
bool haveContext(THManagedObjectContext *context, const QString &what, THError *error)
{
    if (context)
        return true;
    const THError failure(errorDomain, NoContextError, QStringLiteral("No context to %1").arg(what));
    THLog(QStringLiteral("[Core] %1").arg(failure.message));
    THSetError(error, failure);
    return false;
}

// Logs a failure of the store and hands it to the caller.
void reportFailure(const QString &what, const QString &entityName, const THError &failure, THError *error)
{
    THLog(QStringLiteral("[Core] Could not %1 %2: %3").arg(what, entityName, failure.toString()));
    THSetError(error, failure);
}

THFetchRequest requestFor(const QString &entityName, const THPredicatePtr &predicate)
{
    THFetchRequest request(entityName);
    request.setPredicate(predicate);
    return request;
}

}

QList<THManagedObject *> objectsForEntity(const QString &entityName, THManagedObjectContext *context, THError *error)
{
    return objectsForEntityNamed(entityName, nullptr, context, error);
}

QList<THManagedObject *> objectsForEntityNamed(const QString &entityName, const THPredicatePtr &predicate,
                                               THManagedObjectContext *context, THError *error)
{
    if (!haveContext(context, QStringLiteral("fetch ") + entityName, error))
        return {};
    // The failure goes into a local object because error may be null, and an empty list alone
    // cannot tell a failed fetch from one without matches.
    THError failure;
    QList<THManagedObject *> objects = context->executeFetchRequest(requestFor(entityName, predicate), &failure);
    if (!failure.isNull()) {
        reportFailure(QStringLiteral("fetch"), entityName, failure, error);
        return {};
    }
    return objects;
}

QVariantList objectsForEntity(const QString &entityName, const QStringList &properties, const THPredicatePtr &predicate,
                              THManagedObjectContext *context, THError *error)
{
    QVariantList results;
    if (properties.isEmpty()) {
        THError failure;
        const QList<THManagedObject *> objects = objectsForEntityNamed(entityName, predicate, context, &failure);
        if (!failure.isNull()) {
            // The nested call has logged this failure already, so it is only handed on; reporting
            // it here would log it twice.
            THSetError(error, failure);
            return {};
        }
        results.reserve(objects.size());
        for (THManagedObject *object : objects)
            results.append(THKVC::fromObject(object));
        return results;
    }
    // Only the dictionary path needs this check: the object path above gets it from
    // objectsForEntityNamed.
    if (!haveContext(context, QStringLiteral("fetch ") + entityName, error))
        return {};
    THFetchRequest request = requestFor(entityName, predicate);
    request.setPropertiesToFetch(properties);
    THError failure;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &failure);
    if (!failure.isNull()) {
        reportFailure(QStringLiteral("fetch"), entityName, failure, error);
        return {};
    }
    results.reserve(rows.size());
    for (const QVariantMap &row : rows)
        results.append(row);
    return results;
}

qint64 countOfObjectsForEntityNamed(const QString &entityName, const THPredicatePtr &predicate,
                                    THManagedObjectContext *context, THError *error)
{
    if (!haveContext(context, QStringLiteral("count ") + entityName, error))
        return -1;
    THError failure;
    const qint64 count = context->countForFetchRequest(requestFor(entityName, predicate), &failure);
    if (!failure.isNull() || count < 0) {
        // A negative count without an error still counts as a failure. It gets FetchFailedError,
        // so that a caller who sees -1 also finds *error set.
        if (failure.isNull())
            failure = THError(errorDomain, FetchFailedError, QStringLiteral("The store gave no count"));
        reportFailure(QStringLiteral("count"), entityName, failure, error);
        return -1;
    }
    return count;
}

int highestLoggedDiveNumberInManagedObjectContext(THManagedObjectContext *context, THError *error)
{
    const QString dive = QStringLiteral("Dive");
    if (!haveContext(context, QStringLiteral("find the highest dive number"), error))
        return -1;
    THError failure;
    const QVariant highest = context->maxValueForKey(THFetchRequest(dive), THDiveKeys::diveNumber, &failure);
    if (!failure.isNull()) {
        reportFailure(QStringLiteral("find the highest number of"), dive, failure, error);
        return -1;
    }
    if (highest.isValid())
        return highest.toInt();
    // No Dive holds a number: 0 when there are Dives, -1 when there are none.
    const qint64 dives = countOfObjectsForEntityNamed(dive, nullptr, context, error);
    // The count itself may fail and give -1, which ends in -1 here too, with *error already set.
    // Three dives without numbers give 0; an empty logbook gives -1 with *error untouched.
    return dives > 0 ? 0 : -1;
}

}
