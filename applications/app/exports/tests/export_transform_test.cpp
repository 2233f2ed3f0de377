// Export frames: the conversion of each frame kind, single- against
// double-precision points on a georeferenced frame, refused singular
// frames, the Euler orders and camera poses.
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/app/exports/export_transform.h"
#include "applications/coordsys/matrix_coordinate_system.h"
#include "applications/core/math/ellipsoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Checks that export settings turn working-frame points and camera poses into the right output
// coordinates, and that unusable settings are refused. The tests share munichFrame, which fills
// one georeferenced setting, and commonOf, which repeats the step to earth-centred coordinates by
// hand so that results can be compared with a second path. Point tests create a transform from the
// settings and convert copies, because TransformPoint overwrites its argument. Pose tests build a
// camera with cameraAt, ask the same transform object for its pose converter, and compare centre,
// angles and rotation with values worked out from the input.
constexpr char16_t kUtm32[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kWgs84[] = u"+proj=longlat +datum=WGS84 +no_defs";

// Angles are in radians and the nine values are written row by row. Letters other than x and y
// fall to the default and give a turn about z. A positive turn about z takes (1, 0, 0) to (c, s,
// 0).
Matrix3 axisRotation(char axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    switch (axis) {
    case 'x':
        return {{1, 0, 0, 0, c, -s, 0, s, c}};
    case 'y':
        return {{c, 0, s, 0, 1, 0, -s, 0, c}};
    default:
        return {{c, -s, 0, s, c, 0, 0, 0, 1}};
    }
}

Matrix3 mul3(const Matrix3& a, const Matrix3& b)
{
    Matrix3 out;
    multiplyMatrix3(a, b, out);
    return out;
}

// A georeferenced frame near Munich: the local frame's axes are east,
// north and up at the origin, and the similarity is a turn and a scale.
ExportCoordinateSettings munichFrame(std::int32_t kind, const char16_t* definition)
{
    ExportCoordinateSettings s;
    s.kind = kind;
    s.definition = definition;
    s.type = u"";
    const Ellipsoid earth;
    // The latitude and longitude are written in degrees and divided by kRadiansToDegrees because
    // the ellipsoid works in radians; the height of 520 is in metres.
    const Vector3 origin = earth.geodeticToEcef(48.1 / kRadiansToDegrees, 11.5 / kRadiansToDegrees, 520.0);
    s.origin[0] = origin.x;
    s.origin[1] = origin.y;
    s.origin[2] = origin.z;
    s.rotation = earth.localFrameAtEcef(origin);
    // The two rotations must stay transposes of each other: frameRotation leads from the working
    // frame to earth-centred axes, as commonOf uses it, and rotation leads back.
    s.frameRotation = transposed(s.rotation);
    s.frameTranslation = origin;
    // The similarity is deliberately not the identity, so a conversion that wrongly applied it to
    // working points would miss the expected values by far more than the tolerances.
    s.similarity.rotation = axisRotation('z', 0.4);
    s.similarity.translation = {3, -2, 1};
    s.similarity.scale = 1.5;
    return s;
}

// Rotates a working point and adds the frame's origin, giving earth-centred coordinates; the point
// (0, 0, 0) becomes frameTranslation itself. Similarity, move and scale take no part here.
void commonOf(const ExportCoordinateSettings& s, const double p[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = s.frameRotation(r, 0) * p[0] + s.frameRotation(r, 1) * p[1] + s.frameRotation(r, 2) * p[2] +
                 (&s.frameTranslation.x)[r];
}

TEST(ExportConversionTest, RefusesZeroScalesSingularFramesAndUnknownKindsWithAMessage)
{
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so the table can hold one
        // change per case.
        void (*change)(ExportCoordinateSettings&);
    } cases[] = {
        {"zero x scale", [](ExportCoordinateSettings& s) { s.scale[0] = 0; }},
        {"zero z scale in a system", [](ExportCoordinateSettings& s) { s.kind = 1, s.scale[2] = 0; }},
        {"zero scale around a local origin", [](ExportCoordinateSettings& s) { s.kind = 2, s.scale[1] = 0; }},
        {"NaN scale", [](ExportCoordinateSettings& s) { s.scale[1] = std::nan(""); }},
        {"infinite move", [](ExportCoordinateSettings& s) { s.move[2] = INFINITY; }},
        {"zero similarity scale", [](ExportCoordinateSettings& s) { s.similarity.scale = 0; }},
        {"flat frame rotation", [](ExportCoordinateSettings& s) { s.rotation.m[8] = 0, s.rotation.m[5] = 0; }},
        {"flat ground plane", [](ExportCoordinateSettings& s) { s.groundPlane.m[10] = 0; }},
        {"unknown kind", [](ExportCoordinateSettings& s) { s.kind = 3; }},
    };
    for (const Case& c : cases) {
        ExportCoordinateSettings s = munichFrame(0, kUtm32);
        // With the identity, m[2] is already zero, so clearing m[5] and m[8] empties the whole
        // third column and the determinant is exactly 0. The tilted Munich rotation has a non-zero
        // m[2] and would not become singular in this plain way.
        s.rotation = Matrix3::identity();
        c.change(s);
        // A new recorder for each case keeps the error count below at exactly one; a shared one
        // would add up the errors of earlier cases.
        Holder<testing::RecordingProgress> progress;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
        Holder<IExportPointConversion> conversion;
        Matrix4 matrix;
        EXPECT_EQ(E_INVALIDARG, createExportConversion(s, conversion.put(), &matrix, progress.get())) << c.name;
        EXPECT_FALSE(conversion) << c.name;
        // This must stop the test on failure, since the next lines read errors[0].
        ASSERT_EQ(1u, progress->errors.size()) << c.name;
        EXPECT_EQ(E_INVALIDARG, progress->errors[0].code) << c.name;
        EXPECT_FALSE(progress->errors[0].message.empty()) << c.name;
        // The same settings must be refused without a progress object too, and the holder must
        // stay empty.
        Holder<IExportTransform> transform;
        EXPECT_EQ(E_INVALIDARG, createExportTransform(transform.put(), s, nullptr)) << c.name;
        EXPECT_FALSE(transform) << c.name;
    }
}

// For kind 0 the expected value is scale * (p + move), with the move applied first: (12.5, -7.25,
// 3) gives (22.5, -22.5, -10.5). The negative z scale mirrors the axis and is accepted, unlike a
// zero scale.
TEST(ExportConversionTest, ProjectFrameGivesScaledAndMovedWorkingPointsWithAnInvertingOutMatrix)
{
    ExportCoordinateSettings s = munichFrame(0, kUtm32);
    const double move[3] = {10, -4, 0.5};
    const double scale[3] = {1, 2, -3};
    for (int k = 0; k < 3; ++k)
        s.move[k] = move[k], s.scale[k] = scale[k];
    Holder<IExportTransform> transform;
    ASSERT_EQ(S_OK, createExportTransform(transform.put(), s, nullptr));
    const double points[][3] = {{0, 0, 0}, {12.5, -7.25, 3}, {-250, 400, -30}};
    for (const auto& p : points) {
        double q[3] = {p[0], p[1], p[2]};
        ASSERT_EQ(S_OK, transform->TransformPoint(q));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(scale[k] * (p[k] + move[k]), q[k], 1e-6) << k;
    }
    // The out matrix is (Base G Sim^-1)^-1 = Sim G^-1 Base^-1: an output
    // point goes back to the similarity's image of the working point.
    double m[16];
    transform->GetMatrix(m);
    const double p[3] = {12.5, -7.25, 3};
    double out[3] = {p[0], p[1], p[2]};
    ASSERT_EQ(S_OK, transform->TransformPoint(out));
    double back[3];
    // The matrix is stored by rows with the translation in the fourth column, so m[3], m[7] and
    // m[11] are added last.
    for (int r = 0; r < 3; ++r)
        back[r] = m[4 * r] * out[0] + m[4 * r + 1] * out[1] + m[4 * r + 2] * out[2] + m[4 * r + 3];
    Vector3 expected;
    multiplyMatrix3Vector(s.similarity.rotation, {p[0], p[1], p[2]}, expected);
    // The numbers 1.5 and (3, -2, 1) are the similarity's scale and translation from munichFrame
    // and have to change together with it.
    EXPECT_NEAR(1.5 * expected.x + 3, back[0], 1e-6);
    EXPECT_NEAR(1.5 * expected.y - 2, back[1], 1e-6);
    EXPECT_NEAR(1.5 * expected.z + 1, back[2], 1e-6);
}

// Working-frame points converted one by one in double precision and in
// batches (four at a time and a remainder) in single precision agree to a
// millimetre on earth-centred frames, and match the system's own values.
TEST(ExportConversionTest, SingleAndDoublePrecisionPointsAgreeOnAGeoreferencedFrame)
{
    // All these values are exact in single precision, so both paths start from identical points
    // and a difference can come only from the conversion.
    const float points[5][3] = {{0, 0, 0}, {120.5f, -80.25f, 12}, {-300, 410, 3.5f}, {55, 66, -7}, {999, -999, 40}};
    Vector4f batch[5];
    for (int i = 0; i < 5; ++i)
        batch[i] = {points[i][0], points[i][1], points[i][2], 1.0f};
    struct Case {
        std::int32_t kind;
        const char16_t* definition;
    } cases[] = {{1, kUtm32}, {2, kUtm32}, {1, kWgs84}};
    for (const Case& c : cases) {
        const ExportCoordinateSettings s = munichFrame(c.kind, c.definition);
        Holder<IExportTransform> transform;
        ASSERT_EQ(S_OK, createExportTransform(transform.put(), s, nullptr));
        // This compares addresses, not text. It works because the table stores the pointer to the
        // same array.
        const bool geographic = c.definition == kWgs84;
        EXPECT_EQ(geographic, transform->IsGeographic());
        double out[15];
        ASSERT_EQ(S_OK, transform->TransformPoints(nullptr, 5, batch, out));
        Holder<ICoordinateSystem> system;
        ASSERT_EQ(S_OK, CreateCoordinateSystem(c.definition, system.put()));
        // The origin stays zero except for kind 2, so one subtraction below serves every case.
        double o[3] = {0, 0, 0};
        if (c.kind == 2) {
            ASSERT_EQ(S_OK, coordsys::exportFrameOrigin(system.get(), s.origin, kExportFrameUnit, o));
        }
        for (int i = 0; i < 5; ++i) {
            const double p[3] = {points[i][0], points[i][1], points[i][2]};
            double one[3] = {p[0], p[1], p[2]};
            ASSERT_EQ(S_OK, transform->TransformPoint(one));
            double direct[3];
            commonOf(s, p, direct);
            ASSERT_EQ(S_OK, system->transformPointsFromCommon(1, direct)); // degrees for WGS 84
            for (int k = 0; k < 3; ++k) {
                const double tolerance = geographic && k < 2 ? 1e-8 : 1e-3; // 1e-8 degrees is a millimetre
                // For a geographic system the single-point call returns longitude and latitude in
                // radians while the batch writes degrees. Only the first two values are converted,
                // as the third is a height in metres.
                const double fromOne = geographic && k < 2 ? one[k] * kRadiansToDegrees : one[k];
                EXPECT_NEAR(fromOne, out[3 * i + k], tolerance) << i << " " << k;
                EXPECT_NEAR(direct[k] - o[k], out[3 * i + k], tolerance) << i << " " << k;
            }
            if (c.kind == 2) {
                // Kind 2 output is relative to the frame origin, so both horizontal values have to
                // stay below one frame unit.
                EXPECT_LT(std::fabs(out[3 * i]), kExportFrameUnit);
                EXPECT_LT(std::fabs(out[3 * i + 1]), kExportFrameUnit);
            }
        }
        // An offset moves the working points before the frame.
        const double offset[3] = {1, 2, 3};
        double shifted[3];
        ASSERT_EQ(S_OK, transform->TransformPoints(offset, 1, batch + 1, shifted));
        // Point 1 plus the offset is (121.5, -78.25, 15). Converting that sum alone must match the
        // batch that was given the offset.
        double one[3] = {points[1][0] + 1.0, points[1][1] + 2.0, points[1][2] + 3.0};
        ASSERT_EQ(S_OK, transform->TransformPoint(one));
        // Geographic results are left out because one holds radians and shifted holds degrees.
        if (!geographic) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(one[k], shifted[k], 1e-3);
        }
    }
}

TEST(EulerAnglesTest, EachOrderGivesBackTheAnglesOfItsComposition)
{
    struct Case {
        const char* letters;
        double ySign;
    } cases[] = {{"yxz", 1}, {"yzx", 1}, {"xyz", 1}, {"zyx", 1}, {"xzy", -1}, {"zxy", 1}};
    // All three angles lie within a quarter turn, where the decomposition is unique, and their
    // sizes differ, so swapped axes show up.
    const double x = 0.3, y = -0.5, z = 1.1;
    for (const Case& c : cases) {
        // The order code is the position of x plus three times the position of y; the place of z
        // follows. For "zyx" that is 2 + 3 * 1 = 5, for "yxz" it is 1 + 3 * 0 = 1.
        const std::uint32_t order = static_cast<std::uint32_t>(std::strchr(c.letters, 'x') - c.letters) +
                                    3 * static_cast<std::uint32_t>(std::strchr(c.letters, 'y') - c.letters);
        const auto angle = [&](char axis) { return axis == 'x' ? x : axis == 'y' ? y : z; };
        const Matrix3 m = mul3(
            mul3(axisRotation(c.letters[0], angle(c.letters[0])), axisRotation(c.letters[1], angle(c.letters[1]))),
            axisRotation(c.letters[2], angle(c.letters[2])));
        double a[3];
        eulerAnglesFromMatrix(m, order, a);
        EXPECT_NEAR(x * kRadiansToDegrees, a[0], 1e-9) << c.letters;
        // In the order "xzy" the y angle comes back with the opposite sign: -0.5 is composed and
        // +0.5 radians, about 28.6 degrees, is expected.
        EXPECT_NEAR(c.ySign * y * kRadiansToDegrees, a[1], 1e-9) << c.letters;
        EXPECT_NEAR(z * kRadiansToDegrees, a[2], 1e-9) << c.letters;
    }
}

// The pose maps a point X to R X + t, so t = -R * centre puts the centre at zero. With the
// identity and centre (1, 2, 3), t is (-1, -2, -3). The intrinsics get distinct values so that a
// mixed-up field is noticed.
CameraRecord cameraAt(const Matrix3& r, const Vector3& centre, double focal)
{
    CameraRecord camera{};
    camera.rotation = r;
    Vector3 rc;
    multiplyMatrix3Vector(r, centre, rc);
    camera.translation = {-rc.x, -rc.y, -rc.z};
    camera.intrinsics.focal = focal;
    camera.intrinsics.cx = 0.01;
    camera.intrinsics.k1 = -0.2;
    camera.intrinsics.p2 = 0.003;
    camera.intrinsics.aspect = 1;
    return camera;
}

TEST(CameraPoseTest, ProjectFrameKeepsTheRotationAndMovesTheCentre)
{
    ExportCoordinateSettings s;
    s.move[0] = 10;
    s.scale[1] = 2;
    Holder<IExportTransform> transform;
    ASSERT_EQ(S_OK, createExportTransform(transform.put(), s, nullptr));
    Holder<ICameraPoseConverter> poses;
    ASSERT_EQ(S_OK, transform->QueryInterface(ICameraPoseConverter::IID_, reinterpret_cast<void**>(poses.put())));
    // The product is z, then y, then x, so omega, phi and kappa must return 0.4, -0.2 and 0.7
    // radians, given in degrees.
    const Matrix3 r = mul3(mul3(axisRotation('z', 0.7), axisRotation('y', -0.2)), axisRotation('x', 0.4));
    const CameraRecord camera = cameraAt(r, {1, 2, 3}, 1.25);
    CameraPoseRecord pose;
    ASSERT_EQ(S_OK, poses->ConvertCameraPose(5, camera, &pose));
    // The centre (1, 2, 3) becomes (1 + 10, 2 * 2, 3) = (11, 4, 3), whereas euclidx keeps the
    // working value 1.
    EXPECT_NEAR(11, pose.x, 1e-12);
    EXPECT_NEAR(4, pose.y, 1e-12);
    EXPECT_NEAR(3, pose.z, 1e-12);
    EXPECT_NEAR(1, pose.euclidx, 1e-12);
    EXPECT_NEAR(0.4 * kRadiansToDegrees, pose.omega, 1e-9);
    EXPECT_NEAR(-0.2 * kRadiansToDegrees, pose.phi, 1e-9);
    EXPECT_NEAR(0.7 * kRadiansToDegrees, pose.kappa, 1e-9);
    // The y stretch turns the output rotation; its rows stay orthonormal
    // and t = -R2 (x, y, z).
    Matrix3 r2;
    std::memcpy(r2.m, pose.r, sizeof r2.m);
    Matrix3 rrt;
    multiplyMatrix3Transposed(r2, r2, rrt);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(i % 4 == 0 ? 1.0 : 0.0, rrt.m[i], 1e-12);
    EXPECT_NEAR(-(r2(0, 0) * 11 + r2(0, 1) * 4 + r2(0, 2) * 3), pose.tx, 1e-12);
    // The first row is the working row stretched in y, made unit length.
    EXPECT_NEAR(r(0, 0) / r(0, 2), r2(0, 0) / r2(0, 2), 1e-12);
    EXPECT_NEAR(2 * r(0, 1) / r(0, 2), r2(0, 1) / r2(0, 2), 1e-12);
    EXPECT_DOUBLE_EQ(1.25, pose.f);
    EXPECT_DOUBLE_EQ(0.01, pose.px);
    EXPECT_DOUBLE_EQ(-0.2, pose.k1);
    EXPECT_DOUBLE_EQ(0.003, pose.t2);
}

TEST(CameraPoseTest, GeoreferencedOutputGivesGeodeticValuesAndAnglesAgainstTheLocalUpFrame)
{
    const ExportCoordinateSettings s = munichFrame(1, kUtm32);
    Holder<IExportTransform> transform;
    ASSERT_EQ(S_OK, createExportTransform(transform.put(), s, nullptr));
    Holder<ICameraPoseConverter> poses;
    ASSERT_EQ(S_OK, transform->QueryInterface(ICameraPoseConverter::IID_, reinterpret_cast<void**>(poses.put())));
    // In the working frame (east, north, up at the origin) a camera 100 m
    // above the origin, turned about the vertical.
    const Matrix3 r = axisRotation('z', 0.3);
    const CameraRecord camera = cameraAt(r, {0, 0, 100}, 1.0);
    CameraPoseRecord pose;
    ASSERT_EQ(S_OK, poses->ConvertCameraPose(5, camera, &pose));
    EXPECT_NEAR(48.1, pose.lat * kRadiansToDegrees, 1e-9);
    EXPECT_NEAR(11.5, pose.lon * kRadiansToDegrees, 1e-9);
    // The camera stands 100 m up the ellipsoid normal, so latitude and longitude stay and the
    // height is 520 + 100.
    EXPECT_NEAR(620.0, pose.alt, 1e-3);
    EXPECT_NEAR(0.0, pose.omega, 1e-6);
    EXPECT_NEAR(0.0, pose.phi, 1e-6);
    // Kappa is measured from true north. At 11.5 degrees east, UTM grid north of zone 32 (central
    // meridian 9) is turned by nearly 2 degrees, which this tolerance would expose.
    EXPECT_NEAR(0.3 * kRadiansToDegrees, pose.kappa, 1e-6);
    double utm[3] = {0, 0, 100};
    ASSERT_EQ(S_OK, transform->TransformPoint(utm));
    EXPECT_NEAR(utm[0], pose.x, 1e-6);
    EXPECT_NEAR(utm[1], pose.y, 1e-6);
    EXPECT_NEAR(utm[2], pose.z, 1e-6);
    // At this latitude the northing is above 5,000 km and the easting is below 1,000 km, so
    // swapped axes would fail here.
    EXPECT_GT(pose.y, 5000000.0);
}

} // namespace
} // namespace vm
