/*
 * Converts between geodetic and earth-centred coordinates and derives local axes from those
 * conversions. geodeticToEcef is a closed formula, which ecefToGeodetic inverts by iteration.
 * localFrameAtEcef calls the inverse once and then the forward formula for three nearby points, so
 * its axes come from differences, not derivatives.
 */
#include "applications/core/math/ellipsoid.h"

#include <cmath>

namespace vm {

Vector3 Ellipsoid::geodeticToEcef(double latitude, double longitude, double height) const
{
    const double sinLat = std::sin(latitude);
    // The radius of curvature in the prime vertical: a at the equator, larger towards the poles.
    const double n = a / std::sqrt(1.0 - sinLat * e2 * sinLat);
    const double t = (n + height) * std::cos(latitude);
    return {std::cos(longitude) * t, std::sin(longitude) * t, ((1.0 - e2) * n + height) * sinLat};
}

void Ellipsoid::ecefToGeodetic(const Vector3& pt, double& latitude, double& longitude, double& height) const
{
    const double p = std::sqrt(pt.x * pt.x + pt.y * pt.y);
    longitude = std::atan2(pt.y, pt.x);
    // On the axis the horizontal distance gives no height, so it comes from
    // the distance to the pole instead.
    const bool offAxis = p > 1.0;
    const double polarHeight = std::fabs(pt.z) - a * (1.0 - f);
    double h;
    if (offAxis) {
        // The first guess uses the reduced latitude, whose cosine is g / r0; on the equator it
        // gives h = p - a.
        const double g = (1.0 - f) * p;
        const double r0 = std::sqrt(g * g + pt.z * pt.z);
        h = p / ((1.0 / r0) * g) - a;
    } else {
        h = polarHeight;
    }
    double n = a;
    double lat = 0.0;
    for (int round = 0; round < 3; ++round) {
        // Each round starts from the previous n and h: latitude first, then n from its sine tz,
        // then h from its cosine t * q.
        const double q = (1.0 - (e2 * n) / (h + n)) * p;
        const double r = std::sqrt(q * q + pt.z * pt.z);
        const double t = 1.0 / r;
        lat = std::atan2(pt.z, q);
        const double tz = t * pt.z;
        n = a / std::sqrt(1.0 - e2 * (tz * tz));
        h = offAxis ? p / (t * q) - n : polarHeight;
    }
    latitude = lat;
    height = h;
}

Matrix3 Ellipsoid::localFrameAtEcef(const Vector3& pt) const
{
    if (local)
        return Matrix3::identity();
    double lat, lon, h;
    ecefToGeodetic(pt, lat, lon, h);
    const Vector3 above = geodeticToEcef(lat, lon, h + 1.0);
    const Vector3 south = geodeticToEcef(lat - 0.00001, lon, h);
    const Vector3 north = geodeticToEcef(lat + 0.00001, lon, h);
    const Vector3 up = {above.x - pt.x, above.y - pt.y, above.z - pt.z};
    // This runs from north to south, about 127 m at the equator, so up x down points east. Up x
    // east then gives north, which is why rows[0] must be set before rows[1].
    const Vector3 down = {south.x - north.x, south.y - north.y, south.z - north.z};
    auto cross = [](const Vector3& u, const Vector3& v) {
        return Vector3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    };
    Vector3 rows[3] = {cross(up, down), {}, up};
    rows[1] = cross(up, rows[0]);
    Matrix3 frame;
    for (int r = 0; r < 3; ++r) {
        const Vector3& v = rows[r];
        const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        const double k = length != 0.0 ? length : 1.0; // a zero row stays zero
        frame(r, 0) = v.x / k;
        frame(r, 1) = v.y / k;
        frame(r, 2) = v.z / k;
    }
    return frame;
}

} // namespace vm
