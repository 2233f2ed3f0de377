// The model render: presets, fly-through counts, the camera chain, the key
// views' projection and the frames of each render type over a model of one
// coloured square, and the snapshot's image file.
#include "applications/app/jobs/render/model_render.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/testing/stored_test_part.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/mesh/processor/testing/stage_cancel_sink.h"
#include "applications/render/animation/animation_renderer.h"
#include "applications/render/scene/camera_file.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

using Matrix4d = double[4][4];

// A rigid pose for row vectors: rows 0-2 the rotation about the unit axis
// (ax, ay, az) by `angle`, row 3 the position.
Matrix4f rigidPose(double ax, double ay, double az, double angle, const double position[3], Matrix4d& exact)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1 - c;
    const double r[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                            {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                            {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
    Matrix4f out = Matrix4f::identity();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            exact[i][j] = i < 3 ? (j < 3 ? r[i][j] : 0.0) : (j < 3 ? position[j] : 1.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out(i, j) = static_cast<float>(exact[i][j]);
    return out;
}

TEST(ModelRenderSnapshotView, TheRecordHoldsTheModelToCameraTransformAndTheTransposedProjection)
{
    // The node: scale 2.5, a quarter turn about z, then a shift.
    const double shift[3] = {1.5, -2.0, 0.25};
    Matrix4d node{};
    Matrix4f nodeF = rigidPose(0, 0, 1, M_PI / 2, shift, node);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            node[i][j] *= 2.5;
            nodeF(i, j) = static_cast<float>(node[i][j]);
        }
    const double at[3] = {4.0, 3.0, -7.0};
    const double n = std::sqrt(1.0 + 4.0 + 9.0);
    Matrix4d pose{};
    const Matrix4f poseF = rigidPose(1 / n, 2 / n, 3 / n, 0.7, at, pose);
    Matrix4f projection{};
    for (int k = 0; k < 16; ++k)
        projection.m[k] = static_cast<float>(k + 1) * 0.5f;

    // The inverse of a rigid pose: rows (R^T, 0), then (-p R^T, 1).
    Matrix4d inverse{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            inverse[i][j] = pose[j][i];
        inverse[3][i] = -(at[0] * pose[i][0] + at[1] * pose[i][1] + at[2] * pose[i][2]);
    }
    inverse[3][3] = 1;
    Matrix4d expected{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                expected[i][j] += node[i][k] * inverse[k][j];

    ViewCameraRecord record{};
    snapshotViewRecord(nodeF, poseF, projection, record);
    // Single-precision inputs and inversion: a few ulps of values near 10.
    constexpr double kTolerance = 2e-5;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(record.rotation[3 * r + c], expected[c][r], kTolerance) << r << "," << c;
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(record.translation[j], expected[3][j], kTolerance) << j;
    for (int r = 0; r < 4; ++r) {
        const Vector4f& row = record.parameters[r];
        const float values[4] = {row.x, row.y, row.z, row.w};
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(values[c], projection(c, r)) << r << "," << c;
    }
}

TEST(ModelRenderSnapshotView, TheViewCameraGivesItsPoseAndItsProjectionForTheImageSize)
{
    Holder<IViewCamera> camera;
    ASSERT_EQ(S_OK, createViewCamera(camera.put()));
    Matrix4f pose{};
    ASSERT_EQ(S_OK, camera->getCameraMatrix(pose.m));
    Matrix4f projection{};
    ASSERT_EQ(S_OK, camera->getProjectionMatrix(projection.m, 800, 600));
    Matrix4f node = Matrix4f::identity();
    node(3, 0) = 2;
    ViewCameraRecord fromCamera{};
    ASSERT_EQ(S_OK, snapshotViewOfCamera(camera.get(), node, 800, 600, &fromCamera));
    ViewCameraRecord fromMatrices{};
    snapshotViewRecord(node, pose, projection, fromMatrices);
    EXPECT_EQ(0, std::memcmp(&fromCamera, &fromMatrices, sizeof fromCamera));
    EXPECT_EQ(E_INVALIDARG, snapshotViewOfCamera(nullptr, node, 800, 600, &fromCamera));
    EXPECT_EQ(E_INVALIDARG, snapshotViewOfCamera(camera.get(), node, 0, 600, &fromCamera));
    EXPECT_EQ(E_POINTER, snapshotViewOfCamera(camera.get(), node, 800, 600, nullptr));
}

TEST(ModelRenderPresets, TheSixSizesAndNoOther)
{
    const std::uint32_t sizes[6][2] = {{800, 600},   {1280, 720},  {1920, 1080},
                                       {3840, 2160}, {7680, 4320}, {15360, 8640}};
    for (std::int32_t i = 0; i < 6; ++i) {
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(S_OK, videoResolutionPreset(i, &w, &h)) << i;
        EXPECT_EQ(sizes[i][0], w) << i;
        EXPECT_EQ(sizes[i][1], h) << i;
    }
    for (std::int32_t i : {-1, 6, 1000}) {
        std::uint32_t w = 7, h = 7;
        EXPECT_EQ(E_INVALIDARG, videoResolutionPreset(i, &w, &h)) << i;
        EXPECT_EQ(7u, w);
    }
}

TEST(ModelRenderCounts, KeyViewsAndFramesOfAFlythrough)
{
    struct Case {
        std::uint32_t views, between, max;
        FlythroughCounts want;
    };
    const Case cases[] = {
        {1, 20, 1000, {1, 1}}, // one key view: one frame
        {3, 20, 1000, {3, 40}}, // (3 - 1) x 20
        {3, 20, 25, {2, 20}}, // min(40, 25) / 20 + 1 = 2 key views
        {11, 2, 1000, {11, 20}}, // every camera of a small project
        {0, 2, 10, {0, 0}}, // nothing to render
        {4, 5, 0, {1, 1}}, // no frames allowed: the first view alone
        {4, 0, 10, {1, 1}}, // no frames between views
    };
    for (const Case& c : cases) {
        const FlythroughCounts got = flythroughCounts(c.views, c.between, c.max);
        EXPECT_EQ(c.want.keyViews, got.keyViews) << c.views << " " << c.between << " " << c.max;
        EXPECT_EQ(c.want.frames, got.frames) << c.views << " " << c.between << " " << c.max;
    }
}

TEST(ModelRenderChain, NearestNeighbourFromTheFirstSelected)
{
    // Centres on the x axis at 0, 10, 3, 4, 7, 1 and a camera at 2 twice
    // over (indices 6 and 7).
    const std::vector<Vector3> centres = {{0, 0, 0}, {10, 0, 0}, {3, 0, 0}, {4, 0, 0},
                                          {7, 0, 0}, {1, 0, 0},  {2, 0, 0}, {2, 0, 0}};
    struct Case {
        std::vector<std::uint32_t> selected, want;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5}, {0, 5, 2, 3, 4, 1}},
        {{4, 0, 1, 2}, {4, 1, 2, 0}},
        // From 5 (at 1) cameras 0, 6 and 7 are all 1 away: the lowest index
        // first, then the two at 2 in index order.
        {{5, 7, 6, 0}, {5, 0, 6, 7}},
        {{3, 3, 99, 2}, {3, 2}}, // repeats and unknown cameras dropped
        {{99}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, nearestCameraChain(c.selected, centres));
    // Equal distances on both sides: the lower index.
    const std::vector<Vector3> sides = {{0, 0, 0}, {5, 0, 0}, {-5, 0, 0}};
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2}), nearestCameraChain({0, 2, 1}, sides));
}

TEST(ModelRenderPlacement, TheViewSeesTheModelsOwnCoordinates)
{
    // The model turned a quarter round z and moved by (1, 2, 3) in its
    // component: p N = (-y, x, z) + (1, 2, 3).
    Matrix4f n = Matrix4f::identity();
    n(0, 0) = 0;
    n(0, 1) = 1;
    n(1, 0) = -1;
    n(1, 1) = 0;
    n(3, 0) = 1;
    n(3, 1) = 2;
    n(3, 2) = 3;
    ViewCameraRecord view{};
    const double r[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    std::copy(r, r + 9, view.rotation);
    view.translation[0] = 0.5;
    view.translation[1] = -1;
    view.translation[2] = 2;
    ViewCameraRecord placed = view;
    placeViewOnModel(n, &placed);
    const double p[3] = {0.25, -4, 7};
    const double world[3] = {-p[1] + 1, p[0] + 2, p[2] + 3};
    for (int i = 0; i < 3; ++i) {
        const double want = r[3 * i] * world[0] + r[3 * i + 1] * world[1] + r[3 * i + 2] * world[2] +
                            view.translation[i];
        const double got = placed.rotation[3 * i] * p[0] + placed.rotation[3 * i + 1] * p[1] +
                           placed.rotation[3 * i + 2] * p[2] + placed.translation[i];
        EXPECT_NEAR(want, got, 1e-9) << i;
    }
}

// Stored blue first (200, 100, 50): red 50, green 100, blue 200.
constexpr std::uint32_t kColour = 0xFF3264C8u;
constexpr std::uint32_t kBlack = 0xFF000000u;

// A model of one part: the square of side 2 about the origin in the plane
// z = 0, every vertex coloured (blue 200, green 100, red 50).
class ModelRenderTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_.queryTo(data));
        const std::vector<Float4> corners = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
        const std::vector<Float4> colours(4, Float4{200, 100, 50, 255});
        const PartBox region{{-1.5f, -1.5f, -0.5f, 0}, {1.5f, 1.5f, 0.5f, 0}};
        ASSERT_EQ(S_OK, testing::addStoredTestPart(data.get(), cache_.get(), 0, corners, {0, 1, 2, 3}, 4,
                                                   {0, 1, 2, 0, 2, 3}, colours.data(), region));
        ASSERT_EQ(S_OK, data->recountModels());
    }

    // A camera at z = -4 looking along +z at the square.
    static CameraRecord camera(double focal, double cx = 0, double cy = 0)
    {
        CameraRecord c{};
        c.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
        c.translation = Vector3{0, 0, 4};
        c.intrinsics.focal = focal;
        c.intrinsics.cx = cx;
        c.intrinsics.cy = cy;
        c.intrinsics.aspect = 1;
        return c;
    }

    RenderRequest request(std::uint32_t w, std::uint32_t h, std::uint32_t type) const
    {
        RenderRequest r;
        r.width = w;
        r.height = h;
        r.renderType = type;
        r.colourType = 1;
        r.background = kBlack;
        return r;
    }

    // The frames of one key view.
    std::vector<std::vector<std::uint32_t>> frames(const RenderRequest& r, const RenderKeyViews& keys,
                                                   std::uint32_t count, HRESULT* result = nullptr)
    {
        std::vector<std::vector<std::uint32_t>> out;
        const HRESULT hr = renderModelFrames(r, model_.get(), keys, count, nullptr, [&](const std::uint32_t* p) {
            out.emplace_back(p, p + std::size_t(r.width) * r.height);
            return S_OK;
        });
        if (result)
            *result = hr;
        else
            EXPECT_EQ(S_OK, hr);
        return out;
    }

    static RenderKeyViews keysOf(const CameraRecord& c, std::uint32_t w, std::uint32_t h)
    {
        RenderKeyViews keys;
        keys.views.resize(1);
        keyViewOfCamera(c, w, h, &keys.views[0]);
        return keys;
    }

    Holder<IReconstruction> model_;
};

struct Box {
    int x0, y0, x1, y1; // inclusive
    bool operator==(const Box&) const = default;
};

Box drawnBox(const std::vector<std::uint32_t>& pixels, std::uint32_t w, std::uint32_t h, std::uint32_t colour)
{
    Box b{int(w), int(h), -1, -1};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if (pixels[std::size_t(y) * w + x] == colour) {
                b.x0 = std::min(b.x0, int(x));
                b.y0 = std::min(b.y0, int(y));
                b.x1 = std::max(b.x1, int(x));
                b.y1 = std::max(b.y1, int(y));
            }
    return b;
}

TEST_F(ModelRenderTest, KeyViewsKeepPixelsSquareInEveryFrameShape)
{
    // The square's half side 1 at distance 4 spans f W / 4 pixels either
    // way, across and down alike; the principal point moves it by W (u, v).
    struct Case {
        std::uint32_t w, h;
        double f, cx, cy;
        Box want;
    };
    const Case cases[] = {
        {64, 32, 0.25, 0, 0, {28, 12, 35, 19}}, // wide: 8 x 8, not 8 x 4
        {32, 64, 0.5, 0, 0, {12, 28, 19, 35}}, // tall: 8 x 8, not 8 x 16
        {48, 48, 1.0 / 3, 0, 0, {20, 20, 27, 27}}, // square
        {64, 32, 0.25, 0.125, -0.0625, {36, 8, 43, 15}}, // principal point (8, -4) pixels off
    };
    for (const Case& c : cases) {
        const RenderRequest r = request(c.w, c.h, kRenderColoured);
        const auto got = frames(r, keysOf(camera(c.f, c.cx, c.cy), c.w, c.h), 1);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.want, drawnBox(got[0], c.w, c.h, kColour)) << c.w << " x " << c.h << " u " << c.cx;
    }
}

TEST_F(ModelRenderTest, ACameraLookingAlongMinusZDrawsTheSameFrame)
{
    const std::uint32_t w = 64, h = 32;
    const RenderRequest r = request(w, h, kRenderColoured);
    const RenderKeyViews plus = keysOf(camera(0.25, 0.125, 0), w, h);
    // The same camera turned half round its x axis: y up, looking along -z.
    RenderKeyViews minus = plus;
    ViewCameraRecord& v = minus.views[0];
    for (int row = 1; row < 3; ++row) {
        for (int j = 0; j < 3; ++j)
            v.rotation[3 * row + j] = -v.rotation[3 * row + j];
        v.translation[row] = -v.translation[row];
    }
    for (Vector4f& p : v.parameters) {
        p.y = -p.y;
        p.z = -p.z;
    }
    const auto a = frames(r, plus, 1);
    const auto b = frames(r, minus, 1);
    ASSERT_EQ(1u, a.size());
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ(Box({36, 12, 43, 19}), drawnBox(a[0], w, h, kColour));
    EXPECT_EQ(a[0], b[0]);
}

TEST_F(ModelRenderTest, TheSnapshotOfTheViewCamera)
{
    // The 3-D view's camera 4 before the square looking along +z, its
    // pose's x axis towards the screen's left.
    Holder<IViewCamera> camera;
    ASSERT_EQ(S_OK, createViewCamera(camera.put()));
    CameraFileContent content;
    content.rotation[0][0] = -1;
    content.position[2] = -4;
    ASSERT_EQ(S_OK, applyCameraFileContent(camera.get(), content));
    const std::uint32_t w = 64, h = 32;
    RenderKeyViews keys;
    keys.views.resize(1);
    ASSERT_EQ(S_OK, snapshotViewOfCamera(camera.get(), Matrix4f::identity(), w, h, &keys.views[0]));
    const auto got = frames(request(w, h, kRenderColoured), keys, 1);
    ASSERT_EQ(1u, got.size());
    // Centred, and square in pixels.
    const Box box = drawnBox(got[0], w, h, kColour);
    EXPECT_GT(box.x1, box.x0);
    EXPECT_EQ(w - 1 - box.x1, box.x0);
    EXPECT_EQ(h - 1 - box.y1, box.y0);
    EXPECT_EQ(box.x1 - box.x0, box.y1 - box.y0);
    // World +x shows on the right and +y at the top.
    const ViewCameraRecord pixels = rendererCameraOf(keys.views[0], w, h);
    const Matrix4f p = cameraProjection(pixels, w, h);
    auto at = [&](float x, float y, float z) {
        float c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = float(pixels.rotation[3 * i] * x + pixels.rotation[3 * i + 1] * y + pixels.rotation[3 * i + 2] * z +
                         pixels.translation[i]);
        const float u = c[0] * p(0, 0) + c[1] * p(1, 0) + c[2] * p(2, 0) + p(3, 0);
        const float v = c[0] * p(0, 1) + c[1] * p(1, 1) + c[2] * p(2, 1) + p(3, 1);
        const float q = c[0] * p(0, 3) + c[1] * p(1, 3) + c[2] * p(2, 3) + p(3, 3);
        return std::pair<float, float>(u / q, v / q);
    };
    EXPECT_NEAR(32, at(0, 0, 0).first, 1e-3);
    EXPECT_NEAR(16, at(0, 0, 0).second, 1e-3);
    EXPECT_GT(at(1, 0, 0).first, 33);
    EXPECT_LT(at(0, 1, 0).second, 15);
}

TEST_F(ModelRenderTest, ExactlyTheFrameCountAtAnyRate)
{
    // Frame counts and rates where adding 1/R in floats while below the
    // duration would give one frame more or fewer; the loop counts frames.
    struct Case {
        std::uint32_t frames, fps;
    };
    const Case cases[] = {{40, 25}, {20, 1}, {10, 10}, {3, 3}, {7, 30}};
    bool drifted = false;
    for (const Case& c : cases) {
        RenderRequest r = request(16, 16, kRenderColoured);
        r.framesPerSecond = c.fps;
        RenderKeyViews keys = keysOf(camera(0.5), 16, 16);
        keys.views.push_back(keys.views[0]);
        EXPECT_EQ(c.frames, frames(r, keys, c.frames).size()) << c.frames << " at " << c.fps;
        const float duration = float(c.frames) / float(c.fps);
        std::uint32_t accumulated = 0;
        for (float t = 0; t < duration; t += 1.0f / float(c.fps))
            ++accumulated;
        drifted = drifted || accumulated != c.frames;
    }
    EXPECT_TRUE(drifted) << "no case where a float clock miscounts";
}

TEST_F(ModelRenderTest, EachRenderTypeComposesItsPasses)
{
    // A 40 x 30 green photograph for the composites.
    const std::u16string picture = utf8ToUtf16((dir_ / "photo.png").string());
    {
        std::vector<std::uint32_t> green(40 * 30, 0xFF00FF00u);
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeBgraImageFile(picture.c_str(), GUID_ContainerFormatPng, nullptr, 0, nullptr,
                                                  nullptr, 40, 30, 160, green.data()));
    }
    const std::uint32_t w = 64, h = 48;
    const std::uint32_t white = 0xFFFFFFFFu; // shaded, lit head-on
    struct Probe {
        std::uint32_t x, y, want;
    };
    struct Case {
        std::uint32_t type;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // Quarters: photograph, four-view, shaded (bottom right), colour
        // (bottom left), each view at half size about its quarter's centre.
        {kRenderCompositeFourViews, {{4, 4, 0xFF00FF00u}, {48, 36, white}, {16, 36, kColour}, {40, 30, kBlack}}},
        // The colour over the frame, the photograph in the top-left
        // sixteenth (16 x 12).
        {kRenderCompositeWithCameraImage,
         {{2, 2, 0xFF00FF00u}, {14, 10, 0xFF00FF00u}, {32, 24, kColour}, {20, 6, kBlack}}},
        {kRenderColoured, {{32, 24, kColour}, {2, 2, kBlack}}},
        {kRenderShaded, {{32, 24, white}, {2, 2, kBlack}}},
    };
    for (const Case& c : cases) {
        RenderRequest r = request(w, h, c.type);
        RenderKeyViews keys = keysOf(camera(0.5), w, h);
        keys.pictures.push_back(picture);
        const auto got = frames(r, keys, 1);
        ASSERT_EQ(1u, got.size());
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.want, got[0][p.y * w + p.x]) << "type " << c.type << " at " << p.x << ", " << p.y;
    }
}

TEST_F(ModelRenderTest, TheCompositesPhotographKeepsItsAspect)
{
    // A 40 x 10 photograph fitted into the 16 x 12 sixteenth: 16 x 4 in its
    // middle rows, black above and below, over a grey background.
    const std::u16string picture = utf8ToUtf16((dir_ / "wide.png").string());
    {
        std::vector<std::uint32_t> green(40 * 10, 0xFF00FF00u);
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeBgraImageFile(picture.c_str(), GUID_ContainerFormatPng, nullptr, 0, nullptr,
                                                  nullptr, 40, 10, 160, green.data()));
    }
    RenderRequest r = request(64, 48, kRenderCompositeWithCameraImage);
    r.background = 0xFF202020u;
    RenderKeyViews keys = keysOf(camera(0.5), 64, 48);
    keys.pictures.push_back(picture);
    const auto got = frames(r, keys, 1);
    ASSERT_EQ(1u, got.size());
    for (std::uint32_t x : {1u, 8u, 14u}) {
        EXPECT_EQ(0xFF000000u, got[0][1 * 64 + x]) << x;
        EXPECT_EQ(0xFF00FF00u, got[0][5 * 64 + x]) << x;
        EXPECT_EQ(0xFF000000u, got[0][10 * 64 + x]) << x;
    }
    EXPECT_EQ(0xFF202020u, got[0][5 * 64 + 20]);
}

TEST_F(ModelRenderTest, BadRequestsRenderNothing)
{
    RenderKeyViews keys = keysOf(camera(0.5), 16, 16);
    HRESULT hr = S_OK;
    RenderRequest r = request(16, 16, 4);
    EXPECT_TRUE(frames(r, keys, 1, &hr).empty());
    EXPECT_EQ(E_INVALIDARG, hr);
    r = request(16, 16, kRenderColoured);
    EXPECT_TRUE(frames(r, RenderKeyViews{}, 1, &hr).empty());
    EXPECT_EQ(E_INVALIDARG, hr);
    r.framesPerSecond = 0;
    EXPECT_TRUE(frames(r, keys, 1, &hr).empty());
    EXPECT_EQ(E_INVALIDARG, hr);
    // The frame handler's failure stops the loop.
    r = request(16, 16, kRenderColoured);
    int calls = 0;
    EXPECT_EQ(E_ACCESSDENIED, renderModelFrames(r, model_.get(), keys, 5, nullptr, [&](const std::uint32_t*) {
                  ++calls;
                  return E_ACCESSDENIED;
              }));
    EXPECT_EQ(1, calls);
}

std::vector<char> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cameras' inputs: camera i shows input i, of 64 x 32 pixels unless
// told otherwise.
class FakeCameraSource final : public ComObject<FakeCameraSource, ICameraImageSource, ICameraInputMap> {
public:
    HRESULT init(std::uint32_t count)
    {
        count_ = count;
        Holder<testing::FakeSfmPipeline> pipeline(new testing::FakeSfmPipeline());
        for (std::uint32_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(pipeline->addInput(u"photo.png", 64, 32, std::int32_t(i)));
        pipeline_.retain(pipeline.get());
        return S_OK;
    }
    std::uint32_t GetCount() override { return count_; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t, CameraDescription*) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_NOTIMPL; }
    CameraModelCode GetPixelModelCode() override { return 0; }
    HRESULT GetInputList(ISfmPipeline** out) override { return pipeline_.copyTo(out); }
    HRESULT GetInputIndex(std::int32_t camera, std::uint32_t* out) override
    {
        *out = std::uint32_t(camera) + (camera == missing ? 1000u : 0u);
        return S_OK;
    }
    std::int32_t missing = -1;

private:
    std::uint32_t count_ = 0;
    Holder<ISfmPipeline> pipeline_;
};

// A sink that keeps the frames it is given.
class KeptFrames final : public ComObject<KeptFrames, IFrameSink> {
public:
    HRESULT isOpen() override { return S_FALSE; }
    HRESULT writeFrame(const std::uint32_t* pixels, std::uint64_t size) override
    {
        frames.emplace_back(pixels, pixels + std::size_t(frameSizeWidth(size)) * frameSizeHeight(size));
        sizes.push_back(size);
        return S_FALSE;
    }
    // Success codes other than S_OK, as some writers answer.
    HRESULT finish() override
    {
        ++finished;
        return S_FALSE;
    }
    std::vector<std::vector<std::uint32_t>> frames;
    std::vector<std::uint64_t> sizes;
    int finished = 0;
};

TEST_F(ModelRenderTest, AFlythroughFollowsTheNearestCameraChain)
{
    // Four cameras 4 before the square, their centres at x = 0, 3, 1, 2: the
    // square shows 4 pixels further left for every unit right.
    const double xs[4] = {0, 3, 1, 2};
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 4));
    for (double x : xs) {
        CameraRecord c = camera(0.25);
        c.translation = Vector3{-x, 0, 4};
        component->records.push_back(c);
    }
    Holder<ICameraImageSource> source;
    ASSERT_EQ(S_OK, (createObject<ICameraImageSource, FakeCameraSource>(source.put(), 4u)));
    RenderRequest r = request(64, 32, kRenderColoured);
    r.component.retain(component.get());
    r.cameraSource = source;
    r.framesBetweenViews = 2;
    r.maxFrames = 100;
    r.framesPerSecond = 25;
    int finished = 0;
    r.finished = [&] { ++finished; };
    struct Case {
        std::vector<std::uint32_t> selected;
        std::uint32_t maxFrames;
        std::vector<int> keyBoxesLeft; // x0 of the square in frames 0, 2, 4 ...
        std::size_t frames;
    };
    const Case cases[] = {
        // 0 (x 0), then 2 (x 1), 3 (x 2) and 1 (x 3): key frames 0, 2, 4 of 6.
        {{0, 1, 2, 3}, 100, {28, 24, 20}, 6},
        // Unknown and repeated cameras are dropped.
        {{0, 7, 1, 1, 2, 3}, 100, {28, 24, 20}, 6},
        // At most 3 frames: min(6, 3) / 2 + 1 = 2 key views, 0 and 1 (x 3).
        {{0, 1, 2, 3}, 3, {28}, 2},
        {{3}, 100, {20}, 1},
    };
    for (const Case& c : cases) {
        r.maxFrames = c.maxFrames;
        Holder<KeptFrames> sink(new KeptFrames());
        finished = 0;
        ASSERT_EQ(S_OK,
                  renderFlythroughTo(c.selected, model_.get(), Matrix4f::identity(), nullptr, r,
                                     [&](IFrameSink** out) { return Holder<IFrameSink>(sink.get()).copyTo(out); }));
        ASSERT_EQ(c.frames, sink->frames.size()) << c.selected.size();
        EXPECT_EQ(1, sink->finished);
        EXPECT_EQ(1, finished);
        EXPECT_EQ(packFrameSize(64, 32), sink->sizes[0]);
        for (std::size_t k = 0; k < c.keyBoxesLeft.size(); ++k)
            EXPECT_EQ(c.keyBoxesLeft[k], drawnBox(sink->frames[2 * k], 64, 32, kColour).x0) << "key " << k;
    }
    // An empty or wholly unknown list renders nothing and succeeds; a camera
    // whose input cannot be found stops before anything is written.
    Holder<KeptFrames> sink(new KeptFrames());
    auto writer = [&](IFrameSink** out) { return Holder<IFrameSink>(sink.get()).copyTo(out); };
    EXPECT_EQ(S_OK, renderFlythroughTo({}, model_.get(), Matrix4f::identity(), nullptr, r, writer));
    EXPECT_EQ(S_OK, renderFlythroughTo({9, 10}, model_.get(), Matrix4f::identity(), nullptr, r, writer));
    static_cast<FakeCameraSource*>(source.get())->missing = 2;
    r.maxFrames = 100;
    EXPECT_EQ(E_INVALIDARG, renderFlythroughTo({0, 2}, model_.get(), Matrix4f::identity(), nullptr, r, writer));
    EXPECT_TRUE(sink->frames.empty());
    EXPECT_EQ(0, sink->finished);
}

TEST_F(ModelRenderTest, ACancelledFlythroughStopsUnfinished)
{
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 2));
    component->records = {camera(0.25), camera(0.25)};
    component->records[1].translation.x = -1;
    Holder<ICameraImageSource> source;
    ASSERT_EQ(S_OK, (createObject<ICameraImageSource, FakeCameraSource>(source.put(), 2u)));
    RenderRequest r = request(32, 16, kRenderColoured);
    r.component.retain(component.get());
    r.cameraSource = source;
    r.framesBetweenViews = 5;
    r.maxFrames = 100;
    r.framesPerSecond = 10;
    bool sound = false;
    r.finished = [&] { sound = true; };
    Holder<testing::StageCancelSink> progress(new testing::StageCancelSink());
    progress->cancelAt = kRenderProgressStage;
    Holder<KeptFrames> sink(new KeptFrames());
    EXPECT_EQ(E_ABORT,
              renderFlythroughTo({0, 1}, model_.get(), Matrix4f::identity(), progress.get(), r,
                                 [&](IFrameSink** out) { return Holder<IFrameSink>(sink.get()).copyTo(out); }));
    // The frame in hand is written; the video stays unfinished and silent,
    // and the progress stage is closed.
    EXPECT_EQ(1u, sink->frames.size());
    EXPECT_EQ(0, sink->finished);
    EXPECT_FALSE(sound);
    EXPECT_EQ(0, progress->open);
}

TEST_F(ModelRenderTest, TheSnapshotImageFile)
{
    std::vector<std::uint32_t> pixels(8 * 4, 0xFF336699u);
    RenderRequest r = request(8, 4, kRenderColoured);
    r.folder = utf8ToUtf16(dir_.string() + "/");
    r.name = u"shot";
    r.outputType = kRenderOutputPng;
    ASSERT_EQ(S_OK, writeSnapshotImage(r, pixels.data()));
    ImagingHelper helper;
    Holder<IWICBitmapSource> png;
    ASSERT_EQ(S_OK, helper.openImageFrame(utf8ToUtf16((dir_ / "shot.png").string()).c_str(), png.put()));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, png->GetSize(&w, &h));
    EXPECT_EQ(8u, w);
    EXPECT_EQ(4u, h);

    // "capQuality" 75: the JPEG written with "ImageQuality" 0.75.
    r.outputType = kRenderOutputJpeg;
    r.jpegQuality = 75;
    ASSERT_EQ(S_OK, writeSnapshotImage(r, pixels.data()));
    PROPBAG2 option{};
    option.pstrName = const_cast<char16_t*>(u"ImageQuality");
    VARIANT value{};
    value.vt = VT_R4;
    value.fltVal = 0.75f;
    const std::u16string reference = utf8ToUtf16((dir_ / "ref.jpg").string());
    ASSERT_EQ(S_OK, helper.writeBgraImageFile(reference.c_str(), GUID_ContainerFormatJpeg, nullptr, 1, &option, &value,
                                              8, 4, 32, pixels.data()));
    const std::vector<char> jpeg = fileBytes(dir_ / "shot.jpg");
    EXPECT_FALSE(jpeg.empty());
    EXPECT_EQ(fileBytes(dir_ / "ref.jpg"), jpeg);
    value.fltVal = 0.9f;
    ASSERT_EQ(S_OK, helper.writeBgraImageFile(reference.c_str(), GUID_ContainerFormatJpeg, nullptr, 1, &option, &value,
                                              8, 4, 32, pixels.data()));
    EXPECT_NE(fileBytes(dir_ / "ref.jpg"), jpeg);

    for (std::uint32_t type : {0u, 1u, 4u}) {
        r.outputType = type;
        EXPECT_EQ(E_UNEXPECTED, writeSnapshotImage(r, pixels.data())) << type;
    }
}

TEST(ModelRenderWriter, TheVideoWritersTextsReachTheRequestsMessage)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "model_render_writer_messages";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    RenderRequest r;
    r.width = 32;
    r.height = 16;
    r.framesPerSecond = 5;
    r.bitRate = 400000;
    r.outputType = kRenderOutputMp4;
    r.folder = utf8ToUtf16((folder.string() + "/").c_str());
    r.name = u"fly";
    std::vector<std::uint32_t> shown;
    r.videoMessage = [&shown](std::uint32_t text) { shown.push_back(text); };
    Holder<IFrameSink> writer;
    ASSERT_EQ(S_OK, createFrameWriter(r, writer.put()));
    std::vector<std::uint32_t> pixels(32 * 16, 0xFF808080u);
    // A frame wider than any encoder takes: the codec's text, and no frame.
    EXPECT_TRUE(FAILED(writer->writeFrame(pixels.data(), packFrameSize(20000, 16))));
    EXPECT_EQ(shown, (std::vector<std::uint32_t>{6063}));
    EXPECT_EQ(S_OK, writer->writeFrame(pixels.data(), packFrameSize(32, 16)));
    EXPECT_EQ(S_OK, writer->finish());
    EXPECT_EQ(shown.size(), 1u);
    writer = Holder<IFrameSink>();
    EXPECT_TRUE(std::filesystem::exists(folder / "fly.mp4"));
    std::filesystem::remove_all(folder);
}

TEST(ModelRenderWriter, OutputTypesOutsideTheFourAreRefused)
{
    RenderRequest r;
    r.outputType = 4;
    Holder<IFrameSink> sink;
    EXPECT_EQ(E_INVALIDARG, createFrameWriter(r, sink.put()));
    EXPECT_EQ(E_POINTER, createFrameWriter(r, nullptr));
    // Windows Media Video cannot be written here.
    r.outputType = kRenderOutputWmv;
    EXPECT_EQ(E_NOTIMPL, createFrameWriter(r, sink.put()));
    EXPECT_FALSE(sink);
}

TEST(ModelRenderEntry, SnapshotsOnlyAsImagesAndEmptyFlythroughs)
{
    RenderRequest r;
    ViewCameraRecord view{};
    for (std::uint32_t type : {0u, 1u, 7u}) {
        r.outputType = type;
        EXPECT_EQ(E_UNEXPECTED, renderSnapshot(r, view, nullptr, nullptr)) << type;
    }
    r.outputType = kRenderOutputPng;
    EXPECT_EQ(E_INVALIDARG, renderSnapshot(r, view, nullptr, nullptr));
    // An empty list renders nothing and succeeds.
    EXPECT_EQ(S_OK, renderFlythrough({}, nullptr, nullptr, r));
}

} // namespace
} // namespace vm
