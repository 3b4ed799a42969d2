#pragma once

// Writes Liquivision ".lvd" files for the tests: the file header, then dives with their header
// fields, depth and temperature lists and (in the extended format) events.

#include <QByteArray>
#include <QList>

#include <array>
#include <cstring>
#include <vector>

namespace THLvdTest {

class LvdWriter {
public:
    // The file header: a diver name (none for an empty one) and the extended-format marker.
    explicit LvdWriter(const QByteArray &diver = "Ann", bool extended = true) : m_extended(extended)
    {
        i32(qint32(diver.size()));
        m_bytes += diver;
        if (extended)
            m_bytes += QByteArray("\xFF\xFF\xFF\x00\x00\x00", 6);
        i32(0);
    }

    struct Dive {
        int model = 1;
        QByteArray location = "Bay", site = "Reef", notes = "Nice";
        quint32 number = 1;
        qint32 duration = 1200;
        int maxDepthCm = 2000, averageDepthCm = 1000;
        qint64 start = 1600000000; // wall clock as seconds since 1970
        qint32 surfaceInterval = 3600;
        int lowTenths = 150, highTenths = 200;
        int rate = 3; // 10 s for most models
        float cns = 12.5f;
        std::vector<int> depthsCm = {0, 500, 1000, 500};
        std::vector<int> temperaturesTenths = {200, 190, 180, 175};
        // Extended events: {type, time, a, b} (gas switch: o2, he; pressure: hundredths of a bar).
        std::vector<std::array<qint64, 4>> events;
    };

    LvdWriter &dive(const Dive &d)
    {
        m_bytes.append(char(d.model));
        text(d.location);
        text(d.site);
        text(d.notes);
        const qsizetype p = m_bytes.size();
        m_bytes.append(QByteArray(d.model >= 1 && d.model <= 4 ? 54 : 40, char(0)));
        put(p, d.number, 4);
        put(p + 6, quint32(d.duration), 4);
        put(p + 10, quint32(d.maxDepthCm), 2);
        put(p + 12, quint32(d.averageDepthCm), 2);
        put(p + 14, quint32(d.start), 4);
        put(p + 22, quint32(d.surfaceInterval), 4);
        put(p + 30, quint32(d.lowTenths), 2);
        put(p + 32, quint32(d.highTenths), 2);
        put(p + 35, quint32(d.depthsCm.size()), 2);
        m_bytes[p + 39] = char(d.rate);
        if (d.model >= 1 && d.model <= 4) {
            quint32 bits;
            std::memcpy(&bits, &d.cns, 4);
            put(p + 44, bits, 4);
        }
        i32(qint32(d.depthsCm.size()));
        for (int v : d.depthsCm)
            u16(quint32(v));
        i32(qint32(d.temperaturesTenths.size()));
        for (int v : d.temperaturesTenths)
            u16(quint32(v));
        i32(qint32(d.events.size()));
        for (const auto &e : d.events) {
            const qsizetype at = m_bytes.size();
            const int type = int(e[0]);
            if (!m_extended) {
                m_bytes.append(QByteArray(6, char(0x11))); // plain-format events are not read
                continue;
            }
            static const QList<int> six = {2, 3, 4, 6, 9, 11};
            const int size = type == 15 ? 12 : type == 16 ? 28 : six.contains(type) ? 6 : 8;
            m_bytes.append(QByteArray(size, char(0)));
            put(at, quint32(type), 2);
            put(at + 2, quint32(e[1]), 4);
            if (type == 7) {
                m_bytes[at + 6] = char(e[2]);
                m_bytes[at + 7] = char(e[3]);
            } else if (type == 15) {
                put(at + 8, quint32(e[2]), 2);
            }
        }
        if (d.model == 4)
            m_bytes.append(QByteArray("\x00\x02\x00\x00\x00\x01\x02\x03\x04", 9));
        return *this;
    }
    // Plain-format events are 6 bytes each and not read.
    LvdWriter &raw(const QByteArray &bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    void put(qsizetype at, quint32 value, int width)
    {
        for (int i = 0; i < width; ++i)
            m_bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    }
    void i32(qint32 v)
    {
        m_bytes.append(QByteArray(4, char(0)));
        put(m_bytes.size() - 4, quint32(v), 4);
    }
    void u16(quint32 v)
    {
        m_bytes.append(QByteArray(2, char(0)));
        put(m_bytes.size() - 2, v, 2);
    }
    void text(const QByteArray &t)
    {
        i32(qint32(t.size()));
        m_bytes += t;
    }
    bool m_extended;
    QByteArray m_bytes;
};

}
