#pragma once

#include "foreign/divinglog/THDiveLog_DivePoint.h"
#include "foreign/divinglog/THDiveLog_DiveType.h"
#include "foreign/divinglog/THDiveLog_Gear.h"
#include "foreign/divinglog/THDiveLog_Site.h"
#include "foreign/divinglog/THDiveLog_Tank.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

// One Logbook row of a Diving Log logbook, in the store's units (metres, degrees Celsius, psi,
// seconds; the surface interval in minutes). Absent values of the file read as 0 or the empty
// text.
struct THDiveLog_Dive {
    qint64 diveId = 0;
    int diveNumber = 0;
    QDateTime date; // local wall-clock start; invalid when the row has no date
    // The start as the file writes it: a wall-clock reading that belongs to no zone (null when
    // the row has no readable date). Identifiers made from it are the same on every machine.
    QDate startDay;
    QTime startTime;
    int surfaceInterval = 0; // minutes
    THDiveLog_Site site;
    qint64 totalDuration = 0; // seconds
    double maxDepth = 0;
    QString buddy;
    QString notes;
    QString types;
    QList<THDiveLog_DiveType> typesSet;
    double airStart = 0;
    double airEnd = 0;
    int nitroxEnrichment = 0; // oxygen percent from the gas text
    QString weather;
    QString entryType;
    QString visibility;
    QString waterType;
    QString current;
    double airTemp = 0;
    double waterTemp = 0;
    double weight = 0; // kilograms
    int decompression = 0;
    int repetitiveDiveNumber = 0;
    QString surfaceConditions;
    QString altitudeMode;
    QString computer;
    int sampleInterval = 0; // seconds
    QString signature;
    int rating = 0;
    THDiveLog_Tank tank; // the Logbook row's own tank columns
    // The dive's cylinders from the logbook's Tank table, in their order; empty when the file
    // keeps none for it (then `tank` is the dive's one cylinder).
    QList<THDiveLog_Tank> tanks;
    QList<THDiveLog_Gear> gear;
    std::vector<THDiveLog_DivePoint> profile;
    // The profile's readings, else the dive's water temperature; none where there is neither.
    std::optional<double> waterTempHigh;
    std::optional<double> waterTempLow;
    int hasAir = 0;
    double averageDepth = 0;
    QString uuid;
    QDateTime modified;
    QString diveMaster;
    QString boatName;
    int cns = 0;
    QString diveOperator;
};
