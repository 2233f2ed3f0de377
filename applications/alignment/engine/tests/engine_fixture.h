// An engine over the fake front end, fresh settings and a recording progress
// sink, for the engine's own tests: `create` makes it for a number of inputs.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

namespace vm::testing {

struct EngineFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK, (createObject<RecordingProgress, RecordingProgress>(progress.put())));
    }
    SfmEngine* create(std::uint32_t inputs)
    {
        EXPECT_EQ(S_OK, createSfmEngine(engine.put(), inputs, frontEnd.get(), settings.get(), progress.get()));
        return static_cast<SfmEngine*>(engine.get());
    }

    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<RecordingProgress> progress;
    Holder<ISfmEngine> engine;
};

} // namespace vm::testing
