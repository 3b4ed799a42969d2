/*
 * Checks how predicate row templates turn an edited row (key path, operator, value) into a stored
 * predicate and back again. Tables of cases drive predicateForRow against predicates parsed from
 * text, then rowForPredicate and matchForPredicate on parsed text. Another test evaluates stored
 * predicates on small in-memory dives, which shows that the rewritten forms select the right ones
 * and not merely that they look right. The last test covers unit labels, field widths and number
 * formats, and it changes the shared "units" setting while it runs.
 */
#include "model/THPredicateRowTemplate.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THExpression.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <limits>
#include <memory>

namespace {

using Kind = THPredicateRowTemplate::Kind;
using CP = THComparisonPredicate;

// A failed parse is recorded with its format and error but does not stop the test, and the null
// result still goes back to the caller. The arguments fill the %@ placeholders.
THPredicatePtr parse(const QString &format, const QVariantList &arguments = {})
{
    THError error;
    THPredicatePtr p = THPredicate::predicateWithFormat(format, arguments, &error);
    EXPECT_TRUE(p) << format.toStdString() << ": " << error.toString().toStdString();
    return p;
}

// Accepts null so that a failure message can be streamed even when no predicate was produced.
QString formatOf(const THPredicatePtr &p)
{
    return p ? p->predicateFormat() : QStringLiteral("<null>");
}

// An object whose keys hold fixed values; to-many relationships hold other such objects.
class Thing : public THKeyValueCoding {
public:
    // An absent key gives an invalid QVariant, the same result as a key stored with QVariant();
    // the tests use this as the nil value of an unset flag.
    QVariant valueForKey(const QString &key) const override { return values.value(key); }
    QVariantMap values;
};

// Days fall in May 2021 and times have whole seconds, so day(3, 23, 59, 59) is the last moment of
// the 3rd that these tests can express, and day(4) is the next one.
QDateTime day(int d, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2021, 5, d), QTime(hour, minute, second));
}

}

TEST(PredicateRows, EachTemplateRewritesItsRows)
{
    // Operators that a kind doesn't rewrite keep the bare key: TankNumber turns "size > 12" into
    // an ANY comparison through the tank relationship, but leaves "size >= 12" as it is. The Gas
    // row passes its value as the text "32" and expects the number 32 in the predicate.
    const struct {
        const char *name;
        Kind kind;
        THPredicateRow row;
        QString expected; // the stored predicate
        // Values for the %@ marks in the expected text, in order. They carry dates and
        // double(15.3f), which differs from the double that the literal 15.3 would give.
        QVariantList arguments;
    } cases[] = {
        {"tank number greater than",
         Kind::TankNumber,
         {"size", CP::GreaterThan, 12},
         "ANY relationshipTanksAndGases.relationshipTank.size > 12.0",
         {}},
        {"tank number >= stays plain", Kind::TankNumber, {"size", CP::GreaterThanOrEqualTo, 12}, "size >= 12", {}},
        {"tank number in single precision",
         Kind::TankNumber,
         {"size", CP::EqualTo, 15.3},
         "ANY relationshipTanksAndGases.relationshipTank.size == %@",
         {double(15.3f)}},
        {"gas number",
         Kind::Gas,
         {"o2", CP::LessThan, "32"},
         "ANY relationshipTanksAndGases.relationshipGas.o2 < 32",
         {}},
        {"gas <= stays plain", Kind::Gas, {"o2", CP::LessThanOrEqualTo, 32}, "o2 <= 32", {}},
        {"tank text equal",
         Kind::Tank,
         {"name", CP::EqualTo, "Steel 12"},
         "ANY relationshipTanksAndGases.relationshipTank.name == 'Steel 12'",
         {}},
        {"tank text contains",
         Kind::Tank,
         {"name", CP::Contains, "steel"},
         "ANY relationshipTanksAndGases.relationshipTank.name CONTAINS[cd] 'steel'",
         {}},
        {"tank text like stays plain", Kind::Tank, {"name", CP::Like, "St*"}, "name LIKE 'St*'", {}},
        {"to-many equal ignores case",
         Kind::ToMany,
         {"relationshipBuddies.name", CP::NotEqualTo, "Ann"},
         "ANY relationshipBuddies.name !=[c] 'Ann'",
         {}},
        {"to-many begins with",
         Kind::ToMany,
         {"relationshipTags.name", CP::BeginsWith, "wr"},
         "ANY relationshipTags.name BEGINSWITH[cd] 'wr'",
         {}},
        {"supply type equal",
         Kind::SupplyType,
         {"relationshipTanksAndGases.supplyType", CP::EqualTo, 1},
         "ANY relationshipTanksAndGases.supplyType == 1",
         {}},
        {"supply type contains stays plain", Kind::SupplyType, {"notes", CP::Contains, "x"}, "notes CONTAINS 'x'", {}},
        {"double tanks yes",
         Kind::Bool,
         {"isDouble", CP::EqualTo, "Yes"},
         "ANY relationshipTanksAndGases.isDouble == YES",
         {}},
        {"double tanks no",
         Kind::Bool,
         {"isDouble", CP::EqualTo, "No"},
         "SUBQUERY(relationshipTanksAndGases, $x, $x.isDouble == nil).@count > 0 OR ANY "
         "relationshipTanksAndGases.isDouble == 0",
         {}},
        {"date equal is the whole day",
         Kind::Date,
         {"date", CP::EqualTo, day(3, 15, 30)},
         "date >= %@ AND date <= %@",
         {day(3), day(3, 23, 59, 59)}},
        {"date after the day",
         Kind::Date,
         {"diveDate", CP::GreaterThan, day(3, 15, 30)},
         "date > %@",
         {day(3, 23, 59, 59)}},
        {"date before the day", Kind::Date, {"date", CP::LessThan, day(3, 15, 30)}, "date < %@", {day(3)}},
        {"date not equal stays plain",
         Kind::Date,
         {"date", CP::NotEqualTo, day(3, 15, 30)},
         "date != %@",
         {day(3, 15, 30)}},
        {"labelled is plain", Kind::Labelled, {"maxDepth", CP::GreaterThan, 30}, "maxDepth > 30", {}},
        {"longer number is plain", Kind::LongerNumber, {"year", CP::EqualTo, 2019}, "year == 2019", {}},
    };
    for (const auto &c : cases) {
        // The cases share the same assertion lines, so the trace is what tells which one failed.
        SCOPED_TRACE(c.name);
        const THPredicateRowTemplate t(c.kind);
        const THPredicatePtr stored = t.predicateForRow(c.row);
        const THPredicatePtr expected = parse(c.expected, c.arguments);
        // Stops the whole test on null, because the stored predicate is dereferenced below to
        // write out its text. Later cases then don't run.
        ASSERT_TRUE(stored);
        // Compares structure and constants rather than text, so a case such as 32 given as text or
        // as a number is judged by the predicate it yields.
        EXPECT_TRUE(THPredicatesEqual(stored, expected)) << formatOf(stored).toStdString() << "\nexpected\n"
                                                         << formatOf(expected).toStdString();
        // The stored text parses back to the same predicate.
        EXPECT_TRUE(THPredicatesEqual(parse(stored->predicateFormat()), stored)) << formatOf(stored).toStdString();
    }

    // 15.3 is kept as the single-precision number the row holds.
    const THPredicatePtr tank = THPredicateRowTemplate(Kind::TankNumber).predicateForRow({"size", CP::EqualTo, 15.3});
    // The cast gives null if the row was stored as something other than a single comparison, hence
    // the assertion before use. The raw pointer is valid as long as tank holds the predicate.
    const auto *c = dynamic_cast<const CP *>(tank.get());
    ASSERT_TRUE(c);
    // An exact comparison on purpose: 15.3 narrowed to float and widened again is
    // 15.300000190734863, while an untouched double 15.3 would fail here.
    EXPECT_EQ(c->rightExpression()->constantValue().toDouble(), 15.300000190734863);
    EXPECT_EQ(c->comparisonPredicateModifier(), CP::Any);

    // Anything that is not a row's comparison passes through.
    const THPredicatePtr compound = parse("a == 1 OR b == 2");
    // Compares the pointers themselves, not the contents: the template must hand back the very
    // predicate it was given, not an equal copy.
    EXPECT_EQ(THPredicateRowTemplate(Kind::ToMany).predicateWithSubpredicates(compound), compound);
    const THPredicatePtr notADate = parse("date == 'today'");
    // The key and operator are ones the Date kind rewrites, but the constant is text, so there is
    // no day from which to build a range.
    EXPECT_EQ(THPredicateRowTemplate(Kind::Date).predicateWithSubpredicates(notADate), notADate);
}

TEST(PredicateRows, EveryStoredRowOpensAsTheSameRow)
{
    const struct {
        const char *name;
        Kind kind;
        THPredicateRow row;
        // Date rows lose their time of day when stored. Equal to the 3rd at 15:30 becomes a range
        // from 00:00:00 to 23:59:59 and reopens as 00:00:00; "after" reopens as 23:59:59. Saving
        // either again gives the same bounds, so reopening and saving doesn't drift.
        THPredicateRow shown; // the row shown after reopening, when it differs
        bool differs;
    } cases[] = {
        {"tank number", Kind::TankNumber, {"size", CP::NotEqualTo, double(12.5f)}, {}, false},
        {"tank number plain operator", Kind::TankNumber, {"size", CP::GreaterThanOrEqualTo, 12}, {}, false},
        {"gas", Kind::Gas, {"he", CP::GreaterThan, double(35.0f)}, {}, false},
        {"tank text", Kind::Tank, {"name", CP::EndsWith, "12"}, {}, false},
        {"tank text equal", Kind::Tank, {"name", CP::EqualTo, "Alu 80"}, {}, false},
        {"to-many", Kind::ToMany, {"relationshipBuddies.name", CP::EqualTo, "Ann"}, {}, false},
        {"to-many matches", Kind::ToMany, {"relationshipTags.name", CP::Matches, "wr.*"}, {}, false},
        {"supply type", Kind::SupplyType, {"relationshipTanksAndGases.supplyType", CP::NotEqualTo, 2}, {}, false},
        {"double tanks yes", Kind::Bool, {"isDouble", CP::EqualTo, "Yes"}, {}, false},
        {"double tanks no", Kind::Bool, {"isDouble", CP::EqualTo, "No"}, {}, false},
        {"date equal shows the day's start",
         Kind::Date,
         {"date", CP::EqualTo, day(3, 15, 30)},
         {"date", CP::EqualTo, day(3)},
         true},
        {"date after shows the day's end",
         Kind::Date,
         {"date", CP::GreaterThan, day(3, 8)},
         {"date", CP::GreaterThan, day(3, 23, 59, 59)},
         true},
        {"date before", Kind::Date, {"date", CP::LessThan, day(3)}, {}, false},
        {"date other operator", Kind::Date, {"date", CP::GreaterThanOrEqualTo, day(3, 15, 30)}, {}, false},
        {"labelled", Kind::Labelled, {"maxDepth", CP::LessThan, 18}, {}, false},
        {"longer number", Kind::LongerNumber, {"year", CP::EqualTo, 2019}, {}, false},
        {"standard", Kind::Standard, {"notes", CP::Contains, "shark"}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const THPredicateRowTemplate t(c.kind);
        const THPredicateRow expected = c.differs ? c.shown : c.row;
        // Stored, written out as text, read back in and opened for editing.
        const THPredicatePtr stored = parse(t.predicateForRow(c.row)->predicateFormat());
        // These templates are built without key paths or operators, so only the sign of the score
        // is checked; exact scores are tested separately.
        EXPECT_GT(t.matchForPredicate(stored), 0.0);
        const std::optional<THPredicateRow> shown = t.rowForPredicate(stored);
        // An empty optional means the predicate could not be shown as a row. The assertion must
        // come before the dereferences that follow.
        ASSERT_TRUE(shown.has_value()) << formatOf(stored).toStdString();
        EXPECT_EQ(shown->keyPath, expected.keyPath);
        EXPECT_EQ(shown->operatorType, expected.operatorType);
        // The value has been through predicate text, so it is compared as a constant. Bool rows
        // must also undo their rewrite: a stored YES comes back as the text "Yes".
        EXPECT_TRUE(THExpression::constantsEqual(shown->value, expected.value))
            << shown->value.toString().toStdString() << " vs " << expected.value.toString().toStdString();
        // Saving the reopened row stores the same predicate again.
        EXPECT_TRUE(THPredicatesEqual(t.predicateForRow(*shown), stored))
            << formatOf(t.predicateForRow(*shown)).toStdString();
    }
}

TEST(PredicateRows, TemplatesClaimOnlyTheirOwnPredicates)
{
    // The largest double outranks the 0.5 that an ordinary matching row scores, so Bool and Date
    // rows win the predicates they recognise.
    constexpr double claim = std::numeric_limits<double>::max();
    const THPredicateRowTemplate boolRow(Kind::Bool);
    const THPredicateRowTemplate dateRow(Kind::Date);
    // Limited to one key and two operators. BEGINSWITH on the name and a comparison on size
    // therefore both score 0, although the Tank kind can store text searches of that shape.
    const THPredicateRowTemplate tankRow(Kind::Tank, {"name"}, {CP::EqualTo, CP::Contains});
    // Names a key path but no operators, and LIKE is still accepted. The comparison options must
    // agree too: ==[c] matches and plain == does not.
    const THPredicateRowTemplate buddyRow(Kind::ToMany, {"relationshipBuddies.name"});
    const struct {
        const char *format;
        QVariantList arguments;
        // Expected score per template. The date range is recognised only as ">= AND <=" in that
        // order and on the date key: swapping the two halves, joining them with OR or bounding
        // maxDepth instead gives 0.
        double boolScore, dateScore, tankScore, buddyScore;
    } cases[] = {
        {"ANY relationshipTanksAndGases.isDouble == YES", {}, claim, 0, 0, 0},
        {"isDouble != 'No'", {}, claim, 0, 0, 0},
        {"date > %@", {day(3)}, 0, claim, 0, 0},
        {"date >= %@ AND date <= %@", {day(3), day(3, 23, 59, 59)}, 0, claim, 0, 0},
        {"date <= %@ AND date >= %@", {day(3), day(3, 23, 59, 59)}, 0, 0, 0, 0},
        {"date >= %@ OR date <= %@", {day(3), day(3, 23, 59, 59)}, 0, 0, 0, 0},
        {"date >= %@ AND maxDepth <= 30", {day(3)}, 0, 0, 0, 0},
        {"ANY relationshipTanksAndGases.relationshipTank.name CONTAINS[cd] 'alu'", {}, 0, 0, 0.5, 0},
        {"ANY relationshipTanksAndGases.relationshipTank.name CONTAINS 'alu'", {}, 0, 0, 0, 0}, // options differ
        {"ANY relationshipTanksAndGases.relationshipTank.name BEGINSWITH[cd] 'alu'", {}, 0, 0, 0, 0}, // not offered
        {"ANY relationshipTanksAndGases.relationshipTank.size == 12", {}, 0, 0, 0, 0}, // other key
        {"name == 'Alu'", {}, 0, 0, 0, 0}, // the offered operator is rewritten, so the plain form is not a row
        {"name CONTAINS 'x' AND name CONTAINS 'y'", {}, 0, 0, 0, 0},
        {"ANY relationshipBuddies.name ==[c] 'Ann'", {}, 0, 0, 0, 0.5},
        {"ANY relationshipBuddies.name == 'Ann'", {}, 0, 0, 0, 0},
        {"relationshipBuddies.name LIKE 'A*'", {}, 0, 0, 0, 0.5},
        {"maxDepth > 30", {}, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const THPredicatePtr p = parse(c.format, c.arguments);
        EXPECT_EQ(boolRow.matchForPredicate(p), c.boolScore);
        EXPECT_EQ(dateRow.matchForPredicate(p), c.dateScore);
        EXPECT_EQ(tankRow.matchForPredicate(p), c.tankScore);
        EXPECT_EQ(buddyRow.matchForPredicate(p), c.buddyScore);
        // Opening and matching must agree: a date row can be opened exactly when the score is
        // above zero.
        EXPECT_EQ(dateRow.rowForPredicate(p).has_value(), c.dateScore > 0);
    }
    // A null predicate must score zero rather than be dereferenced.
    EXPECT_EQ(boolRow.matchForPredicate(nullptr), 0.0);
}

TEST(PredicateRows, StoredPredicatesSelectTheRightDives)
{
    // Dives with their tanks: "isDouble" absent, 0 or 1; names of tanks and buddies.
    std::vector<std::unique_ptr<Thing>> keep;
    // Keeps ownership in keep and hands out a raw pointer. Each Thing has its own heap allocation,
    // so growth of the vector doesn't move it, and the pointers stay valid until the test ends.
    auto thing = [&](QVariantMap values) {
        keep.push_back(std::make_unique<Thing>());
        keep.back()->values = std::move(values);
        return keep.back().get();
    };
    // Makes one tank-and-gas row per flag, each with its own tank, plus a single buddy. An empty
    // flag list leaves an empty relationship, for which an ANY comparison has nothing to match.
    auto dive = [&](QList<QVariant> flags, QString buddy, QDateTime date) {
        THObjectList rows;
        for (const QVariant &flag : flags) {
            THKeyValueCoding *tank = thing({{"name", "Steel 12"}});
            rows.append(thing({{"isDouble", flag}, {"relationshipTank", THKVC::fromObject(tank)}}));
        }
        THKeyValueCoding *b = thing({{"name", buddy}});
        return thing({{"relationshipTanksAndGases", THKVC::fromObjects(rows)},
                      {"relationshipBuddies", THKVC::fromObjects({b})},
                      {"date", date}});
    };
    // The four dates sit on both edges of the 3rd: its first second, its last second, midnight of
    // the 4th and the last second of the 2nd. A bound that is off by one second or wrongly
    // inclusive changes a result below.
    THKeyValueCoding *doubleAndUnknown = dive({1, QVariant()}, "Ann", day(3, 0, 0, 0));
    THKeyValueCoding *singles = dive({0, 0}, "ann", day(3, 23, 59, 59));
    THKeyValueCoding *doubles = dive({1}, "Bob", day(4));
    THKeyValueCoding *noTanks = dive({}, "Cyd", day(2, 23, 59, 59));

    const THPredicateRowTemplate boolRow(Kind::Bool);
    const THPredicatePtr yes = boolRow.predicateForRow({"isDouble", CP::EqualTo, "Yes"});
    // True when at least one row has no flag or a flag of 0. The dive with flags 1 and nil has a
    // nil count of 1, so it satisfies both "Yes" and "No"; the dive without tanks has a count of 0
    // and no row equal to 0, so it satisfies neither.
    const THPredicatePtr no = boolRow.predicateForRow({"isDouble", CP::EqualTo, "No"});
    const THPredicateRowTemplate dateRow(Kind::Date);
    const THPredicatePtr onThird = dateRow.predicateForRow({"date", CP::EqualTo, day(3, 15, 30)});
    // Stored as later than 23:59:59 on the 3rd, not later than 15:30. The dive at exactly 23:59:59
    // is left out and the one at midnight on the 4th is selected.
    const THPredicatePtr afterThird = dateRow.predicateForRow({"date", CP::GreaterThan, day(3, 15, 30)});
    // Stored as earlier than 00:00:00 on the 3rd, so the dive at that exact moment is left out.
    const THPredicatePtr beforeThird = dateRow.predicateForRow({"date", CP::LessThan, day(3, 15, 30)});
    // Stored with ==[c], so "ANN" finds both "Ann" and "ann".
    const THPredicatePtr buddyAnn =
        THPredicateRowTemplate(Kind::ToMany).predicateForRow({"relationshipBuddies.name", CP::EqualTo, "ANN"});
    // Text equality on tanks has no [c] option, so "steel 12" finds none of the tanks named "Steel
    // 12". The search below uses CONTAINS[cd] and finds them.
    const THPredicatePtr tankName =
        THPredicateRowTemplate(Kind::Tank).predicateForRow({"name", CP::EqualTo, "steel 12"});
    const THPredicatePtr tankContains =
        THPredicateRowTemplate(Kind::Tank).predicateForRow({"name", CP::Contains, "STEEL"});

    const struct {
        const char *name;
        THPredicatePtr predicate;
        // Expected result for the dive of the same name.
        bool doubleAndUnknown, singles, doubles, noTanks;
    } cases[] = {
        {"double tanks yes", yes, true, false, true, false},
        {"double tanks no: one tank without the flag is enough", no, true, true, false, false},
        {"on the 3rd: the whole day", onThird, true, true, false, false},
        {"after the 3rd excludes all of it", afterThird, false, false, true, false},
        {"before the 3rd excludes all of it", beforeThird, false, false, false, true},
        {"to-many equality ignores case", buddyAnn, true, true, false, false},
        {"tank text equality keeps case", tankName, false, false, false, false},
        {"tank text search ignores case", tankContains, true, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the evaluations below, which dereference the predicate.
        ASSERT_TRUE(c.predicate);
        EXPECT_EQ(c.predicate->evaluateWithObject(doubleAndUnknown), c.doubleAndUnknown);
        EXPECT_EQ(c.predicate->evaluateWithObject(singles), c.singles);
        EXPECT_EQ(c.predicate->evaluateWithObject(doubles), c.doubles);
        EXPECT_EQ(c.predicate->evaluateWithObject(noTanks), c.noTanks);
    }
}

TEST(PredicateRows, UnitLabelsAndValueFields)
{
    const THPredicateRowTemplate labelled(Kind::Labelled);
    const struct {
        // 0 selects metric labels and 1 imperial ones. 2 is mixed: depth and pressure use imperial
        // labels, temperature a metric one.
        int units;
        const char *title;
        const char *key; // empty: no label
    } cases[] = {
        {0, "Max Depth", "DepthMetric"},
        {1, "Max Depth", "DepthImperial"},
        {2, "Average Depth", "DepthImperial"},
        {0, "Air Used", "PressureMetric"},
        {2, "Air Start", "PressureImperial"},
        {0, "SAC Rate", "SACMetric"},
        {1, "RMV Rate", "RMVImperial"},
        {0, "Temp High", "TempMetric"},
        {1, "Temp Low", "TempImperial"},
        {2, "Temp Air", "TempMetric"}, // the Canadian system shows Celsius
        {0, "Total Duration", "Minutes"},
        {1, "Total Duration", "Minutes"},
        {0, "Visibility", ""},
        {1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " in units " + std::to_string(c.units));
        // The setting is shared, and the same template object must follow it: labelled is built
        // once, before the loop, yet its labels change with each value set here.
        THSettings::shared().setValue("units", c.units);
        // Tests the first character, so an empty key means no label. A null QString compares equal
        // to an empty one, so either form passes.
        const QString expected = *c.key ? THLocalized(c.key) : QString();
        EXPECT_EQ(labelled.unitLabelForString(c.title), expected);
    }
    // Removes the value set by the loop so that it doesn't leak into other tests in the process.
    // The loop uses only EXPECT checks, so a failed case still reaches this line.
    THSettings::shared().remove("units");
    // Pins one label to its real text. The loop looks up both sides by key, so it alone would not
    // notice a lookup that merely echoed the key.
    EXPECT_EQ(THLocalized("TempMetric"), QString::fromUtf8("\u00b0C"));

    const THPredicateRowTemplate gas(Kind::Gas);
    EXPECT_EQ(gas.unitLabelForString("Max Depth"), "%");
    // Gas values are percentages whatever the title, so even an empty title has a label, unlike
    // for the Labelled kind.
    EXPECT_EQ(gas.unitLabelForString(""), "%");
    EXPECT_TRUE(gas.hasUnitLabel());
    EXPECT_FALSE(THPredicateRowTemplate(Kind::Tank).hasUnitLabel());
    EXPECT_EQ(THPredicateRowTemplate(Kind::Tank).unitLabelForString("Max Depth"), "");

    EXPECT_EQ(labelled.valueFieldWidth(), 50);
    const THPredicateRowTemplate longer(Kind::LongerNumber);
    EXPECT_EQ(longer.valueFieldWidth(), 100);
    EXPECT_EQ(THPredicateRowTemplate(Kind::Standard).valueFieldWidth(), 0);
    // The plain format depends on both kind and title: "Year" gets it only in a LongerNumber row,
    // and another title in that same row does not.
    EXPECT_TRUE(longer.usesPlainNumberFormat("Year"));
    EXPECT_FALSE(longer.usesPlainNumberFormat("Dive Number"));
    EXPECT_FALSE(labelled.usesPlainNumberFormat("Year"));
}
