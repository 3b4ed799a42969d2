#pragma once

#include "THPredicate.h"

#include <QStringList>
#include <QVariant>
#include <memory>

class THExpression;
using THExpressionPtr = std::shared_ptr<const THExpression>;

// One side of a comparison: a constant, a key path read from the evaluated object, a
// variable ("$x", optionally followed by a key path) or a SUBQUERY (optionally followed by a
// key path such as "@count"). Immutable.
class THExpression {
public:
    enum class Type {
        ConstantValue, // a value given in the format or as an argument
        EvaluatedObject, // SELF, or SELF followed by a key path (a plain key path)
        Variable, // $name, optionally followed by a key path
        Subquery, // SUBQUERY(collection, $name, predicate), optionally followed by a key path
    };

    static THExpressionPtr expressionForConstantValue(const QVariant &value);
    static THExpressionPtr expressionForEvaluatedObject();
    // A key path on the evaluated object ("relationshipDiveSite.country"), split at its dots.
    static THExpressionPtr expressionForKeyPath(const QString &keyPath);
    static THExpressionPtr expressionForKeyPathComponents(const QStringList &components);
    static THExpressionPtr expressionForVariable(const QString &name, const QStringList &keyPath = {});
    static THExpressionPtr expressionForSubquery(THExpressionPtr collection, const QString &variable,
                                                 THPredicatePtr predicate, const QStringList &keyPath = {});

    Type expressionType() const { return m_type; }
    const QVariant &constantValue() const { return m_constant; }
    // The key path that follows the expression's base (for a plain key path, the key path).
    const QStringList &keyPathComponents() const { return m_keyPath; }
    QString keyPath() const { return m_keyPath.join(QLatin1Char('.')); }
    // A plain key path on the evaluated object.
    bool isKeyPath() const { return m_type == Type::EvaluatedObject && !m_keyPath.isEmpty(); }
    const QString &variable() const { return m_variable; }
    const THExpressionPtr &collection() const { return m_collection; }
    const THPredicatePtr &predicate() const { return m_predicate; }

    // The expression's value for the evaluated object (absent for anything unknown).
    QVariant expressionValueWithObject(const QVariant &object, const THPredicateBindings &bindings) const;

    // The expression as it is written in a format string.
    QString format() const;

    bool isEqual(const THExpression &other) const;

    // Adds the key paths this expression reads (see THPredicate::referencedKeyPaths).
    void collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const;

    // Constants: the kinds a constant may hold are absent, booleans, integers, floating point
    // numbers, texts, dates, object ids, object references and lists of these. Arguments are
    // brought to these kinds (float to double, QStringList and THObjectList to lists ...).
    static QVariant normalizedConstant(const QVariant &value);
    // Writes a constant the way the parser reads it back.
    static QString formatConstant(const QVariant &value);
    // Equality of two constants as predicates compare them (numbers by value, dates by
    // instant, texts exactly, objects by identity or object id, lists member by member).
    static bool constantsEqual(const QVariant &a, const QVariant &b);

private:
    THExpression() = default;

    Type m_type = Type::ConstantValue;
    QVariant m_constant;
    QStringList m_keyPath;
    QString m_variable;
    THExpressionPtr m_collection;
    THPredicatePtr m_predicate;
};
