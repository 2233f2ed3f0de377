// The map plane of the map views: normalised Web Mercator, north up, with x
// and y running from -0.5 to 0.5 across the world. Every map object, marker
// and tile is placed through these functions.
#pragma once

namespace vm {

// π as the map plane takes it: the single-precision value.
inline constexpr double kMapPlanePi = 3.1415927410125732;
// The latitude where the map's square ends; beyond it y grows without bound
// (and is infinite at the poles), so latitudes are held to it.
inline constexpr double kMapLatitudeLimitDegrees = 85.05112878;

struct MapPlanePoint {
    double x = 0.0;
    double y = 0.0;
};

// Longitude and latitude in radians: x = λ/(2π), y = −ln(tan φ + 1/cos φ)/(2π),
// the latitude held to the limit first (a latitude that is not a number
// counts as 0).
MapPlanePoint toWebMercator(double longitude, double latitude);

// A geographic position in degrees (the coordinate systems' unit), the
// latitude held to the limit; a longitude that is not a number gives one.
MapPlanePoint mapPlaneFromGeographic(double longitudeDegrees, double latitudeDegrees);

// The same, false with the outs untouched when either is not finite.
bool mapPlaneFromGeographic(double longitudeDegrees, double latitudeDegrees, double* x, double* y);

} // namespace vm
