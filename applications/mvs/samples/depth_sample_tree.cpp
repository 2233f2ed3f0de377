// Built with -frounding-math: the arithmetic below runs under rounding
// toward negative infinity, which the compiler must not assume away.
#include "applications/mvs/samples/depth_sample_tree.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/heap_sort.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/samples/depth_sample_contents.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// Ends every node and camera list, and in a Slot stands for the root. Node indices stay below it
// because build() refuses a total that reaches it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The team of the build's loop: the thread count the caller prepared, at
// most one thread per data object.
ParallelTeam teamFor(std::uint32_t objects)
{
    // More threads than objects would find nothing to do, since an object is the smallest unit of
    // work.
    const ParallelTeam team = ParallelTeam::ofThisThread();
    return objects < std::uint32_t(team.size()) ? ParallelTeam(objects) : team;
}
// The histogram of choosePlane covers one eighth of the extent of the centres, 64 bins to each
// side of the middle.
constexpr int kBins = 128;
// Pixel bounds are range-checked against this before they become integers.
constexpr std::uint32_t kMaxPixel = 0x7FFFFFFFu;

// One non-empty piece. A node is in exactly one list at a time, and `next` is reused for each:
// first the list of all nodes, then the halves of every split, last the list of its camera within
// a leaf.
struct PieceNode {
    Vector4f boxMin; // w: raw sample size at the minimum depth
    Vector4f boxMax; // w: at the maximum depth
    Vector4f centre;
    std::uint32_t next;
    std::uint32_t count;
    std::uint32_t camera;
    std::uint32_t pieceId;
};

// Scratch record of one camera while a leaf is made. `head` and `nextCamera` count only while
// `stamp` equals the builder's stamp, so nothing has to be cleared between leaves.
struct CameraGroup {
    std::uint32_t key;
    std::uint32_t stamp;
    std::uint32_t head;
    std::uint32_t nextCamera;
};

struct Box {
    Vector4f min;
    Vector4f max;
};

// Reads the vector as four consecutive floats, so i must be 0 to 3.
float lane(const Vector4f& v, std::uint32_t i) { return (&v.x)[i]; }
float& lane(Vector4f& v, std::uint32_t i) { return (&v.x)[i]; }

// Treats all four lanes alike, so w gathers the smallest and largest sample size along with the
// position. A NaN fails both comparisons and leaves its lane unchanged.
void widen(Box& box, const Vector4f& lo, const Vector4f& hi)
{
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (lane(lo, i) < lane(box.min, i))
            lane(box.min, i) = lane(lo, i);
        if (lane(hi, i) > lane(box.max, i))
            lane(box.max, i) = lane(hi, i);
    }
}

// Inverted on purpose: the first widen() replaces both bounds in every lane.
Box emptyBox()
{
    const float big = std::numeric_limits<float>::max();
    return {{big, big, big, big}, {-big, -big, -big, -big}};
}

// The row v moved into the frame: the rotation applied to x, y, z.
Vector4f rotateRow(const float* r, const float* v)
{
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2], v[3]};
}

// (x c0 + y c1 + c2) d + c3, lanes x, y, z.
Vector4f pixelPoint(const Vector4f* c, float x, float y, float d)
{
    return {(x * c[0].x + y * c[1].x + c[2].x) * d + c[3].x, (x * c[0].y + y * c[1].y + c[2].y) * d + c[3].y,
            (x * c[0].z + y * c[1].z + c[2].z) * d + c[3].z, 0.0f};
}

// Holds the working state of one build. The lists are linked by index in `nodes_`, which gets its
// full size before any node is made, so splitting moves links and never nodes.
class TreeBuilder {
public:
    TreeBuilder(DepthSampleContents& c, IProgressReportCallback* progress) : c_(c), progress_(progress) {}

    HRESULT build(IDepthResult* const* objects, std::uint32_t count)
    {
        // 1. The non-empty pieces of every data object.
        CountedBuffer<std::uint64_t> firstNode;
        // Running totals with one extra entry: object i owns nodes firstNode[i] up to but not
        // including firstNode[i + 1]. Objects with 3, 0 and 5 non-empty pieces give 0, 3, 3, 8.
        VM_RETURN_IF_FAILED(firstNode.reallocate(std::uint64_t(count) + 1));
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!objects[i])
                return E_INVALIDARG;
            firstNode[i] = total;
            std::uint32_t w = 0, h = 0;
            const DepthPiece* pieces = nullptr;
            VM_RETURN_IF_FAILED(objects[i]->getPieceGrid(&w, &h, &pieces));
            // Widened first, because the product of two 32-bit sizes may need 64 bits.
            const std::uint64_t n = std::uint64_t(w) * h;
            for (std::uint64_t p = 0; p < n; ++p)
                total += pieces[p].count != 0;
        }
        firstNode[count] = total;
        // Node links are 32-bit.
        if (total >= kNone)
            return E_OUTOFMEMORY;

        // 2. Arrays.
        VM_RETURN_IF_FAILED(c_.dataObjects.reset(count));
        VM_RETURN_IF_FAILED(c_.cameras.reallocate(count));
        if (count)
            std::memset(c_.cameras.data(), 0, std::size_t(count) * sizeof(DepthSampleCamera));
        VM_RETURN_IF_FAILED(nodes_.reallocate(total));
        VM_RETURN_IF_FAILED(groups_.reallocate(count));
        // Stamp 0 differs from the first value of `stamp_`, 1, so the first leaf finds every group
        // stale.
        if (count)
            std::memset(groups_.data(), 0, std::size_t(count) * sizeof(CameraGroup));

        // 3. The origin: the mean of the centres.
        double sum[3] = {0.0, 0.0, 0.0};
        // Summed in double and before the rounding mode changes. makeObject needs the finished
        // origin, as it asks for the camera rows relative to it.
        for (std::uint32_t i = 0; i < count; ++i) {
            const Vector3 centre = objects[i]->getCentre();
            sum[0] += centre.x;
            sum[1] += centre.y;
            sum[2] += centre.z;
        }
        if (count) {
            for (int k = 0; k < 3; ++k)
                c_.origin[k] = sum[k] / double(count);
        }

        // 4. Round-down for the rest of the build.
        RoundDownScope roundDown;
        if (!roundDown.active())
            return E_UNEXPECTED;

        // 5. Piece nodes and camera records.
        VM_RETURN_IF_FAILED(makeObjects(objects, count, firstNode));
        // Every node went to the front of one list in creation order.
        for (std::uint64_t k = 0; k < total; ++k) {
            // Gives the order of a push to the front without depending on which thread made which
            // node. With three nodes the list runs 2, 1, 0, so its head is total - 1.
            nodes_[k].next = k ? std::uint32_t(k - 1) : kNone;
            totalSamples_ += nodes_[k].count;
        }
        // The position of an object here is also its index in `groups_` and in the camera records.
        for (std::uint32_t i = 0; i < count; ++i) {
            VM_RETURN_IF_FAILED(c_.dataObjects.set(i, objects[i]));
            groups_[i].key = objects[i]->getKey();
            VM_RETURN_IF_FAILED(c_.keyToCamera.insert(groups_[i].key, i));
        }

        // 6. The tree.
        if (total == 0)
            return E_INVALIDARG;
        Box root = emptyBox();
        for (std::uint64_t k = 0; k < total; ++k)
            widen(root, nodes_[k].boxMin, nodes_[k].boxMax);
        // The root box is the first cell, and its w lanes hold no sample size. Splits change only
        // x, y or z, so every leaf's cell keeps 1 in w, while its piece box keeps the real sizes.
        root.min.w = 1.0f;
        root.max.w = 1.0f;
        return split(std::uint32_t(total - 1), root);
    }

private:
    // The objects are independent: each makes its own piece nodes and
    // camera record on the team. The failure returned is the one of the
    // lowest object, whichever thread met it first.
    HRESULT makeObjects(IDepthResult* const* objects, std::uint32_t count,
                        const CountedBuffer<std::uint64_t>& firstNode)
    {
        // Lowest index that has failed so far; the maximum means none.
        std::atomic<std::int64_t> firstFailure{std::numeric_limits<std::int64_t>::max()};
        CountedBuffer<HRESULT> results;
        VM_RETURN_IF_FAILED(results.reallocate(count));
        const std::int64_t n = count;
        ParallelChunks chunks(count, 1);
        (void)parallelRegion(
            teamFor(count), [] { return S_OK; },
            [&](int) {
                // The rounding mode belongs to a thread, so the scope opened in build() does not
                // reach the workers.
                RoundDownScope workerRoundDown;
                std::uint64_t first = 0, end = 0;
                while (chunks.next(first, end)) {
                    for (std::int64_t i = std::int64_t(first); i < std::int64_t(end); ++i) {
                        HRESULT hr = workerRoundDown.active() ? S_OK : E_UNEXPECTED;
                        // Objects above a known failure are skipped, those below still run, as one
                        // of them may fail and take precedence. If 5 fails first and 2 later, 2 is
                        // returned. A skipped object records S_OK, which is never read.
                        if (SUCCEEDED(hr) && i < firstFailure.load(std::memory_order_relaxed))
                            hr = makeObject(objects[i], std::uint32_t(i), firstNode[i], firstNode[i + 1]);
                        results[i] = hr;
                        if (FAILED(hr)) {
                            std::int64_t seen = firstFailure.load(std::memory_order_relaxed);
                            // Only ever lowers the index. A failed exchange reloads `seen`, and
                            // the loop ends once another thread has stored a lower or equal one.
                            while (i < seen && !firstFailure.compare_exchange_weak(seen, i))
                                ;
                        }
                    }
                }
                return S_OK;
            });
        const std::int64_t failed = firstFailure.load();
        return failed < n ? results[failed] : S_OK;
    }

    // Writes only nodes [first, end) and the record of `camera`, which is why the objects can run
    // in parallel without a lock.
    HRESULT makeObject(IDepthResult* object, std::uint32_t camera, std::uint64_t first, std::uint64_t end)
    {
        const Vector3 origin{c_.origin[0], c_.origin[1], c_.origin[2]};
        Matrix4f m;
        VM_RETURN_IF_FAILED(object->getCameraRows(&origin, &m));
        Vector4f c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = rotateRow(c_.rotation, m.m + 4 * k);
        // c[0] + c[1] is the step to the diagonally next pixel at depth 1. Its length times the
        // size factor gives `s`, so s * d is the sample size at depth d. Steps of 0.01 along x and
        // y give about 0.0141, and twice that at depth 2, before the factor.
        const float sx = c[0].x + c[1].x, sy = c[0].y + c[1].y, sz = c[0].z + c[1].z;
        const float s = std::sqrt(sx * sx + sy * sy + sz * sz) * object->getSizeFactor(&c[3]);

        std::uint32_t w = 0, h = 0;
        const DepthPiece* pieces = nullptr;
        VM_RETURN_IF_FAILED(object->getPieceGrid(&w, &h, &pieces));
        float pw = 0.0f, ph = 0.0f;
        object->getPieceSize(&pw, &ph);
        std::uint64_t next = first;
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t k = 0; k < w; ++k) {
                const std::uint64_t id = std::uint64_t(r) * w + k;
                const DepthPiece& piece = pieces[id];
                if (piece.count == 0)
                    continue;
                // The grid is read a second time here. More non-empty pieces than were counted
                // would run into the next object's nodes; fewer are caught after the loops.
                if (next >= end)
                    return E_INVALIDARG;
                std::uint32_t x0, x1, y0, y1;
                // The right edge of a piece uses the same expression as the left edge of its
                // neighbour, so truncation leaves no gap. With a width of 2.5, piece 0 spans
                // pixels 0 to 2 and piece 1 spans 2 to 5.
                if (!truncToUInt32(double(float(k) * pw), kMaxPixel, &x0) ||
                    !truncToUInt32(double(float(k + 1) * pw), kMaxPixel, &x1) ||
                    !truncToUInt32(double(float(r) * ph), kMaxPixel, &y0) ||
                    !truncToUInt32(double(float(r + 1) * ph), kMaxPixel, &y1))
                    return E_INVALIDARG;
                PieceNode& node = nodes_[next++];
                Box box = emptyBox();
                // The eight corners of the frustum: two pixel columns, two rows and two depths.
                for (float x : {float(x0), float(x1)})
                    for (float y : {float(y0), float(y1)})
                        for (float d : {piece.minDepth, piece.maxDepth}) {
                            const Vector4f p = pixelPoint(c, x, y, d);
                            widen(box, p, p);
                        }
                // pixelPoint leaves w at 0, so the sample sizes are put in here.
                node.boxMin = {box.min.x, box.min.y, box.min.z, s * piece.minDepth};
                node.boxMax = {box.max.x, box.max.y, box.max.z, s * piece.maxDepth};
                // The sum is unsigned 32-bit and cannot wrap, since kMaxPixel holds each bound to
                // half the range.
                const float cx = float(x0 + x1) * 0.5f;
                const float cy = float(y0 + y1) * 0.5f;
                const float cd = (piece.minDepth + piece.maxDepth) * 0.5f;
                node.centre = pixelPoint(c, cx, cy, cd);
                node.next = kNone;
                node.count = piece.count;
                node.camera = camera;
                // Row-major position in the object's piece grid: row 1, column 2 of a grid 4 wide
                // is 6.
                node.pieceId = std::uint32_t(id);
            }
        }
        if (next != end)
            return E_INVALIDARG;

        DepthSampleCamera& record = c_.cameras[camera];
        std::memcpy(record.rows, c, sizeof record.rows);
        record.pieceWidth = pw;
        record.pieceHeight = ph;
        const DepthResultWindow window = object->getWindow();
        // The window is kept as fractions of the image: left 100 of 1000 gives 0.1, and 4 pieces
        // of 64 pixels in a width of 512 give 0.5. Without an image size there is nothing to
        // divide by, and an empty window at the centre is stored.
        if (window.imageWidth > 0 && window.imageHeight > 0) {
            const float iw = float(window.imageWidth), ih = float(window.imageHeight);
            record.window[0] = float(window.left) / iw;
            record.window[1] = float(window.top) / ih;
            record.window[2] = float(w) * pw / iw;
            record.window[3] = float(h) * ph / ih;
        } else {
            record.window[0] = 0.5f;
            record.window[1] = 0.5f;
            record.window[2] = 0.0f;
            record.window[3] = 0.0f;
        }
        record.depthLimit = object->getDepthLimit();
        record.piecesX = w;
        record.piecesY = h;
        record.cameraIndex = object->getImageIndex();
        record.key = object->getKey();
        record.weight = object->getWeight();
        return S_OK;
    }

    // Slot of a tree reference: the root or a child of a node.
    struct Slot {
        std::uint32_t node; // kNone: the root
        bool second;
    };

    // A list still to be split, its cell, and the reference to fill in once it is known whether it
    // becomes a node or a leaf.
    struct Work {
        std::uint32_t head;
        Box box;
        Slot slot;
    };

    // Parents are found by index rather than by pointer because the node array grows during the
    // split. The value is a node index when not negative, else the complement of a leaf index.
    void store(const Slot& slot, std::int32_t value)
    {
        if (slot.node == kNone)
            c_.root = value;
        else if (slot.second)
            c_.nodes[slot.node].second = value;
        else
            c_.nodes[slot.node].first = value;
    }

    // Splits depth first, first child before second, as a recursion would,
    // but on an explicit stack, so that no input can exhaust the thread's.
    HRESULT split(std::uint32_t head, const Box& rootBox)
    {
        GrowableArray<Work> stack;
        VM_RETURN_IF_FAILED(stack.push(Work{head, rootBox, Slot{kNone, false}}));
        while (stack.size()) {
            // Copied before the pop, as the pushes below reuse the storage.
            const Work work = stack[stack.size() - 1];
            VM_RETURN_IF_FAILED(stack.setSize(stack.size() - 1));
            std::uint32_t axis = 0;
            float plane = 0.0f;
            std::uint32_t below = kNone, above = kNone;
            std::uint64_t weight = 0;
            if (choosePlane(work.head, &axis, &plane, &weight))
                partition(work.head, axis, plane, &below, &above);
            // Both empty means that no plane was chosen and the list is intact. If only one side
            // is empty, partition has relinked the nodes and `work.head` is now the last of them,
            // so the leaf must start from the head of the filled side.
            if (below == kNone || above == kNone) {
                VM_RETURN_IF_FAILED(
                    makeLeaf(below == kNone && above == kNone ? work.head : (below != kNone ? below : above), work.box,
                             work.slot));
                continue;
            }
            // Node indices are stored as signed 32-bit values, negative ones being leaves.
            if (c_.nodes.size() >= 0x7FFFFFFFull)
                return E_OUTOFMEMORY;
            const std::uint32_t k = std::uint32_t(c_.nodes.size());
            // The -1 children are placeholders. Both are overwritten through the two slots pushed
            // below, as every popped entry stores a node or a leaf.
            VM_RETURN_IF_FAILED(c_.nodes.push(DepthSampleNode{axis, plane, -1, -1}));
            store(work.slot, std::int32_t(k));
            // Pieces are sorted by centre, so their boxes may reach across the plane. The cells do
            // not overlap, which is why a leaf records both.
            Box low = work.box, high = work.box;
            lane(low.max, axis) = plane;
            lane(high.min, axis) = plane;
            // The upper half goes first so that the lower half is popped next.
            VM_RETURN_IF_FAILED(stack.push(Work{above, high, Slot{k, true}}));
            VM_RETURN_IF_FAILED(stack.push(Work{below, low, Slot{k, false}}));
        }
        return S_OK;
    }

    // False when the list is to become a leaf as it is.
    bool choosePlane(std::uint32_t head, std::uint32_t* axisOut, float* planeOut, std::uint64_t* weightOut)
    {
        std::uint64_t w = 0, n = 0;
        Box centres = emptyBox();
        for (std::uint32_t i = head; i != kNone; i = nodes_[i].next) {
            w += nodes_[i].count;
            ++n;
            widen(centres, nodes_[i].centre, nodes_[i].centre);
        }
        *weightOut = w;
        // The limit is inclusive: a list of exactly 700000 samples becomes a leaf. A single piece
        // does too, however many samples it has.
        if (w <= kDepthSampleLeafLimit || n <= 1)
            return false;
        const float e[3] = {centres.max.x - centres.min.x, centres.max.y - centres.min.y,
                            centres.max.z - centres.min.z};
        const float m[3] = {(centres.min.x + centres.max.x) * 0.5f, (centres.min.y + centres.max.y) * 0.5f,
                            (centres.min.z + centres.max.z) * 0.5f};
        std::uint32_t axis = 0;
        // The longest axis wins, and of equal ones the lowest: extents 2, 3, 3 give y.
        if (e[2] > e[0] && e[2] > e[1])
            axis = 2;
        else if (e[1] > e[0])
            axis = 1;
        // Centres without extent along the axis cannot be told apart.
        if (!(e[axis] > 0.0f) || !std::isfinite(e[axis]))
            return false;
        // Bins per unit of length. An extent of 8 gives 128, so the 128 bins span one unit around
        // the middle.
        const float g = 1024.0f / e[axis];
        if (!std::isfinite(g))
            return false;
        std::uint64_t bins[kBins] = {};
        for (std::uint32_t i = head; i != kNone; i = nodes_[i].next) {
            std::int32_t b = 0;
            // Centres outside the histogram are left out. Rounding down, not toward zero, keeps
            // the bins equally wide: -0.5 falls in bin -1 and 0.5 in bin 0. Bins are weighted by
            // samples, not pieces.
            if (floorToInt32(double(g * (lane(nodes_[i].centre, axis) - m[axis])), -kBins / 2, kBins / 2 - 1, &b))
                bins[b + kBins / 2] += nodes_[i].count;
        }
        // Each pass averages with weights 1, 2, 1, so 0, 8, 0 among empty bins becomes 2, 4, 2. It
        // writes to a second array because every bin needs its neighbours' old values. The end
        // bins stay as they are.
        for (int pass = 0; pass < 4; ++pass) {
            std::uint64_t smoothed[kBins];
            smoothed[0] = bins[0];
            smoothed[kBins - 1] = bins[kBins - 1];
            for (int b = 1; b < kBins - 1; ++b)
                smoothed[b] = (bins[b - 1] + 2 * bins[b] + bins[b + 1]) / 4;
            std::memcpy(bins, smoothed, sizeof bins);
        }
        // Finds the emptiest bin; the plane lies on its lower edge. With 128 bins per unit, bin 72
        // puts it 8/128 = 0.0625 above the middle. The range searched keeps the plane within about
        // 5.4% of the extent from the middle.
        int best = 9;
        for (int b = 10; b <= 117; ++b) {
            if (bins[b] < bins[best])
                best = b;
            else if (bins[b] == bins[best]) {
                // Equal bins go to the one nearer the middle, so an empty histogram gives bin 64,
                // the middle itself. At equal distance the lower bin stays.
                const int db = b > 64 ? b - 64 : 64 - b;
                const int dbest = best > 64 ? best - 64 : 64 - best;
                if (db < dbest)
                    best = b;
            }
        }
        *axisOut = axis;
        *planeOut = float(best - 64) / g + m[axis];
        return true;
    }

    // Both heads must come in as kNone. Nodes are pushed to the front, which reverses their order,
    // and a centre exactly on the plane goes above. The original list no longer exists afterwards.
    void partition(std::uint32_t head, std::uint32_t axis, float plane, std::uint32_t* below, std::uint32_t* above)
    {
        for (std::uint32_t i = head; i != kNone;) {
            const std::uint32_t following = nodes_[i].next;
            std::uint32_t* list = lane(nodes_[i].centre, axis) < plane ? below : above;
            nodes_[i].next = *list;
            *list = i;
            i = following;
        }
    }

    // Regroups the list by camera, then writes one block per camera with its piece ids side by
    // side. This uses up the list's links.
    HRESULT makeLeaf(std::uint32_t head, const Box& cell, const Slot& slot)
    {
        if (c_.leaves.size() >= 0x7FFFFFFFull || c_.blocks.size() >= 0xFFFFFFFFull)
            return E_OUTOFMEMORY;
        const std::uint32_t index = std::uint32_t(c_.leaves.size());
        DepthSampleLeaf leaf{};
        Box box = emptyBox();
        std::uint64_t w = 0;
        std::uint32_t cameras = kNone;
        for (std::uint32_t i = head; i != kNone;) {
            const std::uint32_t following = nodes_[i].next;
            const PieceNode& node = nodes_[i];
            widen(box, node.boxMin, node.boxMax);
            w += node.count;
            CameraGroup& group = groups_[node.camera];
            // First piece of this camera in this leaf: start its list and chain the camera to
            // those already met.
            if (group.stamp != stamp_) {
                group.stamp = stamp_;
                group.head = kNone;
                group.nextCamera = cameras;
                cameras = node.camera;
            }
            nodes_[i].next = group.head;
            group.head = i;
            i = following;
        }
        leaf.boxMin = box.min;
        leaf.boxMax = box.max;
        leaf.cellMin = cell.min;
        leaf.cellMax = cell.max;
        // Saturates rather than wraps; the 64-bit sum is still used for progress.
        leaf.sampleCount = w > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(w);
        leaf.firstBlock = std::uint32_t(c_.blocks.size());
        for (std::uint32_t cam = cameras; cam != kNone; cam = groups_[cam].nextCamera) {
            const std::uint64_t first = c_.pieceIds.size();
            std::uint32_t pieces = 0;
            for (std::uint32_t i = groups_[cam].head; i != kNone; i = nodes_[i].next) {
                VM_RETURN_IF_FAILED(c_.pieceIds.push(nodes_[i].pieceId));
                ++pieces;
            }
            // Checked before `first` is narrowed to the 32 bits that a block stores.
            if (first > 0xFFFFFFFFull || c_.pieceIds.size() > 0xFFFFFFFFull)
                return E_OUTOFMEMORY;
            // The lists were reversed by each partition, so sorting makes the order independent of
            // the path through the tree. The address is taken after the pushes, which may have
            // moved the array.
            heapSortUInt32(c_.pieceIds.data() + first, pieces);
            VM_RETURN_IF_FAILED(c_.blocks.push(DepthSampleBlock{groups_[cam].key, std::uint32_t(first), pieces}));
            ++leaf.blockCount;
        }
        VM_RETURN_IF_FAILED(c_.leaves.push(leaf));
        // Leaf 0 is stored as -1 and leaf 5 as -6, so no leaf can be mistaken for a node index.
        store(slot, ~std::int32_t(index));
        // Makes every group stale at once. The limit on leaves keeps the stamp from wrapping back
        // to a used value.
        ++stamp_;

        // Progress is reported in thousands of samples: 1400500 of 2100000 becomes 1400 of 2100. A
        // failure from the report ends the split and the build.
        done_ += w;
        const double scale = 0.001;
        std::uint32_t done = 0, total = 0;
        if (!truncToUInt32(double(done_) * scale, 0xFFFFFFFFu, &done))
            done = 0xFFFFFFFFu;
        if (!truncToUInt32(double(totalSamples_) * scale, 0xFFFFFFFFu, &total))
            total = 0xFFFFFFFFu;
        return reportProgress(progress_, done, total);
    }

    DepthSampleContents& c_;
    IProgressReportCallback* progress_;
    CountedBuffer<PieceNode> nodes_;
    CountedBuffer<CameraGroup> groups_;
    std::uint32_t stamp_ = 1;
    std::uint64_t done_ = 0;
    std::uint64_t totalSamples_ = 0;
};

} // namespace

HRESULT buildDepthSampleObject(IDepthSampleSource** out, IDepthResult* const* dataObjects, std::uint32_t count,
                               const float* regionRotation, IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (count && !dataObjects)
        return E_INVALIDARG;
    DepthSampleContents contents;
    if (regionRotation)
        std::memcpy(contents.rotation, regionRotation, sizeof contents.rotation);
    if (progress)
        progress->BeginStage(kDepthSampleTreeStage, 1.0f);
    HRESULT hr;
    {
        // The inner scope frees the builder's nodes and groups before the object is created. The
        // rounding mode is already restored when build() returns, so EndStage and the creation run
        // in the caller's.
        TreeBuilder builder(contents, progress);
        hr = builder.build(dataObjects, count);
    }
    // Reached on failure too, so each stage begun is also ended with its result.
    if (progress)
        progress->EndStage(hr, nullptr);
    if (FAILED(hr))
        return hr;
    return createDepthSampleObject(out, contents);
}

} // namespace vm
