/*
 * Runs the sample collection on a synthetic plane seen by four cameras and checks what comes out:
 * points, radii, observation pairs and per-image lists. A scene builds depth maps, a leaf source
 * and an image table; collect() passes these to createSampleSet and reads the resulting arrays
 * back for the assertions. Some tests put another object into the scene's loader, and they must
 * then recreate the image table before collecting. The later part compares whole results byte by
 * byte across team sizes, table states and worker rounding modes, and checks the representative
 * formulas by hand.
 */
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/tasks/parallel.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/testing/scan_point_block_fake.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/fusion/cell_grid_build.h"
#include "applications/mvs/fusion/testing/plane_scene.h"
#include "applications/mvs/fusion/testing/split_leaf_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing::PlaneScene;
using testing::SplitLeafSource;

// Gives each pixel a pair of codes that vary over the image but depend on nothing else, so a
// rebuilt scene is identical. The first lies in 10..50 and the second in 16..40, so neither is
// ever 0; pixel (3, 2) gets 10 + 27 % 41 = 37 and 16 + 7 % 25 = 23. The view number is ignored
// here, and the zero-footprint test wraps this function to single out one view.
std::pair<std::uint8_t, std::uint8_t> defaultCodes(std::uint32_t, std::uint32_t x, std::uint32_t y)
{
    return {std::uint8_t(10 + (x * 7 + y * 3) % 41), std::uint8_t(16 + (x + 2 * y) % 25)};
}

// The cameras stand about 2 units from the plane z = 0. An entry's position here is the view's
// index in the scene, and tests rely on that when they alter view 0, 1 or 2 alone.
const std::vector<Vector3> kCentres = {{0.0, 0.0, 2.0}, {0.6, 0.1, 2.1}, {-0.5, 0.3, 1.9}, {0.1, -0.6, 2.0}};

// Keeps the set together with the arrays it hands out. The pointers are plain and are not freed
// here, so they are to be used only while the holder keeps the set alive.
struct Collected {
    Holder<ISampleSet> set;
    const Vector4f* points = nullptr;
    const float* radii = nullptr;
    std::uint64_t pointCount = 0;
    const ObservationPair* pairs = nullptr;
    std::uint64_t pairCount = 0;
    const ImageList* lists = nullptr;
    std::uint64_t listCount = 0;

    // Stops at the first getter that fails, leaving the later pointers null and their counts 0.
    HRESULT read()
    {
        VM_RETURN_IF_FAILED(set->getPointsAndRadii(&points, &radii, &pointCount));
        VM_RETURN_IF_FAILED(set->getPairs(&pairs, &pairCount));
        return set->getLists(&lists, &listCount);
    }
};

// Creates the set and reads its arrays in one step, so a failure of either comes back as the same
// kind of code. Leaving both box corners null asks for a collection without a fixed box.
HRESULT collect(PlaneScene& scene, const MvsGeometryParams& params, Collected& out,
                IProgressReportCallback* progress = nullptr, const Vector4f* boxMin = nullptr,
                const Vector4f* boxMax = nullptr)
{
    VM_RETURN_IF_FAILED(
        createSampleSet(out.set.put(), boxMin, boxMax, params, scene.object.get(), scene.table.get(), progress));
    return out.read();
}

TEST(SampleCollector, TableAndObjectAnswerTheSchedulersInterfaces)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
    Holder<ILeafDataTable> table;
    Holder<ILeafBlockSource> leaves;
    EXPECT_EQ(scene.table->QueryInterface(iidOf<ILeafDataTable>(), reinterpret_cast<void**>(table.put())), S_OK);
    EXPECT_EQ(scene.object->QueryInterface(iidOf<ILeafBlockSource>(), reinterpret_cast<void**>(leaves.put())), S_OK);
    // The next line dereferences the pointer, so the test has to end here if the query failed.
    ASSERT_TRUE(leaves);
    EXPECT_EQ(leaves->getLeaf(0), scene.object->getLeaf(0));
}

// The plane seen by four views: every point on the plane, every reference
// naming a view that sees it, most points seen twice or more, and the
// lists consistent with the pairs.
TEST(SampleCollector, PlanePointsLieOnThePlaneAndTheirCamerasSeeThem)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
    Collected c;
    testing::RecordingSink sink;
    const MvsParameters params = defaultMvsParameters();
    ASSERT_EQ(collect(scene, params.geometry, c, &sink), S_OK);
    ASSERT_GT(c.pointCount, 200u);
    // Stages must be reported once each and in this order; a repeated, missing or swapped stage
    // changes the vector and fails the comparison.
    EXPECT_EQ(sink.stages, (std::vector<int>{0x1031, 0x1032, 0x1033, 0x1034, 0x1035, 0x1036}));
    EXPECT_EQ(c.set->partIndex(), kNoPartIndex);

    // Points are stored relative to the frame origin. It has to be added back before a point is
    // compared with the plane or projected into a view.
    const Vector3 o = scene.frameOrigin();
    std::vector<std::uint32_t> references(c.pointCount, 0);
    std::uint64_t seen = 0, pairsTotal = 0;
    // Running sum that proves the lists tile the pair array without gaps or overlaps: lists of 5
    // and 3 pairs must start at 0 and 5, and the sum ends at 8. The total is compared with
    // pairCount after the loop.
    std::uint32_t expectedFirst = 0;
    for (std::uint64_t l = 0; l < c.listCount; ++l) {
        const ImageList& list = c.lists[l];
        EXPECT_EQ(list.firstPair, expectedFirst);
        expectedFirst += list.pairCount;
        ASSERT_LT(list.imageIndex, scene.views.size());
        // In this scene the image keys are one-based while the indices are zero-based, so a mix-up
        // of the two shows here.
        EXPECT_EQ(list.imageKey, list.imageIndex + 1);
        for (std::uint32_t k = 0; k < list.pairCount; ++k) {
            const ObservationPair& pair = c.pairs[list.firstPair + k];
            // Must be fatal, because the index is used for both references and points right below.
            ASSERT_LT(pair.pointIndex, c.pointCount);
            ++references[pair.pointIndex];
            const Vector4f& p = c.points[pair.pointIndex];
            // A fused point may sit up to its size (a few pixels) past the
            // border of a view that saw part of it.
            seen += scene.sees(list.imageIndex, {p.x + o.x, p.y + o.y, p.z + o.z}, 3.0) ? 1 : 0;
            EXPECT_GT(pair.weight, 0.0f);
            ++pairsTotal;
        }
    }
    EXPECT_EQ(pairsTotal, c.pairCount);
    EXPECT_GE(double(seen), 0.995 * double(pairsTotal));
    std::uint64_t twice = 0;
    // The w component is the point's size, and the radius may not be smaller than half of it. The
    // finiteness test comes along because an infinite radius would satisfy the lower bound by
    // itself.
    for (std::uint64_t i = 0; i < c.pointCount; ++i) {
        const Vector4f& p = c.points[i];
        EXPECT_NEAR(p.z + o.z, 0.0, 1e-4) << i;
        EXPECT_GT(p.w, 0.0f);
        EXPECT_TRUE(std::isfinite(c.radii[i]) && c.radii[i] >= p.w / 2.0f) << i;
        EXPECT_GE(references[i], 1u);
        twice += references[i] >= 2 ? 1 : 0;
    }
    EXPECT_GE(double(twice), 0.9 * double(c.pointCount));

    // Points do not pile up: the nearest other point is rarely much closer
    // than the points' sizes.
    std::uint64_t crowded = 0;
    // Compares every point with every other, which is quadratic but needs no spatial index that
    // could hide an error of its own. Squared lengths avoid the root. For sizes 0.010 and 0.020
    // the limit is 0.2 * 0.010 = 0.002, so a neighbour at 0.0015 counts as crowding and one at
    // 0.003 does not.
    for (std::uint64_t i = 0; i < c.pointCount; ++i) {
        for (std::uint64_t j = 0; j < c.pointCount; ++j) {
            if (i == j)
                continue;
            const float dx = c.points[i].x - c.points[j].x, dy = c.points[i].y - c.points[j].y,
                        dz = c.points[i].z - c.points[j].z;
            const float limit = 0.2f * std::min(c.points[i].w, c.points[j].w);
            if (dx * dx + dy * dy + dz * dz < limit * limit) {
                ++crowded;
                // One close neighbour is enough; going on would count the same point several times
                // and distort the 1% share.
                break;
            }
        }
    }
    EXPECT_LT(double(crowded), 0.01 * double(c.pointCount));
}

// Filtering strength 1 accepts a point seen once; a support radius of one
// decimation skips the level index and the support filter.
TEST(SampleCollector, StrengthAndRadiusDecideWhichStagesAcceptPoints)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
    MvsParameters params = defaultMvsParameters();
    Collected strict;
    ASSERT_EQ(collect(scene, params.geometry, strict), S_OK);

    // Changes the strength alone, so the strictly larger point count below can come only from this
    // value.
    params.geometry.filteringStrength = 1.0f - 0.01f;
    Collected loose;
    ASSERT_EQ(collect(scene, params.geometry, loose), S_OK);
    EXPECT_GT(loose.pointCount, strict.pointCount);

    // Starts again from the defaults; otherwise the loosened strength would still be in force and
    // the comparison with the strict set would mix two changes.
    params = defaultMvsParameters();
    params.geometry.filteringRadius = params.geometry.decimationFactor;
    testing::RecordingSink sink;
    Collected unfiltered;
    ASSERT_EQ(collect(scene, params.geometry, unfiltered, &sink), S_OK);
    // Stages 0x1034 and 0x1035 are the two that drop out compared with the full run, while the
    // closing stage 0x1036 still follows.
    EXPECT_EQ(sink.stages, (std::vector<int>{0x1031, 0x1032, 0x1033, 0x1036}));
    EXPECT_LE(unfiltered.pointCount, strict.pointCount);
}

// A damaged map whose footprint codes are 0 gives samples of size 0 and
// infinite confidence; they are left out, and the rest is collected as if
// the view had no depth.
TEST(SampleCollector, ZeroFootprintSamplesAreLeftOut)
{
    // Zeroes the second code for view 1 alone. The other three views keep valid codes, so the
    // collection still has something to return and the test can tell leaving out one view from
    // failing altogether.
    auto codes = [](std::uint32_t view, std::uint32_t x, std::uint32_t y) {
        auto c = defaultCodes(view, x, y);
        if (view == 1)
            c.second = 0;
        return c;
    };
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, codes), S_OK);
    Collected c;
    ASSERT_EQ(collect(scene, defaultMvsParameters().geometry, c), S_OK);
    ASSERT_GT(c.pointCount, 0u);
    for (std::uint64_t l = 0; l < c.listCount; ++l)
        EXPECT_NE(c.lists[l].imageIndex, 1u);
    for (std::uint64_t i = 0; i < c.pointCount; ++i) {
        EXPECT_GT(c.points[i].w, 0.0f);
        EXPECT_TRUE(std::isfinite(c.radii[i]));
    }
}

TEST(SampleCollector, NoLeafGivesAnEmptySetWithTheFixedBoxOrTheUnitBox)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
    // A box at 50..51 on each axis lies far from the cameras and the plane, so no leaf is
    // selected. The result must still be a success with empty arrays, and its bounds must be the
    // box that was passed.
    const Vector4f lo{50, 50, 50, 0}, hi{51, 51, 51, 0};
    Collected c;
    ASSERT_EQ(collect(scene, defaultMvsParameters().geometry, c, nullptr, &lo, &hi), S_OK);
    EXPECT_EQ(c.pointCount, 0u);
    EXPECT_EQ(c.listCount, 0u);
    Vector4f grid[2], bounds[2];
    ASSERT_EQ(c.set->getGrid(grid, bounds), S_OK);
    EXPECT_EQ(bounds[0].x, 50.0f);
    EXPECT_EQ(bounds[1].z, 51.0f);

    // Drives the collector directly because the empty case without a fixed box is hard to reach
    // through createSampleSet. The order matters: prepare() selects the leaves, freeing the
    // selection afterwards leaves none, and fillSampleSet() then has neither samples nor a box and
    // falls back to -1..1.
    SampleCollector collector;
    const MvsParameters params = defaultMvsParameters();
    collector.prepare(params.geometry, scene.object.get(), scene.table.get(), nullptr, nullptr);
    collector.selectedLeaves.free();
    SampleSetData data;
    ASSERT_EQ(collector.fillSampleSet(data), S_OK);
    EXPECT_EQ(data.min.x, -1.0f);
    EXPECT_EQ(data.max.w, 1.0f);
}

// Asks for cancellation by both routes, the return value of ReportProgress and IsCancelled, so the
// collection has to stop whichever it consults first. The outcomes passed to EndStage are
// recorded, to show that a stage that was begun is also ended with the abort code.
class CancellingSink final : public ComObject<CancellingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return E_ABORT; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return true; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ends.push_back(outcome); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // The comma expression clears the output first and then returns the error, so a caller is not
    // left with a stale pointer.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
    std::vector<HRESULT> ends;
};

// Implements nothing beyond IUnknown, so it cannot be taken for a depth map or a scan.
class UnknownData final : public ComObject<UnknownData, IUnknown> {};

TEST(SampleCollector, CancelAndUnknownDataEndTheCollectionWithTheirCodes)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
    CancellingSink sink;
    // The sink lives on the stack. The additional reference keeps its count above zero through
    // paired AddRef and Release calls made during the collection.
    sink.AddRef();
    Collected c;
    EXPECT_EQ(collect(scene, defaultMvsParameters().geometry, c, &sink), E_ABORT);
    // Exactly one entry means that the first stage was closed once and no further stage was
    // started after the abort.
    ASSERT_EQ(sink.ends.size(), 1u);
    EXPECT_EQ(sink.ends[0], E_ABORT);

    Holder<IUnknown> unknown;
    ASSERT_EQ((createObject<IUnknown, UnknownData>(unknown.put())), S_OK);
    // View 2's data is replaced in the loader, and the table is then created anew so that it
    // cannot answer with an object loaded earlier. The failure must reach the caller as E_NOTIMPL
    // instead of the view being passed over silently.
    scene.loader->objects[2] = std::move(unknown);
    ASSERT_EQ(createResidentImageTable(scene.table.put(), 50, scene.loader.get()), S_OK);
    Collected d;
    EXPECT_EQ(collect(scene, defaultMvsParameters().geometry, d), E_NOTIMPL);
}

// A scan in place of view 0's depth map: its points are view 0's pixels at
// their depths in the scan frame of the view's rows.
class FakeScan final : public ComObject<FakeScan, ILaserScan> {
public:
    // One entry per tile of the depth map being replaced, in tile order, so a block index means
    // the same piece in both. The methods that return E_NOTIMPL or 0 supply no data; the
    // collection must manage with the blocks, the kind and the angular step.
    std::vector<std::vector<ScanPoint>> blocks;
    float step = 0;
    GUID* getKind(GUID* out) override { return *out = kLaserScanKind, out; }
    HRESULT getDescriptor(RangeDescriptor*) override { return E_NOTIMPL; }
    std::uint32_t getScanValue() override { return 0; }
    std::uint32_t getBlockPointCount(std::uint64_t i) override
    {
        // An index past the end counts as an empty block here, whereas reading such a block is an
        // error.
        return i < blocks.size() ? std::uint32_t(blocks[i].size()) : 0;
    }
    HRESULT readPointBlock(std::uint64_t i, ILaserScanPointBlock** out) override
    {
        if (i >= blocks.size())
            return E_INVALIDARG;
        // The holder owns the block while it is filled; detach() then hands that reference to the
        // caller, who has to release it.
        Holder<testing::FakeScanPointBlock> block(new testing::FakeScanPointBlock);
        block->points = blocks[i];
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
    std::uint64_t getBlockCount() override { return blocks.size(); }
};

// One row of the table below: the values written into each scan point or into the parameters, and
// whether view 0 is then expected in the lists.
struct ScanCase {
    const char* name;
    std::uint8_t intensity;
    std::uint16_t kappa;
    float maxDistance;
    bool kept;
};

// The intensity limit keeps a point exactly at it; a point beyond the
// maximal distance, and one whose confidence divisor is 0 (damaged data:
// infinite confidence), are left out.
TEST(SampleCollector, ScanPointsAreKeptOrLeftOutByIntensityDistanceAndDivisor)
{
    // The first row is the accepted baseline and each other row changes one value of it, so a
    // rejection has a single cause. Intensities are compared as fractions of 255: 51 gives exactly
    // the limit of 0.2, and 50 gives about 0.196. Camera 0 is 2 units from the plane, so a maximal
    // distance of 1 excludes all its points, while 150 excludes none.
    const ScanCase cases[] = {
        {"at the intensity limit", 51, 16384, 150.0f, true},
        {"below the intensity limit", 50, 16384, 150.0f, false},
        {"beyond the maximal distance", 51, 16384, 1.0f, false},
        {"divisor 0", 51, 0, 150.0f, false},
    };
    for (const ScanCase& c : cases) {
        // Built anew for each row, since the loop replaces both the loader's object and the table.
        PlaneScene scene;
        ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
        Holder<FakeScan> scan(new FakeScan);
        const testing::SyntheticView& v = scene.views[0];
        scan->step = float(1.5 * std::sqrt(2.0) / v.focal);
        for (std::uint32_t piece = 0; piece < v.pieces.size(); ++piece) {
            RasterTileRect rect{};
            ASSERT_EQ(scene.maps[0]->getTileRect(piece, &rect), S_OK);
            std::vector<ScanPoint> points;
            // The rectangle is half open: x1 and y1 belong to the next tile, and including them
            // would enter border pixels twice.
            for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
                for (std::uint32_t x = rect.x0; x < rect.x1; ++x) {
                    const float d = PlaneScene::planeDepth(v, x + 0.5, y + 0.5);
                    // Stores the pixel centre multiplied by its depth, so dividing by z gives the
                    // pixel back: x = 2 at depth 2 is stored as 5, and 5 / 2 = 2.5 is the centre
                    // of pixel 2.
                    ScanPoint p{float((x + 0.5) * d), float((y + 0.5) * d), d, {c.intensity, 255, 0, 0}};
                    // Overwrites the last two attribute bytes with the 16-bit divisor. Copying
                    // bytes avoids a misaligned or wrongly typed access to the array.
                    std::memcpy(p.attributes + 2, &c.kappa, 2);
                    points.push_back(p);
                }
            }
            scan->blocks.push_back(points);
        }
        scene.loader->objects[0].retain(scan.get());
        // The table must be recreated after the swap, or it could still serve the depth map for
        // view 0.
        ASSERT_EQ(createResidentImageTable(scene.table.put(), 50, scene.loader.get()), S_OK);
        MvsParameters params = defaultMvsParameters();
        params.geometry.laserScanMinIntensity = 51.0f / 255.0f;
        params.geometry.laserScanMaxSampleDistance = c.maxDistance;
        Collected got;
        ASSERT_EQ(collect(scene, params.geometry, got), S_OK) << c.name;
        // Looks for view 0 alone. The other views still supply points in the rejected rows, so an
        // overall point count would not show whether the scan was used.
        bool present = false;
        for (std::uint64_t l = 0; l < got.listCount; ++l)
            present = present || got.lists[l].imageIndex == 0;
        EXPECT_EQ(present, c.kept) << c.name;
        for (std::uint64_t i = 0; i < got.pointCount; ++i)
            EXPECT_TRUE(std::isfinite(got.radii[i]) && got.points[i].w > 0.0f) << c.name;
    }
}

TEST(SampleCollector, CallersRoundingModeSurvives)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, defaultCodes), S_OK);
    Collected c;
    ASSERT_EQ(collect(scene, defaultMvsParameters().geometry, c), S_OK);
    // The rounding mode belongs to the calling thread, so a change left behind would alter the
    // caller's later arithmetic. The check relies on round to nearest being in force when the test
    // starts.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// The set's points, radii, pairs and lists as bytes, with its grid.
std::vector<std::uint8_t> setBytes(ISampleSet* set)
{
    Collected c;
    c.set.retain(set);
    EXPECT_EQ(c.read(), S_OK);
    Vector4f grid[2], bounds[2];
    EXPECT_EQ(set->getGrid(grid, bounds), S_OK);
    std::vector<std::uint8_t> out;
    auto add = [&](const void* p, std::uint64_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    add(c.points, c.pointCount * sizeof(Vector4f));
    add(c.radii, c.pointCount * sizeof(float));
    add(c.pairs, c.pairCount * sizeof(ObservationPair));
    add(c.lists, c.listCount * sizeof(ImageList));
    add(grid, sizeof grid);
    add(bounds, sizeof bounds);
    return out;
}

// The scene's samples fill many leaves, so the workers of a team share them
// out as the timing goes, and the scheduler hands them out in an order that
// follows which images the table holds. Every team, with a fresh table or a
// warm one, collects the bytes of a one-worker collection, on the
// sample-set path and on the cell-grid path (which also masks blocks), and
// its passes open regions of exactly the team handed.
TEST(SampleCollector, TeamSizeTimingAndResidentImagesDoNotChangeTheResult)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 256, 192, defaultCodes), S_OK);
    Holder<SplitLeafSource> split(new SplitLeafSource);
    ASSERT_EQ(split->init(scene.object.get(), 2), S_OK);
    // At least twice as many leaves as the largest team of 8, so the workers really compete for
    // them.
    ASSERT_GE(split->getLeafCount(), 16u);
    const MvsParameters params = defaultMvsParameters();

    CellGridNode node;
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t b = 0; b < split->getBlockCount(); ++b) {
        // Drops every fifth block, here 3, 8, 13 and so on. The gaps make the cell-grid path mask
        // blocks in the middle of the range and not just at its end.
        if (b % 5 != 3)
            blocks.push_back(b);
    }
    // Starts as an inverted box, so the first leaf replaces both corners; the loop then grows it
    // to the union of all leaf boxes.
    Vector4f lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
    for (std::uint32_t l = 0; l < split->getLeafCount(); ++l) {
        const DepthSampleLeaf* leaf = split->getLeaf(l);
        lo = {std::min(lo.x, leaf->boxMin.x), std::min(lo.y, leaf->boxMin.y), std::min(lo.z, leaf->boxMin.z), 0};
        hi = {std::max(hi.x, leaf->boxMax.x), std::max(hi.y, leaf->boxMax.y), std::max(hi.z, leaf->boxMax.z), 0};
    }
    node.boxMin = lo;
    node.boxMax = hi;
    // Rounding down keeps the origin at or below the box minimum for negative coordinates too:
    // -1.3 becomes -2, where truncation would give -1 and leave part of the box before the origin.
    node.anchor.origin = {std::floor(lo.x), std::floor(lo.y), std::floor(lo.z), 0};
    node.anchor.baseCell = {4.0f, 4.0f, 4.0f, 4.0f};
    node.blocks = blocks.data();
    node.blockCount = std::uint32_t(blocks.size());

    // Runs both paths under one team and joins their bytes. The checks inside are non-fatal
    // because a lambda that returns a value cannot use the ASSERT macros; the null tests therefore
    // guard each use, and a failed creation gives a shorter vector that also fails the comparison.
    auto bothWithTeam = [&](int threads, bool freshTable) {
        if (freshTable) {
            EXPECT_EQ(createResidentImageTable(scene.table.put(), 50, scene.loader.get()), S_OK);
        }
        ParallelTeamScope team{ParallelTeam(threads)};
        // Reset inside the team scope and before any pass, so the counter read at the end
        // describes this run alone.
        vm::testing::resetLargestParallelTeam();
        std::vector<std::uint8_t> out;
        Holder<ISampleSet> set;
        EXPECT_EQ(
            createSampleSet(set.put(), nullptr, nullptr, params.geometry, split.get(), scene.table.get(), nullptr),
            S_OK);
        if (set)
            out = setBytes(set.get());
        const std::uint64_t setSize = out.size();
        Holder<ICellGrid> grid;
        EXPECT_EQ(createCellGrid(grid.put(), node, params.geometry, split.get(), scene.table.get(), nullptr), S_OK);
        Holder<ISampleSet> cells;
        if (grid) {
            EXPECT_EQ(grid->QueryInterface(iidOf<ISampleSet>(), reinterpret_cast<void**>(cells.put())), S_OK);
        }
        if (cells) {
            const std::vector<std::uint8_t> more = setBytes(cells.get());
            out.insert(out.end(), more.begin(), more.end());
        }
        // Both parts must exceed 64 KiB; equal but nearly empty results would prove nothing about
        // sharing work.
        EXPECT_GT(setSize, 65536u);
        EXPECT_GT(out.size(), setSize + 65536u);
        // The passes run on the whole team handed, and on nothing larger.
        EXPECT_EQ(parallelCounters().largestTeam, threads == 1 ? 0 : threads) << threads << " workers";
        return out;
    };
    // Pool workers keep the rounding mode they were started under (a pool
    // started inside a round-down build, say): the last runs leave the
    // workers rounding down while the caller rounds to nearest.
    auto setWorkersRounding = [](int mode) {
        return parallelRegion(
            ParallelTeam(8), [] { return S_OK; },
            [mode](int thread) {
                // Thread 0 is the caller, whose mode has to stay at nearest. The others keep the
                // mode after the region ends, which is what the next collection has to cope with.
                if (thread != 0)
                    std::fesetround(mode);
                return S_OK;
            });
    };
    setParallelMaxThreads(8);
    // The reference result: one worker and a fresh table. All later runs are compared with it.
    const std::vector<std::uint8_t> one = bothWithTeam(1, true);
    EXPECT_TRUE(bothWithTeam(1, false) == one) << "one worker, warm table";
    for (const int threads : {2, 4, 8}) {
        // Run 0 uses a fresh table, run 1 the table it left warm, and run 2 the warm table with
        // the workers rounding down. The mode is put back after each run so that it does not carry
        // over to the next team size.
        for (int run = 0; run < 3; ++run) {
            if (run == 2) {
                ASSERT_EQ(setWorkersRounding(FE_DOWNWARD), S_OK);
            }
            EXPECT_TRUE(bothWithTeam(threads, run == 0) == one) << threads << " workers, run " << run;
            ASSERT_EQ(setWorkersRounding(FE_TONEAREST), S_OK);
        }
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    setParallelMaxThreads(0);
}

TEST(SampleCollector, RepresentativeFunctions)
{
    // Two observations chained a -> b, with sizes 1 and 1.5 and weights 3 and 1. The point's own
    // position (9, 9, 9) is deliberately far off, so a result that used it would be obvious.
    PointObservation b{{0, 0, 2, 1.5f}, nullptr, 1, 1, 1, 1};
    PointObservation a{{0, 0, 0, 1.0f}, &b, 1, 1, 0, 3};
    FusedPoint p{{9, 9, 9, 0.5f}, &a, nullptr, nullptr, nullptr, 1.0f, 0};
    // c = 10 (1 - 0.9999) = 0.001 and 10 (1.5 - 0.9999) = 5.001.
    const float ca = 0.001f, cb = 5.001f;
    // The divisor is the exponential series cut after the square, so weight falls quickly with
    // size. Here wa is about 2.997 and wb = 1 / 18.506, about 0.054, which pulls z only to 0.108 /
    // 3.051, about 0.035, although b lies at z = 2.
    const float wa = 3.0f / (1 + ca + ca * ca / 2), wb = 1.0f / (1 + cb + cb * cb / 2);
    const Vector4f w = weightedRepresentative(p);
    EXPECT_NEAR(w.z, 2.0f * wb / (wa + wb), 1e-5);
    // The size is taken from the point itself and not averaged from the observations.
    EXPECT_EQ(w.w, 0.5f);
    const Vector4f s = smallestRepresentative(p);
    EXPECT_EQ(s.z, 0.0f);
    // With b unlinked the average has one term and must return a's position exactly.
    a.next = nullptr;
    EXPECT_EQ(weightedRepresentative(p).z, 0.0f);
}

} // namespace
} // namespace vm
