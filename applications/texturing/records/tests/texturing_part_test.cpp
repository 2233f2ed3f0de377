/*
 * Takes one texturing part through opening, loading, preparing and block delivery on a synthetic
 * model: a nearly flat 2 x 2 sheet with its own atlas map, a turned region and an origin away from
 * 0. The base fixture stores the sheet in a reconstruction and fills the pass context that
 * openTexturingPart receives; tests change that context before opening. Without cameras, the tests
 * check texel coverage and failure codes. The derived fixture puts seven overhead cameras above
 * the sheet, with matching world records, and its tests check which cameras each block keeps and
 * in what order.
 */
#include "applications/texturing/records/texturing_part.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/records/part_camera_scores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace vm {
namespace {

// With a count of 0 no index is valid, so the per-camera calls refuse whatever they are asked. A
// part can still be split, loaded and prepared with this set.
class NoCameras final : public ComObject<NoCameras, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t, CameraDescription*) override
    {
        return E_INVALIDARG;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_INVALIDARG; }
    CameraModelCode GetPixelModelCode() override { return 0x200; }
    HRESULT getDepthRange(std::uint32_t, float*, float*) override { return E_INVALIDARG; }
};

// Cameras looking straight down on the part from 5 units above, in the
// model frame: every block sees all of them.
class DownCameras final : public ComObject<DownCameras, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 7; }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t, CameraDescription* out) override
    {
        if (index < 0 || index >= 7)
            return E_INVALIDARG;
        std::memset(out, 0, sizeof *out);
        // Focal 500 at a depth of 5 makes about 100 pixels a unit, so the sheet spans at most some
        // 283 pixels along its diagonal and fits the 640 x 480 image.
        const double k[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
        std::memcpy(out->undistortedMatrix.m, k, sizeof k);
        out->rotation = Matrix3{};
        // The diagonal (1, -1, -1) is a half turn about x: the viewing axis points along -z of the
        // model frame.
        out->rotation(0, 0) = 1;
        out->rotation(1, 1) = -1;
        out->rotation(2, 2) = -1;
        const double cx = 0.2 + 0.1 * index, cy = 1.0;
        // This is t = -R C for the centre C = (cx, 1, 5); the two negated rows turn -1 and -5 into
        // 1 and 5. Camera 3 stands at x = 0.5.
        out->translation = {-cx, cy, 5};
        out->intrinsics.focal = 500;
        out->intrinsics.aspect = 1;
        out->width = 640;
        out->height = 480;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage* out) override
    {
        *out = CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return 0x200; }
    HRESULT getDepthRange(std::uint32_t, float* nearDepth, float* farDepth) override
    {
        *nearDepth = 1;
        *farDepth = 10;
        return S_OK;
    }
};

// One page of side 64; only its side and count are read here.
class OnePage final : public ComObject<OnePage, ITexturePageSet> {
public:
    std::uint32_t layerCount() override { return 1; }
    // The same side as the fixture's atlas map and the reference sample set use, so that their
    // atlas places can be compared.
    std::uint32_t textureSide() override { return 64; }
    std::uint32_t textureCount() override { return 1; }
    HRESULT countPageReferences() override { return S_OK; }
    HRESULT openPartPages(bool, std::uint32_t) override { return S_OK; }
    HRESULT closePartPages(std::uint32_t) override { return S_OK; }
    HRESULT pageImage(std::uint32_t, std::uint32_t, IRasterImage** out) override
    {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT finishPages(bool) override { return S_OK; }
    std::uint32_t countDistinctPages(std::uint32_t, const std::uint32_t*) override { return 1; }
    std::uint64_t pageBytes() override { return 64 * 64 * 4; }
};

constexpr std::uint32_t kGrid = 20; // 800 triangles

// The atlas texels of a sample set as (x, y) per texel point.
std::vector<std::pair<std::int64_t, std::int64_t>> texelPlaces(ITexelSampleSet* set)
{
    // A texel's place follows from the run that holds it. A block at (4, 4) whose first row has a
    // run of 2 texels from column 1 puts them at (5, 4) and (6, 4).
    std::uint32_t blockCount = 0, rowCount = 0, runCount = 0, texelCount = 0;
    TexelBlock* blocks = nullptr;
    TexelRow* rows = nullptr;
    TexelRun* runs = nullptr;
    SurfaceTexel* texels = nullptr;
    EXPECT_EQ(S_OK, set->GetBlocks(&blockCount, &blocks));
    EXPECT_EQ(S_OK, set->GetRows(&rowCount, &rows));
    EXPECT_EQ(S_OK, set->GetRuns(&runCount, &runs));
    EXPECT_EQ(S_OK, set->GetTexels(&texelCount, &texels));
    std::vector<std::pair<std::int64_t, std::int64_t>> places(texelCount);
    for (std::uint32_t b = 0; b < blockCount; ++b)
        for (std::uint32_t i = 0; i < blocks[b].rowCount; ++i) {
            const TexelRow& row = rows[blocks[b].firstRow + i];
            for (std::uint32_t k = 0; k < row.runCount; ++k) {
                const TexelRun& run = runs[row.firstRun + k];
                for (std::uint32_t t = 0; t < run.count; ++t)
                    places[run.firstTexel + t] = {std::int64_t{blocks[b].atlasX} + run.firstColumn + t,
                                                  std::int64_t{blocks[b].atlasY} + i};
            }
        }
    return places;
}

// Stores one part in a fresh model for each test and leaves context_ ready for openTexturingPart.
// Nothing is opened or loaded here, so a test can still alter the budget, the observations or the
// stored part.
class TexturingPartTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        IModelData* data = queryModelData(model_.get());
        // A turned region and an origin away from 0, so that a frame or
        // origin mix-up moves the texel points out of their boxes.
        const double a = 0.6;
        const float axes[9] = {
            float(std::cos(a)), float(std::sin(a)), 0, float(-std::sin(a)), float(std::cos(a)), 0, 0, 0, 1};
        // Written before the bounds are computed and the blocks are split, so that the boxes made
        // from here on belong to the turned frame.
        std::memcpy(data->getHeaderForWrite()->region.axes, axes, sizeof axes);
        const double origin[3] = {40, -7, 3};
        // 21 * 21 = 441 vertices. Each has exactly one texture coordinate, so the mesh and atlas
        // triangles can share their indices.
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
                // A spacing of 0.1 gives the 2 x 2 sheet. Every other vertex is raised by 0.02, so
                // the part's box has some height.
                p[k] = {float(i) * 0.1f, float(j) * 0.1f, 0.02f * float((i + j) % 2), 1};
                r[k] = {100, k, 0};
                // The coordinates stay within 0.05 to 0.95; on a page of 64 that is 3.2 to 60.8,
                // an area of about 3300 texels.
                uvs[k] = {0.05f + 0.9f * float(i) / kGrid, 0.05f + 0.9f * float(j) / kGrid};
            }
        for (std::uint32_t i = 0; i < kGrid; ++i)
            for (std::uint32_t j = 0; j < kGrid; ++j) {
                // For i = 1, j = 2: a0 = 23, b0 = 44 and f = 44, giving the triangles 23, 44, 45
                // and 23, 45, 24. Both run counter-clockwise seen from above, so the sheet faces
                // the overhead cameras.
                const std::uint32_t a0 = i * (kGrid + 1) + j, b0 = a0 + kGrid + 1, f = 2 * (i * kGrid + j);
                tris[f] = {{a0, b0, b0 + 1}};
                tris[f + 1] = {{a0, b0 + 1, a0 + 1}};
                uvTriangles[f] = {0, {a0, b0, b0 + 1}};
                uvTriangles[f + 1] = {0, {a0, b0 + 1, a0 + 1}};
            }
        PartBox bounds{};
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        ASSERT_EQ(S_OK, createTextureMapFrom(map_.put(), v, uvs.data(), t, uvTriangles.data(), 64, 0, 1));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map_.get()));
        ASSERT_EQ(S_OK, data->addModel(part.get()));
        ASSERT_EQ(S_OK, data->recountModels());
        Holder<IImageDepthRanges> cameras;
        // The virtual call reaches a derived override because SetUp runs on the fully built
        // object; from a base constructor it would not.
        if (seenFromAbove())
            ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, DownCameras>(cameras.put())));
        else
            ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, NoCameras>(cameras.put())));
        Holder<ITexturePageSet> pages;
        ASSERT_EQ(S_OK, (createObject<ITexturePageSet, OnePage>(pages.put())));
        BlockSplitJob job{importTextureBlockParams(), model_, cameras};
        // With at most 150 of the 800 triangles in a block, the split needs at least 6 blocks; the
        // tests rely on more than 2.
        job.params.maxBlockTriangles = 150;
        Holder<IBlockSplitJobObject> jobObject;
        ASSERT_EQ(S_OK, createBlockSplitJobObject(jobObject.put(), job));
        Holder<IPartLabelMapLoader> loader;
        ASSERT_EQ(S_OK, createModelLabelMapLoader(loader.put(), model_.get(), 1));
        context_.model = model_;
        context_.cameraSet = cameras;
        // The context holds its own references, so these locals may end with SetUp.
        context_.atlas = Holder<IUnknown>(pages.get());
        context_.blockJob = Holder<IUnknown>(jobObject.get());
        context_.partLoader = Holder<IUnknown>(loader.get());
        // The low half says 3 and the high half 7, so reading the wrong half would keep a
        // different number of cameras.
        context_.budget.passLimit = (std::uint64_t{7} << 32) | 3;
        // The part's block loops run on the whole team, as a pass run alone
        // hands it.
        context_.team = ParallelTeam::whole();
    }
    virtual bool seenFromAbove() const { return false; }
    void TearDown() override
    {
        // The context lets go of its references first, then the fixture's own holders follow. The
        // base fixture goes last because the model was created over its cache_.
        releasePassContextReferences(context_);
        map_.reset();
        model_.reset();
        ModelStoreTest::TearDown();
    }

    Holder<IReconstruction> model_;
    Holder<IPartTextureMap> map_;
    TexturingPassContext context_{};
};

TEST_F(TexturingPartTest, PreparedBlocksCoverThePartsTexelsInsideTheirTurnedBoxes)
{
    Holder<ITexturingPart> part;
    ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
    EXPECT_EQ((kGrid + 1) * (kGrid + 1), part->vertexCount());
    EXPECT_EQ(kTexturingPartConstant, part->partConstant());
    // Measured before loading; the atlas map then adds 8 * 441 + 12 * 800 = 13128 bytes.
    const std::uint64_t unloaded = part->estimatePartMemory();
    ASSERT_EQ(S_OK, part->loadTexturingPart());
    ASSERT_EQ(S_OK, part->prepareTexturingPartForModel());
    const std::uint32_t blocks = part->partBlockCount();
    ASSERT_GT(blocks, 2u);
    // The loaded atlas map counts: 8 bytes a point, 12 a triangle.
    EXPECT_EQ(unloaded + 8 * (kGrid + 1) * (kGrid + 1) + 12 * 2 * kGrid * kGrid, part->estimatePartMemory());
    Holder<ITexturingPartState> state;
    ASSERT_EQ(S_OK, part->QueryInterface(iidOf<ITexturingPartState>(), reinterpret_cast<void**>(state.put())));
    ASSERT_EQ(blocks, state->blockOrder().size());
    for (std::uint32_t j = 0; j < blocks; ++j)
        EXPECT_EQ(j, state->blockOrder().data()[j]);
    EXPECT_EQ(blocks, state->cameraSelection().keptCameras.size());

    // The whole part's texels, sampled from its own atlas map.
    Holder<IUvMap> whole;
    ASSERT_EQ(S_OK, buildAtlasLabelMap(whole.put(), 1, map_.get()));
    std::vector<std::uint32_t> all(2 * kGrid * kGrid);
    for (std::uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    // One block spans all 800 triangles in their own order, so the reference is sampled without
    // any splitting or cropping.
    const TexelBlockSpan span{0, std::uint32_t(all.size())};
    Holder<ITexelBlockLayout> layout;
    ASSERT_EQ(S_OK, createTexelBlockLayout(layout.put(), &span, 1, all.data(), std::uint32_t(all.size())));
    Holder<IModelObject> stored;
    ASSERT_EQ(S_OK, model_->getModel(0, stored.put()));
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, stored->loadMesh(mesh.put()));
    Holder<ITexelSampleSet> reference;
    ASSERT_EQ(S_OK, createTexelSampleSet(reference.put(), 64, whole.get(), layout.get(), mesh.get()));
    const auto referencePlaces = texelPlaces(reference.get());
    // Keeps the coverage check at the end from passing on an empty or tiny reference.
    ASSERT_GT(referencePlaces.size(), 1000u);

    double m[9];
    model_->getRegionRotation(m);
    // Texels are matched by atlas place, since their indices differ between a block's set and the
    // reference. The set also merges places that several blocks share.
    std::set<std::pair<std::int64_t, std::int64_t>> covered;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        PreparedTextureBlock block;
        ASSERT_EQ(S_OK, part->prepareBlock(b, block));
        ASSERT_TRUE(block.texels && block.mesh && block.uvMap);
        // Compared exactly: the frame must carry the model's rotation unchanged, row by row.
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(m[k], block.frame[k]);
        std::uint32_t count = 0;
        SurfaceTexel* texels = nullptr;
        ASSERT_EQ(S_OK, block.texels->GetTexels(&count, &texels));
        const auto places = texelPlaces(block.texels.get());
        std::uint32_t inside = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const SurfaceTexel& q = texels[i];
            // The rows of m times the point, with no origin applied. Texel points and box corners
            // must therefore be relative to the same origin, or (40, -7, 3) would push them apart.
            const double turned[3] = {m[0] * q.x + m[1] * q.y + m[2] * q.z, m[3] * q.x + m[4] * q.y + m[5] * q.z,
                                      m[6] * q.x + m[7] * q.y + m[8] * q.z};
            bool in = true;
            for (int k = 0; k < 3; ++k)
                in = in && turned[k] >= block.boxMin[k] - 1e-4 && turned[k] <= block.boxMax[k] + 1e-4;
            if (in) {
                ++inside;
                covered.insert(places[i]);
            }
        }
        // The crop keeps the box's surface; only texels of its edge
        // triangles' margins fall outside.
        EXPECT_GT(inside, count / 2) << "block " << b;
    }
    std::uint32_t missing = 0;
    for (const auto& place : referencePlaces)
        missing += covered.count(place) ? 0 : 1;
    // Up to 1 % of the places may be missed, which is 33 for 3300 texels.
    EXPECT_LE(missing, referencePlaces.size() / 100);
    PreparedTextureBlock past;
    EXPECT_EQ(E_INVALIDARG, part->prepareBlock(blocks, past));
}

TEST_F(TexturingPartTest, OpeningAndLoadingReportTheirFailures)
{
    Holder<ITexturingPart> part;
    EXPECT_EQ(E_POINTER, openTexturingPart(nullptr, 0, context_));
    // The model has a single part, so index 1 is past the end; a failed open leaves the holder
    // empty.
    EXPECT_TRUE(FAILED(openTexturingPart(part.put(), 1, context_)));
    EXPECT_FALSE(part);
    // A loader over a part without texture coordinates.
    Holder<IModelObject> stored;
    ASSERT_EQ(S_OK, model_->getModel(0, stored.put()));
    // Opening still succeeds without the texture map. Loading is the step that needs it, and its
    // failure leaves the part with no blocks.
    ASSERT_EQ(S_OK, queryModelPart(stored.get())->removeTextureMap());
    ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
    EXPECT_EQ(E_INVALIDARG, part->loadTexturingPart());
    EXPECT_EQ(0u, part->partBlockCount());
}

TEST_F(TexturingPartTest, APartWithoutBlocksStillGetsItsCameraSelection)
{
    // Prepared before any plan exists: no block state, an empty block
    // order, and the selection made from the part's budget and cameras.
    context_.budget.imageCacheBytes = 12345;
    Holder<ITexturingPart> part;
    ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
    ASSERT_EQ(S_OK, part->prepareTexturingPartForModel());
    EXPECT_EQ(0u, part->partBlockCount());
    Holder<ITexturingPartState> state;
    ASSERT_EQ(S_OK, part->QueryInterface(iidOf<ITexturingPartState>(), reinterpret_cast<void**>(state.put())));
    EXPECT_EQ(0u, state->blockOrder().size());
    EXPECT_EQ(12345u, state->cameraSelection().imageCacheBytes);
    EXPECT_EQ(context_.cameraSet.get(), state->cameraSelection().cameras.get());
    PreparedTextureBlock block;
    EXPECT_EQ(E_INVALIDARG, part->prepareBlock(0, block));
    Holder<IAtlasPage> page;
    EXPECT_EQ(E_INVALIDARG, state->blockPage(0, page.put()));
    BlockCameraState blockState;
    InterfaceArray<IAtlasPage> none;
    // An empty page array has no entry 0, so initialising a block's state directly refuses the
    // index too.
    EXPECT_EQ(E_INVALIDARG, initBlockCameraState(blockState, none, 0));
}

// Puts the same part under the seven overhead cameras. The base SetUp picks them through
// seenFromAbove; this one adds the pass's camera records, which the preparation needs once blocks
// have candidates.
class SeenTexturingPartTest : public TexturingPartTest {
protected:
    bool seenFromAbove() const override { return true; }
    void SetUp() override
    {
        TexturingPartTest::SetUp();
        // The pass's records of the seven cameras in world coordinates:
        // the description maps M (p - origin), so R_w = R M and
        // t_w = t - R M origin.
        double m[9];
        model_->getRegionRotation(m);
        const double origin[3] = {40, -7, 3};
        ASSERT_EQ(S_OK, resizeTexturingCameraArray(context_.cameras, 7));
        for (std::int32_t c = 0; c < 7; ++c) {
            CameraDescription d;
            ASSERT_EQ(S_OK, context_.cameraSet->GetCameraDescription(c, nullptr, 1, &d));
            TexturingCamera& record = context_.cameras[std::uint64_t(c)];
            record = TexturingCamera{};
            std::memcpy(record.projection, d.undistortedMatrix.m, sizeof record.projection);
            const double t[3] = {d.translation.x, d.translation.y, d.translation.z};
            // `rm` is element (i, j) of R M, with M stored row by row, while `shift` gathers row i
            // of R M origin in the same loop. As a check, a world point at the origin maps to
            // exactly t, as the description does for p = origin.
            for (int i = 0; i < 3; ++i) {
                double shift = 0;
                for (int j = 0; j < 3; ++j) {
                    double rm = 0;
                    for (int k = 0; k < 3; ++k)
                        rm += d.rotation(i, k) * m[3 * k + j];
                    record.rotation[3 * i + j] = rm;
                    shift += rm * origin[j];
                }
                record.translation[i] = t[i] - shift;
            }
            record.width = d.width;
            record.height = d.height;
            record.weight = 1;
        }
    }

    // Camera c observes every vertex of the part `repeats[c]` times.
    void observeEveryVertex(const std::uint32_t (&repeats)[7], std::uint32_t cameraCount = 7)
    {
        Holder<IModelObject> stored;
        ASSERT_EQ(S_OK, model_->getModel(0, stored.put()));
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, stored->loadMesh(mesh.put()));
        Float4* positions = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, mesh->getPositions(&positions, &count));
        const double* o = mesh->getOrigin();
        std::vector<Float4> points(count);
        // Observed points are in world coordinates, so the part's origin is added back; the sum is
        // made in double and narrowed once.
        for (std::uint32_t i = 0; i < count; ++i)
            points[i] = {float(positions[i].x + o[0]), float(positions[i].y + o[1]), float(positions[i].z + o[2]), 1};
        std::vector<CameraObservationEntry> table(cameraCount);
        std::vector<std::uint32_t> list;
        for (std::uint32_t c = 0; c < cameraCount; ++c) {
            // `repeats` has 7 entries, so any camera past them observes each vertex once.
            const std::uint32_t r = c < 7 ? repeats[c] : 1;
            // An entry gives the start and length of the camera's slice of `list`. With 441
            // vertices and repeats 1, 3, 0, the slices start at 0, 441 and 1764 and hold 441, 1323
            // and 0 indices.
            table[c] = {0, c, std::uint32_t(list.size()), r * count};
            for (std::uint32_t k = 0; k < r; ++k)
                for (std::uint32_t i = 0; i < count; ++i)
                    list.push_back(i);
        }
        Holder<ICameraObservationSource> source;
        // These arrays end with this function while the source stays in context_, so the source
        // must not depend on them afterwards.
        ASSERT_EQ(S_OK, createCameraObservationSource(source.put(), table.data(), cameraCount, points.data(), count,
                                                      list.data(), std::uint32_t(list.size())));
        context_.observations = Holder<IUnknown>(source.get());
    }

    // The cameras of every block's kept records, in order.
    std::vector<std::vector<std::uint32_t>> keptCameras(ITexturingPart* part)
    {
        Holder<ITexturingPartState> state;
        EXPECT_EQ(S_OK, part->QueryInterface(iidOf<ITexturingPartState>(), reinterpret_cast<void**>(state.put())));
        std::vector<std::vector<std::uint32_t>> out(part->partBlockCount());
        for (std::uint32_t b = 0; b < part->partBlockCount(); ++b) {
            Holder<IAtlasPage> page;
            EXPECT_EQ(S_OK, state->blockPage(b, page.put()));
            std::uint32_t count = 0;
            const ImageWindowRecord* records = nullptr;
            EXPECT_EQ(S_OK, page->GetWindowRecords(&count, &records));
            // Holds only after the preparation, which cuts the page's window records down to the
            // kept count; before it, a page still lists all its candidates.
            EXPECT_EQ(count, state->cameraSelection().keptCameras.data()[b]);
            for (std::uint32_t i = 0; i < count; ++i)
                out[b].push_back(records[i].camera);
        }
        return out;
    }
};

TEST_F(SeenTexturingPartTest, BlocksKeepTheirFirstCamerasUpToTheLowHalfOfThePassLimit)
{
    // The pass limit's low 32 bits (3) cut the seven candidates; its high
    // half (7) would keep five.
    Holder<ITexturingPart> part;
    ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
    ASSERT_EQ(S_OK, part->loadTexturingPart());
    const std::uint32_t blocks = part->partBlockCount();
    ASSERT_GT(blocks, 2u);
    Holder<ITexturingPartState> state;
    ASSERT_EQ(S_OK, part->QueryInterface(iidOf<ITexturingPartState>(), reinterpret_cast<void**>(state.put())));
    std::vector<std::uint32_t> before(blocks);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        Holder<IAtlasPage> page;
        ASSERT_EQ(S_OK, state->blockPage(b, page.put()));
        const ImageWindowRecord* records = nullptr;
        ASSERT_EQ(S_OK, page->GetWindowRecords(&before[b], &records));
        // Loading alone leaves all seven cameras as candidates; the cut comes with the
        // preparation.
        EXPECT_EQ(7u, before[b]) << "block " << b;
    }
    ASSERT_EQ(S_OK, part->prepareTexturingPartForModel());
    for (std::uint32_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(3u, state->cameraSelection().keptCameras.data()[b]);
        PreparedTextureBlock block;
        ASSERT_EQ(S_OK, part->prepareBlock(b, block));
        EXPECT_EQ(3u, block.footprintCount);
    }
}

TEST_F(SeenTexturingPartTest, BlocksKeepTheCamerasThatObserveMostOfTheirBoxFirst)
{
    // All seven cameras see the plane from the same height, so a camera's
    // primary score is its number of observations inside the block's
    // doubled box. Cameras 2 and 4 observe nothing and come last; the five
    // observing cameras are kept whatever the pass limit's high half.
    const std::uint32_t repeats[7] = {1, 3, 0, 2, 0, 5, 4};
    observeEveryVertex(repeats);
    struct Case {
        std::uint32_t limit;
        std::vector<std::uint32_t> kept;
    };
    // Limits of 3 and 2 shorten the list of five. A limit of 7 shortens nothing, yet cameras 2 and
    // 4 still drop out.
    const Case cases[] = {{3, {5, 6, 1}}, {7, {5, 6, 1, 3, 0}}, {2, {5, 6}}};
    for (const Case& c : cases) {
        context_.budget.passLimit = (std::uint64_t{1} << 32) | c.limit;
        Holder<ITexturingPart> part;
        // Each limit gets a newly opened part, as the context is handed over at opening.
        ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
        ASSERT_EQ(S_OK, part->loadTexturingPart());
        ASSERT_GT(part->partBlockCount(), 2u);
        ASSERT_EQ(S_OK, part->prepareTexturingPartForModel());
        const auto kept = keptCameras(part.get());
        for (std::uint32_t b = 0; b < kept.size(); ++b)
            EXPECT_EQ(c.kept, kept[b]) << "limit " << c.limit << ", block " << b;
    }
}

TEST_F(SeenTexturingPartTest, WithoutObservationsTheNearestOverheadCameraComesFirst)
{
    // Every camera looks straight down from 5 units; the facing-over-depth
    // sum favours the camera closest above the middle of the block's
    // vertices.
    context_.budget.passLimit = 7;
    Holder<ITexturingPart> part;
    ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
    ASSERT_EQ(S_OK, part->loadTexturingPart());
    ASSERT_EQ(S_OK, part->prepareTexturingPartForModel());
    const auto kept = keptCameras(part.get());
    Holder<ITexturingPartState> state;
    ASSERT_EQ(S_OK, part->QueryInterface(iidOf<ITexturingPartState>(), reinterpret_cast<void**>(state.put())));
    double m[9];
    model_->getRegionRotation(m);
    std::set<std::uint32_t> firsts;
    for (std::uint32_t b = 0; b < kept.size(); ++b) {
        // Seven candidates under a limit of 7 still keep only five.
        ASSERT_EQ(5u, kept[b].size()) << "block " << b;
        Holder<IAtlasPage> page;
        ASSERT_EQ(S_OK, state->blockPage(b, page.put()));
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, page->loadMesh(mesh.put()));
        Float4* p = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, mesh->getPositions(&p, &count));
        ASSERT_GT(count, 0u);
        // Mesh positions are relative to the part's origin, as the camera descriptions expect, so
        // turning them by m is enough to compare them with a camera's x.
        double middle = 0;
        for (std::uint32_t i = 0; i < count; ++i)
            middle += (m[0] * p[i].x + m[1] * p[i].y + m[2] * p[i].z) / count;
        // Camera c is above x = 0.2 + 0.1 c of the model frame.
        const double nearest = std::clamp(std::round((middle - 0.2) / 0.1), 0.0, 6.0);
        // One camera either way is accepted, since the score is a sum over the vertices and not a
        // distance from their mean.
        EXPECT_NEAR(nearest, double(kept[b][0]), 1.0) << "block " << b << " middle " << middle;
        firsts.insert(kept[b][0]);
    }
    // Fails if one fixed camera came first in every block.
    EXPECT_GT(firsts.size(), 1u);
}

TEST_F(SeenTexturingPartTest, BadObservationsOrCameraRecordsFailThePreparation)
{
    const std::uint32_t repeats[7] = {1, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char* name;
        std::uint32_t observedCameras; // 0: no observations
        std::uint32_t cameraRecords;
        HRESULT expected;
    };
    const Case cases[] = {
        {"an observation table of another camera count", 8, 7, E_FAIL},
        {"candidates past the camera records", 0, 5, E_INVALIDARG},
        {"no camera records at all", 0, 0, E_POINTER},
    };
    for (const Case& c : cases) {
        context_.observations.reset();
        if (c.observedCameras)
            observeEveryVertex(repeats, c.observedCameras);
        TexturingCameraArray records;
        // Copies the leading records while context_.cameras still owns them. The full array is
        // then parked in `all` and moved back after the case, so that the next one starts from
        // seven records again.
        ASSERT_EQ(S_OK, records.assign(context_.cameras.data(), c.cameraRecords));
        TexturingCameraArray all = std::move(context_.cameras);
        context_.cameras = std::move(records);
        Holder<ITexturingPart> part;
        ASSERT_EQ(S_OK, openTexturingPart(part.put(), 0, context_));
        // Loading succeeds in all three cases; the records and the observation table are judged by
        // the preparation.
        ASSERT_EQ(S_OK, part->loadTexturingPart());
        EXPECT_EQ(c.expected, part->prepareTexturingPartForModel()) << c.name;
        context_.cameras = std::move(all);
    }
    // Something that is not an observation source is refused at opening.
    context_.observations = Holder<IUnknown>(context_.model.get());
    Holder<ITexturingPart> part;
    EXPECT_EQ(E_NOINTERFACE, openTexturingPart(part.put(), 0, context_));
}

} // namespace
} // namespace vm
