/*
 * Schedules the parts of a mesh so that overlapping ones stitch their shared seams one after
 * another. Setting up the list makes one node per cell that overlaps the region box and chains it
 * as pending; handing out a part moves its node to the running chain, and a release takes it off
 * again and rechecks the waiters. The node array is allocated once and its addresses serve as
 * handles, so it must not be reallocated afterwards. A part keeps its list alive until it is
 * released, and then loses access to the list, the store and the region structure.
 */
#include "applications/mvs/partition/mesh_part_list.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/mvs/fusion/camera_frustum.h"
#include "platform/threading.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vm {

// `link` chains a node into either the pending or the running list, never both. `waitLink` is
// separate because a waiting node is still on the running list. Nodes stay in the array after
// release, so their state can still be looked up by cell.
struct MeshPartNode {
    Vector4f cellMin, cellMax;
    Vector4f boundsMin, boundsMax;
    Vector4f cutMin, cutMax;
    Vector4f gridOrigin, gridCell;
    Event* wake = nullptr;
    IPartIndexList* waitList = nullptr; // one reference while waiting
    std::uint32_t cell = 0;
    MeshPartNode* link = nullptr;
    MeshPartNode* waitLink = nullptr;
    std::uint32_t state = 0;
    std::uint32_t estimate = 0;
};

namespace {

constexpr std::uint32_t kNotInSeam = 0;
constexpr std::uint32_t kReleased = 1;
constexpr std::uint32_t kInSeam = 2;
constexpr std::uint32_t kReleasedWithoutBlock = 3;
constexpr std::uint32_t kWaitSliceMs = 100;
constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// Strict on x, y and z, with w ignored, so boxes that only touch do not overlap. If a spans 0 to 1
// and b spans 1 to 2 on x, the test bMin.x < aMax.x is 1 < 1 and the result is false.
bool overlaps(const Vector4f& aMin, const Vector4f& aMax, const Vector4f& bMin, const Vector4f& bMax)
{
    return aMin.x < bMax.x && bMin.x < aMax.x && aMin.y < bMax.y && bMin.y < aMax.y && aMin.z < bMax.z &&
           bMin.z < aMax.z;
}

Vector4f laneMax(const Vector4f& a, const Vector4f& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)};
}

Vector4f laneMin(const Vector4f& a, const Vector4f& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)};
}

void growBy(Vector4f& lo, Vector4f& hi, const Vector4f& p)
{
    lo = laneMin(lo, p);
    hi = laneMax(hi, p);
}

class PartIndexList final : public ComObject<PartIndexList, IPartIndexList> {
public:
    std::uint32_t count() override { return std::uint32_t(items_.size()); }
    HRESULT item(std::uint32_t index, std::uint32_t* out) override
    {
        if (index >= items_.size())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = items_[index];
        return S_OK;
    }
    HRESULT append(std::uint32_t cellIndex) override { return FAILED(items_.push(cellIndex)) ? E_OUTOFMEMORY : S_OK; }

    // Filters in place and keeps the order. The write index never passes the read index, so no
    // unread item is overwritten: {4, 7, 9} with 7 refused becomes {4, 9}.
    template <class Keep>
    void keepOnly(Keep&& keep)
    {
        std::uint64_t kept = 0;
        for (std::uint64_t i = 0; i < items_.size(); ++i)
            if (keep(items_[i]))
                items_[kept++] = items_[i];
        items_.setSize(kept);
    }

private:
    GrowableArray<std::uint32_t> items_;
};

class MeshPartList;

// The boxes and grids are copies made when the part is handed out, so their getters need neither
// the lock nor the node and still answer after the release.
class MeshPart final : public ComObject<MeshPart, IMeshPart> {
public:
    ~MeshPart() override { release(); }

    std::uint32_t index() override { return cell_; }
    HRESULT getGridBoxes(Vector4f* outGlobalGrid, Vector4f* outRegionBox) override
    {
        if (!outGlobalGrid || !outRegionBox)
            return E_INVALIDARG;
        outGlobalGrid[0] = globalGrid_[0];
        outGlobalGrid[1] = globalGrid_[1];
        outRegionBox[0] = region_[0];
        outRegionBox[1] = region_[1];
        return S_OK;
    }
    HRESULT getPartGrid(Vector4f* outPartGrid, Vector4f* outSampleBounds) override
    {
        if (!outPartGrid)
            return E_INVALIDARG;
        outPartGrid[0] = partGrid_[0];
        outPartGrid[1] = partGrid_[1];
        if (outSampleBounds) {
            outSampleBounds[0] = bounds_[0];
            outSampleBounds[1] = bounds_[1];
        }
        return S_OK;
    }
    HRESULT getRegionStructure(IRegionStructure** out) override;
    HRESULT getSeamExchange(IPartSampleStore** out) override;
    HRESULT getOwner(IMeshPartList** out) override
    {
        if (!out)
            return E_POINTER;
        *out = owner_.get();
        if (!*out)
            return E_FAIL;
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT getReachBox(Vector4f* out) override
    {
        if (!out)
            return E_POINTER;
        out[0] = reach_[0];
        out[1] = reach_[1];
        return S_OK;
    }
    HRESULT getPartBox(Vector4f* out) override
    {
        if (!out)
            return E_POINTER;
        out[0] = box_[0];
        out[1] = box_[1];
        return S_OK;
    }
    HRESULT loadSampleChunk(ISampleChunk** out) override;
    std::uint32_t estimatedVertices() override { return estimate_; }
    // Only sets a flag that release() passes on, so it has to be called before the release to have
    // an effect.
    void boundaryBlockStored() override { stored_.store(true); }
    void release() override
    {
        // The exchange gives the node to a single caller, so an explicit release followed by the
        // destructor reaches the list once.
        MeshPartNode* node = node_.exchange(nullptr);
        if (!node)
            return;
        // Moved into a local so that the list stays referenced during releasePart; the reference
        // is dropped when this function returns.
        Holder<IMeshPartList> owner = std::move(owner_);
        list_ = nullptr;
        if (owner)
            (void)owner->releasePart(node, stored_.load());
    }
    MeshPartNode* node() override { return node_.load(); }

    Vector4f bounds_[2]{}, box_[2]{}, reach_[2]{}, region_[2]{}, partGrid_[2]{}, globalGrid_[2]{};
    Holder<IMeshPartList> owner_;
    MeshPartList* list_ = nullptr;
    std::atomic<MeshPartNode*> node_{nullptr};
    std::atomic<bool> stored_{false};
    std::uint32_t cell_ = 0;
    std::uint32_t estimate_ = 0;
};

class MeshPartList final : public ComObject<MeshPartList, IMeshPartList> {
public:
    // Each part refers to the list until its release, so the nodes outlive the parts that hold
    // their addresses.
    ~MeshPartList() override
    {
        for (std::uint64_t i = 0; i < nodes_.size(); ++i) {
            destroyEvent(nodes_[i].wake);
            nodes_[i].wake = nullptr;
            releaseInterface(nodes_[i].waitList);
        }
        deleteOwnedCriticalSection(lock_);
    }

    HRESULT init(const Vector4f* regionBox, IUnknown* cellGrid, IRegionStructure* regions,
                 IDepthSampleSource* depthSamples)
    {
        if (!cellGrid || !regions)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            cellGrid->QueryInterface(iidOf<IPartSampleStore>(), reinterpret_cast<void**>(store_.put())));
        // An initialised lock marks a list that was already set up, so a second init stops here
        // and leaves the nodes alone.
        if (lock_.isInitialised())
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(lock_));
        regions_ = Holder<IRegionStructure>(regions);
        depthSamples_ = Holder<IDepthSampleSource>(depthSamples);
        const std::uint32_t n = regions->partCount();
        // The 0xFF fill has to read back as kNoNode, since both the second pass and nodeOfCell
        // recognise skipped cells by that value.
        if (n)
            VM_RETURN_IF_FAILED(cellToNode_.reallocateFilled(n, 0xFF));
        // Starts inverted, so the first box grown into it replaces both corners.
        region_[0] = {1e38f, 1e38f, 1e38f, 1e38f};
        region_[1] = {-1e38f, -1e38f, -1e38f, -1e38f};
        std::uint32_t used = 0;
        CountedBuffer<Vector4f> boxes;
        if (n)
            VM_RETURN_IF_FAILED(boxes.reallocate(2 * std::uint64_t(n)));
        // The first pass only numbers the kept cells, so that nodes_ can be allocated at its final
        // size. With three cells and cell 1 outside the region box, cellToNode_ becomes {0,
        // kNoNode, 1} and used is 2.
        for (std::uint32_t i = 0; i < n; ++i) {
            VM_RETURN_IF_FAILED(store_->getStoredNodeBox(i, &boxes[2 * i]));
            if (regionBox && !overlaps(boxes[2 * i], boxes[2 * i + 1], regionBox[0], regionBox[1]))
                continue;
            cellToNode_[i] = used++;
        }
        if (used)
            VM_RETURN_IF_FAILED(nodes_.reallocate(used));
        for (std::uint32_t i = 0; i < n; ++i) {
            if (cellToNode_[i] == kNoNode)
                continue;
            MeshPartNode& node = nodes_[cellToNode_[i]];
            node = MeshPartNode{};
            node.cellMin = boxes[2 * i];
            node.cellMax = boxes[2 * i + 1];
            // The cut box serves only the reach computation. Overlap tests between parts use the
            // full cell box.
            node.cutMin = regionBox ? laneMax(node.cellMin, regionBox[0]) : node.cellMin;
            node.cutMax = regionBox ? laneMin(node.cellMax, regionBox[1]) : node.cellMax;
            Vector4f grid[2], bounds[2];
            VM_RETURN_IF_FAILED(store_->getStoredPartGrid(i, grid));
            VM_RETURN_IF_FAILED(store_->getStoredBounds(i, bounds));
            node.gridOrigin = grid[0];
            node.gridCell = grid[1];
            node.boundsMin = bounds[0];
            node.boundsMax = bounds[1];
            node.cell = i;
            node.estimate = store_->getStoredPointCount(i);
            // Pushing at the front makes the pending list run from the highest cell index to the
            // lowest, which is the order nextPart scans.
            node.link = pending_;
            pending_ = &node;
            growBy(region_[0], region_[1], node.cellMin);
            growBy(region_[0], region_[1], node.cellMax);
        }
        if (regionBox) {
            region_[0] = laneMax(region_[0], regionBox[0]);
            region_[1] = laneMin(region_[1], regionBox[1]);
        }
        // grownBox takes its margin limits from this grid, so it must be filled before a part is
        // chosen or waits.
        return regions->getGridAnchor(globalGrid_);
    }

    std::uint32_t count() override { return std::uint32_t(nodes_.size()); }

    // Scans all pending nodes for the one whose grown box meets the fewest running cells, which
    // keeps parts that run together from having to wait for each other where possible. The scan
    // costs pending times running tests, all under the lock.
    HRESULT nextPart(std::uint32_t vertexBudget, IMeshPart** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        LockGuard guard(lock_);
        if (!pending_)
            return E_FAIL;
        MeshPartNode* kept = nullptr;
        MeshPartNode** keptLink = nullptr;
        std::uint32_t keptCount = 0;
        for (MeshPartNode** link = &pending_; *link; link = &(*link)->link) {
            MeshPartNode* node = *link;
            Vector4f lo, hi;
            grownBox(*node, lo, hi);
            std::uint32_t running = 0;
            for (MeshPartNode* r = running_; r; r = r->link)
                running += overlaps(r->cellMin, r->cellMax, lo, hi) ? 1 : 0;
            // Fewer running neighbours wins whatever the estimate. On a tie a larger estimate
            // wins, but only within the budget: with a budget of 100 and tied estimates scanned as
            // 60, 90, 120, the choice goes from 60 to 90 and stays there. The budget is a
            // preference, so a lone pending part above it is still handed out.
            if (!kept || running < keptCount ||
                (running == keptCount && node->estimate <= vertexBudget && node->estimate > kept->estimate)) {
                kept = node;
                keptLink = link;
                keptCount = running;
            }
        }
        Holder<IMeshPart> part;
        // Made before the node is unlinked, so a failure leaves the node pending for a later call.
        VM_RETURN_IF_FAILED(makePart(*kept, part));
        *keptLink = kept->link;
        // The same field now chains the running list, so the pending list had to be closed over
        // the node first.
        kept->link = running_;
        running_ = kept;
        *out = part.detach();
        return S_OK;
    }

    // Collects the overlapping parts that are in or past their seam phase, enters the phase
    // itself, and sleeps if one of them is still running. The node must have come from nextPart
    // and not yet be released.
    HRESULT waitForOverlappingParts(MeshPartNode* node, IProgressReportCallback* progress,
                                    IPartIndexList** out) override
    {
        if (!node)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IPartIndexList> list;
        Event* wake = nullptr;
        {
            // The search and the change of state below share one hold of the lock. Of two
            // overlapping parts, the first to get here therefore does not see the other, and the
            // second lists the first. Waits only point to earlier arrivals, so two parts cannot
            // wait for each other.
            LockGuard guard(lock_);
            if (!isRunning(node))
                return E_INVALIDARG;
            if (FAILED(createPartIndexList(list.put())))
                return E_FAIL;
            Vector4f lo, hi;
            grownBox(*node, lo, hi);
            VM_RETURN_IF_FAILED(walkTree(lo, hi, node->cell, list.get()));
            // Parts already released with their block are in the list too but give no reason to
            // wait; only a running neighbour in its seam phase does.
            bool mustWait = false;
            for (MeshPartNode* r = running_; r && !mustWait; r = r->link)
                mustWait = r != node && r->state == kInSeam && overlaps(r->cellMin, r->cellMax, lo, hi);
            if (mustWait) {
                // The event exists before the node joins waiting_, so a release that follows at
                // once has something to set. A failure here returns with the node unlinked and its
                // state unchanged.
                VM_RETURN_IF_FAILED(createEvent(false, false, &node->wake));
                wake = node->wake;
                // The second reference lets a releasing thread check and filter the list while
                // this one sleeps.
                node->waitList = list.get();
                node->waitList->AddRef();
                node->waitLink = waiting_;
                waiting_ = node;
            }
            // Set last, so the early returns above do not announce a seam phase that never began.
            node->state = kInSeam;
        }
        if (wake) {
            bool cancelled = false;
            for (;;) {
                const WaitResult r = waitForEvent(wake, progress ? kWaitSliceMs : kInfiniteWait);
                if (r == WaitResult::Signalled)
                    break;
                // A timeout without a cancel request starts another slice. A cancel, or a wait
                // result that is neither a signal nor a timeout, ends in E_ABORT.
                if (r == WaitResult::Timeout && !(progress && progress->IsCancelled()))
                    continue;
                cancelled = true;
                break;
            }
            {
                // Unlinked under the lock before the event goes, so no later
                // release sets it.
                LockGuard guard(lock_);
                // After a signal the node is already off the list and this does nothing; after a
                // cancel it usually still has to be removed. The node stays running in state
                // kInSeam either way, so parts waiting for it sleep until it is released.
                unlinkWaiting(node);
                node->wake = nullptr;
                releaseInterface(node->waitList);
            }
            destroyEvent(wake);
            if (cancelled)
                return E_ABORT;
        }
        *out = list.detach();
        return S_OK;
    }

    // Takes the node off the running list, records how it ended and wakes each waiter whose listed
    // cells are now all released. A second release of the same node finds it gone from the list
    // and returns E_FAIL.
    HRESULT releasePart(MeshPartNode* node, bool boundaryStored) override
    {
        if (!node)
            return E_INVALIDARG;
        LockGuard guard(lock_);
        MeshPartNode** link = &running_;
        while (*link && *link != node)
            link = &(*link)->link;
        if (!*link)
            return E_FAIL;
        *link = node->link;
        node->link = nullptr;
        node->state = boundaryStored ? kReleased : kReleasedWithoutBlock;
        // The whole waiting list is detached and rebuilt: waiters that are done drop out, the
        // others are pushed back. This reverses their order, which nothing here depends on.
        MeshPartNode* waiters = waiting_;
        waiting_ = nullptr;
        while (waiters) {
            MeshPartNode* w = waiters;
            waiters = w->waitLink;
            // A waiter listing cells {4, 7} goes back to sleep when 4 is released. If 7 then ends
            // without its block, the list shrinks to {4} and the waiter wakes. Filtering comes
            // before the event is set, so the woken thread gets the final list.
            if (allReleased(w->waitList)) {
                static_cast<PartIndexList*>(w->waitList)->keepOnly([&](std::uint32_t cell) {
                    const MeshPartNode* other = nodeOfCell(cell);
                    return other && other->state == kReleased;
                });
                w->waitLink = nullptr;
                w->wake->set();
            } else {
                w->waitLink = waiting_;
                waiting_ = w;
            }
        }
        return S_OK;
    }

    bool isWaiting(std::uint32_t cellIndex) override
    {
        LockGuard guard(lock_);
        for (MeshPartNode* w = waiting_; w; w = w->waitLink)
            if (w->cell == cellIndex)
                return true;
        return false;
    }

    Holder<IPartSampleStore> store_;
    Holder<IRegionStructure> regions_;

private:
    // Maps a cell index of the region structure to its node. Null means the index is out of range
    // or the cell was left out by the region box.
    MeshPartNode* nodeOfCell(std::uint32_t cell)
    {
        return cell < cellToNode_.size() && cellToNode_[cell] != kNoNode ? &nodes_[cellToNode_[cell]] : nullptr;
    }

    // True for an empty list, and cells without a node do not hold a waiter back.
    bool allReleased(IPartIndexList* list)
    {
        const std::uint32_t n = list->count();
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t cell = 0;
            (void)list->item(i, &cell);
            const MeshPartNode* other = nodeOfCell(cell);
            if (other && other->state != kReleased && other->state != kReleasedWithoutBlock)
                return false;
        }
        return true;
    }

    bool isRunning(const MeshPartNode* node) const
    {
        for (MeshPartNode* r = running_; r; r = r->link)
            if (r == node)
                return true;
        return false;
    }

    // Finding nothing is normal, because releasePart may have removed the node already.
    void unlinkWaiting(MeshPartNode* node)
    {
        for (MeshPartNode** link = &waiting_; *link; link = &(*link)->waitLink) {
            if (*link == node) {
                *link = node->waitLink;
                node->waitLink = nullptr;
                return;
            }
        }
    }

    // Grows the cell box on each axis by the part's grid cell, but by no more than a quarter of
    // the global cell. With a part cell of 0.5 and a global cell of 1, the x margin is 0.25, so a
    // cell from 2 to 3 becomes 1.75 to 3.25.
    void grownBox(const MeshPartNode& node, Vector4f& lo, Vector4f& hi) const
    {
        const float c = globalGrid_[1].x;
        const float gx = std::min(node.gridCell.x, 0.25f * c);
        const float gy = std::min(node.gridCell.y, 0.25f * globalGrid_[1].y);
        const float gz = std::min(node.gridCell.z, 0.25f * globalGrid_[1].z);
        lo = {node.cellMin.x - gx, node.cellMin.y - gy, node.cellMin.z - gz, node.cellMin.w};
        hi = {node.cellMax.x + gx, node.cellMax.y + gy, node.cellMax.z + gz, node.cellMax.w};
    }

    // Appends the cells whose boxes overlap (lo, hi) strictly, skipping the
    // own cell, cells outside the region, cells not yet in their seam phase
    // and cells released without their boundary block.
    HRESULT walkTree(const Vector4f& lo, const Vector4f& hi, std::uint32_t own, IPartIndexList* list)
    {
        const RegionSplit* splits = nullptr;
        std::uint32_t splitCount = 0;
        std::int32_t root = -1;
        VM_RETURN_IF_FAILED(regions_->getTree(&splits, &splitCount, &root));
        // With no nodes every cell would be skipped, so the tree is not walked.
        if (nodes_.size() == 0)
            return S_OK;
        GrowableArray<std::int32_t> stack;
        VM_RETURN_IF_FAILED(stack.push(root));
        while (stack.size()) {
            const std::int32_t r = stack[stack.size() - 1];
            stack.setSize(stack.size() - 1);
            // Values from 0 up index a split, negative ones are the complement of a cell index: -1
            // is cell 0 and -4 is cell 3.
            if (r >= 0) {
                if (std::uint32_t(r) >= splitCount)
                    return E_INVALIDARG;
                const RegionSplit& s = splits[r];
                // The axis picks the x, y or z lane. For a split at 5, a query from 3 to 6 enters
                // both children, while one from 5 to 6 enters only the second, since 5 > 5 fails.
                const float qMin = (&lo.x)[s.axis], qMax = (&hi.x)[s.axis];
                // Second child pushed first, so the first is walked first.
                if (qMax > s.value)
                    VM_RETURN_IF_FAILED(stack.push(s.second));
                if (s.value > qMin)
                    VM_RETURN_IF_FAILED(stack.push(s.first));
                continue;
            }
            const std::uint32_t cell = std::uint32_t(~r);
            const MeshPartNode* other = cell == own ? nullptr : nodeOfCell(cell);
            if (!other || other->state == kNotInSeam || other->state == kReleasedWithoutBlock)
                continue;
            Vector4f box[2];
            // The splits only narrow the search; the cell's own box decides.
            VM_RETURN_IF_FAILED(store_->getStoredNodeBox(cell, box));
            if (overlaps(box[0], box[1], lo, hi))
                VM_RETURN_IF_FAILED(list->append(cell));
        }
        return S_OK;
    }

    // Called with the lock held. The only step that can fail comes first, when the part has no
    // node yet, so dropping it then does not call back into releasePart and the held lock.
    HRESULT makePart(const MeshPartNode& node, Holder<IMeshPart>& out)
    {
        Holder<IMeshPart> holder;
        VM_RETURN_IF_FAILED((createObject<IMeshPart, MeshPart>(holder.put())));
        auto* part = static_cast<MeshPart*>(holder.get());
        part->bounds_[0] = node.boundsMin;
        part->bounds_[1] = node.boundsMax;
        part->box_[0] = node.cellMin;
        part->box_[1] = node.cellMax;
        part->region_[0] = region_[0];
        part->region_[1] = region_[1];
        part->partGrid_[0] = node.gridOrigin;
        part->partGrid_[1] = node.gridCell;
        part->globalGrid_[0] = globalGrid_[0];
        part->globalGrid_[1] = globalGrid_[1];
        reachBox(node, part->reach_[0], part->reach_[1]);
        part->cell_ = node.cell;
        part->estimate_ = node.estimate;
        part->list_ = this;
        // The counted owner_ keeps the list alive, which in turn keeps the uncounted list_ and the
        // node address valid.
        part->owner_ = Holder<IMeshPartList>(static_cast<IMeshPartList*>(this));
        part->node_.store(const_cast<MeshPartNode*>(&node));
        out = std::move(holder);
        return S_OK;
    }

    // The cut box grown by the centre and far corners of every camera that
    // sees it, then cut by the region box.
    void reachBox(const MeshPartNode& node, Vector4f& lo, Vector4f& hi) const
    {
        // Without a sample source there are no cameras, and the result is just the cut box.
        lo = node.cutMin;
        hi = node.cutMax;
        IDepthSampleSource* samples = depthSamples_.get();
        const std::uint32_t cameras = samples ? samples->getCameraCount() : 0;
        for (std::uint32_t i = 0; i < cameras; ++i) {
            const DepthSampleCamera* camera = samples->getCamera(i);
            if (!camera)
                continue;
            const DepthSampleCamera& view = *camera;
            CameraFrustum frustum;
            buildCameraFrustum(view, frustum);
            // Tests the cut box and not the growing one, so the result does not depend on the
            // order of the cameras.
            if (!boxInFrustum(node.cutMin, node.cutMax, frustum))
                continue;
            const float* m = view.rows;
            // The fourth matrix row is the camera centre.
            growBy(lo, hi, {m[12], m[13], m[14], m[15]});
            // Far corners lie at the depth limit f, at a in {0, w} and b in {0, h}. With 4 pieces
            // of width 0.5, w is 2; for f = 10 the corner at a = w, b = 0 is 20 times row 0 plus
            // 10 times row 2 plus the centre.
            const float f = view.depthLimit;
            const float w = float(view.piecesX) * view.pieceWidth;
            const float h = float(view.piecesY) * view.pieceHeight;
            for (const float a : {0.0f, w})
                for (const float b : {0.0f, h}) {
                    Vector4f p;
                    float* q = &p.x;
                    for (int k = 0; k < 4; ++k)
                        q[k] = m[k] * (f * a) + m[4 + k] * (f * b) + m[8 + k] * f + m[12 + k];
                    growBy(lo, hi, p);
                }
        }
        lo = laneMax(lo, region_[0]);
        hi = laneMin(hi, region_[1]);
    }

    OwnedCriticalSection lock_;
    Holder<IDepthSampleSource> depthSamples_;
    Vector4f region_[2]{};
    Vector4f globalGrid_[2]{};
    CountedBuffer<MeshPartNode> nodes_;
    CountedBuffer<std::uint32_t> cellToNode_;
    MeshPartNode* pending_ = nullptr;
    MeshPartNode* running_ = nullptr;
    MeshPartNode* waiting_ = nullptr;
};

// Fails once the part is released, because release() clears list_.
HRESULT MeshPart::getRegionStructure(IRegionStructure** out)
{
    if (!out)
        return E_POINTER;
    *out = list_ ? list_->regions_.get() : nullptr;
    if (!*out)
        return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

HRESULT MeshPart::getSeamExchange(IPartSampleStore** out)
{
    if (!out)
        return E_POINTER;
    *out = list_ ? list_->store_.get() : nullptr;
    if (!*out)
        return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

HRESULT MeshPart::loadSampleChunk(ISampleChunk** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!list_)
        return E_FAIL;
    IPartSampleStore* store = list_->store_.get();
    // This reference is not released here; it goes with the pointer into readSampleChunk.
    store->AddRef();
    return readSampleChunk(out, store, cell_);
}

} // namespace

HRESULT createPartIndexList(IPartIndexList** out) { return createObject<IPartIndexList, PartIndexList>(out); }

HRESULT createMeshPartList(IMeshPartList** out, const Vector4f* regionBox, IUnknown* cellGrid,
                           IRegionStructure* regions, IDepthSampleSource* depthSamples)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IMeshPartList, MeshPartList>(out, regionBox, cellGrid, regions, depthSamples);
}

} // namespace vm
