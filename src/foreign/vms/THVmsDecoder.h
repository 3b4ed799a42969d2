#pragma once

#include "samples/THSample.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

// One dive of a VMS rebreather's XML export, decoded, not yet in the store.
struct THVmsDive {
    QString uid; // the dive's identifier
    int recordInterval = 0; // seconds between rows
    QString serial;
    double maxDepth = 0; // metres
    double cns = 0; // percent
    QString decoModel;
    QDateTime start; // the local start (invalid when the document gives none)
    double averageDepth = 0;
    struct Gas {
        int oxygen = 0, helium = 0; // percent
    };
    std::vector<Gas> gases; // gas number i is gases[i]
    std::vector<THSample> samples; // time, depth, temp, ppo2, air (psi)
    double totalDuration = 0; // the largest row time
    // From the rows; absent when the document has none.
    std::optional<double> tempLow, tempHigh, setPointLow, setPointHigh;
    std::optional<int> scrubberFirst, scrubberLast; // percent
    struct Tank {
        int gas = 0; // index into gases
        double airStart = 0, airEnd = 0; // psi
        double duration = 0; // seconds
    };
    std::vector<Tank> tanks; // one per run of rows breathing one gas that the gas list holds
};

namespace THVmsDecoder {

// The largest document read.
inline constexpr qsizetype kMaximumSize = 64 * 1024 * 1024;

// Whether the bytes are an XML document whose root element carries a "UID" attribute.
bool isVmsDocument(const QByteArray &bytes);
// The dive of a document; nothing (with *error) for a document that does not parse, is larger
// than kMaximumSize or has no "UID" on its root. No DTD is read and no entity but XML's own is
// known.
std::optional<THVmsDive> decode(const QByteArray &bytes, QString *error = nullptr);
// Seconds of an "h:m:s" text; 0 when it has fewer than three parts.
double secondsFromTimeString(std::string_view text);

}
