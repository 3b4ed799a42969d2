#include "THStringExtensions.h"

#include <QFileInfo>
#include <QHash>
#include <array>
#include <optional>

QString THStringExtensions::directory(const QString &path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return path;
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString THStringExtensions::encodeHTMLCharacterEntities(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

namespace {

// The named references of U+00A0 to U+00FF, in code order.
constexpr std::array<const char *, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

const QHash<QString, char32_t> &namedReferences()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> t;
        for (size_t i = 0; i < kLatin1Names.size(); ++i)
            t.insert(QString::fromLatin1(kLatin1Names[i]), char32_t(0xA0 + i));
        t.insert(QStringLiteral("amp"), U'&');
        t.insert(QStringLiteral("lt"), U'<');
        t.insert(QStringLiteral("gt"), U'>');
        t.insert(QStringLiteral("apos"), U'\'');
        t.insert(QStringLiteral("quot"), U'"');
        return t;
    }();
    return table;
}

// The longest text between "&" and ";" that can name a character ("#x10FFFF", "frac14").
constexpr qsizetype kLongestReference = 8;

bool isScalarValue(char32_t c)
{
    return c > 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The character of a numeric reference body ("65", "x41"), or 0 when it names none.
char32_t numericReference(QStringView body)
{
    int base = 10;
    if (body.startsWith(QLatin1Char('x')) || body.startsWith(QLatin1Char('X'))) {
        base = 16;
        body = body.mid(1);
    }
    if (body.isEmpty())
        return 0;
    char32_t value = 0;
    for (QChar ch : body) {
        const int digit = base == 16 && ch.isLetter() ? (ch.toLower().unicode() - 'a' + 10) : ch.unicode() - '0';
        if (ch.unicode() > 0x7F || digit < 0 || digit >= base)
            return 0;
        value = value * base + char32_t(digit);
        if (value > 0x10FFFF)
            return 0;
    }
    return isScalarValue(value) ? value : 0;
}

}

QString THStringExtensions::decodeHTMLCharacterEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = text.at(i);
        if (ch != QLatin1Char('&')) {
            out.append(ch);
            ++i;
            continue;
        }
        const qsizetype semicolon = text.indexOf(QLatin1Char(';'), i + 1);
        char32_t decoded = 0;
        if (semicolon > i + 1 && semicolon - i - 1 <= kLongestReference) {
            const QStringView body = QStringView(text).mid(i + 1, semicolon - i - 1);
            if (body.startsWith(QLatin1Char('#')))
                decoded = numericReference(body.mid(1));
            else
                decoded = namedReferences().value(body.toString(), 0);
        }
        if (decoded) {
            out.append(QString::fromUcs4(&decoded, 1));
            i = semicolon + 1;
        } else {
            out.append(ch);
            ++i;
        }
    }
    return out;
}

namespace {

// A leading integer: white space skipped, an optional sign, then digits.
struct LeadingInteger {
    bool negative = false;
    QStringView digits; // without leading zeros; empty for zero
    QStringView rest;
};

std::optional<LeadingInteger> leadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    LeadingInteger result;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        result.negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const qsizetype start = i;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
        ++i;
    if (i == start)
        return std::nullopt;
    qsizetype first = start;
    while (first < i && text.at(first) == QLatin1Char('0'))
        ++first;
    result.digits = text.mid(first, i - first);
    result.rest = text.mid(i);
    return result;
}

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Compares two non-negative magnitudes written without leading zeros.
int compareMagnitudes(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

}

int THStringExtensions::psuedoNumericCompare(const QString &text, const QString &other)
{
    const std::optional<LeadingInteger> a = leadingInteger(text);
    const std::optional<LeadingInteger> b = leadingInteger(other);
    if (!a || !b)
        return sign(text.compare(other, Qt::CaseInsensitive));

    const bool aNegative = a->negative && !a->digits.isEmpty();
    const bool bNegative = b->negative && !b->digits.isEmpty();
    int order = 0;
    if (aNegative != bNegative)
        order = aNegative ? -1 : 1;
    else
        order = aNegative ? -compareMagnitudes(a->digits, b->digits) : compareMagnitudes(a->digits, b->digits);
    if (order != 0)
        return order;
    return sign(a->rest.compare(b->rest, Qt::CaseInsensitive));
}

QString THStringExtensions::hyperlinkFromString(const QString &text, const QUrl &url)
{
    QString href = encodeHTMLCharacterEntities(url.toString(QUrl::FullyEncoded));
    href.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return QStringLiteral("<a href=\"%1\" style=\"color: #007aff; text-decoration: underline;\">%2</a>")
        .arg(href, encodeHTMLCharacterEntities(text));
}

qint64 THStringExtensions::leadingWholeNumber(QStringView text, qint64 limit)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const int digit = text[i].unicode() - '0';
        // Checked before multiplying, so that no limit can make the step overflow.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}
