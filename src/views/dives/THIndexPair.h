#pragma once

#include <QtGlobal>

// A pair of signed indexes. The dive split describes each stretch under water as the pair
// (index of its first sample, index of its last sample), both inclusive.
class THIndexPair {
public:
    THIndexPair() = default;
    THIndexPair(qint64 a, qint64 b) : m_a(a), m_b(b) {}
    static THIndexPair indexPairWithA(qint64 a, qint64 b) { return THIndexPair(a, b); }

    qint64 a() const { return m_a; }
    qint64 b() const { return m_b; }
    void setA(qint64 a) { m_a = a; }
    void setB(qint64 b) { m_b = b; }

    bool operator==(const THIndexPair &other) const = default;

private:
    qint64 m_a = 0;
    qint64 m_b = 0;
};
