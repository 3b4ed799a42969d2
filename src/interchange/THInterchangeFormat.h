#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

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
// 1000). For free texts such as "20 m", never for a file's numeric fields (see FieldReader): a
// number beyond the range of the type ("1e999") is none; texts naming no finite number read as 0.
std::optional<double> leadingDouble(const QString &text);
std::optional<qint64> leadingInteger(const QString &text);
std::optional<double> leadingDouble(QStringView text);
std::optional<qint64> leadingInteger(QStringView text);
// A measured value of a file text (a temperature): the text when it is a number as a whole
// (THNumberText); absent for a blank text, a word ("N/A", "NaN", "inf", "Unknown"), "0x10", "1,5"
// and a number beyond the finite doubles. A word is never a measurement.
std::optional<double> measuredDouble(QStringView text);

// The values of a file that a reader left out, dive by dive: a text that is no number, or a
// number the field cannot hold. The dives are stored without them, and the run names them once
// the file is read.
class LeftOutValues {
public:
    // What the values noted next belong to, as the message names it (forDive, forSite, forGear).
    void beginPart(const QString &name) { m_dive = name; }
    static QString forDive(const QString &start);
    static QString forSite(const QString &name);
    static QString forGear(const QString &name);
    static QString forGas(const QString &name);
    // A value of the field (the file's name for it) that was left out, as the file wrote it.
    void note(const QString &field, QStringView text);
    bool isEmpty() const { return m_count == 0; }
    // Every value left out, each repetition counted.
    qsizetype count() const { return m_count; }
    // The alert's text for the file: the first values named with their dive, the rest counted.
    QString message(const QString &fileName) const;
    void clear();

private:
    struct Entry {
        QString dive, field, text;
        qsizetype more = 0; // further values of the same field of the same dive
    };
    std::vector<Entry> m_entries;
    QString m_dive;
    qsizetype m_count = 0;
};

// What a numeric field of a file may hold, in the store's units; a number outside is a file's
// or a program's fault, never a value of the dive.
struct Bounds {
    double low;
    double high;
    bool holds(double value) const { return value >= low && value <= high; }
};
namespace Sane {
// The deepest sea is some 11 km deep; a sample a little above the surface is a sensor's offset.
inline constexpr Bounds depth{-100.0, 12000.0};
// Seconds of a dive: a month is more than any logged dive lasts.
inline constexpr Bounds duration{0.0, 31.0 * 86400.0};
// A sample's time: a computer may log a little before the dive's start.
inline constexpr Bounds sampleTime{-86400.0, 31.0 * 86400.0};
inline constexpr Bounds count{0.0, 2147483647.0}; // dive numbers and other counts
inline constexpr Bounds surfaceMinutes{0.0, 1e8};
inline constexpr Bounds cns{0.0, 10000.0}; // percent
inline constexpr Bounds sampleInterval{0.0, 86400.0};
inline constexpr Bounds pressurePsi{0.0, 100000.0}; // some 7,000 bar
inline constexpr Bounds tankSize{0.0, 10000.0}; // litres or cubic feet
inline constexpr Bounds gasPercent{0.0, 100.0};
inline constexpr Bounds ppo2{0.0, 10.0}; // bar
inline constexpr Bounds ndtMinutes{0.0, 100000.0};
inline constexpr Bounds latitude{-90.0, 90.0};
inline constexpr Bounds longitude{-180.0, 180.0};
inline constexpr Bounds altitude{-1000.0, 10000.0};
inline constexpr Bounds rating{0.0, 10.0};
inline constexpr Bounds weightKg{0.0, 1000.0};
inline constexpr Bounds visibilityMetres{0.0, 1000.0};
inline constexpr Bounds price{0.0, 1e12};
inline constexpr Bounds eventType{0.0, 2147483647.0};
}

// Reads the numeric fields of one file: a blank or missing text is no value; a text that is a
// number (THNumberText) and, in the store's units, within its bounds is the value; anything else
// is no value either, and is noted as left out.
class FieldReader {
public:
    explicit FieldReader(LeftOutValues *leftOut) : m_leftOut(leftOut) {}

    std::optional<double> read(QStringView text, const char *field, Bounds bounds) const
    {
        return read(text, field, bounds, [](double value) { return value; });
    }
    // toStore converts the file's number into the store's units before the bounds are checked.
    template <typename ToStore>
    std::optional<double> read(QStringView text, const char *field, Bounds bounds, ToStore toStore) const
    {
        const std::optional<double> number = numberOf(text, field);
        if (!number)
            return std::nullopt;
        const double value = toStore(*number);
        if (!bounds.holds(value)) {
            noteLeftOut(field, text);
            return std::nullopt;
        }
        return value;
    }
    // A whole number (a fraction is dropped, as "12.75" names dive 12) within bounds.
    std::optional<qint64> readWhole(QStringView text, const char *field, Bounds bounds) const;

    // The number of the text, or none (a text that is no number is noted).
    std::optional<double> numberOf(QStringView text, const char *field) const;
    void noteLeftOut(const char *field, QStringView text) const;

private:
    LeftOutValues *m_leftOut;
};

// This program's own part of a UDDF dive (in its applicationdata): the namespace of its elements
// and the dive's texts it carries by key (the reader sets no other key).
const QString &uddfApplicationNamespace();
const QStringList &uddfApplicationTexts();
}
