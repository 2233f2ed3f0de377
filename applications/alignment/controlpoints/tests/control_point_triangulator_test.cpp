/*
 * Checks control-point placement on a small synthetic scene whose answers can be worked out by
 * hand. ControlScene builds a component with three downward-looking cameras and a fake front end,
 * and projects world points into exact marks; Record packs such marks into a control point. The
 * tests run from triangulation through georeferenced and geographic coordinates to refused
 * arguments. Rotation and origin must be set on the component before makeTriangulator runs,
 * because the triangulator copies them at creation.
 */
#include "applications/alignment/controlpoints/control_point_triangulator.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// Three cameras 10 units above the origin looking down (-z), spread along
// x; camera i uses input 10 + i of a front end with 13 inputs of
// 2000 x 1500 pixels.
struct ControlScene {
    Holder<IComponent> component;
    Holder<testing::FakeSfmPipeline> frontEnd;

    // The default offset uses inputs 10 to 12, the last three of the front end. An offset of 11
    // still builds, but its third camera refers to input 13, which does not exist.
    HRESULT build(std::uint32_t inputOffset = 10)
    {
        Holder<IInputRecordTable> table;
        VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
        VM_RETURN_IF_FAILED(createComponent(GUID{}, 0x001, 3, 0, 0, 0, table.get(), component.put()));
        VM_RETURN_IF_FAILED((createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
        for (int i = 0; i < 13; ++i)
            VM_RETURN_IF_FAILED(frontEnd->addInput(u"image", 2000, 1500));
        for (std::uint32_t i = 0; i < 3; ++i) {
            CameraRecord record{};
            // Looking down: camera axes x, -y, -z of the world.
            record.rotation = Matrix3::identity();
            // Flipping y and z together keeps the determinant at 1, so the matrix is a half turn
            // about x and not a mirroring.
            record.rotation(1, 1) = -1.0;
            record.rotation(2, 2) = -1.0;
            // The centres are (-4, 0, 10), (0, 0.5, 10) and (4, 1, 10). As R negates y and z, -R C
            // negates x alone: camera 1 gets the translation (0, 0.5, 10), and the world origin
            // lies at depth 10.
            const Vector3 centre{-4.0 + 4.0 * i, 0.5 * i, 10.0};
            // t = -R C
            record.translation = {-centre.x, centre.y, centre.z};
            record.intrinsics = {0.9, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            record.inputIndex = inputOffset + i;
            setCalibrationGroup(record, kNoCameraGroup);
            record.distortionGroup = kNoCameraGroup;
            VM_RETURN_IF_FAILED(component->setCamera(i, record));
        }
        return S_OK;
    }

    // Projects through the component's own camera model, so the mark agrees with the stored camera
    // up to rounding to float. The depth in out[2] is dropped.
    PointMeasurementEntry mark(std::uint32_t camera, const double world[3])
    {
        CameraRecord record{};
        EXPECT_EQ(component->getCamera(camera, &record), S_OK);
        const double p[4] = {world[0], world[1], world[2], 1.0};
        double out[3];
        component->getCameraModelObject()->ProjectWorldPoint(record, p, out);
        return {record.inputIndex, 0, static_cast<float>(out[0]), static_cast<float>(out[1])};
    }
};

// A control-point record with its measurement list.
struct Record {
    // Owns the bytes that point.measurements refers to, so the record must outlive the calls that
    // use it; a copy would still point into the original's storage.
    std::vector<std::uint8_t> storage;
    ControlPoint point{};

    Record(std::int32_t type, const double known[3], const std::vector<PointMeasurementEntry>& entries)
    {
        // Sized once, before the list is constructed in it, because a later resize could move the
        // bytes and leave the pointer dangling.
        storage.resize(sizeof(PointMeasurementList) + entries.size() * sizeof(PointMeasurementEntry) + 16);
        auto* list = new (storage.data()) PointMeasurementList{};
        list->count = static_cast<std::uint32_t>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            list->entries()[i] = entries[i];
        point.measurements = list;
        point.type = type;
        // Without known coordinates the position keeps the zeros it was initialised with.
        if (known)
            for (int i = 0; i < 3; ++i)
                point.position[i] = known[i];
    }
};

// EXPECT_EQ lets a failed creation run on and return an empty holder, so the tests check the
// result with ASSERT_TRUE. A fatal assertion cannot be used in a function that returns a value.
Holder<IControlPointTriangulator> makeTriangulator(ControlScene& scene)
{
    Holder<IControlPointTriangulator> t;
    EXPECT_EQ(createControlPointTriangulator(t.put(), scene.component.get(), scene.frontEnd.get()), S_OK);
    return t;
}

TEST(ControlPointTriangulator, PlacesAPointSeenInSeveralImages)
{
    ControlScene scene;
    ASSERT_EQ(scene.build(), S_OK);
    Holder<IControlPointTriangulator> t = makeTriangulator(scene);
    ASSERT_TRUE(t);
    // At z = 1.5 the point lies 8.5 units in front of the three cameras.
    const double truth[3] = {0.7, -1.2, 1.5};
    // A measurement in an image outside the component is left out.
    Record record(kControlPointTie, nullptr,
                  {scene.mark(0, truth), scene.mark(1, truth), {3, 0, 0.1f, 0.1f}, scene.mark(2, truth)});
    double position[4], estimate[4];
    float error = -1.0f;
    ASSERT_EQ(t->placeControlPoint(&record.point, nullptr, position, estimate, &error), S_OK);
    // The estimate is homogeneous and its fourth coordinate need not be 1, so it is divided out
    // before comparing.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(estimate[i] / estimate[3], truth[i], 1e-3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(position[i], estimate[i]) << "without coordinates the position is the estimate";
    EXPECT_LT(error, 0.5f);

    const PointMeasurementEntry m = scene.mark(1, truth);
    EXPECT_LT(t->measurementError(estimate, m.x, m.y, 11), 0.5f);
    // The estimate itself may be up to 0.5 pixels off the mark, as checked above, so the shifted
    // distance can differ from 20 by about that much.
    EXPECT_NEAR(t->measurementError(estimate, m.x + 0.01f, m.y, 11), 20.0f, 0.6f) << "0.01 of 2000 pixels";
    EXPECT_EQ(t->measurementError(estimate, m.x, m.y, 3), -1.0f) << "not a camera of the component";
    const double atInfinity[4] = {1.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(t->measurementError(atInfinity, m.x, m.y, 11), 100.0f);
    // The cameras stand at z = 10 looking down, so a point at z = 20 has depth -10.
    const double behind[4] = {0.0, 0.0, 20.0, 1.0};
    EXPECT_EQ(t->measurementError(behind, 0.0f, 0.0f, 11), 100.0f);
}

TEST(ControlPointTriangulator, KnownCoordinatesAndFewMeasurements)
{
    ControlScene scene;
    ASSERT_EQ(scene.build(), S_OK);
    // A georeferenced frame: x' = G (x - o).
    const double g[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double o[3] = {100, 200, 5};
    scene.component->setGeoRotation(g);
    scene.component->setOrigin(o);
    Holder<IControlPointTriangulator> t = makeTriangulator(scene);
    ASSERT_TRUE(t);
    const double known[3] = {101, 203, 6};
    // Known minus origin is (1, 3, 1). The rows of g then give -3, 1 and 1, and the fourth
    // coordinate is set to 1.
    const double expected[4] = {-3, 1, 1, 1};

    {
        // One measurement, no coordinates: nothing to place.
        const double truth[3] = {0, 0, 0};
        Record record(kControlPointTie, nullptr, {scene.mark(0, truth)});
        // The starting values 7, 8 and 9 reveal any write to the outputs on the S_FALSE path.
        double position[4] = {7, 7, 7, 7}, estimate[4] = {8, 8, 8, 8};
        float error = 9.0f;
        EXPECT_EQ(t->placeControlPoint(&record.point, nullptr, position, estimate, &error), S_FALSE);
        EXPECT_EQ(position[0], 7.0);
        EXPECT_EQ(estimate[0], 8.0);
        EXPECT_EQ(error, 9.0f);
    }
    {
        // Coordinates without measurements in the component.
        Record record(kControlPointGround, known, {{40, 0, 0.0f, 0.0f}});
        double position[4], estimate[4];
        // Input 40 has no camera here, so no mark remains. Starting at 9 shows that the zero error
        // is really written.
        float error = 9.0f;
        ASSERT_EQ(t->placeControlPoint(&record.point, nullptr, position, estimate, &error), S_OK);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(position[i], expected[i], 1e-12);
            EXPECT_NEAR(estimate[i], expected[i], 1e-12);
        }
        EXPECT_EQ(error, 0.0f);
    }
    {
        // Two measurements and coordinates: the position is the known
        // point, the estimate the triangulated one, the error the estimate's.
        const double truth[3] = {-3, 1, 1};
        Record record(kControlPointGround, known, {scene.mark(0, truth), scene.mark(2, truth)});
        // The second row of g is (1, 0, 0), so a unit along the stored x moves the second result
        // from 1 to 2. The marks do not move, and the estimate stays at truth.
        record.point.position[0] += 1.0; // the known point lies a unit off the measured one
        double position[4], estimate[4];
        float error = 9.0f;
        ASSERT_EQ(t->placeControlPoint(&record.point, nullptr, position, estimate, &error), S_OK);
        EXPECT_NEAR(position[0], -3.0, 1e-12);
        EXPECT_NEAR(position[1], 2.0, 1e-12) << "G (p - o) of the shifted known point";
        EXPECT_EQ(position[3], 1.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(estimate[i] / estimate[3], truth[i], 1e-3);
        EXPECT_LT(error, 0.5f);
    }
}

// A known point of a geographic system is stored in radians and reaches
// the coordinate library in degrees.
TEST(ControlPointTriangulator, GeographicKnownPositionsAreStoredInRadians)
{
    ControlScene scene;
    ASSERT_EQ(scene.build(), S_OK);
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", gps.put()), S_OK);
    // Longitude and latitude go in as degrees and the conversion overwrites the array, so the
    // component receives the origin in the common frame.
    double origin[3] = {11.5, 48.25, 520};
    ASSERT_EQ(gps->transformPoints(1, origin), S_OK);
    // With no turn, the result is simply the difference from the origin in the common frame.
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    scene.component->setGeoRotation(identity);
    scene.component->setOrigin(origin);
    Holder<IControlPointTriangulator> t = makeTriangulator(scene);
    ASSERT_TRUE(t);
    const double degree = 3.14159265358979323846 / 180.0;
    // About 0.2007 and 0.8421 radians. If they were taken for degrees, the point would land far
    // from the origin instead of ten metres above it.
    const double known[3] = {11.5 * degree, 48.25 * degree, 530};
    Record record(kControlPointGround, known, {{40, 0, 0.0f, 0.0f}});
    double position[4], estimate[4];
    float error = 9.0f;
    ASSERT_EQ(t->placeControlPoint(&record.point, gps.get(), position, estimate, &error), S_OK);
    // Ten metres straight up from the origin.
    const double up[3] = {std::cos(48.25 * degree) * std::cos(11.5 * degree),
                          std::cos(48.25 * degree) * std::sin(11.5 * degree), std::sin(48.25 * degree)};
    // The heights 530 and 520 differ by 10, so the expected offset is ten times the ellipsoid
    // normal, roughly (6.53, 1.33, 7.46).
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(position[i], 10.0 * up[i], 1e-5) << i;
}

TEST(ControlPointTriangulator, ArgumentsAndCreationFailures)
{
    ControlScene scene;
    ASSERT_EQ(scene.build(), S_OK);
    Holder<IControlPointTriangulator> t = makeTriangulator(scene);
    ASSERT_TRUE(t);
    Holder<IControlPointTriangulator> again;
    EXPECT_EQ(t.queryTo(again), S_OK);
    double p[4], e[4];
    float error;
    // An empty but present list passes the record check, so the null-output cases below reach the
    // E_POINTER check. The bare point has no list and stops earlier.
    Record record(kControlPointTie, nullptr, {});
    ControlPoint bare{};
    EXPECT_EQ(t->placeControlPoint(nullptr, nullptr, p, e, &error), E_INVALIDARG);
    EXPECT_EQ(t->placeControlPoint(&bare, nullptr, p, e, &error), E_INVALIDARG);
    EXPECT_EQ(t->placeControlPoint(&record.point, nullptr, nullptr, e, &error), E_POINTER);
    EXPECT_EQ(t->placeControlPoint(&record.point, nullptr, p, nullptr, &error), E_POINTER);
    EXPECT_EQ(t->placeControlPoint(&record.point, nullptr, p, e, nullptr), E_POINTER);

    Holder<IControlPointTriangulator> none;
    EXPECT_EQ(createControlPointTriangulator(nullptr, scene.component.get(), scene.frontEnd.get()), E_POINTER);
    EXPECT_EQ(createControlPointTriangulator(none.put(), nullptr, scene.frontEnd.get()), E_INVALIDARG);

    // A camera whose input the front end does not have.
    ControlScene broken;
    ASSERT_EQ(broken.build(11), S_OK); // inputs 11 to 13
    // The code comes from the front end's getInput for input 13 and is passed on unchanged by the
    // creation.
    EXPECT_EQ(createControlPointTriangulator(none.put(), broken.component.get(), broken.frontEnd.get()),
              E_INVALIDARG);
    EXPECT_FALSE(none);
}

} // namespace
} // namespace vm
