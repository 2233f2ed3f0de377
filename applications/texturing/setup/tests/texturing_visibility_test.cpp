/*
 * Checks which cameras are listed for each vertex of a mesh, how they are scored, and the depth
 * images this rests on. The fixture puts a small lid above one corner of a plane and five cameras
 * looking straight down, so what each camera sees can be computed in closed form and compared with
 * the lists. Other tests look at how cameras are split into batches, full lists, unusable depth
 * ranges, the bounds of the depth image, the quality bytes of the mask pass and the recorded
 * duration. The visibility object takes model and cameras at creation, so tests change them
 * beforehand.
 */
#include "applications/texturing/setup/texturing_visibility.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/colour/colour_model.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace vm {
namespace {

TEST(VisibilityBatches, CamerasJoinWhileTheSumBeforeThemIsBelowTheLimit)
{
    // 16 GiB: L = 6144 MiB; 1250 x 833 depth images of about 11.9 MiB.
    const double limit = visibilityBatchLimitMiB(16ull << 30);
    EXPECT_DOUBLE_EQ(limit, 6144.0);
    std::vector<double> costs(1200, depthImageCostMiB(1250, 833));
    std::vector<std::uint32_t> ends;
    splitVisibilityBatches(costs.data(), std::uint32_t(costs.size()), limit, ends);
    ASSERT_EQ(ends.size(), 3u);
    // The entries are the ends of the batches, one past their last camera. For a cost c this means
    // 515c < 6144 <= 516c: camera number 516 still joins, as the sum before it is below the limit,
    // and the next one opens a new batch. The last batch holds the remaining 168.
    EXPECT_EQ(ends[0], 516u);
    EXPECT_EQ(ends[1], 1032u);
    EXPECT_EQ(ends[2], 1200u);

    // A camera that alone costs more than L still makes a batch of one.
    const double big[] = {1.0, 9000.0, 9000.0, 1.0, 2.0};
    // The second camera joins because the sum before it is only 1, although it brings the batch to
    // 9001. The third fills a batch alone, and the last two share one. The ends of the earlier
    // call are replaced, not added to.
    splitVisibilityBatches(big, 5, 6144.0, ends);
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{2, 3, 5}));
    // With no cameras there is no batch either, and the old ends are cleared.
    splitVisibilityBatches(big, 0, 6144.0, ends);
    EXPECT_TRUE(ends.empty());
}

// Cameras looking straight down from height 5 on the plane z = 0 at
// (x, y); the image is 640 x 480 with f = 500, reported at any downscale.
class DownCameras final : public ComObject<DownCameras, IImageDepthRanges> {
public:
    std::vector<std::pair<double, double>> centres;
    // Kept apart from the centres, so a test can spoil the range of a camera and leave its
    // position as it is.
    std::vector<DepthRange> ranges;

    std::uint32_t GetCount() override { return std::uint32_t(centres.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        if (index < 0 || std::uint32_t(index) >= centres.size() || downscale == 0)
            return E_INVALIDARG;
        std::memset(out, 0, sizeof *out);
        const double s = 1.0 / downscale;
        const double k[9] = {500 * s, 0, 320 * s, 0, 500 * s, 240 * s, 0, 0, 1};
        std::memcpy(out->undistortedMatrix.m, k, sizeof k);
        out->rotation = Matrix3{};
        out->rotation(0, 0) = 1;
        out->rotation(1, 1) = -1;
        out->rotation(2, 2) = -1;
        // The translation is -R x centre, with R = diag(1, -1, -1) and the centre at height 5. A
        // plane point (x, y, 0) thus has the camera coordinates (x - cx, cy - y, 5).
        out->translation = {-centres[index].first, centres[index].second, 5};
        out->intrinsics.focal = 500 * s;
        out->intrinsics.aspect = 1;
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
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        if (image >= ranges.size())
            return E_INVALIDARG;
        *nearDepth = ranges[image].nearDepth;
        *farDepth = ranges[image].farDepth;
        return S_OK;
    }
};

// Images of 640 x 480 pixels of noise, at other sizes by the nearest pixel.
class NoiseImages final : public ComObject<NoiseImages, ICameraImageProvider> {
public:
    std::uint32_t count = 0;
    std::uint32_t GetCount() override { return count; }
    HRESULT GetImageSize(std::int32_t, std::uint32_t* size) override
    {
        size[0] = 640;
        size[1] = 480;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t format, std::int32_t index, IImageSource** out) override
    {
        // The full size is the scaled case with nothing to scale, so both calls share one set of
        // checks.
        return CreateImageScaled(format, index, 640, 480, out);
    }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              IImageSource** out) override
    {
        if (format != 0 || index < 0 || std::uint32_t(index) >= count || width == 0 || height == 0)
            return E_INVALIDARG;
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), width, height));
        auto* p = static_cast<std::uint8_t*>(image->getPixels());
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // Maps back to the 640 x 480 original: at width 320, column 10 shows original
                // column 20. An original pixel has the same noise at any size at which it is
                // picked.
                const std::uint32_t sx = x * 640 / width, sy = y * 480 / height;
                // Hashes the position, so each run gets the same noise; the unsigned products may
                // wrap, which is well defined. The low three bytes become the colour channels.
                const std::uint32_t h = (sx * 73856093u) ^ (sy * 19349663u);
                for (int c = 0; c < 3; ++c)
                    p[4 * (std::size_t(y) * width + x) + c] = std::uint8_t(h >> (8 * c));
                p[4 * (std::size_t(y) * width + x) + 3] = 255;
            }
        *out = image.detach();
        return S_OK;
    }
};

constexpr std::uint32_t kGrid = 10; // vertices 0.1 apart over [0, 1]^2

// A plane grid part and, above its corner [0, 0.35]^2 at height 1, a
// square lid part that hides that corner from the cameras above it.
class TexturingVisibilityTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        addGrid(kGrid, 0.0f, 1.0f, 0.0f, plane_);
        // A lid of a single cell, from -0.05 to 0.4 in x and y at height 1. Seen from camera 0 at
        // (0.5, 0.5), its edge at 0.4 falls on the plane at 0.375.
        addGrid(1, -0.05f, 0.4f, 1.0f, lid_);
        // Both parts have been added by now, so one recount covers them.
        ASSERT_EQ(S_OK, queryModelData(model_.get())->recountModels());
        cameras_ = Holder<DownCameras>(new DownCameras);
        // The whole plane lies inside the image of each of the five cameras, so only the lid can
        // hide a vertex. The fifth stands so far to the side that its rays to the plane pass
        // height 1 at x = 0.5 or more, clear of the lid.
        cameras_->centres = {{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.3}, {0.3, 0.8}, {2.5, 0.5}};
        // The range from 1 to 10 holds both the plane at depth 5 and the lid at depth 4.
        cameras_->ranges.assign(5, DepthRange{1.0f, 10.0f});
    }
    void TearDown() override
    {
        // The meshes and the model are let go before the base fixture tears down the store they
        // were made with.
        plane_.reset();
        lid_.reset();
        model_.reset();
        ModelStoreTest::TearDown();
    }

    // Builds a square grid of n x n cells from low to high at height z and adds it to the model as
    // a part. The mesh stays in out, because the tests pass it to the visibility computation
    // themselves.
    void addGrid(std::uint32_t n, float low, float high, float z, Holder<IPartMesh>& out)
    {
        const double origin[3] = {0.5, 0.5, double(z)};
        const std::uint32_t v = (n + 1) * (n + 1), t = 2 * n * n;
        ASSERT_EQ(S_OK, allocatePartMesh(out.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, out->getVertexArrays(&p, &r, &vl));
        ASSERT_EQ(S_OK, out->getTriangleArray(&tris, &tl));
        const float step = (high - low) / float(n);
        for (std::uint32_t i = 0; i <= n; ++i)
            for (std::uint32_t j = 0; j <= n; ++j) {
                const std::uint32_t k = i * (n + 1) + j;
                // Relative to the origin, which already holds the 0.5 of x and y and the whole
                // height, so the stored z is 0.
                p[k] = {low + float(i) * step - 0.5f, low + float(j) * step - 0.5f, 0.0f, 1};
                r[k] = {1, k, 0};
            }
        // Counter-clockwise seen from above: normals point up, at the cameras.
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t a = i * (n + 1) + j, b = a + n + 1, f = 2 * (i * n + j);
                tris[f] = {{a, b, b + 1}};
                tris[f + 1] = {{a, b + 1, a + 1}};
            }
        IModelData* data = queryModelData(model_.get());
        PartBox bounds{};
        ASSERT_EQ(S_OK, data->computeRotatedBounds(out.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, out.get()));
        ASSERT_EQ(S_OK, data->addModel(part.get()));
    }

    Holder<ITexturingVisibility> make(std::uint32_t step)
    {
        // The step sets how much smaller the depth images are than the camera images: 2 gives 320
        // x 240, 4 gives 160 x 120.
        ColouringParams settings = defaultColouringParams();
        settings.visibilityDownscale = std::int32_t(step);
        Holder<ITexturingVisibility> v;
        // A check that returns from the function needs a void one, so this only records the
        // failure; callers test the holder they get back.
        EXPECT_EQ(S_OK, createTexturingVisibility(v.put(), settings, model_.get(), cameras_.get(), nullptr));
        return v;
    }

    // The plane vertex (i, j) in world coordinates.
    static std::pair<double, double> planePoint(std::uint32_t vertex)
    {
        // Undoes k = i x 11 + j: vertex 25 is i = 2, j = 3, the point (0.2, 0.3).
        return {double(vertex / (kGrid + 1)) * 0.1, double(vertex % (kGrid + 1)) * 0.1};
    }
    // Whether camera c sees the plane point: inside its image and not below
    // the lid (the ray from the camera through the point at height 1).
    bool seesPlanePoint(std::uint32_t c, double x, double y, double* u, double* v) const
    {
        // The return value tells only whether the lid leaves the point in view. The pixel, in the
        // full-size image where a world unit at depth 5 is 500 / 5 = 100 pixels, goes back through
        // u and v for the caller to compare with the image borders.
        const auto [cx, cy] = cameras_->centres[c];
        *u = 100 * (x - cx) + 320;
        *v = -100 * (y - cy) + 240;
        // Height 1 is reached after 4 of the 5 units down, hence 0.8 of the way. For camera 0 the
        // point (0.3, 0.3) gives 0.34, under the lid, and (0.4, 0.4) gives 0.42, just clear of it.
        const double lx = cx + (x - cx) * 0.8, ly = cy + (y - cy) * 0.8;
        const bool underLid = lx > -0.05 && lx < 0.4 && ly > -0.05 && ly < 0.4;
        return !underLid;
    }

    Holder<IReconstruction> model_;
    Holder<IPartMesh> plane_;
    Holder<IPartMesh> lid_;
    Holder<DownCameras> cameras_;
};

TEST_F(TexturingVisibilityTest, ListsTheCamerasThatSeeEachVertexWithPositiveScores)
{
    Holder<ITexturingVisibility> visibility = make(2);
    ASSERT_TRUE(visibility);
    EXPECT_EQ(visibility->getDepthDownscale(), 2u);
    VertexVisibility out;
    // Eight slots for five cameras, so no list can overflow and drop a camera.
    ASSERT_EQ(S_OK, visibility->computeVertexVisibility(plane_.get(), 8, nullptr, &out));
    EXPECT_EQ(out.batchCount, 1u);
    ASSERT_EQ(out.vertexCount, (kGrid + 1) * (kGrid + 1));
    std::uint32_t decided = 0;
    for (std::uint32_t k = 0; k < out.vertexCount; ++k) {
        const auto [x, y] = planePoint(k);
        // An entry packs the start of the list into its low 32 bits and the length into its high
        // 32 bits.
        const std::uint64_t entry = out.lists.lists[k];
        const auto first = std::uint32_t(entry);
        const auto n = std::uint32_t(entry >> 32);
        std::set<std::uint32_t> listed;
        for (std::uint32_t s = 0; s < n; ++s) {
            const std::uint32_t c = out.lists.cameras[first + s];
            // Checked with an assertion that ends the test, as c is used as an index into the
            // centres right after.
            ASSERT_LT(c, 5u);
            listed.insert(c);
            // (f / w)^2 x cos: depth 5 below every camera, f = 250 at the
            // depth step.
            const double dx = cameras_->centres[c].first - x, dy = cameras_->centres[c].second - y;
            // f / w is 250 / 5 = 50, squared 2500, and the cosine is 5 over the distance to the
            // camera. For the vertex at (0.5, 0.5), camera 0 scores 2500 and camera 4, two units
            // aside, about 2321.
            const double expected = 2500.0 * 5.0 / std::sqrt(dx * dx + dy * dy + 25.0);
            EXPECT_GT(out.lists.scores[first + s], 0.0f) << k;
            EXPECT_NEAR(out.lists.scores[first + s], expected, 0.01 * expected) << k;
        }
        // The plane's rim is drawn only up to the pixels whose centres it
        // covers.
        const std::uint32_t i = k / (kGrid + 1), j = k % (kGrid + 1);
        // Rim vertices have had the scores of their listed cameras checked above, but which
        // cameras are listed is left open for them.
        if (i == 0 || j == 0 || i == kGrid || j == kGrid)
            continue;
        for (std::uint32_t c = 0; c < 5; ++c) {
            double u = 0, v = 0;
            const bool seen = seesPlanePoint(c, x, y, &u, &v);
            // Leave out points within a few depth pixels of an edge.
            const double lx = cameras_->centres[c].first + (x - cameras_->centres[c].first) * 0.8;
            const double ly = cameras_->centres[c].second + (y - cameras_->centres[c].second) * 0.8;
            // A depth pixel at height 1 is 4 / 250 = 0.016 wide, so 0.04 keeps a distance of two
            // and a half of them from the lid's outline.
            const bool nearLidEdge = std::fabs(lx + 0.05) < 0.04 || std::fabs(lx - 0.4) < 0.04 ||
                                     std::fabs(ly + 0.05) < 0.04 || std::fabs(ly - 0.4) < 0.04;
            const bool nearBorder = u < 4 || u > 636 || v < 4 || v > 476;
            if (nearLidEdge || nearBorder)
                continue;
            const bool inside = u > 0 && u < 640 && v > 0 && v < 480;
            // Tested in both directions: a camera that sees the vertex must be listed, and one
            // that does not must be absent.
            EXPECT_EQ(listed.count(c) == 1, seen && inside) << "vertex " << k << " camera " << c;
            ++decided;
        }
    }
    // Guards against the exclusions above emptying the test: 81 inner vertices and 5 cameras make
    // at most 405 decided pairs.
    EXPECT_GT(decided, 300u);
}

TEST_F(TexturingVisibilityTest, NoSlotsIsRefusedAndFullListsKeepTheHighestScores)
{
    Holder<ITexturingVisibility> visibility = make(2);
    ASSERT_TRUE(visibility);
    VertexVisibility out;
    EXPECT_EQ(E_INVALIDARG, visibility->computeVertexVisibility(plane_.get(), 0, nullptr, &out));
    EXPECT_EQ(E_INVALIDARG, visibility->computeVertexVisibility(nullptr, 4, nullptr, &out));
    EXPECT_EQ(E_POINTER, visibility->computeVertexVisibility(plane_.get(), 4, nullptr, nullptr));

    VertexVisibility all;
    // The reference: with eight slots the lists hold every camera that was accepted for a vertex.
    ASSERT_EQ(S_OK, visibility->computeVertexVisibility(plane_.get(), 8, nullptr, &all));
    ASSERT_EQ(S_OK, visibility->computeVertexVisibility(plane_.get(), 2, nullptr, &out));
    for (std::uint32_t k = 0; k < out.vertexCount; ++k) {
        const auto firstAll = std::uint32_t(all.lists.lists[k]);
        const auto nAll = std::uint32_t(all.lists.lists[k] >> 32);
        std::vector<float> scores(all.lists.scores.data() + firstAll, all.lists.scores.data() + firstAll + nAll);
        // Sorting through reverse iterators puts the highest score first, so entry s of both
        // copies can be compared whatever order the lists are in.
        std::sort(scores.rbegin(), scores.rend());
        const auto first = std::uint32_t(out.lists.lists[k]);
        const auto n = std::uint32_t(out.lists.lists[k] >> 32);
        ASSERT_EQ(n, std::min<std::uint32_t>(nAll, 2)) << k;
        std::vector<float> kept(out.lists.scores.data() + first, out.lists.scores.data() + first + n);
        std::sort(kept.rbegin(), kept.rend());
        // Compared exactly, since both runs compute the score from the same inputs. Scores are
        // compared and not cameras, so the order among equal scores does not matter.
        for (std::uint32_t s = 0; s < n; ++s)
            EXPECT_EQ(kept[s], scores[s]) << k;
        // A full list has its lowest score in front. Shorter lists are not held to an order here.
        if (n == 2) {
            EXPECT_LE(out.lists.scores[first], out.lists.scores[first + 1]) << "lowest first, vertex " << k;
        }
    }
}

TEST_F(TexturingVisibilityTest, CamerasWithoutAValidRangeAreLeftOut)
{
    // Near and far of 0 make no usable range. The camera is then skipped without an error: the
    // computation still succeeds, and camera 0 must not turn up in any list.
    cameras_->ranges[0] = DepthRange{0.0f, 0.0f};
    Holder<ITexturingVisibility> visibility = make(4);
    ASSERT_TRUE(visibility);
    VertexVisibility out;
    ASSERT_EQ(S_OK, visibility->computeVertexVisibility(plane_.get(), 8, nullptr, &out));
    for (std::uint32_t k = 0; k < out.vertexCount; ++k) {
        const auto first = std::uint32_t(out.lists.lists[k]);
        const auto n = std::uint32_t(out.lists.lists[k] >> 32);
        for (std::uint32_t s = 0; s < n; ++s)
            EXPECT_NE(out.lists.cameras[first + s], 0u);
    }
}

TEST_F(TexturingVisibilityTest, DepthImagesHaveTheDepthCameraSizeAndTheTestStaysInside)
{
    Holder<ITexturingVisibility> visibility = make(4);
    ASSERT_TRUE(visibility);
    Holder<IDepthGrid> grid;
    ASSERT_EQ(S_OK, visibility->getDepthGrid(0, grid.put()));
    EXPECT_EQ(grid->getWidth(), 160u);
    EXPECT_EQ(grid->getHeight(), 120u);
    // The valid indices are 0 to 4, so 5 is the first one beyond the end.
    EXPECT_EQ(E_INVALIDARG, visibility->getDepthGrid(5, grid.put()));
    EXPECT_EQ(E_INVALIDARG, visibility->getDepthGrid(-1, grid.put()));

    // A buffer of the camera image's 640 x 480 cells whose first 160 x 120
    // (the depth image) are empty and the rest at the plane's depth. Point
    // B projects to depth pixel (217, 119): outside the depth image but
    // inside the camera image, and its cell index lies past the depth
    // image, so a test bounded by the camera image would list it.
    const MvsCamera* camera = nullptr;
    // Camera 4 stands at (2.5, 0.5). The size of its depth camera is checked first because the two
    // halves of the buffer below are laid out for 160 x 120.
    ASSERT_EQ(S_OK, visibility->depthCamera(4, &camera));
    ASSERT_EQ(camera->windowWidth, 160);
    ASSERT_EQ(camera->windowHeight, 120);
    std::vector<VisibilityRecord> image(640 * 480, VisibilityRecord{5.0f, 0, 0, 0, 0});
    // A negative depth marks a cell where nothing was drawn.
    for (std::size_t k = 0; k < 160 * 120; ++k)
        image[k].depth = -1.0f;
    VertexVisibility v;
    // The vertex data is filled in by hand instead of through computeVertexVisibility, so the
    // depth image can be given directly.
    v.vertexCount = 2;
    // Mesh frame at (0.5, 0.5, 0): A = (1, 0) and B = (8, -1.88) in the world.
    v.positions = {{0.5f, -0.5f, 0, 1}, {7.5f, -2.38f, 0, 1}};
    // Normals point up, towards the camera, so a vertex is not turned away for facing the wrong
    // way.
    v.normals.assign(2, Float4{0, 0, 1, 0});
    ASSERT_EQ(S_OK, initVertexViewLists(v.lists, v.positions.data(), v.normals.data(), 2, 4));
    const double origin[3] = {0.5, 0.5, 0.0};
    // A falls on depth pixel (42, 72), inside the image, where the cell is empty. B would be cell
    // 119 x 160 + 217 = 19257, past the 19200 cells of the depth image and in the part of the
    // buffer that holds the plane's depth.
    offerDepthImageToVertices(v, *camera, origin, 4, image.data());
    EXPECT_EQ(v.lists.lists[0] >> 32, 0u) << "A is hidden by the empty depth image";
    EXPECT_EQ(v.lists.lists[1] >> 32, 0u) << "B lies outside the depth image";
    for (std::size_t k = 0; k < 160 * 120; ++k)
        image[k].depth = 5.0f;
    // Offered again into the same lists, which were still empty. A now matches the plane's depth
    // and is listed once, while B stays out although the buffer agrees with its depth everywhere.
    offerDepthImageToVertices(v, *camera, origin, 4, image.data());
    EXPECT_EQ(v.lists.lists[0] >> 32, 1u);
    EXPECT_EQ(v.lists.lists[1] >> 32, 0u);
}

TEST_F(TexturingVisibilityTest, MaskPassGivesTheDepthImagesTheirQualityBytes)
{
    // Tie points on the plane, each seen by the first four cameras.
    std::vector<TiePoint> points;
    // 25 points from 0.3 to 0.7 in both directions.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            points.push_back({0.3f + 0.1f * float(i), 0.3f + 0.1f * float(j), 0.0f, 1.0f});
    const auto n = std::uint32_t(points.size());
    std::vector<std::uint32_t> indices, trackImages;
    std::vector<TiePointObservations> records;
    std::vector<TiePointTrack> tracks;
    for (std::uint32_t c = 0; c < 5; ++c) {
        // The fifth camera gets a record too, with a count of 0, so there is one record for each
        // camera.
        records.push_back({0, c, std::uint32_t(indices.size()), c < 4 ? n : 0});
        for (std::uint32_t k = 0; c < 4 && k < n; ++k)
            indices.push_back(k);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        // The same observations from the side of the points: the track of point k starts at 4k and
        // names cameras 0 to 3. Both lists come to 100 entries.
        tracks.push_back({std::uint32_t(trackImages.size()), 4});
        for (std::uint32_t c = 0; c < 4; ++c)
            trackImages.push_back(c);
    }
    const TiePointArrays arrays{points.data(),     n,
                                indices.data(),    indices.size(),
                                records.data(),    std::uint32_t(records.size()),
                                tracks.data(),     trackImages.data(),
                                trackImages.size()};
    Holder<IPointCameraLists> tiePoints;
    ASSERT_EQ(S_OK, createTiePointSource(tiePoints.put(), arrays));
    Holder<NoiseImages> images(new NoiseImages);
    images->count = 5;
    for (bool masks : {true, false}) {
        ColouringParams settings = defaultColouringParams();
        settings.visibilityDownscale = 2;
        // The two runs differ in the mask flag alone, so a difference in the quality bytes can
        // come only from the mask pass.
        settings.flags = masks ? kColouringSkipCounts : (kColouringSkipCounts | kColouringSkipMasks);
        Holder<ITexturingVisibility> visibility;
        ASSERT_EQ(S_OK, createTexturingVisibility(visibility.put(), settings, model_.get(), cameras_.get(), nullptr,
                                                  images.get(), tiePoints.get()));
        Holder<IDepthGrid> grid;
        ASSERT_EQ(S_OK, visibility->getDepthGrid(0, grid.put()));
        std::uint32_t w = 0, h = 0;
        const DepthGridCell* cells = nullptr;
        ASSERT_EQ(S_OK, grid->getCells(&w, &h, &cells));
        std::uint64_t drawn = 0, marked = 0;
        for (std::uint64_t k = 0; k < std::uint64_t(w) * h; ++k) {
            // Cells where nothing was drawn have no quality to judge.
            if (cells[k].depth <= 0.0f)
                continue;
            ++drawn;
            marked += cells[k].word != 255u; // the initial record: photo-consistency 255, the rest 0
        }
        // At 250 / 5 = 50 depth pixels a unit the plane alone covers about 2500 cells. The bound
        // makes sure that the comparisons below do not pass on a nearly empty image.
        EXPECT_GT(drawn, 1000u);
        if (masks)
            EXPECT_GT(marked, drawn / 2) << "the mask pass left the quality bytes as drawn";
        else
            EXPECT_EQ(marked, 0u);
    }
}

TEST_F(TexturingVisibilityTest, VisibilityDurationKeepsTheLongerTime)
{
    // The record is handed out as const; the cast lets the test plant values in the model's own
    // record, and the reference sees what a later creation writes there.
    auto& durations = const_cast<CalculationRecord*>(model_->getCalculationRecord())->durations;
    // Far longer than a creation takes, so the stored time must survive.
    durations[kVisibilityDurationSlot] = 1.0e9;
    make(2);
    EXPECT_EQ(durations[kVisibilityDurationSlot], 1.0e9);
    // Shorter than any measured time, so the new time must replace it. Creating the object is
    // enough for that; the result of make is dropped.
    durations[kVisibilityDurationSlot] = -1.0;
    make(2);
    EXPECT_GE(durations[kVisibilityDurationSlot], 0.0);
}

} // namespace
} // namespace vm
