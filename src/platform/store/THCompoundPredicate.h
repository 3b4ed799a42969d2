#pragma once

#include "THPredicate.h"

#include <QList>

// AND, OR and NOT over other predicates. An AND without parts is true, an OR without parts
// false; NOT has exactly one part. Parts are evaluated in order and evaluation stops as soon
// as the result is known.
class THCompoundPredicate final : public THPredicate {
public:
    enum Type {
        Not = 0,
        And = 1,
        Or = 2,
    };

    static std::shared_ptr<const THCompoundPredicate> andPredicateWithSubpredicates(QList<THPredicatePtr> parts);
    static std::shared_ptr<const THCompoundPredicate> orPredicateWithSubpredicates(QList<THPredicatePtr> parts);
    static std::shared_ptr<const THCompoundPredicate> notPredicateWithSubpredicate(THPredicatePtr part);
    // Null parts are left out.
    static std::shared_ptr<const THCompoundPredicate> predicateWithType(Type type, QList<THPredicatePtr> parts);

    Type compoundPredicateType() const { return m_type; }
    const QList<THPredicatePtr> &subpredicates() const { return m_parts; }

    bool evaluateWithObject(const THKeyValueCoding *object, const QVariantMap &variables = {}) const override;
    bool evaluate(const QVariant &object, const THPredicateBindings &bindings) const override;
    QString predicateFormat() const override;
    bool isEqual(const THPredicate &other) const override;
    THPredicatePtr predicateByReplacingLeftKeyPathsFromMapping(const QHash<QString, QString> &mapping) const override;
    void collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const override;

private:
    THCompoundPredicate(Type type, QList<THPredicatePtr> parts) : m_type(type), m_parts(std::move(parts)) {}

    Type m_type;
    QList<THPredicatePtr> m_parts;
};
