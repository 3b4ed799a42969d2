#pragma once

#include "THPredicate.h"
#include "THSortDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>

// What to fetch: the objects of one entity that satisfy a predicate, sorted, with an offset and
// a limit. The kind of result is chosen by the context function that runs the request:
// executeFetchRequest (objects), executeFetchRequestForObjectIDs (ids),
// executeFetchRequestForDictionaries (one map per object holding propertiesToFetch),
// countForFetchRequest (a number), and the aggregates maxValueForKey / minValueForKey.
class THFetchRequest {
public:
    THFetchRequest() = default;
    explicit THFetchRequest(QString entityName) : m_entityName(std::move(entityName)) {}

    const QString &entityName() const { return m_entityName; }
    void setEntityName(const QString &name) { m_entityName = name; }

    // Null: every object of the entity.
    const THPredicatePtr &predicate() const { return m_predicate; }
    void setPredicate(THPredicatePtr predicate) { m_predicate = std::move(predicate); }

    // Empty: primary-key order, with unsaved inserted objects after the stored ones.
    const QList<THSortDescriptor> &sortDescriptors() const { return m_sort; }
    void setSortDescriptors(const QList<THSortDescriptor> &descriptors) { m_sort = descriptors; }

    // 0: no limit.
    int fetchLimit() const { return m_limit; }
    void setFetchLimit(int limit) { m_limit = limit < 0 ? 0 : limit; }
    int fetchOffset() const { return m_offset; }
    void setFetchOffset(int offset) { m_offset = offset < 0 ? 0 : offset; }

    // Attribute and to-one relationship names for dictionary results (empty: all attributes).
    const QStringList &propertiesToFetch() const { return m_properties; }
    void setPropertiesToFetch(const QStringList &names) { m_properties = names; }
    // Dictionary results only: equal dictionaries are returned once.
    bool returnsDistinctResults() const { return m_distinct; }
    void setReturnsDistinctResults(bool distinct) { m_distinct = distinct; }

    // Object results only. True: objects the context does not hold yet come as faults, their
    // values read when first touched, together with those of neighbouring objects of the same
    // fetch (in blocks, by key), so that walking many of them costs about one fetch. Only where
    // the store alone answers the predicate; otherwise the objects come with their values.
    bool returnsObjectsAsFaults() const { return m_faults; }
    void setReturnsObjectsAsFaults(bool faults) { m_faults = faults; }

    // True (the default): unsaved inserts and deletions of the context count. False: only rows
    // of the store are considered (objects still show their in-memory values).
    bool includesPendingChanges() const { return m_includesPending; }
    void setIncludesPendingChanges(bool include) { m_includesPending = include; }

private:
    QString m_entityName;
    THPredicatePtr m_predicate;
    QList<THSortDescriptor> m_sort;
    int m_limit = 0;
    int m_offset = 0;
    QStringList m_properties;
    bool m_distinct = false;
    bool m_includesPending = true;
    bool m_faults = false;
};
