#include "THParserShearwaterPredator.h"

#include "model/THEventType.h"
#include "parsers/THByteReader.h"
#include "parsers/THParserShearwater.h"
#include "platform/THLocalization.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <QTimeZone>

namespace {

constexpr double kPredatorSampleSeconds = 10;
constexpr double kFoot = THUnitConstants::kMetresPerFoot;

bool predatorAllZero(const THByteReader &reader, qint64 offset, qint64 length)
{
    for (qint64 i = 0; i < length; ++i)
        if (reader.u8(offset + i) != 0)
            return false;
    return true;
}

QString decoModelText(int model)
{
    switch (model) {
    case 0:
        return THLocalized(QStringLiteral("DecoModelGF"));
    case 1:
        return THLocalized(QStringLiteral("DecoModelVPMB"));
    case 2:
        return THLocalized(QStringLiteral("DecoModelVPMBGFS"));
    default:
        return QString();
    }
}

}

THParserShearwaterPredator::Layout THParserShearwaterPredator::layoutFor(const QString &model, const QByteArray &record)
{
    const qsizetype n = record.size();
    Layout layout;
    if (model == QLatin1String("Petrel") || model == QLatin1String("Petrel 2") || model == QLatin1String("Perdix")) {
        layout = Layout{32, n - 256, true};
    } else if (model == QLatin1String("NERD")) {
        layout = Layout{32, n - 256, false};
    } else {
        // The Predator's own records: 16 bytes; the final block is there when it opens FF FD.
        const THByteReader reader(record);
        const bool final =
            reader.has(n - blockSize, 2) && reader.u8(n - blockSize) == 0xFF && reader.u8(n - blockSize + 1) == 0xFD;
        layout = Layout{16, final ? n - 256 : n - blockSize, false};
    }
    return layout;
}

bool THParserShearwaterPredator::isComplete(const QString &model, const QByteArray &record)
{
    return record.size() >= minimumSize && layoutFor(model, record).samplesEnd >= blockSize;
}

QDateTime THParserShearwaterPredator::clockStart(const QByteArray &record)
{
    const THByteReader reader(record);
    return QDateTime::fromSecsSinceEpoch(qint64(reader.beBits(12, 4)), QTimeZone::utc());
}

QString THParserShearwaterPredator::clockDigits(const QDateTime &start)
{
    const QDate d = start.date();
    const QTime t = start.time();
    auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char(' ')), two(d.month()), two(d.day()), two(t.hour()),
             two(t.minute()), two(t.second()));
}

QString THParserShearwaterPredator::identifierFor(const QDateTime &start, const QString &serial)
{
    return clockDigits(start) + QLatin1Char('-') + serial;
}

THDecodedDive THParserShearwaterPredator::decode(const QByteArray &record, const THDecodeContext &context)
{
    THDecodedDive dive;
    dive.rawData = record;
    if (!isComplete(context.device, record))
        return dive.fail(QStringLiteral("The dive record is too short (%1 bytes).").arg(record.size()));

    const THByteReader reader(record);
    const bool imperial = reader.u8(8) == 1;
    const QDateTime start = clockStart(record);
    dive.identifier = identifierFor(start, context.serial);
    dive.start = THDecodedStart::wallClock(start.date(), start.time());

    const int surfaceMinutes = reader.beBits(6, 2);
    dive.surfaceInterval = double(surfaceMinutes > 1440 ? 0 : surfaceMinutes);
    dive.sampleInterval = kPredatorSampleSeconds;
    const QString deco = decoModelText(reader.u8(67));
    if (!deco.isEmpty())
        dive.decoModel = deco;
    const int tailSamples = int(reader.beBits(78, 2)) / 10;

    const Layout layout = layoutFor(context.device, record);
    const qsizetype closing = layout.samplesEnd;
    double maxDepth = reader.beBits(closing + 4, 2) * (imperial ? kFoot : 1.0);
    const double setPointLow = reader.u8(17) / 100.0;
    const double setPointHigh = reader.u8(18) / 100.0;

    // The samples: whole records between the opening and the closing block; groups of 16 zero
    // bytes between them are passed over.
    double sumOfDepths = 0;
    THSampleTemperatures::Range temperatures;
    double gasTime = 0;
    double time = 0;
    int ndl = 99;
    bool previousHigh = false;
    int previousOxygen = 0;
    int previousHelium = 0;
    qsizetype offset = blockSize;
    while (offset < closing) {
        if (predatorAllZero(reader, offset, 16)) {
            offset += 16;
            continue;
        }
        if (offset + layout.recordSize > closing)
            break;
        const double depth = reader.beBits(offset, 2) / 10.0 * (imperial ? kFoot : 1.0);
        if (reader.beBits(offset + 2, 2) == 0)
            ndl = reader.u8(offset + 9);
        const double ppo2 = reader.u8(offset + 6) / 100.0;
        const int oxygen = reader.u8(offset + 7);
        const int helium = reader.u8(offset + 8);
        const bool high = (reader.u8(offset + 11) & 0x04) != 0;
        double temperature = THParserShearwater::temperatureFromByte(reader.u8(offset + 13));
        if (imperial)
            temperature = THUnitConstants::celsiusFromFahrenheit(temperature);

        if (!dive.samples.empty()) {
            if (high != previousHigh) {
                if (high)
                    dive.addEvent(THEventTypeSetPointHigh, time,
                                  THLocalized(QStringLiteral("SetPointHigh")).arg(setPointHigh, 0, 'f', 2));
                else
                    dive.addEvent(THEventTypeSetPointLow, time,
                                  THLocalized(QStringLiteral("SetPointLow")).arg(setPointLow, 0, 'f', 2));
            }
            if (oxygen != previousOxygen || helium != previousHelium) {
                dive.tanks.push_back(
                    THDecodedTank{double(previousOxygen), double(previousHelium), 0.0, 0.0, gasTime, {}});
                THDecodedEvent sw{THEventTypeGasChange, time, QString(), int(dive.tanks.size())};
                dive.events.push_back(sw);
                gasTime = 0;
            }
        }
        temperatures.widen(temperature);
        sumOfDepths += depth;
        maxDepth = qMax(maxDepth, depth);

        THSample sample;
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.time = float(time);
        sample.ppo2 = float(ppo2);
        sample.ndt = ndl;
        dive.samples.push_back(sample);
        previousHigh = high;
        previousOxygen = oxygen;
        previousHelium = helium;
        gasTime += kPredatorSampleSeconds;
        time += kPredatorSampleSeconds;
        offset += layout.recordSize;
    }

    // The surface tail: with bottom time preferred, trailing samples at the surface go (at most
    // P - 1 of them for a tail of P samples; all of them when the tail is unknown).
    if (layout.trimAllowed && context.preferBottomTime && tailSamples != 1) {
        int removed = 0;
        while (!dive.samples.empty() && dive.samples.back().depth <= 0
               && (tailSamples == 0 || removed < tailSamples - 1)) {
            dive.samples.pop_back();
            gasTime -= kPredatorSampleSeconds;
            ++removed;
        }
    }
    dive.tanks.push_back(THDecodedTank{double(previousOxygen), double(previousHelium), 0.0, 0.0, gasTime, {}});

    const auto count = qsizetype(dive.samples.size());
    dive.totalDuration = int(count * kPredatorSampleSeconds);
    dive.averageDepth = sumOfDepths / double(count == 0 ? 1 : count);
    dive.maxDepth = maxDepth;
    dive.gasModelFromTanks = true;
    dive.hasTemp = true;
    dive.hasNDT = true;
    dive.hasPPO2 = true;
    dive.cns = double(reader.beBits(closing + 10, 2));
    dive.setPointHigh = setPointHigh;
    dive.setPointLow = setPointLow;
    dive.tempHigh.setOptional(temperatures.high);
    dive.tempLow.setOptional(temperatures.low);
    dive.profileBlob = THProfileBlob::Version1;
    return dive;
}
