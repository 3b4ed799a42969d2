// Every decoder of this layer that stores sample temperatures, fed its format's "no reading"
// value: the sample keeps the last reading (the samples before the first reading take that
// one), and a dive whose samples hold no reading at all has no temperature profile.

#include "download/THDM4Database.h"
#include "download/THSDMDocument.h"
#include "download/THSuuntoFiles.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// One temperature per sample, in the format's own encoding; what the decoder stored.
using DecodeTemperatures = std::function<THDecodedDive(const std::vector<int> &temperatures)>;

THDecodedDive sdmDive(const std::vector<int> &temperatures)
{
    QString samples;
    int time = 0;
    for (const int t : temperatures) {
        samples += QStringLiteral("<SAMPLE><SAMPLETIME>%1</SAMPLETIME><DEPTH>5,5</DEPTH><PRESSURE>0</PRESSURE>"
                                  "<TEMPERATURE>%2</TEMPERATURE><BOOKMARK></BOOKMARK></SAMPLE>")
                       .arg(time)
                       .arg(t);
        time += 30;
    }
    const QByteArray file = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><SUUNTO><MSG>"
                                           "<DATE>17.05.2011</DATE><TIME>11:01:00</TIME><WRISTOPID>9</WRISTOPID>"
                                           "<DEVICEMODEL>Vyper</DEVICEMODEL><WATERTEMPMAXDEPTH>12</WATERTEMPMAXDEPTH>"
                                           "<WATERTEMPATEND>12</WATERTEMPATEND>%1</MSG></SUUNTO>")
                                .arg(samples)
                                .toLatin1();
    THSDMDocument document;
    QString error;
    EXPECT_TRUE(THSDMDocument::read(file, document, &error)) << error.toStdString();
    return THSuuntoFiles::decodeSDM(document).dive;
}

// A DM4 row whose sample blob is of version 1 (16-byte records, the temperature in byte 10).
THDecodedDive dm4Dive(const std::vector<int> &temperatures)
{
    THDM4DiveRow row;
    row.startTime = 1305630060;
    row.serialNumber = QStringLiteral("77");
    row.sampleInterval = 10;
    row.sampleBlob = QByteArray(1, char(1));
    for (const int t : temperatures) {
        QByteArray record(16, '\0');
        const float depth = 5.5f;
        std::memcpy(record.data() + 2, &depth, sizeof depth);
        record[10] = char(t);
        row.sampleBlob.append(record);
    }
    return THSuuntoFiles::decodeDM4Row(row).dive;
}

struct NoReadingCase {
    const char *reader;
    DecodeTemperatures decode;
    int noReading; // the format's "no reading"
};

TEST(NoTemperatureReadingTest, ASampleWithoutAReadingStoresNone)
{
    const NoReadingCase cases[] = {
        {"SDM file of an SDE archive", sdmDive, 0},
        {"DM4 sample blob, version 1", dm4Dive, 0x7F},
    };
    for (const NoReadingCase &c : cases) {
        SCOPED_TRACE(c.reader);
        // Before the first reading, between two readings and after the last one.
        const THDecodedDive mixed = c.decode({c.noReading, 14, c.noReading, c.noReading, 10, c.noReading});
        ASSERT_TRUE(mixed.succeeded());
        std::vector<float> temps;
        for (const THSample &s : mixed.samples)
            temps.push_back(s.temp);
        EXPECT_EQ(temps, (std::vector<float>{14, 14, 14, 14, 10, 10}));
        EXPECT_TRUE(mixed.hasTemp.valueOr(false));
        EXPECT_EQ(mixed.tempLow.valueOr(0), 10.0);
        EXPECT_EQ(mixed.tempHigh.valueOr(0), 14.0);

        // No reading at all: no temperature profile.
        const THDecodedDive none = c.decode({c.noReading, c.noReading, c.noReading});
        ASSERT_TRUE(none.succeeded());
        ASSERT_EQ(none.samples.size(), 3u);
        EXPECT_FALSE(none.hasTemp.valueOr(false));
    }
}

}
