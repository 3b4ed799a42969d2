#pragma once

#include "THExpression.h"
#include "THPredicate.h"

#include <QSet>
#include <QString>

// A comparison of two expressions: "name ==[cd] 'Blue Hole'", "ANY relationshipTags.name
// CONTAINS[c] 'wreck'", "uuid IN {...}".
//
// Values are compared by kind: numbers with numbers (booleans are 0 and 1), texts with texts,
// dates with dates, objects by identity (an object and an object id are equal when the
// object's "objectID" is that id). A comparison of values of different kinds is false, except
// "!=", which is true because the values differ. An ordering comparison with an absent value
// on either side is false; "== nil" is true only for an absent value.
//
// Collections: with ANY (or SOME), ALL or NONE the left side is taken as a collection (a key
// path through a to-many relationship gathers the values of every member; a single value is a
// collection of one, an absent value an empty one) and the comparison is made member by
// member: ANY holds when one member satisfies it, ALL when every member does (so ALL holds
// for an empty collection). NONE is written as NOT ANY. Without a modifier a collection on
// the left is one value: CONTAINS tests membership (a member equal to the right side, with
// the [c]/[d] options for texts), "==" and "!=" compare two collections by their members
// regardless of order (a collection never equals a single value), and every other operator
// is false.
//
// Texts: [c] ignores letter case, [d] diacritics, both by Unicode folding. BEGINSWITH,
// ENDSWITH, CONTAINS and LIKE need texts on both sides (LIKE: "*" any run, "?" one
// character, a backslash takes the next character literally). MATCHES is a regular
// expression that must match the whole text; patterns longer than maxPatternLength or texts
// longer than maxSubjectLength give false, as do invalid patterns, patterns with a quantified
// group that itself holds an unbounded quantifier ("(a+)+") and matches that exceed the
// matcher's step budget, so that a pattern from a stored title or smart logbook cannot hang
// the caller. IN: the left value equals a member of the right collection, or, with two
// texts, the left text occurs in the right one.
class THComparisonPredicate final : public THPredicate {
public:
    // The numbers of the operators as smart-logbook rows carry them.
    enum OperatorType {
        LessThan = 0,
        LessThanOrEqualTo = 1,
        GreaterThan = 2,
        GreaterThanOrEqualTo = 3,
        EqualTo = 4,
        NotEqualTo = 5,
        Matches = 6,
        Like = 7,
        BeginsWith = 8,
        EndsWith = 9,
        In = 10,
        Contains = 99,
    };
    enum Modifier {
        Direct = 0,
        All = 1,
        Any = 2,
    };
    enum Option {
        CaseInsensitive = 0x01,
        DiacriticInsensitive = 0x02,
    };

    static constexpr int maxPatternLength = 1000;
    static constexpr int maxSubjectLength = 10000;

    static std::shared_ptr<const THComparisonPredicate> predicateWithLeftExpression(THExpressionPtr left,
                                                                                    THExpressionPtr right,
                                                                                    Modifier modifier,
                                                                                    OperatorType type, int options = 0);

    const THExpressionPtr &leftExpression() const { return m_left; }
    const THExpressionPtr &rightExpression() const { return m_right; }
    Modifier comparisonPredicateModifier() const { return m_modifier; }
    OperatorType predicateOperatorType() const { return m_type; }
    int options() const { return m_options; }

    bool evaluateWithObject(const THKeyValueCoding *object, const QVariantMap &variables = {}) const override;
    bool evaluate(const QVariant &object, const THPredicateBindings &bindings) const override;
    QString predicateFormat() const override;
    bool isEqual(const THPredicate &other) const override;
    THPredicatePtr predicateByReplacingLeftKeyPathsFromMapping(const QHash<QString, QString> &mapping) const override;
    void collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const override;

    // Compares one left value with one right value by the operator and options (no modifier).
    bool compareValues(const QVariant &left, const QVariant &right) const;

    // The text of an operator in a format string ("==", "BEGINSWITH" ...).
    static QString operatorText(OperatorType type);

private:
    THComparisonPredicate(THExpressionPtr left, THExpressionPtr right, Modifier modifier, OperatorType type,
                          int options);

    bool compareDirect(const QVariant &left, const QVariant &right) const;
    QString foldText(const QString &s) const;
    QString foldedRight(const QVariant &right) const;
    bool equalValues(const QVariant &left, const QVariant &right, const QString *foldedRightText) const;

    THExpressionPtr m_left;
    THExpressionPtr m_right;
    Modifier m_modifier;
    OperatorType m_type;
    int m_options;

    // Prepared once from a constant right side: the folded text, and for IN over a list of
    // texts the set of folded members.
    bool m_rightIsConstantText = false;
    QString m_foldedRight;
    bool m_rightIsTextSet = false;
    QSet<QString> m_rightTextSet;
};
