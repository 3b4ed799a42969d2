#pragma once

#include <QString>

// A number pattern of the dive table's pressure and temperature columns, in the pattern form
// "#,#00" or "00.00": the zeros before the point are the fewest whole digits shown, the zeros
// after it the fraction digits, a comma groups thousands (with the locale's separator). Values
// are rounded half away from zero; a negative value takes the negative pattern, which is the
// positive one with a leading "-".
class THNumberFormat {
public:
    THNumberFormat() = default;
    explicit THNumberFormat(const QString &positivePattern);

    const QString &pattern() const { return m_pattern; }
    QString negativePattern() const { return QStringLiteral("-") + m_pattern; }
    int minimumIntegerDigits() const { return m_minimumInteger; }
    int fractionDigits() const { return m_fraction; }
    bool groups() const { return m_grouping; }

    QString format(double value) const;

private:
    QString m_pattern;
    int m_minimumInteger = 1;
    int m_fraction = 0;
    bool m_grouping = false;
};
