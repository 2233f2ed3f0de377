#include "applications/ui/control_point_camera_choice.h"

#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace vm {
namespace {

// The 3-D view of every case: the eye 10 above the origin, the screen's
// up axis +y and its other axis +x.
SuggestionViewFrame topView()
{
    SuggestionViewFrame view;
    view.eye[2] = 10.0;
    view.up[0] = 0.0, view.up[1] = 1.0, view.up[2] = 0.0;
    view.back[0] = 1.0, view.back[1] = 0.0, view.back[2] = 0.0;
    view.focal = 1.5;
    view.viewportSize = 600.0;
    return view;
}

struct Pose {
    double rows[3][3];
    double centre[3];
};

// Rows (image x, image y, viewing direction) in component coordinates.
constexpr Pose kLookingDown = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 5}};
// Image x along the screen's down direction, image y to its left.
constexpr Pose kQuarterTurn = {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}, {0, 0, 5}};
// Looking along the view's +x axis: neither image axis has a part along
// it.
constexpr Pose kAlongScreenAxis = {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, {-5, 0, 0}};
// Looking down from below the point.
constexpr Pose kBelow = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, -5}};

CameraRecord cameraAt(const Pose& pose, std::uint32_t input, double dx = 0.0, double dy = 0.0)
{
    CameraRecord camera{};
    const double centre[3] = {pose.centre[0] + dx, pose.centre[1] + dy, pose.centre[2]};
    for (int r = 0; r < 3; ++r) {
        double rc = 0.0;
        for (int c = 0; c < 3; ++c) {
            camera.rotation(r, c) = pose.rows[r][c];
            rc += pose.rows[r][c] * centre[c];
        }
        (&camera.translation.x)[r] = -rc;
    }
    camera.intrinsics.focal = 1.0;
    camera.intrinsics.aspect = 1.0;
    camera.inputIndex = input;
    setCalibrationGroup(camera, kNoCameraGroup);
    camera.distortionGroup = kNoCameraGroup;
    return camera;
}

struct TiePoint {
    double at[3];
    std::vector<std::uint32_t> cameras;
};

Holder<IComponent> componentOf(const std::vector<CameraRecord>& cameras, const std::vector<TiePoint>& points)
{
    std::uint64_t observations = 0;
    for (const TiePoint& p : points)
        observations += p.cameras.size();
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x100, cameras.size(), points.size(), 0, observations, table.get(),
                                    component.put()));
    if (!component)
        return component;
    for (std::uint32_t i = 0; i < cameras.size(); ++i)
        EXPECT_EQ(S_OK, component->setCamera(i, cameras[i]));
    TrackPoint* written = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(S_OK, component->getPoints(&written, &n));
    EXPECT_EQ(S_OK, component->getObservations(&obs, &n));
    for (std::size_t k = 0; k < points.size(); ++k) {
        written[k] = TrackPoint{};
        for (int c = 0; c < 3; ++c)
            written[k].position[c] = points[k].at[c];
        written[k].position[3] = 1.0;
        written[k].observationCount = static_cast<std::uint32_t>(points[k].cameras.size());
        written[k].observations = obs;
        for (std::uint32_t c : points[k].cameras)
            *obs++ = PointObservation{c, 0, 0.0f, 0.0f};
    }
    return component;
}

std::vector<std::uint32_t> allCameras(std::size_t count)
{
    std::vector<std::uint32_t> ids(count);
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = static_cast<std::uint32_t>(i);
    return ids;
}

// Every image 1000 x 1000 unless listed.
CameraChoiceSources sourcesWith(std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> sizes = {},
                                std::vector<std::uint32_t> shown = {})
{
    CameraChoiceSources sources;
    sources.imageSize = [sizes](std::uint32_t input, std::uint32_t* w, std::uint32_t* h) {
        const auto found = sizes.find(input);
        *w = found == sizes.end() ? 1000 : found->second.first;
        *h = found == sizes.end() ? 1000 : found->second.second;
        return *w > 0;
    };
    sources.shown = [shown](std::uint32_t input) {
        for (std::uint32_t s : shown)
            if (s == input)
                return true;
        return false;
    };
    return sources;
}

std::vector<std::int32_t> inputsOf(const std::vector<CameraProposal>& proposals)
{
    std::vector<std::int32_t> inputs;
    for (const CameraProposal& p : proposals)
        inputs.push_back(p.inputIndex);
    return inputs;
}

const double kOrigin[3] = {0.0, 0.0, 0.0};

std::vector<std::int32_t> choose(IComponent* component, const CameraChoiceSources& sources, std::uint32_t slots,
                                 const SuggestionViewFrame& view = topView())
{
    std::vector<CameraProposal> proposals(slots);
    EXPECT_EQ(S_OK, chooseSuggestedCameras(component, sources, view, kOrigin, proposals.data(), slots, nullptr));
    return inputsOf(proposals);
}

TEST(CameraScore, WeighsTiltOffsetAndSkew)
{
    const SuggestionViewFrame view = topView();
    struct Case {
        const char* name;
        CameraRecord camera;
        float x, y;
        double score;
    } cases[] = {
        {"looking down at the centre", cameraAt(kLookingDown, 0), 0.0f, 0.0f, 0.0},
        {"turned in its plane", cameraAt(kQuarterTurn, 0), 0.0f, 0.0f, 0.0},
        {"off the centre", cameraAt(kLookingDown, 0), 0.3f, -0.4f, 1.2 * 0.5},
        // The screen axis vanishes in the image: skew counts 0, tilt 0.5.
        {"along the screen axis", cameraAt(kAlongScreenAxis, 0), 0.0f, 0.0f, 0.9 * 0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.score, suggestionCameraScore(c.camera, view, c.x, c.y), 1e-7) << c.name; // float projections

    // A camera turned 45 degrees about the screen's up axis: the screen
    // axis shrinks to 1/sqrt(2) in the image, perpendicular to up.
    CameraRecord tilted = cameraAt(kLookingDown, 0);
    const double s = std::sqrt(0.5);
    const double rows[3][3] = {{s, 0, -s}, {0, -1, 0}, {-s, 0, -s}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            tilted.rotation(r, k) = rows[r][k];
    EXPECT_NEAR(0.9 * 0.5 * (1.0 - s), suggestionCameraScore(tilted, view, 0.0f, 0.0f), 1e-9);

    // A skewed view: the axes are not perpendicular in the image.
    SuggestionViewFrame skewed = view;
    skewed.back[0] = s, skewed.back[1] = s;
    EXPECT_NEAR(1.1 * s, suggestionCameraScore(cameraAt(kLookingDown, 0), skewed, 0.0f, 0.0f), 1e-9);
}

TEST(CameraChoice, TheBestCamerasComeFirstAndRepeatOverThePanes)
{
    // Scores: input 10 0, input 11 0.24, input 12 0.18, input 13 0.45
    // (along the screen axis), input 14 sees the point outside its image.
    const std::vector<CameraRecord> cameras = {
        cameraAt(kLookingDown, 10),     cameraAt(kLookingDown, 11, 1.0), cameraAt(kLookingDown, 12, 0.0, 0.75),
        cameraAt(kAlongScreenAxis, 13), cameraAt(kLookingDown, 14, 4.0),
    };
    Holder<IComponent> component = componentOf(cameras, {{{0.01, 0, 0}, allCameras(cameras.size())}});
    ASSERT_TRUE(component);
    EXPECT_EQ((std::vector<std::int32_t>{10, 12, 11, 13}), choose(component.get(), sourcesWith(), 4));
    // Fewer panes than cameras: the best ones.
    EXPECT_EQ((std::vector<std::int32_t>{10, 12}), choose(component.get(), sourcesWith(), 2));
    // Fewer cameras than panes: they repeat in order.
    EXPECT_EQ((std::vector<std::int32_t>{10, 12, 11, 13, 10, 12, 11}), choose(component.get(), sourcesWith(), 7));
    // An image already shown counts 0.6 of its score: 11 (0.144) before 12.
    EXPECT_EQ((std::vector<std::int32_t>{10, 11, 12, 13}), choose(component.get(), sourcesWith({}, {11}), 4));
    EXPECT_TRUE(choose(component.get(), sourcesWith(), 0).empty());
}

TEST(CameraChoice, TwoCamerasInFourPanesAlternate)
{
    const std::vector<CameraRecord> cameras = {cameraAt(kLookingDown, 3, 1.0), cameraAt(kLookingDown, 5)};
    Holder<IComponent> component = componentOf(cameras, {{{0.0, 0.0, 0.01}, {0, 1}}});
    ASSERT_TRUE(component);
    std::vector<CameraProposal> proposals(4);
    Holder<ICameraModelProjector> projector;
    ASSERT_EQ(S_OK, chooseSuggestedCameras(component.get(), sourcesWith(), topView(), kOrigin, proposals.data(), 4,
                                           &projector));
    EXPECT_EQ((std::vector<std::int32_t>{5, 3, 5, 3}), inputsOf(proposals));
    EXPECT_TRUE(projector);
    // Each copy carries the whole proposal: projection, record and centre.
    EXPECT_FLOAT_EQ(-0.2f, proposals[3].x);
    EXPECT_EQ(3u, proposals[3].camera.inputIndex);
    EXPECT_DOUBLE_EQ(1.0, proposals[3].centre[0]);
    EXPECT_DOUBLE_EQ(5.0, proposals[3].centre[2]);
    EXPECT_DOUBLE_EQ(1.0, proposals[3].centre[3]);
}

TEST(CameraChoice, OnlyCamerasOfNearbyTiePointsThatSeeThePointInsideTheirImageAreProposed)
{
    // Input 0 sees the nearest tie point, 1 one within 40 times its
    // distance, 2 one beyond; 3 sees the point outside its image's short
    // side, 4 from behind.
    std::vector<CameraRecord> cameras = {
        cameraAt(kLookingDown, 0),
        cameraAt(kLookingDown, 1, 1.4),
        cameraAt(kLookingDown, 2, 0.25),
        cameraAt(kLookingDown, 3, 0.0, 1.5),
        cameraAt(kBelow, 4),
    };
    const std::vector<TiePoint> points = {
        {{0.01, 0, 0}, {0, 3, 4}},
        {{0.39, 0, 0}, {1}},
        {{0.41, 0, 0}, {2}},
    };
    Holder<IComponent> component = componentOf(cameras, points);
    ASSERT_TRUE(component);
    // Input 1 sees the point at x = -0.28 (score 0.336), input 3 at y = 0.3
    // (score 0.36): each inside the square image, only one inside a
    // landscape or a portrait one.
    struct Case {
        std::uint32_t width, height;
        std::vector<std::int32_t> proposed;
    } cases[] = {
        {1000, 1000, {0, 1, 3, -1, -1}},
        {1000, 500, {0, 1, -1, -1, -1}},
        {500, 1000, {0, 3, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> sizes;
        for (std::uint32_t i = 0; i < 5; ++i)
            sizes[i] = {c.width, c.height};
        std::vector<std::int32_t> got = choose(component.get(), sourcesWith(sizes), 5);
        // The repeats of the cyclic fill are not what is looked at here.
        const std::size_t k = std::count_if(c.proposed.begin(), c.proposed.end(),
                                            [](std::int32_t i) { return i >= 0; });
        got.resize(k);
        std::vector<std::int32_t> want(c.proposed.begin(), c.proposed.begin() + static_cast<std::ptrdiff_t>(k));
        EXPECT_EQ(want, got) << c.width << " x " << c.height;
    }
}

TEST(CameraChoice, WithoutACameraEveryProposalIsEmpty)
{
    const std::vector<CameraRecord> cameras = {cameraAt(kLookingDown, 0), cameraAt(kLookingDown, 1)};
    // No tie points: no votes.
    Holder<IComponent> bare = componentOf(cameras, {});
    ASSERT_TRUE(bare);
    EXPECT_EQ((std::vector<std::int32_t>{-1, -1, -1}), choose(bare.get(), sourcesWith(), 3));
    // Votes, but every score is NaN (a broken view axis): none is ranked.
    Holder<IComponent> seen = componentOf(cameras, {{{0.01, 0, 0}, {0, 1}}});
    ASSERT_TRUE(seen);
    SuggestionViewFrame broken = topView();
    broken.up[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ((std::vector<std::int32_t>{-1, -1, -1}), choose(seen.get(), sourcesWith(), 3, broken));
    // Earlier proposals do not survive.
    std::vector<CameraProposal> proposals(2);
    proposals[1].inputIndex = 7;
    ASSERT_EQ(S_OK,
              chooseSuggestedCameras(bare.get(), sourcesWith(), topView(), kOrigin, proposals.data(), 2, nullptr));
    EXPECT_EQ((std::vector<std::int32_t>{-1, -1}), inputsOf(proposals));

    EXPECT_EQ(E_FAIL, chooseSuggestedCameras(nullptr, sourcesWith(), topView(), kOrigin, proposals.data(), 2, nullptr));
    EXPECT_EQ(E_INVALIDARG, chooseSuggestedCameras(bare.get(), sourcesWith(), topView(), kOrigin, proposals.data(),
                                                   kViewSlotCapacity + 1, nullptr));
}

TEST(CameraChoice, ACameraLookingAlongTheScreenAxisIsRankedNotLost)
{
    // Its image axes have no part along the screen's +x axis: the skew's
    // divisor is 0.
    const std::vector<CameraRecord> cameras = {cameraAt(kLookingDown, 0, 1.5), cameraAt(kAlongScreenAxis, 1),
                                               cameraAt(kLookingDown, 2, 0.5)};
    Holder<IComponent> component = componentOf(cameras, {{{0.01, 0, 0}, {0, 1, 2}}});
    ASSERT_TRUE(component);
    // Scores: 0.36, 0.45, 0.12.
    EXPECT_EQ((std::vector<std::int32_t>{2, 0, 1}), choose(component.get(), sourcesWith(), 3));
}

TEST(ImageRotation, TurnsTheImageAsTheViewShowsTheScene)
{
    const SuggestionViewFrame view = topView();
    // A camera turned about its image's y axis until the screen axis keeps
    // 0.3 of its length in the image: lengthened to 0.5.
    CameraRecord shortened = cameraAt(kLookingDown, 0);
    const double c = 0.3;
    const double s = std::sqrt(1.0 - c * c);
    const double rows[3][3] = {{c, 0, -s}, {0, -1, 0}, {-s, 0, -c}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            shortened.rotation(r, k) = rows[r][k];
    struct Case {
        const char* name;
        CameraRecord camera;
        bool accommodate;
        double rotation[2][2];
    } cases[] = {
        {"as the view", cameraAt(kLookingDown, 0), true, {{1, 0}, {0, 1}}},
        // Image x points down the screen and image y to its left.
        {"a quarter turn", cameraAt(kQuarterTurn, 0), true, {{0, -1}, {1, 0}}},
        {"without accommodation", cameraAt(kQuarterTurn, 0), false, {{1, 0}, {0, 1}}},
        {"a shortened axis", shortened, true, {{0.5, 0}, {0, 1}}},
        {"a vanished axis", cameraAt(kAlongScreenAxis, 0), true, {{0.5, 0}, {0, 1}}},
    };
    for (const Case& t : cases) {
        double rotation[2][2];
        double offset[2] = {9, 9};
        computeImageRotation(view, t.camera, t.accommodate, rotation, offset);
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(t.rotation[r][k], rotation[r][k], 1e-12) << t.name << " " << r << k;
        EXPECT_EQ(0.0, offset[0]);
        EXPECT_EQ(0.0, offset[1]);
    }
}

TEST(SuggestionZoom, ShowsThePointAtTheViewsSizeAndFallsBackToOne)
{
    SuggestionViewFrame view = topView(); // eye 10 from the point
    CameraProposal proposal;
    proposal.camera = cameraAt(kLookingDown, 0);
    proposal.centre[2] = 5.0;
    proposal.centre[3] = 1.0;
    // (5 / 10) x (1.5 / 1) x (600 / 1000)
    EXPECT_NEAR(0.45, suggestionZoom(proposal, view, kOrigin, 1000, 800), 1e-12);
    // A homogeneous centre is divided by its w.
    CameraProposal scaled = proposal;
    scaled.centre[2] = 10.0;
    scaled.centre[3] = 2.0;
    EXPECT_NEAR(0.45, suggestionZoom(scaled, view, kOrigin, 800, 1000), 1e-12);

    struct Case {
        const char* name;
        double eyeZ;
        double focal;
        std::uint32_t width, height;
    } cases[] = {
        {"the eye at the point", 0.0, 1.0, 1000, 800},
        {"no focal length", 10.0, 0.0, 1000, 800},
        {"no image size", 10.0, 1.0, 0, 0},
        {"an unknown focal length", 10.0, std::numeric_limits<double>::quiet_NaN(), 1000, 800},
    };
    for (const Case& c : cases) {
        SuggestionViewFrame v = view;
        v.eye[2] = c.eyeZ;
        CameraProposal p = proposal;
        p.camera.intrinsics.focal = c.focal;
        EXPECT_EQ(1.0, suggestionZoom(p, v, kOrigin, c.width, c.height)) << c.name;
    }
}

TEST(SuggestionViewFrame, TakesTheViewAxesIntoTheComponent)
{
    // The pose: row 0 (1, 0, 0), row 1 (0, 0, 1), position (2, 3, 4); the
    // node scales by 2 and moves by (1, 1, 1).
    const float pose[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 2, 3, 4, 1};
    const float node[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1};
    SuggestionViewFrame frame;
    ASSERT_EQ(S_OK, suggestionViewFrame(pose, node, 1.2f, 480.0f, &frame));
    const double eye[3] = {0.5, 1.0, 1.5};
    const double up[3] = {0, 0, 1};
    const double back[3] = {-1, 0, 0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(eye[k], frame.eye[k], 1e-6);
        EXPECT_NEAR(up[k], frame.up[k], 1e-6);
        EXPECT_NEAR(back[k], frame.back[k], 1e-6);
    }
    EXPECT_FLOAT_EQ(1.2f, static_cast<float>(frame.focal));
    EXPECT_DOUBLE_EQ(480.0, frame.viewportSize);

    const float singular[16] = {};
    SuggestionViewFrame untouched;
    untouched.focal = 7.0;
    EXPECT_EQ(E_FAIL, suggestionViewFrame(pose, singular, 1.0f, 1.0f, &untouched));
    EXPECT_EQ(7.0, untouched.focal);
    EXPECT_EQ(E_POINTER, suggestionViewFrame(pose, node, 1.0f, 1.0f, nullptr));
}

TEST(ProposalReorder, APaneKeepsItsImageWhileItStaysProposed)
{
    auto proposals = [](std::vector<std::int32_t> inputs) {
        std::vector<CameraProposal> out(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            out[i].inputIndex = inputs[i];
            out[i].x = static_cast<float>(inputs[i]); // travels with its proposal
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::int32_t> shown;
        std::vector<std::int32_t> proposed;
        std::vector<std::int32_t> after;
    } cases[] = {
        {"swapped pair", {2, 1}, {1, 2}, {2, 1}},
        {"one image kept, the rest in order", {-1, 7, -1}, {7, 8, 9}, {8, 7, 9}},
        {"an image no longer proposed", {4, 5}, {6, 4}, {4, 6}},
        {"cyclic repeats", {5, 3, 5, 3}, {3, 5, 3, 5}, {5, 3, 5, 3}},
        {"a kept pane is not robbed", {3, 3}, {3, 4}, {3, 4}},
        {"nothing shown", {-1, -1}, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<CameraProposal> list = proposals(c.proposed);
        reorderProposalsForShownImages(c.shown, list.data(), static_cast<std::uint32_t>(list.size()));
        EXPECT_EQ(c.after, inputsOf(list)) << c.name;
        for (const CameraProposal& p : list)
            EXPECT_EQ(static_cast<float>(p.inputIndex), p.x) << c.name;
    }
}

} // namespace
} // namespace vm
