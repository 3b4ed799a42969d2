#include "THLocationCoordinate.h"

#include <cmath>
#include <numbers>

bool THLocationCoordinate2D::isValid() const
{
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 && latitude <= 90.0
           && longitude >= -180.0 && longitude <= 180.0;
}

namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;

// Great-circle distance on a sphere of the Earth's mean radius: the fallback for the rare
// nearly antipodal pairs where the ellipsoidal iteration does not settle.
double sphericalDistance(const THLocationCoordinate2D &a, const THLocationCoordinate2D &b)
{
    constexpr double meanRadius = 6371008.8;
    const double dLat = (b.latitude - a.latitude) * kDegrees;
    const double dLon = (b.longitude - a.longitude) * kDegrees;
    const double h =
        std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(a.latitude * kDegrees) * std::cos(b.latitude * kDegrees) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * meanRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

}

double THLocationDistance(const THLocationCoordinate2D &from, const THLocationCoordinate2D &to)
{
    if (!from.isValid() || !to.isValid())
        return -1.0;

    // Vincenty's inverse solution on the WGS-84 ellipsoid.
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double b = (1.0 - f) * a;

    double L = (to.longitude - from.longitude) * kDegrees;
    if (L > std::numbers::pi)
        L -= 2 * std::numbers::pi;
    else if (L < -std::numbers::pi)
        L += 2 * std::numbers::pi;
    const double U1 = std::atan((1.0 - f) * std::tan(from.latitude * kDegrees));
    const double U2 = std::atan((1.0 - f) * std::tan(to.latitude * kDegrees));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    bool converged = false;
    for (int iteration = 0; iteration < 200; ++iteration) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        const double t1 = cosU2 * sinLambda;
        const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(t1 * t1 + t2 * t2);
        if (sinSigma == 0.0)
            return 0.0; // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
        cos2SigmaM = cosSqAlpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cosSqAlpha : 0.0;
        const double C = f / 16.0 * cosSqAlpha * (4.0 + f * (4.0 - 3.0 * cosSqAlpha));
        const double previous = lambda;
        lambda = L
                 + (1.0 - C) * f * sinAlpha
                       * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
        if (std::abs(lambda - previous) < 1e-12) {
            converged = true;
            break;
        }
    }
    if (!converged)
        return sphericalDistance(from, to);

    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double A = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
    const double B = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
    const double deltaSigma = B * sinSigma
                              * (cos2SigmaM
                                 + B / 4.0
                                       * (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)
                                          - B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma)
                                                * (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    return b * A * (sigma - deltaSigma);
}
