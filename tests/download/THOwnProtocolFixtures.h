#pragma once

// Dive bytes of the AV1 and the Cobalt, written from their layouts for the tests.

#include <QByteArray>
#include <QString>
#include <vector>

namespace THDownloadTest {

// An AV1 profile stream.
struct AV1Profile {
    QByteArray bytes;
    AV1Profile &depths(std::initializer_list<int> metres)
    {
        for (int m : metres)
            bytes.append(char(m));
        return *this;
    }
    AV1Profile &temperature(int celsius) { return raw({0xF1, celsius}); }
    AV1Profile &gas(int oxygen, int helium) { return raw({0xF4, helium, 0, oxygen}); }
    AV1Profile &mode(int value) { return raw({0xF5, value}); }
    AV1Profile &alarm(int code) { return raw({0xF6, code}); }
    AV1Profile &sensors(int a, int b, int c) { return raw({0xF8, a, b, c}); }
    AV1Profile &raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.append(char(v));
        return *this;
    }
};

// A Cobalt dive record with its checksum.
struct CobaltRecord {
    QString serial = QStringLiteral("AB12CD34");
    int year = 2023, month = 6, day = 4, hour = 9, minute = 5;
    int interval = 10;
    int mode = 0;
    int surface = 1013; // millibar
    QString owner = QStringLiteral("  Jane Diver  ");
    int maxPressure = 3000;
    int cns = 12;
    int tankKind = 1, tankFirst = 12, tankSecond = 232;
    struct Mix {
        int number, oxygen, helium;
        bool sensor = false;
    };
    std::vector<Mix> mixes{{1, 21, 0}};
    int switches = 0;
    struct Segment {
        int pressure = 2000; // millibar
        int cylinder = 3000; // psi
        int mix = 1;
        int ndt = 50;
        int fahrenheit = 68;
        int ppo2 = 3; // tenths
        bool gasSwitch = false;
        int alarms = 0;
    };
    std::vector<Segment> segments;
    // Overrides of the counts in the header (a damaged record); -1 keeps the real ones.
    int claimedSegments = -1;

    CobaltRecord &addSegments(int count, const Segment &segment)
    {
        for (int i = 0; i < count; ++i)
            segments.push_back(segment);
        return *this;
    }
    CobaltRecord &addSegments(int count);
    QByteArray bytes() const;
};

// A Cobalt version reply with its checksum.
QByteArray cobaltVersion(const QString &serial, int firmware, int model, int size = 18);

}
