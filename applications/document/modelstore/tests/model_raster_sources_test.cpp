/*
 * Draws stored parts through the adapters that sit between the model store and the rasteriser.
 * Pages go from a texture page table through an element source into a PartElementSet, a mesh goes
 * through an array source into a SharedResourceHolder, and a texture map goes through
 * PartTextureMapSource; renderTextured and renderDepth then read from these. The scene is small
 * enough to give each pixel a known colour and depth. Each holder that is filled here has to be
 * released again, after the last pass that uses its record.
 */
#include "applications/document/modelstore/model_raster_sources.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;
using testing::streamBytes;
using testing::streamOver;

// The largest finite float, so a pixel that still has this depth was not drawn.
constexpr float kFar = 3.4028235e38f;
constexpr std::uint32_t kSize = 8; // the target is kSize x kSize pixels
constexpr std::uint32_t kPageSize = 4;

// With both matrices the identity, mesh x and y are pixel positions on the target and z is the
// depth that gets written. The tests can therefore work out by hand which triangle covers a pixel.
RasterView orthographicView()
{
    RasterView view;
    initRasterView(view, 1000.0f, Matrix4f::identity(), Matrix4f::identity(), kSize, kSize, 0, nullptr);
    return view;
}

// A stored part mesh: two interior triangles covering the target at depth
// 1, and a seam triangle over the upper left half at depths down to 0.5.
Holder<IPartMesh> storedQuad()
{
    // Positions and triangles are replaced, but the sample's layout words stay. The new lists have
    // to fit them: 5 vertices as 3 interior, 1 boundary and 1 slack, and 3 triangles as 2 interior
    // and 1 slack, with the slack ones last.
    testing::MeshContent m = testing::sampleMesh();
    const float s = static_cast<float>(kSize);
    m.positions = {{0, 0, 1, 0}, {s, 0, 1, 0}, {0, s, 1, 0}, {s, s, 1, 0}, {0, 0, 0.5f, 0}};
    m.triangles = {{{0, 1, 2}}, {{1, 3, 2}}, {{3, 4, 2}}};
    Holder<IPartMesh> mesh;
    Holder<IStream> stream = streamOver(testing::meshBlock(m, kPartMeshVersion));
    EXPECT_EQ(S_OK, loadPartMesh(mesh.put(), stream.get(), false));
    return mesh;
}

// The part's texture map block: pages 1 and 2; triangle 0 reads page 1 at
// uv (0, 1), which lands on texel (0, 0); triangle 1 page 2 at uv (1, 0),
// clamped to texel (3, 3); the seam triangle page 1.
Holder<IPartTextureMap> storedMap(std::uint32_t firstPage, std::uint32_t pageCount)
{
    // The layout takes the page count before the first page, the reverse of this function's
    // parameters.
    const TextureMapLayout layout{2, kPageSize, pageCount, firstPage};
    const std::vector<TextureUv> uvs = {{0, 1}, {1, 0}};
    // The three corners of a record share one coordinate, so a triangle has a single texel as its
    // colour and interpolation cannot blur the expected value.
    const std::vector<TextureTriangle> records = {{1, {0, 0, 0}}, {2, {1, 1, 1}}, {1, {0, 0, 0}}};
    Holder<IPartTextureMap> map;
    Holder<IStream> stream = streamOver(testing::textureMapBlockV7(layout, uvs, records));
    EXPECT_EQ(S_OK, readTextureMap(map.put(), stream.get()));
    return map;
}

std::uint32_t texel(IRasterImage* page, std::uint32_t x, std::uint32_t y)
{
    // Rows follow one another without padding, at 4 bytes a pixel. The top byte is forced to 255
    // because the expected colours of the pass are opaque whatever the page holds there.
    return static_cast<const std::uint32_t*>(page->getPixels())[y * page->getWidth() + x] | 0xFF000000u;
}

class ModelRasterSourcesTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, as the table is created over its cache_. Layer 0 is
        // added here because a page can be stored only in a layer that the table already has.
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createGuidObject(key_.put(), GUID{0x6606, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}));
        ASSERT_EQ(S_OK, createTexturePageTable(written_.put(), cache_.get(), key_.get()));
        ASSERT_EQ(S_OK, written_.queryTo(writer_));
        ASSERT_EQ(S_OK, writer_->addLayer(0));
    }

    // The table as a project reopens it: read back from its block over the
    // same store.
    Holder<ITexturePageTable> reopenedTable()
    {
        Holder<IStream> out;
        EXPECT_EQ(S_OK, createPagedMemoryStream(out.put()));
        EXPECT_EQ(S_OK, written_->writeTexturePageTable(out.get()));
        Holder<ITexturePageTable> table;
        Holder<IStream> in = streamOver(streamBytes(out.get()));
        EXPECT_EQ(S_OK, readTexturePageTable(table.put(), cache_.get(), key_.get(), in.get()));
        return table;
    }

    Holder<IGuidValue> key_;
    Holder<ITexturePageTable> written_;
    Holder<ITexturePageWriter> writer_;
};

struct Target {
    std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(kSize * kSize, 0);
    std::vector<float> depth = std::vector<float>(kSize * kSize, kFar);
};

TEST_F(ModelRasterSourcesTest, TexturedPassDrawsStoredPagesThroughTheAdapters)
{
    Holder<IRasterImage> page1 = testing::patternImage(kPageSize, 11);
    Holder<IRasterImage> page2 = testing::patternImage(kPageSize, 77);
    // Page 0 is never stored: the pass must ask for the map's pages only.
    ASSERT_EQ(S_OK, writer_->storePage(0, 1, page1.get()));
    ASSERT_EQ(S_OK, writer_->storePage(0, 2, page2.get()));
    // The page is deleted before the table is written out, and the count still comes back as 3:
    // deleting empties an entry but does not shorten the table. The pass therefore meets a page
    // that is within the count and yet cannot be loaded.
    ASSERT_EQ(S_OK, writer_->deletePage(0, 2));
    Holder<ITexturePageTable> table = reopenedTable();
    ASSERT_EQ(3u, table->getPageCount());

    Holder<IPartElementSource> source;
    ASSERT_EQ(S_OK, createTexturePageSource(source.put(), table.get()));
    EXPECT_EQ(1u, source->GetElementCount());
    Holder<IPartElementSet> pages;
    ASSERT_EQ(S_OK, createPartElementSet(pages.put(), source.get()));

    Holder<IMeshArraySource> meshSource;
    // The temporary holder of the mesh ends with this statement, and that of the map with its own
    // below. The adapters have to keep references themselves for the passes that follow.
    ASSERT_EQ(S_OK, createPartMeshArraySource(meshSource.put(), storedQuad().get()));
    SharedResourceHolder holder;
    // Mode 0 takes the interior triangles only, which leaves the nearer seam triangle out of the
    // picture.
    ASSERT_EQ(S_OK, initSharedResourceHolder(holder, 0, meshSource.get()));
    PartTextureMapSource map(storedMap(1, 2).get());
    const RasterView view = orthographicView();

    // Page 2 is missing from the store: the pass fails with the store's
    // answer and draws nothing.
    Target failed;
    Holder<IRasterImage> probe;
    // The table is asked directly first, so that the pass can be held to the same error code and
    // not just to some failure.
    const HRESULT missing = table->loadPage(0, 2, probe.put());
    ASSERT_TRUE(FAILED(missing));
    EXPECT_EQ(missing, renderTextured(view, 0, 0, nullptr, meshRecordOf(holder), pages.get(), &map,
                                      failed.colours.data(), failed.depth.data()));
    EXPECT_EQ(std::vector<std::uint32_t>(kSize * kSize, 0), failed.colours);

    // Stored again, it is read from the store by the next pass over the same
    // set.
    ASSERT_EQ(S_OK, writer_->storePage(0, 2, page2.get()));
    Target t;
    ASSERT_EQ(S_OK, renderTextured(view, 0, 0, nullptr, meshRecordOf(holder), pages.get(), &map, t.colours.data(),
                                   t.depth.data()));
    const std::uint32_t upper = texel(page1.get(), 0, 0);
    const std::uint32_t lower = texel(page2.get(), kPageSize - 1, kPageSize - 1);
    // If the two texels were equal, the loop below could not tell the triangles apart.
    ASSERT_NE(upper, lower);
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
            SCOPED_TRACE(::testing::Message() << x << ", " << y);
            const std::uint32_t at = y * kSize + x;
            // The seam triangle (nearer) is not part of the holder's mesh.
            EXPECT_FLOAT_EQ(1.0f, t.depth[at]);
            // Pixel centres with x + y = kSize lie on the shared edge.
            const std::uint32_t sum = x + y + 1;
            // The sum is that of the pixel centre, (x + 0.5) + (y + 0.5). Pixel (0, 0) gives 1 and
            // lies in triangle 0, (7, 7) gives 15 and lies in triangle 1, and (3, 4) gives 8,
            // right on the edge, where either triangle may own the pixel.
            if (sum < kSize)
                EXPECT_EQ(upper, t.colours[at]);
            else if (sum > kSize)
                EXPECT_EQ(lower, t.colours[at]);
            else
                EXPECT_TRUE(t.colours[at] == upper || t.colours[at] == lower);
        }
    releaseSharedResourceHolder(holder);
}

TEST_F(ModelRasterSourcesTest, PassesOnSeveralThreadsShareTheStoredPages)
{
    Holder<IRasterImage> page1 = testing::patternImage(kPageSize, 11);
    Holder<IRasterImage> page2 = testing::patternImage(kPageSize, 77);
    ASSERT_EQ(S_OK, writer_->storePage(0, 1, page1.get()));
    ASSERT_EQ(S_OK, writer_->storePage(0, 2, page2.get()));
    Holder<ITexturePageTable> table = reopenedTable();
    Holder<IPartElementSource> source;
    ASSERT_EQ(S_OK, createTexturePageSource(source.put(), table.get()));
    Holder<IPartElementSet> pages;
    ASSERT_EQ(S_OK, createPartElementSet(pages.put(), source.get()));
    Holder<IMeshArraySource> meshSource;
    ASSERT_EQ(S_OK, createPartMeshArraySource(meshSource.put(), storedQuad().get()));
    SharedResourceHolder holder;
    ASSERT_EQ(S_OK, initSharedResourceHolder(holder, 0, meshSource.get()));
    Holder<IPartTextureMap> stored = storedMap(1, 2);
    const RasterView view = orthographicView();
    // The threads share this record and the page set, while each has its own map adapter and its
    // own target. No page is loaded beforehand, so the first loads can run into each other.
    const MeshRecord record = meshRecordOf(holder);

    Target t[4];
    // Starting from E_FAIL, a slot that its worker never fills shows up as an error.
    HRESULT results[4] = {E_FAIL, E_FAIL, E_FAIL, E_FAIL};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            PartTextureMapSource map(stored.get());
            results[i] = renderTextured(view, 0, 0, nullptr, record, pages.get(), &map, t[i].colours.data(),
                                        t[i].depth.data());
        });
    // The joins come before the results are read and before the holder is released, since the
    // workers use its record until they end.
    for (std::thread& w : workers)
        w.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(S_OK, results[i]);
        EXPECT_EQ(t[0].colours, t[i].colours);
    }
    EXPECT_EQ(texel(page1.get(), 0, 0), t[0].colours[0]);
    EXPECT_EQ(texel(page2.get(), kPageSize - 1, kPageSize - 1), t[0].colours[kSize * kSize - 1]);
    releaseSharedResourceHolder(holder);
}

TEST_F(ModelRasterSourcesTest, EveryLayerOfAPageIsOneElement)
{
    // The second layer raises the element count to 2 while the part count stays at 1: elements are
    // layers and parts are pages.
    ASSERT_EQ(S_OK, writer_->addLayer(0x700000000ull)); // a BGRA layer with another descriptor
    Holder<IRasterImage> layer0 = testing::patternImage(kPageSize, 3);
    Holder<IRasterImage> layer1 = testing::patternImage(kPageSize, 200);
    ASSERT_EQ(S_OK, writer_->storePage(0, 0, layer0.get()));
    ASSERT_EQ(S_OK, writer_->storePage(1, 0, layer1.get()));
    Holder<ITexturePageTable> table = reopenedTable();
    Holder<IPartElementSource> source;
    ASSERT_EQ(S_OK, createTexturePageSource(source.put(), table.get()));
    EXPECT_EQ(1u, source->GetPartCount());
    EXPECT_EQ(2u, source->GetElementCount());
    Holder<IPartElementSet> pages;
    ASSERT_EQ(S_OK, createPartElementSet(pages.put(), source.get()));
    // Claims are counted. This one is given back after the loop, and the one that comes with each
    // GetElement is given back inside it.
    ASSERT_EQ(S_OK, pages->EnsureLoaded(0, 1));
    for (std::uint32_t layer : {0u, 1u}) {
        Holder<IUnknown> element;
        ASSERT_EQ(S_OK, pages->GetElement(layer, 0, element.put()));
        Holder<IRasterImage> image;
        ASSERT_EQ(S_OK, element.queryTo(image));
        EXPECT_TRUE(testing::samePixels(layer == 0 ? layer0.get() : layer1.get(), image.get()));
        EXPECT_EQ(S_OK, pages->ReleaseRange(0, 1));
    }
    EXPECT_EQ(S_OK, pages->ReleaseRange(0, 1));

    // Straight from the source: a page past the table is the table's refusal.
    IUnknown* element = reinterpret_cast<IUnknown*>(1);
    EXPECT_TRUE(FAILED(source->LoadElement(0, 1, &element)));
    EXPECT_EQ(nullptr, element);
    EXPECT_EQ(E_POINTER, source->LoadElement(0, 0, nullptr));
    EXPECT_EQ(E_POINTER, createTexturePageSource(source.put(), nullptr));
}

TEST_F(ModelRasterSourcesTest, MeshCountsFollowTheLayoutWordsInBothModes)
{
    Holder<IPartMesh> mesh = storedQuad();
    Holder<IMeshArraySource> source;
    ASSERT_EQ(S_OK, createPartMeshArraySource(source.put(), mesh.get()));
    const Vector4f* vertices = nullptr;
    std::uint32_t vc[4] = {};
    ASSERT_EQ(S_OK, source->GetVertexArray(&vertices, vc));
    // The total comes first, then interior, boundary and slack: 5 = 3 + 1 + 1. The triangle words
    // below follow the same pattern without a boundary part, 3 = 2 + 1.
    EXPECT_EQ((std::vector<std::uint32_t>{5, 3, 1, 1}), std::vector<std::uint32_t>(vc, vc + 4));
    const MeshTriangle* triangles = nullptr;
    std::uint32_t tc[3] = {};
    ASSERT_EQ(S_OK, source->GetTriangleArray(&triangles, tc));
    EXPECT_EQ((std::vector<std::uint32_t>{3, 2, 1}), std::vector<std::uint32_t>(tc, tc + 3));
    EXPECT_EQ(0.5f, vertices[4].z);
    EXPECT_EQ(4u, triangles[2].v[1]);

    // Mode 1 takes every slot, so the depth pass also draws the seam
    // triangle; any other mode the interior and boundary vertices and the
    // interior triangles only.
    const RasterView view = orthographicView();
    for (std::uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        SharedResourceHolder holder;
        ASSERT_EQ(S_OK, initSharedResourceHolder(holder, mode, source.get()));
        EXPECT_EQ(mode == 1 ? 5u : 4u, holder.vertexCount);
        EXPECT_EQ(mode == 1 ? 3u : 2u, holder.triangleCount);
        std::vector<float> depth(kSize * kSize, kFar);
        ASSERT_EQ(S_OK, renderDepth(view, meshRecordOf(holder), depth.data()));
        // The seam triangle's depth is 0.5 + y / 16, so a pixel in row 1, with its centre at y =
        // 1.5, gets about 0.59, below the 0.75 tested. The farthest depth stays 1 in both modes,
        // because the quad covers the whole target and the seam triangle only part of it.
        const float nearest = *std::min_element(depth.begin(), depth.end());
        const float farthest = *std::max_element(depth.begin(), depth.end());
        EXPECT_FLOAT_EQ(1.0f, farthest);
        if (mode == 1)
            EXPECT_LT(nearest, 0.75f);
        else
            EXPECT_FLOAT_EQ(1.0f, nearest);
        releaseSharedResourceHolder(holder);
    }

    // The normals of the stored interior: +z with one or two triangles a
    // vertex, all facing the same way.
    SharedResourceHolder holder;
    CountedBuffer<Vector4f> normals;
    ASSERT_EQ(S_OK, computeMeshNormals(source.get(), holder, normals));
    ASSERT_EQ(4u, normals.size());
    for (std::uint32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        EXPECT_FLOAT_EQ(0.0f, normals[v].x);
        EXPECT_FLOAT_EQ(0.0f, normals[v].y);
        EXPECT_FLOAT_EQ(1.0f, normals[v].z);
        // Vertices 1 and 2 belong to both triangles: two equal unit normals add up to length 2,
        // and 2 / 2 is 1. Vertices 0 and 3 have one triangle each, 1 / 1.
        EXPECT_FLOAT_EQ(1.0f, normals[v].w); // triangle count / length of the sum
    }
    releaseSharedResourceHolder(holder);

    EXPECT_EQ(E_POINTER, source->GetVertexArray(nullptr, vc));
    EXPECT_EQ(E_POINTER, createPartMeshArraySource(source.put(), nullptr));
}

TEST(PartTextureMapSource, ReadsTheMapAndAnswersEmptyWithoutOne)
{
    // First page 5 and count 3 differ from each other, so swapped getters would be noticed. The
    // records still name pages 1 and 2, as the adapter passes them on unchanged.
    Holder<IPartTextureMap> stored = storedMap(5, 3);
    PartTextureMapSource map(stored.get());
    EXPECT_EQ(5u, map.getFirstPage());
    EXPECT_EQ(3u, map.getTexturePageCount());
    const float* uvs = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, map.getUvs(&uvs, &count));
    // The count is in coordinate pairs while the pointer is to single floats, hence twice the
    // count.
    EXPECT_EQ((std::vector<float>{0, 1, 1, 0}), std::vector<float>(uvs, uvs + 2 * count));
    const TexturePageRecord* records = nullptr;
    ASSERT_EQ(S_OK, map.getTriangleRecords(&records, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(2u, records[1].page);
    EXPECT_EQ(1u, records[1].uv[2]);

    PartTextureMapSource none(nullptr);
    EXPECT_EQ(0u, none.getTexturePageCount());
    // Without a map the page count is simply 0, but asking for the arrays is an error, so a caller
    // cannot take a missing map for an empty one.
    EXPECT_EQ(E_UNEXPECTED, none.getUvs(&uvs, &count));
    EXPECT_EQ(E_POINTER, map.getTriangleRecords(nullptr, &count));
}

} // namespace
} // namespace vm
