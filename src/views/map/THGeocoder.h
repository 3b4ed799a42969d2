#pragma once

#include "platform/THError.h"
#include "util/THLocationCoordinate.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// One place a geocoder found for an address.
struct THPlacemark {
    THLocationCoordinate2D coordinate;
    QString name;
};

// Turns an address text into places. Each request uses its own geocoder; the answer arrives on
// the main thread, never inside the request call. This computer has no place-name service, so
// the geocoder that make() gives answers every address with no place and no error; tests (and a
// later service) install their own with setFactory.
class THGeocoder {
public:
    // The places found (best first) and the error, null when there was none.
    using Completion = std::function<void(const QList<THPlacemark> &placemarks, const THError *error)>;
    using Factory = std::function<std::unique_ptr<THGeocoder>()>;

    virtual ~THGeocoder() = default;
    // Starts the look-up; the completion runs once, later, on the main thread.
    virtual void geocodeAddressString(const QString &address, Completion completion) = 0;

    // A new geocoder of the kind in use.
    static std::unique_ptr<THGeocoder> make();
    // Replaces the kind in use (null restores the offline one).
    static void setFactory(Factory factory);

    // Geocodes the address with a geocoder of its own, kept alive until it has answered. The
    // completion is dropped when guard is given and has been destroyed by then.
    static void geocode(const QString &address, QObject *guard, Completion completion);
};

// The geocoder of this computer: no place for any address, with an error that says addresses are
// not looked up here.
class THGeocoderOffline : public THGeocoder {
public:
    static constexpr int kErrorNoLookup = 1;
    void geocodeAddressString(const QString &address, Completion completion) override;
};
