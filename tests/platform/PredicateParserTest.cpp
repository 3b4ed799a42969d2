// Reading format strings: malformed input is reported with its position, arguments are
// checked, and no input whatever crashes the parser or the evaluation.
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THPredicate.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <random>

namespace {

// Drives THPredicate::predicateWithFormat with hand-written tables and seeded random texts, then
// judges what comes back. A refused format gives a null predicate and fills a THError, whose
// domain, code and userInfo position are compared with the expected ones. An accepted format is
// evaluated against a Bag, which answers keys from a plain hash, or is written back with
// predicateFormat. The random test joins both paths: the written text is parsed again and has to
// equal the first predicate and evaluate to the same result. The tests share no state, since each
// builds its own objects.
class Bag : public THKeyValueCoding {
public:
    QHash<QString, QVariant> values;
    // A key the hash lacks yields an invalid QVariant instead of an error. The random test relies
    // on this, because its seeds name keys such as date that its object does not hold.
    QVariant valueForKey(const QString &key) const override { return values.value(key); }
};

struct Failure {
    QString format;
    QVariantList args;
    // Zero-based offset into format. It equals the length when the text ends too early: "rating >"
    // has 8 characters and is reported at 8.
    int position;
    int code; // 1 syntax, 2 arguments
};

}

TEST(PredicateParser, MalformedFormatsReportWhereTheyGoWrong)
{
    // The position marks the piece at fault, not where reading stopped: an unterminated text is
    // reported at its opening quote (8 in "name == 'abc"), a bad escape at its backslash. With
    // code 2 it is the specifier whose argument is missing or unfit, so "name == %@ AND rating ==
    // %d" with one argument gives 25, the second percent sign. A surplus argument has no specifier
    // and is reported at the end, 9 for "name = %@" with two.
    const Failure failures[] = {
        {"", {}, 0, 1},
        {"   ", {}, 3, 1},
        {"rating >", {}, 8, 1},
        {"rating >> 3", {}, 8, 1},
        {"rating 3", {}, 7, 1},
        {"rating == 3)", {}, 11, 1},
        {"(rating == 3", {}, 12, 1},
        {"((rating == 3)", {}, 14, 1},
        {"rating == 3 AND", {}, 15, 1},
        {"AND rating == 3", {}, 0, 1},
        {"rating == 3 OR OR rating == 4", {}, 15, 1},
        {"name == 'abc", {}, 8, 1},
        {"name == \"abc\\\"", {}, 8, 1},
        {"name ==[x] 'a'", {}, 8, 1},
        {"name ==[c 'a'", {}, 9, 1},
        {"name ==[] 'a'", {}, 8, 1},
        {"name == [c] 'a'", {}, 8, 1},
        {"name == '\\u00G1'", {}, 9, 1},
        {"ANY == 3", {}, 4, 1},
        {"rating == 1.2.3", {}, 13, 1},
        {"rating == 12abc", {}, 12, 1},
        {"name == in", {}, 8, 1},
        {"relationshipDiveSite. == 1", {}, 21, 1},
        {"a.b..c == 1", {}, 4, 1},
        {"a IN {b}", {}, 6, 1},
        {"a IN {1, 2", {}, 10, 1},
        {"SUBQUERY(r, x, TRUEPREDICATE).@count > 0", {}, 12, 1},
        {"SUBQUERY(r, $x TRUEPREDICATE).@count > 0", {}, 15, 1},
        {"date > CAST(1, 'NSFoo')", {}, 15, 1},
        {"date > CAST(name, 'NSDate')", {}, 12, 1},
        {"date > CAST('soon', 'NSDate')", {}, 12, 1},
        {"site == CAST('x-other://1', 'THManagedObjectID')", {}, 13, 1},
        {"$ == 1", {}, 1, 1},
        {"rating == %s", {1}, 10, 1},
        {"rating == %", {}, 10, 1},
        {"name = %@", {}, 7, 2},
        {"name = %@", {"a", "b"}, 9, 2},
        {"%K == 1", {"bad key"}, 0, 2},
        {"%K == 1", {5}, 0, 2},
        {"relationshipDiveSite.%K == 1", {"a..b"}, 21, 2},
        {"rating == %d", {"four"}, 10, 2},
        {"rating == %f", {QVariant()}, 10, 2},
        {"rating == %d", {QDateTime::currentDateTimeUtc()}, 10, 2},
        {"name == %@ AND rating == %d", {"a"}, 25, 2},
    };
    // The checks are EXPECT, so a wrong row is reported with its format and the remaining rows
    // still run.
    for (const Failure &f : failures) {
        THError error;
        EXPECT_FALSE(THPredicate::predicateWithFormat(f.format, f.args, &error)) << f.format.toStdString();
        EXPECT_EQ(error.domain, "THPredicate") << f.format.toStdString();
        EXPECT_EQ(error.code, f.code) << f.format.toStdString();
        EXPECT_EQ(error.userInfo.value("position").toInt(), f.position)
            << f.format.toStdString() << ": " << error.userInfo.value("detail").toString().toStdString();
        EXPECT_FALSE(error.message.isEmpty());
    }
}

TEST(PredicateParser, DeepNestingIsRefusedNotOverflowed)
{
    // The bracket and the "a IN {" are never closed, but the "NOT " and "!" chains need no closing
    // piece, so it is their depth alone that has to be refused. Reaching the checks at all shows
    // that the parser returned instead of exhausting the stack.
    for (const QString &open :
         {QStringLiteral("("), QStringLiteral("NOT "), QStringLiteral("!"), QStringLiteral("a IN {")}) {
        QString format = open.repeated(100000) + QStringLiteral("a == 1");
        THError error;
        EXPECT_FALSE(THPredicate::predicateWithFormat(format, {}, &error)) << open.toStdString();
        EXPECT_EQ(error.domain, "THPredicate");
    }
    // Moderate nesting is fine.
    THPredicatePtr p = THPredicate::predicateWithFormat(QStringLiteral("(").repeated(40) + "a == 1"
                                                        + QStringLiteral(")").repeated(40));
    ASSERT_TRUE(p);
    // The 40 pairs of parentheses group nothing, so the written form drops them.
    EXPECT_EQ(p->predicateFormat(), "a == 1");
}

TEST(PredicateParser, ArgumentsAreTakenInOrderAndByKind)
{
    Bag o;
    // The name holds percent signs on purpose: inside a quoted text or an argument they have to
    // stay plain characters and take no argument.
    o.values = {{"diveNumber", 7}, {"maxDepth", 12.5}, {"name", "%@ and 50%"}, {"size", 12.0}};
    struct Row {
        const char *format;
        QVariantList args;
        bool expected;
    } rows[] = {
        {"diveNumber == %d", {7}, true},
        {"diveNumber == %ld", {qlonglong(7)}, true},
        {"diveNumber == %i", {7.9}, true},
        {"diveNumber == %lu", {"7"}, true},
        {"diveNumber == %@", {7.0f}, true},
        {"maxDepth == %f", {12.5f}, true},
        {"maxDepth == %lf", {"12.5"}, true},
        {"maxDepth > %d", {12.9}, true},
        {"%K == %d AND %K == %f", {"diveNumber", 7, "maxDepth", 12.5}, true},
        {"name == '%@ and 50%'", {}, true},
        {"name == %@", {"%@ and 50%"}, true},
        {"name == %@", {"name"}, false},
        {"%K == %@", {"name", "%@ and 50%"}, true},
        {"#size == 12", {}, true},
        {"size == 12", {}, true},
        {"self.size == 12", {}, true},
    };
    // Integer specifiers cut the fraction off: %i turns 7.9 into 7, and "maxDepth > %d" with 12.9
    // compares 12.5 with 12, which is true, whereas 12.9 or a rounded 13 would make it false. The
    // row expecting false shows that %@ given "name" is a text; read as a key it would compare the
    // name with itself and hold.
    for (const Row &r : rows) {
        THError error;
        THPredicatePtr p = THPredicate::predicateWithFormat(r.format, r.args, &error);
        ASSERT_TRUE(p) << r.format << ": " << error.userInfo.value("detail").toString().toStdString();
        EXPECT_EQ(p->evaluateWithObject(&o), r.expected) << r.format;
    }
    // %K stands for one component of a longer key path, and may itself hold dots.
    THPredicatePtr k = THPredicate::predicateWithFormat("relationshipDiveSite.%K.name == 'x' AND %K == 1",
                                                        {"relationshipCountry", "relationshipTanksAndGases.@count"});
    ASSERT_TRUE(k);
    EXPECT_EQ(k->referencedKeyPaths(),
              QStringList({"relationshipDiveSite.relationshipCountry.name", "relationshipTanksAndGases.@count"}));
    // A single-precision argument keeps its exact value; texts keep characters outside the
    // basic plane.
    EXPECT_EQ(
        THPredicate::predicateWithFormat("(ANY %K > %f)", {"relationshipTanksAndGases.relationshipTank.size", 15.3f})
            ->predicateFormat(),
        "ANY relationshipTanksAndGases.relationshipTank.size > 15.300000190734863");
    // The turtle takes two QChars, a surrogate pair that has to come out whole, and the quotes
    // inside the text are escaped when written.
    EXPECT_EQ(
        THPredicate::predicateWithFormat("name == %@", {QStringLiteral("Turtle \U0001F422 \"x\"")})->predicateFormat(),
        QStringLiteral("name == \"Turtle \U0001F422 \\\"x\\\"\""));
    // A key named like a keyword is written with "#" so that it reads back as a key.
    THPredicatePtr reserved = THPredicate::predicateWithFormat("%K == 1", {"in"});
    // A bare "in" is refused as an operand, as the row "name == in" of the malformed formats
    // shows, so writing this key unmarked would break the round trip.
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->predicateFormat(), "#in == 1");
}

// Random texts made of the grammar's pieces and of stray characters, and mutations of valid
// formats: each either parses, and then writes a form that reads back equal and evaluates
// without harm, or fails with a position inside the text.
TEST(PredicateParser, RandomInputNeverCrashes)
{
    // The fixed seed and the plain remainders, used instead of library distributions, keep the
    // sequence the same on each run, so a failing text can be reproduced.
    std::mt19937 rng(20240611);
    // A piece listed twice is drawn twice as often. The lone surrogate and the null character are
    // there because a QString can hold both.
    const QStringList pieces = {
        "name",
        "rating",
        "relationshipTags",
        ".",
        "name",
        "@count",
        "@max",
        "ANY ",
        "ALL ",
        "NONE ",
        "SOME ",
        "NOT ",
        "!",
        " AND ",
        " OR ",
        "&&",
        "||",
        "(",
        ")",
        "==",
        "=",
        "!=",
        "<>",
        "<",
        "<=",
        "=<",
        ">",
        ">=",
        "=>",
        " IN ",
        " CONTAINS",
        " BEGINSWITH",
        " ENDSWITH",
        " LIKE",
        " MATCHES",
        "[c]",
        "[d]",
        "[cd]",
        "[",
        "]",
        " 'a*b?'",
        " \"x\\\"y\"",
        " 'é'",
        " 3",
        " -2.5",
        " 1e3",
        " nil",
        " NULL",
        " YES",
        " NO",
        " TRUE",
        "FALSE",
        "TRUEPREDICATE",
        "FALSEPREDICATE",
        "SUBQUERY(",
        ", $x, ",
        "$x",
        "$x.name",
        " {",
        "}",
        ",",
        " %@",
        " %K",
        " %d",
        " %f",
        "CAST(",
        "\"NSDate\"",
        "SELF",
        "#",
        "'",
        "\"",
        "\\",
        "%",
        "$",
        "@",
        QString(QChar(0xD800)),
        QString(QChar(0)),
        " ",
    };
    // The last seed takes a key, a value and a number, so the mutated half exercises arguments
    // too.
    const QStringList seeds = {
        "(ANY relationshipTanksAndGases.relationshipGas.oxygen > 30.5) AND name CONTAINS[cd] 'blue'",
        "SUBQUERY(relationshipTanksAndGases, $x, $x.isDouble == nil).@count > 0 OR (ANY a == 0)",
        "date >= CAST(578620800, \"NSDate\") AND date < CAST(578707200.5, \"NSDate\")",
        "NOT (rating IN {1, 2, 'x'}) || name LIKE[c] '*reef?' && name MATCHES '(a|b)+'",
        "%K matches[cd] %@ AND rating == %d",
    };
    const QVariantList argumentPool = {
        "name",
        "relationshipTags.name",
        "x",
        3,
        2.5,
        QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC),
        QVariantList{1, "a"},
        QVariant(),
        true,
        "(a+)+",
    };
    // The tag is handed over by address, so it has to live as long as the object is evaluated.
    Bag object, tag;
    tag.values = {{"name", "Reef"}};
    object.values = {{"name", "Blue Reef"}, {"rating", 2}, {"relationshipTags", THKVC::fromObjects({&tag})}, {"a", 0}};

    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        QString format;
        // Even rounds join 1 to 12 random pieces; odd rounds take a seed and damage it with 1 to 3
        // edits, which keeps it close to valid.
        if (i % 2 == 0) {
            const int n = 1 + int(rng() % 12);
            for (int k = 0; k < n; ++k)
                format += pieces[int(rng() % pieces.size())];
        } else {
            format = seeds[int(rng() % seeds.size())];
            const int edits = 1 + int(rng() % 3);
            // An edit may remove the last character, and the remainder by a size of zero below
            // would be undefined, hence the check before each edit.
            for (int k = 0; k < edits && !format.isEmpty(); ++k) {
                const int at = int(rng() % format.size());
                switch (rng() % 3) {
                case 0:
                    format.remove(at, 1 + int(rng() % 3));
                    break;
                case 1:
                    format.insert(at, pieces[int(rng() % pieces.size())]);
                    break;
                default:
                    // Gives a printable ASCII character, from 32 up to 32 + 94 = 126.
                    format[at] = QChar(char16_t(32 + rng() % 95));
                    break;
                }
            }
        }
        // Mostly arguments that fit the specifiers, sometimes any.
        QVariantList args;
        // One round in eight on average gets 0 to 3 arguments with no regard to the format, to
        // reach the argument checks.
        if (rng() % 8 == 0) {
            for (int k = int(rng() % 4); k > 0; --k)
                args.append(argumentPool[int(rng() % argumentPool.size())]);
        } else {
            // This scan knows nothing of quotes: a %d inside a quoted text also gets an argument,
            // which is then one too many. The bound on at + 1 keeps a trailing percent sign from
            // reading past the end.
            for (qsizetype at = format.indexOf(u'%'); at >= 0 && at + 1 < format.size();
                 at = format.indexOf(u'%', at + 1)) {
                const QChar c = format[at + 1];
                if (c == u'K')
                    args.append(rng() % 2 ? "name" : "relationshipTags.name");
                else if (c == u'd')
                    args.append(int(rng() % 5));
                else if (c == u'f')
                    args.append(double(rng() % 50) / 4);
                else if (c == u'@')
                    args.append(argumentPool[int(rng() % argumentPool.size())]);
            }
        }

        THError error;
        THPredicatePtr p = THPredicate::predicateWithFormat(format, args, &error);
        if (!p) {
            const int position = error.userInfo.value("position").toInt();
            // The size itself is allowed, as a format may go wrong at its very end.
            ASSERT_TRUE(position >= 0 && position <= format.size()) << format.toStdString();
            ASSERT_EQ(error.domain, "THPredicate");
            continue;
        }
        // Counts the formats that get past the parser; without a minimum at the end, a parser
        // refusing everything would pass this test.
        ++parsed;
        const bool result = p->evaluateWithObject(&object);
        const QString text = p->predicateFormat();
        // No arguments are passed here, so the written text has to carry their values itself.
        THPredicatePtr back = THPredicate::predicateWithFormat(text);
        ASSERT_TRUE(back) << format.toStdString() << " -> " << text.toStdString();
        ASSERT_TRUE(*back == *p) << format.toStdString() << " -> " << text.toStdString();
        // Checked besides equality, so that a value which changed in writing but still compares
        // equal shows up when it alters the result.
        ASSERT_EQ(back->evaluateWithObject(&object), result) << text.toStdString();
    }
    // The mutations keep a fair share of valid formats, so the round trip is exercised.
    EXPECT_GT(parsed, 500);
}
