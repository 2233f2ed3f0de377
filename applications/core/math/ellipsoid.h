// The GRS 80 earth ellipsoid: earth-centred, earth-fixed Cartesian
// coordinates to and from geodetic latitude, longitude and ellipsoidal
// height, and the local east-north-up frame at a point. Angles in radians,
// lengths in metres.
//
// A reconstruction whose work coordinate system is not tied to the earth
// uses a local ellipsoid, whose frame is the identity everywhere.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

struct Ellipsoid {
    static constexpr double kSemiMajorAxis = 6378137.0;
    static constexpr double kFlattening = 0.003352810681182319;          // 1 / 298.257222101
    static constexpr double kEccentricitySquared = 0.006694380022900787; // 2f - f^2

    double a = kSemiMajorAxis;
    double f = kFlattening;
    double e2 = kEccentricitySquared;
    std::int32_t local = 0; // non-zero: the frame is local, not the earth's

    Ellipsoid() = default;
    explicit Ellipsoid(std::int32_t isLocal) : local(isLocal) {}

    Vector3 geodeticToEcef(double latitude, double longitude, double height) const;

    // Three rounds of a fixed-point iteration, enough for metre-scale and
    // better accuracy anywhere near the surface; within a metre of the polar
    // axis the height is taken along the axis.
    void ecefToGeodetic(const Vector3& p, double& latitude, double& longitude, double& height) const;

    // Rows east, north and up, each of unit length: the matrix turns
    // earth-centred offsets at `p` into local components. The identity when
    // the ellipsoid is local.
    Matrix3 localFrameAtEcef(const Vector3& p) const;
};

} // namespace vm
