/*
 * Turns voted tetrahedra into a two-terminal flow network, finds a maximum flow and reads an
 * outside or inside label for each tetrahedron from the result. weightFacetsForCut must come
 * first, since it leaves the records in the layout that cutTetrahedralization expects. The cut
 * then builds the trees, alternates growth, augmentation and adoption over one shared
 * MaxFlowState, copies the tree bits back and flips small components. A neighbour reference packs
 * a tetrahedron and its face as 4 * index + face. The tree search is serial, while the passes over
 * independent records run in chunks on the thread team.
 */
#include "applications/mvs/surface/graph_cut.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <limits>

namespace vm {
namespace {

// Marks the end of a list, and in runFlow a level that no label reaches. cutTetrahedralization
// refuses counts above 0xFFFFFFFE, so no index can equal it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr int kSource = 0, kSink = 1;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Sorting the values first fixes the order of the rounded additions. For 5, 1, 3 the inner minimum
// gives 3, the maximum of 1 and 3 keeps it as mid, and ((3 + 1) + 5) / 3 = 3.
float centroidValue(float a, float b, float c)
{
    const float lo = std::min(a, std::min(b, c)), hi = std::max(a, std::max(b, c));
    const float mid = std::max(std::min(a, b), std::min(std::max(a, b), c));
    return ((mid + lo) + hi) / 3.0f;
}

// The steps of the search, working in place on a borrowed MaxFlowState. Between rounds, following
// parent faces from a tree node ends at a root with terminal capacity left.
struct Flow {
    MaxFlowState& s;

    FlowCapacities& c(std::uint32_t u) const { return s.capacities[u]; }
    FlowTreeNode& t(std::uint32_t u) const { return s.tree[u]; }
    std::uint32_t nb(std::uint32_t u, int k) const { return s.tree[u].neighbour[k]; }

    std::int64_t residualOut(std::uint32_t u, int k) const { return c(u).residual[k]; }
    // Residual into u is stored by the neighbour as its own way out. A reference of 22 means
    // tetrahedron 5, face 2, as 22 = 4 * 5 + 2.
    std::int64_t residualIn(std::uint32_t u, int k) const
    {
        const std::uint32_t r = nb(u, k);
        return c(r >> 2).residual[r & 3];
    }

    // The source tree grows along the flow, over faces with residual out; the sink tree grows
    // against it, over faces with residual in.
    std::uint8_t growthMask(std::uint32_t u, int tree) const { return tree == kSource ? t(u).outMask : t(u).inMask; }

    // Joins the tail, so nodes are scanned in the order they were reached. u must not be on a list
    // already, as its two links are overwritten.
    void append(int tree, std::uint32_t u)
    {
        std::uint32_t* link = s.links + 2 * std::uint64_t(u);
        link[0] = s.activeTail[tree];
        link[1] = kNone;
        if (s.activeTail[tree] != kNone)
            s.links[2 * std::uint64_t(s.activeTail[tree]) + 1] = u;
        else
            s.activeHead[tree] = u;
        s.activeTail[tree] = u;
        t(u).state |= kActive;
    }
    void unlinkActive(int tree, std::uint32_t u)
    {
        std::uint32_t* link = s.links + 2 * std::uint64_t(u);
        if (link[0] != kNone)
            s.links[2 * std::uint64_t(link[0]) + 1] = link[1];
        else
            s.activeHead[tree] = link[1];
        if (link[1] != kNone)
            s.links[2 * std::uint64_t(link[1])] = link[0];
        else
            s.activeTail[tree] = link[0];
        link[0] = link[1] = kNone;
        t(u).state &= static_cast<std::uint8_t>(~kActive);
    }

    void queueOrphan(int tree, std::uint32_t u)
    {
        FlowTreeNode& tu = t(u);
        // A node has a single queue link, so queueing it twice would cut off whatever follows it.
        // Its tree bit and label stay until adopt reaches it.
        if (tu.state & kOrphanQueued)
            return;
        tu.state |= kOrphanQueued;
        tu.queueLink = kNone;
        // Its adoption reads the neighbours it may hang from; the queue ahead
        // of it gives their lines time to arrive.
        const std::uint8_t towards = tree == kSource ? tu.inMask : tu.outMask;
        for (int k = 0; k < 4; ++k)
            if (towards & (1u << k))
                __builtin_prefetch(&s.tree[tu.neighbour[k] >> 2]);
        if (s.orphanTail[tree] != kNone)
            t(s.orphanTail[tree]).queueLink = u;
        else
            s.orphanHead[tree] = u;
        s.orphanTail[tree] = u;
    }

    // 0 exhausted, 1 level done, 2 meeting at (*meetU, *meetK) on the source side.
    int grow(int tree, std::uint32_t level, std::uint32_t* meetU, int* meetK)
    {
        const std::uint8_t own = tree == kSource ? kInSourceTree : kInSinkTree;
        const std::uint8_t other = tree == kSource ? kInSinkTree : kInSourceTree;
        // Labels below level are scanned and the first head at level ends the turn, so the trees
        // grow in whole breadth-first steps. scanMask remembers the faces left, so a scan broken
        // off by a meeting can go on where it stopped.
        while (s.activeHead[tree] != kNone) {
            const std::uint32_t u = s.activeHead[tree];
            FlowTreeNode& tu = t(u);
            if (tu.distance == level)
                return 1;
            while (tu.scanMask) {
                const int k = __builtin_ctz(tu.scanMask);
                const std::uint32_t r = tu.neighbour[k];
                const std::uint32_t v = r >> 2;
                const int kv = static_cast<int>(r & 3);
                FlowTreeNode& tv = t(v);
                // The meeting is given as the source-side node and face, because augment pushes
                // from there. Its scan bit stays set: if residual remains after the augmentation,
                // the same face can be tried again.
                if (tv.state & other) {
                    if (tree == kSource) {
                        *meetU = u;
                        *meetK = k;
                    } else {
                        *meetU = v;
                        *meetK = kv;
                    }
                    return 2;
                }
                // A free node joins with the parent face left out of its scan mask, as that way
                // leads back to u. A node already in this tree keeps its parent and label.
                if (!(tv.state & (own | other))) {
                    tv.state = own;
                    tv.distance = tu.distance + 1;
                    tv.parent = static_cast<std::uint8_t>(kv);
                    tv.children = 0;
                    tv.scanMask = static_cast<std::uint8_t>(growthMask(v, tree) & ~(1u << kv));
                    tu.children |= static_cast<std::uint8_t>(1u << k);
                    append(tree, v);
                }
                tu.scanMask &= static_cast<std::uint8_t>(~(1u << k));
            }
            unlinkActive(tree, u);
        }
        return 0;
    }

    // Residual u -> v across u's face k has gone: masks lose the face; a scan
    // mask never keeps a face its growth mask has lost.
    void dropResidual(std::uint32_t u, int k)
    {
        const std::uint32_t r = nb(u, k);
        const std::uint32_t v = r >> 2;
        const int kv = static_cast<int>(r & 3);
        FlowTreeNode& tu = t(u);
        FlowTreeNode& tv = t(v);
        tu.outMask &= static_cast<std::uint8_t>(~(1u << k));
        tv.inMask &= static_cast<std::uint8_t>(~(1u << kv));
        if (tu.state & kInSourceTree)
            tu.scanMask &= static_cast<std::uint8_t>(~(1u << k));
        if (tv.state & kInSinkTree)
            tv.scanMask &= static_cast<std::uint8_t>(~(1u << kv));
    }

    // Pushes delta over u -> v across u's face k; true when its residual is gone.
    bool push(std::uint32_t u, int k, std::int64_t delta)
    {
        const std::uint32_t r = nb(u, k);
        const std::uint32_t v = r >> 2;
        const int kv = static_cast<int>(r & 3);
        // delta must be above zero and at most the residual, or the masks would no longer match
        // the capacities. Residuals of 5 out and 2 back become 2 and 5 after pushing 3; their sum
        // stays 7.
        c(u).residual[k] -= delta;
        c(v).residual[kv] += delta;
        // The way back, v -> u, now has residual.
        t(v).outMask |= static_cast<std::uint8_t>(1u << kv);
        t(u).inMask |= static_cast<std::uint8_t>(1u << k);
        if (c(u).residual[k] == 0) {
            dropResidual(u, k);
            return true;
        }
        return false;
    }

    // Undoes the link at both ends. The child keeps its own subtree, which survives whole if
    // adoption finds a parent that lets it keep its label.
    void cutChild(int tree, std::uint32_t child)
    {
        const int pk = t(child).parent;
        const std::uint32_t r = nb(child, pk);
        t(r >> 2).children &= static_cast<std::uint8_t>(~(1u << (r & 3)));
        t(child).parent = kParentTerminal;
        queueOrphan(tree, child);
    }

    // Walks both trees twice from the meeting face: first for the smallest residual, then to push
    // it. With 7 on the meeting face, 5 as the least on the tree faces and 9 and 4 left at the
    // roots, delta is 4 and the sink root runs dry.
    HRESULT augment(std::uint32_t su, int sk)
    {
        const std::uint32_t tv = nb(su, sk) >> 2;
        std::int64_t delta = residualOut(su, sk);
        std::uint32_t u = su;
        while (t(u).parent != kParentTerminal) {
            const int pk = t(u).parent;
            // Flow runs from parent to child in the source tree, hence the residual into u; in the
            // sink tree it runs from child to parent, hence residualOut below.
            delta = std::min(delta, residualIn(u, pk));
            u = nb(u, pk) >> 2;
        }
        delta = std::min(delta, c(u).terminalCapacity);
        const std::uint32_t sourceRoot = u;
        u = tv;
        while (t(u).parent != kParentTerminal) {
            const int pk = t(u).parent;
            delta = std::min(delta, residualOut(u, pk));
            u = nb(u, pk) >> 2;
        }
        delta = std::min(delta, c(u).terminalCapacity);
        const std::uint32_t sinkRoot = u;

        push(su, sk, delta);
        u = su;
        while (t(u).parent != kParentTerminal) {
            const int pk = t(u).parent;
            // The parent is read before the push, because cutChild overwrites u's parent face and
            // the walk would end there.
            const std::uint32_t r = nb(u, pk);
            const std::uint32_t parent = r >> 2;
            if (push(parent, static_cast<int>(r & 3), delta))
                cutChild(kSource, u);
            u = parent;
        }
        u = tv;
        while (t(u).parent != kParentTerminal) {
            const int pk = t(u).parent;
            const std::uint32_t parent = nb(u, pk) >> 2;
            if (push(u, pk, delta))
                cutChild(kSink, u);
            u = parent;
        }
        for (const std::uint32_t root : {sourceRoot, sinkRoot}) {
            // A root has no parent face to lose, so it becomes an orphan when its terminal
            // capacity is used up. It may then hang below another node of its tree.
            c(root).terminalCapacity -= delta;
            if (c(root).terminalCapacity == 0)
                queueOrphan(root == sourceRoot ? kSource : kSink, root);
        }
        s.flow += delta;
        // Progress is told in units of 65536 flow, as progressTotal is. A failing code returns
        // before adoption, with orphans possibly still queued, so the search must end there.
        if (++s.augmentations % 16384 == 0) {
            const std::uint64_t done = static_cast<std::uint64_t>(s.flow) >> 16;
            VM_RETURN_IF_FAILED(reportProgress(
                s.progress, static_cast<std::uint32_t>(std::min<std::uint64_t>(done, kNone)), s.progressTotal));
        }
        return S_OK;
    }

    // Finds queued orphans a new parent in their own tree or lets them go. A neighbour that is
    // itself queued may be chosen; if it later changes its label or leaves the tree, it releases
    // its children and u is queued again.
    void adopt(int tree)
    {
        const std::uint8_t own = tree == kSource ? kInSourceTree : kInSinkTree;
        const std::uint32_t level = tree == kSource ? s.sourceLevel : s.sinkLevel;
        while (s.orphanHead[tree] != kNone) {
            const std::uint32_t u = s.orphanHead[tree];
            FlowTreeNode& tu = t(u);
            s.orphanHead[tree] = tu.queueLink;
            if (s.orphanHead[tree] == kNone)
                s.orphanTail[tree] = kNone;
            tu.queueLink = kNone;
            const std::uint32_t d = tu.distance;
            // Faces with residual towards the tree: into u for the source
            // tree, out of u for the sink tree.
            const std::uint8_t towards = tree == kSource ? tu.inMask : tu.outMask;
            int exact = -1, best = -1;
            std::uint32_t bestLabel = kNone;
            for (int k = 0; k < 4; ++k) {
                if (!(towards & (1u << k)))
                    continue;
                const FlowTreeNode& tv = t(tu.neighbour[k] >> 2);
                if (!(tv.state & own))
                    continue;
                // A parent one step nearer keeps u's label, so its subtree and its place in the
                // active list stay valid. For an old root d is 0 and d - 1 wraps to 0xFFFFFFFF,
                // which no tree label holds.
                if (tv.distance == d - 1) {
                    exact = k;
                    break;
                }
                // Candidates must lie below level, so the new label can't pass the current
                // frontier. On a tie the first face wins.
                if (tv.distance < level && (best < 0 || tv.distance < bestLabel)) {
                    best = k;
                    bestLabel = tv.distance;
                }
            }
            const auto attach = [&](int k) {
                const std::uint32_t r = tu.neighbour[k];
                tu.parent = static_cast<std::uint8_t>(k);
                t(r >> 2).children |= static_cast<std::uint8_t>(1u << (r & 3));
                tu.scanMask = static_cast<std::uint8_t>(growthMask(u, tree) & ~(1u << k));
            };
            if (exact >= 0) {
                attach(exact);
                tu.state &= static_cast<std::uint8_t>(~kOrphanQueued);
                continue;
            }
            // Taken out before state is overwritten, which would drop kActive while the list still
            // held u.
            if (tu.state & kActive)
                unlinkActive(tree, u);
            // The children are all released, since their labels were one above the old one. A
            // child may even be the new parent: with u at 5 and the nearest candidate a child at
            // 6, u becomes 7 and that child is orphaned below, which breaks the loop of parents.
            const std::uint8_t children = tu.children;
            tu.children = 0;
            if (best >= 0) {
                tu.state = own;
                tu.distance = bestLabel + 1;
                attach(best);
                if (bestLabel + 1 == level)
                    append(tree, u);
            } else {
                tu.state = 0;
                tu.parent = kParentTerminal;
                tu.scanMask = 0;
            }
            for (int k = 0; k < 4; ++k) {
                if (!(children & (1u << k)))
                    continue;
                const std::uint32_t child = tu.neighbour[k] >> 2;
                t(child).parent = kParentTerminal;
                queueOrphan(tree, child);
            }
        }
    }
};

} // namespace

Vector4f faceCentroid(const float* p0, const float* p1, const float* p2)
{
    Vector4f c{};
    c.x = centroidValue(p0[0], p1[0], p2[0]);
    c.y = centroidValue(p0[1], p1[1], p2[1]);
    c.z = centroidValue(p0[2], p1[2], p2[2]);
    c.w = 0.0f;
    return c;
}

bool containsPosition(const ExactPositionSet& set, const Vector4f& position)
{
    return set.contains(position.x, position.y, position.z);
}

namespace {

// A tetrahedron's flow record from its votes: the facet weights as
// capacities, the difference of its terminal weights on the heavier side.
void initialFlow(TetrahedronRecord& rec)
{
    const TetrahedronVotes votes = rec.votes;
    TetrahedronFlow flow{};
    for (int k = 0; k < 4; ++k) {
        flow.edge[k].capacity = votes.facetWeight[k];
        flow.edge[k].flow = 0;
    }
    // What both terminals share would pass straight through whatever the cut, so it is left out
    // here and from the flow total. Votes of 900 outside and 300 inside give side 1 with 600;
    // equal votes keep capacity 0, a node that starts in neither tree.
    if (votes.sinkWeight < votes.sourceWeight) {
        flow.terminalSide = 1;
        flow.terminalCapacity = votes.sourceWeight - votes.sinkWeight;
    } else if (votes.sinkWeight > votes.sourceWeight) {
        flow.terminalSide = 2;
        flow.terminalCapacity = votes.sinkWeight - votes.sourceWeight;
    }
    flow.distance = 0;
    flow.queueLink = kNone;
    rec.flow = flow;
}

} // namespace

// Run it once, on records in the vote layout: the first pass adds to the votes and the second
// replaces them with flow records. Work is counted as 5 per tetrahedron, 4 faces and 1 conversion.
HRESULT weightFacetsForCut(IProgressReportCallback* progress, PartTetrahedralization& tetra,
                           const GraphCutConstants& constants, const ExactPositionSet* imageTriangleCentroids)
{
    const std::uint64_t n = tetra.count;
    const std::uint64_t total = 5 * n;
    const std::uint32_t total32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kNone));
    std::atomic<std::uint64_t> counter{0};
    FirstFailure failure;
    // The count of work done, added once per chunk; progress goes out when
    // an addition reaches a multiple of 2^20.
    const auto advance = [&](std::uint64_t amount) {
        if (amount == 0)
            return;
        // The ranges that the threads add don't overlap, so a multiple is crossed by one thread
        // alone. From 1040000, a full chunk of 65536 gives 1105536 and reports 1048576.
        const std::uint64_t before = counter.fetch_add(amount, std::memory_order_relaxed);
        const std::uint64_t value = before + amount;
        if ((value >> 20) == (before >> 20))
            return;
        const HRESULT hr = reportProgress(
            progress,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(value & ~((std::uint64_t{1} << 20) - 1), kNone)),
            total32);
        failure.record(hr);
    };
    const float q = constants.qualityWeight * 4096.0f;
    const int mode = std::fegetround();
    const ParallelTeam team = ParallelTeam::ofThisThread();
    ParallelChunks weightChunks(n, 16384);
    (void)parallelRegion(
        team, [] { return S_OK; },
        [&](int) -> HRESULT {
            // Every worker rounds as the caller does (the part pipeline's round-down
            // mode), so that face centroids match the image-triangle centroids bit
            // for bit, and restores its own mode.
            const RoundingModeScope callerMode(mode);
            std::uint64_t first = 0, end = 0;
            while (weightChunks.next(first, end)) {
                for (std::uint64_t t = first; t < end; ++t) {
                    if (failure.failed())
                        continue;
                    TetrahedronRecord& rec = tetra.records[t];
                    for (int k = 0; k < 4; ++k) {
                        if (rec.neighbour[k] == kNoNeighbour)
                            continue;
                        const SampleRecord* c0 = tetra.vertices[4 * t + kTetraFaces[k][0]];
                        const SampleRecord* c1 = tetra.vertices[4 * t + kTetraFaces[k][1]];
                        const SampleRecord* c2 = tetra.vertices[4 * t + kTetraFaces[k][2]];
                        const float p0[3] = {c0->x, c0->y, c0->z}, p1[3] = {c1->x, c1->y, c1->z},
                                    p2[3] = {c2->x, c2->y, c2->z};
                        const auto sq = [](const float* a, const float* b) {
                            const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
                            return dx * dx + dy * dy + dz * dz;
                        };
                        const float l0 = sq(p1, p0), l1 = sq(p2, p1), l2 = sq(p0, p2);
                        const float lo = std::min(l0, std::min(l1, l2)), hi = std::max(l0, std::max(l1, l2));
                        // Corners that all coincide give no longest edge; the test avoids 0 / 0.
                        const float ratio = hi > 0.0f ? lo / hi : 0.0f;
                        float shape = constants.shapeFactor * (ratio * ratio);
                        if (imageTriangleCentroids &&
                            containsPosition(*imageTriangleCentroids, faceCentroid(p0, p1, p2)))
                            shape += constants.imageTriangleBonus;
                        // With the default constants q is 16384. An equilateral face has shape 8
                        // and adds 16384 / 41, cut to 399; on a matching image triangle shape is
                        // 24 and it adds 16384 / 313, cut to 52. A face with one very short edge
                        // and no bonus adds nearly 16384, so the cut prefers well-shaped faces.
                        const float w = std::trunc(q / (1.0f + shape + shape * shape / 2.0f));
                        rec.votes.facetWeight[k] += static_cast<std::int64_t>(w);
                    }
                }
                advance(4 * (end - first));
            }
            return S_OK;
        });
    // A failure here leaves the records in the vote layout. One in the second pass can leave some
    // converted and others not, so they must not be cut then.
    if (failure.failed())
        return failure.result();
    ParallelChunks flowChunks(n, 16384);
    (void)parallelRegion(
        team, [] { return S_OK; },
        [&](int) -> HRESULT {
            std::uint64_t first = 0, end = 0;
            while (flowChunks.next(first, end)) {
                if (failure.failed())
                    continue;
                for (std::uint64_t ti = first; ti < end; ++ti)
                    initialFlow(tetra.records[ti]);
                advance(end - first);
            }
            return S_OK;
        });
    return failure.result();
}

// tree and capacities point into block and go with it; records and links are borrowed from the
// caller.
MaxFlowState::~MaxFlowState() { freeBlock(block); }

HRESULT initMaxFlowTrees(MaxFlowState& state)
{
    freeBlock(state.block);
    state.block = nullptr;
    state.capacities = nullptr;
    state.tree = nullptr;
    const std::uint64_t n = state.count;
    // The tree nodes first, the capacities after them, each array on cache
    // lines of its own.
    const std::size_t treeBytes = saturatingBytes(n, sizeof(FlowTreeNode));
    const std::size_t capacityBytes = saturatingBytes(n, sizeof(FlowCapacities));
    // Rounds up to a multiple of 64: three nodes take 96 bytes and span 128, while 128 stays 128.
    // A wrapped sum is smaller than treeBytes and is caught below.
    const std::size_t treeSpan = treeBytes + (64 - treeBytes % 64) % 64;
    if (treeSpan < treeBytes || capacityBytes > std::numeric_limits<std::size_t>::max() - treeSpan)
        return E_OUTOFMEMORY;
    state.block = allocateAlignedBlock(treeSpan + capacityBytes, 64);
    if (!state.block)
        return E_OUTOFMEMORY;
    state.tree = static_cast<FlowTreeNode*>(state.block);
    state.capacities = reinterpret_cast<FlowCapacities*>(static_cast<char*>(state.block) + treeSpan);

    Flow fl{state};
    // The source moves first and scans its roots, labelled 0, below level 1. runFlow raises the
    // sink's level to 1 before the sink's first turn.
    state.sourceLevel = 1;
    state.sinkLevel = 0;
    state.sourceSum = state.sinkSum = 0;
    // Every node on its own first (the residuals from the records' capacities
    // and flows, the masks, the tree fields), then the roots joined to their
    // active lists in index order.
    (void)parallelFor(ParallelTeam::ofThisThread(), n, 16384, [&](std::uint64_t i, int) -> HRESULT {
        const TetrahedronRecord& rec = state.records[i];
        FlowCapacities cap{};
        FlowTreeNode node{};
        std::uint8_t in = 0, out = 0;
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t r = rec.neighbour[k];
            node.neighbour[k] = r;
            if (r == kNoNeighbour)
                continue;
            const TetrahedronFlow& other = state.records[r >> 2].flow;
            // Both directions come from the records, which no worker writes here, so the two sides
            // of a face agree without reading a node that another thread may be filling.
            cap.residual[k] = rec.flow.edge[k].capacity + other.edge[r & 3].flow;
            if (other.edge[r & 3].capacity + rec.flow.edge[k].flow != 0)
                in |= static_cast<std::uint8_t>(1u << k);
            if (cap.residual[k] != 0)
                out |= static_cast<std::uint8_t>(1u << k);
        }
        cap.terminalCapacity = rec.flow.terminalCapacity;
        node.distance = 0;
        node.queueLink = kNone;
        node.state = 0;
        node.inMask = in;
        node.outMask = out;
        node.parent = kParentTerminal;
        node.children = 0;
        node.scanMask = 0;
        state.capacities[i] = cap;
        state.tree[i] = node;
        state.links[2 * i] = state.links[2 * i + 1] = kNone;
        return S_OK;
    });
    // Serial, because append changes the shared list ends. A root has no parent face, so its whole
    // growth mask is to be scanned; nodes without terminal capacity stay free until a tree reaches
    // them.
    for (std::uint32_t u = 0; u < state.count; ++u) {
        FlowTreeNode& t = state.tree[u];
        const std::int64_t capacity = state.capacities[u].terminalCapacity;
        if (capacity == 0)
            continue;
        if (state.records[u].flow.terminalSide & 1) {
            t.state = kInSourceTree;
            t.scanMask = t.outMask;
            fl.append(kSource, u);
            state.sourceSum = saturatingAdd(state.sourceSum, capacity);
        } else {
            t.state = kInSinkTree;
            t.scanMask = t.inMask;
            fl.append(kSink, u);
            state.sinkSum = saturatingAdd(state.sinkSum, capacity);
        }
    }
    // The flow can't exceed the smaller sum. Sums of 5000000 and 3000000 give 45 + 1 = 46, while
    // at most 45 is reported as done; the added 1 also keeps the total above zero.
    const std::uint64_t total = (static_cast<std::uint64_t>(std::min(state.sourceSum, state.sinkSum)) >> 16) + 1;
    state.progressTotal = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kNone));
    return S_OK;
}

namespace {

// The records take their nodes' tree bits.
void storeTreeStates(MaxFlowState& state)
{
    (void)parallelFor(ParallelTeam::ofThisThread(), state.count, 65536, [&](std::uint64_t u, int) -> HRESULT {
        state.records[u].flow.state = state.tree[u].state;
        return S_OK;
    });
}

// The sides take turns by whole levels, and after an augmentation the same side goes on at the
// same level. The search ends once one tree has no active node left.
HRESULT runFlow(MaxFlowState& state)
{
    Flow fl{state};
    int side = kSource;
    for (;;) {
        std::uint32_t u = 0;
        int k = 0;
        const int r = fl.grow(side, side == kSource ? state.sourceLevel : state.sinkLevel, &u, &k);
        if (r == 1) {
            if (side == kSource) {
                ++state.sinkLevel;
                side = kSink;
            } else {
                ++state.sourceLevel;
                side = kSource;
            }
        } else if (r == 2) {
            VM_RETURN_IF_FAILED(fl.augment(u, k));
            // Both trees are mended before the next growth. An unadopted orphan has the same
            // parent mark as a root, so augment would mistake it for one.
            fl.adopt(kSource);
            fl.adopt(kSink);
        } else {
            const int other = side == kSource ? kSink : kSource;
            // The other tree is grown to its end without a level limit. If the sink ran out first,
            // this gives the source bit to the tetrahedra the source can still reach.
            return fl.grow(other, kNone, &u, &k) == 2 ? E_FAIL : S_OK;
        }
    }
}

} // namespace

HRESULT runMaxFlow(MaxFlowState& state)
{
    if (!state.tree && state.count)
        return E_UNEXPECTED;
    const HRESULT hr = runFlow(state);
    storeTreeStates(state);
    return hr;
}

namespace {

// The clean-up over a byte per tetrahedron (its label, then kVisited) and
// a queue of `n` indices that keeps each component's members together for
// the flip; the labels go back into the records at the end.
void removeSmallComponents(std::uint32_t minSize, PartTetrahedralization& tetra, std::uint8_t* labels,
                           std::uint32_t* queue)
{
    TetrahedronRecord* rec = tetra.records.data();
    const std::uint64_t n = tetra.count;
    (void)parallelFor(ParallelTeam::ofThisThread(), n, 65536, [&](std::uint64_t u, int) -> HRESULT {
        labels[u] = (rec[u].flow.state & kInSourceTree) ? kLabelOutside : kLabelInside;
        return S_OK;
    });
    for (std::uint64_t start = 0; start < n; ++start) {
        if (labels[start] & kVisited)
            continue;
        const std::uint8_t label = labels[start] & 3;
        labels[start] |= kVisited;
        queue[0] = static_cast<std::uint32_t>(start);
        // size counts boundary faces, not members. A lone tetrahedron with four neighbours of the
        // other label has size 5, below a minimum of 100, and is flipped.
        std::uint64_t head = 0, tail = 1, size = 1;
        while (head < tail) {
            const std::uint32_t u = queue[head++];
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t r = rec[u].neighbour[k];
                if (r == kNoNeighbour)
                    continue;
                const std::uint32_t v = r >> 2;
                const std::uint8_t lv = labels[v];
                if ((lv & 3) != label) {
                    ++size;
                } else if (!(lv & kVisited)) {
                    // Marked when queued rather than when read, so a tetrahedron enters once and n
                    // entries are enough.
                    labels[v] = static_cast<std::uint8_t>(lv | kVisited);
                    queue[tail++] = v;
                }
            }
        }
        if (size < minSize) {
            const std::uint8_t flipped = label == kLabelOutside ? kLabelInside : kLabelOutside;
            // Flipping waits until the search is over, as earlier changes would upset the face
            // count. Members stay visited, so they aren't searched again under the new label.
            for (std::uint64_t i = 0; i < tail; ++i)
                labels[queue[i]] = static_cast<std::uint8_t>(flipped | kVisited);
        }
    }
    (void)parallelFor(ParallelTeam::ofThisThread(), n, 65536, [&](std::uint64_t u, int) -> HRESULT {
        // kVisited stays in the stored state, so an outside tetrahedron ends with 9 and an inside
        // one with 10; readers have to mask with 3.
        rec[u].flow.state = labels[u];
        return S_OK;
    });
}

} // namespace

HRESULT removeSmallComponents(std::uint32_t minSize, PartTetrahedralization& tetra)
{
    const std::uint64_t n = tetra.count;
    // The first n words are the queue and the labels follow as bytes. The extra word keeps the
    // request above zero bytes when n is 0.
    auto* scratch = static_cast<std::uint32_t*>(allocateBlock(saturatingBytes(2 * n + 1, sizeof(std::uint32_t))));
    if (!scratch)
        return E_OUTOFMEMORY;
    removeSmallComponents(minSize, tetra, reinterpret_cast<std::uint8_t*>(scratch + n), scratch);
    freeBlock(scratch);
    return S_OK;
}

HRESULT cutTetrahedralization(IProgressReportCallback* progress, PartTetrahedralization& tetra,
                              std::uint32_t minComponentSize, std::int64_t* flow)
{
    if (flow)
        *flow = 0;
    // The count has to fit 32 bits and stay below kNone, which ends the lists.
    if (tetra.count > 0xFFFFFFFEu || tetra.records.size() < tetra.count)
        return E_INVALIDARG;
    // Two link words per tetrahedron, later reused as n queue words and n label bytes, so the
    // clean-up needs no allocation that could fail after the flow.
    const std::uint64_t bytes = saturatingBytes(2 * tetra.count + 1, sizeof(std::uint32_t));
    auto* links = static_cast<std::uint32_t*>(allocateBlock(bytes));
    if (!links)
        return E_OUTOFMEMORY;
    MaxFlowState state;
    state.records = tetra.records.data();
    state.links = links;
    state.progress = progress;
    state.count = static_cast<std::uint32_t>(tetra.count);
    HRESULT hr = initMaxFlowTrees(state);
    if (SUCCEEDED(hr))
        hr = runMaxFlow(state);
    // Written on failure as well, where it holds the flow pushed so far.
    if (flow)
        *flow = state.flow;
    // The links have done their work: the clean-up's queue and labels take
    // their place.
    if (SUCCEEDED(hr))
        removeSmallComponents(minComponentSize, tetra, reinterpret_cast<std::uint8_t*>(links + tetra.count), links);
    freeBlock(links);
    return hr;
}

} // namespace vm
