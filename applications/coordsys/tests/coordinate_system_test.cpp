/*
 * Tests the conversion between coordinate systems and the earth-centred common frame, how systems
 * describe themselves, and the table that shares them. Expected positions are either constants or
 * come from geodeticToEcef, which does not call the library and so cannot repeat its errors.
 * Conversions overwrite their input, so in a round trip the second call works on the result of the
 * first and the order of calls matters. The table tests compare object addresses, since sharing
 * one object is the behaviour they check.
 */
#include "applications/coordsys/coordinate_system.h"

#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using vm::Holder;
using vm::StringHolder;

constexpr double kPi = 3.14159265358979323846;

// WGS 84 geodetic to earth-centred coordinates, written out on its own.
void geodeticToEcef(double lonDeg, double latDeg, double h, double* out)
{
    // The WGS 84 equatorial radius in metres and its flattening; e2 is the squared first
    // eccentricity, about 0.00669.
    const double a = 6378137.0;
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    const double lon = lonDeg * kPi / 180.0;
    const double lat = latDeg * kPi / 180.0;
    // Distance from the surface to the polar axis, measured along the vertical. It equals a at the
    // equator, so longitude, latitude and height of zero give (6378137, 0, 0), the first case of
    // the conversion test.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    out[0] = (n + h) * std::cos(lat) * std::cos(lon);
    out[1] = (n + h) * std::cos(lat) * std::sin(lon);
    // The factor 1 - e2 accounts for the flattening: at the pole the result is a * sqrt(1 - e2),
    // about 6356752 m, the shorter half axis.
    out[2] = (n * (1.0 - e2) + h) * std::sin(lat);
}

// A failure is recorded but does not end the test, and the caller then receives an empty holder. A
// null name is allowed and leaves the system without a display name.
Holder<ICoordinateSystem> create(const char16_t* name, const char16_t* definition)
{
    Holder<ICoordinateSystem> system;
    EXPECT_EQ(CreateCoordinateSystem(name, definition, system.put()), S_OK) << vm::utf16ToUtf8(definition);
    return system;
}

// Taking a pointer to the getter lets one helper serve all the string properties. The characters
// are copied out because the holder releases its string on return.
std::u16string text(HRESULT (ICoordinateSystem::*get)(vm::IString**), ICoordinateSystem* system)
{
    StringHolder s;
    EXPECT_EQ((system->*get)(s.put()), S_OK);
    return std::u16string(vm::stringText(s));
}

// The input is in the system's own units: degrees with a height in metres, metres, or feet. All
// zeros can serve as the marker because no case expects the centre of the earth.
struct ToCommonCase {
    const char16_t* definition;
    double in[3];
    double expected[3]; // from cs2cs, or the closed form when all zero
};

TEST(CoordinateSystem, ConvertsIntoTheEarthCentredFrameAndBack)
{
    // The EPSG:4326 case and the metric UTM case are the same place and share their expected
    // values. The feet case has the same easting and northing divided by 0.3048, but height 0, so
    // it needs a different expected position.
    const ToCommonCase cases[] = {
        {u"+proj=longlat +datum=WGS84 +no_defs", {0, 0, 0}, {6378137.0, 0, 0}},
        {u"+proj=longlat +datum=WGS84 +no_defs", {90, 0, 0}, {0, 6378137.0, 0}},
        {u"+proj=longlat +datum=WGS84 +no_defs", {-122.4, 37.8, -20}, {-2703808.786965, -4260520.909825, 3887914.907130}},
        // The authority's latitude-first axes are still taken longitude first.
        {u"EPSG:4326", {9.5, 47.25, 410.5}, {4278110.768785, 715910.217988, 4660976.820269}},
        {u"+proj=utm +zone=32 +datum=WGS84", {537835.077403, 5233067.540993, 410.5},
         {4278110.768785, 715910.217988, 4660976.820269}},
        {u"+proj=utm +zone=32 +datum=WGS84 +units=ft", {1764550.778882, 17168856.761787, 0}, {0, 0, 0}},
        {u"+proj=geocent +datum=WGS84 +no_defs", {1000.5, -2000.25, 3000}, {1000.5, -2000.25, 3000}},
    };
    for (const ToCommonCase& c : cases) {
        SCOPED_TRACE(vm::utf16ToUtf8(c.definition));
        Holder<ICoordinateSystem> system = create(nullptr, c.definition);
        ASSERT_TRUE(system);
        // The table is constant, so the marker is replaced in a local copy, with the position of
        // 9.5 east, 47.25 north at height 0.
        double expected[3] = {c.expected[0], c.expected[1], c.expected[2]};
        if (expected[0] == 0 && expected[1] == 0 && expected[2] == 0)
            geodeticToEcef(9.5, 47.25, 0, expected);
        double p[3] = {c.in[0], c.in[1], c.in[2]};
        ASSERT_EQ(system->transformPoints(1, p), S_OK);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], expected[k], 1e-3) << k;
        ASSERT_EQ(system->transformPointsFromCommon(1, p), S_OK);
        // A first coordinate below 1000 identifies the geographic cases, whose longitudes stay
        // within 180; the geocentric case begins at 1000.5. A tolerance of 1e-9 degrees is about
        // 0.1 mm on the ground, in line with 1e-4 m. The third coordinate is a length in all cases
        // and has its own tolerance.
        const double tolerance = c.in[0] < 1000 ? 1e-9 : 1e-4; // degrees or metres;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], c.in[k], k == 2 ? 1e-4 : tolerance) << k;
    }
}

TEST(CoordinateSystem, AgreesWithTheClosedFormAndConvertsArrays)
{
    Holder<ICoordinateSystem> system = create(nullptr, u"+proj=longlat +datum=WGS84 +no_defs");
    ASSERT_TRUE(system);
    // Besides the origin and two ordinary places, this includes a point near both the antimeridian
    // and the pole, with a negative height.
    const double geodetic[4][3] = {{0, 0, 0}, {13.4, 52.5, 34}, {-70.1, -33.4, 1500}, {179.9, 89.5, -10}};
    double points[12];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            points[i * 3 + k] = geodetic[i][k];
    ASSERT_EQ(system->transformPoints(4, points), S_OK);
    for (int i = 0; i < 4; ++i) {
        double expected[3];
        geodeticToEcef(geodetic[i][0], geodetic[i][1], geodetic[i][2], expected);
        // The expected values are computed in double instead of being rounded constants, so the
        // tolerance can be a micrometre rather than a millimetre.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(points[i * 3 + k], expected[k], 1e-6) << i << "," << k;
    }
    // A count of zero succeeds even with a null array; the pointer matters only when there is
    // something to convert.
    EXPECT_EQ(system->transformPoints(0, nullptr), S_OK);
    EXPECT_EQ(system->transformPoints(1, nullptr), E_POINTER);
}

// Stored positions hold geographic longitude and latitude in radians; a
// GPS prior at 48 deg N handed over unconverted would land near the equator.
TEST(CoordinateSystem, StoredPositionsMeetTheLibraryThroughTheRadianHelpers)
{
    Holder<ICoordinateSystem> geographic = create(nullptr, u"+proj=longlat +datum=WGS84 +no_defs");
    Holder<ICoordinateSystem> utm = create(nullptr, u"+proj=utm +zone=32 +datum=WGS84");
    ASSERT_TRUE(geographic && utm);
    double expected[3];
    geodeticToEcef(11.5, 48.25, 520, expected);

    // About 0.2007 and 0.8421 radians; the height stays in metres and is not scaled.
    double stored[3] = {11.5 * kPi / 180.0, 48.25 * kPi / 180.0, 520};
    ASSERT_EQ(vm::coordsys::storedPositionToCommon(geographic.get(), stored), S_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(stored[k], expected[k], 1e-6) << k;
    // The array now holds the common position, and the helper must return radians again, not the
    // library's degrees. An error of 1e-13 radians is below a micrometre on the ground.
    ASSERT_EQ(vm::coordsys::commonToStoredPosition(geographic.get(), stored), S_OK);
    EXPECT_NEAR(stored[0], 11.5 * kPi / 180.0, 1e-13);
    EXPECT_NEAR(stored[1], 48.25 * kPi / 180.0, 1e-13);
    EXPECT_NEAR(stored[2], 520, 1e-6);

    // The frame form gives the same point and the system's axes there.
    double framed[3] = {11.5 * kPi / 180.0, 48.25 * kPi / 180.0, 520};
    double rotation[9];
    ASSERT_EQ(vm::coordsys::storedPositionToCommonWithFrame(geographic.get(), framed, rotation), S_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(framed[k], expected[k], 1e-6) << k;
    // The same place in degrees, given straight to the system. The axes must agree with those from
    // the helper, so the helper changes the units of the position and leaves the frame alone.
    double degrees[3] = {11.5, 48.25, 520};
    double direct[9];
    ASSERT_EQ(geographic->transformPointWithFrame(degrees, direct), S_OK);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(rotation[k], direct[k], 1e-7) << k;

    // Projected systems store their own units untouched.
    double metres[3] = {537835.077403, 5233067.540993, 410.5};
    ASSERT_EQ(vm::coordsys::storedPositionToCommon(utm.get(), metres), S_OK);
    EXPECT_NEAR(metres[0], 4278110.768785, 1e-3);
    // The way back must not scale either: the easting returns in metres.
    ASSERT_EQ(vm::coordsys::commonToStoredPosition(utm.get(), metres), S_OK);
    EXPECT_NEAR(metres[0], 537835.077403, 1e-4);

    // What the system cannot express stays marked with +infinity.
    double pole[3] = {0.1, 95 * kPi / 180.0, 0};
    ASSERT_EQ(vm::coordsys::storedPositionToCommon(geographic.get(), pole), S_OK);
    EXPECT_EQ(pole[0], std::numeric_limits<double>::infinity());

    // A missing system, position or rotation is reported as E_POINTER, in contrast to a point that
    // cannot be expressed, which is a success with a marker.
    EXPECT_EQ(vm::coordsys::storedPositionToCommon(nullptr, stored), E_POINTER);
    EXPECT_EQ(vm::coordsys::commonToStoredPosition(geographic.get(), nullptr), E_POINTER);
    EXPECT_EQ(vm::coordsys::storedPositionToCommonWithFrame(geographic.get(), stored, nullptr), E_POINTER);
}

TEST(CoordinateSystem, MarksPointsItCannotExpressWithInfinity)
{
    Holder<ICoordinateSystem> geographic = create(nullptr, u"+proj=longlat +datum=WGS84 +no_defs");
    Holder<ICoordinateSystem> utm = create(nullptr, u"+proj=utm +zone=32 +datum=WGS84");
    ASSERT_TRUE(geographic && utm);
    const double inf = std::numeric_limits<double>::infinity();
    // Two points per call: the good one must survive its bad neighbour.
    double points[6] = {10, 95, 0, 10, 45, 0};
    // Latitude 95 does not exist, yet the call succeeds: for arrays the marker in the first
    // coordinate is the sole sign of a bad point, so callers have to look at it.
    ASSERT_EQ(geographic->transformPoints(2, points), S_OK);
    EXPECT_EQ(points[0], inf);
    EXPECT_TRUE(std::isfinite(points[3]));
    // A NaN input also comes back as +infinity, so a caller can test for one marker.
    double nan[3] = {std::nan(""), 0, 0};
    ASSERT_EQ(utm->transformPoints(1, nan), S_OK);
    EXPECT_EQ(nan[0], inf);
    // Far outside the projection's domain there is no geographic position.
    double far[3] = {1e30, 1e30, 0};
    ASSERT_EQ(utm->transformPoints(1, far), S_OK);
    EXPECT_EQ(far[0], inf);
    double frame[9];
    double bad[3] = {10, 95, 0};
    // The single-point form returns E_FAIL where the array form sets a marker, since a point
    // without a position has no axes to return.
    EXPECT_EQ(geographic->transformPointWithFrame(bad, frame), E_FAIL);
}

TEST(CoordinateSystem, RefusesDefinitionsThatNameNoSystem)
{
    // Among these are a UTM zone above the highest, 60, a code that is not assigned, a valid
    // definition spoilt by a trailing non-ASCII character, and a pipeline, which PROJ can build
    // but which is an operation and not a coordinate system.
    const char16_t* definitions[] = {
        u"", u"garbage", u"+proj=nonsense", u"+proj=utm +zone=99 +datum=WGS84", u"EPSG:999999999",
        u"+proj=longlat +datum=WGS84 \u00e9", u"+proj=pipeline +step +proj=unitconvert",
    };
    for (const char16_t* definition : definitions) {
        Holder<ICoordinateSystem> system;
        const HRESULT hr = CreateCoordinateSystem(definition, system.put());
        EXPECT_TRUE(FAILED(hr)) << vm::utf16ToUtf8(definition);
        EXPECT_FALSE(system);
    }
    Holder<ICoordinateSystem> system;
    // The casts choose between the UTF-16 and the narrow overload; a bare nullptr would be
    // ambiguous.
    EXPECT_EQ(CreateCoordinateSystem(static_cast<const char16_t*>(nullptr), system.put()), E_INVALIDARG);
    EXPECT_EQ(CreateCoordinateSystem(static_cast<const char*>(nullptr), system.put()), E_INVALIDARG);
    EXPECT_EQ(CreateCoordinateSystem(u"EPSG:4326", nullptr), E_POINTER);
    // An overlong definition is refused as an invalid argument, the same code as for a null one.
    const std::u16string huge(40000, u'a');
    EXPECT_EQ(CreateCoordinateSystem(huge.c_str(), system.put()), E_INVALIDARG);
}

// For a geographic system toMeter is 1.0 although its unit is the degree, so the factor must not
// be used to turn degrees into lengths.
struct DescriptionCase {
    const char* definition;
    bool geographic;
    const char16_t* projection;
    const char16_t* meridian;
    const char16_t* unitsShort;
    const char16_t* unitsLong;
    double toMeter;
};

TEST(CoordinateSystem, DescribesItself)
{
    // Systems named by code must report the same projection names as those spelt out, such as utm
    // for EPSG:32632. The US survey foot, 1200/3937 = 0.3048006 m, differs from the foot by about
    // 6e-7, which the tolerance of 1e-12 tells apart.
    const DescriptionCase cases[] = {
        {"+proj=longlat +datum=WGS84 +no_defs", true, u"longlat", u"Greenwich", u"deg", u"degree", 1.0},
        {"EPSG:4326", true, u"longlat", u"Greenwich", u"deg", u"degree", 1.0},
        {"+proj=geocent +ellps=WGS84 +no_defs", false, u"geocent", u"Greenwich", u"m", u"meter", 1.0},
        {"EPSG:32632", false, u"utm", u"Greenwich", u"m", u"meter", 1.0},
        {"+proj=utm +zone=32 +datum=WGS84 +units=ft", false, u"utm", u"Greenwich", u"ft", u"foot", 0.3048},
        {"+proj=tmerc +lat_0=0 +lon_0=-120 +k=0.9999 +x_0=500000 +y_0=0 +ellps=GRS80 +units=us-ft", false,
         u"tmerc", u"Greenwich", u"us-ft", u"US survey foot", 1200.0 / 3937.0},
        {"+proj=longlat +ellps=clrk80ign +pm=paris +no_defs", true, u"longlat", u"Paris", u"deg", u"degree", 1.0},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.definition);
        Holder<ICoordinateSystem> system;
        ASSERT_EQ(CreateCoordinateSystem(c.definition, system.put()), S_OK);
        // Starts as the opposite of the expected answer, so a getter that returns S_OK without
        // writing its result fails the next check.
        bool geographic = !c.geographic;
        ASSERT_EQ(system->isGeographic(&geographic), S_OK);
        EXPECT_EQ(geographic, c.geographic);
        EXPECT_EQ(text(&ICoordinateSystem::getProjectionName, system.get()), c.projection);
        EXPECT_EQ(text(&ICoordinateSystem::getPrimeMeridianName, system.get()), c.meridian);
        EXPECT_EQ(text(&ICoordinateSystem::getUnitsShortName, system.get()), c.unitsShort);
        EXPECT_EQ(text(&ICoordinateSystem::getUnitsLongName, system.get()), c.unitsLong);
        double factor = 0;
        ASSERT_EQ(system->getUnitsToMeter(&factor), S_OK);
        EXPECT_NEAR(factor, c.toMeter, 1e-12);
        // A distance of 10 in the system's unit.
        EXPECT_NEAR(10.0 * factor, 10.0 * c.toMeter, 1e-12);
        // Preset to true for the same reason, since false is expected in all cases.
        bool local = true;
        ASSERT_EQ(system->isLocalSystem(&local), S_OK);
        EXPECT_FALSE(local);
    }
}

TEST(CoordinateSystem, NameComesFromTheDisplayNameOrTheSystem)
{
    // The temporary holder lives until the end of the whole statement, so the raw pointer is still
    // valid inside text.
    EXPECT_EQ(text(&ICoordinateSystem::getName, create(u"epsg:4326 (WGS 84)", u"EPSG:4326").get()),
              u"epsg:4326 (WGS 84)");
    Holder<ICoordinateSystem> byCode;
    ASSERT_EQ(CreateCoordinateSystem(u"EPSG:4326", byCode.put()), S_OK);
    // Without a display name the system's own name is used, here the one PROJ has for the code.
    EXPECT_EQ(text(&ICoordinateSystem::getName, byCode.get()), u"WGS 84");
    Holder<ICoordinateSystem> byText;
    ASSERT_EQ(CreateCoordinateSystem("+proj=longlat +datum=WGS84 +no_defs", byText.put()), S_OK);
    // A definition given as parameters has no fixed name to compare with, so it is only required
    // that there is one.
    EXPECT_FALSE(text(&ICoordinateSystem::getName, byText.get()).empty());
}

TEST(CoordinateSystem, LocalSystemKeepsCoordinatesAndAxes)
{
    // The same definition without this display name is expected not to be local in
    // DescribesItself, so the name takes part in the decision.
    Holder<ICoordinateSystem> local = create(u"local:1 - Euclidean", u"+proj=geocent +ellps=WGS84 +no_defs");
    ASSERT_TRUE(local);
    bool flag = false;
    ASSERT_EQ(local->isLocalSystem(&flag), S_OK);
    EXPECT_TRUE(flag);
    double p[3] = {1.5, -2.5, 3.25};
    double rotation[9];
    // The point is overwritten with its common position and the nine values receive the axes. For
    // a local system both are unchanged or identity, and the comparisons are exact because no
    // rounding is tolerated.
    ASSERT_EQ(local->transformPointWithFrame(p, rotation), S_OK);
    EXPECT_EQ(p[0], 1.5);
    EXPECT_EQ(p[1], -2.5);
    EXPECT_EQ(p[2], 3.25);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(rotation[k], identity[k]);
    ASSERT_EQ(local->transformPointsFromCommon(1, p), S_OK);
    EXPECT_EQ(p[0], 1.5);
}

TEST(CoordinateSystem, LocalFrameOfGeographicAndProjectedSystems)
{
    // The closed-form axes need radians while the system takes degrees, so the same point appears
    // in both units. East at this longitude is about (-0.165, 0.986, 0).
    const double lon = 9.5 * kPi / 180.0;
    const double lat = 47.25 * kPi / 180.0;
    // East, north and up at the point, rows in the earth-centred frame.
    const double enu[9] = {-std::sin(lon), std::cos(lon), 0,
                           -std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat),
                           std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    Holder<ICoordinateSystem> geographic = create(nullptr, u"+proj=longlat +datum=WGS84 +no_defs");
    ASSERT_TRUE(geographic);
    double p[3] = {9.5, 47.25, 410.5};
    double rotation[9];
    ASSERT_EQ(geographic->transformPointWithFrame(p, rotation), S_OK);
    EXPECT_NEAR(p[0], 4278110.768785, 1e-3);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(rotation[k], enu[k], 1e-6) << k;

    // Grid north differs from true north by the meridian convergence, but
    // the frame stays a rotation with its third axis up.
    Holder<ICoordinateSystem> utm = create(nullptr, u"+proj=utm +zone=32 +datum=WGS84 +units=ft");
    ASSERT_TRUE(utm);
    double q[3] = {1764550.778882, 17168856.761787, 0};
    ASSERT_EQ(utm->transformPointWithFrame(q, rotation), S_OK);
    // Multiplies the matrix by its own transpose: 1 on the diagonal means rows of unit length, 0
    // elsewhere means perpendicular rows. The system counts in feet, so this also shows that its
    // unit does not scale the axes.
    for (int r = 0; r < 3; ++r) {
        for (int s = 0; s < 3; ++s) {
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += rotation[r * 3 + k] * rotation[s * 3 + k];
            EXPECT_NEAR(dot, r == s ? 1.0 : 0.0, 1e-9);
        }
    }
    // Up does not depend on the map grid, so the third row must equal the geographic one; only
    // east and north are turned.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(rotation[6 + k], enu[6 + k], 1e-6);
    // The angle between grid east and true east, as the arc cosine of the product of two unit
    // vectors. Half a degree from the central meridian at 9 degrees, times the sine of 47.25
    // degrees, gives about 0.37 degrees or 0.0064 radians, inside the bounds below.
    const double convergence = std::acos(rotation[0] * enu[0] + rotation[1] * enu[1] + rotation[2] * enu[2]);
    EXPECT_GT(convergence, 0.001); // 9.5 degrees east is off zone 32's central meridian
    EXPECT_LT(convergence, 0.02);

    Holder<ICoordinateSystem> geocentric = create(nullptr, u"+proj=geocent +datum=WGS84");
    // The geocentric axes are those of the common frame, so the diagonal is exactly 1 wherever the
    // point lies.
    double g[3] = {6378137.0, 0, 0};
    ASSERT_EQ(geocentric->transformPointWithFrame(g, rotation), S_OK);
    EXPECT_EQ(rotation[0], 1.0);
    EXPECT_EQ(rotation[4], 1.0);
    EXPECT_EQ(rotation[8], 1.0);
}

TEST(CoordinateSystemTable, HandsOutOneObjectPerPair)
{
    Holder<ICoordinateSystemTable> table;
    ASSERT_EQ(CreateCoordinateSystemTable(table.put()), S_OK);
    Holder<ICoordinateSystem> a, b, c, d;
    // Name and definition together form the key. The repeated pair returns the first object, while
    // the same definition under another name, or with none, gets its own.
    ASSERT_EQ(table->GetCoordinateSystem(u"utm32", u"+proj=utm +zone=32 +datum=WGS84", a.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(u"utm32", u"+proj=utm +zone=32 +datum=WGS84", b.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(u"other", u"+proj=utm +zone=32 +datum=WGS84", c.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(nullptr, u"+proj=utm +zone=32 +datum=WGS84", d.put()), S_OK);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_NE(a.get(), d.get());

    // The descriptions give the same objects back.
    for (ICoordinateSystem* system : {a.get(), c.get(), d.get()}) {
        // One of the three was requested with a null name. Whatever name is reported for it must
        // still lead back to that object and not create another.
        StringHolder name, definition;
        ASSERT_EQ(table->describeSystem(system, name.put(), definition.put()), S_OK);
        Holder<ICoordinateSystem> again;
        ASSERT_EQ(table->GetCoordinateSystem(vm::stringText(name), vm::stringText(definition), again.put()), S_OK);
        EXPECT_EQ(again.get(), system);
    }

    Holder<ICoordinateSystem> outsider;
    ASSERT_EQ(CreateCoordinateSystem(u"EPSG:4326", outsider.put()), S_OK);
    StringHolder name, definition;
    // A system created outside the table is unknown to it, even though its definition is valid.
    EXPECT_EQ(table->describeSystem(outsider.get(), name.put(), definition.put()), E_FAIL);

    Holder<ICoordinateSystem> bad;
    EXPECT_EQ(table->GetCoordinateSystem(u"x", u"+proj=nonsense", bad.put()), E_INVALIDARG);
    // Asked a second time to show that a failed request leaves nothing behind that a later one
    // could find.
    EXPECT_EQ(table->GetCoordinateSystem(u"x", u"+proj=nonsense", bad.put()), E_INVALIDARG);
    EXPECT_EQ(table->GetCoordinateSystem(u"x", nullptr, bad.put()), E_INVALIDARG);
}

// The systems are enumerated in the order they were made, without the
// two built-in ones, each once.
TEST(CoordinateSystemTable, EnumeratesItsSystemsInCreationOrder)
{
    Holder<ICoordinateSystemTable> table;
    ASSERT_EQ(CreateCoordinateSystemTable(table.put()), S_OK);
    // A new table reports zero although its two built-in systems can already be fetched.
    EXPECT_EQ(0u, table->getSystemCount());
    Holder<ICoordinateSystem> b, a, again, gps;
    // Requested as b before a, so creation order cannot be mistaken for order by name. Of the four
    // requests only two count: one repeats b and one finds the built-in GPS system.
    ASSERT_EQ(table->GetCoordinateSystem(u"b", u"+proj=utm +zone=33 +datum=WGS84", b.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(u"a", u"+proj=utm +zone=32 +datum=WGS84", a.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(u"b", u"+proj=utm +zone=33 +datum=WGS84", again.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(vm::coordsys::kGpsSystemName, vm::coordsys::kGpsSystemDefinition, gps.put()), S_OK);
    ASSERT_EQ(2u, table->getSystemCount());
    Holder<ICoordinateSystem> first, second, none;
    StringHolder name, definition;
    ASSERT_EQ(table->getSystem(0, first.put(), name.put(), definition.put()), S_OK);
    EXPECT_EQ(b.get(), first.get());
    EXPECT_EQ(std::u16string(u"b"), vm::stringText(name));
    EXPECT_EQ(std::u16string(u"+proj=utm +zone=33 +datum=WGS84"), vm::stringText(definition));
    // The name and definition outputs are optional; null skips them.
    ASSERT_EQ(table->getSystem(1, second.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(a.get(), second.get());
    // Two systems mean indices 0 and 1. The first index past them is refused and the output holder
    // stays empty.
    EXPECT_EQ(table->getSystem(2, none.put(), nullptr, nullptr), E_INVALIDARG);
    EXPECT_FALSE(none);
}

TEST(CoordinateSystemTable, BuiltInAndWorkSystems)
{
    Holder<ICoordinateSystemTable> table;
    ASSERT_EQ(CreateCoordinateSystemTable(table.put()), S_OK);
    Holder<ICoordinateSystem> gps, local, work;
    ASSERT_EQ(table->getFirstBuiltInSystem(gps.put()), S_OK);
    ASSERT_EQ(table->getSecondBuiltInSystem(local.put()), S_OK);
    bool flag = false;
    ASSERT_EQ(gps->isGeographic(&flag), S_OK);
    EXPECT_TRUE(flag);
    ASSERT_EQ(local->isLocalSystem(&flag), S_OK);
    EXPECT_TRUE(flag);
    Holder<ICoordinateSystem> same;
    // Requesting the GPS pair by name and definition has to find the built-in object, so the table
    // never holds a second GPS system beside it.
    ASSERT_EQ(table->GetCoordinateSystem(vm::coordsys::kGpsSystemName, vm::coordsys::kGpsSystemDefinition,
                                         same.put()),
              S_OK);
    EXPECT_EQ(same.get(), gps.get());

    // There is no default work system: reading it fails until one has been set.
    EXPECT_EQ(table->getTableWorkSystem(work.put()), E_FAIL);
    ASSERT_EQ(table->setTableWorkSystem(local.get()), S_OK);
    ASSERT_EQ(table->getTableWorkSystem(work.put()), S_OK);
    EXPECT_EQ(work.get(), local.get());
    // Null is refused, so this call cannot be used to clear the work system.
    EXPECT_EQ(table->setTableWorkSystem(nullptr), E_INVALIDARG);
}

} // namespace
