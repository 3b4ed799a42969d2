#include "THPredicateParser.h"

#include "THCompoundPredicate.h"
#include "THManagedObjectID.h"
#include "THPredicateInternal.h"
#include "THValue.h"
#include "platform/THLocalization.h"

#include <QDateTime>
#include <cmath>

namespace {

constexpr int maxNesting = 100;

class Parser {
public:
    Parser(const QString &format, const QVariantList &arguments) : s(format), args(arguments) {}

    THPredicatePtr run()
    {
        THPredicatePtr p = parsePredicate();
        if (!p)
            return {};
        skipSpace();
        if (pos < s.size())
            return fail(pos, QStringLiteral("unexpected text after the end of the predicate"));
        if (argIndex < args.size())
            return fail(s.size(), QStringLiteral("%1 arguments given, %2 used").arg(args.size()).arg(argIndex),
                        THPredicateParser::ArgumentError);
        return p;
    }

    bool failed = false;
    qsizetype errorPosition = 0;
    QString errorDetail;
    int errorCode = 0;

private:
    const QString &s;
    const QVariantList &args;
    qsizetype pos = 0;
    qsizetype argIndex = 0;
    int depth = 0;

    // Records the first failure; every parse function returns null (or false) after it.
    std::nullptr_t fail(qsizetype at, const QString &detail, int code = THPredicateParser::SyntaxError)
    {
        if (!failed) {
            failed = true;
            errorPosition = std::clamp<qsizetype>(at, 0, s.size());
            errorDetail = detail;
            errorCode = code;
        }
        return nullptr;
    }

    struct DepthGuard {
        Parser &p;
        bool ok;
        explicit DepthGuard(Parser &parser) : p(parser), ok(++parser.depth <= maxNesting) {}
        ~DepthGuard() { --p.depth; }
    };

    void skipSpace()
    {
        while (pos < s.size() && s[pos].isSpace())
            ++pos;
    }

    bool atEnd() const { return pos >= s.size(); }
    QChar peek(qsizetype ahead = 0) const { return pos + ahead < s.size() ? s[pos + ahead] : QChar(); }

    static bool isWordStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // The word at the current position (after blanks), not consumed.
    QStringView peekWord()
    {
        skipSpace();
        if (atEnd() || !isWordStart(s[pos]))
            return {};
        qsizetype end = pos + 1;
        while (end < s.size() && isWordChar(s[end]))
            ++end;
        return QStringView(s).mid(pos, end - pos);
    }

    bool acceptKeyword(const char *keyword)
    {
        const QStringView w = peekWord();
        if (w.isEmpty() || w.compare(QLatin1String(keyword), Qt::CaseInsensitive) != 0)
            return false;
        pos += w.size();
        return true;
    }

    bool acceptSymbol(const char *symbol)
    {
        skipSpace();
        const QLatin1String sym(symbol);
        if (QStringView(s).mid(pos).startsWith(sym)) {
            pos += sym.size();
            return true;
        }
        return false;
    }

    bool expect(QChar c, const char *what)
    {
        skipSpace();
        if (peek() != c) {
            fail(pos, QStringLiteral("expected %1").arg(QLatin1String(what)));
            return false;
        }
        ++pos;
        return true;
    }

    // ---- predicates

    THPredicatePtr parsePredicate()
    {
        DepthGuard guard(*this);
        if (!guard.ok)
            return fail(pos, QStringLiteral("the predicate is nested too deeply"));
        THPredicatePtr first = parseAnd();
        if (!first)
            return {};
        QList<THPredicatePtr> parts{first};
        for (;;) {
            skipSpace();
            if (!acceptSymbol("||") && !acceptKeyword("OR"))
                break;
            THPredicatePtr next = parseAnd();
            if (!next)
                return {};
            parts.append(next);
        }
        return parts.size() == 1 ? first : THCompoundPredicate::orPredicateWithSubpredicates(parts);
    }

    THPredicatePtr parseAnd()
    {
        THPredicatePtr first = parseNot();
        if (!first)
            return {};
        QList<THPredicatePtr> parts{first};
        for (;;) {
            skipSpace();
            if (!acceptSymbol("&&") && !acceptKeyword("AND"))
                break;
            THPredicatePtr next = parseNot();
            if (!next)
                return {};
            parts.append(next);
        }
        return parts.size() == 1 ? first : THCompoundPredicate::andPredicateWithSubpredicates(parts);
    }

    THPredicatePtr parseNot()
    {
        DepthGuard guard(*this);
        if (!guard.ok)
            return fail(pos, QStringLiteral("the predicate is nested too deeply"));
        skipSpace();
        if (acceptKeyword("NOT") || (peek() == u'!' && peek(1) != u'=' && (++pos, true))) {
            THPredicatePtr inner = parseNot();
            if (!inner)
                return {};
            return THCompoundPredicate::notPredicateWithSubpredicate(inner);
        }
        if (peek() == u'(') {
            ++pos;
            THPredicatePtr inner = parsePredicate();
            if (!inner || !expect(u')', "')'"))
                return {};
            return inner;
        }
        if (acceptKeyword("TRUEPREDICATE"))
            return THPredicate::predicateWithValue(true);
        if (acceptKeyword("FALSEPREDICATE"))
            return THPredicate::predicateWithValue(false);
        return parseComparison();
    }

    THPredicatePtr parseComparison()
    {
        skipSpace();
        auto modifier = THComparisonPredicate::Direct;
        bool negate = false;
        if (acceptKeyword("ANY") || acceptKeyword("SOME")) {
            modifier = THComparisonPredicate::Any;
        } else if (acceptKeyword("ALL")) {
            modifier = THComparisonPredicate::All;
        } else if (acceptKeyword("NONE")) {
            modifier = THComparisonPredicate::Any;
            negate = true;
        }
        THExpressionPtr left = parseExpression();
        if (!left)
            return {};
        THComparisonPredicate::OperatorType type;
        int options = 0;
        if (!parseOperator(&type, &options))
            return {};
        THExpressionPtr right = parseExpression();
        if (!right)
            return {};
        THPredicatePtr p = THComparisonPredicate::predicateWithLeftExpression(left, right, modifier, type, options);
        return negate ? THCompoundPredicate::notPredicateWithSubpredicate(p) : p;
    }

    bool parseOperator(THComparisonPredicate::OperatorType *type, int *options)
    {
        skipSpace();
        const qsizetype start = pos;
        using C = THComparisonPredicate;
        static const struct {
            const char *text;
            C::OperatorType type;
        } symbols[] = {
            {"==", C::EqualTo},    {"=<", C::LessThanOrEqualTo}, {"=>", C::GreaterThanOrEqualTo}, {"!=", C::NotEqualTo},
            {"<>", C::NotEqualTo}, {"<=", C::LessThanOrEqualTo}, {">=", C::GreaterThanOrEqualTo}, {"=", C::EqualTo},
            {"<", C::LessThan},    {">", C::GreaterThan},
        };
        static const struct {
            const char *word;
            C::OperatorType type;
        } words[] = {
            {"BEGINSWITH", C::BeginsWith}, {"ENDSWITH", C::EndsWith},
            {"CONTAINS", C::Contains},     {"LIKE", C::Like},
            {"MATCHES", C::Matches},       {"IN", C::In},
        };
        bool found = false;
        for (const auto &sym : symbols)
            if (acceptSymbol(sym.text)) {
                *type = sym.type;
                found = true;
                break;
            }
        if (!found)
            for (const auto &w : words)
                if (acceptKeyword(w.word)) {
                    *type = w.type;
                    found = true;
                    break;
                }
        if (!found) {
            fail(start, QStringLiteral("expected a comparison operator"));
            return false;
        }
        *options = 0;
        if (peek() == u'[') {
            ++pos;
            bool any = false;
            while (!atEnd() && s[pos] != u']') {
                const QChar c = s[pos].toLower();
                if (c == u'c')
                    *options |= C::CaseInsensitive;
                else if (c == u'd')
                    *options |= C::DiacriticInsensitive;
                else {
                    fail(pos, QStringLiteral("unknown comparison option"));
                    return false;
                }
                any = true;
                ++pos;
            }
            if (atEnd()) {
                fail(pos, QStringLiteral("expected ']'"));
                return false;
            }
            if (!any) {
                fail(pos, QStringLiteral("expected a comparison option"));
                return false;
            }
            ++pos;
        }
        return true;
    }

    // ---- expressions

    THExpressionPtr parseExpression()
    {
        DepthGuard guard(*this);
        if (!guard.ok)
            return fail(pos, QStringLiteral("the expression is nested too deeply"));
        skipSpace();
        if (atEnd())
            return fail(pos, QStringLiteral("expected an expression"));
        const QChar c = s[pos];
        const qsizetype start = pos;
        if (c == u'%') {
            const QChar conv = formatConversion();
            if (conv == u'K')
                return keyPathExpression();
            QVariant value;
            if (!readArgument(&value))
                return {};
            return THExpression::expressionForConstantValue(value);
        }
        if (c == u'$') {
            ++pos;
            const QString name = readName();
            if (name.isEmpty())
                return fail(pos, QStringLiteral("expected a variable name after '$'"));
            QStringList suffix;
            if (!readSuffix(&suffix))
                return {};
            return THExpression::expressionForVariable(name, suffix);
        }
        if (c == u'"' || c == u'\'') {
            QString text;
            if (!readString(&text))
                return {};
            return THExpression::expressionForConstantValue(text);
        }
        if (c.isDigit() || ((c == u'-' || c == u'+') && peek(1).isDigit())) {
            QVariant number;
            if (!readNumber(&number))
                return {};
            return THExpression::expressionForConstantValue(number);
        }
        if (c == u'{')
            return aggregate();
        if (c == u'#' || c == u'@')
            return keyPathExpression();
        if (isWordStart(c)) {
            const QStringView w = peekWord();
            auto is = [&](const char *k) { return w.compare(QLatin1String(k), Qt::CaseInsensitive) == 0; };
            if (is("nil") || is("NULL")) {
                pos += w.size();
                return THExpression::expressionForConstantValue({});
            }
            if (is("YES") || is("TRUE")) {
                pos += w.size();
                return THExpression::expressionForConstantValue(true);
            }
            if (is("NO") || is("FALSE")) {
                pos += w.size();
                return THExpression::expressionForConstantValue(false);
            }
            if (is("SELF")) {
                pos += w.size();
                QStringList suffix;
                if (!readSuffix(&suffix))
                    return {};
                return THExpression::expressionForKeyPathComponents(suffix);
            }
            if (is("SUBQUERY")) {
                pos += w.size();
                return subquery();
            }
            if (is("CAST")) {
                pos += w.size();
                return cast();
            }
            if (THPredicateSyntax::isReservedWord(w))
                return fail(start, QStringLiteral("unexpected keyword '%1'").arg(w.toString()));
            return keyPathExpression();
        }
        return fail(start, QStringLiteral("expected an expression"));
    }

    QString readName()
    {
        if (atEnd() || !isWordStart(s[pos]))
            return {};
        const qsizetype start = pos;
        while (pos < s.size() && isWordChar(s[pos]))
            ++pos;
        return s.mid(start, pos - start);
    }

    // The conversion character of the format specifier at pos ('@', 'K', 'd', 'f' ...), not
    // consumed; a null character when the specifier is malformed.
    QChar formatConversion() const
    {
        qsizetype i = pos + 1;
        while (i < s.size() && QStringView(u"hlqLzjt").contains(s[i]))
            ++i;
        return i < s.size() ? s[i] : QChar();
    }

    // Consumes a format specifier and its argument.
    bool readArgument(QVariant *value)
    {
        const qsizetype start = pos;
        ++pos;
        while (pos < s.size() && QStringView(u"hlqLzjt").contains(s[pos]))
            ++pos;
        if (atEnd()) {
            fail(start, QStringLiteral("incomplete format specifier"));
            return false;
        }
        const QChar conv = s[pos++];
        const bool integer = QStringView(u"diuoxX").contains(conv);
        const bool real = QStringView(u"feEgGaA").contains(conv);
        if (conv != u'@' && conv != u'K' && !integer && !real) {
            fail(start, QStringLiteral("unsupported format specifier"));
            return false;
        }
        if (argIndex >= args.size()) {
            fail(start, QStringLiteral("no argument left for this format specifier"), THPredicateParser::ArgumentError);
            return false;
        }
        const QVariant arg = args[argIndex++];
        if (conv == u'@' || conv == u'K') {
            *value = arg;
            return true;
        }
        if (THValue::isNull(arg) || !(THValue::isNumber(arg) || THValue::isText(arg))) {
            fail(start, QStringLiteral("argument %1 is not a number").arg(argIndex), THPredicateParser::ArgumentError);
            return false;
        }
        bool ok = true;
        if (integer) {
            if (THValue::isNumber(arg) && arg.typeId() != QMetaType::Double && arg.typeId() != QMetaType::Float)
                *value = arg.toLongLong(&ok);
            else {
                const double d = THValue::isText(arg) ? arg.toString().trimmed().toDouble(&ok) : arg.toDouble(&ok);
                ok = ok && std::isfinite(d) && std::fabs(d) < 9.2e18;
                *value = ok ? qlonglong(std::trunc(d)) : QVariant();
            }
        } else {
            const double d = THValue::isText(arg) ? arg.toString().trimmed().toDouble(&ok) : arg.toDouble(&ok);
            *value = d;
        }
        if (!ok)
            fail(start, QStringLiteral("argument %1 is not a number").arg(argIndex), THPredicateParser::ArgumentError);
        return ok;
    }

    // A key path, possibly with %K components; the first component may be "#"-escaped.
    THExpressionPtr keyPathExpression()
    {
        QStringList components;
        if (!readComponent(&components, true))
            return {};
        while (peek() == u'.') {
            ++pos;
            if (!readComponent(&components, false))
                return {};
        }
        return THExpression::expressionForKeyPathComponents(components);
    }

    // ".keypath" after SELF, a variable or a SUBQUERY.
    bool readSuffix(QStringList *components)
    {
        while (peek() == u'.') {
            ++pos;
            if (!readComponent(components, false))
                return false;
        }
        return true;
    }

    bool readComponent(QStringList *components, bool first)
    {
        const qsizetype start = pos;
        if (peek() == u'%') {
            if (formatConversion() != u'K') {
                fail(start, QStringLiteral("expected %K in a key path"));
                return false;
            }
            QVariant arg;
            if (!readArgument(&arg))
                return false;
            const QString keyPath = arg.typeId() == QMetaType::QString ? arg.toString() : QString();
            const QStringList parts = keyPath.split(QLatin1Char('.'));
            for (const QString &part : parts)
                if (!THPredicateSyntax::isPlainKeyComponent(part)) {
                    fail(start, QStringLiteral("argument %1 for %K is not a key path").arg(argIndex),
                         THPredicateParser::ArgumentError);
                    return false;
                }
            components->append(parts);
            return true;
        }
        bool escaped = false;
        if (peek() == u'#') {
            ++pos;
            escaped = true;
        }
        QString prefix;
        if (peek() == u'@') {
            ++pos;
            prefix = QStringLiteral("@");
        }
        const QString name = readName();
        if (name.isEmpty()) {
            fail(start, QStringLiteral("expected a key"));
            return false;
        }
        if (first && !escaped && prefix.isEmpty() && THPredicateSyntax::isReservedWord(name)) {
            fail(start, QStringLiteral("unexpected keyword '%1'").arg(name));
            return false;
        }
        components->append(prefix + name);
        return true;
    }

    bool readString(QString *out)
    {
        const qsizetype start = pos;
        const QChar quote = s[pos++];
        QString text;
        while (pos < s.size() && s[pos] != quote) {
            QChar c = s[pos++];
            if (c != u'\\') {
                text.append(c);
                continue;
            }
            if (pos >= s.size())
                break;
            const QChar e = s[pos++];
            switch (e.unicode()) {
            case u'"':
            case u'\'':
            case u'\\':
                text.append(e);
                break;
            case u'n':
                text.append(u'\n');
                break;
            case u'r':
                text.append(u'\r');
                break;
            case u't':
                text.append(u'\t');
                break;
            case u'0':
                text.append(QChar(u'\0'));
                break;
            case u'u': {
                bool ok = pos + 4 <= s.size();
                const uint code = ok ? s.mid(pos, 4).toUInt(&ok, 16) : 0;
                if (!ok) {
                    fail(pos - 2, QStringLiteral("malformed \\u escape"));
                    return false;
                }
                text.append(QChar(char16_t(code)));
                pos += 4;
                break;
            }
            default:
                text.append(u'\\');
                text.append(e);
            }
        }
        if (pos >= s.size()) {
            fail(start, QStringLiteral("unterminated text"));
            return false;
        }
        ++pos;
        *out = text;
        return true;
    }

    bool readNumber(QVariant *out)
    {
        const qsizetype start = pos;
        if (s[pos] == u'-' || s[pos] == u'+')
            ++pos;
        while (pos < s.size() && s[pos].isDigit())
            ++pos;
        bool real = false;
        if (peek() == u'.' && peek(1).isDigit()) {
            real = true;
            ++pos;
            while (pos < s.size() && s[pos].isDigit())
                ++pos;
        }
        if ((peek() == u'e' || peek() == u'E')
            && (peek(1).isDigit() || ((peek(1) == u'-' || peek(1) == u'+') && peek(2).isDigit()))) {
            real = true;
            pos += 2;
            while (pos < s.size() && s[pos].isDigit())
                ++pos;
        }
        if (pos < s.size() && isWordChar(s[pos])) {
            fail(pos, QStringLiteral("malformed number"));
            return false;
        }
        const QString text = s.mid(start, pos - start);
        bool ok = false;
        if (!real) {
            const qlonglong v = text.toLongLong(&ok);
            if (ok) {
                *out = v;
                return true;
            }
        }
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            fail(start, QStringLiteral("malformed number"));
            return false;
        }
        *out = d;
        return true;
    }

    THExpressionPtr aggregate()
    {
        ++pos; // '{'
        QVariantList members;
        skipSpace();
        if (peek() == u'}') {
            ++pos;
            return THExpression::expressionForConstantValue(members);
        }
        for (;;) {
            skipSpace();
            const qsizetype at = pos;
            THExpressionPtr e = parseExpression();
            if (!e)
                return {};
            if (e->expressionType() != THExpression::Type::ConstantValue)
                return fail(at, QStringLiteral("a list holds constants only"));
            members.append(e->constantValue());
            skipSpace();
            if (peek() == u',') {
                ++pos;
                continue;
            }
            if (peek() == u'}') {
                ++pos;
                break;
            }
            return fail(pos, QStringLiteral("expected ',' or '}'"));
        }
        return THExpression::expressionForConstantValue(members);
    }

    THExpressionPtr subquery()
    {
        if (!expect(u'(', "'(' after SUBQUERY"))
            return {};
        THExpressionPtr collection = parseExpression();
        if (!collection || !expect(u',', "','"))
            return {};
        skipSpace();
        if (peek() != u'$')
            return fail(pos, QStringLiteral("expected a variable"));
        ++pos;
        const QString variable = readName();
        if (variable.isEmpty())
            return fail(pos, QStringLiteral("expected a variable name after '$'"));
        if (!expect(u',', "','"))
            return {};
        THPredicatePtr predicate = parsePredicate();
        if (!predicate || !expect(u')', "')'"))
            return {};
        QStringList suffix;
        if (!readSuffix(&suffix))
            return {};
        return THExpression::expressionForSubquery(collection, variable, predicate, suffix);
    }

    THExpressionPtr cast()
    {
        if (!expect(u'(', "'(' after CAST"))
            return {};
        skipSpace();
        const qsizetype valueAt = pos;
        THExpressionPtr value = parseExpression();
        if (!value || !expect(u',', "','"))
            return {};
        skipSpace();
        const qsizetype typeAt = pos;
        THExpressionPtr type = parseExpression();
        if (!type || !expect(u')', "')'"))
            return {};
        if (value->expressionType() != THExpression::Type::ConstantValue)
            return fail(valueAt, QStringLiteral("CAST needs a constant"));
        const QVariant v = value->constantValue();
        const QString typeName = type->expressionType() == THExpression::Type::ConstantValue
                                         && type->constantValue().typeId() == QMetaType::QString
                                     ? type->constantValue().toString()
                                     : QString();
        if (typeName == QLatin1String("NSDate")) {
            bool ok = THValue::isNumber(v);
            double secs = ok ? v.toDouble() : 0;
            if (!ok && THValue::isText(v))
                secs = v.toString().trimmed().toDouble(&ok);
            // Years roughly -5000 to 5000 around the reference date.
            if (!ok || !std::isfinite(secs) || std::fabs(secs) > 1.6e11)
                return fail(valueAt, QStringLiteral("not a date"));
            const qint64 ms = qint64(std::llround(secs * 1000.0)) + THPredicateSyntax::referenceDateOffsetSecs * 1000;
            return THExpression::expressionForConstantValue(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        }
        if (typeName == QLatin1String("THManagedObjectID")) {
            const THManagedObjectID id =
                THValue::isText(v) ? THManagedObjectID::fromURIRepresentation(v.toString()) : THManagedObjectID();
            if (id.isNull())
                return fail(valueAt, QStringLiteral("not an object id"));
            return THExpression::expressionForConstantValue(QVariant::fromValue(id));
        }
        return fail(typeAt, QStringLiteral("unknown CAST type"));
    }
};

}

THPredicatePtr THPredicateParser::parse(const QString &format, const QVariantList &arguments, THError *error)
{
    Parser parser(format, arguments);
    THPredicatePtr p = parser.run();
    if (!p || parser.failed) {
        THSetError(error, THError(QStringLiteral("THPredicate"), parser.errorCode ? parser.errorCode : SyntaxError,
                                  THLocalized(QStringLiteral("PredicateFormatError")),
                                  {{QStringLiteral("position"), int(parser.errorPosition)},
                                   {QStringLiteral("detail"), parser.errorDetail}}));
        return {};
    }
    return p;
}
