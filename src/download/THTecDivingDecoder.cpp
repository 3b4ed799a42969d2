#include "THTecDivingDecoder.h"

#include "parsers/THByteReader.h"
#include "parsers/THMachineZone.h"
#include "platform/THLog.h"

#include <QTimeZone>
#include <algorithm>

namespace THTecDivingDecoder {

namespace {

// ASCII bytes up to the first zero byte.
QString textUpToZero(const QByteArray &bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

}

QString modelName(const QByteArray &data)
{
    // The name runs into the date bytes when it has no zero byte; it never reaches past the
    // header.
    const THByteReader in(data);
    return textUpToZero(in.bytes(0, std::min<qint64>(in.size(), kSamplesOffset)));
}

QString serialText(const QByteArray &data)
{
    const THByteReader in(data);
    QByteArray serial;
    for (int group = 0; group < 3; ++group) {
        if (group > 0)
            serial.append('-');
        serial.append(in.bytes(32 + 8 * group, 8));
    }
    return textUpToZero(serial);
}

QString identifierFor(const QByteArray &data, const QString &serial)
{
    const THByteReader in(data);
    return QString::asprintf("%04d%02d%02d%02d%02d%02d-", 2000 + in.u8(2), in.u8(3), in.u8(4), in.u8(5), in.u8(6),
                             in.u8(7))
           + serial;
}

THDecodedDive decode(const QByteArray &data, const QString &computer)
{
    THDecodedDive dive;
    const THByteReader in(data);
    const QString serial = serialText(data);
    dive.identifier = identifierFor(data, serial);
    const QDate date(2000 + in.u8(2), in.u8(3), in.u8(4));
    const QTime time(in.u8(5), in.u8(6), in.u8(7));
    if (!in.has(0, kSamplesOffset) || !date.isValid() || !time.isValid()) {
        THLog(QStringLiteral("[DCEU] The dive of %1 bytes has no whole header or no real date.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    // The computer's clock is this machine's zone.
    dive.start = THDecodedStart::wallClock(date, time, THMachineZone::zone());

    const qint64 interval = in.u8(47);
    // The count the header gives, held to the samples the bytes hold.
    const qint64 count = std::min<qint64>(in.beBits(36, 4), (in.size() - kSamplesOffset) / 8);
    double tempLow = 0, tempHigh = 0;
    for (qint64 k = 0; k < count; ++k) {
        const qint64 offset = kSamplesOffset + 8 * k;
        THSample sample;
        sample.time = float(k * interval);
        sample.depth = float(in.beBits(offset + 2, 2) / 10.0);
        sample.temp = float(in.i8(offset));
        sample.ppo2 = float(in.u8(offset + 1) / 10.0);
        tempLow = k == 0 ? sample.temp : std::min(tempLow, double(sample.temp));
        tempHigh = k == 0 ? sample.temp : std::max(tempHigh, double(sample.temp));
        dive.samples.push_back(sample);
    }

    const std::uint32_t surface = in.beBits(19, 4);
    dive.profileBlob = THProfileBlob::Version1;
    dive.averageDepth = in.beBits(27, 2) / 100.0;
    dive.maxDepth = in.beBits(29, 2) / 10.0;
    dive.tempHigh = double(int(tempHigh));
    dive.tempLow = double(int(tempLow));
    dive.sampleInterval = double(interval);
    dive.totalDuration = int(in.beBits(23, 2)) * 60;
    dive.computer = computer;
    dive.computerSerial = serial;
    dive.surfaceInterval = surface < 86401 ? double(surface) : 0.0;
    dive.hasTemp = true;
    dive.hasPPO2 = true;
    dive.rawData = data;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return dive;
}

}
