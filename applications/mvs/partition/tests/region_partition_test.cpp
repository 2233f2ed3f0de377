#include "applications/mvs/partition/region_partition.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/testing/scan_point_block_fake.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/partition/testing/part_fixtures.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <set>

namespace vm {
namespace {

// Views of the plane z = 10 from cameras at z = 0 looking along +z, with
// depth maps whose pixels carry texture t and footprint byte f. The pieces
// claim enough samples for the depth-sample tree to split.
struct PlaneScene {
    std::vector<Holder<IDepthResult>> held;
    std::vector<IDepthResult*> raw;
    Holder<IDepthSampleSource> object;

    PlaneScene(std::uint32_t views, std::uint32_t f, float scale = 1.0f)
    {
        for (std::uint32_t i = 0; i < views; ++i) {
            testing::SyntheticView v =
                testing::uniformView(256, 192, {double(i), 0.0, 0.0}, 9.5f, 10.5f, 50000, 40 + std::int32_t(i));
            v.scale = scale;
            Holder<IDepthResult> result;
            EXPECT_EQ(S_OK, testing::makeDepthResult(v, result.put()));
            Holder<IRasterGrid> raster;
            EXPECT_EQ(S_OK, createRasterGrid(raster.put(), 256, 192, 64, 64, RangeDescriptor{}));
            std::uint32_t w = 0, h = 0;
            RasterSample* samples = nullptr;
            EXPECT_EQ(S_OK, raster->getSamples(&w, &h, &samples));
            for (std::uint32_t k = 0; k < w * h; ++k)
                samples[k] = {10.0f, (f << 16) | (10u << 8)};
            EXPECT_EQ(S_OK, result->setSampleGrid(raster.get()));
            raw.push_back(result.get());
            held.push_back(std::move(result));
        }
        EXPECT_EQ(S_OK, buildDepthSampleObject(object.put(), raw.data(), std::uint32_t(raw.size()), nullptr, nullptr));
    }
};

class MapLoader final : public ComObject<MapLoader, IResidentImageLoader> {
public:
    IDepthSampleSource* object = nullptr;
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        Holder<IDepthResult> result;
        VM_RETURN_IF_FAILED(object->getDataObject(key, result.put()));
        Holder<IRasterGrid> grid;
        VM_RETURN_IF_FAILED(result->getSampleGrid(grid.put()));
        *out = grid.detach();
        return S_OK;
    }
};

// A scan in place of a view's depth map: every pixel of a piece becomes a
// point of the scan's block of that index, in the frame of the view's rows,
// with an angular step that makes its size the pixel's footprint.
class PixelScan final : public ComObject<PixelScan, ILaserScan> {
public:
    Holder<IRasterGrid> map;
    float step = 0;
    std::uint8_t intensity = 255;
    GUID* getKind(GUID* out) override { return *out = kLaserScanKind, out; }
    HRESULT getDescriptor(RangeDescriptor*) override { return E_NOTIMPL; }
    std::uint32_t getScanValue() override { return 0; }
    std::uint32_t getBlockPointCount(std::uint64_t) override { return 0; }
    HRESULT readPointBlock(std::uint64_t i, ILaserScanPointBlock** out) override
    {
        RasterTileRect rect{};
        VM_RETURN_IF_FAILED(map->getTileRect(std::uint32_t(i), &rect));
        std::uint32_t w = 0, h = 0;
        RasterSample* samples = nullptr;
        VM_RETURN_IF_FAILED(map->getSamples(&w, &h, &samples));
        Holder<testing::FakeScanPointBlock> block(new testing::FakeScanPointBlock);
        for (std::uint32_t y = rect.y0; y < rect.y1; ++y)
            for (std::uint32_t x = rect.x0; x < rect.x1; ++x) {
                const float d = samples[y * w + x].depth;
                // Every other point below the intensity limit when asked.
                const std::uint8_t level = (x + y) % 2 ? intensity : 255;
                block->points.push_back({(float(x) + 0.5f) * d, (float(y) + 0.5f) * d, d, {level, 255, 0, 64}});
            }
        block->step = step;
        *out = block.detach();
        return S_OK;
    }
    std::uint32_t getRecordCount() override { return 0; }
    HRESULT readRecords(std::uint32_t, void*) override { return E_NOTIMPL; }
    std::uint32_t getImageSide() override { return 0; }
    float getFixedValue() override { return 0; }
    HRESULT openImage(IWICBitmapFrameDecode**) override { return E_NOTIMPL; }
    HRESULT readPointGrid(IPointGrid**) override { return E_NOTIMPL; }
    HRESULT getScanId(GUID*) override { return E_NOTIMPL; }
    std::int32_t getFaceIndex() override { return 0; }
    HRESULT getPose(std::int32_t*, double*) override { return E_NOTIMPL; }
    HRESULT getTexts(const char16_t**, const char16_t**) override { return E_NOTIMPL; }
    std::uint32_t getFileVersion() override { return 0; }
    float getAngularStep() override { return step; }
    std::uint64_t getBlockCount() override { return 0; }
};

class ScanLoader final : public ComObject<ScanLoader, IResidentImageLoader> {
public:
    IDepthSampleSource* object = nullptr;
    std::uint8_t intensity = 255;
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        Holder<IDepthResult> result;
        VM_RETURN_IF_FAILED(object->getDataObject(key, result.put()));
        Holder<PixelScan> scan(new PixelScan);
        VM_RETURN_IF_FAILED(result->getSampleGrid(scan->map.put()));
        const float* c = object->getCamera(0)->rows;
        scan->step = std::sqrt((c[0] + c[4]) * (c[0] + c[4]) + (c[1] + c[5]) * (c[1] + c[5]) +
                               (c[2] + c[6]) * (c[2] + c[6]));
        scan->intensity = intensity;
        *out = static_cast<ILaserScan*>(scan.detach());
        return S_OK;
    }
};

MvsGeometryParams params(std::uint32_t limit)
{
    MvsGeometryParams p{};
    p.detailMode = 1; // sizes as they come
    p.photoDepthmapQuality = 1.0f;
    p.groupingFactorOfLowTexturedAreas = 0.25f;
    p.decimationFactor = 0.5f; // taken as 1
    p.occupancyFactor = 0.005f;
    p.maxVertexCount = limit;
    return p;
}

double volume(const Vector4f& lo, const Vector4f& hi)
{
    return double(hi.x - lo.x) * double(hi.y - lo.y) * double(hi.z - lo.z);
}

bool overlap(const RegionPart& a, const RegionPart& b)
{
    return a.boxMin.x < b.boxMax.x && b.boxMin.x < a.boxMax.x && a.boxMin.y < b.boxMax.y &&
           b.boxMin.y < a.boxMax.y && a.boxMin.z < b.boxMax.z && b.boxMin.z < a.boxMax.z;
}

TEST(RegionPartition, PartsTileTheRegionAndCarryTheirBlocks)
{
    PlaneScene scene(2, 16);
    Holder<MapLoader> loader(new MapLoader);
    loader->object = scene.object.get();
    const int mode = std::fegetround();
    RegionPartitionData d;
    ASSERT_EQ(S_OK, buildRegionPartition(nullptr, params(8000), scene.object.get(), loader.get(), nullptr, d));
    EXPECT_EQ(std::fegetround(), mode);
    ASSERT_GE(d.parts.size(), 2u);
    EXPECT_EQ(S_OK, checkRegionPartitionData(d, scene.object->getBlockCount()));

    double sum = 0;
    Vector4f lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
    std::uint64_t estimate = 0;
    for (std::uint64_t i = 0; i < d.parts.size(); ++i) {
        const RegionPart& p = d.parts[i];
        sum += volume(p.boxMin, p.boxMax);
        lo = {std::min(lo.x, p.boxMin.x), std::min(lo.y, p.boxMin.y), std::min(lo.z, p.boxMin.z), 0};
        hi = {std::max(hi.x, p.boxMax.x), std::max(hi.y, p.boxMax.y), std::max(hi.z, p.boxMax.z), 0};
        for (std::uint64_t j = i + 1; j < d.parts.size(); ++j)
            EXPECT_FALSE(overlap(p, d.parts[j])) << i << " " << j;
        EXPECT_GE(p.cameraCount, 1u);
        for (std::uint32_t k = 0; k < p.cameraCount; ++k) {
            const std::uint32_t key = d.imageKeys[p.firstImageKey + k];
            EXPECT_TRUE(key == 40 || key == 41);
        }
        estimate += p.estimatedPoints;
    }
    EXPECT_NEAR(sum / volume(lo, hi), 1.0, 1e-4);
    // Every pixel weighs 1 and a cell keeps the larger camera's sum: about
    // one view's worth of points (parts count their margins as well).
    EXPECT_GT(estimate, 0.8 * 256 * 192);
    EXPECT_LT(estimate, 2.0 * 256 * 192);
    EXPECT_GT(d.baseCellSize.x, 0.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(d.baseCellSize.x) & 0xFFFFu, 0u);

    // A region box that meets no leaf: no parts, success.
    const Vector4f far[2] = {{100, 100, 100, 0}, {101, 101, 101, 0}};
    Holder<IRegionStructure> none;
    ASSERT_EQ(S_OK, createRegionStructure(none.put(), far, params(8000), scene.object.get(), loader.get(), nullptr));
    EXPECT_EQ(none->partCount(), 0u);

    // A generous limit keeps the region whole.
    Holder<IRegionStructure> whole;
    ASSERT_EQ(S_OK, createRegionStructure(whole.put(), nullptr, params(10000000), scene.object.get(), loader.get(),
                                          nullptr));
    EXPECT_EQ(whole->partCount(), 1u);
}

template <typename T>
bool sameBytes(const CountedBuffer<T>& a, const CountedBuffer<T>& b)
{
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The pieces are sampled on a worker pool of the calling thread's team: the
// parts, their block and image lists and the weight sums behind the
// estimates must not depend on the team's size or on which worker sampled
// which piece, so repeated partitions with larger teams match a team of one.
TEST(RegionPartition, TeamSizeAndWorkerTimingDoNotChangeTheParts)
{
    PlaneScene scene(6, 16);
    Holder<MapLoader> loader(new MapLoader);
    loader->object = scene.object.get();
    RegionPartitionData one;
    {
        ParallelTeamScope team{ParallelTeam(1)};
        ASSERT_EQ(S_OK, buildRegionPartition(nullptr, params(8000), scene.object.get(), loader.get(), nullptr, one));
    }
    ASSERT_GE(one.parts.size(), 2u);
    for (const int size : {2, 4, 8})
        for (int repeat = 0; repeat < 4; ++repeat) {
            ParallelTeamScope team{ParallelTeam(size)};
            RegionPartitionData d;
            ASSERT_EQ(S_OK, buildRegionPartition(nullptr, params(8000), scene.object.get(), loader.get(), nullptr, d));
            SCOPED_TRACE(::testing::Message() << "team " << size << " run " << repeat);
            EXPECT_TRUE(sameBytes(d.parts, one.parts));
            EXPECT_TRUE(sameBytes(d.splits, one.splits));
            EXPECT_TRUE(sameBytes(d.imageKeys, one.imageKeys));
            EXPECT_TRUE(sameBytes(d.blocks, one.blocks));
            EXPECT_EQ(d.root, one.root);
        }
}

TEST(RegionPartition, BrokenSizesAddNothingAndAZeroFinestStepFails)
{
    Holder<MapLoader> loader(new MapLoader);
    {
        // Footprint byte 0 (damaged data): sample size 0, no weight.
        PlaneScene scene(1, 0);
        loader->object = scene.object.get();
        RegionPartitionData d;
        ASSERT_EQ(S_OK, buildRegionPartition(nullptr, params(8000), scene.object.get(), loader.get(), nullptr, d));
        ASSERT_EQ(d.parts.size(), 1u);
        EXPECT_EQ(d.parts[0].estimatedPoints, 0u);
    }
    {
        // Raw sample sizes of 0: no finest cell step.
        PlaneScene scene(1, 16, 0.0f);
        loader->object = scene.object.get();
        RegionPartitionData d;
        EXPECT_EQ(buildRegionPartition(nullptr, params(8000), scene.object.get(), loader.get(), nullptr, d),
                  E_INVALIDARG);
    }
}

TEST(RegionPartition, ScanPointsWeighLikeThePixelsTheyStandFor)
{
    PlaneScene scene(1, 16);
    Holder<MapLoader> maps(new MapLoader);
    maps->object = scene.object.get();
    Holder<ScanLoader> scans(new ScanLoader);
    scans->object = scene.object.get();
    MvsGeometryParams p = params(10000000);
    p.laserScanMinIntensity = 0.5f;
    p.laserScanMaxSampleDistance = 150.0f;
    RegionPartitionData fromMap, fromScan, dimmed;
    ASSERT_EQ(S_OK, buildRegionPartition(nullptr, p, scene.object.get(), maps.get(), nullptr, fromMap));
    ASSERT_EQ(S_OK, buildRegionPartition(nullptr, p, scene.object.get(), scans.get(), nullptr, fromScan));
    ASSERT_EQ(fromMap.parts.size(), 1u);
    ASSERT_EQ(fromScan.parts.size(), 1u);
    const double pixels = double(fromMap.parts[0].estimatedPoints);
    EXPECT_GT(pixels, 0.9 * 256 * 192);
    EXPECT_NEAR(double(fromScan.parts[0].estimatedPoints), pixels, 0.01 * pixels);
    EXPECT_EQ(fromScan.parts[0].cameraCount, 1u);
    // Points below the intensity limit add nothing; at the limit they count.
    scans->intensity = 127;
    ASSERT_EQ(S_OK, buildRegionPartition(nullptr, p, scene.object.get(), scans.get(), nullptr, dimmed));
    EXPECT_NEAR(double(dimmed.parts[0].estimatedPoints), 0.5 * pixels, 0.01 * pixels);
    p.laserScanMinIntensity = 1.0f; // 255 / 255: kept
    ASSERT_EQ(S_OK, buildRegionPartition(nullptr, p, scene.object.get(), scans.get(), nullptr, dimmed));
    EXPECT_NEAR(double(dimmed.parts[0].estimatedPoints), 0.5 * pixels, 0.01 * pixels);
    // Beyond the largest distance: nothing.
    p.laserScanMaxSampleDistance = 5.0f;
    ASSERT_EQ(S_OK, buildRegionPartition(nullptr, p, scene.object.get(), scans.get(), nullptr, dimmed));
    EXPECT_EQ(dimmed.parts[0].estimatedPoints, 0u);
}

TEST(RegionPartition, WeightsLevelsAndMarginsOfDegenerateInputs)
{
    RoundDownScope roundDown;
    EXPECT_EQ(regionPixelWeight(2.0f, 0.5f), 16.0f);
    EXPECT_EQ(regionPixelWeight(2.0f, 0.0f), 0.0f);
    EXPECT_EQ(regionPixelWeight(2.0f, std::nanf("")), 0.0f);
    EXPECT_EQ(regionPixelWeight(0.0f, 1.0f), 0.0f);

    EXPECT_EQ(regionCellLevel(0.5f, 1.0f), 0); // below the finest step
    EXPECT_EQ(regionCellLevel(1.0f, 1.0f), 0);
    EXPECT_EQ(regionCellLevel(5.0f, 1.0f), 2);
    EXPECT_EQ(regionCellLevel(1.0f, 0.0f), -1);

    const Vector4f lo{0, 0, 0, 0};
    // A flat box (a fronto-parallel plane seen straight on).
    EXPECT_EQ(regionEstimateMargin(lo, {4, 4, 0, 0}, 1000, 0.005f, 1.0f), 0.0f);
    // A cube of side 4 with few points: the base cell over 2^k, at most B/4.
    const float v = regionEstimateMargin(lo, {4, 4, 4, 0}, 10, 0.005f, 1.0f);
    EXPECT_EQ(v, 0.25f);
    // A tiny cube: w small, many halvings.
    EXPECT_EQ(regionEstimateMargin(lo, {0.01f, 0.01f, 0.01f, 0}, 10, 0.005f, 1.0f), 1.0f / 512);
}

} // namespace
} // namespace vm
