#pragma once

#include "THKeyValueCoding.h"
#include "platform/THError.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class THPredicate;
using THPredicatePtr = std::shared_ptr<const THPredicate>;

// A condition over objects, as fetches, smart logbooks, the search field and filters use it.
// Predicates are immutable and may be shared between threads; evaluating one reads the object
// through key-value access, so it runs on the object's own thread.
class THPredicate {
public:
    virtual ~THPredicate() = default;

    // True when the object satisfies the condition. variables binds "$NAME" variables.
    virtual bool evaluateWithObject(const THKeyValueCoding *object,
                                    const QVariantMap &variables = {}) const = 0;

    // The predicate as a format string that parses back to an equal predicate.
    virtual QString predicateFormat() const = 0;

    // A predicate computed by a function; it has no format string of its own and is used where
    // code, not a user or a file, decides the condition.
    static THPredicatePtr predicateWithBlock(std::function<bool(const THKeyValueCoding *)> block,
                                             QString description = QStringLiteral("BLOCKPREDICATE"));

    // Parses a format string with its arguments (%@ %K %d %f and friends). A malformed string
    // gives null and sets *error with the offending position.
    static THPredicatePtr predicateWithFormat(const QString &format, const QVariantList &arguments = {},
                                              THError *error = nullptr);
};
