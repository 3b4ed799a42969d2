// The Atom 2 family's model table checked against a table written independently from the
// family's published layout list: every named model's date layout, header base, the offsets of
// its oxygen, interval, CNS, start-pressure and initial-temperature bytes, its profile start
// and record size; a name not listed takes the last row.

#include "parsers/THParserAtom2Models.h"

#include <gtest/gtest.h>

#include <QString>

using namespace THAtom2;

namespace {

using L = DateLayout;

struct Row {
    const char *name; // null: any other name
    DateLayout dateLayout;
    int base, oxygen, interval, cns, startPressure, startPressureWidth, initialTemperature, profileStart, recordSize;
    bool intervalIndexPlusOne;
};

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

}

TEST(Atom2ModelTableTest, EveryModelHasItsLayout)
{
    ASSERT_EQ(models().size(), std::size(kRows));
    for (const Row &row : kRows) {
        const QString name = row.name ? QString::fromLatin1(row.name) : QStringLiteral("No Such Computer");
        SCOPED_TRACE(name.toStdString());
        const Model &model = modelForDevice(name);
        if (row.name) {
            ASSERT_NE(model.name, nullptr);
            EXPECT_STREQ(model.name, row.name);
        } else {
            EXPECT_EQ(model.name, nullptr);
            EXPECT_EQ(&model, &models().back());
        }
        EXPECT_EQ(model.dateLayout, row.dateLayout);
        EXPECT_EQ(model.base, row.base);
        EXPECT_EQ(model.oxygen, row.oxygen);
        EXPECT_EQ(model.interval, row.interval);
        EXPECT_EQ(model.cns, row.cns);
        EXPECT_EQ(model.startPressure, row.startPressure);
        if (row.startPressure != kNone)
            EXPECT_EQ(model.startPressureWidth, row.startPressureWidth);
        EXPECT_EQ(model.initialTemperature, row.initialTemperature);
        EXPECT_EQ(model.profileStart, row.profileStart);
        EXPECT_EQ(model.recordSize, row.recordSize);
        EXPECT_EQ(model.has(IntervalIndexPlusOne), row.intervalIndexPlusOne);
    }
    // Names are compared exactly.
    EXPECT_EQ(modelForDevice(QStringLiteral("atom")).name, nullptr);
    EXPECT_EQ(modelForDevice(QStringLiteral("Atom ")).name, nullptr);
}
