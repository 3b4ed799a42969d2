#pragma once

#include <QMetaType>

// A position on the Earth in decimal degrees, north and east positive. The invalid coordinate
// (latitude and longitude -180) stands for "no position"; it is what the location operations
// return when they find nothing.
struct THLocationCoordinate2D {
    double latitude = -180.0;
    double longitude = -180.0;

    // The marker for no position.
    static constexpr THLocationCoordinate2D invalid() { return {-180.0, -180.0}; }

    // Latitude within -90..90 and longitude within -180..180, both finite numbers.
    bool isValid() const;

    bool operator==(const THLocationCoordinate2D &other) const = default;
};

Q_DECLARE_METATYPE(THLocationCoordinate2D)

// Distance in metres between two valid positions along the surface of the WGS-84 ellipsoid
// (the geodesic). Returns a negative number when either position is invalid.
double THLocationDistance(const THLocationCoordinate2D &from, const THLocationCoordinate2D &to);
