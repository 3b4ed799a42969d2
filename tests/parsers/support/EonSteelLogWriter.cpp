#include "EonSteelLogWriter.h"

#include "BrandLogBytes.h"

#include <QStringList>

namespace EonSteelLog {

namespace {

const QString kSamples = QStringLiteral("sml.DeviceLog.Samples.Sample.");
const QString kGases = QStringLiteral("sml.DeviceLog.Header.Diving.Gases.Gas.");

}

Writer::Writer() : m_bytes(12, '\0')
{
    // The preamble: the computer's clock, then the stream's tag.
    BrandLog::putU32(m_bytes, 0, 0x5B8BCCD2);
    m_bytes.replace(4, 4, QByteArrayLiteral("SBEM"));
}

void Writer::appendLength(qint64 length)
{
    if (length < 0xFF) {
        BrandLog::appendU8(m_bytes, unsigned(length));
    } else {
        BrandLog::appendU8(m_bytes, 0xFF);
        BrandLog::appendU32(m_bytes, quint32(length));
    }
}

Writer &Writer::describe(int id, const QString &path, const QString &type)
{
    const QByteArray text = (QStringLiteral("<PTH>") + path + QStringLiteral("\n<FRM>") + type).toUtf8() + '\0';
    BrandLog::appendU8(m_bytes, 0);
    appendLength(2 + text.size());
    BrandLog::appendU16(m_bytes, unsigned(id));
    m_bytes += text;
    return *this;
}

Writer &Writer::group(int id, const QList<int> &members)
{
    QStringList parts;
    for (int member : members)
        parts << QString::number(member);
    const QByteArray text = (QStringLiteral("<GRP>") + parts.join(QLatin1Char(','))).toUtf8() + '\0';
    BrandLog::appendU8(m_bytes, 0);
    appendLength(2 + text.size());
    BrandLog::appendU16(m_bytes, unsigned(id));
    m_bytes += text;
    return *this;
}

Writer &Writer::record(int id, const QByteArray &data)
{
    if (id < 0xFF) {
        BrandLog::appendU8(m_bytes, unsigned(id));
    } else {
        BrandLog::appendU8(m_bytes, 0xFF);
        BrandLog::appendU16(m_bytes, unsigned(id));
    }
    appendLength(data.size());
    m_bytes += data;
    return *this;
}

Writer &Writer::raw(const QByteArray &bytes)
{
    m_bytes += bytes;
    return *this;
}

Writer &Writer::text(int id, const QString &path, const QString &value)
{
    return describe(id, path, QStringLiteral("utf8")).record(id, value.toUtf8() + '\0');
}

Writer &Writer::u32(int id, const QString &path, quint32 value)
{
    return describe(id, path, QStringLiteral("uint32")).record(id, BrandLog::le32(value));
}

Writer &Writer::u16(int id, const QString &path, unsigned value)
{
    return describe(id, path, QStringLiteral("uint16")).record(id, BrandLog::le16(value));
}

Writer &Writer::u8(int id, const QString &path, unsigned value)
{
    return describe(id, path, QStringLiteral("uint8")).record(id, QByteArray(1, char(value)));
}

Writer &Writer::i8(int id, const QString &path, int value)
{
    return describe(id, path, QStringLiteral("int8")).record(id, QByteArray(1, char(value)));
}

Writer &Writer::f32(int id, const QString &path, float value)
{
    return describe(id, path, QStringLiteral("float32,precision=2")).record(id, BrandLog::f32(value));
}

Writer &Writer::standardHeader(const QString &dateTime, const QString &serial, const QString &diveMode,
                               quint32 durationSeconds)
{
    return text(0x133, QStringLiteral("sml.DeviceLog.Device.Name"), QStringLiteral("Suunto EON Steel"))
        .text(0x134, QStringLiteral("sml.DeviceLog.Device.SerialNumber"), serial)
        .text(0x104, QStringLiteral("sml.DeviceLog.Header.DateTime"), dateTime)
        .text(0x132, QStringLiteral("sml.DeviceLog.Header.Diving.Algorithm"), QStringLiteral("Suunto Fused RGBM"))
        .u8(0x110, QStringLiteral("sml.DeviceLog.Header.SampleInterval"), 10)
        .i8(0x111, QStringLiteral("sml.DeviceLog.Header.Diving.Conservatism"), 0)
        .text(0x105, QStringLiteral("sml.DeviceLog.Header.Diving.DiveMode"), diveMode)
        .u32(0x106, QStringLiteral("sml.DeviceLog.Header.Duration"), durationSeconds)
        .f32(0x10A, QStringLiteral("sml.DeviceLog.Header.Depth.Avg"), 12.5f)
        .f32(0x10B, QStringLiteral("sml.DeviceLog.Header.Depth.Max"), 21.25f)
        .f32(0x12A, QStringLiteral("sml.DeviceLog.Header.Diving.EndTissue.CNS"), 0.04f);
}

void describeFields(Writer &writer)
{
    writer
        .describe(Id::Time, QStringLiteral("sml.DeviceLog.Samples+Sample.Time"), QStringLiteral("duint16,precision=3"))
        .describe(Id::Depth, kSamples + QStringLiteral("Depth"), QStringLiteral("uint16,precision=2"))
        .describe(Id::Temperature, kSamples + QStringLiteral("Temperature"), QStringLiteral("int16,precision=2"))
        .describe(Id::NoDecTime, kSamples + QStringLiteral("NoDecTime"), QStringLiteral("int16,nillable=-1"))
        .describe(Id::Ceiling, kSamples + QStringLiteral("Ceiling"), QStringLiteral("uint16,precision=2"))
        .describe(Id::TimeToSurface, kSamples + QStringLiteral("TimeToSurface"), QStringLiteral("uint16"))
        .describe(Id::AbsPressure, kSamples + QStringLiteral("DeviceInternalAbsPressure"), QStringLiteral("uint16"))
        .describe(Id::AlarmType, kSamples + QStringLiteral("Events+Alarm.Type"), QStringLiteral("enum:0=Mandatory"))
        .describe(Id::AlarmActive, kSamples + QStringLiteral("Events.Alarm.Active"), QStringLiteral("bool"))
        .describe(Id::WarningType, kSamples + QStringLiteral("Events+Warning.Type"), QStringLiteral("enum:0=ICD"))
        .describe(Id::WarningActive, kSamples + QStringLiteral("Events.Warning.Active"), QStringLiteral("bool"))
        .describe(Id::GasSwitch, kSamples + QStringLiteral("Events.GasSwitch.GasNumber"), QStringLiteral("uint16"))
        .describe(Id::CylinderGas, kSamples + QStringLiteral("Cylinders+Cylinder.GasNumber"), QStringLiteral("uint8"))
        .describe(Id::CylinderPressure, kSamples + QStringLiteral("Cylinders.Cylinder.Pressure"),
                  QStringLiteral("uint16,nillable=65535"))
        .describe(Id::Bookmark, kSamples + QStringLiteral("Events+Bookmark.Name"), QStringLiteral("utf8"))
        .describe(Id::GasState, QStringLiteral("sml.DeviceLog.Header.Diving.Gases+Gas.State"),
                  QStringLiteral("enum:0=Off,1=Primary"))
        .describe(Id::GasOxygen, kGases + QStringLiteral("Oxygen"), QStringLiteral("uint8,precision=2"))
        .describe(Id::GasHelium, kGases + QStringLiteral("Helium"), QStringLiteral("uint8,precision=2"))
        .describe(Id::GasTankSize, kGases + QStringLiteral("TankSize"), QStringLiteral("float32,precision=5"))
        .describe(Id::GasFillPressure, kGases + QStringLiteral("TankFillPressure"), QStringLiteral("float32"))
        .describe(Id::GasStartPressure, kGases + QStringLiteral("StartPressure"), QStringLiteral("float32"))
        .describe(Id::GasEndPressure, kGases + QStringLiteral("EndPressure"), QStringLiteral("float32"))
        .group(Id::SampleGroup, {Id::Time, Id::Depth, Id::Temperature, Id::NoDecTime, Id::Ceiling, Id::TimeToSurface})
        .group(Id::CylinderGroup, {Id::CylinderGas, Id::CylinderPressure});
}

QByteArray sampleRecord(unsigned timeDelta, unsigned depthCm, int temperatureTenths, int noDecoSeconds,
                        unsigned ceilingCm, unsigned timeToSurface)
{
    QByteArray data;
    BrandLog::appendU16(data, timeDelta);
    BrandLog::appendU16(data, depthCm);
    BrandLog::appendU16(data, unsigned(temperatureTenths) & 0xFFFF);
    BrandLog::appendU16(data, unsigned(noDecoSeconds) & 0xFFFF);
    BrandLog::appendU16(data, ceilingCm);
    BrandLog::appendU16(data, timeToSurface);
    return data;
}

QByteArray cylinderRecord(unsigned gasNumber, unsigned centibar)
{
    QByteArray data;
    BrandLog::appendU8(data, gasNumber);
    BrandLog::appendU16(data, centibar);
    return data;
}

void addGas(Writer &writer, unsigned oxygen, unsigned helium, float tankSize, float fillPressure)
{
    writer.record(Id::GasState, QByteArray(1, '\x01'))
        .record(Id::GasOxygen, QByteArray(1, char(oxygen)))
        .record(Id::GasHelium, QByteArray(1, char(helium)))
        .record(Id::GasTankSize, BrandLog::f32(tankSize))
        .record(Id::GasFillPressure, BrandLog::f32(fillPressure));
}

}
