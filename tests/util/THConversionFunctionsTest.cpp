/*
 * Checks the unit conversions, the labelled texts and the duration texts against tables of worked
 * values. Unit cases run under four states, an absent setting and the values 0, 1 and 2, because
 * the functions read the unit from the settings and not from an argument. Expected texts hold
 * localization keys in braces, which withLocalizedKeys() resolves before comparing, so a reworded
 * label does not break these tests. Time masks add up bits: 1 for seconds, 2 for minutes, 4 for
 * hours and 8 for days.
 */
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "util/THConversionFunctions.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <optional>

using namespace THConversionFunctions;

namespace {

using THTest::UnitsSetting;

using THTest::withLocalizedKeys;

// Both sides are compared as std::string so that a failed check prints readable text.
std::string text(const QString &s)
{
    return s.toStdString();
}

using Conversion = double (*)(double);

// One input with its result under each setting; a result equal to the input means that the setting
// leaves the value alone.
struct ConversionCase {
    const char *name;
    Conversion convert;
    double input;
    double absent, metric, imperial, canadian; // expected per setting
};

TEST(ConversionFunctions, ConversionsFollowTheUnitSetting)
{
    // Distance, temperature and weight are stored in metric units, so setting 0 passes them
    // through; pressure is stored in psi, so setting 0 converts it and setting 1 does not. Setting
    // 2 mixes them: feet, psi and pounds, but Celsius. The "back" rows run the other way, for
    // example 68 °F to 20 °C. The two scales meet at -40, which would expose a wrong offset.
    const ConversionCase cases[] = {
        {"distance", convertedDistance, 10, 10, 10, 32.808399, 32.808399},
        {"distance back", convertedDistanceForSaveWithDisplayValue, 32.808399, 32.808399, 32.808399, 10, 10},
        {"temperature", convertedTemp, 20, 20, 20, 68, 20},
        {"temperature -40", convertedTemp, -40, -40, -40, -40, -40},
        {"temperature back", convertedTempForStoring, 68, 68, 68, 20, 68},
        {"pressure", convertedPressure, 3000, 206.8427187, 206.8427187, 3000, 3000},
        {"pressure back", convertedPressureForSaveWithDisplayValue, 200, 2900.75476, 2900.75476, 200, 200},
        {"weight", convertedWeight, 10, 10, 10, 22.0462262, 22.0462262},
        {"weight back", convertedWeightForSaveWithDisplayValue, 22, 22, 22, 9.97903214, 9.97903214},
    };
    const std::optional<int> settings[] = {std::nullopt, 0, 1, 2};
    for (const ConversionCase &c : cases) {
        // The order must match settings above, since both are read with the same index.
        const double expected[] = {c.absent, c.metric, c.imperial, c.canadian};
        for (int i = 0; i < 4; ++i) {
            // Built before the conversion is called, as the setting must be in force by then.
            UnitsSetting units(settings[i]);
            EXPECT_NEAR(c.convert(c.input), expected[i], 1e-9)
                << c.name << " with units " << (settings[i] ? *settings[i] : -1);
        }
    }
}

TEST(ConversionFunctions, WeightRoundTripUsesTwoSeparateConstants)
{
    // Needs the imperial setting: under metric both functions return their input and the
    // difference could not show. 100 lb becomes 45.359237 kg, and multiplying by 2.20462262 ends
    // about 0.00000008 below 100.
    UnitsSetting units(1);
    const double back = convertedWeight(convertedWeightForSaveWithDisplayValue(100));
    EXPECT_NE(back, 100.0); // the constants are not exact reciprocals
    EXPECT_NEAR(back, 100.0, 1e-6);
}

using Formatter = QString (*)(double);

// The three texts hold keys in braces, and the number in front shows the rounding expected for
// that unit.
struct FormatCase {
    const char *name;
    Formatter format;
    double input;
    const char *metric, *imperial, *canadian; // an absent setting reads as metric
};

TEST(ConversionFunctions, MeasuredValuesCarryTheirLabel)
{
    // Rounding differs by formatter. Depth in feet goes to the nearest whole number: 18.456 m is
    // 60.55 ft and gives 61. Short pressure in psi is cut instead, so 2999.9 gives 2999. Whole
    // Celsius temperatures are cut toward zero, 18.9 to 18 and -1.5 to -1, while 18.9 °C is 66.02
    // °F and gives 66. Raw pressure, RMV and SAC keep their number under every setting and change
    // only the label.
    const FormatCase cases[] = {
        {"distance", formattedDistanceStringWithDistance, 20, "20.00 {DepthMetric}", "66 {DepthImperial}",
         "66 {DepthImperial}"},
        {"distance", formattedDistanceStringWithDistance, 18.456, "18.46 {DepthMetric}", "61 {DepthImperial}",
         "61 {DepthImperial}"},
        // A slightly negative depth rounds to a negative whole number, not a wrapped one.
        {"distance", formattedDistanceStringWithDistance, -0.2, "-0.20 {DepthMetric}", "-1 {DepthImperial}",
         "-1 {DepthImperial}"},
        {"short distance", formattedShortDistanceStringWithDistance, 3, "3.00 {DepthMetricShort}",
         "10 {DepthImperialShort}", "10 {DepthImperialShort}"},
        {"per second", formattedDistancePerSecondStringWithDistance, 0.15, "0.15 {DistanceSecMetric}",
         "0.49 {DistanceSecImperial}", "0.49 {DistanceSecImperial}"},
        {"per minute", formattedDistancePerMinuteStringWithDistance, 9, "9.00 {DistanceMinMetric}",
         "29.53 {DistanceMinImperial}", "29.53 {DistanceMinImperial}"},
        {"pressure", formattedPressureStringWithPressure, 3000, "206.84 {PressureMetric}", "3000.00 {PressureImperial}",
         "3000.00 {PressureImperial}"},
        {"short pressure", formattedShortPressureStringWithPressure, 3000, "206.84 {PressureMetric}",
         "3000 {PressureImperial}", "3000 {PressureImperial}"},
        {"short pressure", formattedShortPressureStringWithPressure, 2999.9, "206.84 {PressureMetric}",
         "2999 {PressureImperial}", "2999 {PressureImperial}"},
        {"raw pressure", formattedPressureStringWithRawPressure, 200, "200.00 {PressureMetric}",
         "200.00 {PressureImperial}", "200.00 {PressureImperial}"},
        {"weight", formattedWeightStringForWeight, 10, "10.00 {WeightMetric}", "22.05 {WeightImperial}",
         "22.05 {WeightImperial}"},
        {"rmv", formattedRMVStringWithRMV, 0.5, "0.50 {RMVMetric}", "0.50 {RMVImperial}", "0.50 {RMVImperial}"},
        {"sac", formattedSacStringWithSac, 1.234, "1.23 {SACMetric}", "1.23 {SACImperial}", "1.23 {SACImperial}"},
        {"temperature", formattedTemperatureStringWithTemperature, 21.7, "21.70 {TempC}", "71 {TempF}",
         "21.70 {TempC}"},
        {"temperature", formattedTemperatureStringWithTemperature, -1, "-1.00 {TempC}", "30 {TempF}", "-1.00 {TempC}"},
        {"temperature", formattedTemperatureStringWithTemperature, -20, "-20.00 {TempC}", "-4 {TempF}",
         "-20.00 {TempC}"},
        {"whole temperature", formattedWholeTemperatureStringWithTemperature, 18.9, "18 {TempC}", "66 {TempF}",
         "18 {TempC}"},
        {"whole temperature", formattedWholeTemperatureStringWithTemperature, -1.5, "-1 {TempC}", "29 {TempF}",
         "-1 {TempC}"},
    };
    const std::optional<int> settings[] = {std::nullopt, 0, 1, 2};
    for (const FormatCase &c : cases) {
        // Metric stands twice because the first slot belongs to the absent setting.
        const char *expected[] = {c.metric, c.metric, c.imperial, c.canadian};
        for (int i = 0; i < 4; ++i) {
            UnitsSetting units(settings[i]);
            EXPECT_EQ(text(c.format(c.input)), text(withLocalizedKeys(expected[i])))
                << c.name << " of " << c.input << " with units " << (settings[i] ? *settings[i] : -1);
        }
    }
}

TEST(ConversionFunctions, EveryLabelAndTimeWordHasAnEnglishText)
{
    // These include the label and time keys used in braces by the other tables. A misspelt key
    // there could otherwise go unnoticed, with both sides showing the same unresolved name.
    const char *keys[] = {"UnitsMetric",
                          "UnitsImperial",
                          "UnitsCanadian",
                          "DepthMetric",
                          "DepthImperial",
                          "DepthMetricShort",
                          "DepthImperialShort",
                          "DistanceSecMetric",
                          "DistanceSecImperial",
                          "DistanceMinMetric",
                          "DistanceMinImperial",
                          "PressureMetric",
                          "PressureImperial",
                          "TempC",
                          "TempF",
                          "RMVMetric",
                          "RMVImperial",
                          "SACMetric",
                          "SACImperial",
                          "WeightMetric",
                          "WeightImperial",
                          "Day",
                          "Days",
                          "Hour",
                          "Hours",
                          "Minute",
                          "Minutes",
                          "Second",
                          "Seconds"};
    // Getting the key itself back is treated as having no text, so an English text must differ
    // from its key at least in case.
    for (const char *key : keys)
        EXPECT_NE(THLocalized(QString::fromLatin1(key)), QString::fromLatin1(key)) << key;
}

// Holds the formatter too, so seconds, minutes and the short clock form share one table.
struct DurationCase {
    Formatter format;
    double input;
    const char *expected;
};

TEST(ConversionFunctions, DurationsInWordsAndMinutesSeconds)
{
    // A larger unit starts only past its boundary: 60 stays in seconds and 61 becomes a minute and
    // a second. From hours up, seconds are dropped: 200000 is 2 days, 7 hours, 33 minutes and 20
    // unseen seconds. Minutes are cut to a whole number first, so 1.9 gives 60 seconds, not 114.
    // The 1e300 row matches a ceiling of 1e15 seconds. In the short form minutes run past 59, as
    // in 62:05, and the sign stands in front of the whole text.
    const DurationCase cases[] = {
        {formattedTimeStringWithTimeInSeconds, 0, "None"},
        {formattedTimeStringWithTimeInSeconds, -5, "None"},
        {formattedTimeStringWithTimeInSeconds, 0.9, "None"},
        {formattedTimeStringWithTimeInSeconds, 1, "1 {Second}"},
        {formattedTimeStringWithTimeInSeconds, 59.9, "59 {Seconds}"},
        {formattedTimeStringWithTimeInSeconds, 60, "60 {Seconds}"},
        {formattedTimeStringWithTimeInSeconds, 61, "1 {Minute}, 1 {Second}"},
        {formattedTimeStringWithTimeInSeconds, 3600, "60 {Minutes}, 0 {Seconds}"},
        {formattedTimeStringWithTimeInSeconds, 3601, "1 {Hour}, 0 {Minutes}"},
        {formattedTimeStringWithTimeInSeconds, 86400, "24 {Hours}, 0 {Minutes}"},
        {formattedTimeStringWithTimeInSeconds, 86401, "1 {Day}, 0 {Hours}, 0 {Minutes}"},
        {formattedTimeStringWithTimeInSeconds, 200000, "2 {Days}, 7 {Hours}, 33 {Minutes}"},
        {formattedTimeStringWithTimeInMinutes, 90, "1 {Hour}, 30 {Minutes}"},
        {formattedTimeStringWithTimeInMinutes, 1.9, "60 {Seconds}"},
        {formattedTimeStringWithTimeInMinutes, 0, "None"},
        {formattedTimeStringWithTimeInMinutes, 1e300, "11574074074 {Days}, 1 {Hour}, 46 {Minutes}"},
        {formattedShortTimeStringWithTimeInSeconds, 59, "00:59"},
        {formattedShortTimeStringWithTimeInSeconds, 59.99, "00:59"},
        {formattedShortTimeStringWithTimeInSeconds, 3725, "62:05"},
        {formattedShortTimeStringWithTimeInSeconds, 0, "00:00"},
        {formattedShortTimeStringWithTimeInSeconds, -125, "-02:05"},
        {formattedShortTimeStringWithTimeInSeconds, std::nan(""), "00:00"},
    };
    for (const DurationCase &c : cases)
        EXPECT_EQ(text(c.format(c.input)), text(withLocalizedKeys(c.expected))) << c.input << " -> " << c.expected;
}

// The mask chooses which units appear: 6 is hours and minutes, 14 adds days, 15 is all four, and 0
// gives an empty text.
struct ComponentCase {
    THTimeComponents mask;
    double seconds;
    const char *expected;
};

TEST(ConversionFunctions, ColonTimeWithComponents)
{
    // Larger units are split off whether shown or not. With mask 5, 3725 s is 1 h, 2 min and 5 s,
    // so the text is 01:05 and the 2 minutes vanish; with mask 1, 125 s leaves only 05. With mask
    // 15, 90061 s is one of each unit. Shown units keep two digits even at zero, so 3000 s under
    // mask 14 starts with 00 days. A negative time keeps its sign only if something remains: -3600
    // gives -01:00 but -20 gives 00:00.
    const ComponentCase cases[] = {
        // Hours and minutes: what is not shown is cut off; a whole hour carries, never "00:60".
        {6, 3600, "01:00"},
        {6, 3660, "01:01"},
        {6, 3599, "00:59"},
        {6, 3629, "01:00"},
        {6, 3630, "01:00"},
        {6, 90, "00:01"},
        {6, 0, "00:00"},
        {6, -3600, "-01:00"},
        {6, -20, "00:00"},
        // Days, hours and minutes: never "01:00:60".
        {14, 3000, "00:00:50"},
        {14, 90000, "01:01:00"},
        {14, 86399, "00:23:59"},
        {14, 172800 + 23 * 3600 + 59 * 60 + 29, "02:23:59"},
        // Minutes are split off even when not shown.
        {5, 3725, "01:05"},
        {1, 125, "05"},
        {3, 125, "02:05"},
        {15, 90061, "01:01:01:01"},
        {4, 5399, "01"},
        {0, 3725, ""},
    };
    for (const ComponentCase &c : cases)
        EXPECT_EQ(text(formattedShortTimeStringFromSeconds(c.seconds, c.mask)), c.expected)
            << "mask " << c.mask << ", " << c.seconds << " s";
}

TEST(ConversionFunctions, WordTimeWithComponents)
{
    // Unlike the colon form, the largest shown unit takes in what is above it: mask 1 turns 125 s
    // into 125 seconds, not 5. Zero days are left out, as 5400 s under mask 14 shows, but zero
    // hours and minutes stay, both in front (59 s under mask 6) and in the middle (2 days, 0
    // hours, 1 minute). Zero takes the plural word, and only exactly 1 takes the singular.
    const ComponentCase cases[] = {
        {6, 3600, "1 {Hour}, 0 {Minutes}"},
        {6, 5400, "1 {Hour}, 30 {Minutes}"},
        {6, 3659, "1 {Hour}, 0 {Minutes}"},
        {6, 59, "0 {Hours}, 0 {Minutes}"},
        {14, 5400, "1 {Hour}, 30 {Minutes}"},
        {14, 90000, "1 {Day}, 1 {Hour}, 0 {Minutes}"},
        {14, 2 * 86400 + 60, "2 {Days}, 0 {Hours}, 1 {Minute}"},
        {1, 125, "125 {Seconds}"},
        {3, 61, "1 {Minute}, 1 {Second}"},
        {7, 59, "0 {Hours}, 0 {Minutes}, 59 {Seconds}"},
        {0, 125, ""},
    };
    // The mask and seconds are printed on failure because several rows share the same mask or the
    // same time.
    for (const ComponentCase &c : cases)
        EXPECT_EQ(text(formattedTimeStringFromSeconds(c.seconds, c.mask)), text(withLocalizedKeys(c.expected)))
            << "mask " << c.mask << ", " << c.seconds << " s";
}

TEST(ConversionFunctions, BooleansAreYesOrNo)
{
    // An absent value reads as No, and a nonzero number as Yes. The 0.5 row guards against going
    // through an integer, which would cut it to 0 and give No.
    const std::pair<QVariant, const char *> cases[] = {
        {QVariant(), "No"},      {QVariant(false), "No"}, {QVariant(0), "No"},
        {QVariant(true), "Yes"}, {QVariant(2), "Yes"},    {QVariant(0.5), "Yes"},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(text(boolStringForBoolean(value)), expected) << value.toString().toStdString();
}

}
