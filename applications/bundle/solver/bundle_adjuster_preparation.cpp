// The adjuster's preparation of a run: observation links, the cameras that
// take part, their parameter blocks and groups, the kernels the run needs,
// camera neighbours, the block and elimination orders, the residuals' owner
// cameras and the order in which a step updates the cameras.
#include "applications/bundle/solver/bundle_adjuster_impl.h"

#include <algorithm>
#include <new>

namespace vm::adjuster_detail {
namespace {

constexpr std::uint32_t kMaxCameraPieces = 64;

} // namespace

HRESULT BundleAdjuster::prepare()
{
    solveReady_ = false;
    // Cameras: a descriptor each, and a master inside the array.
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        const AdjustedCamera& c = cameras_[j];
        if (!c.modelType)
            return E_INVALIDARG;
        if (const AdjustedCamera* m = masterOf(c))
            if (m < cameras_ || m >= cameras_ + cameraCount_)
                return E_INVALIDARG;
    }
    VM_RETURN_IF_FAILED(linkObservations());
    VM_RETURN_IF_FAILED(selectCameras());
    // 3. Parameter blocks and their groups.
    VM_RETURN_IF_FAILED(prepareBlocks());
    if (active_.empty())
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(checkKernels());
    // 5. Camera neighbours; 6, 7: block order and offsets; 8: elimination.
    VM_RETURN_IF_FAILED(buildNeighbours());
    VM_RETURN_IF_FAILED(orderBlocks());
    VM_RETURN_IF_FAILED(orderCameras());
    // 9. Working cameras, masters re-pointed into the working array.
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        AdjustedCamera& w = workCameras_[j];
        w = cameras_[j];
        if (const AdjustedCamera* m = masterOf(cameras_[j]))
            w.rigLink = workCameras_.data() + (m - cameras_);
    }
    // 10, 11.
    VM_RETURN_IF_FAILED(linkResiduals());
    return buildSolveList();
}

// 1. Observation links: each camera's list of observations, the points'
// working copies, the longest track.
HRESULT BundleAdjuster::linkObservations()
{
    VM_RETURN_IF_FAILED(observationCounts_.setSize(cameraCount_));
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        observationCounts_[j] = 0;
        cameras_[j].observationHead = kNoObservation;
    }
    largestTrack_ = 0;
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        if (!track.metricRecord || track.metricRecord->metric >= kMetricCount)
            return E_INVALIDARG;
        if (std::uint64_t(track.firstObservation) + track.observationCount > observationCount_)
            return E_INVALIDARG;
        workPoints_[i] = points_[i];
        if (track.observationCount > largestTrack_)
            largestTrack_ = track.observationCount;
        for (std::uint32_t k = track.firstObservation; k < track.firstObservation + track.observationCount; ++k) {
            ImageObservation& o = observations_[k];
            if (o.cameraIndex >= cameraCount_)
                return E_INVALIDARG;
            AdjustedCamera& c = cameras_[o.cameraIndex];
            o.pointIndex = i;
            o.nextObservation = c.observationHead;
            c.observationHead = k;
            ++observationCounts_[o.cameraIndex];
        }
    }
    return S_OK;
}

// 2. Cameras that take part.
HRESULT BundleAdjuster::selectCameras()
{
    VM_RETURN_IF_FAILED(active_.setSize(0));
    VM_RETURN_IF_FAILED(position_.setSize(cameraCount_));
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        AdjustedCamera& c = cameras_[j];
        c.poseBlockId = j;
        position_[j] = kNone;
        const bool free = (c.fixFlags & kFixAll) != kFixAll;
        if (masterOf(c) || (free && (observationCounts_[j] > 0 || allowUnobservedCameras_)))
            VM_RETURN_IF_FAILED(active_.push(j));
    }
    return S_OK;
}

HRESULT BundleAdjuster::prepareBlocks()
{
    delete registry_;
    registry_ = new (std::nothrow) ParameterGroupRegistry();
    if (!registry_)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(plans_.setSize(0));
    std::uint32_t kept = 0;
    std::uint32_t stamp = 1;
    for (std::uint32_t a = 0; a < active_.size(); ++a) {
        const std::uint32_t j = active_[a];
        AdjustedCamera& c = cameras_[j];
        const std::uint32_t family = c.modelType->getModelCode() >> 24;
        if ((family == kFamilyRig || family == kFamilyDepthResidual3) && (!masterOf(c) || !c.sensorPose))
            return E_UNEXPECTED;
        // A chain that returns to itself has no top: its list would not end.
        if (rigChainIsCyclic(c))
            return E_UNEXPECTED;
        ParameterBlockEntry entries[kMaxCameraBlocks];
        const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
        if (n > kMaxCameraBlocks)
            return E_UNEXPECTED;
        if (n == 0) {
            c.fixFlags = kFixAll;
            continue;
        }
        std::uint64_t size = 0;
        std::uint64_t pose = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            size += entries[k].count;
            if ((entries[k].type & kBlockTypeMask) == kPoseBlockType)
                pose += entries[k].count;
        }
        if (size == 0 || size > kMaxCameraParameters)
            return E_UNEXPECTED;
        if ((family == kFamilyRig || family == kFamilyDepthResidual3) && pose > kMaxRigPoseParameters)
            return E_UNEXPECTED;
        CameraPlan plan{};
        plan.camera = j;
        plan.blockCount = n;
        plan.size = static_cast<std::uint32_t>(size);
        VM_RETURN_IF_FAILED(registry_->registerCamera(entries, n, stamp, &plan.firstNode));
        registry_->splitGroupByStamp(n, stamp, plan.firstNode);
        ++stamp;
        VM_RETURN_IF_FAILED(plans_.push(plan));
        active_[kept++] = j;
    }
    VM_RETURN_IF_FAILED(active_.setSize(kept));
    for (std::uint32_t a = 0; a < kept; ++a)
        position_[active_[a]] = a;
    if (kept == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(registry_->assignGroupIndices(groups_, registry_->nodeCount()));
    return countPieces();
}

// 4. Pieces: consecutive blocks that continue one system block share one.
HRESULT BundleAdjuster::countPieces()
{
    largestParameters_ = 0;
    for (CameraPlan& plan : plans_) {
        std::uint32_t pieces = 0;
        for (std::uint32_t k = 0; k < plan.blockCount; ++k) {
            ParameterBlockNode& node = registry_->node(plan.firstNode + k);
            const ParameterBlockNode& o = node.canonical ? *node.canonical : node;
            plan.group[k] = static_cast<std::uint32_t>(o.group);
            plan.groupOffset[k] = static_cast<std::uint32_t>(o.offset);
            if (k > 0 && plan.group[k] == plan.group[k - 1] &&
                plan.groupOffset[k] == plan.groupOffset[k - 1] + registry_->node(plan.firstNode + k - 1).entry.count)
                continue;
            ++pieces;
        }
        if (pieces > kMaxCameraPieces)
            return E_UNEXPECTED;
        if (plan.size > largestParameters_)
            largestParameters_ = plan.size;
    }
    return S_OK;
}

HRESULT BundleAdjuster::checkKernels()
{
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        const std::uint32_t m = track.metricRecord->metric;
        const bool fixed = (track.flags & kTrackFixedPoint) != 0;
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            const std::uint32_t j = observations_[track.firstObservation + k].cameraIndex;
            const CameraModelType& d = *cameras_[j].modelType;
            if (!d.squaredReprojectionError || !d.observationCost[m] || !d.observationCostAndError[m])
                return E_NOTIMPL;
            if (!fixed) {
                if (!d.backProjectObservation || !d.observationCost[kMetricSquared])
                    return E_NOTIMPL;
                for (std::uint32_t f = 0; f < kPointFormCount; ++f)
                    if (!d.accumulatePointBlock[f] || !d.accumulatePointBlock[kPointFormCount * m + f])
                        return E_NOTIMPL;
            }
            const bool hasBlockKernel = fixed ? d.accumulateCameraBlock[m] != nullptr
                                              : d.accumulateCameraPointBlocks[m] != nullptr;
            if (position_[j] != kNone && !hasBlockKernel)
                return E_NOTIMPL;
        }
    }
    return S_OK;
}

HRESULT BundleAdjuster::addNeighbour(std::uint32_t a, std::uint32_t b)
{
    NeighbourNode* node = nullptr;
    VM_RETURN_IF_FAILED(cameraNodes_.takeNextSlot(&node));
    node->block = b;
    node->next = cameraNeighbours_[a];
    cameraNeighbours_[a] = node;
    ++neighbourCounts_[a];
    return S_OK;
}

HRESULT BundleAdjuster::buildNeighbours()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    cameraNodes_.rewind();
    VM_RETURN_IF_FAILED(cameraNeighbours_.setSize(k));
    VM_RETURN_IF_FAILED(neighbourCounts_.setSize(k));
    VM_RETURN_IF_FAILED(marks_.setSize(k));
    for (std::uint32_t a = 0; a < k; ++a) {
        cameraNeighbours_[a] = nullptr;
        neighbourCounts_[a] = 0;
        marks_[a] = kNone;
    }
    for (std::uint32_t a = 0; a < k; ++a) {
        for (std::uint32_t o = cameras_[active_[a]].observationHead; o != kNoObservation;
             o = observations_[o].nextObservation) {
            const PointTrack& track = tracks_[observations_[o].pointIndex];
            if (track.flags & kTrackFixedPoint)
                continue;
            for (std::uint32_t q = 0; q < track.observationCount; ++q) {
                const std::uint32_t b = position_[observations_[track.firstObservation + q].cameraIndex];
                if (b == kNone || b == a || marks_[b] == a)
                    continue;
                marks_[b] = a;
                VM_RETURN_IF_FAILED(addNeighbour(a, b));
            }
        }
    }
    for (std::uint64_t r = 0; r < residuals_.count(); ++r) {
        std::uint32_t ids[8] = {};
        const std::uint32_t n = residuals_.ops(r)->getBlockIds(residuals_.record(r), ids);
        if (n > kMaxResidualCameras)
            return E_INVALIDARG;
        for (std::uint32_t x = 0; x < n; ++x)
            if (ids[x] >= cameraCount_)
                return E_INVALIDARG;
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t y = 0; y < n; ++y) {
                const std::uint32_t a = position_[ids[x]], b = position_[ids[y]];
                if (a == kNone || b == kNone || a == b)
                    continue;
                bool known = false;
                for (const NeighbourNode* node = cameraNeighbours_[a]; node && !known; node = node->next)
                    known = node->block == b;
                if (!known)
                    VM_RETURN_IF_FAILED(addNeighbour(a, b));
            }
    }
    return S_OK;
}

HRESULT BundleAdjuster::orderBlocks()
{
    const std::uint32_t blocks = static_cast<std::uint32_t>(groups_.blocks.size());
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    // Pairs of blocks of one camera or of neighbouring cameras, both ways.
    GrowableArray<std::uint64_t> pairs;
    for (std::uint32_t a = 0; a < k; ++a) {
        const CameraPlan& plan = plans_[a];
        auto addWith = [&](const CameraPlan& other) -> HRESULT {
            for (std::uint32_t x = 0; x < plan.blockCount; ++x)
                for (std::uint32_t y = 0; y < other.blockCount; ++y) {
                    const std::uint32_t p = plan.group[x], q = other.group[y];
                    if (p == q)
                        continue;
                    VM_RETURN_IF_FAILED(pairs.push((std::uint64_t(p) << 32) | q));
                    VM_RETURN_IF_FAILED(pairs.push((std::uint64_t(q) << 32) | p));
                }
            return S_OK;
        };
        VM_RETURN_IF_FAILED(addWith(plan));
        for (const NeighbourNode* n = cameraNeighbours_[a]; n; n = n->next)
            VM_RETURN_IF_FAILED(addWith(plans_[n->block]));
    }
    std::sort(pairs.begin(), pairs.end());
    const std::uint64_t unique = static_cast<std::uint64_t>(std::unique(pairs.begin(), pairs.end()) - pairs.begin());
    VM_RETURN_IF_FAILED(pairs.setSize(unique));

    GrowableArray<std::uint32_t> order;
    GrowableArray<std::uint32_t> newIndex;
    VM_RETURN_IF_FAILED(order.setSize(blocks));
    VM_RETURN_IF_FAILED(newIndex.setSize(blocks));
    VM_RETURN_IF_FAILED(blockNodes_.setSize(unique));
    VM_RETURN_IF_FAILED(layout_.setSize(blocks));
    // The graph in registry numbering (lists ascending: pairs are sorted).
    for (std::uint32_t b = 0; b < blocks; ++b)
        layout_[b] = {nullptr, groups_.blocks[b].size, 0, 0};
    for (std::uint64_t i = unique; i-- > 0;) {
        const std::uint32_t p = static_cast<std::uint32_t>(pairs[i] >> 32);
        blockNodes_[i] = {layout_[p].neighbours, static_cast<std::uint32_t>(pairs[i])};
        layout_[p].neighbours = &blockNodes_[i];
        ++layout_[p].degree;
    }
    if (blockOrdering_ == 3)
        return E_NOTIMPL;
    if (blockOrdering_ == 0 || blocks == 0) {
        for (std::uint32_t b = 0; b < blocks; ++b)
            order[b] = b;
    } else {
        std::uint32_t start = 0;
        for (std::uint32_t b = 1; b < blocks; ++b)
            if (layout_[b].degree < layout_[start].degree)
                start = b;
        GrowableArray<std::uint8_t> visited;
        GrowableArray<BlockDegree> buffer;
        VM_RETURN_IF_FAILED(visited.setSize(blocks));
        VM_RETURN_IF_FAILED(buffer.setSize(blocks));
        VM_RETURN_IF_FAILED(
            blockOrdering_ == 1
                ? orderCuthillMcKee(order.data(), layout_.data(), blocks, start, visited.data(), buffer.data())
                : orderReverseCuthillMcKee(order.data(), layout_.data(), blocks, start, visited.data(), buffer.data()));
    }
    for (std::uint32_t n = 0; n < blocks; ++n)
        newIndex[order[n]] = n;
    // Renumbered: the layout in the new order with ascending neighbour lists
    // and running offsets; the cameras' pieces and step offsets follow.
    for (std::uint64_t i = 0; i < unique; ++i)
        pairs[i] = (std::uint64_t(newIndex[pairs[i] >> 32]) << 32) | newIndex[static_cast<std::uint32_t>(pairs[i])];
    std::sort(pairs.begin(), pairs.end());
    for (std::uint32_t n = 0; n < blocks; ++n)
        layout_[n] = {nullptr, groups_.blocks[order[n]].size, 0, 0};
    for (std::uint64_t i = unique; i-- > 0;) {
        const std::uint32_t p = static_cast<std::uint32_t>(pairs[i] >> 32);
        blockNodes_[i] = {layout_[p].neighbours, static_cast<std::uint32_t>(pairs[i])};
        layout_[p].neighbours = &blockNodes_[i];
        ++layout_[p].degree;
    }
    std::uint64_t offset = 0;
    for (std::uint32_t n = 0; n < blocks; ++n) {
        layout_[n].offset = static_cast<std::uint32_t>(offset);
        offset += layout_[n].size;
    }
    for (CameraPlan& plan : plans_)
        for (std::uint32_t x = 0; x < plan.blockCount; ++x) {
            plan.group[x] = newIndex[plan.group[x]];
            plan.offsets[x] = layout_[plan.group[x]].offset + plan.groupOffset[x];
        }
    return S_OK;
}

HRESULT BundleAdjuster::orderCameras()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    GrowableArray<std::uint32_t> order;
    VM_RETURN_IF_FAILED(order.setSize(k));
    if (eliminationOrdering_ == 3)
        return E_NOTIMPL;
    if (eliminationOrdering_ == 0) {
        for (std::uint32_t a = 0; a < k; ++a)
            order[a] = a;
    } else {
        GrowableArray<BlockLayoutEntry> graph;
        GrowableArray<std::uint8_t> visited;
        GrowableArray<BlockDegree> buffer;
        VM_RETURN_IF_FAILED(graph.setSize(k));
        VM_RETURN_IF_FAILED(visited.setSize(k));
        VM_RETURN_IF_FAILED(buffer.setSize(k));
        std::uint32_t start = 0;
        for (std::uint32_t a = 0; a < k; ++a) {
            graph[a] = {cameraNeighbours_[a], 1, neighbourCounts_[a], 0};
            if (neighbourCounts_[a] < neighbourCounts_[start])
                start = a;
        }
        VM_RETURN_IF_FAILED(
            eliminationOrdering_ == 1
                ? orderCuthillMcKee(order.data(), graph.data(), k, start, visited.data(), buffer.data())
                : orderReverseCuthillMcKee(order.data(), graph.data(), k, start, visited.data(), buffer.data()));
    }
    // The active list, plans and maps in elimination order.
    GrowableArray<CameraPlan> plans;
    VM_RETURN_IF_FAILED(plans.setSize(k));
    VM_RETURN_IF_FAILED(maps_.setSize(k));
    VM_RETURN_IF_FAILED(pieces_.setSize(0));
    for (std::uint32_t p = 0; p < k; ++p) {
        plans[p] = plans_[order[p]];
        active_[p] = plans[p].camera;
        position_[active_[p]] = p;
    }
    plans.swapArrayContents(plans_);
    for (CameraPlan& plan : plans_) {
        plan.pieceStart = static_cast<std::uint32_t>(pieces_.size());
        plan.pieceCount = 0;
        for (std::uint32_t x = 0; x < plan.blockCount; ++x) {
            const std::uint32_t length = registry_->node(plan.firstNode + x).entry.count;
            if (plan.pieceCount > 0) {
                BlockPiece& last = pieces_[pieces_.size() - 1];
                if (last.block == plan.group[x] && last.offset + last.length == plan.groupOffset[x]) {
                    last.length += length;
                    continue;
                }
            }
            VM_RETURN_IF_FAILED(
                pieces_.push({plan.group[x], plan.groupOffset[x], length, layout_[plan.group[x]].size}));
            ++plan.pieceCount;
        }
    }
    for (std::uint32_t p = 0; p < k; ++p)
        maps_[p] = {plans_[p].size, plans_[p].pieceCount, pieces_.data() + plans_[p].pieceStart};
    return S_OK;
}

HRESULT BundleAdjuster::linkResiduals()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    VM_RETURN_IF_FAILED(residualHeads_.setSize(k));
    for (std::uint32_t p = 0; p < k; ++p)
        residualHeads_[p] = kNoResidual;
    for (std::uint64_t r = 0; r < residuals_.count(); ++r) {
        std::uint32_t ids[8] = {};
        const std::uint32_t n = residuals_.ops(r)->getBlockIds(residuals_.record(r), ids);
        std::uint32_t owner = kNone, best = kNone;
        for (std::uint32_t x = 0; x < n && x < kMaxResidualCameras; ++x) {
            const std::uint32_t p = position_[ids[x]];
            if (p < best) {
                best = p;
                owner = ids[x];
            }
        }
        setNextInBlock(residuals_.slot(r), kNoResidual);
        if (owner == kNone)
            continue;
        residuals_.ops(r)->setOwnerBlock(residuals_.record(r), owner);
        setNextInBlock(residuals_.slot(r), residualHeads_[best]);
        residualHeads_[best] = static_cast<std::uint32_t>(r);
    }
    return S_OK;
}

HRESULT BundleAdjuster::buildSolveList()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    VM_RETURN_IF_FAILED(solveList_.setSize(0));
    GrowableArray<std::uint8_t> placed;
    GrowableArray<std::uint32_t> chain;
    VM_RETURN_IF_FAILED(placed.setSize(cameraCount_));
    VM_RETURN_IF_FAILED(chain.setSize(k));
    std::memset(placed.data(), 0, cameraCount_);
    for (std::uint32_t p = 0; p < k; ++p) {
        const std::uint32_t c = active_[p];
        if (masterOf(cameras_[c]) && cameras_[c].sensorPose)
            cameras_[c].sensorPose->serial = 0;
        // A participating master goes before the cameras mounted on it.
        std::uint32_t n = 0;
        for (std::uint32_t x = c; x != kNone && !placed[x] && position_[x] != kNone && n < k;) {
            placed[x] = 1;
            chain[n++] = x;
            const AdjustedCamera* m = masterOf(cameras_[x]);
            x = m ? static_cast<std::uint32_t>(m - cameras_) : kNone;
        }
        while (n > 0)
            VM_RETURN_IF_FAILED(solveList_.push(chain[--n]));
    }
    // The sensor poses a step writes, each once.
    VM_RETURN_IF_FAILED(sensors_.setSize(0));
    for (std::uint32_t p = 0; p < k; ++p) {
        const AdjustedCamera& c = cameras_[active_[p]];
        if (masterOf(c) && c.sensorPose)
            VM_RETURN_IF_FAILED(sensors_.push(c.sensorPose));
    }
    std::sort(sensors_.begin(), sensors_.end());
    VM_RETURN_IF_FAILED(
        sensors_.setSize(static_cast<std::uint64_t>(std::unique(sensors_.begin(), sensors_.end()) - sensors_.begin())));
    return savedSensors_.setSize(sensors_.size());
}

} // namespace vm::adjuster_detail
