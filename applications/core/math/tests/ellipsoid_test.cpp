/*
 * Checks conversion between Earth-centred coordinates and latitude, longitude and height, and the
 * local axes at a point. Angles are in radians and lengths in metres; kDeg turns the degree
 * literals into radians. Fixed points pin the absolute values, since a round trip alone would also
 * pass if both directions shared an error.
 */
#include "applications/core/math/ellipsoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vm {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

TEST(EllipsoidTest, ConstantsAreThoseOfGrs80)
{
    const Ellipsoid e;
    EXPECT_EQ(6378137.0, e.a);
    EXPECT_DOUBLE_EQ(1.0 / 298.257222101, e.f);
    EXPECT_DOUBLE_EQ(2 * e.f - e.f * e.f, e.e2);
    EXPECT_EQ(0, e.local);
    // A non-zero constructor argument marks the ellipsoid as local, which turns its frame into the
    // identity.
    EXPECT_NE(0, Ellipsoid(1).local);
}

TEST(EllipsoidTest, KnownPointsConvertBothWays)
{
    const Ellipsoid e;
    double lat, lon, h;
    e.ecefToGeodetic({6378137.0, 0, 0}, lat, lon, h);
    EXPECT_NEAR(0, lat, 1e-15);
    EXPECT_EQ(0, lon);
    EXPECT_NEAR(0, h, 1e-9);

    // On the polar axis the height is measured along the axis.
    for (double z : {6356752.314140356, -6356752.314140356}) {
        // With x = y = 0 the longitude is undefined, and 0 is the value expected. The z used is
        // the polar semi-axis a * (1 - f), hence the height of 0.
        e.ecefToGeodetic({0, 0, z}, lat, lon, h);
        EXPECT_DOUBLE_EQ(std::copysign(kPi / 2, z), lat);
        EXPECT_EQ(0, lon);
        EXPECT_NEAR(0, h, 1e-6);
    }

    const Vector3 p = e.geodeticToEcef(45 * kDeg, 10 * kDeg, 100);
    EXPECT_NEAR(4449028.1589, p.x, 1e-4);
    EXPECT_NEAR(784483.7023, p.y, 1e-4);
    EXPECT_NEAR(4487419.1194, p.z, 1e-4);
    e.ecefToGeodetic(p, lat, lon, h);
    EXPECT_NEAR(45 * kDeg, lat, 1e-12);
    EXPECT_NEAR(10 * kDeg, lon, 1e-12);
    EXPECT_NEAR(100, h, 1e-6);
}

TEST(EllipsoidTest, RoundTripsAcrossTheGlobeAndFlightHeights)
{
    // 7 * 4 * 4 = 112 points. The latitude slack of 1e-11 rad is about 0.06 mm on the ground.
    const Ellipsoid e;
    for (double latDeg : {-89.5, -60.0, -12.3, 0.0, 33.3, 71.0, 89.9})
        for (double lonDeg : {-179.0, -45.0, 0.0, 120.5})
            for (double height : {-420.0, 0.0, 2500.0, 12000.0}) {
                const Vector3 p = e.geodeticToEcef(latDeg * kDeg, lonDeg * kDeg, height);
                double lat, lon, h;
                e.ecefToGeodetic(p, lat, lon, h);
                SCOPED_TRACE(testing::Message() << latDeg << " " << lonDeg << " " << height);
                EXPECT_NEAR(latDeg * kDeg, lat, 1e-11);
                EXPECT_NEAR(lonDeg * kDeg, lon, 1e-12);
                // Three rounds leave a few tens of micrometres at flight
                // heights.
                EXPECT_NEAR(height, h, 1e-4);
            }
}

TEST(EllipsoidTest, LocalFrameRowsAreEastNorthUp)
{
    Matrix3 frame = Ellipsoid().localFrameAtEcef({6378137.0, 0, 0});
    // At latitude 0 and longitude 0, east is +y, north is +z and up is +x, one per row.
    const Matrix3 expected = {{0, 1, 0, 0, 0, 1, 1, 0, 0}};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected.m[i], frame.m[i], 1e-9) << i;

    // Elsewhere: orthonormal, up along the ellipsoid normal, north towards
    // the pole, east along growing longitude.
    const double lat = 48 * kDeg, lon = -3 * kDeg;
    const Vector3 p = Ellipsoid().geodeticToEcef(lat, lon, 150);
    frame = Ellipsoid().localFrameAtEcef(p);
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
            const double dot = frame(r, 0) * frame(s, 0) + frame(r, 1) * frame(s, 1) + frame(r, 2) * frame(s, 2);
            EXPECT_NEAR(r == s ? 1.0 : 0.0, dot, 1e-9);
        }
    const double normal[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const double east[3] = {-std::sin(lon), std::cos(lon), 0};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(normal[c], frame(2, c), 1e-6);
        EXPECT_NEAR(east[c], frame(0, c), 1e-6);
    }
    // With up and east fixed, orthonormality leaves only the sign of north open. Its z part should
    // be cos(48 deg), about 0.67, so a positive value settles it.
    EXPECT_GT(frame(1, 2), 0.0);

    // A local ellipsoid: the identity wherever the point is.
    frame = Ellipsoid(1).localFrameAtEcef(p);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Matrix3::identity().m[i], frame.m[i]);
}

} // namespace
} // namespace vm
