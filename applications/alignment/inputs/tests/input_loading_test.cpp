/*
 * Tests how the alignment engine takes in images, from camera-model helpers through adding and
 * loading inputs to feeding them on several threads. Most tests follow one path: makeInput builds
 * a fake input, the engine turns it into a camera with features, loadAlignmentInputs gives that
 * camera its calibration, parameter blocks and component slot, and the test reads the engine's
 * tables. Cameras are looked up by input id, because a camera's index need not equal the id. Run
 * components from an earlier alignment enter in two ways: their cameras are bound after loading,
 * or their detector settings decide during feeding whether features are reused.
 */
#include "applications/alignment/inputs/input_loading.h"

#include "applications/alignment/engine/camera_model.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/alignment/inputs/feature_selection.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing::FeatureInput;

// Builds a fake input of w by h pixels. With features at 0 nothing is detected, so the input has
// no feature arrays at all, which differs from having arrays of zero elements. The checks here are
// EXPECT because an ASSERT returns without a value and cannot be used in a function that returns a
// Holder.
Holder<FeatureInput> makeInput(std::uint32_t w, std::uint32_t h, std::int32_t index, std::uint32_t features)
{
    Holder<FeatureInput> input;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(S_OK, (createObject<FeatureInput, FeatureInput>(input.put(), w, h, index)));
    if (features)
        input->setDetected(features);
    return input;
}

// Adds camera lookup to the engine fixture, which supplies create, settings, progress and the
// front end used below.
struct LoadingFixture : testing::EngineFixture {
    // The camera of an input, found through the input-id map.
    SfmCamera* cameraOf(SfmEngine* e, std::uint32_t inputId)
    {
        // The map gives an index into the camera array, not a pointer. An id that was never added
        // yields null, so callers check the result before reading through it.
        auto* node = e->inputs.inputIdMap.find(inputId);
        return node ? &e->inputs.cameras[node->value] : nullptr;
    }
};

// ---------------------------------------------------------------------------
// Camera-model helpers.

TEST(ImageSamplingScale, LimitsTheLongerSideByTheErrorAndPixelScale)
{
    // One row of the table. The expected value is the smaller of two lengths: the longer image
    // side divided by downscale, and 2 / limit times the pixel scale.
    struct Case {
        std::uint32_t w, h;
        float downscale;
        double limit;
        float pixelScale;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the first row 2 / 0.001 = 2000 is below the side of 12000, so 2000 wins. With a limit of
    // 0.0001 the bound is 20000 and the side wins. With downscale 2 the side becomes 3072 / 2 =
    // 1536, below 2000. A pixel scale of 3 raises the bound to 6000.
    const Case cases[] = {
        {12000, 8000, 1.0f, 0.001, 1.0f, 2000.0}, // loading
        {12000, 8000, 1.0f, 0.0001, 1.0f, 12000.0}, // finalisation
        {3072, 2048, 2.0f, 0.001, 1.0f, 1536.0},
        {12000, 8000, 1.0f, 0.001, 3.0f, 6000.0},
        // A pixel scale read from a scan that is not a positive finite
        // number counts as 1.
        {12000, 8000, 1.0f, 0.001, 0.0f, 2000.0},
        {12000, 8000, 1.0f, 0.001, -2.0f, 2000.0},
        {12000, 8000, 1.0f, 0.001, float(nan), 2000.0},
        {12000, 8000, 1.0f, 0.001, float(inf), 2000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelScale);
        Holder<FeatureInput> input = makeInput(c.w, c.h, 0, 0);
        input->pixelScale = c.pixelScale;
        // The last argument is the 2.0 that is divided by the limit; it stays the same for every
        // row.
        EXPECT_NEAR(c.expected, imageSamplingScale(input.get(), c.downscale, c.limit, 2.0), 1e-9);
    }
    Holder<FeatureInput> unreadable = makeInput(100, 100, 0, 0);
    // An input whose size cannot be read gives a scale of exactly 0, so a caller can tell it from
    // a usable one.
    unreadable->sizeResult = E_FAIL;
    EXPECT_EQ(0.0, imageSamplingScale(unreadable.get(), 1.0f, 0.001, 2.0));
}

// Arguments are the intrinsics, the source model, the target model and six output coefficients. In
// the low byte 0 means no distortion, 1 division and 2 brown3.
TEST(ConvertDistortion, RefusesUnknownModelsAndFitsKnownOnes)
{
    CameraIntrinsics c{};
    c.focal = 1.1;
    c.cx = 0.02;
    c.aspect = 1.0;
    c.k1 = -0.15;
    // Filled with 7 so that untouched outputs can be told from outputs set to zero.
    double out[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(E_INVALIDARG, convertDistortion(c, 6, 1, out));
    EXPECT_EQ(7.0, out[0]) << "nothing is written before the source is known";
    // The source is valid here and the target is not. The outputs are cleared before the target is
    // refused, so a caller that ignores the error reads zero distortion, not old values.
    EXPECT_EQ(E_UNEXPECTED, convertDistortion(c, 1, 7, out));
    for (double v : out)
        EXPECT_EQ(0.0, v);

    // Division to division reproduces the coefficient up to the fit.
    ASSERT_EQ(S_OK, convertDistortion(c, 1, 1, out));
    // The conversion goes through a numeric fit even between equal models, so the coefficient is
    // compared with a tolerance. The unused coefficients are exactly zero.
    EXPECT_NEAR(-0.15, out[0], 1e-3);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(0.0, out[i]);
    // The model's low byte is its distortion index.
    double coded[6];
    // 0x101 and 0x401 both have the low byte 1, so this is the same division to division
    // conversion and must give the identical number, not just a near one.
    ASSERT_EQ(S_OK, convertDistortion(c, 0x101, 0x401, coded));
    EXPECT_EQ(out[0], coded[0]);
    // To brown3: three radial coefficients; to none: all zero.
    ASSERT_EQ(S_OK, convertDistortion(c, 1, 2, out));
    // Brown3 uses the first three slots, so the fourth stays at zero.
    EXPECT_NE(0.0, out[0]);
    EXPECT_EQ(0.0, out[3]);
    ASSERT_EQ(S_OK, convertDistortion(c, 1, 0, out));
    for (double v : out)
        EXPECT_EQ(0.0, v);
    // No distortion converts to none.
    c.k1 = 0.0;
    // Converting no distortion to division still runs the fit, hence a tiny tolerance in place of
    // an exact zero.
    ASSERT_EQ(S_OK, convertDistortion(c, 0, 1, out));
    EXPECT_NEAR(0.0, out[0], 1e-15);
}

// The model index says how many leading coefficients count. Model 0 compares none, model 1
// includes the first, model 2 stops before the fourth, model 3 includes the fourth but not the
// sixth, and model 4 reaches the sixth.
TEST(EqualDistortion, ComparesTheModelsCoefficientsOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double a[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    const double differentK4[6] = {0.1, 0.2, 0.3, 9.0, 0.5, 0.6};
    const double differentP2[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 9.0};
    // A NaN is ignored where the model does not use it. Where it is used, it makes the sets
    // unequal, even when an array is compared with itself.
    const double withNan[6] = {nan, 0.2, 0.3, 0.4, 0.5, 0.6};
    EXPECT_TRUE(equalDistortion(a, differentK4, 2));
    EXPECT_FALSE(equalDistortion(a, differentK4, 3));
    EXPECT_TRUE(equalDistortion(a, differentP2, 3));
    EXPECT_FALSE(equalDistortion(a, differentP2, 4));
    EXPECT_TRUE(equalDistortion(a, withNan, 0));
    EXPECT_FALSE(equalDistortion(withNan, withNan, 1));
}

// The high byte selects the flags for the intrinsics and the low byte those for the distortion.
TEST(OutputModelFixedFlags, FollowTheIntrinsicsAndDistortionBytes)
{
    // High byte 0 gives 0x38, 1 gives 0x30, 2 and 3 give 0x3C, 4 and 5 give 0. A low byte of 0
    // adds 0x100, whatever the high byte. So 0x200 becomes 0x3C | 0x100 = 0x13C, and 0x301 stays
    // at 0x3C.
    const std::pair<std::int32_t, std::uint16_t> cases[] = {
        {0x102, 0x30}, {0x000, 0x138}, {0x001, 0x38}, {0x100, 0x130}, {0x200, 0x13C},
        {0x301, 0x3C}, {0x401, 0x0},   {0x405, 0x0},  {0x500, 0x100},
    };
    for (const auto& [code, flags] : cases)
        EXPECT_EQ(flags, outputModelFixedFlags(code)) << std::hex << code;
}

// ---------------------------------------------------------------------------
// Adding inputs.

TEST_F(LoadingFixture, AddedInputBecomesACameraWithItsFeaturesAndBounds)
{
    SfmEngine* e = create(2);
    // The input id 7 differs from the camera's index, so the lookup through the id map is really
    // exercised.
    Holder<FeatureInput> input = makeInput(4000, 3000, 7, 5);
    // The third value is the downscale. Distinct numbers show that the camera takes the settings
    // passed in the call and not the engine's own.
    const DetectorSettings detector{1, 2, 3, 4.0f};
    ASSERT_EQ(S_OK, e->addInputWithFeatures(input.get(), &detector));
    ASSERT_EQ(1u, e->inputs.cameraCount);
    SfmCamera* c = cameraOf(e, 7);
    ASSERT_NE(nullptr, c);
    // Bounds are normalised by twice the longer side and include one extra pixel: (4000 + 1) / (2
    // * 4000) = 0.500125, and (3000 + 1) / 8000 = 0.375125 for the shorter side. They are
    // symmetric around zero.
    EXPECT_EQ(4001.0f / 8000.0f, c->xmax);
    EXPECT_EQ(3001.0f / 8000.0f, c->ymax);
    EXPECT_EQ(-c->xmax, c->xmin);
    EXPECT_EQ(-c->ymax, c->ymin);
    EXPECT_EQ(7u, c->inputId);
    EXPECT_EQ(3, c->detector.downscale);
    EXPECT_EQ(input.get(), c->input);
    ASSERT_EQ(5u, c->featureCount);
    EXPECT_EQ(&c->features[4], c->lastFeature);
    for (std::uint32_t i = 0; i < 5; ++i) {
        const SfmFeature& f = c->features[i];
        EXPECT_EQ(i, f.index);
        EXPECT_EQ(c, f.camera);
        EXPECT_EQ(0.001f * float(i), f.x);
        EXPECT_EQ(-0.002f * float(i), f.y);
        const float scale = 1.0f + float(i);
        // After adding, the minDistance field carries the bits of the feature's scale, so the
        // bytes are compared and not the numeric value.
        EXPECT_EQ(0, std::memcmp(&f.minDistance, &scale, 4));
        ASSERT_NE(nullptr, f.descriptor);
        // The last of the 48 descriptor bytes holds the feature number in the fake data, which
        // shows that each pointer advances by a whole descriptor.
        EXPECT_EQ(i, f.descriptor[47]);
    }
    EXPECT_EQ(0u, c->flags & kCameraNoDescriptors);
    // The input keeps only its positions; the engine holds the descriptors.
    EXPECT_EQ(0xFFFFFFFEu, input->droppedMask);
    EXPECT_TRUE(input->arrays[0]);
    EXPECT_FALSE(input->arrays[4]);
    // The camera itself holds on to the descriptor array, so the descriptor pointers in its
    // features remain valid after the input has dropped it.
    EXPECT_EQ(48u, static_cast<IFeatureArray*>(c->featureArrays[0])->getElementSize());

    // Without descriptors: no scales either, and the camera says so.
    Holder<FeatureInput> bare = makeInput(300, 600, 3, 4);
    // Removes the descriptors but leaves the scales in the input. The camera then ignores those
    // scales too, which the zero in minDistance shows.
    bare->arrays[4].reset();
    ASSERT_EQ(S_OK, e->addInputWithFeatures(bare.get(), &detector));
    SfmCamera* b = cameraOf(e, 3);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(0u, b->flags & kCameraNoDescriptors);
    EXPECT_EQ(nullptr, b->features[0].descriptor);
    EXPECT_EQ(0u, b->features[1].minDistance);
}

// Adding must leave each camera in the state that matching starts from: a list in array order, the
// query cursor at its head and no feature tied to a point.
TEST_F(LoadingFixture, AddedFeaturesFormTheCamerasListReadyForMatching)
{
    SfmEngine* e = create(2);
    Holder<FeatureInput> first = makeInput(400, 300, 7, 3);
    Holder<FeatureInput> second = makeInput(400, 300, 9, 4);
    ASSERT_EQ(S_OK, e->addInputWithFeatures(first.get(), nullptr));
    ASSERT_EQ(S_OK, e->addInputWithFeatures(second.get(), nullptr));
    for (const std::uint32_t id : {7u, 9u}) {
        SfmCamera* c = cameraOf(e, id);
        ASSERT_NE(nullptr, c);
        // The top bit marks the group number and the rest is the camera's own index, so every
        // camera starts in a group of its own.
        EXPECT_EQ(c->cameraIndex | 0x80000000u, c->matchGroup);
        EXPECT_EQ(c->features, c->firstFeature);
        EXPECT_EQ(c->features, c->nextQuery);
        EXPECT_EQ(0u, c->queryPosition);
        std::uint64_t n = 0;
        for (SfmFeature* f = c->firstFeature; f; f = f->next, ++n) {
            // Bounds the walk, so a list that loops back on itself fails the test and does not run
            // forever or read past the array.
            ASSERT_LT(n, c->featureCount);
            EXPECT_EQ(&c->features[n], f);
            EXPECT_EQ(c->cameraIndex, f->cameraIndex);
            EXPECT_EQ(0u, f->flags);
            EXPECT_EQ(nullptr, f->point);
        }
        EXPECT_EQ(c->featureCount, n);
    }
}

TEST_F(LoadingFixture, InputsWithoutFeaturesOrInputAreNotAdded)
{
    SfmEngine* e = create(3);
    Holder<FeatureInput> empty = makeInput(400, 300, 0, 0);
    // Arrays that exist but hold nothing mean that detection ran and found no features. This is
    // reported as S_FALSE, which is a success code, so callers that need a camera must compare
    // with S_OK.
    empty->setArray(0, 0, 8, [](std::uint8_t*) {});
    empty->setArray(1, 0, 4, [](std::uint8_t*) {});
    EXPECT_EQ(S_FALSE, e->addInputWithFeatures(empty.get(), &e->detector));
    EXPECT_EQ(E_INVALIDARG, e->addInputWithFeatures(nullptr, &e->detector));
    EXPECT_EQ(E_INVALIDARG, e->addInputWithoutFeatures(nullptr));
    // This input has no arrays at all, so its features cannot be obtained and the call fails.
    Holder<FeatureInput> none = makeInput(400, 300, 1, 0);
    EXPECT_TRUE(FAILED(e->addInputWithFeatures(none.get(), &e->detector)));
    EXPECT_EQ(0u, e->inputs.cameraCount);

    // A laser scan is added even without features.
    Holder<FeatureInput> scan = makeInput(400, 300, 2, 0);
    // The kind has to be set before the input is added, since it decides that an empty feature set
    // is acceptable. Kind 6 holds the scan's own values, which go with its positions and colours.
    scan->kind = kLaserScanInputKind;
    scan->setArray(0, 0, 8, [](std::uint8_t*) {});
    scan->setArray(1, 0, 4, [](std::uint8_t*) {});
    scan->setArray(6, 0, 4, [](std::uint8_t*) {});
    ASSERT_EQ(S_OK, e->addInputWithFeatures(scan.get(), &e->detector));
    ASSERT_NE(nullptr, cameraOf(e, 2));
    EXPECT_NE(0u, cameraOf(e, 2)->flags & kCameraLaserScan);
    // With no features there is no last element to point at, so the pointer is null.
    EXPECT_EQ(nullptr, cameraOf(e, 2)->lastFeature);
}

// Arrays from the cache or a component are outside data: every array the
// camera reads must hold n elements of its kind's size.
TEST_F(LoadingFixture, ArraysOfAnotherElementSizeOrCountAreRefused)
{
    struct Case {
        const char* name;
        std::uint32_t kind, count, elementSize;
        bool scan;
    };
    // The valid element sizes are 8 bytes for positions, 4 for colours, scales, scan values and
    // the index map, and 48 for descriptors. Each row breaks either the size or the count of one
    // array, against 6 features.
    const Case cases[] = {
        {"positions of 4 bytes", 0, 6, 4, false}, {"colours of 8 bytes", 1, 6, 8, false},
        {"short colours", 1, 5, 4, false},        {"scales of 8 bytes", 2, 6, 8, false},
        {"short scales", 2, 2, 4, false},         {"descriptors of 32 bytes", 4, 6, 32, false},
        {"short descriptors", 4, 5, 48, false},   {"index map of 2 bytes", 7, 6, 2, false},
        {"short index map", 7, 1, 4, false},      {"scan values of 8 bytes", 6, 6, 8, true},
        {"short scan values", 6, 3, 4, true},
    };
    SfmEngine* e = create(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<FeatureInput> input = makeInput(640, 480, 1, 6);
        if (c.scan) {
            input->kind = kLaserScanInputKind;
            // Gives the scan a valid value array first, 6 elements of 4 bytes = 24 bytes, so that
            // the array replaced next is the sole reason for the refusal.
            input->setArray(6, 6, 4, [](std::uint8_t* d) { std::memset(d, 0, 24); });
        }
        input->setArray(c.kind, c.count, c.elementSize,
                        [&](std::uint8_t* d) { std::memset(d, 0, std::size_t(c.count) * c.elementSize); });
        EXPECT_EQ(E_INVALIDARG, e->addInputWithFeatures(input.get(), &e->detector));
        // The engine is shared by all rows, so a camera taken by one refused input would also show
        // in the rows after it.
        EXPECT_EQ(0u, e->inputs.cameraCount) << "a refused input takes no camera";
    }
}

// Without features the bounds are exactly half the normalised size, 4000 / 8000 = 0.5, where an
// input with features gets 4001 / 8000.
TEST_F(LoadingFixture, InputWithoutFeaturesGetsBoundsWithoutTheExtraPixel)
{
    SfmEngine* e = create(1);
    Holder<FeatureInput> input = makeInput(4000, 3000, 0, 0);
    ASSERT_EQ(S_OK, e->addInputWithoutFeatures(input.get()));
    SfmCamera* c = cameraOf(e, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(4000.0f / 8000.0f, c->xmax);
    EXPECT_EQ(3000.0f / 8000.0f, c->ymax);
    EXPECT_EQ(0u, c->featureCount);
}

// ---------------------------------------------------------------------------
// Loading.

TEST_F(LoadingFixture, LoadingWithoutInputsMakesEveryCameraASpare)
{
    SfmEngine* e = create(0);
    ASSERT_EQ(S_OK, e->loadAlignmentInputs());
    EXPECT_EQ(1, e->inputsLoaded);
    EXPECT_EQ(0u, e->componentSlots.count());
    std::uint32_t spares = 0;
    // Spare cameras form a linked list in index order. An engine for n inputs has 2 * n + 10 of
    // them, which is 10 here.
    for (SfmCamera* c = e->inputs.freeCameras; c; c = c->nextFree) {
        EXPECT_EQ(kCameraSpare, c->flags);
        EXPECT_EQ(spares, c->cameraIndex);
        ++spares;
    }
    EXPECT_EQ(10u, spares);
}

TEST_F(LoadingFixture, LoadingSetsPriorsBlocksAndSlots)
{
    SfmEngine* e = create(4);
    // 0: an image without metadata; 1: no readable prior; 2: a brown3
    // prior with a given distortion and focal; 3: an unconvertible model.
    std::vector<Holder<FeatureInput>> inputs;
    // The size of 12000 by 8000 makes the residual scale 2000, because the error bound is smaller
    // than the longer side.
    for (std::int32_t i = 0; i < 4; ++i)
        inputs.push_back(makeInput(12000, 8000, i, 3));
    inputs[1]->priorResult = E_NOTIMPL;
    // The order is focal, principal point x and y, aspect, skew, then the distortion coefficients,
    // the same layout as CameraIntrinsics.
    const double brown[11] = {0.9, 0.01, -0.02, 1.01, 0.001, -0.1, 0.02, 0.0, 0.0, 0.0, 0.0};
    std::memcpy(inputs[2]->prior, brown, sizeof brown);
    // Bit 0x1 says that the focal length is given and bit 0x10 that the distortion is. The other
    // values in the array are not marked as given and must not be used.
    inputs[2]->priorFlags = 0x10 | 0x1;
    inputs[2]->priorModel = 2;
    // The low half holds the intrinsics group, 3, and the high half the distortion group, 5.
    inputs[2]->groups = (std::uint64_t(5) << 32) | 3;
    // Bit 0x40 marks the principal point as given. Together with 0x10 it shows that a distortion
    // that cannot be converted is dropped without losing the rest of the prior.
    inputs[3]->priorFlags = 0x10 | 0x40;
    inputs[3]->priorModel = 6;
    inputs[3]->prior[5] = 0.3;
    inputs[3]->prior[1] = 0.05;
    for (auto& input : inputs)
        ASSERT_EQ(S_OK, e->addInputWithFeatures(input.get(), &e->detector));
    ASSERT_EQ(S_OK, e->loadAlignmentInputs());
    ASSERT_EQ(4u, e->componentSlots.count());

    // After loading, every camera starts as a component of its own: slot j and camera j point at
    // each other.
    for (std::uint32_t j = 0; j < 4; ++j) {
        const SfmCamera& c = e->inputs.cameras[j];
        EXPECT_EQ(&e->componentSlots[j], c.component);
        EXPECT_EQ(&c, e->componentSlots[j].firstCamera);
        EXPECT_EQ(kSlotSingleCamera, e->componentSlots[j].state);
        const AdjustedCamera& b = *c.workingBlock;
        EXPECT_EQ(0x30u, b.fixFlags);
        EXPECT_EQ(c.inputId, b.carried[0]);
        EXPECT_NEAR(2000.0, b.residualScale, 1e-9);
        EXPECT_EQ(0.0, b.intrinsics.cx);
        EXPECT_EQ(1.0, b.intrinsics.aspect);
        // Both parameter blocks start out byte for byte equal, so there is a saved state to
        // compare with or return to from the start.
        EXPECT_EQ(0, std::memcmp(&b, c.savedBlock, sizeof b));
    }

    const SfmCamera& plain = *cameraOf(e, 0);
    EXPECT_EQ(0x50A0u, plain.calibrationFlags);
    EXPECT_EQ(0x50A0u, plain.priorFlags);
    EXPECT_EQ(1.2, plain.calibration.focal);
    EXPECT_EQ(0.0, plain.calibration.k1);
    EXPECT_EQ(1.0, plain.calibration.aspect);
    EXPECT_EQ(0x401, plain.priorModelWord);
    EXPECT_EQ(-1, plain.intrinsicsGroup);
    EXPECT_EQ(-1, plain.distortionGroup);

    const SfmCamera& unread = *cameraOf(e, 1);
    // A prior that cannot be read does not stop the load. The camera has no calibration flags and
    // falls back to the default focal length of 1.2 and aspect of 1.
    EXPECT_EQ(0u, unread.calibrationFlags);
    EXPECT_EQ(1.2, unread.calibration.focal);
    EXPECT_EQ(1.2, unread.priorCalibration.focal);
    EXPECT_EQ(1.0, unread.priorCalibration.aspect);

    const SfmCamera& brownCamera = *cameraOf(e, 2);
    EXPECT_EQ(0x11u, brownCamera.calibrationFlags);
    EXPECT_EQ(0.9, brownCamera.calibration.focal);
    // Principal point, skew and aspect not given: defaults.
    EXPECT_EQ(0.0, brownCamera.calibration.cx);
    EXPECT_EQ(0.0, brownCamera.calibration.skew);
    EXPECT_EQ(1.0, brownCamera.calibration.aspect);
    double expected[6];
    CameraIntrinsics converted{};
    std::memcpy(&converted, brown, sizeof converted);
    // The expected value is converted from the same intrinsics the engine uses, with the values
    // that were not given set to their defaults. Keeping the raw 0.01 or 1.01 could change the fit
    // and break the exact comparison below.
    converted.cx = converted.cy = converted.skew = 0.0;
    converted.aspect = 1.0;
    ASSERT_EQ(S_OK, convertDistortion(converted, 2, 1, expected));
    EXPECT_EQ(expected[0], brownCamera.calibration.k1);
    EXPECT_NE(0.0, brownCamera.calibration.k1);
    EXPECT_EQ(expected[0], brownCamera.workingBlock->intrinsics.k1);
    // The prior keeps the original brown3 coefficient while the calibration holds the division
    // one, so the source values are not lost in the conversion.
    EXPECT_EQ(-0.1, brownCamera.priorDistortionWork[0]);
    EXPECT_EQ(0x402, brownCamera.priorModelWord);
    EXPECT_EQ(3, brownCamera.intrinsicsGroup);
    EXPECT_EQ(5, brownCamera.distortionGroup);

    // An unconvertible prior distortion is dropped silently.
    const SfmCamera& odd = *cameraOf(e, 3);
    // Bit 0x10 is gone and 0x40 remains. The model word returns to 0x401, the same as for an input
    // without a distortion prior.
    EXPECT_EQ(0x40u, odd.calibrationFlags);
    EXPECT_EQ(0.0, odd.calibration.k1);
    EXPECT_EQ(0x401, odd.priorModelWord);
    // The given principal point stays in the calibration, but the block to be adjusted starts from
    // 0.
    EXPECT_EQ(0.05, odd.calibration.cx);
    EXPECT_EQ(0.0, odd.workingBlock->intrinsics.cx);
    EXPECT_TRUE(progress->errors.empty());

    std::uint32_t spares = 0;
    // Spares continue after the four loaded cameras, with indices 4 to 21, which makes 2 * 4 + 10
    // = 18.
    for (SfmCamera* c = e->inputs.freeCameras; c; c = c->nextFree, ++spares)
        EXPECT_EQ(4 + spares, c->cameraIndex);
    EXPECT_EQ(2u * 4 + 10, spares);
}

TEST_F(LoadingFixture, OutputModelChoosesTheFixedFlagsAndThreadsGetTheirEstimators)
{
    // Selects output model 0, whose flags are 0x138: 0x38 from the high byte and 0x100 from the
    // low one.
    ASSERT_EQ(S_OK, settings->SetInt32(u"s231", 0));
    SfmEngine* e = create(1);
    Holder<FeatureInput> input = makeInput(640, 480, 0, 2);
    ASSERT_EQ(S_OK, e->addInputWithFeatures(input.get(), &e->detector));
    ASSERT_EQ(S_OK, e->loadAlignmentInputs());
    EXPECT_EQ(0x138u, e->inputs.cameras[0].workingBlock->fixFlags);
    const double err = e->settings.maxError;
    for (std::uint32_t t = 0; t < e->threadCount; ++t) {
        const EngineThreadState& s = e->threadStates[t];
        EXPECT_EQ(10, s.estimators[0].rounds);
        EXPECT_EQ(10, s.estimators[0].hypothesesPerRound);
        // The thresholds are multiples of the maximum error, so they follow that setting; they are
        // not constants of their own.
        EXPECT_DOUBLE_EQ(2 * err, s.estimators[0].firstThreshold);
        EXPECT_DOUBLE_EQ(err, s.estimators[1].firstThreshold);
        EXPECT_DOUBLE_EQ(8 * err, s.estimators[4].secondThreshold);
        EXPECT_EQ(20, s.estimators[5].hypothesesPerRound);
        // This threshold is an angle, not an image error: one minus the cosine of one degree,
        // about 0.000152.
        EXPECT_NEAR(1.0 - std::cos(M_PI / 180.0), s.estimators[5].firstThreshold, 1e-7);
        EXPECT_DOUBLE_EQ(32 * err, s.estimators[7].secondThreshold);
        ASSERT_NE(nullptr, e->pairContexts);
        EXPECT_EQ(&e->settings, e->pairContexts[t].settings);
        EXPECT_EQ(2u, e->pairContexts[t].filter.firstCamera.size()) << "sized by the largest feature count";
        EXPECT_TRUE(s.workspace.adjuster);
        EXPECT_EQ(e->settings.squaredError, s.triangulator.threshold);
        // The triangulator reads the engine's working blocks directly, so it works on the current
        // camera parameters and not on a copy of its own.
        EXPECT_EQ(e->inputs.workingBlocks, s.triangulator.cameras);
    }
}

TEST_F(LoadingFixture, RunComponentCamerasBindWithTheirCalibration)
{
    SfmEngine* e = create(3);
    std::vector<Holder<FeatureInput>> inputs;
    for (std::int32_t i = 0; i < 3; ++i) {
        inputs.push_back(makeInput(640, 480, i, 2));
        ASSERT_EQ(S_OK, e->addInputWithFeatures(inputs.back().get(), &e->detector));
    }
    // Loading comes before the component's cameras are added. It fills in the calibration that a
    // camera with a prior-only record is expected to keep.
    ASSERT_EQ(S_OK, e->loadAlignmentInputs());

    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 4, 0, 0, 0, table.get(), component.put()));
    // A quarter turn about the z axis. It is not symmetric, so a transposed or skipped frame would
    // show in the rotations below.
    const double frame[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    component->setGeoRotation(frame);
    // Camera 0: input 2 with a finished calibration; 1: input 0 as a prior
    // only; 2: an unknown input; 3: input 1 but not using it.
    const std::uint32_t inputOf[4] = {2, 0, 9, 1};
    const std::uint32_t flagsOf[4] = {0x40, 0, 0, 0x4};
    for (std::uint32_t i = 0; i < 4; ++i) {
        CameraRecord r{};
        for (int k = 0; k < 3; ++k)
            r.rotation(k, k) = 1.0;
        // Each record gets its own x position, so the 1.0 checked later can only come from record
        // 0.
        r.translation.x = 1.0 + i;
        r.intrinsics = CameraIntrinsics{1.1, 0.01, -0.02, 1.02, 0.003, -0.1, 0.01, 0.0, 0.0, 0.0, 0.0};
        r.inputIndex = inputOf[i];
        r.cameraFlags = flagsOf[i];
        ASSERT_EQ(S_OK, component->setCamera(i, r));
    }
    // The first argument is the component's index in the run, which the bound cameras store.
    ASSERT_EQ(S_OK, e->addRunComponentCameras(5, component.get()));

    double division[6];
    // The component's model 0x102 has the low byte 2, brown3, so its distortion must arrive as
    // division. Here the record's whole intrinsics go into the conversion, principal point and
    // skew included.
    ASSERT_EQ(S_OK, convertDistortion(CameraIntrinsics{1.1, 0.01, -0.02, 1.02, 0.003, -0.1, 0.01, 0, 0, 0, 0}, 2, 1,
                                      division));
    SfmCamera& finished = *cameraOf(e, 2);
    EXPECT_EQ(component.get(), finished.runComponent);
    EXPECT_EQ(0, finished.indexInRunComponent);
    EXPECT_EQ(5, finished.runComponentIndex);
    // A finished record replaces the calibration flags set by loading, while a prior-only record
    // leaves them alone.
    EXPECT_EQ(0x2851u, finished.calibrationFlags);
    EXPECT_EQ(0x20u, finished.priorFlags);
    EXPECT_EQ(1.1, finished.calibration.focal);
    EXPECT_EQ(0.01, finished.calibration.cx);
    EXPECT_EQ(division[0], finished.calibration.k1);
    EXPECT_EQ(-0.1, finished.priorDistortionWork[0]);
    EXPECT_EQ(0x102, finished.priorModelWord);
    // Both blocks receive the same pose and intrinsics. Principal point, aspect and skew start
    // from 0, 1 and 0, although the calibration keeps the record's 0.01.
    for (const AdjustedCamera* b : {finished.workingBlock, finished.savedBlock}) {
        EXPECT_EQ(0.0, b->intrinsics.cx);
        EXPECT_EQ(1.0, b->intrinsics.aspect);
        EXPECT_EQ(0.0, b->intrinsics.skew);
        EXPECT_EQ(division[0], b->intrinsics.k1);
        EXPECT_EQ(1.0, b->translation.x);
        // Identity rotation times the frame.
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(frame[k], b->rotation.m[k]);
    }

    SfmCamera& prior = *cameraOf(e, 0);
    EXPECT_EQ(1, prior.indexInRunComponent);
    EXPECT_EQ(0x50A0u, prior.calibrationFlags) << "only a finished record sets the current calibration";
    EXPECT_EQ(0.01, prior.priorCalibration.cx);
    EXPECT_EQ(0x102, prior.priorDistortionModel);
    // The record for this input does not use it, so the camera stays unbound. The record for the
    // unknown input 9 is skipped without an error.
    EXPECT_EQ(nullptr, cameraOf(e, 1)->runComponent);
    EXPECT_EQ(E_INVALIDARG, e->addRunComponentCameras(0, nullptr));
}

// ---------------------------------------------------------------------------
// Feeding.

TEST_F(LoadingFixture, FeedingHandsEveryInputToTheEngineOnce)
{
    const int previous = parallelMaxThreads();
    // With three threads and seven inputs the order in which cameras are taken can vary, so the
    // checks below go by input id and never by position.
    setParallelMaxThreads(3);
    constexpr std::uint32_t kInputs = 7;
    SfmEngine* e = create(kInputs);
    std::vector<Holder<FeatureInput>> inputs;
    std::vector<ISfmInput*> raw;
    for (std::uint32_t i = 0; i < kInputs; ++i) {
        // Each input gets its own width and feature count, so data that ended up in another
        // input's camera would be noticed.
        inputs.push_back(makeInput(200 + i, 100, std::int32_t(i), 3 + i));
        raw.push_back(inputs.back().get());
    }
    ASSERT_EQ(S_OK, feedInputs(frontEnd.get(), engine.get(), kInputs, raw.data(), progress.get(), nullptr));
    setParallelMaxThreads(previous);
    ASSERT_EQ(kInputs, e->inputs.cameraCount);
    std::set<std::uint32_t> seen;
    for (std::uint32_t j = 0; j < kInputs; ++j)
        seen.insert(e->inputs.cameras[j].inputId);
    // Seven distinct ids in seven cameras mean that no input was added twice and none was missed.
    EXPECT_EQ(kInputs, seen.size());
    for (std::uint32_t i = 0; i < kInputs; ++i) {
        SfmCamera* c = cameraOf(e, i);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(3 + i, c->featureCount);
        EXPECT_EQ(200 + i, c->width);
    }
    ASSERT_EQ(2u, progress->lines.size());
    EXPECT_EQ("begin 0x00010003 0.1", progress->lines[0]);
    EXPECT_EQ("end 0x00000000", progress->lines[1]);
}

TEST_F(LoadingFixture, FeedingReportsAnInputWhoseFeaturesCannotBeHad)
{
    const int previous = parallelMaxThreads();
    // One thread makes the order fixed: input 0 is added, input 1 fails and input 2 is never
    // begun. With more threads input 2 could already be under way when the failure occurs.
    setParallelMaxThreads(1);
    SfmEngine* e = create(3);
    Holder<FeatureInput> good = makeInput(200, 100, 0, 4);
    Holder<FeatureInput> missing = makeInput(200, 100, 1, 0); // no file to detect on
    Holder<FeatureInput> later = makeInput(200, 100, 2, 4);
    ISfmInput* raw[] = {good.get(), missing.get(), later.get()};
    // The result is kept and the thread limit restored before the checks, since a failing ASSERT
    // leaves the test at once.
    const HRESULT hr = feedInputs(frontEnd.get(), engine.get(), 3, raw, progress.get(), nullptr);
    setParallelMaxThreads(previous);
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(1u, progress->errors.size());
    EXPECT_EQ(hr, progress->errors[0].code);
    EXPECT_EQ(u"Failed to detect features for image 'image1.jpg'", progress->errors[0].message);
    EXPECT_EQ(1u, e->inputs.cameraCount) << "the input after the failure is not started";
    ASSERT_EQ(2u, progress->lines.size());
    // The closing progress line carries the failure code as eight hexadecimal digits, so the
    // expected text is built from the returned value.
    char end[32];
    std::snprintf(end, sizeof end, "end 0x%08x", static_cast<unsigned>(hr));
    EXPECT_EQ(end, progress->lines[1]);
}

// A front end that hands out its inputs and the components the run
// continues from.
class RunFrontEnd final : public testing::SfmPipelineStub<RunFrontEnd> {
public:
    HRESULT getInput(std::uint32_t i, ISfmInput** out) override
    {
        if (!out)
            return E_POINTER;
        if (i >= inputs.size())
            return E_INVALIDARG;
        return inputs[i].copyTo(out);
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::uint64_t getRunComponentCount() override { return components.size(); }
    HRESULT getRunComponent(std::uint64_t k, IComponent** out) override
    {
        if (!out)
            return E_POINTER;
        if (k >= components.size())
            return E_INVALIDARG;
        return components[k].copyTo(out);
    }
    std::vector<Holder<ISfmInput>> inputs;
    std::vector<Holder<IComponent>> components;
};

// A run component whose camera i uses input inputOf[i] with the detector
// settings tags[i]; one point observes feature 3 + inputOf[i] in every
// camera i.
Holder<IComponent> makeRunComponent(const std::vector<std::uint32_t>& inputOf,
                                    const std::vector<DetectorSettings>& tags)
{
    const std::uint32_t n = static_cast<std::uint32_t>(inputOf.size());
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    // The counts passed here size the component's arrays: n cameras, one point and n observations.
    // The pointers fetched next are written through directly, so the loop must stay within n.
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, n, 1, 0, n, table.get(), component.put()));
    InputTag* stored = nullptr;
    std::int32_t storedCount = 0;
    EXPECT_EQ(S_OK, component->getInputTags(&stored, &storedCount));
    EXPECT_EQ(std::int32_t(n), storedCount);
    PointObservation* observations = nullptr;
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    EXPECT_EQ(S_OK, component->getObservations(&observations, &count));
    EXPECT_EQ(S_OK, component->getPoints(&points, &count));
    for (std::uint32_t i = 0; i < n; ++i) {
        CameraRecord r{};
        r.rotation(0, 0) = r.rotation(1, 1) = r.rotation(2, 2) = 1.0;
        r.intrinsics.focal = 1.0;
        r.intrinsics.aspect = 1.0;
        r.inputIndex = inputOf[i];
        EXPECT_EQ(S_OK, component->setCamera(i, r));
        // The settings are copied as raw bytes into the stored tag, so DetectorSettings must be at
        // least as large as InputTag and laid out the same way.
        std::memcpy(&stored[i], &tags[i], sizeof(InputTag));
        // For input 1 this names feature 4. The inputs that use the component have 10 features, so
        // the index is in range.
        observations[i] = PointObservation{i, 3 + inputOf[i], 0.0f, 0.0f};
    }
    points[0] = TrackPoint{};
    points[0].position[3] = 1.0;
    points[0].referenceIndex = -1;
    points[0].observationCount = n;
    // The point refers to the component's own observation array and not to a copy, so its n
    // observations are the ones filled in above.
    points[0].observations = observations;
    return component;
}

// Features are reused when the input asks for it and every component that names the input agrees
// on its detector settings. The settings need not match those of the current run.
TEST(FeedingFromRunComponents, ReuseFollowsTheComponentsDetectorSettings)
{
    const DetectorSettings run{10000, 40000, 1, 100.0f};
    const DetectorSettings earlier{5000, 20000, 2, 50.0f};
    DetectorSettings otherSensitivity = earlier;
    otherSensitivity.sensitivity = 60.0f;
    DetectorSettings otherDownscale = earlier;
    otherDownscale.downscale = 4;

    struct Case {
        const char* name;
        // Extra components after the first (which names inputs 0, 1, 2
        // with `earlier`): the input they name and its settings.
        std::vector<std::pair<std::uint32_t, DetectorSettings>> extra;
        bool reused[3];
    };
    // In the third row input 1 is tagged once with sensitivity 50 and once with 60, so it is
    // detected anew, while input 0 is still reused. The fourth row does the same to input 0
    // through the downscale. Input 2 is never reused.
    const Case cases[] = {
        {"one component", {}, {true, true, false}},
        {"same settings again", {{1, earlier}}, {true, true, false}},
        {"another sensitivity", {{1, otherSensitivity}}, {true, false, false}},
        {"another downscale", {{0, otherDownscale}}, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<RunFrontEnd> frontEnd;
        ASSERT_EQ(S_OK, (createObject<RunFrontEnd, RunFrontEnd>(frontEnd.put())));
        std::vector<Holder<FeatureInput>> inputs;
        std::vector<ISfmInput*> raw;
        for (std::uint32_t i = 0; i < 3; ++i) {
            inputs.push_back(makeInput(200, 100, std::int32_t(i), 10));
            // Input 2 asks for no reuse.
            ASSERT_EQ(S_OK, inputs.back()->setInputFlags(i < 2 ? 0x20u : 0u));
            frontEnd->inputs.emplace_back(inputs.back().get());
            raw.push_back(inputs.back().get());
        }
        frontEnd->components.push_back(makeRunComponent({0, 1, 2}, {earlier, earlier, earlier}));
        for (const auto& [input, tag] : c.extra)
            frontEnd->components.push_back(makeRunComponent({input}, {tag}));

        Holder<IPropertySet> settings;
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        Holder<ISfmEngine> engine;
        ASSERT_EQ(S_OK, createSfmEngine(engine.put(), 3, frontEnd.get(), settings.get(), nullptr));
        SfmEngine* e = static_cast<SfmEngine*>(engine.get());
        // Confirms that the engine's settings differ from the earlier ones, since otherwise the
        // checks below could not tell a reused camera from a fresh one.
        ASSERT_TRUE(sameDetectorSettings(run, e->detector));
        ASSERT_EQ(S_OK, feedInputs(frontEnd.get(), engine.get(), 3, raw.data(), nullptr, nullptr));
        ASSERT_EQ(3u, e->inputs.cameraCount);
        for (std::uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            auto* node = e->inputs.inputIdMap.find(i);
            ASSERT_NE(nullptr, node);
            const SfmCamera& camera = e->inputs.cameras[node->value];
            if (c.reused[i]) {
                EXPECT_TRUE(sameDetectorSettings(earlier, camera.detector));
                // The component's single point observes one feature per camera, so 1 of the 10 is
                // kept. An input that is not reused has all 10 and the run's settings.
                EXPECT_EQ(1u, camera.featureCount) << "only the feature the component observed is kept";
            } else {
                EXPECT_TRUE(sameDetectorSettings(run, camera.detector));
                EXPECT_EQ(10u, camera.featureCount);
            }
        }
    }
}

} // namespace
} // namespace vm
