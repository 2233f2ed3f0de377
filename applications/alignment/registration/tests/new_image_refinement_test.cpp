#include "applications/alignment/registration/new_image_refinement.h"
#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/registration/track_tallies.h"
#include "applications/alignment/tracks/point_union.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vm::testing {
namespace {

// Camera 5 is the new image: it sees every point of cameras 0-3, its
// working camera starts a little off.
struct NewImageRefinement : EngineScene {
    static constexpr std::uint32_t kImage = 5;

    void SetUp() override
    {
        EngineScene::SetUp();
        engine->settings.requiredInliers = 10;
        image = &engine->inputs.cameras[kImage];
        for (std::uint32_t k = 0; k < kMaxPoints; ++k) {
            const double a = k * 0.7;
            const double world[3] = {1.5 * std::sin(a), 0.4 * std::cos(2.0 * a), 1.2 * std::cos(a) - 0.3};
            SfmPoint* p = addPoint(world, {0, 1, 2, 3});
            const ImageObservation o = observe(*image->savedBlock, kImage, world);
            SfmFeature& f = features[kImage][k];
            f = SfmFeature{};
            f.camera = image;
            f.index = k;
            f.x = o.x;
            f.y = o.y;
            PoseCorrespondence item{};
            std::memcpy(item.point, p->position, sizeof item.point);
            item.image[0] = o.x, item.image[1] = o.y, item.image[2] = 1.0f;
            const SfmFeature* own = &f;
            std::memcpy(item.callerBytes, &own, sizeof own);
            std::memcpy(item.callerBytes + sizeof own, &p, sizeof p);
            items.push_back(item);
            tracks.push_back(p);
        }
        image->featureCount = kMaxPoints;
        image->workingBlock->translation.x += 0.05;
        image->workingBlock->intrinsics.focal = 0.82;
        list[0] = &pair;
    }

    HRESULT refine(std::uint32_t trusted, std::int32_t* code)
    {
        return refineNewImagePose(workspace, image, component, image->workingBlock, 0, trusted,
                                  static_cast<std::uint32_t>(items.size()), items.data(), 1, list, code);
    }

    SfmCamera* image = nullptr;
    std::vector<PoseCorrespondence> items;
    std::vector<SfmPoint*> tracks;
    SfmCameraPair pair{};
    SfmCameraPair* list[1]{};
};

TEST_F(NewImageRefinement, AcceptsAndRefinesTheNewCameraOnly)
{
    const AdjustedCamera before = *engine->inputs.cameras[0].savedBlock;
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, refine(0, &code));
    EXPECT_EQ(kStageAccepted, code);
    const AdjustedCamera& truth = *image->savedBlock;
    EXPECT_NEAR(truth.translation.x, image->workingBlock->translation.x, 1e-4);
    EXPECT_NEAR(truth.translation.z, image->workingBlock->translation.z, 1e-3);
    EXPECT_NEAR(0.8, image->workingBlock->intrinsics.focal, 1e-3);
    EXPECT_EQ(0, std::memcmp(&before, engine->inputs.cameras[0].savedBlock, sizeof before));
    EXPECT_EQ(kMaxPoints, image->problemObservationCount);
    EXPECT_EQ(0, image->problemBlockIndex);
    for (SfmPoint* p : tracks)
        EXPECT_EQ(0u, p->flags & (kPointBad | kPointChanged));
}

TEST_F(NewImageRefinement, KnownFocalSnapsBackToItsPrior)
{
    image->calibrationFlags = 0x1;
    image->priorCalibration = image->savedBlock->intrinsics;
    image->priorCalibration.focal = 0.8 + 1e-5;
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, refine(0, &code));
    EXPECT_EQ(kStageAccepted, code);
    EXPECT_EQ(0.8 + 1e-5, image->workingBlock->intrinsics.focal);
}

// A known focal whose prior value is 0 (bad metadata) must not make the
// focal prior's weight infinite: the solve still runs, refines the camera
// from its observations and accepts it. (With an infinite weight the
// adjuster refuses every step and the image keeps its starting pose.)
TEST_F(NewImageRefinement, ZeroPriorFocalLeavesTheSolveFinite)
{
    image->calibrationFlags = 0x1;
    image->priorCalibration = image->savedBlock->intrinsics;
    image->priorCalibration.focal = 0.0;
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, refine(0, &code));
    EXPECT_EQ(kStageAccepted, code);
    const AdjustedCamera& truth = *image->savedBlock;
    EXPECT_TRUE(std::isfinite(image->workingBlock->intrinsics.focal));
    EXPECT_NEAR(0.8, image->workingBlock->intrinsics.focal, 1e-3);
    EXPECT_NEAR(truth.translation.x, image->workingBlock->translation.x, 1e-4);
    EXPECT_NEAR(truth.translation.z, image->workingBlock->translation.z, 1e-2);
}

TEST_F(NewImageRefinement, RefusesWhenTooFewPointsAreKept)
{
    // Half the image's features are moved 60 pixels: too few kept points.
    for (std::uint32_t k = 0; k < kMaxPoints; k += 2)
        features[kImage][k].x += 0.02f;
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, refine(0, &code));
    EXPECT_EQ(kStageFailed, code);
    EXPECT_EQ(kReasonRegistrationKept, pair.rejectCode);
    EXPECT_EQ(kMaxPoints, pair.rejectExtra);
    // The refused image's working camera still holds the refined values.
    EXPECT_NE(0.82, image->workingBlock->intrinsics.focal);

    // With six control-match items the image is accepted whatever the share.
    std::int32_t trustedCode = -1;
    ASSERT_EQ(S_OK, refine(6, &trustedCode));
    EXPECT_EQ(kStageAccepted, trustedCode);
}

} // namespace
} // namespace vm::testing
