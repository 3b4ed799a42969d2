#pragma once

// Pieces shared by the predicate classes, the parser and the format writer of this folder.

#include "THPredicate.h"

#include <QString>

// TRUEPREDICATE and FALSEPREDICATE.
class THConstantPredicate final : public THPredicate {
public:
    explicit THConstantPredicate(bool value) : m_value(value) {}
    bool value() const { return m_value; }

    bool evaluateWithObject(const THKeyValueCoding *, const QVariantMap &) const override { return m_value; }
    bool evaluate(const QVariant &, const THPredicateBindings &) const override { return m_value; }
    QString predicateFormat() const override;
    bool isEqual(const THPredicate &other) const override;

private:
    bool m_value;
};

namespace THPredicateSyntax {

// True for the words the parser reads as keywords (any letter case); a key path component
// with such a name is written with a leading "#".
bool isReservedWord(QStringView word);

// True when a key path component can be written as it stands (an optional "@" followed by a
// letter or "_", then letters, digits and "_").
bool isPlainKeyComponent(QStringView component);

// A text as a double-quoted literal with escapes.
QString quotedString(const QString &text);

// Writes a key path ("#"-escaping a reserved first component).
QString formatKeyPath(const QStringList &components);

// Seconds between the epoch of date literals (2001-01-01 00:00:00 UTC) and 1970-01-01.
constexpr qint64 referenceDateOffsetSecs = 978307200;

// Normalises a predicate for equality: an AND or OR with one part is that part, an AND
// without parts is TRUEPREDICATE, an OR without parts FALSEPREDICATE.
const THPredicate *normalizedForEquality(const THPredicate *p);

}
