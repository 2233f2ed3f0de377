// An engine with posed cameras looking at the origin (model 0x200 blocks,
// focal 0.8, 3072 x 2048 pixels) whose features are exact projections of
// world points with descriptors drawn per point and perturbed per view.
#pragma once

#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/tracks/tests/triangulation_scene.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

namespace vm::testing {

using Descriptor = std::array<std::uint8_t, 48>;

// SetUp builds the engine and one empty component. A test then adds cameras with addCamera,
// features with see or addFeature, and finally ties features together with makePoint. That order
// matters, because see projects through the camera's working block and makePoint needs features
// that already exist.
struct PosedScene : ::testing::Test {
    static constexpr std::uint32_t kMaxCameras = 8;
    // Capacity of each camera's feature list. addFeature does not grow the list, so a test must
    // stay within this number per camera.
    static constexpr std::uint32_t kMaxFeatures = 4096;

    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK, createSfmEngine(engineHolder.put(), kMaxCameras, frontEnd.get(), settings.get(), nullptr));
        engine = static_cast<SfmEngine*>(engineHolder.get());
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(2));
        component = &engine->componentSlots[0];
        component->state = kSlotComponent;
        for (std::uint32_t t = 0; t < engine->threadCount; ++t)
            ASSERT_EQ(S_OK, initPointTriangulator(engine->threadStates[t].triangulator,
                                                  engine->settings.squaredError, engine->inputs.workingBlocks));
        // The lists get their full size here, before addCamera hands out their data pointers.
        // Growing one later would leave camera.features and every returned SfmFeature pointer
        // dangling.
        features.resize(kMaxCameras);
        for (auto& list : features)
            list.resize(kMaxFeatures);
    }

    // Camera i at `centre` looking at `target`, appended to the component.
    SfmCamera& addCamera(const double centre[3], const double target[3] = nullptr)
    {
        static constexpr double kOrigin[3] = {0.0, 0.0, 0.0};
        const std::uint32_t i = cameraCount++;
        SfmCamera& c = engine->inputs.cameras[i];
        *c.workingBlock = lookAtCamera(centre, target ? target : kOrigin);
        *c.savedBlock = *c.workingBlock;
        c.cameraIndex = i;
        c.component = component;
        c.nextInComponent = nullptr;
        c.features = features[i].data();
        c.featureCount = 0;
        c.width = 3072;
        c.height = 2048;
        c.xmax = 0.5f;
        c.xmin = -0.5f;
        // Coordinates are in units of the image width, so the half height is 2048 / (2 * 3072),
        // about 0.333, against a half width of 0.5.
        c.ymax = 2048.0f / 6144.0f;
        c.ymin = -c.ymax;
        // Walks to the end of the chain, so the component lists its cameras in the order they were
        // added.
        SfmCamera** tail = &component->firstCamera;
        while (*tail)
            tail = &(*tail)->nextInComponent;
        *tail = &c;
        if (engine->inputs.cameraCount < cameraCount)
            engine->inputs.cameraCount = cameraCount;
        return c;
    }

    const std::uint8_t* storeDescriptor(const Descriptor& d)
    {
        // A deque keeps references to its elements valid on push_back. A vector could move them
        // and break the descriptor pointers held by earlier features.
        descriptors.push_back(d);
        return descriptors.back().data();
    }

    Descriptor randomDescriptor()
    {
        Descriptor d;
        // The standard does not allow a byte-sized type for this distribution, so an int is drawn
        // and narrowed.
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : d)
            b = static_cast<std::uint8_t>(byte(rng));
        return d;
    }

    Descriptor perturbed(const Descriptor& d, int amount = 3)
    {
        Descriptor out = d;
        std::uniform_int_distribution<int> delta(-amount, amount);
        // Clamping stops a byte from wrapping: 254 moved by 3 becomes 255, not 1, which would be a
        // large descriptor distance.
        for (auto& b : out)
            b = static_cast<std::uint8_t>(std::clamp(int(b) + delta(rng), 0, 255));
        return out;
    }

    // A feature of camera c at (x, y) with a copy of the descriptor.
    SfmFeature* addFeature(std::uint32_t c, float x, float y, const Descriptor& d)
    {
        SfmCamera& camera = engine->inputs.cameras[c];
        SfmFeature& f = features[c][camera.featureCount];
        // Resetting the slot also leaves the feature without a point until it is linked.
        f = SfmFeature{};
        f.camera = &camera;
        f.cameraIndex = c;
        f.index = static_cast<std::uint32_t>(camera.featureCount++);
        f.x = x;
        f.y = y;
        f.minDistance = kUnmatchedDistance;
        f.descriptor = storeDescriptor(d);
        return &f;
    }

    // The feature of camera c at the projection of `world` (moved by `shift`
    // in normalised units), with a perturbed copy of `d`.
    SfmFeature* see(std::uint32_t c, const double world[3], const Descriptor& d, float shift = 0.0f)
    {
        // The projection uses the working block, and only x is shifted. A shift of 0.4 / 3072
        // moves the feature by 0.4 pixels.
        const ImageObservation o = observe(*engine->inputs.cameras[c].workingBlock, c, world);
        return addFeature(c, o.x + shift, o.y, perturbed(d));
    }

    // A tie point at `world` made of the given features (linked as tracks).
    SfmPoint* makePoint(const double world[3], std::initializer_list<SfmFeature*> list)
    {
        std::vector<FeatureCorrespondence> c;
        const SfmFeature* first = *list.begin();
        // Pairs the first feature with each other one, so three features give two correspondences
        // that share an end and join into one track.
        for (SfmFeature* f : list)
            if (f != first)
                c.push_back({const_cast<SfmFeature*>(first), f, 0, 0});
        engine->tracks.changedPoints.rewind();
        // Each call takes a new pass stamp, so links made for an earlier point do not count as
        // part of this pass.
        EXPECT_EQ(S_OK, linkCorrespondences(*engine, engine->passStamp.fetch_add(1), c.data(), c.size()));
        SfmPoint* p = first->point;
        // Sets the exact world position with w = 1 in place of whatever linking left there, then
        // clears the changed flag so that the point counts as settled.
        for (int k = 0; k < 3; ++k)
            p->position[k] = world[k];
        p->position[3] = 1.0;
        p->flags &= ~kPointChanged;
        return p;
    }

    // Members are destroyed in reverse order, so the engine holder lets go before the settings and
    // the front end it was created with.
    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<ISfmEngine> engineHolder;
    // Borrowed from engineHolder, which owns the reference.
    SfmEngine* engine = nullptr;
    SfmComponent* component = nullptr;
    std::uint32_t cameraCount = 0;
    std::vector<std::vector<SfmFeature>> features;
    std::deque<Descriptor> descriptors;
    // The fixed seed repeats the same draws in every run, which keeps a failing case reproducible.
    std::mt19937 rng{12345};
};

} // namespace vm::testing
