#pragma once

#include "THKeyValueCoding.h"
#include "platform/THError.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class THPredicate;
using THPredicatePtr = std::shared_ptr<const THPredicate>;

// Variable bindings seen while a predicate is evaluated: the caller's "$NAME" map, and the
// variables that SUBQUERY binds for each member of its collection (a chain, innermost first).
struct THPredicateBindings {
    const QVariantMap *variables = nullptr;
    const QString *name = nullptr;
    QVariant value;
    const THPredicateBindings *outer = nullptr;

    // The value bound to a variable name (without "$"); absent when nothing binds it.
    QVariant lookup(const QString &variableName) const;
    // Every binding in force as one map (inner bindings win).
    QVariantMap flattened() const;
};

// A condition over objects, as fetches, smart logbooks, the search field and filters use it.
// Predicates are immutable and may be shared between threads; evaluating one reads the object
// through key-value access, so it runs on the object's own thread.
class THPredicate : public std::enable_shared_from_this<THPredicate> {
public:
    virtual ~THPredicate() = default;

    // True when the object satisfies the condition. variables binds "$NAME" variables.
    virtual bool evaluateWithObject(const THKeyValueCoding *object, const QVariantMap &variables = {}) const = 0;

    // The same for any value (an object reference, a text, a number ...), with bindings. The
    // predicate kinds of this folder implement it; the default hands the object to
    // evaluateWithObject.
    virtual bool evaluate(const QVariant &object, const THPredicateBindings &bindings) const;

    // The predicate as a format string that parses back to an equal predicate.
    virtual QString predicateFormat() const = 0;

    // Structural equality: same kind, same expressions, operators, options and parts. A
    // predicate made by a function is equal only to itself.
    virtual bool isEqual(const THPredicate &other) const;

    // A copy with the left key paths of its comparisons renamed by the mapping (whole key
    // path texts are compared). Comparisons whose left key path is not in the mapping come
    // back unchanged; AND, OR and NOT map their parts and drop parts that map to null; any
    // other kind of predicate, and a compound left with no parts, maps to null.
    virtual THPredicatePtr predicateByReplacingLeftKeyPathsFromMapping(const QHash<QString, QString> &mapping) const;

    // The key paths the predicate reads from the evaluated object, each once, in the order of
    // appearance. Inside SUBQUERY the variable's key paths are given after the collection's
    // key path ("relationshipTanksAndGases.isDouble"); collection operators stay as written
    // ("relationshipDives.@count").
    QStringList referencedKeyPaths() const;
    // Adds this predicate's key paths to out; variablePrefixes maps a SUBQUERY variable to the
    // key path of the collection it runs over.
    virtual void collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const;

    // A predicate computed by a function; it has no format string of its own and is used where
    // code, not a user or a file, decides the condition.
    static THPredicatePtr predicateWithBlock(std::function<bool(const THKeyValueCoding *)> block,
                                             QString description = QStringLiteral("BLOCKPREDICATE"));

    // TRUEPREDICATE or FALSEPREDICATE.
    static THPredicatePtr predicateWithValue(bool value);

    // Parses a format string with its arguments (%@ %K %d %f and friends). A malformed string
    // gives null and sets *error (domain "THPredicate") with the offending position under
    // "position" and a technical description under "detail".
    static THPredicatePtr predicateWithFormat(const QString &format, const QVariantList &arguments = {},
                                              THError *error = nullptr);
};

inline bool operator==(const THPredicate &a, const THPredicate &b)
{
    return a.isEqual(b);
}
inline bool operator!=(const THPredicate &a, const THPredicate &b)
{
    return !a.isEqual(b);
}

// Null-safe equality of two shared predicates.
bool THPredicatesEqual(const THPredicatePtr &a, const THPredicatePtr &b);
