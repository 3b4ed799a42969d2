#include "THGeocoder.h"

#include "platform/THLocalization.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace {
THGeocoder::Factory &factory()
{
    static THGeocoder::Factory f;
    return f;
}
} // namespace

std::unique_ptr<THGeocoder> THGeocoder::make()
{
    if (factory())
        if (auto geocoder = factory()())
            return geocoder;
    return std::make_unique<THGeocoderOffline>();
}

void THGeocoder::setFactory(Factory f)
{
    factory() = std::move(f);
}

void THGeocoder::geocode(const QString &address, QObject *guard, Completion completion)
{
    std::shared_ptr<THGeocoder> geocoder = make();
    const bool guarded = guard != nullptr;
    QPointer<QObject> watch(guard);
    THGeocoder *raw = geocoder.get();
    raw->geocodeAddressString(address, [geocoder, guarded, watch, completion = std::move(completion)](
                                           const QList<THPlacemark> &placemarks, const THError *error) mutable {
        if (!guarded || watch)
            completion(placemarks, error);
        // The geocoder is released with this function object, after its answer.
        QTimer::singleShot(0, qApp, [keep = std::move(geocoder)] {});
    });
}

void THGeocoderOffline::geocodeAddressString(const QString &, Completion completion)
{
    // No address is looked up on this computer: the answer says so, so that a window asking on the
    // diver's behalf can tell them to type the position instead.
    QTimer::singleShot(0, qApp, [completion = std::move(completion)] {
        const THError error(QStringLiteral("THGeocoderErrorDomain"), kErrorNoLookup,
                            THLocalized(QStringLiteral("LocationAddressNotLookedUp")));
        completion({}, &error);
    });
}
