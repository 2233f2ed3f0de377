/*
 * Tests how a node's depth samples become a cell grid with a sample pyramid, and how paged arrays
 * grow. The grid tests build a PlaneScene, wrap its whole depth-sample object in one WholeNode and
 * pass that node to createCellGrid, or to a SampleCollector followed by fillCellGrid. Results are
 * then either read back from the written streams and checked against cells and snaps computed
 * here, or compared byte for byte between team sizes and accumulator layouts. The tests that raise
 * the thread limit to 8 set it to 0 again as their last step.
 */
#include "applications/mvs/fusion/cell_grid_build.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/fusion/paged_array.h"
#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/fusion/testing/plane_scene.h"
#include "applications/mvs/fusion/testing/vector_stream.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace vm {
namespace {

using testing::PlaneScene;

// The codes depend on the pixel alone and not on the view, so each build of a scene gets the same
// input. Texture codes lie in 10..50 and footprint codes in 16..40; pixel (5, 2) gets 10 + 41 % 41
// = 10 and 16 + 9 = 25.
std::pair<std::uint8_t, std::uint8_t> codes(std::uint32_t, std::uint32_t x, std::uint32_t y)
{
    return {std::uint8_t(10 + (x * 7 + y * 3) % 41), std::uint8_t(16 + (x + 2 * y) % 25)};
}

// The heights 2.0, 2.1 and 1.9 have the mean 2.0, so in a frame centred on the views the plane
// lies near z = -2.
const std::vector<Vector3> kCentres = {{0.0, 0.0, 2.0}, {0.6, 0.1, 2.1}, {-0.5, 0.3, 1.9}};

// The node of the whole tree: the union of the leaves, every block.
struct WholeNode {
    // The node points into blocks of the same object. A copied WholeNode would still point at the
    // first one's vector, and a change to blocks calls for setting the pointer and the count
    // again.
    CellGridNode node;
    std::vector<std::uint32_t> blocks;

    explicit WholeNode(IDepthSampleSource* object, float base = 1.0f)
    {
        // The box starts inverted, so the first leaf replaces both corners.
        Vector4f lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
        for (std::uint32_t l = 0; l < object->getLeafCount(); ++l) {
            const DepthSampleLeaf* leaf = object->getLeaf(l);
            lo = {std::min(lo.x, leaf->boxMin.x), std::min(lo.y, leaf->boxMin.y), std::min(lo.z, leaf->boxMin.z), 0};
            hi = {std::max(hi.x, leaf->boxMax.x), std::max(hi.y, leaf->boxMax.y), std::max(hi.z, leaf->boxMax.z), 0};
        }
        for (std::uint32_t b = 0; b < object->getBlockCount(); ++b)
            blocks.push_back(b);
        node.boxMin = lo;
        node.boxMax = hi;
        // The anchor is rounded down to whole units, which keeps it at or below the box minimum on
        // each axis: -1.3 becomes -2.
        node.anchor.origin = {std::floor(lo.x), std::floor(lo.y), std::floor(lo.z), 0};
        node.anchor.baseCell = {base, base, base, base};
        node.blocks = blocks.data();
        node.blockCount = std::uint32_t(blocks.size());
        // An arbitrary number that the first test expects back from partIndex().
        node.index = 7;
    }
};

// Collects what a writer produces without knowing its length beforehand. The bytes are returned as
// a copy, since the stream is held only inside this function.
std::vector<std::uint8_t> bytesOf(const std::function<HRESULT(IStream*)>& write)
{
    Holder<testing::VectorStream> stream(new testing::VectorStream);
    EXPECT_EQ(write(stream.get()), S_OK);
    return stream->bytes;
}

Holder<IStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), std::uint32_t(bytes.size())), S_OK);
    EXPECT_EQ(writeExactly(stream.get(), bytes.data(), std::uint32_t(bytes.size())), S_OK);
    // Writing left the position at the end, so the stream is rewound for its reader.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

// Records the order of the stages, their outcomes and the progress of the pyramid stage, and never
// asks the build to stop.
class ProgressLog final : public ComObject<ProgressLog, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override
    {
        stages.push_back(int(code));
        current = code;
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        // current holds the code of the stage begun last; EndStage does not reset it. Reports of
        // other stages are dropped.
        if (current == kSamplePyramidStage)
            pyramidReports.emplace_back(done, total);
        return S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ends.push_back(outcome); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // The comma expression first clears *out and then yields E_NOTIMPL as the return value.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
    std::vector<int> stages;
    std::vector<HRESULT> ends;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pyramidReports;
    std::uint32_t current = 0;
};

// Moves each coordinate to the middle of its cell of size s counted from o: with origin 0 and s =
// 1/64, 0.1 lies in cell 6 and becomes 6.5 / 64 = 0.1015625.
std::tuple<float, float, float> snapped(float x, float y, float z, const Vector4f& o, float s)
{
    auto f = [&](float v, float origin) {
        const int saved = std::fegetround();
        // The results are compared exactly with the stored positions, so the rounding direction
        // matters down to the last bit. The volatile quotient makes the division take place while
        // this mode is set, and the saved mode returns before the lambda ends.
        std::fesetround(FE_DOWNWARD);
        volatile float q = (v - origin) / s;
        const float r = (std::floor(float(q)) + 0.5f) * s + origin;
        std::fesetround(saved);
        return r;
    };
    return {f(x, o.x), f(y, o.y), f(z, o.z)};
}

// The plane scene's node grid: points in their cells in cell order, a cell
// size that is the base cell over a power of two, lists that match the
// pairs, and a pyramid whose levels are the snaps of the points and of each
// other.
TEST(CellGridBuild, PlaneNodeSortsItsPointsIntoCellsAndBuildsThePyramid)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, codes), S_OK);
    WholeNode whole(scene.object.get());
    ProgressLog log;
    // The log lives on the stack; this reference, held throughout the test, keeps balanced AddRef
    // and Release calls from bringing its count to zero.
    log.AddRef();
    Holder<ICellGrid> grid;
    const MvsParameters params = defaultMvsParameters();
    ASSERT_EQ(createCellGrid(grid.put(), whole.node, params.geometry, scene.object.get(), scene.table.get(), &log),
              S_OK);
    EXPECT_EQ(log.stages, (std::vector<int>{0x1031, 0x1032, 0x1033, 0x1034, 0x1035, 0x1036, 0x1037}));
    // The pyramid stage reports once for each of the three levels, with 0, 1 and 2 done; there is
    // no closing report of 3 out of 3.
    EXPECT_EQ(log.pyramidReports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 3}, {1, 3}, {2, 3}}));
    // The build has to hand back the default rounding mode, or later float arithmetic on this
    // thread would change.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    Holder<ISampleSet> set;
    ASSERT_EQ(grid->QueryInterface(iidOf<ISampleSet>(), reinterpret_cast<void**>(set.put())), S_OK);
    EXPECT_EQ(set->partIndex(), 7u);
    Vector4f originAndCell[2], bounds[2];
    ASSERT_EQ(set->getGrid(originAndCell, bounds), S_OK);
    const float c = originAndCell[1].x;
    // With a base cell of 1, a cell of 1 / 2^k makes this logarithm whole: 0.125 gives exactly 3.
    const float k = std::log2(1.0f / c);
    EXPECT_EQ(k, std::round(k));
    EXPECT_EQ(originAndCell[0].x, whole.node.anchor.origin.x);

    // The whole read of the stored block gives the points in cell order.
    const std::vector<std::uint8_t> tbcs = bytesOf([&](IStream* s) { return grid->writeCellGrid(s); });
    SampleSetData read;
    ASSERT_EQ(readCellGridBlock(streamOf(tbcs).get(), read), S_OK);
    // Enough points must be present for the order checks below to mean something.
    ASSERT_GT(read.points.size(), 100u);
    std::uint32_t n[3];
    ASSERT_EQ(cellGridDimensions(read.min, read.max, read.origin, c, n), S_OK);
    std::uint64_t previousCell = 0;
    const Vector3 o = scene.frameOrigin();
    for (std::uint64_t i = 0; i < read.points.size(); ++i) {
        const Vector4f& p = read.points.data()[i];
        // Points are stored relative to the frame origin; adding its z brings them back to the
        // plane z = 0, within float error.
        EXPECT_NEAR(p.z + o.z, 0.0, 1e-4);
        // The clamp puts a point on the upper bound into the last cell: with 5 cells, a quotient
        // of 5 becomes index 4.
        auto index = [&](float v, float lo, std::uint32_t count) {
            const double f = std::floor(double(v - lo) / c);
            return std::uint64_t(std::min<double>(std::max(f, 0.0), count - 1));
        };
        // x runs fastest, then y, then z: in a 4 x 3 x 2 grid the cell (1, 2, 1) has the number 1
        // + 4 * 2 + 12 * 1 = 21.
        const std::uint64_t cell = index(p.x, read.min.x, n[0]) + n[0] * index(p.y, read.min.y, n[1]) +
                                   std::uint64_t(n[0]) * n[1] * index(p.z, read.min.z, n[2]);
        // Equal numbers are allowed because a cell may hold several points; only a step back
        // breaks the order.
        EXPECT_GE(cell, previousCell) << i;
        previousCell = cell;
    }
    std::uint64_t pairs = 0;
    for (std::uint64_t l = 0; l < read.lists.size(); ++l)
        pairs += read.lists.data()[l].pairCount;
    EXPECT_EQ(pairs, read.pairs.size());

    // Level 0 is the snap of the points at base / 64; each coarser level the
    // snap of the one before at four times the spacing.
    const std::vector<std::uint8_t> tbls = bytesOf([&](IStream* s) { return grid->writeSamplePyramid(s); });
    std::set<std::tuple<float, float, float>> previous;
    for (std::uint64_t i = 0; i < read.points.size(); ++i) {
        const Vector4f& p = read.points.data()[i];
        // The set merges points that snap to the same place, leaving one expected position for
        // each occupied cell.
        previous.insert(snapped(p.x, p.y, p.z, whole.node.anchor.origin, 1.0f / 64.0f));
    }
    float spacing = 1.0f / 64.0f;
    std::uint64_t expectedOffset = 0;
    for (std::uint32_t level = 0; level < 3; ++level) {
        // Each level is read from a fresh stream at position 0, so no read depends on where the
        // one before stopped.
        Holder<IStream> stream = streamOf(tbls);
        Holder<ISampleLevel> sampleLevel;
        stream->AddRef();
        ASSERT_EQ(readSampleLevel(sampleLevel.put(), level, stream.get()), S_OK);
        const LevelPosition* positions = nullptr;
        const ObservationPair* levelPairs = nullptr;
        const ImageList* lists = nullptr;
        std::uint64_t np = 0, nq = 0, nr = 0;
        ASSERT_EQ(sampleLevel->getLevelPositions(&positions, &np), S_OK);
        ASSERT_EQ(sampleLevel->getLevelPairs(&levelPairs, &nq), S_OK);
        ASSERT_EQ(sampleLevel->getLevelLists(&lists, &nr), S_OK);
        std::set<std::tuple<float, float, float>> here;
        for (std::uint64_t i = 0; i < np; ++i)
            here.insert({positions[i].x, positions[i].y, positions[i].z});
        // Equal sizes show that the level stores no position twice, which comparing the sets alone
        // would not reveal.
        EXPECT_EQ(here.size(), np) << level;
        EXPECT_EQ(here, previous) << level;
        std::uint64_t listed = 0;
        for (std::uint64_t l = 0; l < nr; ++l) {
            // The lists must cover the pairs in order, without gap or overlap: each starts where
            // the counts so far end.
            EXPECT_EQ(lists[l].firstPair, listed);
            listed += lists[l].pairCount;
        }
        EXPECT_EQ(listed, nq);
        for (std::uint64_t q = 0; q < nq; ++q)
            EXPECT_LT(levelPairs[q].pointIndex, np);
        std::uint32_t offset = 0;
        // The level entries start at byte 8 and take 16 bytes each, with the offset in the first
        // four, so level 2 is read from byte 40. Offsets count from the start of level 0's data.
        std::memcpy(&offset, tbls.data() + 8 + 16 * level, 4);
        EXPECT_EQ(offset, expectedOffset);
        // A level takes 12 bytes for each position, 8 for each pair and 16 for each list: 10, 20
        // and 3 of them add up to 120 + 160 + 48 = 328.
        expectedOffset += 12 * np + 8 * nq + 16 * nr;
        spacing *= 4.0f;
        // The next expectation comes from the positions just read and not from the original
        // points, since each level snaps the one below it. The spacing goes from 1/64 to 1/16 to
        // 1/4.
        previous.clear();
        for (std::uint64_t i = 0; i < np; ++i)
            previous.insert(snapped(positions[i].x, positions[i].y, positions[i].z, whole.node.anchor.origin, spacing));
    }
}

// The stored sample pyramid of the plane scene's whole node built by a team
// of `threads`.
std::vector<std::uint8_t> pyramidBytesWithTeam(const PlaneScene& scene, const WholeNode& whole, int threads)
{
    // The team stays in force until the function returns, so it covers both the build and the
    // writing.
    ParallelTeamScope team{ParallelTeam(threads)};
    Holder<ICellGrid> grid;
    const MvsParameters params = defaultMvsParameters();
    EXPECT_EQ(createCellGrid(grid.put(), whole.node, params.geometry, scene.object.get(), scene.table.get(), nullptr),
              S_OK);
    // EXPECT_EQ lets the function go on after a failure, so a missing grid returns no bytes
    // instead of being used.
    if (!grid)
        return {};
    return bytesOf([&](IStream* s) { return grid->writeSamplePyramid(s); });
}

// Each image's observation pairs follow the representatives' order, so the
// pyramid a team builds is byte for byte the one a single worker builds,
// run after run.
TEST(CellGridBuild, PyramidIsTheSameForEveryTeamSize)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 160, 120, codes), S_OK);
    WholeNode whole(scene.object.get(), 4.0f);
    // The limit is raised before any team is made, so that it admits the largest one of 8 workers.
    setParallelMaxThreads(8);
    const std::vector<std::uint8_t> one = pyramidBytesWithTeam(scene, whole, 1);
    // A pyramid of a few bytes would make the comparisons below say little.
    ASSERT_GT(one.size(), 4096u);
    // Workers may interleave differently from run to run, so each team size gets four tries to
    // show a difference.
    for (const int threads : {2, 4, 8})
        for (int run = 0; run < 4; ++run)
            EXPECT_TRUE(pyramidBytesWithTeam(scene, whole, threads) == one) << threads << " workers, run " << run;
    setParallelMaxThreads(0);
}

// The grid's points, radii and pairs as bytes.
std::vector<std::uint8_t> filledBytes(SampleCollector& collector, const CellGridNode& node)
{
    // Each call fills a new CellGridData, so nothing from an earlier fill can reach the bytes.
    CellGridData data;
    EXPECT_EQ(fillCellGrid(collector, node, data), S_OK);
    std::vector<std::uint8_t> out;
    auto add = [&](const void* p, std::uint64_t n) {
        out.insert(out.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    };
    add(data.samples.points.data(), data.samples.points.size() * sizeof(Vector4f));
    add(data.samples.radii.data(), data.samples.radii.size() * sizeof(float));
    add(data.samples.pairs.data(), data.samples.pairs.size() * sizeof(ObservationPair));
    add(data.cells.data(), data.cells.size() * sizeof(CellRecord));
    return out;
}

// Hands the accepted points of a collection to its accumulators in a fixed
// way: runs of `run` points in accumulator and list order go to the
// accumulators in turn, so neighbouring points (and the cells they share)
// lie in several accumulators whichever worker collected them.
void dealAcceptedPoints(SampleCollector& collector, std::uint32_t run)
{
    // The pointers are gathered before any link changes, because dealing rewrites the very lists
    // that forEachAccepted walks.
    std::vector<FusedPoint*> points;
    (void)collector.forEachAccepted([&](const FusedPoint& p) {
        points.push_back(const_cast<FusedPoint*>(&p));
        return S_OK;
    });
    const std::uint32_t n = collector.accumulatorCount();
    // Every accumulator is emptied before the first point is dealt, with its observation counts,
    // which are built up again point by point below.
    for (std::uint32_t a = 0; a < n; ++a) {
        CollectorAccumulator& acc = collector.accumulator(a);
        acc.acceptedHead = acc.acceptedTail = nullptr;
        acc.acceptedCount = 0;
        for (std::uint32_t c = 0; c < collector.cameraCount(); ++c)
            acc.cameraCounts[c].observations = 0;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        // With runs of 29 and 4 accumulators, points 0 to 28 go to accumulator 0, points 29 to 57
        // to accumulator 1, and point 116 starts again at accumulator 0.
        CollectorAccumulator& acc = collector.accumulator(std::uint32_t(i / run % n));
        FusedPoint* p = points[i];
        // The old link still leads to the point's former neighbour, so it is cut before the point
        // becomes a tail.
        p->link = nullptr;
        if (acc.acceptedTail)
            acc.acceptedTail->link = p;
        else
            acc.acceptedHead = p;
        acc.acceptedTail = p;
        ++acc.acceptedCount;
        // The counts per camera must agree with the points an accumulator now holds, so each
        // observation in the chain adds one to its camera.
        for (const PointObservation* o = p->observations; o; o = o->next)
            ++acc.cameraCounts[o->camera].observations;
    }
}

// Points of several accumulators share cells: each cell keeps them in
// accumulator and list order, so every fill of one collection is the fill
// of the same points gathered in a single accumulator, run after run. The
// points are dealt to the accumulators by the test, so that every team
// fills with all its workers however the collection split the leaves.
TEST(CellGridBuild, CellsKeepTheAccumulatorOrderWhateverWorkerPlacesThem)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 560, 440, codes), S_OK);
    WholeNode whole(scene.object.get(), 4.0f);
    const MvsParameters params = defaultMvsParameters();
    setParallelMaxThreads(8);
    for (const int threads : {2, 4, 8})
        for (const std::uint32_t run : {1u, 29u}) {
            SCOPED_TRACE(::testing::Message() << threads << " workers, runs of " << run);
            ParallelTeamScope team{ParallelTeam(threads)};
            SampleCollector collector;
            collector.prepare(params.geometry, scene.object.get(), scene.table.get(), &whole.node.anchor, nullptr);
            ASSERT_EQ(collector.collectSamplesInBox(&whole.node.boxMin, &whole.node.boxMax), S_OK);
            ASSERT_EQ(collector.accumulatorCount(), std::uint32_t(threads));
            // More points than threads * run leave no accumulator without a share: 8 workers with
            // runs of 29 need more than 232.
            ASSERT_GT(collector.acceptedCount(), std::uint64_t(threads) * run);
            dealAcceptedPoints(collector, run);
            // All four fills read the same collection, so a fill that altered the collector's
            // lists would show up as a difference as well.
            std::vector<std::uint8_t> fills[4];
            for (std::vector<std::uint8_t>& fill : fills)
                fill = filledBytes(collector, whole.node);

            // The same points in the first accumulator alone.
            CollectorAccumulator& first = collector.accumulator(0);
            // Going through the accumulators in ascending order appends each list whole, so the
            // joined list has the order in which the separate lists follow each other.
            for (std::uint32_t a = 1; a < collector.accumulatorCount(); ++a) {
                CollectorAccumulator& acc = collector.accumulator(a);
                ASSERT_TRUE(acc.acceptedHead) << "accumulator " << a << " was dealt no point";
                first.acceptedTail->link = acc.acceptedHead;
                first.acceptedTail = acc.acceptedTail;
                first.acceptedCount += acc.acceptedCount;
                for (std::uint32_t c = 0; c < collector.cameraCount(); ++c) {
                    // The counts move along with the points, so the first accumulator ends with
                    // the totals and the others with zero.
                    first.cameraCounts[c].observations += acc.cameraCounts[c].observations;
                    acc.cameraCounts[c].observations = 0;
                }
                // The emptied list keeps its points from being visited a second time, now that
                // they hang on the first accumulator.
                acc.acceptedHead = acc.acceptedTail = nullptr;
                acc.acceptedCount = 0;
            }
            const std::vector<std::uint8_t> single = filledBytes(collector, whole.node);
            ASSERT_GT(single.size(), 4096u);
            for (int fill = 0; fill < 4; ++fill)
                EXPECT_TRUE(fills[fill] == single) << "fill " << fill;
        }
    setParallelMaxThreads(0);
}

TEST(CellGridBuild, NodeWithoutMarkedBlocksIsEmptyAtTheBoxCentre)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, codes), S_OK);
    WholeNode whole(scene.object.get());
    // Only the count is cleared; the block pointer and the box stay, and the expected centre comes
    // from that box.
    whole.node.blockCount = 0;
    ProgressLog log;
    log.AddRef();
    Holder<ICellGrid> grid;
    ASSERT_EQ(createCellGrid(grid.put(), whole.node, defaultMvsParameters().geometry, scene.object.get(),
                             scene.table.get(), &log),
              S_OK);
    // Without blocks a single stage is reported, in contrast to the seven of the full build.
    EXPECT_EQ(log.stages, (std::vector<int>{0x1036}));
    Holder<ISampleSet> set;
    ASSERT_EQ(grid->QueryInterface(iidOf<ISampleSet>(), reinterpret_cast<void**>(set.put())), S_OK);
    const Vector4f* points = nullptr;
    // Starting at 1 shows that getPoints really writes the zero.
    std::uint64_t count = 1;
    ASSERT_EQ(set->getPoints(&points, &count), S_OK);
    EXPECT_EQ(count, 0u);
    Vector4f originAndCell[2], bounds[2];
    ASSERT_EQ(set->getGrid(originAndCell, bounds), S_OK);
    // Both bounds fall together at the middle of the box; the comparison is exact and has no
    // tolerance.
    EXPECT_EQ(bounds[0].x, (whole.node.boxMin.x + whole.node.boxMax.x) / 2);
    EXPECT_EQ(bounds[0].x, bounds[1].x);
    // A base cell far below the estimate keeps k = 0: the cell is the base.
    EXPECT_EQ(originAndCell[1].x, 1.0f);
}

TEST(CellGridBuild, RefusesBadArguments)
{
    PlaneScene scene;
    ASSERT_EQ(scene.build(kCentres, 80, 60, codes), S_OK);
    WholeNode whole(scene.object.get());
    Holder<ICellGrid> grid;
    const MvsGeometryParams params = defaultMvsParameters().geometry;
    EXPECT_EQ(createCellGrid(nullptr, whole.node, params, scene.object.get(), scene.table.get(), nullptr), E_POINTER);
    EXPECT_EQ(createCellGrid(grid.put(), whole.node, params, nullptr, scene.table.get(), nullptr), E_INVALIDARG);
    // Valid indices end at getBlockCount() - 1, so this one lies just past the end.
    whole.blocks.push_back(scene.object->getBlockCount());
    // push_back may have moved the vector's storage, so the node needs the new pointer as well as
    // the new count.
    whole.node.blocks = whole.blocks.data();
    whole.node.blockCount = std::uint32_t(whole.blocks.size());
    EXPECT_EQ(createCellGrid(grid.put(), whole.node, params, scene.object.get(), scene.table.get(), nullptr),
              E_INVALIDARG);
    // Back to one valid block, so that the zero base cell is the only reason left to refuse.
    whole.node.blockCount = 1;
    whole.node.anchor.baseCell = {0, 0, 0, 0};
    EXPECT_EQ(createCellGrid(grid.put(), whole.node, params, scene.object.get(), scene.table.get(), nullptr),
              E_INVALIDARG);
    // None of the refused calls may leave an object behind in the holder.
    EXPECT_FALSE(grid);
}

TEST(PagedArray, GrowsByWholePagesAndKeepsElements)
{
    PagedArray<ObservationPair> a;
    ASSERT_EQ(growPagedArray(a, 3), S_OK);
    a[2] = {5, 1.5f};
    // Growing adds to the present size: 3 + 131072 elements fill two pages of 65536 and put three
    // into a third.
    ASSERT_EQ(growPagedArray(a, 65536 * 2), S_OK);
    EXPECT_EQ(a.size(), 3u + 131072u);
    EXPECT_EQ(a.pageCount(), 3u);
    // The element written before the growth must still be there, at the same index.
    EXPECT_EQ(a[2].pointIndex, 5u);
    a[131074] = {9, 2.0f};
    ObservationPair out[3];
    // The copy starts at the third page, so out[2] is element 131074, the last one.
    a.copyOut(131072, 3, out);
    EXPECT_EQ(out[2].pointIndex, 9u);
    // A count that cannot be added to the size is refused, and the size stays as it was.
    EXPECT_EQ(growPagedArray(a, ~std::uint64_t(0)), E_INVALIDARG);
    EXPECT_EQ(a.size(), 3u + 131072u);
    PagedArray<LevelPosition> b;
    // Growing an empty array by nothing succeeds without taking a page.
    ASSERT_EQ(growPagedArray(b, 0), S_OK);
    EXPECT_EQ(b.pageCount(), 0u);
}

} // namespace
} // namespace vm
