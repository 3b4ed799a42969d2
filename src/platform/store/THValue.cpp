/*
 * Orders, equates and folds attribute values held in QVariants. The kind checks sort a value into
 * absent, number, text or date, and compare() uses them to pick one representation in which both
 * sides can be ordered. equals() builds on compare() and turns to QVariant's own equality only for
 * kinds that compare() cannot order. Plain text takes a separate path: fold() rewrites a string
 * for matching, while compareStrings() orders two strings by mode and calls itself for the text
 * between digit runs. Results are always -1, 0 or 1.
 */
#include "THValue.h"

#include <QCollator>
#include <QDateTime>
#include <QDate>
#include <QMutex>
#include <QThreadStorage>

namespace {

bool isIntegral(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

template <typename T> int cmp(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

QDateTime asDateTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    // A bare date stands for the start of its day in UTC, so it equals a date-time at midnight UTC
    // whatever zone the machine is in.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay(Qt::UTC);
    return {};
}

}

bool THValue::isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

bool THValue::isNumber(const QVariant &v)
{
    if (isIntegral(v))
        return true;
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

bool THValue::isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

bool THValue::isDate(const QVariant &v)
{
    return v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate;
}

int THValue::compare(const QVariant &a, const QVariant &b, bool *comparable)
{
    if (comparable)
        *comparable = true;
    const bool an = isNull(a), bn = isNull(b);
    // Absence is settled before the kinds are looked at, so absent against text gives -1 and
    // *comparable stays true.
    if (an || bn)
        return an && bn ? 0 : (an ? -1 : 1);
    if (isNumber(a) && isNumber(b)) {
        // Integers stay in 64 bits because a double cannot tell neighbours apart above 2^53:
        // 9007199254740993 would equal 9007199254740992.
        if (isIntegral(a) && isIntegral(b)) {
            if (a.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULongLong)
                return cmp(a.toULongLong(), b.toULongLong());
            return cmp(a.toLongLong(), b.toLongLong());
        }
        return cmp(a.toDouble(), b.toDouble());
    }
    if (isText(a) && isText(b))
        return cmp(a.toString(), b.toString());
    // Milliseconds since the epoch compare instants, so date-times in different zones are equal
    // when they mean the same moment.
    if (isDate(a) && isDate(b))
        return cmp(asDateTime(a).toMSecsSinceEpoch(), asDateTime(b).toMSecsSinceEpoch());
    if (a.typeId() == QMetaType::QByteArray && b.typeId() == QMetaType::QByteArray)
        return cmp(a.toByteArray(), b.toByteArray());
    if (comparable)
        *comparable = false;
    return 0;
}

bool THValue::equals(const QVariant &a, const QVariant &b)
{
    const bool an = isNull(a), bn = isNull(b);
    if (an || bn)
        return an && bn;
    bool ok = false;
    // ok separates a real tie from the 0 that compare() also returns for kinds it cannot order.
    const int c = compare(a, b, &ok);
    if (ok)
        return c == 0;
    return a == b;
}

QString THValue::fold(const QString &s, bool caseInsensitive, bool diacriticInsensitive)
{
    // Plain ASCII has no diacritics and folds case by lowering, which is the common case of
    // predicate comparisons over names and titles.
    bool ascii = true;
    for (QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return caseInsensitive ? s.toLower() : s;

    QString out = s;
    if (diacriticInsensitive) {
        // Letters with no decomposition that diacritic-insensitive matching treats as their
        // base letter.
        static const struct {
            char16_t from;
            const char *to;
        } extra[] = {
            {u'ß', "ss"}, {u'æ', "ae"}, {u'Æ', "AE"}, {u'ø', "o"},  {u'Ø', "O"},  {u'đ', "d"},
            {u'Đ', "D"},  {u'ł', "l"},  {u'Ł', "L"},  {u'œ', "oe"}, {u'Œ', "OE"}, {u'ı', "i"},
        };
        // Compatibility decomposition splits "é" into "e" and a combining accent, which the loop
        // then drops, and also the single-character ligature "ﬁ" into "f" and "i".
        const QString decomposed = s.normalized(QString::NormalizationForm_KD);
        out.clear();
        out.reserve(decomposed.size());
        for (QChar c : decomposed) {
            if (c.unicode() < 0x80) {
                out.append(c);
                continue;
            }
            const auto cat = c.category();
            if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
                continue;
            bool replaced = false;
            for (const auto &e : extra)
                if (c.unicode() == e.from) {
                    out.append(QLatin1String(e.to));
                    replaced = true;
                    break;
                }
            if (!replaced)
                out.append(c);
        }
    }
    // Case folding comes last so that capitals put in from the table are folded too: "Ø" becomes
    // "O", then "o".
    if (caseInsensitive)
        out = out.toCaseFolded();
    return out;
}

int THValue::compareStrings(const QString &a, const QString &b, StringComparison mode)
{
    switch (mode) {
    case StringComparison::Plain:
        return cmp(a, b);
    case StringComparison::CaseInsensitive: {
        // Each thread builds its collator once, on first use, so no lock is needed and the setup
        // is not repeated for every comparison of a sort.
        static thread_local QCollator collator = [] {
            QCollator c;
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        const int r = collator.compare(a, b);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case StringComparison::LocalizedStandard: {
        // Digit runs compare by their numeric value, the text between them case-insensitively,
        // so "Dive 9" sorts before "dive 10".
        qsizetype i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            if (a[i].isDigit() && b[j].isDigit()) {
                qsizetype ie = i, je = j;
                while (ie < a.size() && a[ie].isDigit())
                    ++ie;
                while (je < b.size() && b[je].isDigit())
                    ++je;
                QStringView da = QStringView(a).mid(i, ie - i), db = QStringView(b).mid(j, je - j);
                // Leading zeros go but the last digit stays: "007" becomes "7" and "000" becomes
                // "0".
                while (da.size() > 1 && da[0] == u'0')
                    da = da.mid(1);
                while (db.size() > 1 && db[0] == u'0')
                    db = db.mid(1);
                // Without leading zeros the longer run is the larger number, so 9 against 10 is
                // decided by length 1 < 2. Nothing is converted to an integer, so long runs cannot
                // overflow.
                if (da.size() != db.size())
                    return da.size() < db.size() ? -1 : 1;
                const int c = da.compare(db);
                if (c != 0)
                    return c < 0 ? -1 : 1;
                i = ie;
                j = je;
                continue;
            }
            // At least one side is at a non-digit here, so the loop always advances. A side
            // standing at a digit contributes an empty text.
            qsizetype ie = i, je = j;
            while (ie < a.size() && !a[ie].isDigit())
                ++ie;
            while (je < b.size() && !b[je].isDigit())
                ++je;
            const int c = compareStrings(a.mid(i, ie - i), b.mid(j, je - j), StringComparison::CaseInsensitive);
            if (c != 0)
                return c;
            i = ie;
            j = je;
        }
        // All compared parts were equal, so the string with something left sorts last: "dive"
        // before "dive 2".
        if (i < a.size())
            return 1;
        if (j < b.size())
            return -1;
        return 0;
    }
    }
    return 0;
}
