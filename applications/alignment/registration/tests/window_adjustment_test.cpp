/*
 * Runs window, component and refinement solves on a tie-point scene with known camera and point
 * positions. The tests push a camera or an image measurement off its place, run one solver, then
 * check the remaining reprojection errors, the window numbers and which blocks changed. A
 * disturbed camera gets the same values in its working and saved block, so both start from the
 * same state.
 */
#include "applications/alignment/registration/window_adjustment.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/registration/component_adjustment.h"
#include "applications/alignment/registration/tests/tie_point_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm::testing {
namespace {

// The tie-point scene, its cameras in a list.
struct WindowAdjustment : TiePointScene {
    void SetUp() override
    {
        TiePointScene::SetUp();
        for (std::uint32_t i = 0; i < kCameras; ++i)
            cameras.push_back(&engine->inputs.cameras[i]);
    }

    std::vector<SfmCamera*> cameras;
};

// The first run takes window number 5 and the second 6, so the cameras end at 6 and the
// component's counter at 7.
TEST_F(WindowAdjustment, WindowTrimsTiePointsKeepsControlPointsAndTakesTheNextNumber)
{
    const double w1[3] = {0.3, 0.2, 0.1}, w2[3] = {-0.4, -0.3, 0.5};
    SfmPoint* tie = addPoint(w1, {0, 1, 2, 3, 4, 5});
    SfmPoint* control = addPoint(w2, {0, 1, 2, 3, 4, 5}, kPointControl);
    control->controlWeight = 1.0;
    // The third observation in the list is moved, so the point needs at least three. The tie point
    // gets a shift thirteen times that of the control point.
    tie->observations->next->next->feature->x += 0.013f;
    control->observations->next->next->feature->x += 0.001f;
    engine->inputs.cameras[3].workingBlock->translation.x += 0.004;
    *engine->inputs.cameras[3].savedBlock = *engine->inputs.cameras[3].workingBlock;
    component->windowCounter = 5;

    // Nothing to tie and every prior unchanged: one solve, nothing trimmed.
    // A camera whose focal left its prior: the passes trim the far point.
    for (const bool priorMoved : {false, true}) {
        // In the first round the flag is clear, so the prior focal set on the next line has no
        // say. In the second round it counts.
        engine->inputs.cameras[1].calibrationFlags = priorMoved ? kPriorFocalKnown : 0;
        // The prior is taken afresh from the saved focal in both rounds, because the first solve
        // may have changed that focal. The gap is thus 1e-4 at the start of either run.
        engine->inputs.cameras[1].priorCalibration.focal = engine->inputs.cameras[1].savedBlock->intrinsics.focal + 1e-4;
        const double tieBefore[4] = {tie->position[0], tie->position[1], tie->position[2], tie->position[3]};
        const double controlBefore = control->position[0];
        ASSERT_EQ(S_OK, adjustWindow(workspace, cameras.data(), kCameras, component));
        // Reads as: without the moved prior the tie point must change, with it the position must
        // stay the same bit for bit, because a trimmed point takes no part in the solve. The
        // control point on the next line has to move in both rounds.
        EXPECT_EQ(priorMoved ? 0 : 1, std::memcmp(tieBefore, tie->position, sizeof tieBefore) == 0 ? 0 : 1);
        EXPECT_NE(controlBefore, control->position[0]);
    }
    EXPECT_EQ(7, component->windowCounter);
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 0.5f);
    for (SfmCamera* c : cameras) {
        EXPECT_EQ(6u, c->windowNumber);
        EXPECT_EQ(0, std::memcmp(c->workingBlock, c->savedBlock, 23 * sizeof(double)));
    }
}

TEST_F(WindowAdjustment, ComponentRunResetsWindowNumbers)
{
    engine->inputs.cameras[3].workingBlock->translation.x += 0.004;
    *engine->inputs.cameras[3].savedBlock = *engine->inputs.cameras[3].workingBlock;
    // Neither 9 nor the 4 given to the cameras can be mistaken for the expected results, 1 and 0.
    component->windowCounter = 9;
    for (SfmCamera* c : cameras)
        c->windowNumber = 4;
    ASSERT_EQ(S_OK, adjustComponent(workspace, component));
    EXPECT_EQ(1, component->windowCounter);
    for (SfmCamera* c : cameras)
        EXPECT_EQ(0u, c->windowNumber);
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 0.5f);

    // A component never to be adjusted is left alone.
    engine->inputs.cameras[2].workingBlock->translation.x += 0.03;
    const AdjustedCamera before = *engine->inputs.cameras[2].workingBlock;
    component->givenFlags = kComponentNotAdjusted;
    // Set to 9 again because the run above left 1; a second reset would otherwise go unnoticed.
    component->windowCounter = 9;
    EXPECT_EQ(S_OK, adjustComponent(workspace, component));
    EXPECT_EQ(0, std::memcmp(&before, engine->inputs.cameras[2].workingBlock, sizeof before));
    EXPECT_EQ(9, component->windowCounter);
}

TEST_F(WindowAdjustment, RefinementMovesOnlyTheWindowCameras)
{
    engine->inputs.cameras[3].workingBlock->translation.x += 0.01;
    *engine->inputs.cameras[3].savedBlock = *engine->inputs.cameras[3].workingBlock;
    const AdjustedCamera other = *engine->inputs.cameras[2].workingBlock;
    std::vector<std::array<double, 4>> before;
    for (SfmPoint* p : points)
        before.push_back({p->position[0], p->position[1], p->position[2], p->position[3]});
    SfmCamera* window[1] = {&engine->inputs.cameras[3]};
    // With the points held fixed, camera 3 has to take out its own shift of 0.01, hence the error
    // bound of 0.05 instead of the 0.5 used after the joint solves.
    ASSERT_EQ(S_OK, refineWindowCameras(workspace, window, 1));
    EXPECT_EQ(0, std::memcmp(&other, engine->inputs.cameras[2].workingBlock, sizeof other));
    for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(0, std::memcmp(before[k].data(), points[k]->position, sizeof(double) * 4));
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 0.05f);
    EXPECT_EQ(0, std::memcmp(engine->inputs.cameras[3].workingBlock, engine->inputs.cameras[3].savedBlock, 23 * sizeof(double)));
}

} // namespace
} // namespace vm::testing
