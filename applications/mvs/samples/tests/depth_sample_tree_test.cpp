/*
 * Builds depth sample objects from synthetic views and checks the tree, the camera records, the
 * codes for refused input, the rounding mode and the result under different thread counts. In the
 * tree a leaf names a range of blocks, and a block names a camera key and a range of piece ids;
 * the tests follow this path back to the views the pieces came from. Results keeps the views and
 * the data objects made from them side by side, and its raw pointers are what
 * buildDepthSampleObject takes. FailingResult stands in for single objects to make a build fail on
 * purpose.
 */
#include "applications/mvs/samples/depth_sample_tree.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vm {
namespace {

// The three vectors share one index, which is also the camera's index in the built object. `raw`
// only borrows from `held`, so a Results has to outlive each use of its pointers.
struct Results {
    std::vector<Holder<IDepthResult>> held;
    std::vector<IDepthResult*> raw;
    std::vector<testing::SyntheticView> views;

    void add(const testing::SyntheticView& v)
    {
        Holder<IDepthResult> r;
        // On failure this returns before anything is added, so the three vectors keep the same
        // length.
        ASSERT_EQ(S_OK, testing::makeDepthResult(v, r.put()));
        // Taken before the move below, which leaves `r` empty.
        raw.push_back(r.get());
        held.push_back(std::move(r));
        views.push_back(v);
    }
};

// Views around a box, looking at it from four sides, with uneven counts.
Results ring(std::uint32_t views, std::uint32_t count)
{
    Results results;
    for (std::uint32_t i = 0; i < views; ++i) {
        // The views are spread evenly over a full circle: with 8 of them, one every 45 degrees.
        const double a = 2.0 * 3.14159265358979 * i / views;
        testing::SyntheticView v = testing::uniformView(400, 300, {10.0 * std::sin(a), 10.0 * std::cos(a), 1.0}, 8.0f,
                                                        12.0f, count, 40 + i);
        // Camera looking at the centre: its z axis along -(sin a, cos a, 0).
        const double z[3] = {-std::sin(a), -std::cos(a), 0.0};
        const double y[3] = {0.0, 0.0, -1.0};
        // x is the cross product of y and z, which makes the three axes a right-handed set. For i
        // = 0 the camera is at (0, 10, 1), z is (0, -1, 0), y is (0, 0, -1) and x comes out as
        // (-1, 0, 0).
        const double x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
        for (int r = 0; r < 3; ++r) {
            // Each group of three holds one component of x, y and z, so the axes are the columns
            // of a matrix read row by row.
            v.rotation[3 * r] = x[r];
            v.rotation[3 * r + 1] = y[r];
            v.rotation[3 * r + 2] = z[r];
        }
        for (std::size_t p = 0; p < v.pieces.size(); ++p) {
            // Every fifth piece is empty, starting at a place that depends on the view: pieces 0,
            // 5, 10 for view 0 and 2, 7, 12 for view 1. The others differ in count: with a base of
            // 20000, piece 1 gets 20997 and piece 4 gets 20000 + 3988 % 3000 = 20988.
            v.pieces[p].count = (p * 7 + i) % 5 == 0 ? 0 : count + std::uint32_t(p * 997 % 3000);
            // Nearest depths go round 8, 9 and 10, so neighbouring pieces don't lie on one
            // surface.
            v.pieces[p].minDepth = 8.0f + float(p % 3);
            v.pieces[p].maxDepth = v.pieces[p].minDepth + 0.5f;
        }
        results.add(v);
    }
    return results;
}

TEST(DepthSampleTree, LeavesStayUnderTheLimitAndHoldEveryPieceOnce)
{
    Results results = ring(8, 20000);
    // `progress` owns the sink; this pointer stays for reading the records after the build.
    testing::RecordingSink* sink = nullptr;
    Holder<IProgressReportCallback> progress;
    {
        auto* s = new testing::RecordingSink();
        progress.retain(s);
        sink = s;
    }
    Holder<IDepthSampleSource> object;
    ASSERT_EQ(S_OK, buildDepthSampleObject(object.put(), results.raw.data(), 8, nullptr, progress.get()));
    EXPECT_EQ(std::vector<int>{int(kDepthSampleTreeStage)}, sink->stages);
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, sink->ends);
    // At least one split is needed, or the walk over the nodes further down would check nothing.
    ASSERT_GT(object->getNodeCount(), 0u);

    // Counts how often each pair of camera index and piece id turns up in the tree.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> seen;
    std::uint64_t total = 0;
    for (std::uint32_t l = 0; l < object->getLeafCount(); ++l) {
        const DepthSampleLeaf* leaf = object->getLeaf(l);
        ASSERT_GT(leaf->blockCount, 0u);
        std::uint64_t sum = 0, pieces = 0;
        std::set<std::uint32_t> keys;
        for (std::uint32_t b = leaf->firstBlock; b < leaf->firstBlock + leaf->blockCount; ++b) {
            const DepthSampleBlock* block = object->getBlock(b);
            EXPECT_TRUE(keys.insert(block->key).second) << "one block per camera in a leaf";
            // Keys start at 40 in the ring, so they have to be turned into an index before they
            // can pick a view.
            const std::uint32_t camera = object->getCameraOfKey(block->key);
            const testing::SyntheticView& v = results.views[camera];
            for (std::uint32_t i = 0; i < block->pieceCount; ++i) {
                const std::uint32_t id = object->getPieceId(block->firstPiece + i);
                if (i) {
                    // Ids rise strictly within a block, which also rules out a repeated id there.
                    EXPECT_LT(object->getPieceId(block->firstPiece + i - 1), id);
                }
                ASSERT_LT(id, v.pieces.size());
                // Empty pieces must not get into the tree at all.
                ASSERT_NE(0u, v.pieces[id].count);
                sum += v.pieces[id].count;
                ++pieces;
                ++seen[{camera, id}];
            }
        }
        EXPECT_EQ(sum, leaf->sampleCount);
        // A leaf may go over the limit only when it holds a single piece, as a piece is never
        // divided.
        EXPECT_TRUE(sum <= kDepthSampleLeafLimit || pieces == 1) << l;
        total += sum;
    }
    std::size_t nonEmpty = 0;
    for (const testing::SyntheticView& v : results.views)
        for (const DepthPiece& p : v.pieces)
            nonEmpty += p.count != 0;
    // As many pairs as there are non-empty pieces, each seen once: together this means no piece is
    // lost and none is held twice.
    EXPECT_EQ(nonEmpty, seen.size());
    for (const auto& entry : seen)
        EXPECT_EQ(1, entry.second);

    // Cells nest: every leaf's cell is the root box narrowed at the splits
    // above it, and a child node comes after its parent.
    struct Visit {
        // A reference of 0 or more is a node index; a negative one is the bitwise complement of a
        // leaf index, so -1 is leaf 0 and -2 is leaf 1.
        std::int32_t ref;
        Vector4f lo, hi;
    };
    // The root box is not read from the object but regained as the union of all leaf cells.
    const DepthSampleLeaf* first = object->getLeaf(0);
    Vector4f rootLo = first->cellMin, rootHi = first->cellMax;
    for (std::uint32_t l = 0; l < object->getLeafCount(); ++l) {
        const DepthSampleLeaf* leaf = object->getLeaf(l);
        for (int i = 0; i < 3; ++i) {
            (&rootLo.x)[i] = std::min((&rootLo.x)[i], (&leaf->cellMin.x)[i]);
            (&rootHi.x)[i] = std::max((&rootHi.x)[i], (&leaf->cellMax.x)[i]);
        }
    }
    std::vector<Visit> stack{{object->getRoot(), rootLo, rootHi}};
    std::size_t leaves = 0;
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        if (visit.ref < 0) {
            const DepthSampleLeaf* leaf = object->getLeaf(std::uint32_t(~visit.ref));
            for (int i = 0; i < 3; ++i) {
                // Compared exactly: the walk only copies split values into the box and computes
                // nothing, so there is no rounding to allow for.
                EXPECT_EQ((&visit.lo.x)[i], (&leaf->cellMin.x)[i]);
                EXPECT_EQ((&visit.hi.x)[i], (&leaf->cellMax.x)[i]);
            }
            ++leaves;
            continue;
        }
        const DepthSampleNode* node = object->getNode(std::uint32_t(visit.ref));
        ASSERT_LE(node->axis, 2u);
        // The split lies strictly inside the cell, so neither child gets a cell of no width.
        ASSERT_GT((&visit.hi.x)[node->axis], node->split);
        ASSERT_LT((&visit.lo.x)[node->axis], node->split);
        for (std::int32_t child : {node->first, node->second})
            if (child >= 0) {
                // Children with higher indices than their parent rule out cycles, so the walk is
                // sure to end.
                EXPECT_GT(child, visit.ref);
            }
        // Both children start with the parent's box; then the first one's maximum and the second
        // one's minimum on the split axis move to the split.
        Visit low{node->first, visit.lo, visit.hi}, high{node->second, visit.lo, visit.hi};
        (&low.hi.x)[node->axis] = node->split;
        (&high.lo.x)[node->axis] = node->split;
        stack.push_back(high);
        stack.push_back(low);
    }
    EXPECT_EQ(object->getLeafCount(), leaves);
}

TEST(DepthSampleTree, CameraRecordsDescribeTheViews)
{
    Results results;
    testing::SyntheticView v = testing::uniformView(300, 200, {5.0, 6.0, 7.0}, 2.0f, 3.0f, 10, 9);
    // The view is a 300 x 200 window at (30, 40) in a 600 x 400 image.
    v.left = 30;
    v.top = 40;
    v.imageWidth = 600;
    v.imageHeight = 400;
    v.cameraIndex = 4;
    v.weight = 0.25f;
    // One piece reaches much deeper than the 3.0 of the others, so the depth limit of 20 expected
    // below has to come from it.
    v.pieces[2] = {1.0f, 20.0f, 3};
    results.add(v);
    testing::SyntheticView w = testing::uniformView(64, 64, {-5.0, 6.0, 7.0}, 2.0f, 3.0f, 10, 12);
    results.add(w);
    Holder<IDepthSampleSource> object;
    ASSERT_EQ(S_OK, buildDepthSampleObject(object.put(), results.raw.data(), 2, nullptr, nullptr));
    const double* origin = object->getOrigin();
    // The origin is the middle between the two camera positions: x is (5 - 5) / 2 = 0 and y stays
    // 6.
    EXPECT_EQ(0.0, origin[0]);
    EXPECT_EQ(6.0, origin[1]);
    const DepthSampleCamera* c = object->getCamera(0);
    // The camera's position is stored relative to the origin: 5 - 0 = 5 in x and 6 - 6 = 0 in y.
    EXPECT_EQ(5.0f, c->rows[12]);
    EXPECT_EQ(0.0f, c->rows[13]);
    EXPECT_EQ(1.0f, c->rows[15]);
    // The pieces divide the width evenly: 300 / 5 = 60.
    EXPECT_EQ(60.0f, c->pieceWidth);
    EXPECT_EQ(5u, c->piecesX);
    EXPECT_EQ(4u, c->piecesY);
    // The window is given as fractions of the whole image: 30 / 600, 40 / 400, 300 / 600 and 200 /
    // 400.
    EXPECT_FLOAT_EQ(0.05f, c->window[0]);
    EXPECT_FLOAT_EQ(0.1f, c->window[1]);
    EXPECT_FLOAT_EQ(0.5f, c->window[2]);
    EXPECT_FLOAT_EQ(0.5f, c->window[3]);
    EXPECT_EQ(20.0f, c->depthLimit);
    EXPECT_EQ(4u, c->cameraIndex);
    EXPECT_EQ(9u, c->key);
    EXPECT_EQ(0.25f, c->weight);
    EXPECT_EQ(12u, object->getCamera(1)->key);
    // Small enough for one leaf: root -1, every piece of both views in it.
    EXPECT_EQ(-1, object->getRoot());
    ASSERT_EQ(1u, object->getLeafCount());
    EXPECT_EQ(0u, object->getNodeCount());
    EXPECT_EQ(2u, object->getLeaf(0)->blockCount);
    // The newest camera met comes first.
    EXPECT_EQ(9u, object->getBlock(0)->key);
}

TEST(DepthSampleTree, UnsplittableListsBecomeLeaves)
{
    // One piece above the limit.
    Results single;
    // At 64 x 64 the view has one piece, which carries all 900000 samples.
    testing::SyntheticView v = testing::uniformView(64, 64, {0, 0, 0}, 2.0f, 3.0f, 900000, 1);
    single.add(v);
    Holder<IDepthSampleSource> object;
    ASSERT_EQ(S_OK, buildDepthSampleObject(object.put(), single.raw.data(), 1, nullptr, nullptr));
    EXPECT_EQ(-1, object->getRoot());
    EXPECT_EQ(900000u, object->getLeaf(0)->sampleCount);

    // Two views whose pieces have the same centre: a centre box of extent 0.
    Results same;
    same.add(v);
    // Only the key changes, so the second view's piece lies exactly on the first one's and no
    // split can part them. The one leaf then holds 2 * 900000 samples.
    v.key = 2;
    same.add(v);
    ASSERT_EQ(S_OK, buildDepthSampleObject(object.put(), same.raw.data(), 2, nullptr, nullptr));
    EXPECT_EQ(-1, object->getRoot());
    EXPECT_EQ(1800000u, object->getLeaf(0)->sampleCount);
}

TEST(DepthSampleTree, NothingToIndexIsRefused)
{
    Results empty;
    // The view has pieces, but each has a count of 0, which is refused just like a list without
    // objects.
    testing::SyntheticView v = testing::uniformView(128, 64, {0, 0, 0}, 2.0f, 3.0f, 0, 1);
    empty.add(v);
    Holder<IDepthSampleSource> object;
    EXPECT_EQ(E_INVALIDARG, buildDepthSampleObject(object.put(), empty.raw.data(), 1, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, buildDepthSampleObject(object.put(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(nullptr, object.get());
}

// A data object that fails once the build asks for its rows.
class FailingResult final : public ComObject<FailingResult, IDepthResult> {
public:
    // All calls go to `inner` except getCameraRows, which returns `code`.
    explicit FailingResult(IDepthResult* inner, HRESULT code = E_OUTOFMEMORY) : inner_(inner), code_(code) {}
    std::uint32_t getImageIndex() override { return inner_->getImageIndex(); }
    void setImageIndex(std::uint32_t i) override { inner_->setImageIndex(i); }
    std::uint32_t getKey() override { return inner_->getKey(); }
    void setKey(std::uint32_t k) override { inner_->setKey(k); }
    float getScale() override { return inner_->getScale(); }
    void setScale(float s) override { inner_->setScale(s); }
    float getWeight() override { return inner_->getWeight(); }
    float getDepthLimit() override { return inner_->getDepthLimit(); }
    HRESULT getPieceGrid(std::uint32_t* w, std::uint32_t* h, const DepthPiece** p) override
    {
        return inner_->getPieceGrid(w, h, p);
    }
    void getPieceSize(float* w, float* h) override { inner_->getPieceSize(w, h); }
    Vector3 getCentre() override { return inner_->getCentre(); }
    HRESULT getCameraRows(const Vector3*, Matrix4f*) override
    {
        // Records the rounding mode the build has set on the calling thread at this moment.
        modeSeen = std::fegetround();
        return code_;
    }
    float getSizeFactor(const Vector4f* p) override { return inner_->getSizeFactor(p); }
    DepthResultWindow getWindow() override { return inner_->getWindow(); }
    HRESULT setSampleGrid(IRasterGrid* g) override { return inner_->setSampleGrid(g); }
    HRESULT getSampleGrid(IRasterGrid** g) override { return inner_->getSampleGrid(g); }

    // Stays -1 until the build asks for the rows.
    int modeSeen = -1;

private:
    Holder<IDepthResult> inner_;
    HRESULT code_;
};

TEST(DepthSampleTree, RoundsDownInsideAndLeavesTheCallersModeOnEveryPath)
{
    Results results = ring(4, 1000);
    Holder<IDepthResult> failing;
    auto* f = new FailingResult(results.raw[2]);
    failing.retain(f);
    // A copy, so results.raw stays intact for the build that has to succeed.
    std::vector<IDepthResult*> objects = results.raw;
    objects[2] = failing.get();
    // Two different modes, so a build that always left the same fixed mode behind would fail in
    // one of the rounds.
    for (int mode : {FE_UPWARD, FE_TONEAREST}) {
        ASSERT_EQ(0, std::fesetround(mode));
        Holder<IDepthSampleSource> object;
        const HRESULT failed = buildDepthSampleObject(object.put(), objects.data(), 4, nullptr, nullptr);
        // Read straight after the call, before other code could change the mode.
        const int after = std::fegetround();
        const HRESULT built = buildDepthSampleObject(object.put(), results.raw.data(), 4, nullptr, nullptr);
        const int afterSuccess = std::fegetround();
        // Back to the default mode before the checks, so neither they nor later tests run with
        // another rounding.
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(E_OUTOFMEMORY, failed);
        EXPECT_EQ(mode, after);
        EXPECT_EQ(S_OK, built);
        EXPECT_EQ(mode, afterSuccess);
        EXPECT_EQ(FE_DOWNWARD, f->modeSeen);
    }
}

// The tree's leaves, blocks and piece ids as bytes.
std::vector<std::uint8_t> treeBytes(IDepthSampleSource* object)
{
    // The leaves come first, then each block followed by its own piece ids. Comparing bytes is
    // stricter than comparing values: 0.0 and -0.0 would count as different.
    std::vector<std::uint8_t> out;
    auto add = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    for (std::uint32_t l = 0; l < object->getLeafCount(); ++l)
        add(object->getLeaf(l), sizeof(DepthSampleLeaf));
    for (std::uint32_t b = 0; b < object->getBlockCount(); ++b) {
        const DepthSampleBlock& block = *object->getBlock(b);
        add(&block, sizeof block);
        for (std::uint32_t k = 0; k < block.pieceCount; ++k) {
            const std::uint32_t id = object->getPieceId(block.firstPiece + k);
            add(&id, sizeof id);
        }
    }
    return out;
}

// The data objects are prepared side by side on the caller's team: every
// team builds the tree of one thread, and when several objects fail, the
// lowest one's code is returned whichever thread met its failure first.
TEST(DepthSampleTree, EveryTeamBuildsOneTreeAndReturnsTheLowestFailure)
{
    Results results = ring(12, 1000);
    Holder<IDepthResult> low, high;
    // The two objects fail with different codes, so the returned code tells which failure was
    // chosen.
    low.retain(new FailingResult(results.raw[3], E_ACCESSDENIED));
    high.retain(new FailingResult(results.raw[9], E_OUTOFMEMORY));
    std::vector<IDepthResult*> failing = results.raw;
    failing[3] = low.get();
    failing[9] = high.get();
    std::vector<std::uint8_t> alone;
    // One thread has to come first, since its bytes are the reference for the larger teams.
    for (const int threads : {1, 2, 4, 12}) {
        SCOPED_TRACE(threads);
        // The team applies until the end of this round of the loop.
        const ParallelTeamScope team{ParallelTeam(threads)};
        Holder<IDepthSampleSource> object;
        ASSERT_EQ(S_OK, buildDepthSampleObject(object.put(), results.raw.data(), 12, nullptr, nullptr));
        const std::vector<std::uint8_t> bytes = treeBytes(object.get());
        if (threads == 1)
            alone = bytes;
        EXPECT_TRUE(bytes == alone);
        // Which thread fails first can change from run to run, so the refusal is tried several
        // times.
        for (int run = 0; run < 3; ++run) {
            Holder<IDepthSampleSource> refused;
            EXPECT_EQ(E_ACCESSDENIED, buildDepthSampleObject(refused.put(), failing.data(), 12, nullptr, nullptr));
            // A failed build hands out no object.
            EXPECT_FALSE(refused);
        }
    }
}

} // namespace
} // namespace vm
