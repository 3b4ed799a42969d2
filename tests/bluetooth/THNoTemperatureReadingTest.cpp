// A Shearwater XML record without a water temperature: the sample keeps the last reading (the
// records before the first reading take that one), and a dive without any reading has no
// temperature profile.

#include "BluetoothTestSupport.h"

#include "bluetooth/THImporter_Shearwater.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "samples/THSampleOptions.h"

#include <gtest/gtest.h>

#include <QFile>

#include <optional>
#include <vector>

namespace {

// Checks how gaps in the water temperature are filled, by importing small one-dive files into the
// test store. The helper writes a log with one record for each list entry, runs the importer on it
// and returns the stored dive, or null if none has the expected identifier. The test then reads
// samples, range and flags from that dive.
class ShearwaterXMLTemperatureTest : public THDownloadTest::DownloadStoreTest {
protected:
    // One dive of records 10 s apart; an absent temperature writes no waterTemp element.
    THDive *imported(const QString &serial, const std::vector<std::optional<int>> &temperatures)
    {
        QString records;
        // Counts seconds, as the file written below is version 3.
        int time = 0;
        for (const std::optional<int> &t : temperatures) {
            records += QStringLiteral("<diveLogRecord><currentTime>%1</currentTime><fractionO2>0.21</fractionO2>"
                                      "<currentDepth>12</currentDepth>")
                           .arg(time);
            // An empty optional is a record without a reading, so 0 can still be passed as a real
            // temperature.
            if (t)
                records += QStringLiteral("<waterTemp>%1</waterTemp>").arg(*t);
            records += QStringLiteral("</diveLogRecord>");
            time += 10;
        }
        const QString path = m_dir.filePath(serial + QStringLiteral(".xml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<?xml version=\"1.0\"?><dive version=\"3\"><diveLog><logVersion>5</logVersion>"
                                  "<startDate>1/2/2015 10:20:30</startDate><computerSerial>%1</computerSerial>"
                                  "<diveLogRecords>%2</diveLogRecords></diveLog></dive>")
                       .arg(serial, records)
                       .toUtf8());
        // Closed before the run because the object lives on in this function, and text still in
        // its buffer would not reach the importer.
        file.close();

        THDownloadTest::RecordingHost host(nullptr);
        auto importer = std::make_shared<THImporter_Shearwater>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(QStringLiteral("THImporterShearwaterXML"));
        importer->setDocuments({path});
        EXPECT_TRUE(runToEnd(importer, host));
        // The start is the same in every call, so two calls in one test need different serials.
        const QString identifier = serial + QStringLiteral("-20150201102030");
        for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (static_cast<THDive *>(d)->identifier() == identifier)
                return static_cast<THDive *>(d);
        return nullptr;
    }
};

TEST_F(ShearwaterXMLTemperatureTest, ARecordWithoutATemperatureStoresNone)
{
    // Before the first reading, between two readings and after the last one.
    THDive *mixed = imported(QStringLiteral("MIXED"), {std::nullopt, 14, std::nullopt, std::nullopt, 10, std::nullopt});
    ASSERT_NE(mixed, nullptr);
    std::vector<float> temps;
    for (const THSample &s : mixed->actualSamples())
        temps.push_back(s.temp);
    // The first 14 also fills the record before it, the two gaps after it keep 14, and the last
    // gap keeps 10.
    EXPECT_EQ(temps, (std::vector<float>{14, 14, 14, 14, 10, 10}));
    EXPECT_EQ(mixed->valueForKey(QStringLiteral("tempLow")).toDouble(), 10.0);
    EXPECT_EQ(mixed->valueForKey(QStringLiteral("tempHigh")).toDouble(), 14.0);
    EXPECT_NE(mixed->sampleOptions() & THSampleOptionTemp, 0);

    // With no reading to carry forward or back, the temperature bit stays clear and hasTemp is
    // false.
    THDive *none = imported(QStringLiteral("NONE"), {std::nullopt, std::nullopt});
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->sampleOptions() & THSampleOptionTemp, 0);
    EXPECT_FALSE(none->valueForKey(QStringLiteral("hasTemp")).toBool());
}

}
