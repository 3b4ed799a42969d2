// The Atom 2 family's model table checked against a table written independently from the
// family's published layout list: every named model's date layout, header base, the offsets of
// its oxygen, interval, CNS, start-pressure and initial-temperature bytes, its profile start
// and record size, and the codings of its records' depth, temperature, pressure and
// no-decompression time by the list's model groups; a name not listed takes the last row.

#include "parsers/THParserAtom2Models.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace THAtom2;

namespace {

using L = DateLayout;

// The rows of kRows fill this aggregate by position, and neighbouring ints convert silently, so a
// new field or a changed order here means editing each row the same way. Otherwise a value lands
// in the wrong field and still compiles.
struct Row {
    const char *name; // null: any other name
    DateLayout dateLayout;
    // An offset of kNone means the model has no such byte. The width beside a startPressure of
    // kNone is only a filler 2 and is not compared.
    int base, oxygen, interval, cns, startPressure, startPressureWidth, initialTemperature, profileStart, recordSize;
    // True for "Atom" alone; the other rows, the nameless one included, expect the flag to be
    // absent.
    bool intervalIndexPlusOne;
};

// Rows are looked up by name, so their order is free, but their number must equal that of
// models(). A model added to the parser's table needs a row here and also a place in the groups
// below: a temperature group always, and the other groups wherever their fallback coding is not
// the right one.
constexpr Row kRows[] = {
    {"Atom", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 40, 8, true},
    {"Atom 3.0", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, false},
    {"Atom 3.1", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, false},
    {"GEO", L::OneWithDecade, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, false},
    {"GEO 2.0", L::Three, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, false},
    {"OC1", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 16, false},
    {"OCS", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, false},
    {"OCi", L::Two, 0x28, 0x28, 0x17, kNone, 0x42, 2, kNone, 72, 16, false},
    {"VT3", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"VT4", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, false},
    {"VT4.1", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, false},
    {"VTX", L::Four, 0x28, 0x2A, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, false},
    {"Datamask", L::Three, 0x18, 0x33, 0x17, 0x2C, kNone, 2, 0x37, 56, 8, false},
    {"Elite T3", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Epic", L::OneWithDecade, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Manta", L::OneWithDecade, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, false},
    {"CompuMask", L::Three, 0x18, 0x33, 0x17, 0x2C, kNone, 2, 0x37, 56, 8, false},
    {"Voyager 2G", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"GEO 4.0", L::Three, 0x28, 0x34, 0x17, kNone, 0x42, 2, kNone, 72, 8, false},
    {"Veo 2.0", L::Three, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, false},
    {"Veo 3.0", L::Three, 0x18, 0x34, 0x17, 0x2C, kNone, 2, kNone, 56, 8, false},
    {"Veo 4.0", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, false},
    {"Pro Plus 2.1", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Pro Plus 3", L::Three, 0x28, 0x34, 0x17, kNone, 0x42, 2, 0x37, 56, 8, false},
    {"Pro Plus 4", L::Three, 0x28, 0x44, 0x17, 0x2C, kNone, 2, 0x27, 40, 8, false},
    {"Pro Plus X", L::Four, 0x28, 0x24, 0x1F, 0x2C, 0x42, 2, kNone, 48, 16, false},
    {"Amphos", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Amphos 2.0", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Amphos Air", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Beacon", L::Four, 0x28, 0x44, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, false},
    {"Insight", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, false},
    {"Sage", L::Four, 0x28, 0x44, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, false},
    {"Wisdom 2", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Wisdom 3", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Wisdom 4", L::Two, 0x28, 0x24, 0x17, 0x2C, 0x18, 1, 0x27, 48, 8, false},
    {"Vision", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, false},
    {"IQ750", L::One, 0x28, 0x43, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, false},
    {"IQ900", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, false},
    {"IQ950", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"Talis", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, false},
    {"DG03", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
    {"TX1", L::Six, 0x28, 0x3E, 0x17, kNone, kNone, 2, kNone, 104, 16, false},
    {"A300 AI", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, false},
    {"A300", L::One, 0x28, 0x28, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, false},
    {"A300 CS", L::Four, 0x28, 0x2A, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, false},
    {"i100", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 40, 8, false},
    {"i200", L::Three, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, false},
    {"i200C", L::Three, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, false},
    {"i300", L::Three, 0x28, 0x28, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, false},
    {"i300C", L::Three, 0x28, 0x34, 0x17, kNone, 0x42, 2, kNone, 56, 8, false},
    {"i450t", L::Four, 0x28, 0x30, 0x1F, kNone, 0x42, 2, kNone, 80, 16, false},
    {"i470tc", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 56, 16, false},
    {"i550C", L::Two, 0x28, 0x18, 0x17, 0x2C, kNone, 2, 0x27, 48, 8, false},
    {"i550t", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x37, 72, 8, false},
    {"i750t", L::Four, 0x28, 0x2A, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, false},
    {"i770r", L::Four, 0x28, 0x30, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, false},
    {"XP Air", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, false},
    {nullptr, L::OneWithDecade, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, false},
};

using D = DepthCoding;
using T = TemperatureCoding;
using S = StepRule;
using P = PressureCoding;
using N = NdtCoding;

// Models listed by group, as the layout list groups the record codings.
template <typename Coding> struct CodingGroup {
    // The coding expected of the models in the list; a coding should have one group, as the first
    // list holding a name decides.
    Coding coding;
    // An empty list is the fallback for named models as well as for the null name. "VT3" is in no
    // list of kDepth, for example, so it is expected to read its depth as Bytes23.
    std::vector<const char *> models; // empty: every model not listed before
};

// Coding and step rule are kept together because the coding alone does not tell the groups apart:
// "VT3" and "Epic" both use Running, but one adds when its bit is set and the other subtracts.
struct TemperatureGroup {
    TemperatureCoding coding;
    StepRule step;
    // Unlike an empty list in CodingGroup, this flag catches only the null name. A named model
    // left out of all the lists finds no group and fails the test, instead of quietly taking a
    // default.
    bool others; // also the group of names not in the table
    std::vector<const char *> models;
};

// Depth codings by group; models not listed take the last.
const CodingGroup<DepthCoding> kDepth[] = {
    {D::Byte3, {"Atom"}},
    {D::Bytes45,
     {"GEO 2.0", "OC1", "OCi", "GEO 4.0", "Veo 2.0", "Veo 3.0", "Veo 4.0", "A300", "i100", "i200", "i200C", "i300",
      "i300C", "i450t", "i470tc"}},
    {D::Bytes23, {}},
};
// Temperature codings and step rules by group; "other" marks the group of unlisted names.
const TemperatureGroup kTemperature[] = {
    {T::Byte6, S::AddWhenB0Bit7, false, {"Atom", "GEO", "Manta", "Insight", "IQ750", "IQ900"}},
    {T::Byte3,
     S::AddWhenB0Bit7,
     false,
     {"GEO 2.0", "OC1", "OCi", "GEO 4.0", "Veo 2.0", "Veo 3.0", "Veo 4.0", "A300", "i100", "i200", "i200C", "i300",
      "i300C", "i450t", "i470tc"}},
    {T::Byte1, S::AddWhenB0Bit7, false, {"OCS", "TX1"}},
    {T::Byte11, S::AddWhenB0Bit7, false, {"VTX", "Pro Plus X", "Beacon", "Sage", "A300 CS", "i750t", "i770r"}},
    {T::Packed, S::None, false, {"Atom 3.0", "Atom 3.1", "VT4", "VT4.1", "Vision", "A300 AI", "XP Air"}},
    {T::Byte7, S::None, false, {"Talis"}},
    {T::Running, S::AddWhenB5Bit2, false, {"Pro Plus 3", "Pro Plus 4", "Wisdom 4", "DG03", "i550C", "i550t"}},
    {T::Running, S::SubtractWhenB5Bit2, false, {"Voyager 2G", "Amphos", "Amphos 2.0", "Amphos Air", "IQ950"}},
    {T::Running, S::SubtractWhenB0Bit7, true, {"Epic", "Pro Plus 2.1", "Wisdom 2", "Wisdom 3"}},
    {T::Running, S::AddWhenB0Bit7, false, {"VT3", "Datamask", "CompuMask", "Elite T3"}},
};
// The empty last list makes None the expectation for each model not named above it, such as "VT4"
// or "Talis", so a model forgotten here shows up only if its table row has another coding.
const CodingGroup<NdtCoding> kNdt[] = {
    {N::Word6Low10, {"VTX", "Pro Plus 2.1", "Pro Plus X", "Beacon", "Sage", "A300 CS", "i750t", "i770r"}},
    {N::Word4Low12, {"DG03"}},
    {N::Word6, {"TX1"}},
    {N::Word4Low10, {"Atom 3.0", "Atom 3.1", "Wisdom 4", "Vision", "i550C", "i550t", "XP Air"}},
    {N::Word6Low12, {"OC1", "OCi", "GEO 4.0", "Veo 4.0", "i100", "i200", "i200C", "i300", "i300C", "i470tc"}},
    {N::None, {}},
};
// Pressure codings by group; unlisted names read as the drop group.
const CodingGroup<PressureCoding> kPressure[] = {
    {P::FivePsi,
     {"Atom 3.0", "Atom 3.1", "VT4", "VT4.1", "Pro Plus 3", "Pro Plus 4", "Amphos Air", "Wisdom 4", "Vision", "IQ950",
      "DG03", "A300 AI", "i550C", "i550t", "XP Air"}},
    {P::Bytes10And11, {"OC1", "OCi", "i450t", "i470tc"}},
    {P::Word4, {"VTX", "Pro Plus X", "Beacon", "Sage", "TX1", "A300 CS", "i750t", "i770r"}},
    {P::Drop,
     {"Atom", "VT3", "Datamask", "CompuMask", "Elite T3", "Epic", "Voyager 2G", "Pro Plus 2.1", "Amphos", "Wisdom 2",
      "Wisdom 3", "i100"}},
    {P::None,
     {"GEO", "GEO 2.0", "OCS", "Manta", "GEO 4.0", "Veo 2.0", "Veo 3.0", "Veo 4.0", "Amphos 2.0", "Insight", "IQ750",
      "IQ900", "Talis", "A300", "i200", "i200C", "i300", "i300C"}},
};

// Compares the characters, not the pointers, and with case and spaces counted. A null name is in
// no list.
bool listed(const std::vector<const char *> &models, const char *name)
{
    // The null test has to come first, since strcmp may not be given a null pointer.
    return name
           && std::any_of(models.begin(), models.end(), [name](const char *m) { return std::strcmp(m, name) == 0; });
}

// The coding the groups give a model: its group's, else the group for everything else.
template <typename Coding, size_t n>
Coding codingOf(const CodingGroup<Coding> (&groups)[n], const char *name, Coding others)
{
    // The named lists are all searched before any fallback is considered, so an empty list may
    // stand anywhere in the table without hiding a later group.
    for (const auto &group : groups)
        if (listed(group.models, name))
            return group.coding;
    // Reached by the null name and by names in no list: with kNdt both end at None.
    for (const auto &group : groups)
        if (group.models.empty())
            return group.coding;
    // Reached only for a table without an empty list, which here is kPressure. For kDepth and kNdt
    // the caller's value is never used.
    return others;
}

}

// Works out each model's expected codings from the group lists and compares them with the row
// modelForDevice returns, so a failure may lie in either table.
TEST(Atom2ModelTableTest, EveryModelReadsItsRecordsAsListed)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name ? row.name : "any other name");
        // The null row is asked for under a made-up name that must stay out of the parser's table,
        // or the fallback row would no longer be the one tested.
        const Model &model =
            modelForDevice(row.name ? QString::fromLatin1(row.name) : QStringLiteral("No Such Computer"));
        EXPECT_EQ(model.depth, codingOf(kDepth, row.name, D::Bytes23));
        EXPECT_EQ(model.ndt, codingOf(kNdt, row.name, N::None));
        // Drop is used for the null name, because kPressure has no fallback group. A named model
        // missing from kPressure would be expected to use Drop too, with no word that it is
        // missing.
        EXPECT_EQ(model.pressure, codingOf(kPressure, row.name, P::Drop));
        const TemperatureGroup *group = nullptr;
        // The loop does not stop at a match, so a name put in two groups by mistake is checked
        // against the later one. The null row matches only the group flagged others: Running with
        // SubtractWhenB0Bit7.
        for (const TemperatureGroup &g : kTemperature)
            if (listed(g.models, row.name) || (!row.name && g.others))
                group = &g;
        // Must be an ASSERT, as the next lines read through the pointer. It ends the whole test,
        // so later rows go unchecked until it passes.
        ASSERT_NE(group, nullptr) << "every model is in one temperature group";
        EXPECT_EQ(model.temperature, group->coding);
        EXPECT_EQ(model.step, group->step);
    }
}

// Checks the layout half of each row, then how names are matched.
TEST(Atom2ModelTableTest, EveryModelHasItsLayout)
{
    // The loop walks only kRows, so without this a model present in the parser's table but not
    // here would go unnoticed.
    ASSERT_EQ(models().size(), std::size(kRows));
    for (const Row &row : kRows) {
        const QString name = row.name ? QString::fromLatin1(row.name) : QStringLiteral("No Such Computer");
        SCOPED_TRACE(name.toStdString());
        const Model &model = modelForDevice(name);
        if (row.name) {
            // A name the lookup does not know comes back as the nameless last row, so a null here
            // means that the model is missing from the parser's table.
            ASSERT_NE(model.name, nullptr);
            EXPECT_STREQ(model.name, row.name);
        } else {
            EXPECT_EQ(model.name, nullptr);
            // Compares addresses, not contents: the lookup must return a reference into models()
            // itself, and the nameless row must stay last there.
            EXPECT_EQ(&model, &models().back());
        }
        EXPECT_EQ(model.dateLayout, row.dateLayout);
        EXPECT_EQ(model.base, row.base);
        // kNone is compared like any offset, so a model that gains or loses one of these bytes in
        // the parser's table fails too.
        EXPECT_EQ(model.oxygen, row.oxygen);
        EXPECT_EQ(model.interval, row.interval);
        EXPECT_EQ(model.cns, row.cns);
        EXPECT_EQ(model.startPressure, row.startPressure);
        // The width has a meaning only where there is a start pressure. "Wisdom 4" is the one row
        // with a single byte, at 0x18; the others with an offset use two.
        if (row.startPressure != kNone) {
            EXPECT_EQ(model.startPressureWidth, row.startPressureWidth);
        }
        EXPECT_EQ(model.initialTemperature, row.initialTemperature);
        EXPECT_EQ(model.profileStart, row.profileStart);
        EXPECT_EQ(model.recordSize, row.recordSize);
        EXPECT_EQ(model.has(IntervalIndexPlusOne), row.intervalIndexPlusOne);
    }
    // Names are compared exactly.
    EXPECT_EQ(modelForDevice(QStringLiteral("atom")).name, nullptr);
    // A trailing space is not trimmed: "Atom " gets the nameless row, not that of "Atom".
    EXPECT_EQ(modelForDevice(QStringLiteral("Atom ")).name, nullptr);
}
