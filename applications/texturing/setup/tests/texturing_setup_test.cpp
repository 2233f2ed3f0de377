/*
 * Runs the whole preparation of texturing on a small flat model and checks what it hands on:
 * budget, image levels, caches, depth images, visibility and tie-point observations. The fixture
 * fixes the physical memory at 8 GiB and sets three cameras at heights chosen for known image
 * pixels per texel, so budget and levels can be worked out by hand. Images report sizes but fail
 * when pixels are asked for. Tests add the parts first, adjust the parameters and then call
 * prepare.
 */
#include "applications/texturing/setup/texturing_setup.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "applications/texturing/setup/texturing_budget.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Cameras straight down on the plane z = 0 from the given heights; images
// of 640 x 480 with f = 500 at any downscale.
class HeightCameras final : public ComObject<HeightCameras, IImageDepthRanges> {
public:
    // One entry per camera; its length is the camera count.
    std::vector<double> heights;

    std::uint32_t GetCount() override { return std::uint32_t(heights.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        // A downscale of 0 is refused before the division below.
        if (index < 0 || std::uint32_t(index) >= heights.size() || downscale == 0)
            return E_INVALIDARG;
        std::memset(out, 0, sizeof *out);
        const double s = 1.0 / downscale;
        // The camera matrix by rows, with the principal point in the image centre. At downscale 4
        // it has f = 125 and centre (80, 60), to go with an image of 160 x 120.
        const double k[9] = {500 * s, 0, 320 * s, 0, 500 * s, 240 * s, 0, 0, 1};
        std::memcpy(out->undistortedMatrix.m, k, sizeof k);
        out->rotation = Matrix3{};
        // With the rotation diag(1, -1, -1) and the height as translation, a plane point (x, y, 0)
        // becomes (x, -y, height): it lies in front of the camera at a depth equal to the height.
        out->rotation(0, 0) = 1;
        out->rotation(1, 1) = -1;
        out->rotation(2, 2) = -1;
        out->translation = {0, 0, heights[index]};
        out->intrinsics.focal = 500 * s;
        out->intrinsics.aspect = 1;
        // Whole-number division: at downscale 3 the width is 213.
        out->width = 640 / downscale;
        out->height = 480 / downscale;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage* out) override
    {
        *out = CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return 0x100; }
    // The range runs from half the height to twice the height, so the plane at depth height always
    // falls inside it.
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        if (image >= heights.size())
            return E_INVALIDARG;
        *nearDepth = float(heights[image] * 0.5);
        *farDepth = float(heights[image] * 2.0);
        return S_OK;
    }
};

// Images of 640 x 480 that are never decoded here.
class SizedImages final : public ComObject<SizedImages, ICameraImageProvider> {
public:
    std::uint32_t count = 0;
    std::uint32_t GetCount() override { return count; }
    HRESULT GetImageSize(std::int32_t index, std::uint32_t* size) override
    {
        if (index < 0 || std::uint32_t(index) >= count)
            return E_INVALIDARG;
        size[0] = 640;
        size[1] = 480;
        return S_OK;
    }
    // Both ways to get pixels fail, so a preparation that decoded an image through this provider
    // would run into E_NOTIMPL.
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_NOTIMPL; }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, IImageSource**) override
    {
        return E_NOTIMPL;
    }
};

constexpr std::uint32_t kGrid = 8;
constexpr std::uint32_t kSide = 64;

// A plane part over [-1, 1]^2 whose texture covers [0.05, 0.95]^2 of one
// page of 64 texels: 2 / (0.9 x 64) world units a texel.
class TexturingSetupTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        physicalMemoryBytes();
        // Budgets depend on the physical memory, so it is fixed here; the tests can then compare
        // with texturingBudgetFromMemory for the same 8 GiB on any machine.
        vm::testing::setPhysicalMemoryBytes(8ull << 30);
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        Holder<ITexturePageWriter> pages;
        ASSERT_EQ(S_OK, table.queryTo(pages));
        ASSERT_EQ(S_OK, pages->addLayer(kPixelBgra8));
        Holder<IRasterImage> page;
        ASSERT_EQ(S_OK, makeRgba8Image(page.put(), kSide, kSide));
        ASSERT_EQ(S_OK, pages->storePage(0, 0, page.get()));
        cameras_ = Holder<HeightCameras>(new HeightCameras);
        images_ = Holder<SizedImages>(new SizedImages);
        // 2.5, 4.5 and 1.2 image pixels per texel.
        const double texel = 2.0 / (0.9 * kSide);
        // A texel is 2 / 57.6 = 0.0347 world units and covers 500 x texel / height pixels, which
        // gives heights of about 6.94, 3.86 and 14.47. Even from the lowest camera the plane
        // reaches only 130 pixels from the image centre, so each camera sees all of it.
        cameras_->heights = {500 * texel / 2.5, 500 * texel / 4.5, 500 * texel / 1.2};
        images_->count = 3;
        params_.exportAtlasDownscale = 1;
        params_.texturingStyle = 1;
    }
    void TearDown() override
    {
        // The override is not tied to the fixture object, so it is withdrawn here, before the next
        // test can see it.
        vm::testing::setPhysicalMemoryBytes(0);
        model_.reset();
        ModelStoreTest::TearDown();
    }

    void addPlane(bool textured)
    {
        IModelData* data = queryModelData(model_.get());
        const double origin[3] = {0, 0, 0};
        // 9 x 9 = 81 vertices and 2 x 8 x 8 = 128 triangles.
        const std::uint32_t v = (kGrid + 1) * (kGrid + 1), t = 2 * kGrid * kGrid;
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&p, &r, &vl));
        ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        std::vector<TextureUv> uvs(v);
        std::vector<TextureTriangle> uvTriangles(t);
        for (std::uint32_t i = 0; i <= kGrid; ++i)
            for (std::uint32_t j = 0; j <= kGrid; ++j) {
                const std::uint32_t k = i * (kGrid + 1) + j;
                // The origin is zero, so the stored positions are world positions.
                p[k] = {-1.0f + 2.0f * float(i) / kGrid, -1.0f + 2.0f * float(j) / kGrid, 0, 1};
                r[k] = {1, k, 0};
                uvs[k] = {0.05f + 0.9f * float(i) / kGrid, 0.05f + 0.9f * float(j) / kGrid};
            }
        for (std::uint32_t i = 0; i < kGrid; ++i)
            for (std::uint32_t j = 0; j < kGrid; ++j) {
                const std::uint32_t a = i * (kGrid + 1) + j, b = a + kGrid + 1, f = 2 * (i * kGrid + j);
                // From a the corners go along x and then along y, counter-clockwise from above, so
                // the normals point up at the cameras.
                tris[f] = {{a, b, b + 1}};
                tris[f + 1] = {{a, b + 1, a + 1}};
                uvTriangles[f] = {0, {a, b, b + 1}};
                uvTriangles[f + 1] = {0, {a, b + 1, a + 1}};
            }
        PartBox bounds{};
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        // Without this step the part has a mesh but no texture coordinates, which makes the model
        // only partly textured.
        if (textured) {
            Holder<IPartTextureMap> map;
            ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), v, uvs.data(), t, uvTriangles.data(), kSide, 0, 1));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
        }
        ASSERT_EQ(S_OK, data->addModel(part.get()));
        ASSERT_EQ(S_OK, data->recountModels());
    }

    HRESULT prepare(TexturingSetup* out)
    {
        // One provider serves as both image sources, and no progress sink is given.
        return prepareTexturing(params_, images_.get(), images_.get(), cameras_.get(), model_.get(), nullptr, out);
    }

    Holder<IReconstruction> model_;
    Holder<HeightCameras> cameras_;
    Holder<SizedImages> images_;
    TexturingParams params_{};
};

TEST_F(TexturingSetupTest, RefusesOtherStylesAndMissingInputs)
{
    addPlane(true);
    TexturingSetup setup;
    for (int style : {0, 3}) {
        // Everything else is valid here, so the style alone causes the refusal.
        params_.texturingStyle = style;
        EXPECT_EQ(E_INVALIDARG, prepare(&setup)) << style;
    }
    params_.texturingStyle = 1;
    EXPECT_EQ(E_POINTER, prepare(nullptr));
    EXPECT_EQ(E_INVALIDARG,
              prepareTexturing(params_, nullptr, images_.get(), cameras_.get(), model_.get(), nullptr, &setup));
    // Two images now face three cameras.
    images_->count = 2;
    EXPECT_EQ(E_INVALIDARG, prepare(&setup)) << "image and camera counts differ";
}

TEST_F(TexturingSetupTest, PreparesBudgetLevelsCachesAndDepthSource)
{
    addPlane(true);
    for (int style : {1, 2}) {
        params_.texturingStyle = style;
        TexturingSetup setup;
        ASSERT_EQ(S_OK, prepare(&setup)) << style;
        // The depth step that texturingStyleValues gives for the style.
        const std::uint32_t step = style == 1 ? 4 : 2;
        EXPECT_EQ(setup.depthStep, step);
        TexturingBudget expected{};
        // The budget sets aside room for pages, and the page size follows the layer count, so the
        // expected value takes its page bytes from the prepared set-up: 64 x 64 x 4 x 3 = 49152
        // for style 1 and 16384 for style 2.
        ASSERT_EQ(S_OK, texturingBudgetFromMemory(8ull << 30, setup.pages->pageBytes(), style, &expected));
        // One more than the style's layer index, which is 2 for style 1 and 0 for style 2.
        EXPECT_EQ(setup.pages->layerCount(), style == 1 ? 3u : 1u);
        EXPECT_EQ(setup.pages->pageBytes(), std::uint64_t{kSide} * kSide * 4 * setup.pages->layerCount());
        EXPECT_EQ(setup.budget.imageCacheBytes, expected.imageCacheBytes);
        EXPECT_EQ(setup.budget.totalBytes, expected.totalBytes);
        EXPECT_EQ(setup.budget.passLimit, style == 1 ? 100u : 1000000u);
        EXPECT_GE(setup.budget.blockCount, 1u);
        // The plane's texture covers 0.81 of the page.
        EXPECT_NEAR(double(setup.budget.texelCount), 0.81 * kSide * kSide, 2.0);
        // The pixels per texel, 2.5, 4.5 and 1.2, cut down to whole levels.
        EXPECT_EQ(setup.levels, (std::vector<std::uint32_t>{2, 4, 1}));
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::uint32_t size[2] = {0, 0};
            ASSERT_EQ(S_OK, setup.firstImages->GetImageSize(std::int32_t(i), size));
            EXPECT_EQ(size[0], 640 / setup.levels[i]);
            EXPECT_EQ(size[1], 480 / setup.levels[i]);
            ASSERT_EQ(S_OK, setup.depthImages->GetImageSize(std::int32_t(i), size));
            // Level and depth step both divide the size. Camera 1 has level 4, so its image is 160
            // x 120, and under style 1 its depth image is 40 x 30.
            EXPECT_EQ(size[0], 640 / setup.levels[i] / step);
            EXPECT_EQ(size[1], 480 / setup.levels[i] / step);
            // The depth grid of the camera is drawn at that size.
            Holder<IDepthGrid> grid;
            ASSERT_EQ(S_OK, setup.visibility->getDepthGrid(std::int32_t(i), grid.put()));
            EXPECT_EQ(grid->getWidth(), 640 / setup.levels[i] / step);
        }
        Holder<IImageSource> image;
        // Format 0 is refused and format 5 accepted. The accepted call succeeds although the
        // provider underneath cannot create images, so no pixels have been read at this point.
        EXPECT_EQ(E_INVALIDARG, setup.depthImages->CreateImage(0, 0, image.put()));
        ASSERT_EQ(S_OK, setup.depthImages->CreateImage(5, 0, image.put()));
        EXPECT_TRUE(setup.caches.imageCache);
        EXPECT_TRUE(setup.caches.depthCache);
        // The store names are built from the model's reconstruction id.
        EXPECT_EQ(setup.caches.imageStoreName, texturingImageStoreName(model_->getReconstructionId()));
        EXPECT_EQ(setup.caches.depthStoreName, texturingDepthStoreName(model_->getReconstructionId()));
        EXPECT_TRUE(setup.partReader);
        EXPECT_TRUE(setup.blockBuilder);
        EXPECT_TRUE(setup.cameraSet);
        // No tie points were passed in, so there is nothing for the passes to observe.
        EXPECT_FALSE(setup.observations);
    }
}

TEST_F(TexturingSetupTest, TiePointsBecomeThePassesObservations)
{
    addPlane(true);
    params_.texturingStyle = 1;
    // Camera c observes the first c + 1 of three points.
    const TiePoint points[3] = {{0.1f, 0.1f, 0, 1}, {0.5f, 0.5f, 0, 1}, {0.9f, 0.2f, 0, 1}};
    // The point lists of the cameras one after the other: {0}, {0, 1}, {0, 1, 2}. The records hold
    // the start and length of each, 0 and 1, 1 and 2, 3 and 3.
    const std::uint32_t indices[6] = {0, 0, 1, 0, 1, 2};
    const TiePointObservations records[3] = {{0, 0, 0, 1}, {0, 1, 1, 2}, {0, 2, 3, 3}};
    // The same observations seen from the points: point 0 has the three cameras from position 0 of
    // trackImages, point 1 the two from 3, point 2 the one from 5. Both views must describe the
    // same six pairs.
    const TiePointTrack tracks[3] = {{0, 3}, {3, 2}, {5, 1}};
    const std::uint32_t trackImages[6] = {0, 1, 2, 1, 2, 2};
    const TiePointArrays arrays{points, 3, indices, 6, records, 3, tracks, trackImages, 6};
    Holder<IPointCameraLists> tiePoints;
    ASSERT_EQ(S_OK, createTiePointSource(tiePoints.put(), arrays));
    TexturingSetup setup;
    ASSERT_EQ(S_OK, prepareTexturing(params_, images_.get(), images_.get(), cameras_.get(), model_.get(), nullptr,
                                     &setup, tiePoints.get()));
    ASSERT_TRUE(setup.observations);
    PassObservations read;
    // The observations were written for three cameras, and reading them for another number fails.
    EXPECT_EQ(E_FAIL, readPassObservations(setup.observations.get(), 2, read));
    ASSERT_EQ(S_OK, readPassObservations(setup.observations.get(), 3, read));
    EXPECT_EQ(3u, read.pointCount);
    EXPECT_EQ(6u, read.listCount);
    for (std::uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(c, read.table[c].camera);
        EXPECT_EQ(c + 1, read.table[c].count);
    }
    // The coordinates of the last point come through unchanged.
    EXPECT_EQ(0.9f, read.points[2].x);
}

TEST_F(TexturingSetupTest, BaseLevelRaisesEveryLevel)
{
    addPlane(true);
    params_.exportAtlasDownscale = 3;
    TexturingSetup setup;
    ASSERT_EQ(S_OK, prepare(&setup));
    // The higher of the two counts: 2, 4 and 1 against a base of 3 give 3, 4 and 3.
    EXPECT_EQ(setup.levels, (std::vector<std::uint32_t>{3, 4, 3}));
    params_.exportAtlasDownscale = 8;
    // The set-up filled before is passed in again, and its levels are replaced.
    ASSERT_EQ(S_OK, prepare(&setup));
    EXPECT_EQ(setup.levels, (std::vector<std::uint32_t>{8, 8, 8}));
}

TEST_F(TexturingSetupTest, ModelNotAllTexturedReadsEveryImageAtLevelFive)
{
    addPlane(true);
    // One part without texture coordinates is enough to drop the measured levels 2, 4 and 1 for
    // all images, although the other part is textured.
    addPlane(false);
    params_.exportAtlasDownscale = 1;
    TexturingSetup setup;
    ASSERT_EQ(S_OK, prepare(&setup));
    EXPECT_EQ(setup.levels, (std::vector<std::uint32_t>{5, 5, 5}));
}

} // namespace
} // namespace vm
