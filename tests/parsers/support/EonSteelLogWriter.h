#pragma once

// Writes Suunto EON Steel logs for the tests: the self-describing stream of descriptor entries
// (a wire type id with a path and a wire type, or a group of member ids) each followed by its
// data records.

#include <QByteArray>
#include <QList>
#include <QString>

namespace EonSteelLog {

class Writer {
public:
    // A log with its 12-byte preamble and no entries.
    Writer();

    // An entry describing the value of wire id: "<PTH>path" and "<FRM>type" lines.
    Writer &describe(int id, const QString &path, const QString &type);
    // An entry declaring wire id as a group of member ids.
    Writer &group(int id, const QList<int> &members);
    // A data record of wire id after the last entry.
    Writer &record(int id, const QByteArray &data);
    // Raw bytes, for damaged logs.
    Writer &raw(const QByteArray &bytes);

    // Header values: a descriptor for the path and one record of its value.
    Writer &text(int id, const QString &path, const QString &value);
    Writer &u32(int id, const QString &path, quint32 value);
    Writer &u16(int id, const QString &path, unsigned value);
    Writer &u8(int id, const QString &path, unsigned value);
    Writer &i8(int id, const QString &path, int value);
    Writer &f32(int id, const QString &path, float value);

    // The header of a usual dive: device name and serial, start, duration, depths, interval,
    // dive mode and algorithm.
    Writer &standardHeader(const QString &dateTime = QStringLiteral("2016-03-28T10:12:34.500"),
                           const QString &serial = QStringLiteral("1234"),
                           const QString &diveMode = QStringLiteral("Air"), quint32 durationSeconds = 2400);

    QByteArray bytes() const { return m_bytes; }

private:
    void appendLength(qint64 length);
    QByteArray m_bytes;
};

// Wire ids and paths the tests use for sample fields.
namespace Id {
enum : int {
    Time = 2,
    Depth = 3,
    Temperature = 4,
    NoDecTime = 5,
    Ceiling = 6,
    TimeToSurface = 7,
    AbsPressure = 9,
    AlarmType = 20,
    AlarmActive = 21,
    WarningType = 22,
    WarningActive = 23,
    GasSwitch = 24,
    CylinderGas = 25,
    CylinderPressure = 26,
    Bookmark = 27,
    GasState = 30,
    GasOxygen = 31,
    GasHelium = 32,
    GasTankSize = 33,
    GasFillPressure = 34,
    GasStartPressure = 35,
    GasEndPressure = 36,
    SampleGroup = 40,
    CylinderGroup = 41,
    // Above 254: written with the two-byte id form.
    Wide = 300,
};
}

// Describes the sample and gas fields above (time, depth, temperature, no-deco time, ceiling,
// time to surface, alarms, warnings, gas switch, cylinder, bookmark, gas states) and the groups:
// SampleGroup = time, depth, temperature, no-deco time, ceiling, time to surface;
// CylinderGroup = cylinder gas number, cylinder pressure. Alarms, warnings, gas switches,
// bookmarks and gas states come as records of their own field, as the computers write them.
void describeFields(Writer &writer);

// Records of the groups above.
QByteArray sampleRecord(unsigned timeDelta, unsigned depthCm, int temperatureTenths, int noDecoSeconds = 3600,
                        unsigned ceilingCm = 0xFFFF, unsigned timeToSurface = 0xFFFF);
QByteArray cylinderRecord(unsigned gasNumber, unsigned centibar);

// One gas of the header: state, oxygen, helium, tank size (litres) and fill pressure (bar).
void addGas(Writer &writer, unsigned oxygen, unsigned helium, float tankSize, float fillPressure);

}
