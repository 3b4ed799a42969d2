// A profile point of the older XML logbook without a temperature: it keeps the last reading
// (the points before the first reading take that one), and a dive without any reading has no
// temperature profile.

#include "THForeignTestSupport.h"

#include "foreign/oldxml/THImporter_DiveLog.h"
#include "model/THDive.h"

#include <optional>
#include <vector>

using namespace THForeignTest;

namespace {

class OldXmlTemperatureTest : public ForeignStoreTest {
protected:
    // One dive of points 20 s apart; an absent temperature (Fahrenheit) writes no temp attribute.
    THDive *imported(const QString &computerId, const std::vector<std::optional<int>> &fahrenheit)
    {
        QString points;
        int n = 0;
        for (const std::optional<int> &t : fahrenheit) {
            points += QStringLiteral("<profile sample='%1' depth='30'%2/>")
                          .arg(n++)
                          .arg(t ? QStringLiteral(" temp='%1'").arg(*t) : QString());
        }
        const QByteArray file = QStringLiteral("<?xml version=\"1.0\"?>\n<DiveLog><dive Brand='' Computer='D6' "
                                               "ComputerID='%1' DateTime='07/04/09 14:30' SampleInterval='20'>%2"
                                               "</dive></DiveLog>")
                                    .arg(computerId, points)
                                    .toUtf8();
        EXPECT_EQ(importBytes<THImporter_DiveLog>(QStringLiteral("THImporterDiveLog"), {file}),
                  QStringLiteral("complete:1"));
        return diveWithIdentifier(computerId + QStringLiteral("-20090704143000"));
    }
};

TEST_F(OldXmlTemperatureTest, APointWithoutATemperatureStoresNone)
{
    // Before the first reading, between two readings and after the last one: 59 °F and 50 °F.
    THDive *mixed = imported(QStringLiteral("MIXED"), {std::nullopt, 59, std::nullopt, std::nullopt, 50, std::nullopt});
    ASSERT_NE(mixed, nullptr);
    std::vector<float> temps;
    for (const THSample &s : mixed->actualSamples())
        temps.push_back(s.temp);
    EXPECT_EQ(temps, (std::vector<float>{15, 15, 15, 15, 10, 10}));
    EXPECT_TRUE(mixed->valueForKey(QStringLiteral("hasTemp")).toBool());

    THDive *none = imported(QStringLiteral("NONE"), {std::nullopt, std::nullopt});
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->valueForKey(QStringLiteral("hasTemp")).toBool());
}

}
