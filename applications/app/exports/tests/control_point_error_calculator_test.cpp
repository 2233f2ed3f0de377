// The errors of control points: a ground point whose known coordinates lie
// off the place its measurements give, measured against a component of
// three cameras, and the store's own errors without one.
#include "applications/app/exports/control_point_error_calculator.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/imaging/input/testing/listed_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// Checks the calculator against a scene whose errors are known beforehand. makeScene fills one
// Scene with three cameras, their 1000 by 1000 inputs and a store holding a single ground point
// measured in each image. The first test hands the calculator the store, the component and the
// inputs, so the point is placed from the cameras. The second passes null for component and
// inputs, so the placement and the error kept in the store are answered. Both tests hold the
// store's lock while they query the calculator and edit the point directly.
struct Scene {
    Holder<Inputs> inputs;
    Holder<IComponent> component;
    Holder<IControlPointStore> store;
    Holder<IControlPointStoreData> data;
};

// Three cameras on the x axis looking along z at the point (0.2, 0.1, 5);
// a ground point measured there in every image whose known coordinates are
// `offset` away; measurement 1 moved by `moved` (normalised units).
Scene makeScene(const double offset[3], float moved)
{
    Scene s;
    EXPECT_EQ(S_OK, (createObject<Inputs, Inputs>(s.inputs.put())));
    for (std::int32_t i = 0; i < 3; ++i) {
        Holder<Input> input;
        EXPECT_EQ(S_OK, (createObject<Input, Input>(input.put(), u"/data/img.jpg", 1000, 1000, i)));
        s.inputs->inputs.push_back(input);
    }
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, 3, 0, 0, 0, table.get(), s.component.put()));
    const double point[4] = {0.2, 0.1, 5, 1};
    EXPECT_EQ(S_OK, createControlPointStore(s.data.put()));
    // `data` and `store` are two interfaces of one object, so a point inserted through one is the
    // same point seen through the other.
    s.store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(s.data.get()));
    ControlPoint record{};
    ControlPoint* cp = nullptr;
    // `cp` comes back pointing at the stored point. The type, position and coordinate system set
    // below must go through it, since `record` only seeds the insertion.
    EXPECT_EQ(S_OK, s.store->insertControlPoint(&record, 99, nullptr, &cp));
    cp->type = kControlPointGround;
    // Only the known position is shifted; the measurements below are projected from the unshifted
    // `point`. The distance to expect is thus the length of the offset: (0.3, 0, -0.4) gives 0.5.
    for (int k = 0; k < 3; ++k)
        cp->position[k] = point[k] + offset[k];
    Holder<ICoordinateSystem> geocentric;
    EXPECT_EQ(S_OK, CreateCoordinateSystem(u"+proj=geocent +ellps=WGS84 +no_defs", geocentric.put()));
    // detach hands the reference over to the stored point; without it the holder would release the
    // coordinate system when this function returns.
    cp->coordinateSystem = geocentric.detach();
    for (std::uint32_t c = 0; c < 3; ++c) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        // The subtraction runs in double, so camera 2 gets -1 and not a wrapped unsigned value.
        // The three translations 1, 0 and -1 give the views the baseline that placing the point
        // needs.
        camera.translation = {1.0 - c, 0, 0};
        camera.intrinsics.focal = 1;
        camera.intrinsics.aspect = 1;
        camera.inputIndex = c;
        EXPECT_EQ(S_OK, s.component->setCamera(c, camera));
        double uvd[3];
        s.component->getCameraModelObject()->ProjectWorldPoint(camera, point, uvd);
        ImageMeasurement m{};
        // Image 1 alone is shifted. With inputs 1000 pixels wide, 0.01 normalised units come to 10
        // pixels.
        m.x = static_cast<float>(uvd[0]) + (c == 1 ? moved : 0.0f);
        m.y = static_cast<float>(uvd[1]);
        // This is the point's index in the store, not the 99 passed at its insertion.
        m.controlPoint = 0;
        EXPECT_EQ(S_OK, s.store->addMeasurement(c, &m, nullptr, false, -1));
    }
    return s;
}

TEST(ControlPointErrorCalculatorTest, TheKnownPositionAgainstThePlacementFromTheComponentsCameras)
{
    struct Case {
        double offset[3];
        float moved;
        double distance;
        bool measurementOff;
    } cases[] = {
        {{0, 0, 0}, 0.0f, 0.0, false},
        {{0.3, 0, -0.4}, 0.0f, 0.5, false},
        {{0, 0, 0}, 0.01f, 0.0, true},
    };
    for (const Case& c : cases) {
        Scene s = makeScene(c.offset, c.moved);
        Holder<IControlPointErrorCalculator> calculator;
        ASSERT_EQ(S_OK, createControlPointErrorCalculator(calculator.put(), s.store.get(), s.component.get(),
                                                          s.inputs.get()));
        s.store->lock();
        double first[4] = {}, second[4] = {};
        float maxError = -1;
        ASSERT_EQ(S_OK, calculator->GetPointPositions(0, first, second, &maxError));
        double d2 = 0;
        for (int k = 0; k < 3; ++k) {
            // Both positions are homogeneous, so each is divided by its fourth element before they
            // are compared.
            const double e = second[k] / second[3] - first[k] / first[3];
            d2 += e * e;
        }
        // A moved measurement pulls the placement a little off the point.
        EXPECT_NEAR(c.distance, std::sqrt(d2), c.measurementOff ? 0.1 : 1e-6);
        // The shifted measurement is 10 pixels off the true projection. The placement absorbs part
        // of that, so the largest error is only bounded, between 1 and 20 pixels.
        EXPECT_EQ(c.measurementOff, maxError > 1.0f) << maxError;
        EXPECT_LT(maxError, c.measurementOff ? 20.0f : 1e-2f);
        // Measurements against the store's placement (none yet: negative),
        // then against the point where it truly is.
        EXPECT_LT(calculator->GetMeasurementError(0, 0), 0.0f);
        ControlPoint* cp = s.store->controlPointAt(0);
        const double truth[4] = {0.2, 0.1, 5, 1};
        // Writing the placement straight into the point's measurements is what turns the answer
        // for measurement 0 from negative to nearly zero; no new calculator is needed.
        std::memcpy(cp->measurements->position, truth, sizeof truth);
        EXPECT_NEAR(0.0f, calculator->GetMeasurementError(0, 0), 1e-3f);
        EXPECT_NEAR(c.moved * 1000.0f, calculator->GetMeasurementError(0, 1), 1e-2f);
        // A measurement that does not exist is answered with a negative error, as the method has
        // no result code; GetPointPositions reports a bad point index as E_INVALIDARG instead.
        EXPECT_LT(calculator->GetMeasurementError(0, 7), 0.0f);
        EXPECT_EQ(E_INVALIDARG, calculator->GetPointPositions(5, first, second, &maxError));
        s.store->unlock();
    }
}

TEST(ControlPointErrorCalculatorTest, WithoutAComponentTheStoresPlacementAndErrorsAreUsed)
{
    const double offset[3] = {0, 0, 1};
    Scene s = makeScene(offset, 0.0f);
    Holder<IControlPointErrorCalculator> calculator;
    ASSERT_EQ(S_OK, createControlPointErrorCalculator(calculator.put(), s.store.get(), nullptr, nullptr));
    s.store->lock();
    double first[4] = {}, second[4] = {};
    float maxError = -1;
    // S_FALSE counts as success to SUCCEEDED, so a caller has to test for S_OK before it uses the
    // positions.
    EXPECT_EQ(S_FALSE, calculator->GetPointPositions(0, first, second, &maxError)) << "not placed yet";
    ControlPoint* cp = s.store->controlPointAt(0);
    // The fourth element 2 makes this the point (0.2, 0.1, 5). The check below expects the four
    // numbers back as stored, not divided.
    const double placed[4] = {0.4, 0.2, 10, 2};
    std::memcpy(cp->measurements->position, placed, sizeof placed);
    // The largest error is read from the point here: 2.5 comes back unchanged although the known
    // position lies a unit away from the placement.
    cp->error = 2.5f;
    ASSERT_EQ(S_OK, calculator->GetPointPositions(0, first, second, &maxError));
    EXPECT_EQ((std::vector<double>(first, first + 4)), (std::vector<double>{0.2, 0.1, 6, 1}));
    EXPECT_EQ((std::vector<double>(second, second + 4)), (std::vector<double>(placed, placed + 4)));
    EXPECT_EQ(2.5f, maxError);
    s.store->unlock();
    // The store is the one argument that may not be null; the calculator above was created without
    // the other two.
    EXPECT_EQ(E_INVALIDARG, createControlPointErrorCalculator(calculator.put(), nullptr, nullptr, nullptr));
}

} // namespace
} // namespace vm
