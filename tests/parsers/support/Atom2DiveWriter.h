#pragma once

// Writes raw dives of the Oceanic Atom 2 family for tests: the header fields at the offsets the
// model's layout row names, the start date packed the way the row's date layout packs it,
// profile records coded the way the row's codings read them, and the 16-byte footer.
//
// Header-only, so that the parser tests and the download tests can both use it.

#include "parsers/THParserAtom2Models.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <stdexcept>

namespace Atom2Fixture {

inline int toBcd(int value)
{
    return ((value / 10) << 4) | (value % 10);
}

// One regular record. Fields a model's codings do not read are ignored.
struct Regular {
    int depth = 0; // sixteenths of a foot (a multiple of 16 for the byte-3 coding)
    int temperature = 0; // °F, for the codings that hold an absolute value
    int step = 0; // 0 to 3, the step of the step and running codings
    bool stepUp = false; // whether the step is added
    int pressure = 0; // five-psi: raw (psi / 5); bytes 10-11 and word: psi; drop: psi dropped
    int ndt = 0; // minutes
    int stop = 0; // units of 10 ft
    QList<QPair<int, int>> bytes = {}; // raw bytes (index, value) set last
};

class DiveWriter {
public:
    explicit DiveWriter(const QString &modelName) : m_model(THAtom2::modelForDevice(modelName)), m_name(modelName) {}

    const THAtom2::Model &model() const { return m_model; }

    // The start: year 2000 to the layout's last year; hour on the 24-hour clock.
    DiveWriter &date(int year, int month, int day, int hour, int minute)
    {
        using L = THAtom2::DateLayout;
        const int y = year - 2000;
        const bool pm = hour >= 12;
        const int hour12 = pm ? (hour == 12 ? 12 : hour - 12) : hour;
        setBits(1, 0x80 | 0x1F, (pm ? 0x80 : 0) | (m_model.dateLayout == L::Six ? 0 : toBcd(hour12)));
        switch (m_model.dateLayout) {
        case L::One:
        case L::OneWithDecade:
            set(0, toBcd(minute));
            set(3, ((y / 10) << 6) | toBcd(day));
            set(4, (month << 4) | (y % 10));
            break;
        case L::Two:
            set(0, (day >= 16 ? 0x80 : 0) | toBcd(minute));
            set(3, ((day % 16) << 4) | month);
            set(5, (y % 8) << 5);
            set(7, (y / 8) << 5);
            break;
        case L::Three:
            set(0, toBcd(minute));
            set(3, ((y / 16) << 5) | day);
            set(4, (month << 4) | (y % 16));
            break;
        case L::Four:
            set(0, toBcd(minute));
            set(8, month);
            set(9, day);
            set(10, y);
            break;
        case L::Five:
            set(0, toBcd(minute));
            set(3, (day >= 16 ? 0x80 : 0) | y);
            set(5, (day % 16) << 4);
            set(7, month << 4);
            break;
        case L::Six:
            set(10, minute);
            set(11, hour12);
            set(13, toBcd(y));
            set(14, toBcd(month));
            set(15, toBcd(day));
            break;
        }
        return *this;
    }

    // The mode bits of byte 1: 0x40 freedive, 0x20 gauge (both: "Tech" on the A300).
    DiveWriter &modeBits(int bits)
    {
        setBits(1, 0x60, bits);
        return *this;
    }
    DiveWriter &oxygen(int percent) { return set(m_model.oxygen, percent); }
    // Six-mix models: mix i (0 to 5).
    DiveWriter &mix(int i, int oxygenPercent, int heliumPercent)
    {
        set(m_model.oxygen + i, oxygenPercent);
        return set(THAtom2::kMixHelium + i, heliumPercent);
    }
    // The interval byte's low two bits.
    DiveWriter &intervalIndex(int index) { return setBits(m_model.interval, 0x03, index); }
    DiveWriter &cns(int value) { return set(m_model.cns, value); }
    DiveWriter &startPressure(int psi)
    {
        set(m_model.startPressure, psi & 0xFF);
        if (m_model.startPressureWidth == 2)
            set(m_model.startPressure + 1, psi >> 8);
        return *this;
    }
    DiveWriter &initialTemperature(int fahrenheit) { return set(m_model.initialTemperature, fahrenheit); }
    DiveWriter &headerTemperature(int fahrenheit)
    {
        return set(m_model.has(THAtom2::HeaderTemperatureAt37) ? 0x37 : m_model.base + 0x1F, fahrenheit);
    }
    DiveWriter &headerByte(int offset, int value) { return set(offset, value); }

    DiveWriter &footerTemperature(int fahrenheit)
    {
        m_footer[m_model.has(THAtom2::FooterTemperatureAt5) ? 11 : 6] = char(fahrenheit);
        return *this;
    }
    DiveWriter &footerMaxDepth(int sixteenths)
    {
        m_footer[4] = char(sixteenths & 0xFF);
        m_footer[5] = char((m_footer[5] & 0xF0) | ((sixteenths >> 8) & 0x0F));
        return *this;
    }

    // A record of the model's size, bytes as given (zero-padded).
    DiveWriter &raw(const QByteArray &record, int size = 0)
    {
        QByteArray r = record;
        r.resize(size > 0 ? size : m_model.recordSize, '\0');
        m_records.append(r);
        return *this;
    }

    DiveWriter &regular(const Regular &record)
    {
        using namespace THAtom2;
        QByteArray r(m_model.recordSize, '\0');
        // Fields are OR-ed into the record; bytes past its end (the stop that an 8-byte Pro
        // Plus 2.1 record reads from the next record) are left to that record.
        const auto put = [&](int index, int value, int mask = 0xFF) {
            if (index < r.size())
                r[index] = char(std::uint8_t(r[index]) | (value & mask));
        };
        switch (m_model.depth) {
        case DepthCoding::Byte3:
            put(3, record.depth / 16);
            break;
        case DepthCoding::Bytes45:
            put(4, record.depth & 0xFF);
            put(5, record.depth >> 8, 0x0F);
            break;
        case DepthCoding::Bytes23:
            put(2, record.depth & 0xFF);
            put(3, record.depth >> 8, 0x0F);
            break;
        }
        switch (m_model.temperature) {
        case TemperatureCoding::Byte6:
            put(6, record.temperature);
            break;
        case TemperatureCoding::Byte3:
            put(3, record.temperature);
            break;
        case TemperatureCoding::Byte1:
            put(1, record.temperature);
            break;
        case TemperatureCoding::Byte11:
            put(11, record.temperature);
            break;
        case TemperatureCoding::Packed:
            put(5, (record.temperature & 0xC0) >> 4, 0x0C);
            put(7, ((record.temperature & 0x0F) << 4) | (((record.temperature & 0x30) >> 4) << 2), 0xFC);
            break;
        case TemperatureCoding::Byte7:
            put(7, record.temperature);
            break;
        case TemperatureCoding::Running:
            break;
        }
        if (m_model.step != StepRule::None)
            put(7, record.step << 2, 0x0C);
        switch (m_model.step) {
        case StepRule::None:
            break;
        case StepRule::AddWhenB0Bit7:
            put(0, record.stepUp ? 0x80 : 0, 0x80);
            break;
        case StepRule::SubtractWhenB0Bit7:
            put(0, record.stepUp ? 0 : 0x80, 0x80);
            break;
        case StepRule::AddWhenB5Bit2:
            put(5, record.stepUp ? 0x04 : 0, 0x04);
            break;
        case StepRule::SubtractWhenB5Bit2:
            put(5, record.stepUp ? 0 : 0x04, 0x04);
            break;
        }
        switch (m_model.pressure) {
        case PressureCoding::FivePsi:
            put(0, record.pressure >> 8, 0x03);
            put(1, record.pressure & 0xFF);
            break;
        case PressureCoding::Bytes10And11:
            put(10, record.pressure & 0xFF);
            put(11, record.pressure >> 8, 0x0F);
            break;
        case PressureCoding::Word4:
            put(4, record.pressure & 0xFF);
            put(5, record.pressure >> 8);
            break;
        case PressureCoding::Drop:
        case PressureCoding::None:
            if (record.pressure != 0)
                put(1, record.pressure);
            break;
        }
        switch (m_model.ndt) {
        case NdtCoding::None:
            break;
        case NdtCoding::Word6Low10:
            put(6, record.ndt & 0xFF);
            put(7, record.ndt >> 8, 0x03);
            put(15, record.stop << 4, 0x70);
            break;
        case NdtCoding::Word4Low12:
            put(4, record.ndt & 0xFF);
            put(5, record.ndt >> 8, 0x0F);
            put(5, record.stop << 4, 0xF0);
            break;
        case NdtCoding::Word6:
            put(6, record.ndt & 0xFF);
            put(7, record.ndt >> 8);
            put(10, record.stop);
            break;
        case NdtCoding::Word4Low10:
            put(4, record.ndt & 0xFF);
            put(5, record.ndt >> 8, 0x03);
            put(5, record.stop << 4, 0xF0);
            break;
        case NdtCoding::Word6Low12:
            put(6, record.ndt & 0xFF);
            put(7, record.ndt >> 8, 0x0F);
            put(7, record.stop << 4, 0xF0);
            break;
        }
        for (const auto &[index, value] : record.bytes) {
            if (index < r.size())
                r[index] = char(value);
        }
        if (std::uint8_t(r[0]) == 0xAA || std::uint8_t(r[0]) == 0xBB)
            throw std::logic_error("a regular record may not start like a tank or surface record");
        m_records.append(r);
        return *this;
    }

    // A tank record naming tank (from 0; the six-mix models: the mix) with pressure (psi).
    DiveWriter &tank(int number, int psi, QList<QPair<int, int>> bytes = {})
    {
        using namespace THAtom2;
        QByteArray r(m_model.recordSize, '\0');
        r[0] = char(0xAA);
        const int half = psi / 2;
        switch (m_model.tank) {
        case TankLayout::Mask:
            r[6] = char(psi & 0xFF);
            r[7] = char(psi >> 8);
            break;
        case TankLayout::Word6:
            r[1] = char((number + 1) & 3);
            r[6] = char(psi & 0xFF);
            r[7] = char((psi >> 8) & 0x0F);
            break;
        case TankLayout::Mix:
            r[1] = char((number + 1) & 7);
            break;
        case TankLayout::Bytes34:
            r[1] = char((number + 1) & 3);
            r[3] = char((half >> 8) & 0x0F);
            r[4] = char(half & 0xFF);
            break;
        case TankLayout::Bytes45:
            r[1] = char((number + 1) & 3);
            r[4] = char((half >> 8) & 0x0F);
            r[5] = char(half & 0xFF);
            break;
        }
        for (const auto &[index, value] : bytes)
            r[index] = char(value);
        m_records.append(r);
        return *this;
    }

    // A surface record of minutes and seconds; it takes 16 bytes.
    DiveWriter &surface(int minutes, int seconds)
    {
        QByteArray r(16, '\0');
        r[0] = char(0xBB);
        r[1] = char(toBcd(minutes));
        r[2] = char(toBcd(seconds));
        m_records.append(r);
        return *this;
    }

    // The dive: header, records, zeros up to the model's shortest dive, footer.
    QByteArray bytes() const
    {
        QByteArray out(m_model.profileStart, '\0');
        for (const QByteArray &record : m_records)
            out.append(record);
        const qsizetype shortBy = THAtom2::minimumSize(m_model) - THAtom2::kFooterSize - out.size();
        if (shortBy > 0)
            out.append(QByteArray(shortBy, '\0'));
        out.append(m_footer);
        // Header fields are written last: on models whose header reaches into the profile area
        // they lie over the first records, as on the computers.
        for (auto it = m_header.cbegin(); it != m_header.cend(); ++it)
            out[it.key()] = char(it.value());
        return out;
    }

private:
    DiveWriter &set(int offset, int value)
    {
        if (offset < 0)
            throw std::logic_error("the model has no such header field");
        m_header[offset] = value & 0xFF;
        return *this;
    }
    DiveWriter &setBits(int offset, int mask, int value)
    {
        m_header[offset] = (m_header.value(offset) & ~mask) | (value & mask);
        return *this;
    }

    const THAtom2::Model &m_model;
    QString m_name;
    QMap<int, int> m_header;
    QList<QByteArray> m_records;
    QByteArray m_footer = QByteArray(THAtom2::kFooterSize, '\0');
};

}
