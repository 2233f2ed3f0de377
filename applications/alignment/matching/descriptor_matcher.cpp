/*
 * Indexes a list of feature descriptors in two trees and finds, for each query, close descriptors
 * in other cameras. Both trees hold the whole list and differ through their pivot draws; the
 * search direction, not the tree, decides which cameras count. Building also creates the search
 * states, one per thread, each with the queue, candidate table and result list its thread reuses.
 * Matching goes block by block: read the queries' bounds, search in parallel, then feed the sink
 * on the calling thread. Within a search, descending a tree queues leaves and postponed subtrees,
 * and popping them by rising distance continues until none lies within the radius or the leaf
 * budget is spent.
 */
#include "applications/alignment/matching/descriptor_matcher.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <new>

namespace vm {

namespace {

// Relaxed order is enough: the word guards no other data, and the atomic read only has to stay
// whole while other threads lower it.
std::uint32_t loadBound(SfmFeature* f)
{
    return std::atomic_ref<std::uint32_t>(f->minDistance).load(std::memory_order_relaxed);
}

std::int32_t wrapToInt32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

std::int16_t saturate16(std::int64_t v)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Counts a node's entries towards the planned work and reports when due.
HRESULT noteBuildProgress(DescriptorBuildProgress* progress, std::uint64_t n, std::uint32_t depth, bool leaf)
{
    if (progress == nullptr || depth >= progress->depthLimit)
        return S_OK;
    // A leaf is credited for all the levels its entries will no longer pass through: with a limit
    // of 4, a leaf of 40 entries at depth 2 adds 80. Each entry thus adds exactly depthLimit per
    // tree, which makes the total match `planned`.
    const std::uint64_t add = leaf ? n * (progress->depthLimit - depth) : n;
    const std::uint64_t done = progress->done.fetch_add(add, std::memory_order_relaxed) + add;
    if (progress->progress == nullptr)
        return S_OK;
    std::lock_guard<std::mutex> guard(progress->lock);
    // `done` was taken before the lock, so a thread arriving late with a smaller total stays
    // silent here and the reported figures never go backwards.
    if (done <= progress->nextReport)
        return S_OK;
    progress->nextReport = done + 1000000;
    // The callback runs under the lock, so the two building threads never call it at once. A
    // failure code travels up through the recursion and ends that tree's build.
    const HRESULT hr = progress->progress->ReportProgress(static_cast<std::uint32_t>(done / 1000000),
                                                          static_cast<std::uint32_t>(progress->planned / 1000000));
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

void lowerDescriptorBound(SfmFeature* feature, std::uint32_t value)
{
    std::atomic_ref<std::uint32_t> word(feature->minDistance);
    std::uint32_t current = word.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`; the loop ends once the word is at
    // or below `value`, whoever lowered it.
    while (value < current && !word.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

// The largest possible result, 48 * 255 * 255 = 3121200, fits in 32 bits and lies below
// kUnmatchedDistance.
std::uint32_t descriptorDistance(const std::uint8_t* a, const std::uint8_t* b)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kDescriptorBytes; ++i) {
        const std::int32_t d = static_cast<std::int32_t>(a[i]) - static_cast<std::int32_t>(b[i]);
        sum += static_cast<std::uint32_t>(d * d);
    }
    return sum;
}

std::int32_t descriptorDecisionValue(const DescriptorNode& node, const std::uint8_t* x)
{
    // The sum is unsigned so that an overflow wraps instead of being undefined; the cast at the
    // end restores the sign.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kDescriptorBytes; ++i)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(x[i]) * node.direction[i]);
    // The offset is held at a quarter of the decision value's scale: raising it by 1 raises the
    // result by 4. Code that computes an offset has to divide accordingly.
    sum += static_cast<std::uint32_t>(node.offset) * 4u;
    return static_cast<std::int32_t>(sum);
}

std::uint32_t findFarthestDescriptorPair(PivotGenerator& generator, std::uint64_t n, SfmFeature* const* entries,
                                         SfmFeature** p, SfmFeature** q)
{
    std::uint32_t best = 0;
    *p = nullptr;
    *q = nullptr;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Scales a 15-bit draw to an index below n: for n = 100 the largest draw gives (100 *
        // 32767) >> 15 = 99. Both indices may be equal, which merely yields distance 0.
        const std::uint64_t i = (n * generator.next()) >> 15;
        const std::uint64_t j = (n * generator.next()) >> 15;
        const std::uint32_t d = descriptorDistance(entries[i]->descriptor, entries[j]->descriptor);
        // Strictly greater, so p and q stay null when every drawn pair coincides. The caller must
        // check for a result of 0 before using them.
        if (d > best) {
            best = d;
            *p = entries[i];
            *q = entries[j];
        }
    }
    return best;
}

// The leaf does not copy its entries; it points at their run in the tree's entry array, which
// therefore has to outlive it and stay where it is.
HRESULT makeDescriptorLeaf(DescriptorTree& tree, std::uint64_t n, SfmFeature** entries, std::int32_t* target)
{
    DescriptorLeaf leaf{};
    leaf.entries = entries;
    leaf.count = n;
    for (std::uint32_t i = 0; i < kDescriptorBytes; ++i) {
        // The box starts inverted, so the first entry sets both limits in every dimension.
        leaf.minimum[i] = 255;
        leaf.maximum[i] = 0;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint8_t* x = entries[k]->descriptor;
        for (std::uint32_t i = 0; i < kDescriptorBytes; ++i) {
            leaf.minimum[i] = std::min(leaf.minimum[i], x[i]);
            leaf.maximum[i] = std::max(leaf.maximum[i], x[i]);
        }
    }
    // Keeps the index within 31 bits, so that its complement is always negative and can't be
    // mistaken for an inner node: leaf 0 is stored as -1, leaf 5 as -6.
    if (tree.leaves.size() >= 0x7FFFFFFFu)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        tree.leaves.push_back(leaf);
        return S_OK;
    }));
    *target = ~static_cast<std::int32_t>(tree.leaves.size() - 1);
    return S_OK;
}

namespace {

// The split's direction, from q towards p, and the offset of the plane
// halfway between them.
void setSplitDirection(const SfmFeature& p, const SfmFeature& q, std::uint32_t L, DescriptorNode& node)
{
    // Gathers |p|² - |q|², since (a - b)(a + b) = a² - b². Half of this is the projection onto p -
    // q of the point midway between the two pivots.
    std::int64_t c = 0;
    std::int32_t d[kDescriptorBytes];
    for (std::uint32_t i = 0; i < kDescriptorBytes; ++i) {
        const std::int32_t a = p.descriptor[i];
        const std::int32_t b = q.descriptor[i];
        d[i] = a - b;
        c += static_cast<std::int64_t>((a - b) * (a + b));
    }
    // Correctly rounded IEEE operations: the same scale on every machine.
    const float g = 16384.0f / std::sqrt(static_cast<float>(L));
    const std::int64_t cg = std::llround(static_cast<double>(c) * static_cast<double>(g));
    // The plane needs half of the scaled sum, and the decision value multiplies the offset by 4,
    // hence the division by 8 in total.
    node.offset = wrapToInt32(-(cg >> 3));
    // The scaling gives the direction a length of about 16384 = 2^14, so a decision value is 2^14
    // times the signed distance to the plane. With L = 1024 the scale is 512 and a difference of
    // 10 becomes 5120.
    for (std::uint32_t i = 0; i < kDescriptorBytes; ++i)
        node.direction[i] = saturate16(std::llround(static_cast<double>(d[i]) * static_cast<double>(g)));
}

// Moves the plane to the median of the entries' decision values, read off a
// 128-bin histogram.
HRESULT centreSplitOnMedian(DescriptorTree& tree, SfmFeature* const* entries, std::uint64_t n, DescriptorNode& node)
{
    // The buffer is shared by all nodes of the tree and only grows. That works because its values
    // are used up before the recursion into the children begins.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        if (tree.scratch.size() < n)
            tree.scratch.resize(n);
        return S_OK;
    }));
    std::int32_t* values = tree.scratch.data();
    std::int64_t lo = INT32_MAX;
    std::int64_t hi = INT32_MIN;
    for (std::uint64_t k = 0; k < n; ++k) {
        values[k] = descriptorDecisionValue(node, entries[k]->descriptor);
        lo = std::min<std::int64_t>(lo, values[k]);
        hi = std::max<std::int64_t>(hi, values[k]);
    }
    // A width of at least 1, and bins clamped to the last one.
    const std::int64_t w = std::max<std::int64_t>(1, (hi - lo) / 127);
    // With lo = 0 and hi = 1270 the width is 10 and the value 1270 falls in bin 127. With hi = 253
    // the width is 1, and values from 127 upwards share the last bin.
    std::uint64_t histogram[128] = {};
    for (std::uint64_t k = 0; k < n; ++k)
        ++histogram[std::min<std::int64_t>(127, (values[k] - lo) / w)];
    std::uint64_t running = 0;
    std::int64_t m = 127;
    for (std::int64_t b = 0; b < 128; ++b) {
        running += histogram[b];
        // The first bin at which more than half of the entries are counted holds the median.
        if (running > n / 2) {
            m = b;
            break;
        }
    }
    // Moves the zero point to the middle of the median bin. For lo = -1000, w = 10 and m = 60 that
    // is -395; a quarter of it, -98, is subtracted, so every decision value rises by 392.
    node.offset = wrapToInt32(static_cast<std::int64_t>(node.offset) - (lo + w * m + w / 2) / 4);
    return S_OK;
}

// Entries on the plane's negative side first; returns their number.
std::uint64_t partitionBySide(const DescriptorNode& node, SfmFeature** entries, std::uint64_t n)
{
    // Entries before `front` are known to be negative and those from `back` on are known not to
    // be. The swapped-in entry is still untested, so `front` stays put after a swap.
    std::uint64_t front = 0;
    std::uint64_t back = n;
    while (front < back) {
        if (descriptorDecisionValue(node, entries[front]->descriptor) < 0) {
            ++front;
        } else {
            --back;
            std::swap(entries[front], entries[back]);
        }
    }
    return front;
}

} // namespace

// Reorders the entries in place so that each subtree covers one contiguous run, and writes a node
// index or a complemented leaf index to `target`. On failure the tree is left partly built.
HRESULT buildDescriptorTree(DescriptorTree& tree, SfmFeature** entries, std::uint64_t n, std::uint32_t depth,
                            DescriptorBuildProgress* progress, std::int32_t* target)
{
    // An empty run never becomes a leaf: callers split only into two
    // non-empty parts.
    if (n == 0)
        return E_INVALIDARG;
    SfmFeature* p = nullptr;
    SfmFeature* q = nullptr;
    std::uint32_t L = 0;
    // The depth cap bounds the recursion here and in the descent. A leaf made by the cap, or by a
    // failed split, can hold more than leafSize entries.
    bool leaf = n <= tree.leafSize || depth >= kDescriptorTreeMaxDepth;
    if (!leaf) {
        L = findFarthestDescriptorPair(tree.generator, n, entries, &p, &q);
        // Testing for 0 separately matters when the threshold itself is 0: the pivots would be
        // null, and the scale would divide by zero.
        leaf = L < tree.splitThreshold || L == 0;
    }

    DescriptorNode node{};
    std::uint64_t leftCount = 0;
    if (!leaf) {
        setSplitDirection(*p, *q, L, node);
        const HRESULT hr = centreSplitOnMedian(tree, entries, n, node);
        if (FAILED(hr))
            return hr;
        leftCount = partitionBySide(node, entries, n);
        // Every entry on one side: the split separates nothing.
        if (leftCount == 0 || leftCount == n)
            leaf = true;
    }

    if (leaf) {
        const HRESULT hr = noteBuildProgress(progress, n, depth, true);
        if (FAILED(hr))
            return hr;
        return makeDescriptorLeaf(tree, n, entries, target);
    }

    if (tree.nodes.size() >= 0x7FFFFFFFu)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        tree.nodes.push_back(node);
        return S_OK;
    }));
    // Keeps an index rather than a reference, because the recursive calls append to `nodes` and
    // may move its storage.
    const std::size_t index = tree.nodes.size() - 1;
    *target = static_cast<std::int32_t>(index);
    HRESULT hr = noteBuildProgress(progress, n, depth, false);
    if (FAILED(hr))
        return hr;
    // The children write to a local for the same reason: a pointer to the node's own field could
    // dangle once the vector grows.
    std::int32_t child = 0;
    hr = buildDescriptorTree(tree, entries, leftCount, depth + 1, progress, &child);
    if (FAILED(hr))
        return hr;
    tree.nodes[index].left = child;
    hr = buildDescriptorTree(tree, entries + leftCount, n - leftCount, depth + 1, progress, &child);
    if (FAILED(hr))
        return hr;
    tree.nodes[index].right = child;
    return S_OK;
}

HRESULT buildDescriptorTreeFromList(DescriptorTree& tree, SfmFeature* first, std::uint64_t count,
                                    DescriptorBuildProgress* progress)
{
    // Leaves will point into this array, so it gets its full size before the build and must not be
    // resized while they are in use.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        tree.entries.resize(count);
        return S_OK;
    }));
    std::uint64_t k = 0;
    for (SfmFeature* f = first; f != nullptr && k < count; f = f->next)
        tree.entries[k++] = f;
    if (k != count)
        return E_UNEXPECTED;
    // The root keeps its initial -1, which would name leaf 0 although there is none;
    // searchDescriptorTree checks for an empty entry array before using it.
    if (count == 0)
        return S_OK;
    const HRESULT hr = buildDescriptorTree(tree, tree.entries.data(), count, 0, progress, &tree.root);
    tree.scratch = {};
    return hr;
}

std::vector<DescriptorSearchState>* createDescriptorSearchStates(std::uint64_t n)
{
    return answerOnOutOfMemory<std::vector<DescriptorSearchState>*>(
        nullptr, [&] { return new std::vector<DescriptorSearchState>(n); });
}

void freeDescriptorSearchStates(std::vector<DescriptorSearchState>* states) { delete states; }

HRESULT initDescriptorSearchState(DescriptorSearchState& state, std::uint32_t cameraCount, std::uint32_t maxDistance,
                                  std::uint64_t queuePoolSize)
{
    state.maxDistance = maxDistance;
    state.stamp = 1;
    // Cameras are numbered from 0, so this is both the largest valid index into `candidates` and
    // the limit of the upper search.
    state.lastCamera = static_cast<std::int32_t>(cameraCount) - 1;
    state.touched = nullptr;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        state.candidates.assign(cameraCount, ImageMatchCandidate{});
        return S_OK;
    }));
    return resetDescriptorQueue(state.queue, queuePoolSize, maxDistance);
}

namespace {

// Invalidates all candidates at once without touching the table: an entry counts only if its stamp
// equals the state's. Zero is kept for entries that no search has used.
void raiseStamp(DescriptorSearchState& state)
{
    if (++state.stamp == 0) {
        // After 2^32 searches old stamps would come back: start afresh.
        for (auto& c : state.candidates)
            c.stamp = 0;
        state.stamp = 1;
    }
}

// Gives a lower bound on the distance from x to any entry of the leaf. With a range of 10 to 20 in
// one dimension, 7 adds 9 and 15 adds nothing.
std::uint32_t boxDistance(const DescriptorLeaf& leaf, const std::uint8_t* x)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kDescriptorBytes; ++i) {
        std::int32_t e = 0;
        if (x[i] < leaf.minimum[i])
            e = static_cast<std::int32_t>(leaf.minimum[i]) - x[i];
        else if (x[i] > leaf.maximum[i])
            e = static_cast<std::int32_t>(x[i]) - leaf.maximum[i];
        sum += static_cast<std::uint32_t>(e * e);
    }
    return sum;
}

} // namespace

void descendDescriptorTree(DescriptorSearchState& state, const DescriptorTree& tree, std::int32_t node)
{
    while (node >= 0) {
        const DescriptorNode& inner = tree.nodes[static_cast<std::size_t>(node)];
        // Dropping the 14 scale bits leaves the distance to the plane in descriptor units, and the
        // shift rounds down, so the sign still agrees with partitionBySide. A value of 50000 gives
        // 3: the right child is near, and the left one gets key 9.
        const std::int32_t s = descriptorDecisionValue(inner, state.query) >> 14;
        const std::int32_t nearChild = s < 0 ? inner.left : inner.right;
        const std::int32_t farChild = s < 0 ? inner.right : inner.left;
        descendDescriptorTree(state, tree, nearChild);
        const std::uint32_t b = static_cast<std::uint32_t>(s) * static_cast<std::uint32_t>(s);
        // The far side is no further away than the item being processed, so queueing it would gain
        // nothing; the loop goes on into it directly.
        if (b <= state.currentKey) {
            node = farChild;
            continue;
        }
        // The push result can be ignored. The key is below the radius and so below the queue's
        // limit, and pending items are disjoint subtrees, so there are never more of them than the
        // tree has leaves, which the pool allows for.
        if (b < state.radius)
            (void)pushDescriptorQueue(state.queue, b, kQueueNodeTag | static_cast<std::uint32_t>(farChild));
        return;
    }
    const std::uint32_t leafIndex = static_cast<std::uint32_t>(~node);
    // The box test can rule out a leaf that the planes let through. When the leaf is queued, its
    // key is raised to at least currentKey, because the queue does not go back to buckets it has
    // passed.
    const std::uint32_t lb = boxDistance(tree.leaves[leafIndex], state.query);
    if (lb >= state.radius)
        return;
    (void)pushDescriptorQueue(state.queue, std::max(lb, state.currentKey), kQueueLeafTag | leafIndex);
}

// Expects a cleared queue, currentKey at 0 and a fresh stamp, as searchQuery sets up. A leaf
// budget of 0 or less means no limit.
void searchDescriptorTree(DescriptorSearchState& state, const DescriptorTree& tree, SfmFeature* query,
                          std::int32_t leafBudget, SearchDirection direction)
{
    const std::uint32_t a = query->cameraIndex;
    const bool upper = direction == SearchDirection::Upper;
    if (upper && static_cast<std::int64_t>(a) >= state.lastCamera)
        return;
    if (!upper && a == 0)
        return;
    if (tree.entries.empty())
        return;
    state.radius = std::min(state.startBound, state.maxDistance);
    descendDescriptorTree(state, tree, tree.root);

    std::uint32_t key = 0;
    std::uint64_t payload = 0;
    while (popDescriptorQueue(state.queue, &key, &payload)) {
        // Keys come out in rising order, so everything still queued is at least this far away. The
        // leftovers go when the queue is next cleared.
        if (key >= state.radius)
            return;
        state.currentKey = key;
        // The low 32 bits hold the reference. For a postponed subtree it may be a complemented
        // leaf index, which turns negative again in the cast and leads the descent straight to the
        // box test.
        const std::uint32_t item = static_cast<std::uint32_t>(payload);
        if ((payload & kQueueNodeTag) != 0) {
            descendDescriptorTree(state, tree, static_cast<std::int32_t>(item));
            continue;
        }
        const DescriptorLeaf& leaf = tree.leaves[item];
        for (std::uint64_t k = 0; k < leaf.count; ++k) {
            SfmFeature* c = leaf.entries[k];
            const std::uint32_t b = c->cameraIndex;
            if (upper ? b <= a : b >= a)
                continue;
            if (static_cast<std::int64_t>(b) > state.lastCamera)
                continue;
            const std::uint32_t d = descriptorDistance(state.query, c->descriptor);
            ImageMatchCandidate& r = state.candidates[b];
            if (r.stamp == state.stamp) {
                // An identical descriptor counts neither as nearest nor as second-nearest.
                if (d == 0)
                    continue;
                // The former nearest becomes the second. With a nearest of 400, a new distance of
                // 300 lowers the old feature's bound to 400, caps the radius at 400 and stores 300
                // and 400. A later 350 takes the other branch: it becomes the second, and the
                // radius drops to 350 at most.
                if (d < r.bestDistance) {
                    lowerDescriptorBound(r.best, r.bestDistance);
                    state.radius = std::min(state.radius, r.bestDistance);
                    r.secondDistance = r.bestDistance;
                    r.bestDistance = d;
                    r.best = c;
                } else {
                    r.secondDistance = std::min(r.secondDistance, d);
                    lowerDescriptorBound(c, d);
                    state.radius = std::min(state.radius, d);
                }
            } else {
                if (d == 0 || d >= state.maxDistance)
                    continue;
                // First hit for this camera: the entry is claimed by its stamp and linked into the
                // touched list. maxDistance stands in as the second distance until another hit
                // arrives, and the radius is left alone.
                r.stamp = state.stamp;
                r.bestDistance = d;
                r.secondDistance = state.maxDistance;
                r.best = c;
                r.next = state.touched;
                state.touched = &r;
            }
        }
        // Only opened leaves use up the budget; postponed subtrees taken from the queue are free.
        if (leafBudget > 0 && --leafBudget == 0)
            return;
    }
}

DescriptorMatcher::~DescriptorMatcher() { freeDescriptorSearchStates(states_); }

HRESULT DescriptorMatcher::buildDescriptorIndex(std::uint32_t maxDistance, SfmFeature* first,
                                                IProgressReportCallback* progress)
{
    for (DescriptorTree& tree : trees_) {
        tree = DescriptorTree{};
        tree.leafSize = kDescriptorLeafSize;
        tree.splitThreshold = maxDistance >> 3;
    }
    // Different seeds give the trees different pivots. As each tree has its own generator, the
    // outcome does not depend on how the two builds interleave.
    trees_[0].generator.state = 1;
    trees_[1].generator.state = 2;

    std::uint64_t n = 0;
    std::uint32_t largestCamera = 0;
    for (SfmFeature* f = first; f != nullptr; f = f->next) {
        if (f->descriptor == nullptr)
            return E_INVALIDARG;
        ++n;
        largestCamera = std::max(largestCamera, f->cameraIndex);
    }
    if (n == 0)
        return 1;
    // The camera count below is this value plus one, which would wrap to 0.
    if (largestCamera == UINT32_MAX)
        return E_INVALIDARG;

    DescriptorBuildProgress record;
    record.progress = progress;
    // The number of halvings from n down to the leaf size, rounded down: n = 1000 gives 1000 / 50
    // = 20, hence 4 levels and a plan of 2 * 1000 * 4 = 8000.
    record.depthLimit = n >= kDescriptorLeafSize
                            ? static_cast<std::uint32_t>(std::bit_width(n / kDescriptorLeafSize) - 1)
                            : 1;
    record.planned = 2 * n * record.depthLimit;

    HRESULT hr = parallelSections(
        ParallelTeam::ofThisThread(), [&]() { return buildDescriptorTreeFromList(trees_[0], first, n, &record); },
        [&]() { return buildDescriptorTreeFromList(trees_[1], first, n, &record); });
    if (FAILED(hr))
        return hr;

    freeDescriptorSearchStates(states_);
    states_ = createDescriptorSearchStates(static_cast<std::uint64_t>(parallelMaxThreads()));
    if (states_ == nullptr)
        return E_OUTOFMEMORY;
    // Each state's queue serves both trees in turn, so its pool is sized for the one with more
    // leaves.
    const std::uint64_t pool = std::max(trees_[0].leaves.size(), trees_[1].leaves.size());
    for (DescriptorSearchState& state : *states_) {
        hr = initDescriptorSearchState(state, largestCamera + 1, maxDistance, pool);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT DescriptorMatcher::searchQuery(int thread, std::int32_t leafBudget, SfmFeature* query, std::uint32_t startBound,
                                       FoundSpan& span)
{
    if (thread < 0 || static_cast<std::uint64_t>(thread) >= states_->size())
        return E_UNEXPECTED;
    DescriptorSearchState& state = (*states_)[static_cast<std::size_t>(thread)];
    // The span stores positions rather than pointers, since `found` may move as later queries on
    // this thread append to it.
    span = FoundSpan{static_cast<std::uint32_t>(thread), state.found.size(), 0};
    state.touched = nullptr;
    if (query == nullptr || query->descriptor == nullptr)
        return S_OK;
    state.query = query->descriptor;
    state.startBound = startBound;
    state.currentKey = 0;
    clearDescriptorQueue(state.queue);
    raiseStamp(state);
    searchDescriptorTree(state, trees_[0], query, leafBudget, SearchDirection::Lower);
    // The touched list is deliberately not reset between the searches. The first covers only
    // smaller camera indices and the second only larger ones, so no candidate is linked twice or
    // overwritten.
    state.currentKey = 0;
    clearDescriptorQueue(state.queue);
    raiseStamp(state);
    searchDescriptorTree(state, trees_[1], query, leafBudget, SearchDirection::Upper);
    try {
        // Copies are needed because the thread's next query reuses the candidate table. Their
        // `next` fields still point into that table until matchDescriptors relinks them.
        for (const ImageMatchCandidate* c = state.touched; c != nullptr; c = c->next)
            state.found.push_back(*c);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    span.count = state.found.size() - span.begin;
    return S_OK;
}

HRESULT DescriptorMatcher::matchDescriptors(std::int32_t leafBudget, std::int32_t queryCount,
                                            SfmFeature* const* queries, IDescriptorMatchSink* sink)
{
    if (queries == nullptr || sink == nullptr)
        return E_INVALIDARG;
    if (queryCount < 1)
        return S_OK;
    if (states_ == nullptr || states_->empty()) {
        // No index (an empty list): every query reaches the sink empty.
        for (std::int32_t i = 0; i < queryCount; ++i) {
            const HRESULT hr = sink->onDescriptorMatches(queries[i], nullptr);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    // One search state per thread: never more threads than states.
    const int threads = static_cast<int>(states_->size());
    constexpr std::uint64_t kBlock = 8192;
    const std::uint64_t n = static_cast<std::uint64_t>(queryCount);
    std::vector<std::uint32_t> bounds;
    std::vector<FoundSpan> spans;
    try {
        bounds.resize(std::min(n, kBlock));
        spans.resize(std::min(n, kBlock));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    for (std::uint64_t first = 0; first < n; first += kBlock) {
        const std::uint64_t count = std::min(kBlock, n - first);
        SfmFeature* const* block = queries + first;
        // The bounds are read before the parallel part starts, because the searches lower them. A
        // lowering made during this block can only affect the starting bounds of later ones.
        for (std::uint64_t i = 0; i < count; ++i)
            bounds[i] = block[i] != nullptr ? loadBound(block[i]) : kUnmatchedDistance;
        for (DescriptorSearchState& state : *states_)
            state.found.clear();
        HRESULT hr = parallelFor(ParallelTeam(threads), count, 128, [&](std::uint64_t i, int thread) {
            return searchQuery(thread, leafBudget, block[i], bounds[i], spans[i]);
        });
        // The sink hears the block in query order, whichever thread searched.
        for (std::uint64_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const FoundSpan& span = spans[i];
            ImageMatchCandidate* list = nullptr;
            // Relinking waits until the whole block has been searched, when `found` no longer
            // grows and addresses into it hold.
            if (span.count > 0) {
                ImageMatchCandidate* found = (*states_)[span.thread].found.data() + span.begin;
                for (std::uint64_t k = 0; k + 1 < span.count; ++k)
                    found[k].next = &found[k + 1];
                found[span.count - 1].next = nullptr;
                list = found;
            }
            // The list lives in a thread's buffer, which is cleared for the next block, so a sink
            // that needs the candidates for longer has to copy them.
            hr = sink->onDescriptorMatches(block[i], list);
        }
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT createDescriptorMatcher(IDescriptorMatcher** out, std::uint32_t maxDistance, SfmFeature* first,
                                IProgressReportCallback* progress)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    auto* matcher = new (std::nothrow) DescriptorMatcher();
    if (matcher == nullptr)
        return E_OUTOFMEMORY;
    matcher->AddRef();
    // An empty list returns 1, which is a success code: the caller still gets a matcher, one that
    // reports no candidates for any query.
    const HRESULT hr = matcher->buildDescriptorIndex(maxDistance, first, progress);
    if (FAILED(hr)) {
        matcher->Release();
        return hr;
    }
    *out = matcher;
    return S_OK;
}

} // namespace vm
