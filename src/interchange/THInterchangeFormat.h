#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// Number texts of the interchange files.
namespace THInterchangeFormat {

// "%.2f": two decimals with a point.
QByteArray fixed2(double value);
// As fixed2, or empty for an absent value.
QByteArray fixed2(const std::optional<double> &value);
// The decimal text of a whole number ("%d").
QByteArray integer(qint64 value);
// A stored number as its decimal text: whole numbers without a fraction, others as the shortest
// text that reads back the same; empty for an absent value.
QByteArray number(const QVariant &value);
// A stored number, absent when the variant holds none.
std::optional<double> optionalDouble(const QVariant &value);

// Reading numbers from file texts (never dependent on the locale). A null or blank text is
// absent; otherwise the number at the start of the text after white space, and 0 when the text
// does not start with one ("Unknown" reads as 0, "12.75" as 12 for a whole number, "1e3 m" as
// 1000). Values beyond the range of the type are clamped; texts naming no finite number read
// as 0.
std::optional<double> leadingDouble(const QString &text);
std::optional<qint64> leadingInteger(const QString &text);
std::optional<double> leadingDouble(QStringView text);
std::optional<qint64> leadingInteger(QStringView text);
// A measured value of a file text (a temperature): the number at the start of the text after
// white space; absent for a blank text, a text that does not start with a number ("N/A", "NaN",
// "inf", "Unknown") and a number beyond the finite doubles. A word is never a measurement.
std::optional<double> measuredDouble(QStringView text);

// This program's own part of a UDDF dive (in its applicationdata): the namespace of its elements
// and the dive's texts it carries by key (the reader sets no other key).
const QString &uddfApplicationNamespace();
const QStringList &uddfApplicationTexts();
}
