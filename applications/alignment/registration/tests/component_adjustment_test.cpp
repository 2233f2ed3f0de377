/*
 * Adjusts one component of a small scene and checks both what is written and what is left alone. A
 * test disturbs a camera, a feature or a flag, calls the function in question and then looks at
 * the camera blocks, the point positions or the largest error of the points. A camera has a
 * working and a saved block, and several tests require the two to agree afterwards. Camera centres
 * are derived from a block's rotation R and translation t as -R^T t. Pooling of group intrinsics,
 * group residuals and normalisation are called directly, without an adjustment before them.
 */
#include "applications/alignment/registration/component_adjustment.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/registration/tests/tie_point_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm::testing {
namespace {

// Six cameras in one component, 14 tie points seen by all of them.
struct ComponentAdjustment : TiePointScene {};

TEST_F(ComponentAdjustment, RejectionDropsTheFarTiePointAndKeepsControlPoints)
{
    // A tie point with one observation 40 pixels off, a control point with
    // one 3 pixels off (beyond the final threshold after the first pass).
    const double w1[3] = {0.3, 0.2, 0.1}, w2[3] = {-0.4, -0.3, 0.5};
    SfmPoint* tie = addPoint(w1, {0, 1, 2, 3, 4, 5});
    SfmPoint* control = addPoint(w2, {0, 1, 2, 3, 4, 5}, kPointControl);
    control->controlWeight = 1.0;
    // The third observation of each point is moved. With 0.013 for 40 pixels and 0.001 for 3, one
    // image unit is about 3000 pixels.
    tie->observations->next->next->feature->x += 0.013f;
    control->observations->next->next->feature->x += 0.001f;
    // The raw homogeneous coordinates are kept for a bytewise comparison, so that even a rewrite
    // that differs by rounding would show.
    const double tieBefore[4] = {tie->position[0], tie->position[1], tie->position[2], tie->position[3]};
    // Camera 3 is a pixel off.
    engine->inputs.cameras[3].workingBlock->translation.x += 0.004;
    *engine->inputs.cameras[3].savedBlock = *engine->inputs.cameras[3].workingBlock;
    component->flags = kComponentScaleKnown;

    ASSERT_EQ(S_OK, adjustComponentWithRejection(workspace, component));
    // The tie point left the problem: its position was not written.
    EXPECT_EQ(0, std::memcmp(tieBefore, tie->position, sizeof tieBefore));
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 0.5f);
    // Both blocks of every camera hold the refined parameters.
    for (std::uint32_t i = 0; i < kCameras; ++i)
        EXPECT_EQ(0, std::memcmp(engine->inputs.cameras[i].workingBlock, engine->inputs.cameras[i].savedBlock, 23 * sizeof(double)));
    // The control point stayed and took its refined position.
    EXPECT_NE(w2[0], control->position[0] / control->position[3]);
}

// Priors that place the whole component 2 degrees turned and 1.0 shifted:
// the observations cannot tell, so the priors decide the frame.
TEST_F(ComponentAdjustment, PosePriorsMoveTheComponentOntoThem)
{
    const double a = 2.0 * M_PI / 180.0;
    // Rotation by the angle a about the y axis, stored row by row. It acts before the shift: new
    // centre = turn * x + shift.
    const Matrix3 turn{{std::cos(a), 0.0, std::sin(a), 0.0, 1.0, 0.0, -std::sin(a), 0.0, std::cos(a)}};
    // The length is sqrt(0.64 + 0.09 + 0.25), about 0.99.
    const double shift[3] = {0.8, -0.3, 0.5};
    // A world point X has the camera coordinates R * X + t. The centre is the point that maps to
    // zero, hence -R^T t; keeping the column i fixed while the row runs gives the transpose.
    auto centreOf = [](const AdjustedCamera& b) {
        std::array<double, 3> x{};
        for (int i = 0; i < 3; ++i)
            x[i] = -(b.rotation(0, i) * b.translation.x + b.rotation(1, i) * b.translation.y +
                     b.rotation(2, i) * b.translation.z);
        return x;
    };
    std::vector<std::array<double, 3>> start, target;
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        SfmCamera& c = engine->inputs.cameras[i];
        const std::array<double, 3> x = centreOf(*c.workingBlock);
        start.push_back(x);
        for (int k = 0; k < 3; ++k)
            c.priorPosition[k] = turn(k, 0) * x[0] + turn(k, 1) * x[1] + turn(k, 2) * x[2] + shift[k];
        // In the turned frame the rotation has to undo the turn before R acts, which gives R *
        // turn^T. Position and orientation priors then describe one rigid motion of the component,
        // which the observations cannot contradict.
        const Matrix3 r = productWithTransposed(c.workingBlock->rotation, turn);
        std::memcpy(c.priorRotation, r.m, sizeof r.m);
        target.push_back({c.priorPosition[0], c.priorPosition[1], c.priorPosition[2]});
        c.flags |= kCameraPositionPrior | kCameraOrientationPrior;
    }
    component->flags = kComponentScaleKnown;

    // The cameras carry their priors in all three cases. What varies is the setting that enables
    // priors and the flag that makes a camera ignore them.
    struct Case {
        std::uint32_t flags;
        std::int32_t enabled;
        bool moves;
    };
    const Case cases[] = {
        {0, 0, false}, // priors switched off
        {kCameraNoPosePriors, 1, false},
        {0, 1, true},
    };
    for (const Case& k : cases) {
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            SfmCamera& c = engine->inputs.cameras[i];
            // The flag of the case before is cleared first, otherwise the second case would switch
            // the priors off for the third as well.
            c.flags = (c.flags & ~kCameraNoPosePriors) | k.flags;
            // Both blocks are rebuilt at the start centre, looking at the origin, so that no case
            // begins with the result of the one before.
            const double world[3] = {start[i][0], start[i][1], start[i][2]};
            const double origin[3] = {0.0, 0.0, 0.0};
            *c.workingBlock = lookAtCamera(world, origin);
            *c.savedBlock = *c.workingBlock;
        }
        workspace.settings = &engine->settings;
        engine->settings.cameraPrior = k.enabled;
        ASSERT_EQ(S_OK, adjustComponentWithRejection(workspace, component));
        double worst = 0.0, moved = 0.0, away = 0.0;
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            // Maxima over the cameras: away is the distance from start to prior, worst what is
            // left of it afterwards, moved the way travelled. The bound 0.3 * away therefore asks
            // for at least 70 percent of the largest distance to be closed.
            away = std::max(away, std::hypot(start[i][0] - target[i][0], start[i][1] - target[i][1],
                                             start[i][2] - target[i][2]));
            const std::array<double, 3> x = centreOf(*engine->inputs.cameras[i].savedBlock);
            worst = std::max(worst, std::hypot(x[0] - target[i][0], x[1] - target[i][1], x[2] - target[i][2]));
            moved = std::max(moved, std::hypot(x[0] - start[i][0], x[1] - start[i][1], x[2] - start[i][2]));
        }
        if (k.moves) {
            // The solver stops once the cost falls by less than its small
            // threshold, so the priors are approached, not met exactly.
            EXPECT_LT(worst, 0.3 * away) << moved;
            // Had the cameras moved without the points, these errors would be large, so the points
            // must have come along.
            for (SfmPoint* p : points)
                EXPECT_LT(largestError(*p), 0.5f);
        } else {
            // The observations already fit at the start, and without priors nothing pulls the
            // cameras away from there.
            EXPECT_LT(moved, 1e-6) << k.flags;
        }
    }
}

TEST_F(ComponentAdjustment, HeldComponentsAndSingleCamerasAreLeftAlone)
{
    // The camera is displaced so that an adjustment, if one ran, would pull it back and change its
    // bytes. A held component still answers S_OK.
    engine->inputs.cameras[3].workingBlock->translation.x += 0.03;
    const AdjustedCamera before = *engine->inputs.cameras[3].workingBlock;
    component->givenFlags = kComponentNotAdjusted;
    EXPECT_EQ(S_OK, adjustComponentWithRejection(workspace, component));
    EXPECT_EQ(S_OK, adjustComponentCameras(workspace, component));
    EXPECT_EQ(0, std::memcmp(&before, engine->inputs.cameras[3].workingBlock, sizeof before));
}

TEST_F(ComponentAdjustment, CamerasAloneAgainstHeldPoints)
{
    engine->inputs.cameras[3].workingBlock->translation.x += 0.03;
    std::vector<std::array<double, 4>> before;
    for (SfmPoint* p : points)
        before.push_back({p->position[0], p->position[1], p->position[2], p->position[3]});
    ASSERT_EQ(S_OK, adjustComponentCameras(workspace, component));
    for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(0, std::memcmp(before[k].data(), points[k]->position, sizeof(double) * 4));
    // A tolerance of 0.0 demands exact equality: the saved block holds the very value of the
    // working one.
    EXPECT_NEAR(engine->inputs.cameras[2].savedBlock->translation.x, engine->inputs.cameras[2].workingBlock->translation.x, 0.0);
    // The points did not move, so small errors mean that camera 3 found its way back to them.
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 0.5f);
}

TEST_F(ComponentAdjustment, PoolingAveragesGroupsAndMarksLoneMembers)
{
    // blocks runs parallel to the cameras: blocks[i] belongs to camera i. Pooling writes focals
    // and block ids here, the lone-member flag to the camera and the number of groups to the
    // component.
    std::vector<AdjustedCamera> blocks(kCameras);
    const double focals[kCameras] = {0.80, 0.82, 0.90, 0.70, 0.75, 0.77};
    // Group 5 holds cameras 0, 1 and 5, group 7 holds camera 2 alone, and -1 stands for no group.
    const std::int32_t groups[kCameras] = {5, 5, 7, -1, -1, 5};
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        blocks[i] = *engine->inputs.cameras[i].workingBlock;
        blocks[i].intrinsics.focal = focals[i];
        engine->inputs.cameras[i].intrinsicsGroup = groups[i];
    }
    engine->inputs.cameras[3].calibrationFlags = kPriorFocalKnown;
    engine->inputs.cameras[3].priorCalibration.focal = 0.71;
    ASSERT_EQ(S_OK, poolGroupIntrinsics(blocks.data(), component));
    EXPECT_EQ(2, component->intrinsicsGroupCount);
    // The sum 2.39 over three members gives about 0.7967, and each member's own focal is replaced
    // by it.
    EXPECT_NEAR((0.80 + 0.82 + 0.77) / 3.0, blocks[0].intrinsics.focal, 1e-15);
    EXPECT_EQ(blocks[0].intrinsics.focal, blocks[5].intrinsics.focal);
    // The groups 5 and 7 get the dense ids 0 and 1, not their group numbers.
    EXPECT_EQ(0u, blocks[0].focalBlockId);
    EXPECT_EQ(1u, blocks[2].focalBlockId);
    EXPECT_EQ(0.90, blocks[2].intrinsics.focal);
    EXPECT_TRUE(engine->inputs.cameras[2].flags & kCameraAloneInIntrinsicsGroup);
    EXPECT_FALSE(engine->inputs.cameras[0].flags & kCameraAloneInIntrinsicsGroup);
    EXPECT_EQ(0.71, blocks[3].intrinsics.focal); // its prior
    EXPECT_EQ(0.75, blocks[4].intrinsics.focal); // no prior, no group
}

TEST_F(ComponentAdjustment, GroupResidualsAnswerOneOnlyWhenNothingChanged)
{
    std::uint32_t n = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &n, &blocks, &stamp));
    IBundleAdjuster* adjuster = workspace.adjuster.get();
    adjuster->removeResidualBlocks(0xFFFFFFFFu);
    // The answer is 1 while the groups and priors leave nothing to change, and 0 once something
    // had to be.
    EXPECT_EQ(1, addComponentGroupResiduals(workspace, adjuster, blocks, component));
    engine->inputs.cameras[1].calibrationFlags = kPriorFocalKnown;
    engine->inputs.cameras[1].priorCalibration.focal = 0.8001;
    EXPECT_EQ(0, addComponentGroupResiduals(workspace, adjuster, blocks, component));
    // The prior focal is switched off again, so that the next 0 comes from the split lens and not
    // from the prior.
    engine->inputs.cameras[1].calibrationFlags = 0;
    // One lens split over two problem groups is tied with a residual.
    blocks[4].focalBlockId = 9;
    EXPECT_EQ(0, addComponentGroupResiduals(workspace, adjuster, blocks, component));
}

TEST_F(ComponentAdjustment, NormalisationGivesUnitSpread)
{
    const double before = points[0]->position[0];
    ASSERT_EQ(S_OK, normaliseComponent(component));
    std::vector<double> d;
    double mean[3] = {};
    std::vector<std::array<double, 3>> centres;
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        const AdjustedCamera& b = *c->workingBlock;
        std::array<double, 3> x{};
        for (int i = 0; i < 3; ++i)
            x[i] = -(b.rotation(0, i) * b.translation.x + b.rotation(1, i) * b.translation.y +
                     b.rotation(2, i) * b.translation.z);
        centres.push_back(x);
        for (int i = 0; i < 3; ++i)
            mean[i] += x[i] / kCameras;
        EXPECT_EQ(0, std::memcmp(&b.translation, &c->savedBlock->translation, sizeof b.translation));
    }
    for (const auto& x : centres)
        d.push_back((x[0] - mean[0]) * (x[0] - mean[0]) + (x[1] - mean[1]) * (x[1] - mean[1]) +
                    (x[2] - mean[2]) * (x[2] - mean[2]));
    std::sort(d.begin(), d.end());
    double s = 0.0;
    // The cast cuts 0.8 * 6 = 4.8 down to 4, so the four smallest squared distances are summed,
    // and unit spread means a sum of 0.8. The two farthest cameras thus have no say in the scale.
    for (std::size_t i = 0; i < std::size_t(0.8 * kCameras); ++i)
        s += d[i];
    EXPECT_NEAR(1.0, s / 0.8, 1e-9);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(0.0, mean[i], 1e-9);
    // Points are shifted and scaled together with the cameras: their positions change, but their
    // projections and so their errors do not.
    EXPECT_NE(before, points[0]->position[0]);
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 1e-3f);

    // A laser-scan camera keeps the scale: the centres only move.
    engine->inputs.cameras[2].flags |= kCameraLaserScan;
    auto centreGap = [&] {
        double c[2][3];
        for (int k = 0; k < 2; ++k) {
            const AdjustedCamera& b = *engine->inputs.cameras[k].workingBlock;
            for (int i = 0; i < 3; ++i)
                c[k][i] = -(b.rotation(0, i) * b.translation.x + b.rotation(1, i) * b.translation.y +
                            b.rotation(2, i) * b.translation.z);
        }
        return std::hypot(c[0][0] - c[1][0], c[0][1] - c[1][1], c[0][2] - c[1][2]);
    };
    // The component is already normalised, so a rescale now would have a factor near 1 and go
    // unnoticed. Moving camera 0 far out makes the spread wrong, and the gap between cameras 0 and
    // 1 would shrink if the scale were touched.
    engine->inputs.cameras[0].workingBlock->translation.x += 5.0;
    const double gap = centreGap();
    ASSERT_EQ(S_OK, normaliseComponent(component));
    EXPECT_NEAR(gap, centreGap(), 1e-12);
}

TEST_F(ComponentAdjustment, CoincidentCentresAreLeftUnchanged)
{
    // Six equal blocks have a spread of 0, from which no scale can be formed. The answer is then
    // S_FALSE and not a failure code, and not a byte of the block changes.
    for (std::uint32_t i = 1; i < kCameras; ++i)
        *engine->inputs.cameras[i].workingBlock = *engine->inputs.cameras[0].workingBlock;
    const AdjustedCamera before = *engine->inputs.cameras[0].workingBlock;
    EXPECT_EQ(S_FALSE, normaliseComponent(component));
    EXPECT_EQ(0, std::memcmp(&before, engine->inputs.cameras[0].workingBlock, sizeof before));
}

} // namespace
} // namespace vm::testing
