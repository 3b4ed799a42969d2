#pragma once

#include "platform/THError.h"
#include "platform/store/THPredicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class THManagedObject;
class THManagedObjectContext;

// Fetching and counting the objects of one entity in the caller's context, on the caller's
// thread. Fetches and counts see the context's unsaved inserts, changes and deletions.
//
// A failed fetch or count is a failure, never an answer: it is logged ("[Core] ..."), *error is
// set, and the result is empty or -1, which callers must not read as "nothing there" (an
// importer that took a failed count for "not imported yet" would add the dive a second time).
namespace THUtilities {

// Errors of the fetch and find-or-create helpers (domain errorDomain, "Thalvon").
enum FetchErrorCode {
    NoContextError = 8030, // no context was given (or the object has left its context)
    InsertFailedError = 8031, // the context could not make a new object of the entity
    FetchFailedError = 8032, // the store gave no answer and no error of its own
};

// Every object of the entity, in the store's order (no sort).
QList<THManagedObject *> objectsForEntity(const QString &entityName, THManagedObjectContext *context,
                                          THError *error = nullptr);

// The objects of the entity that satisfy predicate (all of them when it is null).
QList<THManagedObject *> objectsForEntityNamed(const QString &entityName, const THPredicatePtr &predicate,
                                               THManagedObjectContext *context, THError *error = nullptr);

// With a non-empty properties list: one QVariantMap per matching object holding only those
// properties. Otherwise the matching objects themselves, each as THKVC::fromObject.
QVariantList objectsForEntity(const QString &entityName, const QStringList &properties, const THPredicatePtr &predicate,
                              THManagedObjectContext *context, THError *error = nullptr);

// The number of matching objects; -1 when the count failed.
qint64 countOfObjectsForEntityNamed(const QString &entityName, const THPredicatePtr &predicate,
                                    THManagedObjectContext *context, THError *error = nullptr);

// The largest `diveNumber` of all Dives, computed by the store as one maximum. 0 when there are
// Dives but none has a number; -1 when there is no Dive or the query failed (then *error says
// which).
int highestLoggedDiveNumberInManagedObjectContext(THManagedObjectContext *context, THError *error = nullptr);

}
