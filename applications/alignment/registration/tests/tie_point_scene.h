// The engine scene with its six cameras in a live component, each camera's
// prior calibration its current intrinsics, and 14 tie points seen by all
// of them.
#pragma once

#include "applications/alignment/adjustment/tests/engine_scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vm::testing {

struct TiePointScene : EngineScene {
    void SetUp() override
    {
        EngineScene::SetUp();
        component->state = kSlotComponent;
        for (std::uint32_t i = 0; i < kCameras; ++i)
            engine->inputs.cameras[i].priorCalibration = engine->inputs.cameras[i].workingBlock->intrinsics;
        for (std::uint32_t k = 0; k < 14; ++k) {
            const double a = k * 0.9;
            const double world[3] = {1.4 * std::sin(a), 0.5 * std::cos(1.7 * a), 1.1 * std::cos(a)};
            points.push_back(addPoint(world, {0, 1, 2, 3, 4, 5}));
        }
    }

    // The largest reprojection error of the point's observations.
    float largestError(const SfmPoint& p) const
    {
        float worst = 0.0f;
        for (const PointObservationNode* n = p.observations; n; n = n->next)
            worst = std::max(worst, observationError(*n->feature->camera->workingBlock, observationOfFeature(*n->feature),
                                                     p.position));
        return worst;
    }

    std::vector<SfmPoint*> points;
};

} // namespace vm::testing
