// A synthetic image set for the registration tests: cameras on a line in
// front of a wall with relief, every wall point with a random descriptor,
// seen as features (exact focal, perturbed descriptors, small pixel noise,
// a share of random distractors). The inputs go through the engine's
// loading and matching pass like detected features would.
#pragma once

#include "applications/alignment/tracks/tests/triangulation_scene.h"
#include "applications/core/tasks/parallel.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/input/feature_array.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace vm::testing {

// A test calls makeScene or makeSceneAt first and loadAndMatch next, then works on `engine`; a
// test that changes `focal` does so before the scene is made.
struct RegistrationScene : ::testing::Test {
    static constexpr std::uint32_t kWidth = 3072;
    static constexpr std::uint32_t kHeight = 2048;

    // One image's features as parallel arrays: feature i owns xy[2i] and xy[2i + 1], scales[i] and
    // the 48 descriptor bytes from 48 * i. The feature count is read from `scales`, so the three
    // must grow together, as addFeature does.
    struct View {
        std::vector<float> xy;
        std::vector<std::uint8_t> descriptors;
        std::vector<float> scales;
    };

    void SetUp() override
    {
        // One thread and a fixed runtime seed give each test the same start; a test may raise the
        // thread limit later, and TearDown sets it to 0.
        setParallelMaxThreads(1);
        seedRuntimeRand(7);
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    }

    // `cameras` centres along x (spacing `step` m, 10 m from the wall),
    // `points` wall points over the span the cameras see.
    // Points whose x lies in [gapFrom, gapTo) are kept with probability
    // `keep` (a sparse stretch between two halves).
    void makeScene(std::uint32_t cameras, std::uint32_t points, double step = 1.0, double gapFrom = 0.0,
                   double gapTo = 0.0, double keep = 1.0)
    {
        // Six cameras at step 1 stand at x = 0 to 5; with focal 0.78 their wall points are drawn
        // from about -6.41 to 11.41.
        std::vector<double> xs;
        for (std::uint32_t c = 0; c < cameras; ++c)
            xs.push_back(step * c);
        makeSceneAt(xs, points, gapFrom, gapTo, keep);
    }

    // Cameras at the given x positions.
    void makeSceneAt(const std::vector<double>& xs, std::uint32_t points, double gapFrom = 0.0, double gapTo = 0.0,
                     double keep = 1.0)
    {
        const std::uint32_t cameras = static_cast<std::uint32_t>(xs.size());
        // Half the wall width one camera sees: at distance 10 a focal given as a fraction of the
        // image width yields 10 * 0.5 / focal, about 6.41 for 0.78 and 3.125 for 1.6.
        const double half = 5.0 / focal;
        std::uniform_real_distribution<double> ux(xs.front() - half, xs.back() + half), uy(-2.5, 2.5),
            relief(-1.5, 1.5);
        std::uniform_int_distribution<int> byte(0, 255);
        // Image coordinates are in units of the image width, so this is a standard deviation of
        // 0.3 pixels.
        std::normal_distribution<double> noise(0.0, 0.3 / double(kWidth));
        std::vector<std::array<double, 3>> world(points);
        std::vector<std::array<std::uint8_t, 48>> desc(points);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (std::uint32_t i = 0; i < points; ++i) {
            world[i] = {ux(rng), uy(rng), relief(rng)};
            // A rejected point gets a new x that faces the same test, so the gap thins out while
            // the total stays at `points`. With gapFrom equal to gapTo the range is empty and no x
            // is redrawn.
            while (world[i][0] >= gapFrom && world[i][0] < gapTo && unit(rng) >= keep)
                world[i][0] = ux(rng);
            for (auto& b : desc[i])
                b = static_cast<std::uint8_t>(byte(rng));
        }
        // A second call replaces the views and the truth but goes on with the same `rng`, so it
        // makes a different scene.
        views.assign(cameras, View{});
        truth.clear();
        for (std::uint32_t c = 0; c < cameras; ++c) {
            const double centre[3] = {xs[c], 0.2 * std::sin(double(c)), -10.0};
            const double target[3] = {xs[c], 0.0, 0.0};
            const AdjustedCamera block = lookAtCamera(centre, target, focal, double(kWidth));
            truth.push_back({centre[0], centre[1], centre[2]});
            View& v = views[c];
            // The origin is the image centre: x runs to 0.5 on either side, and y to 0.5 * 2048 /
            // 3072, a third.
            const double hx = 0.5, hy = 0.5 * double(kHeight) / double(kWidth);
            for (std::uint32_t i = 0; i < points; ++i) {
                const ImageObservation o = observe(block, c, world[i].data());
                const double x = o.x + noise(rng), y = o.y + noise(rng);
                // Written as a negated test so that a NaN coordinate is dropped too. The factor
                // 0.98 leaves a border of about 31 pixels at the sides and 20 at top and bottom.
                if (!(std::abs(x) < hx * 0.98 && std::abs(y) < hy * 0.98))
                    continue;
                // Each descriptor byte moves by at most 5 per view, so two views of one point
                // differ by at most 10 in a byte.
                addFeature(v, x, y, desc[i], 5);
            }
            // Distractors: a fifth more features with their own descriptors.
            std::uniform_real_distribution<double> dx(-hx, hx), dy(-hy, hy);
            // Read before the loop appends anything, so it counts wall points alone: 500 visible
            // points get 100 distractors.
            const std::size_t extra = v.scales.size() / 5;
            for (std::size_t k = 0; k < extra; ++k) {
                std::array<std::uint8_t, 48> d;
                for (auto& b : d)
                    b = static_cast<std::uint8_t>(byte(rng));
                addFeature(v, dx(rng), dy(rng), d, 0);
            }
        }
    }

    void addFeature(View& v, double x, double y, const std::array<std::uint8_t, 48>& d, int amount)
    {
        // The sum is formed as int and clamped before it is narrowed: 253 + 5 becomes 255, where a
        // plain byte would wrap to 2.
        std::uniform_int_distribution<int> delta(-amount, amount);
        std::uniform_real_distribution<float> scale(1.5f, 6.0f);
        v.xy.push_back(float(x));
        v.xy.push_back(float(y));
        v.scales.push_back(scale(rng));
        for (std::uint8_t b : d)
            v.descriptors.push_back(static_cast<std::uint8_t>(std::clamp(int(b) + delta(rng), 0, 255)));
    }

    // Engine, inputs, loading and the matching pass.
    void loadAndMatch()
    {
        // Each call creates a new engine from the current `views`, so one scene can be matched
        // repeatedly; `inputs` is not cleared and keeps the earlier calls' entries as well.
        const std::uint32_t n = static_cast<std::uint32_t>(views.size());
        ASSERT_EQ(S_OK, createSfmEngine(engineHolder.put(), n, frontEnd.get(), settings.get(), nullptr));
        // A plain pointer to the concrete class for the tests; `engineHolder` holds the reference.
        engine = static_cast<SfmEngine*>(engineHolder.get());
        for (std::uint32_t c = 0; c < n; ++c) {
            const View& v = views[c];
            const std::uint32_t count = static_cast<std::uint32_t>(v.scales.size());
            Holder<FeatureInput> input;
            ASSERT_EQ(S_OK, (createObject<FeatureInput, FeatureInput>(input.put(), kWidth, kHeight,
                                                                       static_cast<std::int32_t>(c))));
            // The sizes have to agree: 8 bytes per feature are two floats, and `xy` holds two
            // floats per feature.
            input->setArray(kFeaturePositions, count, 8,
                            [&](std::uint8_t* d) { std::memcpy(d, v.xy.data(), v.xy.size() * 4); });
            input->setArray(kFeatureColours, count, 4, [&](std::uint8_t* d) { std::memset(d, 0x40, count * 4); });
            // The key of a feature is the bit pattern of its float scale, not a rounded number.
            input->setArray(kFeatureKeys, count, 4, [&](std::uint8_t* d) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::uint32_t w = std::bit_cast<std::uint32_t>(v.scales[i]);
                    std::memcpy(d + 4 * i, &w, 4);
                }
            });
            input->setArray(kFeatureDescriptors, count, 48,
                            [&](std::uint8_t* d) { std::memcpy(d, v.descriptors.data(), v.descriptors.size()); });
            // The prior is exact only while `focal` still has the value that makeSceneAt projected
            // with.
            input->prior[0] = focal;
            input->priorFlags = 0x50A0 | 0x11;
            input->poseResult = S_OK;
            inputs.push_back(input);
            ASSERT_EQ(S_OK, engine->addInputWithFeatures(input.get(), &engine->detector));
        }
        ASSERT_EQ(S_OK, engine->loadAlignmentInputs());
        ASSERT_EQ(n, engine->inputs.cameraCount);
        ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
        ASSERT_EQ(S_OK, engine->runMatchingPass(false));
    }

    void TearDown() override { setParallelMaxThreads(0); }

    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<ISfmEngine> engineHolder;
    SfmEngine* engine = nullptr;
    std::vector<Holder<FeatureInput>> inputs;
    std::vector<View> views;
    std::vector<std::array<double, 3>> truth;
    // The test framework builds a new fixture object per test, so each test starts from this seed
    // whatever ran before it.
    std::mt19937 rng{2024};
    double focal = 0.78; // of the larger side
};

} // namespace vm::testing
