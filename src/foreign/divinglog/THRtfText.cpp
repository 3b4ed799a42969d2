#include "THRtfText.h"

#include "foreign/THWindows1252.h"

#include <QSet>
#include <algorithm>
#include <QVector>

namespace {

// Destinations whose content is not part of the document's text.
const QSet<QString> &skippedDestinations()
{
    // Built once, on first use. The match is exact and case-sensitive, and a word counts only as
    // the first control word of its group.
    static const QSet<QString> names = {
        QStringLiteral("fonttbl"),      QStringLiteral("colortbl"),  QStringLiteral("stylesheet"),
        QStringLiteral("info"),         QStringLiteral("pict"),      QStringLiteral("object"),
        QStringLiteral("header"),       QStringLiteral("headerl"),   QStringLiteral("headerr"),
        QStringLiteral("headerf"),      QStringLiteral("footer"),    QStringLiteral("footerl"),
        QStringLiteral("footerr"),      QStringLiteral("footerf"),   QStringLiteral("footnote"),
        QStringLiteral("fldinst"),      QStringLiteral("listtable"), QStringLiteral("listoverridetable"),
        QStringLiteral("rsidtbl"),      QStringLiteral("generator"), QStringLiteral("filetbl"),
        QStringLiteral("revtbl"),       QStringLiteral("themedata"), QStringLiteral("colorschememapping"),
        QStringLiteral("latentstyles"), QStringLiteral("datastore"), QStringLiteral("xmlnstbl"),
        QStringLiteral("pgdsctbl"),     QStringLiteral("operator"),  QStringLiteral("author"),
        QStringLiteral("title"),        QStringLiteral("subject"),   QStringLiteral("keywords"),
        QStringLiteral("comment"),      QStringLiteral("doccomm"),   QStringLiteral("company"),
    };
    return names;
}

// Control words that stand for one character.
QString characterFor(const QString &word)
{
    if (word == QLatin1String("par") || word == QLatin1String("line") || word == QLatin1String("sect")
        || word == QLatin1String("page") || word == QLatin1String("row"))
        return QStringLiteral("\n");
    if (word == QLatin1String("tab") || word == QLatin1String("cell"))
        return QStringLiteral("\t");
    if (word == QLatin1String("emdash"))
        return QString(QChar(0x2014));
    if (word == QLatin1String("endash"))
        return QString(QChar(0x2013));
    if (word == QLatin1String("bullet"))
        return QString(QChar(0x2022));
    if (word == QLatin1String("lquote"))
        return QString(QChar(0x2018));
    if (word == QLatin1String("rquote"))
        return QString(QChar(0x2019));
    if (word == QLatin1String("ldblquote"))
        return QString(QChar(0x201C));
    if (word == QLatin1String("rdblquote"))
        return QString(QChar(0x201D));
    return QString();
}

// Settings that nested groups inherit by copy and that the closing brace puts back.
struct Group {
    bool skip = false; // inside a destination that is left out
    int unicodeSkip = 1; // \ucN: characters that follow \uN and stand in for it
};

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

}

std::optional<QString> THRtfText::plainText(const QString &rtf)
{
    const QStringView text(rtf);
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (!text.mid(i).startsWith(QLatin1String("{\\rtf")))
        return std::nullopt;
    if (!THWindows1252::canEncode(text))
        return std::nullopt;

    QString out;
    QVector<Group> stack;
    Group current;
    // Characters still to drop after a \uN.
    int pendingSkip = 0;
    // A group that has just opened: its first control word decides whether it is skipped.
    bool groupStart = false;
    bool starredDestination = false;

    auto put = [&](const QString &s) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (!current.skip)
            out.append(s);
    };

    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('{')) {
            if (stack.size() >= kMaximumNesting)
                return std::nullopt;
            stack.append(current);
            groupStart = true;
            starredDestination = false;
            pendingSkip = 0;
            ++i;
            continue;
        }
        if (c == QLatin1Char('}')) {
            if (!stack.isEmpty())
                current = stack.takeLast();
            groupStart = false;
            pendingSkip = 0;
            ++i;
            continue;
        }
        // Line breaks in the source are only layout; the text's own come from words such as \par.
        // groupStart stays set, so a break between a brace and its first word does no harm.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            ++i;
            continue;
        }
        if (c != QLatin1Char('\\')) {
            groupStart = false;
            put(QString(c));
            ++i;
            continue;
        }
        // A control word or symbol.
        ++i;
        if (i >= n)
            break;
        const QChar s = text[i];
        if (!s.isLetter() || s.unicode() > 0x7F) {
            ++i;
            if (s == QLatin1Char('\'')) {
                // \'e9 gives 14 * 16 + 9 = 233, which is é. With a missing or wrong digit only the
                // \' is consumed, and what follows is read as ordinary text.
                const int hi = i < n ? hexValue(text[i]) : -1;
                const int lo = i + 1 < n ? hexValue(text[i + 1]) : -1;
                if (hi >= 0 && lo >= 0) {
                    i += 2;
                    put(QString(THWindows1252::charForByte(static_cast<unsigned char>(hi * 16 + lo))));
                }
            } else if (s == QLatin1Char('*')) {
                // groupStart stays set after \*, so the word that follows still counts as the
                // group's first and sees the star.
                if (groupStart)
                    starredDestination = true;
            } else if (s == QLatin1Char('\\') || s == QLatin1Char('{') || s == QLatin1Char('}')) {
                put(QString(s));
            } else if (s == QLatin1Char('~')) {
                put(QString(QChar(0x00A0)));
            } else if (s == QLatin1Char('_')) {
                put(QStringLiteral("-"));
            } else if (s == QLatin1Char('\n') || s == QLatin1Char('\r')) {
                put(QStringLiteral("\n"));
            }
            // "\-" (optional hyphen) and other symbols add nothing.
            if (s != QLatin1Char('*'))
                groupStart = false;
            continue;
        }
        const qsizetype wordStart = i;
        while (i < n && text[i].isLetter() && text[i].unicode() <= 0x7F)
            ++i;
        const QString word = text.mid(wordStart, i - wordStart).toString();
        bool hasParameter = false;
        qint64 parameter = 0;
        bool negativeParameter = false;
        if (i < n && text[i] == QLatin1Char('-')) {
            negativeParameter = true;
            ++i;
        }
        while (i < n && text[i].isDigit()) {
            hasParameter = true;
            // Growth stops once the value has eight digits, so it stays at most 99999999 and
            // cannot overflow, while the remaining digits are still consumed.
            if (parameter < 10'000'000)
                parameter = parameter * 10 + (text[i].unicode() - '0');
            ++i;
        }
        if (negativeParameter)
            parameter = -parameter;
        if (i < n && text[i] == QLatin1Char(' '))
            ++i; // the delimiter belongs to the control word

        if (groupStart) {
            groupStart = false;
            // The flag is set and not cleared here: groups nested in a skipped destination inherit
            // it, and the closing brace brings back the outer value.
            if (starredDestination || skippedDestinations().contains(word))
                current.skip = true;
            starredDestination = false;
        }
        if (word == QLatin1String("u") && hasParameter) {
            qint64 code = parameter < 0 ? parameter + 65536 : parameter;
            if (code < 0 || code > 0xFFFF)
                code = QChar::ReplacementCharacter;
            // The replacement characters that follow belong to this character.
            const int skipAfter = current.unicodeSkip;
            pendingSkip = 0;
            put(QString(QChar(char16_t(code))));
            pendingSkip = skipAfter;
        } else if (word == QLatin1String("uc") && hasParameter) {
            current.unicodeSkip = int(std::clamp<qint64>(parameter, 0, 10));
        } else {
            const QString ch = characterFor(word);
            if (!ch.isEmpty())
                put(ch);
        }
    }
    // Groups still open at the end are no error; the text read so far is returned.
    return out;
}
