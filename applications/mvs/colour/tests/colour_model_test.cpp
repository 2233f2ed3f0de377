#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/colour/camera_tiles.h"
#include "applications/mvs/colour/colour_model.h"
#include "applications/mvs/colour/colour_threads.h"
#include "applications/mvs/colour/model_colouring.h"
#include "applications/mvs/colour/reconstruction_depth_data.h"
#include "applications/mvs/colour/visibility_maps.h"
#include "applications/mvs/records/calculation_records.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/colour/tests/colour_test_support.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// The stored colours of part `index` (empty when it has none).
std::vector<Float4> storedPartColours(IReconstruction* model, std::uint32_t index)
{
    Holder<IModelObject> part;
    EXPECT_EQ(S_OK, model->getModel(index, part.put()));
    Holder<IPartVertexColours> colours;
    EXPECT_EQ(S_OK, part->loadColours(colours.put()));
    Float4* data = nullptr;
    std::uint32_t count = 0;
    if (!colours || FAILED(colours->getColours(&data, &count)))
        return {};
    return std::vector<Float4>(data, data + count);
}

using testing::ColourCameraTable;

constexpr std::uint32_t kSide = 120;
constexpr int kGrid = 9;

Float4 texture(double x, double y) { return {float(100.0 + 10.0 * x), float(120.0 + 8.0 * y), 50.0f, 255.0f}; }

// The images of the down-looking cameras of the table, as BGRA pixels.
class TexturedImages final : public ComObject<TexturedImages, ICameraImageProvider> {
public:
    std::vector<double> centres;
    std::uint32_t GetCount() override { return std::uint32_t(centres.size()); }
    HRESULT GetImageSize(std::int32_t, std::uint32_t* size) override
    {
        size[0] = size[1] = kSide;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t format, std::int32_t camera, IImageSource** out) override
    {
        return CreateImageScaled(format, camera, kSide, kSide, out);
    }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t camera, std::uint32_t w, std::uint32_t h,
                              IImageSource** out) override
    {
        if (camera < 0 || std::size_t(camera) >= centres.size() || w == 0 || w != h || kSide % w != 0)
            return E_INVALIDARG;
        const double scale = double(kSide / w);
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), w, h));
        auto* p = static_cast<std::uint8_t*>(image->getPixels());
        for (std::uint32_t j = 0; j < h; ++j)
            for (std::uint32_t i = 0; i < w; ++i) {
                const Float4 c = texture(centres[std::size_t(camera)] + (double(i) * scale - kSide / 2.0) * 0.1,
                                         -(double(j) * scale - kSide / 2.0) * 0.1);
                std::uint8_t* q = p + (j * w + i) * 4;
                q[0] = std::uint8_t(c.z);
                q[1] = std::uint8_t(std::lround(c.y));
                q[2] = std::uint8_t(std::lround(c.x));
                q[3] = 255;
            }
        *out = image.detach();
        return S_OK;
    }
};

class PreviewColouring : public vm::testing::TempFolderTest {
protected:
    PreviewColouring() : vm::testing::TempFolderTest("vm-colour-model") {}
    void SetUp() override
    {
        vm::testing::TempFolderTest::SetUp();
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        ASSERT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table_.put())));
        ASSERT_EQ(S_OK, (createObject<TexturedImages, TexturedImages>(images_.put())));
        for (double cx : {0.0, 1.0}) {
            table_->addDownLookingCamera(cx, 0, 10, 100, kSide, kSide);
            images_->centres.push_back(cx);
        }
        // Tie points on the plane, seen by both cameras.
        for (int k = 0; k < 25; ++k)
            points_.push_back({float(k % 5) * 0.5f - 1.0f, float(k / 5) * 0.5f - 1.0f, 0.0f, 1.0f});
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t k = 0; k < 25; ++k)
                indices_.push_back(k);
        records_ = {{0, 0, 0, 25}, {1, 1, 25, 25}};
        for (std::uint32_t k = 0; k < 25; ++k) {
            tracks_.push_back({2 * k, 2});
            trackImages_.push_back(0);
            trackImages_.push_back(1);
        }
        ASSERT_EQ(S_OK, createTiePointSource(tiePoints_.put(),
                                             TiePointArrays{points_.data(), 25, indices_.data(), indices_.size(),
                                                            records_.data(), 2, tracks_.data(), trackImages_.data(),
                                                            trackImages_.size()}));
        ASSERT_EQ(S_OK, createImageDepthRanges(ranges_.put(), table_.get(), tiePoints_.get()));
        addPart();
    }
    void TearDown() override
    {
        releaseMvsCameraArray(&tiles_);
        model_.reset();
        if (cache_)
            cache_->close();
        cache_.reset();
        vm::testing::TempFolderTest::TearDown();
    }

    // A 9 x 9 grid on z = 0; both cameras list every vertex but those of
    // the first column.
    void addPart()
    {
        const std::uint32_t vertices = kGrid * kGrid;
        const std::uint32_t triangles = 2 * (kGrid - 1) * (kGrid - 1);
        std::vector<std::uint32_t> seen;
        for (std::uint32_t v = 0; v < vertices; ++v)
            if (v % kGrid != 0)
                seen.push_back(v);
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin_, makeVertexLayout(vertices, vertices, 0),
                                         makeTriangleLayout(triangles, triangles), 2, std::uint32_t(2 * seen.size())));
        fillGrid(mesh.get(), kGrid, [&](std::uint32_t v) {
            const Float4 w = world(v);
            return Float4{float(w.x - origin_[0]), float(w.y - origin_[1]), 0.0f, 1.0f};
        });
        for (std::uint32_t c = 0; c < 2; ++c)
            setCameraList(mesh.get(), c, c, std::uint32_t(c * seen.size()), seen.data(), std::uint32_t(seen.size()));
        storePart(0, {{-3, -3, -1, 0}, {3, 3, 1, 0}}, origin_, mesh.get(), vertices);
    }
    // The positions, records and triangles (two per quad) of a mesh that
    // is a grid `columns` vertices wide over all its vertex slots.
    template <class Position>
    static void fillGrid(IPartMesh* mesh, std::uint32_t columns, Position position)
    {
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
        const std::uint32_t slots = layout.words[0];
        for (std::uint32_t v = 0; v < slots; ++v) {
            positions[v] = position(v);
            records[v] = {0, v, 0.0f};
        }
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        std::uint32_t t = 0;
        for (std::uint32_t y = 0; y + 1 < slots / columns; ++y)
            for (std::uint32_t x = 0; x + 1 < columns; ++x) {
                const std::uint32_t a = y * columns + x;
                tris[t++] = {{a, a + 1, a + columns + 1}};
                tris[t++] = {{a, a + columns + 1, a + columns}};
            }
    }
    // Camera list `list` names `count` vertices for `camera`, from `offset`
    // in the index list.
    static void setCameraList(IPartMesh* mesh, std::uint32_t list, std::uint32_t camera, std::uint32_t offset,
                              const std::uint32_t* vertices, std::uint32_t count)
    {
        CameraVertexList* lists = nullptr;
        std::uint32_t listCount = 0;
        ASSERT_EQ(S_OK, mesh->getCameraVertexLists(&lists, &listCount));
        std::uint32_t* indices = nullptr;
        std::uint32_t indexCount = 0;
        ASSERT_EQ(S_OK, mesh->getIndexList(&indices, &indexCount));
        lists[list] = {camera, 0, offset, count};
        std::memcpy(indices + offset, vertices, std::size_t(count) * 4);
    }
    // Adds the mesh to the model as a part whose old colours are (7, 7, 7)
    // for its `ownVertices`.
    void storePart(std::uint32_t index, const PartBox& box, const double origin[3], IPartMesh* mesh,
                   std::uint32_t ownVertices)
    {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(index, box, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, mesh));
        std::vector<Float4> old(ownVertices, {7, 7, 7, 1});
        Holder<IPartVertexColours> colours;
        ASSERT_EQ(S_OK, createVertexColoursFrom(colours.put(), ownVertices, old.data()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(colours.get()));
        ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
    }
    static Float4 world(std::uint32_t v)
    {
        return {float(int(v % kGrid) - 4) * 0.4f, float(int(v / kGrid) - 4) * 0.45f, 0.0f, 1.0f};
    }
    std::vector<Float4> storedColours() { return storedPartColours(model_.get(), 0); }
    HRESULT colour(const ColouringParams& params, IProgressReportCallback* sink = nullptr)
    {
        return colourModel(params, images_.get(), ranges_.get(), tiePoints_.get(), model_.get(), sink);
    }

    std::vector<TiePoint> points_;
    std::vector<std::uint32_t> indices_;
    std::vector<TiePointObservations> records_;
    std::vector<TiePointTrack> tracks_;
    std::vector<std::uint32_t> trackImages_;
    const MvsCameraArray& cameraTiles()
    {
        releaseMvsCameraArray(&tiles_);
        EXPECT_EQ(S_OK,
                  buildCameraTiles(TileScale::kDownscale, 0, model_.get(), nullptr, ranges_.get(), 3800, 1, &tiles_));
        return tiles_;
    }

    MvsCameraArray tiles_;
    double origin_[3] = {0.5, 0.25, 0.0};
    Holder<IFileDiskCache> cache_;
    Holder<IReconstruction> model_;
    Holder<ColourCameraTable> table_;
    Holder<TexturedImages> images_;
    Holder<IPointCameraLists> tiePoints_;
    Holder<IImageDepthRanges> ranges_;
};

// Preview colouring with the images at full size: at the default
// downscale of 2 the test images are 60 pixels, too small for any camera
// to make a tile, and nothing would be coloured.
ColouringParams fullSizePreview()
{
    ColouringParams params = defaultColouringParams();
    params.preview = 1;
    params.imagesDownscale = 1;
    return params;
}

float largestDifference(const Float4& a, const Float4& b)
{
    return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

TEST_F(PreviewColouring, ListedVerticesTakeTheTextureAndTheOthersTheirNeighbours)
{
    for (std::int32_t bandMode : {0, 1}) {
        ColouringParams params = fullSizePreview();
        params.bandMode = bandMode;
        vm::testing::RecordingSink sink;
        ASSERT_EQ(S_OK, colour(params, &sink));
        EXPECT_EQ(kColouringStage, std::uint32_t(sink.stages.at(0)));
        EXPECT_EQ(kColourBatchesStage, std::uint32_t(sink.stages.at(1)));
        EXPECT_EQ(kColourBatchStage, std::uint32_t(sink.stages.at(2)));
        const std::vector<Float4> colours = storedColours();
        ASSERT_EQ(std::size_t(kGrid * kGrid), colours.size());
        for (std::uint32_t v = 0; v < colours.size(); ++v) {
            const Float4 w = world(v);
            // The first column, seen by no camera, is filled from the
            // second, 0.4 away: at most 4 + 1 off.
            const float tolerance = v % kGrid == 0 ? 6.0f : 2.5f;
            EXPECT_LT(largestDifference(texture(w.x, w.y), colours[v]), tolerance) << v << " band " << bandMode;
            EXPECT_EQ(1.0f, colours[v].w);
        }
        EXPECT_EQ(0.0, model_->getCalculationRecord()->durations[kVisibilityDurationSlot]);
        EXPECT_TRUE(model_->allModelsColoured());
    }
}

TEST_F(PreviewColouring, WithoutFillInUnseenVerticesAreGreen)
{
    ColouringParams params = fullSizePreview();
    params.flags = 0;
    ASSERT_EQ(S_OK, colour(params));
    const std::vector<Float4> colours = storedColours();
    ASSERT_EQ(std::size_t(kGrid * kGrid), colours.size());
    EXPECT_EQ(0.0f, colours[0].x);
    EXPECT_EQ(255.0f, colours[0].y);
    EXPECT_EQ(0.0f, colours[0].z);
    EXPECT_NE(255.0f, colours[1].y);
}

TEST_F(PreviewColouring, CancelOrFailureKeepsThePreviousColours)
{
    ColouringParams params = fullSizePreview();
    vm::testing::RecordingSink sink;
    sink.cancelled = true;
    EXPECT_EQ(E_ABORT, colour(params, &sink));
    EXPECT_EQ(7.0f, storedColours().at(0).x);

    // An image that cannot be loaded fails the colouring.
    images_->centres.pop_back();
    EXPECT_EQ(E_INVALIDARG, colour(params));
    EXPECT_EQ(7.0f, storedColours().at(40).x);

    // A pass whose mode and visibility maps disagree is refused.
    params.preview = 0;
    EXPECT_EQ(E_NOTIMPL,
              runColouringPass(params, nullptr, images_.get(), ranges_.get(), tiePoints_.get(), model_.get(), nullptr));
    EXPECT_EQ(E_NOTIMPL, colourModelWithVisibility(fullSizePreview(), images_.get(), ranges_.get(), tiePoints_.get(),
                                                   model_.get(), nullptr));
}

TEST_F(PreviewColouring, FullColouringThroughVisibilityMaps)
{
    ColouringParams params = defaultColouringParams();
    params.imagesDownscale = 1;
    params.visibilityDownscale = 1;
    Holder<vm::testing::StageSink> sink;
    ASSERT_EQ(S_OK, (createObject<vm::testing::StageSink, vm::testing::StageSink>(sink.put())));
    const HRESULT result = colour(params, sink.get());
    ASSERT_EQ(S_OK, result);
    for (std::size_t i = 0; i < sink->ends.size(); ++i)
        EXPECT_EQ(S_OK, sink->ends[i]) << i;
    const std::vector<Float4> colours = storedColours();
    ASSERT_EQ(std::size_t(kGrid * kGrid), colours.size());
    int green = 0;
    for (std::uint32_t v = 0; v < colours.size(); ++v) {
        const Float4 w = world(v);
        if (colours[v].y == 255.0f) {
            ++green;
            continue;
        }
        // Pixels on two edges of the mesh are left to the rasteriser's fill
        // rule; those vertices are filled in from the next ring, 0.45 away.
        const bool edge = v % kGrid == 0 || v % kGrid == kGrid - 1 || v / kGrid == 0 || v / kGrid == kGrid - 1;
        EXPECT_LT(largestDifference(texture(w.x, w.y), colours[v]), edge ? 6.0f : 2.5f) << v;
    }
    EXPECT_EQ(0, green);
    EXPECT_EQ(kVisibilitySetUpStage, sink->stages.at(0));
    EXPECT_EQ(kVisibilityMapsStage, sink->stages.at(1));

    // A second run finds every map and its counts.
    {
        VisibilityMaps maps;
        ASSERT_EQ(S_OK, maps.init(params, model_.get(), ranges_.get(), images_.get(), tiePoints_.get(), nullptr));
        EXPECT_EQ(0.0f, maps.fractionWithoutMap());
    }
    // Maps whose counts were lost (a cancelled run) are computed again: read
    // with zero counts they would never be chosen for any part.
    {
        VisibilityMaps maps;
        ASSERT_EQ(S_OK, maps.init(params, model_.get(), ranges_.get(), images_.get(), tiePoints_.get(), nullptr));
        ASSERT_EQ(S_OK, cache_->removeEntry(kVisibilityCountsCode, maps.key(), 0));
    }
    VisibilityMaps maps;
    ASSERT_EQ(S_OK, maps.init(params, model_.get(), ranges_.get(), images_.get(), tiePoints_.get(), nullptr));
    EXPECT_EQ(1.0f, maps.fractionWithoutMap());
    ASSERT_EQ(S_OK, maps.computeVisibilityMaps());
    EXPECT_EQ(0.0f, maps.fractionWithoutMap());
    const std::uint32_t all = 0;
    MvsCameraArray selected;
    ASSERT_EQ(S_OK, maps.selectTiles(&all, 1, cameraTiles(), &selected));
    EXPECT_EQ(2u, selected.count);
    releaseMvsCameraArray(&selected);
}

TEST_F(PreviewColouring, ModelServesItsVisibilityRasters)
{
    ColouringParams params = defaultColouringParams();
    params.imagesDownscale = 1;
    params.visibilityDownscale = 1;
    Holder<IReconstructionDepthMaps> depthData;
    EXPECT_EQ(E_INVALIDARG, createReconstructionDepthMaps(depthData.put(), nullptr));
    ASSERT_EQ(S_OK, createReconstructionDepthMaps(depthData.put(), model_.get()));
    Holder<IUnknown> out;
    // Nothing stored yet: the visibility side can only read.
    EXPECT_EQ(E_FAIL, depthData->loadVisibilityCameraSet(&params, table_.get(), out.put()));
    const MvsCamera& tile = cameraTiles().records[1];
    EXPECT_EQ(E_FAIL, depthData->computeDepthRaster(&params, table_.get(), tiePoints_.get(), &tile, out.put()));
    // No calculation left depth maps: succeed without a set or store.
    const DepthMapSettings settings = defaultDepthMapSettings(model_->getComponentId());
    EXPECT_EQ(S_OK, depthData->loadDepthMapCameraSet(&settings, table_.get(), out.put()));
    EXPECT_EQ(nullptr, out.get());
    EXPECT_EQ(S_OK, depthData->openDepthMapStore(&settings, table_.get(), out.put()));
    EXPECT_EQ(nullptr, out.get());

    ASSERT_EQ(S_OK,
              colourModelWithVisibility(params, images_.get(), ranges_.get(), tiePoints_.get(), model_.get(), nullptr));
    ASSERT_EQ(S_OK, depthData->loadVisibilityCameraSet(&params, table_.get(), out.put()));
    EXPECT_NE(nullptr, out.get());
    ASSERT_EQ(S_OK, depthData->openVisibilityMapStore(&params, table_.get(), out.put()));
    EXPECT_NE(nullptr, out.get());
    ASSERT_EQ(S_OK, depthData->computeDepthRaster(&params, table_.get(), tiePoints_.get(), &tile, out.put()));
    Holder<IRasterGrid> grid;
    ASSERT_EQ(S_OK, out->QueryInterface(iidOf<IRasterGrid>(), reinterpret_cast<void**>(grid.put())));
    std::uint32_t w = 0, h = 0;
    RasterSample* samples = nullptr;
    ASSERT_EQ(S_OK, grid->getSamples(&w, &h, &samples));
    ASSERT_EQ(kSide, w);
    ASSERT_EQ(kSide, h);
    // The plane lies 10 below the camera around the image centre; far
    // outside it nothing was drawn.
    EXPECT_NEAR(10.0f, samples[(kSide / 2) * kSide + kSide / 2].depth, 0.01f);
    EXPECT_EQ(-1.0f, samples[5 * kSide + 5].depth);
}

TEST(CameraVertexLists, ListsPerCameraInRecordOrder)
{
    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(6, 6, 0), makeTriangleLayout(0, 0), 4, 7));
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    ASSERT_EQ(S_OK, mesh->getCameraVertexLists(&lists, &listCount));
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    ASSERT_EQ(S_OK, mesh->getIndexList(&indices, &indexCount));
    const std::uint32_t values[7] = {5, 4, 3, 2, 1, 0, 5};
    std::memcpy(indices, values, sizeof values);
    lists[0] = {2, 0, 0, 2}; // camera 2: 5, 4
    lists[1] = {0, 0, 2, 1}; // camera 0: 3
    lists[2] = {2, 0, 3, 3}; // camera 2: 2, 1, 0
    lists[3] = {9, 0, 6, 1}; // camera 9: past the count, left out
    AdjacencyTable table;
    ASSERT_EQ(S_OK, buildCameraVertexLists(mesh.get(), 3, table));
    ASSERT_EQ(3u, table.rowCount());
    ASSERT_EQ(1u, table.rowSize(0));
    EXPECT_EQ(3u, table.row(0)[0]);
    EXPECT_EQ(0u, table.rowSize(1));
    ASSERT_EQ(5u, table.rowSize(2));
    const std::uint32_t expected[5] = {5, 4, 2, 1, 0};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(expected[k], table.row(2)[k]);

    lists[1].count = 9;
    EXPECT_EQ(E_INVALIDARG, buildCameraVertexLists(mesh.get(), 3, table));
}

// The plane part and a second small part at x 6.2 to 6.8, which only the
// second camera (footprint x -5 to 7) sees; the first one's ends at x 6.
class TwoPartColouring : public PreviewColouring {
protected:
    void SetUp() override
    {
        PreviewColouring::SetUp();
        if (HasFatalFailure())
            return;
        addSidePart();
    }
    void TearDown() override
    {
        setColouringThreadCount(0);
        PreviewColouring::TearDown();
    }
    // With `listed`, the part's only camera list names those `listedCount`
    // vertices for the second camera. With `seamOnly`, the last row of
    // vertices is seam-only, as meshing leaves it where the part meets its
    // neighbour: outside the interior and boundary ranges and used only by
    // the seam triangles of the last row of quads.
    void addSidePart(const std::uint32_t* listed = nullptr, std::uint32_t listedCount = 1, bool seamOnly = false)
    {
        constexpr std::uint32_t n = 4;
        const std::uint32_t ownVertices = seamOnly ? n * (n - 1) : n * n;
        const std::uint32_t ownTriangles = 2 * (n - 1) * (seamOnly ? n - 2 : n - 1);
        const std::uint32_t lists_ = listed ? 1 : 0;
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), sideOrigin_, makeVertexLayout(n * n, ownVertices, 0),
                                         makeTriangleLayout(2 * (n - 1) * (n - 1), ownTriangles), lists_,
                                         listed ? listedCount : 0));
        if (listed)
            setCameraList(mesh.get(), 0, 1, 0, listed, listedCount);
        fillGrid(mesh.get(), n, [](std::uint32_t v) {
            return Float4{float(v % n) * 0.2f - 0.3f, float(v / n) * 0.3f - 0.45f, 0.0f, 1.0f};
        });
        storePart(1, {{-0.3f, -0.45f, 0, 0}, {0.3f, 0.45f, 0, 0}}, sideOrigin_, mesh.get(), ownVertices);
    }
    std::vector<Float4> coloursOf(std::uint32_t index) { return storedPartColours(model_.get(), index); }
    // Removes every stored map and the counts, so the next full colouring
    // draws them all again.
    void forgetMaps(const ColouringParams& params)
    {
        VisibilityMaps maps;
        ASSERT_EQ(S_OK, maps.init(params, model_.get(), ranges_.get(), images_.get(), tiePoints_.get(), nullptr));
        for (std::uint32_t e = 0; e < maps.cameraSet()->getItemCount(); ++e)
            ASSERT_EQ(S_OK, cache_->removeEntry(kVisibilityMapCode, maps.key(), e));
        ASSERT_EQ(S_OK, cache_->removeEntry(kVisibilityCountsCode, maps.key(), 0));
    }
    MvsCamera tileOf(std::uint32_t camera)
    {
        const MvsCameraArray& tiles = cameraTiles();
        for (std::uint64_t k = 0; k < tiles.count; ++k)
            if (tiles.records[k].imageIndex == camera)
                return tiles.records[k];
        ADD_FAILURE() << camera;
        return cameraTiles().records[0];
    }

    double sideOrigin_[3] = {6.5, 0.0, 0.0};
};

TEST_F(TwoPartColouring, PartBoxIsTestedAgainstEachCameraView)
{
    struct Case {
        std::uint32_t part, camera;
        float nearDepth, farDepth;
        std::uint8_t seen;
    };
    // The camera height is 10; the plane lies at depth 10.
    const Case cases[] = {
        {0, 0, 1.0f, 15.0f, 1},  {0, 1, 1.0f, 15.0f, 1},
        {1, 1, 1.0f, 15.0f, 1},  {1, 0, 1.0f, 15.0f, 0}, // beyond the first camera's image
        {0, 0, 12.0f, 20.0f, 0}, // the box (depths 9 to 11) nearer than the near depth
        {0, 0, 1.0f, 8.0f, 0}, // beyond the far depth
    };
    for (const Case& c : cases) {
        std::uint8_t seen = 7;
        ASSERT_EQ(S_OK, isPartBoxInCamera(model_.get(), c.part, tileOf(c.camera), c.nearDepth, c.farDepth, &seen));
        EXPECT_EQ(c.seen, seen) << c.part << " " << c.camera << " " << c.nearDepth;
    }
}

TEST_F(TwoPartColouring, PartOutsideOneViewIsColouredByTheCameraThatSeesIt)
{
    ColouringParams params = defaultColouringParams();
    params.imagesDownscale = 1;
    params.visibilityDownscale = 1;
    params.flags &= ~kColouringFillIn;
    ASSERT_EQ(S_OK, colour(params));
    const std::vector<Float4> side = coloursOf(1);
    ASSERT_EQ(16u, side.size());
    for (std::uint32_t v = 0; v < side.size(); ++v) {
        const double x = sideOrigin_[0] + (v % 4) * 0.2 - 0.3;
        const double y = sideOrigin_[1] + (v / 4) * 0.3 - 0.45;
        // Pixels on the mesh's edges are left to the rasteriser's fill
        // rule; without fill-in those vertices may stay unseen.
        if (v % 4 == 0 || v % 4 == 3 || v / 4 == 0 || v / 4 == 3)
            continue;
        EXPECT_LT(largestDifference(texture(x, y), side[v]), 2.5f) << v;
    }
    // The first camera's map holds nothing of the side part: its box was
    // never drawn there, and the plane keeps its colours.
    const std::vector<Float4> plane = coloursOf(0);
    ASSERT_EQ(std::size_t(kGrid * kGrid), plane.size());
    for (std::uint32_t v = 0; v < plane.size(); ++v) {
        const bool edge = v % kGrid == 0 || v % kGrid == kGrid - 1 || v / kGrid == 0 || v / kGrid == kGrid - 1;
        if (!edge) {
            EXPECT_LT(largestDifference(texture(world(v).x, world(v).y), plane[v]), 2.5f) << v;
        }
    }
}

// A camera list naming a vertex past the mesh's end is refused before any
// accumulator is written (the mesh reader already refuses such an entry),
// and no part takes new colours.
TEST_F(TwoPartColouring, CameraListBeyondTheMeshIsRefused)
{
    const std::uint32_t last = 15;
    addSidePart(&last);
    PartColourItem item;
    EXPECT_EQ(S_OK, fillPartColourItem(item, true, 2, model_.get(), 2));
    EXPECT_TRUE(item.uniqueCameraLists);
    for (const std::uint32_t listed : {16u, 4000000000u}) {
        addSidePart(&listed);
        const std::uint32_t index = model_->getModelCount() - 1;
        PartColourItem bad;
        EXPECT_TRUE(FAILED(fillPartColourItem(bad, true, index, model_.get(), 2))) << listed;
        EXPECT_TRUE(FAILED(colour(fullSizePreview()))) << listed;
        for (std::uint32_t p = 0; p <= index; ++p)
            for (const Float4& c : coloursOf(p))
                ASSERT_EQ(7.0f, c.x) << p;
    }
}

// Meshing lists a part's seam-only vertices in the camera lists too; they
// lie past the vertices colouring works on. They are left out of the
// per-camera lists, the listed vertices before and after them are kept,
// and preview colouring of a model with such a part succeeds: the kept
// vertices take the second camera's texture and the rest of the part's own
// vertices are filled in from them.
TEST_F(TwoPartColouring, SeamOnlyVerticesInCameraListsAreLeftOut)
{
    const std::uint32_t listed[] = {13, 5, 12, 15, 9};
    addSidePart(listed, 5, true);
    const std::uint32_t index = model_->getModelCount() - 1;
    PartColourItem item;
    ASSERT_EQ(S_OK, fillPartColourItem(item, true, index, model_.get(), 2));
    EXPECT_EQ(12u, item.vertexCount);
    const AdjacencyTable& lists = item.cameraVertexLists;
    ASSERT_EQ(2u, lists.rowCount());
    EXPECT_EQ(0u, lists.rowSize(0));
    ASSERT_EQ(2u, lists.rowSize(1));
    EXPECT_EQ(5u, lists.row(1)[0]);
    EXPECT_EQ(9u, lists.row(1)[1]);
    ASSERT_EQ(S_OK, colour(fullSizePreview()));
    const std::vector<Float4> side = coloursOf(index);
    ASSERT_EQ(12u, side.size());
    for (std::uint32_t v = 0; v < side.size(); ++v) {
        const double x = sideOrigin_[0] + (v % 4) * 0.2 - 0.3;
        const double y = sideOrigin_[1] + (v / 4) * 0.3 - 0.45;
        // Filled-in vertices lie up to two columns (4 in red) from a
        // listed one.
        const float tolerance = v == 5 || v == 9 ? 2.5f : 6.0f;
        EXPECT_LT(largestDifference(texture(x, y), side[v]), tolerance) << v;
        EXPECT_EQ(1.0f, side[v].w) << v;
    }
}

TEST_F(TwoPartColouring, OneAndFourWorkersGiveTheSameColours)
{
    ColouringParams full = defaultColouringParams();
    full.imagesDownscale = 1;
    full.visibilityDownscale = 1;
    for (const ColouringParams& params : {fullSizePreview(), full}) {
        std::vector<Float4> first[2];
        for (std::uint32_t threads : {1u, 4u}) {
            setColouringThreadCount(threads);
            if (params.preview != 1 && threads == 4)
                forgetMaps(params);
            ASSERT_EQ(S_OK, colour(params)) << threads;
            for (std::uint32_t p = 0; p < 2; ++p) {
                const std::vector<Float4> colours = coloursOf(p);
                ASSERT_FALSE(colours.empty());
                if (threads == 1) {
                    first[p] = colours;
                    continue;
                }
                ASSERT_EQ(first[p].size(), colours.size());
                EXPECT_EQ(0, std::memcmp(first[p].data(), colours.data(), colours.size() * sizeof(Float4)))
                    << "preview " << int(params.preview) << " part " << p;
            }
        }
    }
}

} // namespace
} // namespace vm
