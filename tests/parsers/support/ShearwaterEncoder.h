#pragma once

// The computer's side of the Shearwater log packing, for tests: chaining, the 9-bit run-length
// codes, and builders of plain logs in the older layout and in the native record layout.

#include <QByteArray>
#include <QtGlobal>
#include <vector>

namespace ShearwaterTest {

// XOR-chains a plain log: byte i (from 32 on) becomes byte i XOR plain byte i - 32.
QByteArray chain(const QByteArray &plain);
// Packs bytes into 9-bit codes, most significant bit first: a literal code 0x100 | byte for a
// byte that is not zero, a count code (1..255) for each run of zeros; endCode adds the code 0.
QByteArray compress(const QByteArray &bytes, bool endCode = true);
// What the computer sends for a plain log: compress(chain(plain)).
QByteArray encode(const QByteArray &plain);

// Writes a big-endian number into bytes at offset.
void put16(QByteArray &bytes, qsizetype at, quint16 value);
void put32(QByteArray &bytes, qsizetype at, quint32 value);

// One sample, as the log holds it (raw units).
struct Sample {
    quint16 depth = 0; // tenths of the log's depth unit
    quint16 stopDepth = 0; // the log's depth unit
    quint16 tts = 0; // minutes
    quint8 ppo2 = 0; // hundredths of a bar
    quint8 oxygen = 21;
    quint8 helium = 0;
    quint8 ndt = 0;
    quint8 status = 0; // 0x04: high set point
    quint8 temperature = 0; // signed byte in the log's unit
    quint16 transmitter1 = 0xFFFF;
    quint16 transmitter2 = 0xFFFF;
};

// A log in the older layout: 128-byte header, 32-byte samples, 256 closing bytes.
struct RleLog {
    quint8 gfLow = 30;
    quint8 gfHigh = 70;
    quint16 surfaceInterval = 0;
    quint8 units = 0; // 1: imperial
    quint32 start = 1700000000; // seconds since 1970 on the computer's clock
    quint8 setPointLow = 70;
    quint8 setPointHigh = 130;
    quint8 decoModel = 0;
    quint8 vpmConservatism = 0;
    quint16 endDelay = 0; // seconds
    quint8 logVersion = 7;
    quint16 cns = 0;
    quint8 product = 0;
    std::vector<Sample> samples;
    // Indices of samples preceded by a 16-byte block of zeros.
    std::vector<size_t> emptyBlocksBefore;

    QByteArray plain() const;
};

// A log in the native record layout, built record by record.
struct PnfLog {
    std::vector<QByteArray> records;

    // A record of type with nothing else set.
    static QByteArray record(quint8 type);
    PnfLog &add(const QByteArray &record);
    PnfLog &opening0(quint32 start, quint8 units = 0, quint16 surfaceInterval = 0, quint8 gfLow = 30,
                     quint8 gfHigh = 70, quint8 setPointLow = 70, quint8 setPointHigh = 130);
    PnfLog &opening1(quint16 surfacePressure);
    PnfLog &opening2(quint8 vpmConservatism);
    PnfLog &opening3(quint16 density);
    PnfLog &opening4(quint8 diveMode, quint8 logVersion);
    PnfLog &opening5(quint16 intervalMilliseconds);
    PnfLog &closing0(quint16 cns);
    PnfLog &closing1(quint8 decoModel, quint16 endDelay, quint8 type = 0x21);
    PnfLog &info(quint8 kind, quint8 category);
    PnfLog &diveSample(const Sample &sample);
    // Up to four freedive sub-samples: absolute pressure (millibar), temperature (tenths of a
    // degree); stopAt marks the first sub-sample whose type byte is not 0x02.
    struct Freedive {
        quint16 pressure = 0;
        qint16 temperature = 0;
    };
    PnfLog &freedive(const std::vector<Freedive> &subSamples, int stopAt = -1);
    PnfLog & final(quint8 product);

    QByteArray plain() const;
};

}
