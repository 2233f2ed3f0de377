// An engine with six cameras on an arc (the adjustment tests' scene) whose
// features are ready for track building: each knows its camera and index,
// none belongs to a point yet.
#pragma once

#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/tracks/point_union.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace vm::testing {

struct TrackScene : EngineScene {
    void SetUp() override
    {
        EngineScene::SetUp();
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            for (std::uint32_t k = 0; k < kMaxPoints; ++k) {
                features[c][k] = SfmFeature{};
                features[c][k].camera = &engine->inputs.cameras[c];
                features[c][k].index = k;
            }
            engine->inputs.cameras[c].featureCount = kMaxPoints;
        }
    }

    SfmFeature* f(std::uint32_t camera, std::uint32_t k) { return &features[camera][k]; }

    // One pass of track building over the list with a fresh stamp and an
    // empty changed list.
    HRESULT link(std::initializer_list<std::pair<SfmFeature*, SfmFeature*>> list, std::uint32_t flags = 0)
    {
        std::vector<FeatureCorrespondence> c;
        for (const auto& [a, b] : list)
            c.push_back({a, b, 0, flags});
        engine->tracks.changedPoints.rewind();
        return linkCorrespondences(*engine, engine->passStamp.fetch_add(1), c.data(), c.size());
    }

    SfmPoint* marker() { return &engine->tracks.rejectedPointMarker; }

    std::vector<SfmPoint*> changed()
    {
        std::vector<SfmPoint*> out;
        for (std::uint64_t i = 0; i < engine->tracks.changedPoints.handedOut(); ++i)
            out.push_back(engine->tracks.changedPoints[i]);
        return out;
    }

    // The features in a camera's observation list, in list order.
    std::vector<SfmFeature*> observed(std::uint32_t camera)
    {
        std::vector<SfmFeature*> out;
        for (SfmFeature* x = engine->inputs.cameras[camera].observations; x; x = x->nextObservation)
            out.push_back(x);
        return out;
    }
};

} // namespace vm::testing
