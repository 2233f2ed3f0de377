/*
 * Tests how a layered work record turns the colour clusters of its texels into pixels of the page
 * layers, and how such records count cameras, release what they hold and are allocated in arrays.
 * LayeredPages stands in for the page set and FixedClusters for the accumulator; the writer has
 * the clusters reduced, walks the texel layout and asks the pages for images. With K layers to
 * write, cluster t * K + j belongs to texel t and goes to page layer j + 1, while layer 0 is left
 * alone.
 */
#include "applications/texturing/records/layered_work_record.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/texturing/records/tests/records_test_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Pages of side 4 in `layers` layers; page `missing` of layer 2 has no
// image.
class LayeredPages final : public ComObject<LayeredPages, ITexturePageSet> {
public:
    HRESULT init(std::uint32_t layers, std::uint32_t count, std::uint32_t missing)
    {
        images.resize(layers);
        for (std::uint32_t l = 0; l < layers; ++l) {
            images[l].resize(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                if (l == 2 && i == missing)
                    continue;
                VM_RETURN_IF_FAILED(createRgba8Image(4, 4, images[l][i].put()));
                // 64 bytes are the 4 x 4 pixels at 4 bytes each; once they are cleared, a nonzero
                // pixel is one that was written.
                std::memset(images[l][i]->getPixels(), 0, 64);
            }
        }
        return S_OK;
    }
    // The element is y * 4 + x within the page. The image is used unchecked, so the page left out
    // of layer 2 must not be asked for here.
    std::uint32_t texel(std::uint32_t layer, std::uint32_t page, std::uint32_t element)
    {
        return static_cast<std::uint32_t*>(images[layer][page]->getPixels())[element];
    }
    std::uint32_t layerCount() override { return std::uint32_t(images.size()); }
    std::uint32_t textureSide() override { return 4; }
    std::uint32_t textureCount() override { return images.empty() ? 0 : std::uint32_t(images[0].size()); }
    HRESULT countPageReferences() override { return S_OK; }
    HRESULT openPartPages(bool, std::uint32_t) override { return S_OK; }
    HRESULT closePartPages(std::uint32_t) override { return S_OK; }
    HRESULT pageImage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) override
    {
        *out = nullptr;
        // Counted before the range check, so even a request answered with S_FALSE shows up when a
        // test expects none.
        ++requests;
        if (layer >= images.size() || page >= images[layer].size() || !images[layer][page])
            return S_FALSE;
        return images[layer][page].copyTo(out);
    }
    HRESULT finishPages(bool) override { return S_OK; }
    std::uint32_t countDistinctPages(std::uint32_t, const std::uint32_t*) override { return 0; }
    std::uint64_t pageBytes() override { return 0; }

    std::vector<std::vector<Holder<IRasterImage>>> images;
    int requests = 0;
};

// Hands out fixed clusters; counts the reductions.
class FixedClusters final : public ComObject<FixedClusters, ITexelColourAccumulator> {
public:
    std::uint64_t getDataSize() override { return 1000; }
    HRESULT addCameraSamples(const double*, std::int32_t, std::uint32_t, const PixelRect*, const std::uint8_t*,
                             std::uint32_t, const PixelRect*, const DepthGridCell*) override
    {
        return E_FAIL;
    }
    HRESULT reduceColourClusters() override
    {
        ++reductions;
        return reduceResult;
    }
    // The pointer goes straight into the vector, so it holds only until clusters is next resized.
    HRESULT getClusterColours(std::uint32_t* count, const ColourCluster** records) override
    {
        *count = std::uint32_t(clusters.size());
        *records = clusters.data();
        return S_OK;
    }
    std::vector<ColourCluster> clusters;
    int reductions = 0;
    HRESULT reduceResult = S_OK;
};

TEST(LayeredWorkRecordTest, ClustersBecomeTexelsWithTheirSampleCounts)
{
    struct Case {
        ColourCluster cluster;
        std::uint32_t texel;
    };
    // The top byte is the sample count and the lower three are red, green and blue. Colours are
    // clamped to 0 to 255 and their fraction is cut off: 99.95 becomes 0x63, which is 99. The
    // count is not clamped but wraps: 300 becomes 300 - 256 = 44, which is 0x2C.
    for (const Case& c : {Case{{128, 128, 128, 7}, 0x07808080u}, Case{{300, 128, 128, 37}, 0x25FFFFFFu},
                          Case{{-5, 128, 128, 1}, 0x01000000u}, Case{{100, 128, 128, 300}, 0x2C646464u},
                          // Cb 178: B 188.6, G 82.8, R 99.95; Cr 178: B 99.95, G 64.3, R 170.1.
                          Case{{100, 178, 128, 2}, 0x026352BCu}, Case{{100, 128, 178, 2}, 0x02AA4063u}})
        EXPECT_EQ(c.texel, clusterTexel(c.cluster)) << c.cluster.y << " " << c.cluster.cb << " " << c.cluster.cr;
}

TEST(LayeredWorkRecordTest, WritesEachLayerAndSkipsTexelsWithoutAPage)
{
    Holder<LayeredPages> pages;
    ASSERT_EQ(S_OK, (createObject<LayeredPages, LayeredPages>(pages.put(), 3u, 5u, 4u)));
    Holder<LayoutSet> set;
    ASSERT_EQ(S_OK, (createObject<LayoutSet, LayoutSet>(set.put())));
    // Texel 0 at (1, 0) page 0; texel 1 at (2, 0) masked out; texel 2 at
    // (5, 4) page 4, whose layer-2 image is missing; texel 3 at (8, 4)
    // page 5, past the 5 pages; texel 4 at (0, 4) page 3.
    set->blocks = {{0, 0, 4, 1, 0, 1}, {4, 4, 8, 1, 1, 1}, {0, 4, 1, 1, 2, 1}};
    // A row names its first run and its number of runs; a run gives its x within the block, its
    // first texel and its length. Run {1, 0, 2} puts texels 0 and 1 at x 1 and 2, and {4, 3, 1} in
    // the block at x 4 puts texel 3 at 8. Pages are 4 wide and three to a row, so (5, 4) falls on
    // page 3 + 1 = 4.
    set->rows = {{0, 1}, {1, 2}, {3, 1}};
    set->runs = {{1, 0, 2}, {1, 2, 1}, {4, 3, 1}, {0, 4, 1}};
    Holder<FixedClusters> clusters;
    ASSERT_EQ(S_OK, (createObject<FixedClusters, FixedClusters>(clusters.put())));
    // Two clusters for each texel, one per written layer: brightness 10 * t + j and count t + 1,
    // so a value read back names its texel and layer.
    for (int t = 0; t < 5; ++t)
        for (int j = 0; j < 2; ++j)
            clusters->clusters.push_back({float(10 * t + j), 128, 128, float(t + 1)});

    LayeredWorkRecord record;
    record.accumulator = Holder<ITexelColourAccumulator>(clusters.get());
    record.texels = Holder<ITexelSampleSet>(set.get());
    record.atlas = Holder<ITexturePageSet>(pages.get());
    record.layerCount = 2;
    ASSERT_EQ(S_OK, record.mask.reallocate(5));
    const std::uint8_t mask[5] = {1, 0, 1, 1, 1};
    std::memcpy(record.mask.data(), mask, 5);
    ASSERT_EQ(S_OK, writeLayeredTexels(record));
    EXPECT_EQ(1, clusters->reductions);

    auto grey = [](std::uint32_t y, std::uint32_t n) { return y | y << 8 | y << 16 | n << 24; };
    EXPECT_EQ(grey(0, 1), pages->texel(1, 0, 1));
    EXPECT_EQ(grey(1, 1), pages->texel(2, 0, 1));
    EXPECT_EQ(0u, pages->texel(1, 0, 2)); // masked out in every layer
    EXPECT_EQ(0u, pages->texel(2, 0, 2));
    EXPECT_EQ(grey(20, 3), pages->texel(1, 4, 1)); // layer 1 is there, layer 2 not
    EXPECT_EQ(grey(40, 5), pages->texel(1, 3, 0));
    EXPECT_EQ(grey(41, 5), pages->texel(2, 3, 0));
    for (std::uint32_t e = 0; e < 16; ++e) {
        EXPECT_EQ(0u, pages->texel(0, 0, e)); // layer 0 is the second pass's
        EXPECT_EQ(0u, pages->texel(1, 1, e));
        EXPECT_EQ(0u, pages->texel(2, 2, e));
    }

    // A cluster list shorter than the layout: texels past it are skipped.
    clusters->clusters.resize(3);
    // Cleared so that the check below can tell a skipped texel from the 41 written earlier. Three
    // clusters reach only texel 0 and half of texel 1, while texel 4 needs clusters 8 and 9.
    std::memset(pages->images[2][3]->getPixels(), 0, 64);
    ASSERT_EQ(S_OK, writeLayeredTexels(record));
    EXPECT_EQ(0u, pages->texel(2, 3, 0));

    // One layer: K = 0, nothing is asked for or written.
    record.layerCount = 0;
    pages->requests = 0;
    ASSERT_EQ(S_OK, writeLayeredTexels(record));
    EXPECT_EQ(0, pages->requests);

    // The reduction's failure is returned, and the write time still counted
    // (a zero-length step adds 0 but must not crash).
    clusters->reduceResult = E_OUTOFMEMORY;
    // The layer count is still 0 here, so the reduction runs, and can fail, even when there is no
    // layer to write.
    EXPECT_EQ(E_OUTOFMEMORY, writeLayeredTexels(record));
    EXPECT_EQ(S_OK, releaseLayeredRecord(record));
    EXPECT_EQ(nullptr, record.accumulator.get());
    EXPECT_EQ(kWorkRecordReleased, record.state);
}

TEST(LayeredWorkRecordTest, CamerasAreCountedOnlyWhenTheAccumulatorTakesThem)
{
    TexturingCamera camera{};
    const double k[9] = {10, 0, 0, 0, 10, 0, 0, 0, 1};
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(camera.projection, k, sizeof k);
    std::memcpy(camera.rotation, r, sizeof r);
    camera.intrinsics.focal = 10;
    camera.intrinsics.aspect = 1;
    camera.width = camera.height = 8;
    const TexelPoint point{0.0f, 0.0f, 10.0f, (127u << 16) | (127u << 8)};
    LayeredWorkRecord record;
    ASSERT_EQ(S_OK, createTexelColourAccumulator(record.accumulator.put(), 0x100, 2, 1, &camera, 1, &point));
    const double origin[3] = {0, 0, 0};
    ASSERT_EQ(S_OK, allocatePartMesh(record.blockMesh.put(), origin, makeVertexLayout(0, 0, 0),
                                     makeTriangleLayout(0, 0), 0, 0));
    // Sixteen white pixels for the window below, whose inclusive corners 0 and 3 make it 4 x 4;
    // the same 16 is what the pixel counter must show.
    std::vector<std::uint8_t> pixels(4 * 16, 255);
    const PixelRect window{0, 0, 3, 3};
    // The accumulator was made for one camera, so index 1 is refused and neither counter may move.
    EXPECT_EQ(E_INVALIDARG, addCameraToLayeredRecord(record, 1, window, pixels.data(), 1, window, nullptr));
    EXPECT_EQ(0, record.statistics[kStatCameraSteps].load());
    EXPECT_EQ(0, record.statistics[kStatWindowPixels].load());
    EXPECT_EQ(S_OK, addCameraToLayeredRecord(record, 0, window, pixels.data(), 1, window, nullptr));
    EXPECT_EQ(1, record.statistics[kStatCameraSteps].load());
    EXPECT_EQ(16, record.statistics[kStatWindowPixels].load());
}

TEST(LayeredWorkRecordTest, RecordArraysAreZeroedAndFreedFromTheLast)
{
    // An impossible count gives null, whereas a count of 0 gives a real array that must still be
    // destroyed.
    EXPECT_EQ(nullptr, createLayeredWorkRecords(~std::uint64_t(0)));
    LayeredWorkRecordArray* empty = createLayeredWorkRecords(0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->count);
    destroyLayeredWorkRecords(empty);
    LayeredWorkRecordArray* array = createLayeredWorkRecords(3);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(kWorkRecordNew, array->records[2].state);
    EXPECT_EQ(nullptr, array->records[1].accumulator.get());
    EXPECT_EQ(0u, estimateLayeredRecordMemory(array->records[0]));
    destroyLayeredWorkRecords(array);
    // Null is accepted, so the result of a failed creation can be passed here without a check.
    destroyLayeredWorkRecords(nullptr);
}

} // namespace
} // namespace vm
