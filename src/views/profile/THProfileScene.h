#pragma once

#include "samples/THSampleCache.h"
#include "samples/THSampleDisplayValues.h"

#include <QString>

#include <limits>
#include <optional>
#include <vector>

class THDive;

// Everything the profile graph draws, as plain values: the samples with their display values,
// the part of them shown, the scales and what the dive records. It holds no store object, so it
// can be made on the dive's thread and drawn on any other (a worker, a PDF page).
struct THProfileScene {
    // All samples of the dive in time order, and their display values (same length; the feed's
    // ascent and RMV are read, the drawing positions are not).
    THSampleList samples;
    std::vector<THSampleDisplayValues> values;
    // The samples drawn: indexes first..last of samples, both included (all of them unless
    // zoomed). last < first draws none.
    qsizetype first = 0;
    qsizetype last = -1;

    // Zoom: the time range shown; both hold the largest float when not zoomed.
    float timeStart = std::numeric_limits<float>::max();
    float timeEnd = std::numeric_limits<float>::max();

    // A dive is shown; without one (or without samples) the message is drawn.
    bool hasDive = false;
    QString emptyText;
    QString emptySubText;
    // Said over a drawn profile, at the top of the plot (empty: nothing): what is wrong with the
    // dive whose profile is shown.
    QString notice;

    // The deepest point the dive holds (absent when it holds none) and the depth scale handed
    // over, in metres.
    std::optional<double> diveMaxDepth;
    double maxDepth = 0;
    // Tops of the overlay scales.
    double ndtMax = 0, ttsMax = 0, bpmMax = 0, rmvMax = 0;

    // What the dive records, which decides the overlays.
    bool freedive = false;
    bool hasTemp = false, hasAir = false, hasPPO2 = false, hasNDT = false;
    bool hasTTS = false, hasBPM = false, hasDeco = false;
    double tempLow = 0, tempHigh = 0; // degrees Celsius (0 when not recorded)
    double airStart = 0; // psi, first cylinder
    // The last marks of the computer's decompression span (both needed for the stretch).
    std::optional<float> decoMarkStart, decoMarkEnd;
    // Times of the user's depth alarms, drawn as one line at their mean depth.
    std::vector<float> depthAlarmTimes;

    bool isZoomed() const { return timeStart != std::numeric_limits<float>::max(); }
    // The depth scale drawn, in metres: the one handed over, deep enough for a dive that holds no
    // deepest point of its own to show all its samples.
    double depthScale() const;
    qsizetype drawnCount() const { return samples && last >= first ? last - first + 1 : 0; }

    // Takes what the dive records (flags, temperatures, first cylinder, marks, depth alarms) from
    // the dive, on its context's thread. Samples, values, range and scales are set by the caller.
    void setFacts(const THDive &dive);
    // Shows all samples (no zoom).
    void showAll();
};
