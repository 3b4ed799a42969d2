#pragma once

#include "interchange/THXMLStreamReader.h"
#include "samples/THSample.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct THXMLNode;

// A gear item of the maker's older XML logbook ("gear" element). Null texts are attributes the
// element does not have.
struct THOldXmlGear {
    QString name, manufacturer, serial, wherePurchased, datePurchased, maintenanceDue, icon, notes, purchasePrice;
};

// One dive of the older XML logbook ("dive" element), decoded into the store's units, not yet
// in the store.
struct THOldXmlDive {
    QString brand, model, serial;
    QDateTime date; // local start; invalid for an undated dive
    QString identifier;
    int duration = 0; // seconds
    int numberInSeries = 0;
    QStringList diveTypes;
    int surfaceInterval = 0; // minutes
    double maxDepth = 0, averageDepth = 0; // metres
    QString country, location, site; // null when the element does not name them
    // Degrees Celsius; none where the element names none (the logbook writes 0 for none).
    std::optional<double> airTemp;
    // The water at depth and at the end, widened to the profile's readings.
    std::optional<double> tempLow, tempHigh;
    QString buddy;
    int gasModel = 0; // 1 nitrox, 2 gauge, anything else air
    int sampleInterval = 0; // seconds
    QString diver; // empty when the element names none
    double startPressure = 0, endPressure = 0; // psi
    int nitroxEnrichment = 0;
    int number = 0;
    QString altitudeMode, personalMode, weather, visibility, diveMaster, diveOperator, weight, boat;
    // time, depth, temp, air; a point without a temperature has none
    // (THSampleTemperatures::kNoReading)
    std::vector<THSample> samples;
    bool hasAir = false, hasTemp = false; // hasTemp: some point holds a temperature
    struct Event {
        int type = 0;
        double time = 0;
    };
    std::vector<Event> events;
    QStringList gear; // names of the gear used
    QString notes;
};

namespace THOldXmlDecoder {

// The most profile samples read for one dive.
inline constexpr int kMaximumSamples = 1'000'000;

// What the streamed reading of a logbook does with an element at path: the root is descended
// into, its "prefs", "gear" and "dive" children (in any letter case) are collected, the rest is
// skipped.
THXMLStreamReader::Action logbookElementAction(const std::vector<const char *> &path);

// "units" of a "prefs" element: false when it says imperial (in any letter case).
bool isMetric(const THXMLNode &prefs);
THOldXmlGear gearFromNode(const THXMLNode &gear);
// The dive of a "dive" element; position counts the dive elements of the file from 1 and keeps
// undated dives apart.
THOldXmlDive diveFromNode(const THXMLNode &dive, bool metric, int position);
// "month/day/year hour:minute[:second]"; a two-digit year below 21 is 20xx, else 19xx.
// "01.01.70 00:00" and texts that name no real date give an invalid date.
QDateTime dateFromString(const QString &text);

}
