#include "ShearwaterEncoder.h"

namespace ShearwaterTest {

QByteArray chain(const QByteArray &plain)
{
    QByteArray out = plain;
    for (qsizetype i = 32; i < plain.size(); ++i)
        out[i] = char(plain.at(i) ^ plain.at(i - 32));
    return out;
}

QByteArray compress(const QByteArray &bytes, bool endCode)
{
    std::vector<unsigned> codes;
    for (qsizetype i = 0; i < bytes.size();) {
        if (bytes.at(i) != 0) {
            codes.push_back(0x100u | quint8(bytes.at(i)));
            ++i;
            continue;
        }
        unsigned run = 0;
        while (i < bytes.size() && bytes.at(i) == 0 && run < 255) {
            ++run;
            ++i;
        }
        codes.push_back(run);
    }
    if (endCode)
        codes.push_back(0);

    QByteArray out((qsizetype(codes.size()) * 9 + 7) / 8, '\0');
    qsizetype position = 0;
    for (unsigned code : codes) {
        for (int bit = 8; bit >= 0; --bit, ++position)
            if (code & (1u << bit))
                out[position / 8] = char(quint8(out.at(position / 8)) | (0x80 >> (position % 8)));
    }
    return out;
}

QByteArray encode(const QByteArray &plain)
{
    return compress(chain(plain));
}

void put16(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xFF);
}

void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    put16(bytes, at, quint16(value >> 16));
    put16(bytes, at + 2, quint16(value & 0xFFFF));
}

namespace {

// The sample fields at their places; base is the offset of the depth word (0 in the older
// layout, 1 in a native dive-sample record).
void writeSample(QByteArray &bytes, qsizetype at, int base, const Sample &s)
{
    put16(bytes, at + base + 0, s.depth);
    put16(bytes, at + base + 2, s.stopDepth);
    put16(bytes, at + base + 4, s.tts);
    bytes[at + base + 6] = char(s.ppo2);
    bytes[at + base + 7] = char(s.oxygen);
    bytes[at + base + 8] = char(s.helium);
    bytes[at + base + 9] = char(s.ndt);
    bytes[at + base + 11] = char(s.status);
    bytes[at + base + 13] = char(s.temperature);
    put16(bytes, at + base + 19, s.transmitter2);
    put16(bytes, at + base + 27, s.transmitter1);
}

}

QByteArray RleLog::plain() const
{
    QByteArray header(128, '\0');
    header[4] = char(gfLow);
    header[5] = char(gfHigh);
    put16(header, 6, surfaceInterval);
    header[8] = char(units);
    put32(header, 12, start);
    header[17] = char(setPointLow);
    header[18] = char(setPointHigh);
    header[67] = char(decoModel);
    header[68] = char(vpmConservatism);
    put16(header, 78, endDelay);
    header[127] = char(logVersion);

    QByteArray body;
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t e : emptyBlocksBefore)
            if (e == i)
                body.append(QByteArray(16, '\0'));
        QByteArray sample(32, '\0');
        writeSample(sample, 0, 0, samples[i]);
        body.append(sample);
    }

    QByteArray closing(256, '\0');
    put16(closing, 10, cns);
    closing[128 + 13] = char(product);
    return header + body + closing;
}

QByteArray PnfLog::record(quint8 type)
{
    QByteArray r(32, '\0');
    r[0] = char(type);
    return r;
}

PnfLog &PnfLog::add(const QByteArray &r)
{
    records.push_back(r);
    return *this;
}

PnfLog &PnfLog::opening0(quint32 start, quint8 units, quint16 surfaceInterval, quint8 gfLow, quint8 gfHigh,
                         quint8 setPointLow, quint8 setPointHigh)
{
    QByteArray r = record(0x10);
    r[4] = char(gfLow);
    r[5] = char(gfHigh);
    put16(r, 6, surfaceInterval);
    r[8] = char(units);
    put32(r, 12, start);
    r[17] = char(setPointLow);
    r[18] = char(setPointHigh);
    return add(r);
}

PnfLog &PnfLog::opening1(quint16 surfacePressure)
{
    QByteArray r = record(0x11);
    put16(r, 16, surfacePressure);
    return add(r);
}

PnfLog &PnfLog::opening2(quint8 vpmConservatism)
{
    QByteArray r = record(0x12);
    r[19] = char(vpmConservatism);
    return add(r);
}

PnfLog &PnfLog::opening3(quint16 density)
{
    QByteArray r = record(0x13);
    put16(r, 3, density);
    return add(r);
}

PnfLog &PnfLog::opening4(quint8 diveMode, quint8 logVersion)
{
    QByteArray r = record(0x14);
    r[1] = char(diveMode);
    r[16] = char(logVersion);
    return add(r);
}

PnfLog &PnfLog::opening5(quint16 intervalMilliseconds)
{
    QByteArray r = record(0x15);
    put16(r, 23, intervalMilliseconds);
    return add(r);
}

PnfLog &PnfLog::closing0(quint16 cns)
{
    QByteArray r = record(0x20);
    put16(r, 10, cns);
    return add(r);
}

PnfLog &PnfLog::closing1(quint8 decoModel, quint16 endDelay, quint8 type)
{
    QByteArray r = record(type);
    r[18] = char(decoModel);
    put16(r, 29, endDelay);
    return add(r);
}

PnfLog &PnfLog::info(quint8 kind, quint8 category)
{
    QByteArray r = record(0x30);
    r[1] = char(kind);
    r[15] = char(category);
    return add(r);
}

PnfLog &PnfLog::diveSample(const Sample &sample)
{
    QByteArray r = record(0x01);
    writeSample(r, 0, 1, sample);
    return add(r);
}

PnfLog &PnfLog::freedive(const std::vector<Freedive> &subSamples, int stopAt)
{
    QByteArray r(32, '\0');
    for (int i = 0; i < 4 && i < int(subSamples.size()); ++i) {
        r[i * 8] = char(i == stopAt ? 0x01 : 0x02);
        put16(r, i * 8 + 1, subSamples[size_t(i)].pressure);
        put16(r, i * 8 + 3, quint16(subSamples[size_t(i)].temperature));
    }
    return add(r);
}

PnfLog &PnfLog::final(quint8 product)
{
    QByteArray r = record(0xFF);
    r[13] = char(product);
    return add(r);
}

QByteArray PnfLog::plain() const
{
    QByteArray out;
    for (const QByteArray &r : records)
        out.append(r);
    return out;
}

}
