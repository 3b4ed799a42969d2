#pragma once

#include "THPredicate.h"
#include "THSQLiteStore.h"
#include "THSortDescriptor.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class THEntityDescription;

// Turns the parts of a predicate that SQLite can answer exactly as memory would into the
// condition of a THStoreQuery, so that a fetch reads only the rows it needs:
//   - comparisons of a stored attribute (==, !=, <, <=, >, >=, IN a list) with a constant of its
//     kind; absent values behave as in memory ("== nil", "!=" true for absent, ordering false);
//   - text tests with any options (BEGINSWITH, ENDSWITH, CONTAINS, LIKE, MATCHES, [c], [d], IN)
//     through th_compare(), which runs the predicate's own comparison on the stored text;
//   - key paths through to-one relationships (left joins) and ANY over one to-many
//     relationship's attribute (EXISTS);
//   - a to-one relationship or SELF compared with objects or object ids of this store;
//   - AND, OR, NOT, TRUEPREDICATE and FALSEPREDICATE over these.
// Key paths are resolved against the model (every name in the SQL comes from it) and every value
// is bound. Anything else (derived keys, collection operators, SUBQUERY, ALL, comparisons of two
// key paths, block predicates) stays for memory: the parts of an AND that cannot be translated
// are left out, so the condition selects a superset and the caller evaluates the whole predicate
// on what it returns.
//
// Every condition produced is 0 or 1 for every row (never NULL), so NOT and OR keep the
// meaning they have in memory.
class THSQLPredicateTranslator {
public:
    // The entity and key of the object that a constant (an object of the fetching context or an
    // object id) names in the store being queried; false when it names nothing there.
    using ObjectResolver =
        std::function<bool(const QVariant &constant, const THEntityDescription **entity, qint64 *pk)>;

    THSQLPredicateTranslator(const THEntityDescription *entity, ObjectResolver resolver);

    // Fills query's joins, where and bindings. True when the condition is exactly the predicate;
    // false when the caller must still evaluate it (a null predicate is exact: every row).
    bool translate(const THPredicatePtr &predicate, THStoreQuery *query);
    // The entities whose stored values the condition reads: the fetched one and every one
    // reached through a relationship.
    const QSet<const THEntityDescription *> &entitiesRead() const { return m_entitiesRead; }

    // The SQL order of sort descriptors: plain attributes of number, boolean and date types. False
    // when one of them must be sorted in memory (texts, key paths, derived keys).
    static bool translateSort(const THEntityDescription *entity, const QList<THSortDescriptor> &descriptors,
                              QString *orderBy);

private:
    struct Fragment {
        QString sql;
        std::vector<THSQLValue> bindings;
        bool exact = true;
    };
    std::optional<Fragment> predicate(const THPredicate *p);
    std::optional<Fragment> comparison(const class THComparisonPredicate *p);
    std::optional<Fragment> attributeTest(const QString &value, const class THAttributeDescription &attribute,
                                          const class THComparisonPredicate *p);
    // value: a row's own key, or a to-one key column (link: true), whose 0 may mean no link
    // (THSQLiteStoreSQL::toOneColumn).
    std::optional<Fragment> objectTest(const QString &value, bool link, const THEntityDescription *destination,
                                       const class THComparisonPredicate *p);
    QString outerJoin(const QString &pathKey, const QString &fromAlias, const THEntityDescription *entity,
                      int relationship);

    const THEntityDescription *m_entity;
    ObjectResolver m_resolver;
    QString m_joins;
    QHash<QString, QString> m_joinAliases; // key path prefix -> alias
    int m_nextAlias = 0;
    QSet<const THEntityDescription *> m_entitiesRead;
};
