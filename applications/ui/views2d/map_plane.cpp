/*
 * Turns longitude and latitude into map-plane points by the Mercator formula, from radians or from
 * degrees. The form with out pointers checks its input and then relies on the unchecked one.
 */
#include "applications/ui/views2d/map_plane.h"

#include <algorithm>
#include <cmath>

namespace vm {

MapPlanePoint toWebMercator(double longitude, double latitude)
{
    // The limit is turned into radians with the full-precision π.
    constexpr double limit = kMapLatitudeLimitDegrees * (3.14159265358979323846 / 180.0);
    // fmin and fmax pass over a NaN and would return the limit, so it has to be replaced first.
    if (std::isnan(latitude))
        latitude = 0.0;
    latitude = std::fmax(-limit, std::fmin(limit, latitude));
    MapPlanePoint p;
    p.x = longitude / kMapPlanePi * 0.5;
    p.y = -std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / kMapPlanePi * 0.5;
    return p;
}

MapPlanePoint mapPlaneFromGeographic(double longitudeDegrees, double latitudeDegrees)
{
    const double latitude = std::clamp(latitudeDegrees, -kMapLatitudeLimitDegrees, kMapLatitudeLimitDegrees);
    const double lambda = longitudeDegrees * kMapPlanePi / 180.0;
    const double phi = latitude * kMapPlanePi / 180.0;
    // Longitude 90 gives x = 0.25; latitude 0 gives ln 1, so y = 0.
    return {lambda / (2.0 * kMapPlanePi), -std::log(std::tan(phi) + 1.0 / std::cos(phi)) / (2.0 * kMapPlanePi)};
}

bool mapPlaneFromGeographic(double longitudeDegrees, double latitudeDegrees, double* x, double* y)
{
    if (!x || !y || !std::isfinite(longitudeDegrees) || !std::isfinite(latitudeDegrees))
        return false;
    const MapPlanePoint p = mapPlaneFromGeographic(longitudeDegrees, latitudeDegrees);
    *x = p.x;
    *y = p.y;
    return true;
}

} // namespace vm
