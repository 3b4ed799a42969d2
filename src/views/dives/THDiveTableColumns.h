#pragma once

#include "platform/store/THValue.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class THDive;
struct THDiveFigures;

// One column of the dive table: its identifier (also the suffix of its visibility setting
// "column.<identifier>"), the localisation key of its title, the value it shows, the key path it
// sorts by and how that compares, and what the value needs besides the dive's own row.
struct THDiveTableColumn {
    // The number formats of the pressure and temperature columns.
    enum class Format {
        None,
        StartPressure,
        EndPressure,
        UsedPressure,
        AirTemperature,
        HighTemperature,
        LowTemperature
    };
    // What reading the value costs: the dive (with its site, diver or certification), every tank
    // row of the dive, or its decoded profile.
    enum class Needs { Dive, TankRows, Profile };

    QString identifier;
    QString titleKey;
    QString sortKey;
    THValue::StringComparison comparison = THValue::StringComparison::Plain;
    Format format = Format::None;
    Needs needs = Needs::Dive;
    bool numeric = false; // right-aligned
    // The shown value: a text, or for a formatted column a number in display units (absent when
    // not recorded).
    std::function<QVariant(const THDive &)> value;
    // For a column of the profile's figures: the same value from the figures the store keeps
    // for the dive, so that a row is shown without decoding its profile.
    std::function<QVariant(const THDiveFigures &)> fromFigures;
};

namespace THDiveTableColumns {
// The 46 columns, in the table's order.
const QList<THDiveTableColumn> &all();
// The column of that identifier, or null.
const THDiveTableColumn *column(const QString &identifier);
// The column that sorts by that key path, or null. The key "diver" of older stored sort orders
// is read as the diver column's "relationshipDiver.displayName".
const THDiveTableColumn *columnForSortKey(const QString &sortKey);
}
