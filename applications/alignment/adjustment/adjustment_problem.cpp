/*
 * Turns cameras and points of the engine into the flat arrays a bundle adjuster works on. A build
 * draws a stamp from the engine's counter, numbers the cameras, copies their blocks, and then lays
 * out tracks, point values and observations that refer to those block numbers. Comparing stamps
 * tells which records belong to the current problem, so old marks need no clearing. For a window
 * the order is setProblemCameras, collectWindowPoints, a block builder, buildWindowPoints and at
 * the end finishProblem; for a component the block builder comes before buildComponentPoints.
 */
#include "applications/alignment/adjustment/adjustment_problem.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/base/memory.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

// Stands for a negative group number, that is, for a camera in no group.
constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
constexpr std::uint32_t kGaugeFlags = kBlockPositionHeld | kFixTranslation;

std::uint32_t groupId(std::int32_t group) { return group < 0 ? kNoGroup : static_cast<std::uint32_t>(group); }

// Four lens values share one id, so they are grouped together or not at all; distortion has its
// own id and can be grouped differently.
void setIntrinsicGroups(AdjustedCamera& block, std::uint32_t intrinsics, std::uint32_t distortion)
{
    block.focalBlockId = intrinsics;
    block.principalPointBlockId = intrinsics;
    block.aspectBlockId = intrinsics;
    block.skewBlockId = intrinsics;
    block.distortionBlockId = distortion;
}

// Room for n blocks; the old contents are not kept.
HRESULT reserveBlocks(BundleAdjustmentWorkspace& ws, std::uint64_t n)
{
    // The capacity is kept in bytes, not in blocks.
    const std::uint64_t bytes = saturatingBytes(n, sizeof(AdjustedCamera));
    if (ws.blockCapacity >= bytes && ws.blocks)
        return S_OK;
    // Freeing first keeps two large arrays from existing at once. Pointer and capacity are cleared
    // before the allocation, so a failure leaves an empty buffer and not a dangling pointer. Block
    // pointers handed out earlier, including rig links, end here.
    freeBlock(ws.blocks);
    ws.blocks = nullptr;
    ws.blockCapacity = 0;
    auto* blocks = static_cast<AdjustedCamera*>(allocateBlock(bytes));
    if (!blocks)
        return E_OUTOFMEMORY;
    ws.blocks = blocks;
    ws.blockCapacity = bytes;
    return S_OK;
}

// Reserves count stamps in a row and returns the last: with the counter at 41 and a count of 1 it
// returns 42. The addition is atomic, so two callers do not draw the same stamp.
std::int32_t takeStamps(SfmEngine& engine, std::int32_t count)
{
    return engine.problemCounter.fetch_add(count, std::memory_order_acq_rel) + count;
}

// Step one of the block builders for one camera: its block index, its
// observation count, the stamp, and the rig bookkeeping. Returns the
// change in the number of rig blocks due.
std::int32_t stampCamera(SfmCamera& camera, std::int32_t index, std::int32_t stamp, std::uint32_t& slotSum)
{
    // The observation count starts from zero here and is raised by writePoint while the points are
    // built.
    camera.problemBlockIndex = index;
    camera.problemObservationCount = 0;
    camera.problemStamp = stamp;
    SfmRigInstance* instance = camera.rigInstance;
    if (!instance || !instance->rig)
        return 0;
    SfmRig* rig = instance->rig;
    // A rig takes a consecutive range of slot ids at its first camera. Rigs with 3 and 2 slots
    // start at 0 and 3, and slotSum ends at 5.
    if (rig->problemStamp != stamp) {
        rig->problemStamp = stamp;
        rig->firstSlotIndex = slotSum;
        slotSum += rig->slotCount;
    }
    const bool reference = camera.rigPoseIndex == 0;
    // A camera in slot 0 lends its own block to the instance. An instance first met through
    // another slot is marked -1 and counted as needing an extra block.
    if (instance->problemStamp != stamp) {
        instance->problemStamp = stamp;
        instance->blockIndex = reference ? index : -1;
        return reference ? 0 : 1;
    }
    // A reference camera met later cancels that extra block. Slots met in the order 2, 0, 1 return
    // 1, -1 and 0, so none is due.
    if (reference && instance->blockIndex == -1) {
        instance->blockIndex = index;
        return -1;
    }
    return 0;
}

// The block of a rig instance: the rig pose from the camera's pose and its
// slot's pose (camera = slot pose after rig pose), all intrinsics fixed.
void buildRigBlock(const AdjustedCamera& cameraBlock, const SensorPose& slot, const AlignmentSettings& settings,
                   AdjustedCamera& block)
{
    // The block array is reused between problems and may hold old data, so the fields that are not
    // set below have to be zeroed.
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    // Solves for the rig pose: with Rc = S R and tc = S t + s, the result is R = S^T Rc and t =
    // S^T (tc - s). The transpose serves as the inverse, which requires the slot's matrix to be a
    // pure rotation.
    multiplyTransposedMatrix3(slot.rotation, cameraBlock.rotation, block.rotation);
    const Vector3 d = {cameraBlock.translation.x - slot.translation.x, cameraBlock.translation.y - slot.translation.y,
                       cameraBlock.translation.z - slot.translation.z};
    const Matrix3& m = slot.rotation;
    block.translation = {m(0, 0) * d.x + m(1, 0) * d.y + m(2, 0) * d.z, m(0, 1) * d.x + m(1, 1) * d.y + m(2, 1) * d.z,
                         m(0, 2) * d.x + m(1, 2) * d.y + m(2, 2) * d.z};
    block.intrinsics.focal = 1.0;
    block.intrinsics.aspect = 1.0;
    block.carried[0] = 0xFFFFFFFFu;
    block.carried[1] = 0;
    setIntrinsicGroups(block, kNoGroup, kNoGroup);
    block.residualScale = 1.0;
    block.modelType = settings.imageModelType;
    block.fixFlags = kRigBlockFlags;
}

// Step three for one camera: its block copied whole, a rig block when its
// instance still needs one, and its rig link.
void fillCameraBlock(const SfmCamera& camera, AdjustedCamera* blocks, std::uint32_t& nextRigBlock,
                     const AlignmentSettings& settings)
{
    // Every camera has to be stamped before the first call, because both the block index and the
    // need for a rig block come from stampCamera.
    AdjustedCamera& block = blocks[camera.problemBlockIndex];
    // The whole copy carries the working block's fix flags into the problem, while the group ids
    // are replaced with those of the camera's current groups.
    block = *camera.workingBlock;
    setIntrinsicGroups(block, groupId(camera.intrinsicsGroup), groupId(camera.distortionGroup));
    SfmRigInstance* instance = camera.rigInstance;
    if (!instance || !instance->rig)
        return;
    SfmRig* rig = instance->rig;
    const std::uint32_t slot = static_cast<std::uint32_t>(camera.rigPoseIndex);
    // Still -1 after all cameras are stamped means that no reference camera of this instance is in
    // the problem. The first of its cameras then supplies the rig pose, and storing the index
    // keeps the others from building a second block.
    if (instance->blockIndex == -1) {
        buildRigBlock(block, rig->slotPoses[slot], settings, blocks[nextRigBlock]);
        instance->blockIndex = static_cast<std::int32_t>(nextRigBlock++);
    }
    // A slot 0 camera gets no link, since its own block is the rig pose. The linked block may not
    // be filled yet; only its address is taken, which holds until the block array is reallocated.
    if (slot != 0) {
        block.rigLink = &blocks[instance->blockIndex];
        block.sensorBlockId = rig->firstSlotIndex + slot;
        block.sensorPose = &rig->slotPoses[slot];
        block.fixFlags |= kBlockRigLinked;
    }
}

// A camera whose rig slot lies outside its rig is not built.
bool rigSlotValid(const SfmCamera& camera)
{
    const SfmRigInstance* instance = camera.rigInstance;
    if (!instance || !instance->rig)
        return true;
    // Guards the indexing of slotPoses in fillCameraBlock, so a rig without a pose array fails as
    // well.
    return camera.rigPoseIndex >= 0 && static_cast<std::uint32_t>(camera.rigPoseIndex) < instance->rig->slotCount &&
           instance->rig->slotPoses;
}

// `forEachCamera(f)` calls f on every camera of the problem in order; it is
// walked twice.
template <class ForEachCamera>
HRESULT buildBlocks(BundleAdjustmentWorkspace& ws, ForEachCamera forEachCamera, std::uint32_t* blockCount,
                    AdjustedCamera** blocksOut, std::int32_t* stampOut)
{
    SfmEngine& engine = *ws.engine;
    // Block indexes, stamps and rig fields live on records shared through the engine, so the lock
    // covers the stamping and the copying together.
    std::lock_guard<CriticalSection> lock(engine.problemLock);
    const std::int32_t stamp = takeStamps(engine, 1);
    std::uint32_t n = 0;
    std::int64_t rigBlocks = 0;
    std::uint32_t slotSum = 0;
    bool valid = true;
    // Stamping stops at the first bad slot. Cameras before it keep the new stamp, but the
    // workspace's own stamp is not changed, so it does not take them for its problem.
    forEachCamera([&](SfmCamera* c) {
        valid = valid && rigSlotValid(*c);
        if (valid)
            rigBlocks += stampCamera(*c, static_cast<std::int32_t>(n++), stamp, slotSum);
    });
    if (!valid)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(reserveBlocks(ws, n + static_cast<std::uint64_t>(rigBlocks)));
    // Camera blocks fill 0 to n - 1 in walk order and rig blocks follow: 5 cameras with one
    // instance lacking its reference camera give 6 blocks, the rig at index 5.
    std::uint32_t nextRigBlock = n;
    forEachCamera([&](SfmCamera* c) { fillCameraBlock(*c, ws.blocks, nextRigBlock, *ws.settings); });
    ws.problemStamp = stamp;
    *blockCount = nextRigBlock;
    *blocksOut = ws.blocks;
    *stampOut = stamp;
    return S_OK;
}

// Writes the point's observations at `observations` and its entries; false
// when the point is dropped (every observing block holds 0x3010c).
HRESULT writePoint(BundleAdjustmentWorkspace& ws, const SfmPoint& point, const AdjustedCamera* blocks,
                   std::int32_t stamp, std::uint32_t firstObservation, ImageObservation* observations,
                   PointTrack* track, AdjustedPoint* value, bool* kept)
{
    // Keeps the drop bits that the blocks seen so far have in common. A point without observations
    // leaves the mask full and is dropped as well.
    std::uint32_t mask = kPointDropMask;
    std::uint32_t n = 0;
    for (const PointObservationNode* node = point.observations; node && n < point.observationCount;
         node = node->next, ++n) {
        SfmCamera* camera = node->feature->camera;
        // An observation by a camera outside the problem has no block to refer to and ends the
        // build. Window points also seen from outside therefore need
        // buildWindowCameraBlocksWithNeighbours.
        if (camera->problemStamp != stamp)
            return E_FAIL;
        // Runs before the drop test, so observations of dropped points count too. The clone ties
        // and neighbour priors take their scale from this number.
        ++camera->problemObservationCount;
        const AdjustedCamera& block = blocks[camera->problemBlockIndex];
        mask &= block.fixFlags;
        ImageObservation& o = observations[n];
        o = ImageObservation{};
        o.cameraIndex = static_cast<std::uint32_t>(camera->problemBlockIndex);
        o.depthIndex = node->feature->index;
        o.x = node->feature->x;
        o.y = node->feature->y;
    }
    // A list shorter than observationCount is an error; nodes beyond the count are ignored.
    if (n != point.observationCount)
        return E_UNEXPECTED;
    if (mask == kPointDropMask) {
        *kept = false;
        return S_OK;
    }
    *track = PointTrack{};
    track->flags = point.flags & kPointPositionKnown;
    track->observationCount = n;
    track->firstObservation = firstObservation;
    // Tracks point at loss records inside the workspace, so it must stay in place while the
    // problem is in use. Control points bring their own weight, other points get one from their
    // number of observations.
    if (point.flags & kPointControl) {
        track->metricRecord = &ws.controlLoss;
        track->pointFactor = static_cast<float>(point.controlWeight);
    } else {
        track->metricRecord = &ws.tieLoss;
        track->pointFactor = tiePointWeight(n);
    }
    track->priors = nullptr;
    value->pointWeight = 1.0f;
    value->largestSquaredError = 0.0f;
    std::memcpy(value->coordinates, point.position, sizeof value->coordinates);
    *kept = true;
    return S_OK;
}

// Lays out the point buffer for `points` points and `observations`
// observations (grown by freeing and allocating) and writes every point.
template <class ForEachPoint>
HRESULT buildPoints(BundleAdjustmentWorkspace& ws, const AdjustedCamera* blocks, std::int32_t stamp,
                    ForEachPoint forEachPoint, ProblemPoints* out)
{
    // The first walk only counts, so that one buffer can hold everything. Points that are dropped
    // later are included, which makes the totals an upper bound.
    std::uint64_t points = 0, observations = 0;
    forEachPoint([&](const SfmPoint& p) {
        ++points;
        observations += p.observationCount;
        return S_OK;
    });
    // Offsets and counts of the problem are 32-bit numbers, so larger totals are refused before
    // the casts below.
    if (points > 0xFFFFFFFFull || observations > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    const std::uint64_t trackBytes = points * sizeof(PointTrack);
    const std::uint64_t valueBytes = points * sizeof(AdjustedPoint);
    // Tracks, values and observations follow one another in the buffer. Their starts depend on the
    // counted points, not the kept ones, so unused room remains inside when points are dropped.
    const std::uint64_t bytes = trackBytes + valueBytes + observations * sizeof(ImageObservation);
    if (ws.pointBuffer.size() < bytes || !ws.pointBuffer.data()) {
        // An empty problem asks for one byte, so the buffer is not requested with size zero.
        if (FAILED(ws.pointBuffer.reallocate(bytes == 0 ? 1 : bytes)))
            return E_OUTOFMEMORY;
    }
    std::uint8_t* base = ws.pointBuffer.data();
    auto* tracks = reinterpret_cast<PointTrack*>(base);
    auto* values = reinterpret_cast<AdjustedPoint*>(base + trackBytes);
    auto* obs = reinterpret_cast<ImageObservation*>(base + trackBytes + valueBytes);
    std::uint32_t kept = 0, written = 0;
    const HRESULT hr = forEachPoint([&](const SfmPoint& p) {
        // Stops before writing past a section if the second walk yields more than the first one
        // counted. The sum is formed in 64 bits, so it cannot wrap.
        if (written + static_cast<std::uint64_t>(p.observationCount) > observations || kept >= points)
            return E_UNEXPECTED;
        bool keep = false;
        VM_RETURN_IF_FAILED(
            writePoint(ws, p, blocks, stamp, written, obs + written, tracks + kept, values + kept, &keep));
        // A dropped point does not advance the positions, so the next one overwrites what it
        // wrote. Points with 2, 3 and 4 observations, the second dropped, end with kept at 2 and
        // written at 6.
        if (keep) {
            written += p.observationCount;
            ++kept;
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    out->pointCount = kept;
    out->values = values;
    out->tracks = tracks;
    out->observationCount = written;
    out->observations = obs;
    return S_OK;
}

} // namespace

// Points seen in few images get less say: 2 observations weigh 0.25, 3 weigh 0.5 and any other
// number weighs 1.
float tiePointWeight(std::uint32_t observationCount)
{
    return observationCount == 2 ? 0.25f : observationCount == 3 ? 0.5f : 1.0f;
}

HRESULT initBundleAdjustmentWorkspace(BundleAdjustmentWorkspace& workspace, SfmEngine* engine)
{
    if (!engine)
        return E_INVALIDARG;
    workspace.engine = engine;
    // A pointer and not a copy: the engine must outlive the workspace's use of it, and maxError
    // and the model types are read at their current values. The two loss records below are
    // computed once, so a changed controlLoss or tieLoss needs another call.
    workspace.settings = &engine->settings;
    workspace.adjuster.reset();
    VM_RETURN_IF_FAILED(createBundleAdjuster(workspace.adjuster.put()));
    workspace.adjuster->setPointRefinement(10, 150);
    VM_RETURN_IF_FAILED(setupRobustLoss(kMetricScaledTruncated, engine->settings.controlLoss, &workspace.controlLoss));
    VM_RETURN_IF_FAILED(setupRobustLoss(kMetricScaledTruncated, engine->settings.tieLoss, &workspace.tieLoss));
    return S_OK;
}

// The stamp drawn here is also what collectWindowPoints marks points with. List each camera once,
// because a camera stores a single block index and a repeat would replace it.
HRESULT setProblemCameras(BundleAdjustmentWorkspace& workspace, SfmCamera* const* cameras, std::uint32_t count)
{
    VM_RETURN_IF_FAILED(workspace.problemCameras.setSize(0));
    VM_RETURN_IF_FAILED(workspace.problemCameras.append(cameras, count));
    SfmEngine& engine = *workspace.engine;
    std::lock_guard<CriticalSection> lock(engine.problemLock);
    const std::int32_t stamp = takeStamps(engine, 1);
    for (std::uint32_t i = 0; i < count; ++i)
        cameras[i]->problemStamp = stamp;
    workspace.problemStamp = stamp;
    return S_OK;
}

HRESULT buildComponentCameraBlocks(BundleAdjustmentWorkspace& workspace, SfmComponent* component,
                                   std::uint32_t* blockCount, AdjustedCamera** blocks, std::int32_t* stamp)
{
    if (!component)
        return E_INVALIDARG;
    // Block i belongs to the i-th camera of the component's list.
    auto forEach = [component](auto&& f) {
        for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent)
            f(c);
    };
    return buildBlocks(workspace, forEach, blockCount, blocks, stamp);
}

// Gives blocks to the window's own cameras and their rigs only, so the collected points must not
// be observed by other cameras, or buildWindowPoints fails.
HRESULT buildWindowCameraBlocks(BundleAdjustmentWorkspace& workspace, std::uint32_t* blockCount,
                                AdjustedCamera** blocks, std::int32_t* stamp)
{
    auto forEach = [&workspace](auto&& f) {
        for (std::uint64_t i = 0; i < workspace.problemCameras.size(); ++i)
            f(workspace.problemCameras.data()[i]);
    };
    return buildBlocks(workspace, forEach, blockCount, blocks, stamp);
}

// Adds a block for each camera outside the window that observes a collected point, so the points
// have to be collected first. The array holds window cameras, then rig blocks, then neighbours.
HRESULT buildWindowCameraBlocksWithNeighbours(BundleAdjustmentWorkspace& workspace, std::uint32_t* blockCount,
                                              AdjustedCamera** blocksOut, std::int32_t* stampOut)
{
    SfmEngine& engine = *workspace.engine;
    std::lock_guard<CriticalSection> lock(engine.problemLock);
    // The problem cameras and their neighbours carry the value before the
    // fresh one: the stamp the window's cameras were collected with.
    const std::int32_t stamp = takeStamps(engine, 1) - 1;
    SfmCamera** cameras = workspace.problemCameras.data();
    const std::uint32_t n = static_cast<std::uint32_t>(workspace.problemCameras.size());
    std::int64_t rigBlocks = 0;
    std::uint32_t slotSum = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!rigSlotValid(*cameras[i]))
            return E_INVALIDARG;
        rigBlocks += stampCamera(*cameras[i], static_cast<std::int32_t>(i), stamp, slotSum);
    }
    // Index of the first neighbour. With 5 window cameras and 1 rig block the neighbours start at
    // 6, and a smaller index marks a block that the window itself fills.
    const std::uint32_t own = n + static_cast<std::uint32_t>(rigBlocks);
    std::uint32_t neighbours = 0;
    const std::uint64_t pointCount = workspace.problemPoints.handedOut();
    for (std::uint64_t p = 0; p < pointCount; ++p) {
        const SfmPoint& point = *workspace.problemPoints[p];
        std::uint32_t k = 0;
        for (const PointObservationNode* node = point.observations; node && k < point.observationCount;
             node = node->next, ++k) {
            SfmCamera* camera = node->feature->camera;
            // The stamp doubles as a visited mark: window cameras got it in the loop above, and a
            // neighbour gets it at its first observation, so it takes one block however many
            // points it sees.
            if (camera->problemStamp == stamp)
                continue;
            camera->problemStamp = stamp;
            camera->problemObservationCount = 0;
            camera->problemBlockIndex = static_cast<std::int32_t>(own + neighbours++);
        }
    }
    VM_RETURN_IF_FAILED(reserveBlocks(workspace, static_cast<std::uint64_t>(own) + neighbours));
    AdjustedCamera* blocks = workspace.blocks;
    std::uint32_t nextRigBlock = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        const SfmCamera& camera = *cameras[i];
        fillCameraBlock(camera, blocks, nextRigBlock, *workspace.settings);
        AdjustedCamera& block = blocks[camera.problemBlockIndex];
        // A grouped camera without the flag has its four lens values fixed for this problem and
        // loses the shared id. Otherwise the fix flags from the working block stand.
        if ((camera.flags & kCameraOwnIntrinsicsInWindow) || camera.intrinsicsGroup < 0) {
            block.focalBlockId = block.principalPointBlockId = block.aspectBlockId = block.skewBlockId =
                groupId(camera.intrinsicsGroup);
        } else {
            block.fixFlags |= kFixFocal | kFixPrincipalPoint | kFixAspect | kFixSkew;
            block.focalBlockId = block.principalPointBlockId = block.aspectBlockId = block.skewBlockId = kNoGroup;
        }
        // Distortion is decided by its own flag and group, so a camera can have its lens values
        // fixed here and its distortion left alone.
        if ((camera.flags & kCameraOwnDistortionInWindow) || camera.distortionGroup < 0) {
            block.distortionBlockId = groupId(camera.distortionGroup);
        } else {
            block.fixFlags |= kFixDistortion;
            block.distortionBlockId = kNoGroup;
        }
    }
    for (std::uint64_t p = 0; p < pointCount; ++p) {
        const SfmPoint& point = *workspace.problemPoints[p];
        std::uint32_t k = 0;
        for (const PointObservationNode* node = point.observations; node && k < point.observationCount;
             node = node->next, ++k) {
            const SfmCamera& camera = *node->feature->camera;
            const std::uint32_t index = static_cast<std::uint32_t>(camera.problemBlockIndex);
            // Window cameras were filled by the loop above and must not be overwritten with
            // neighbour settings.
            if (index < own)
                continue;
            // A camera met through several points is written again, alike.
            AdjustedCamera& block = blocks[index];
            block = *camera.workingBlock;
            // Replaces the working block's flags instead of adding to them. With the copied rig
            // fields cleared as well, a neighbour stands as a plain camera even when it belongs to
            // a rig.
            block.fixFlags = kNeighbourBlockFlags;
            block.rigLink = nullptr;
            block.sensorPose = nullptr;
            block.sensorBlockId = 0;
            block.modelType = (camera.flags & kCameraLaserScan) ? workspace.settings->scanModelType
                                                                : workspace.settings->imageModelType;
            setIntrinsicGroups(block, kNoGroup, kNoGroup);
        }
    }
    workspace.problemStamp = stamp;
    *blockCount = own + neighbours;
    *blocksOut = blocks;
    *stampOut = stamp;
    return S_OK;
}

HRESULT buildComponentPoints(BundleAdjustmentWorkspace& workspace, SfmComponent* component,
                             const AdjustedCamera* blocks, std::int32_t stamp, ProblemPoints* out)
{
    if (!component || !out)
        return E_INVALIDARG;
    // The list is circular with its sentinel inside the component, so the walk ends on returning
    // to it. buildPoints walks twice and needs the same points both times, so the flags must not
    // change in between.
    SfmPoint* sentinel = &component->pointSentinel;
    auto forEach = [&](auto&& f) -> HRESULT {
        for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next) {
            if (p->flags & kPointOutOfProblems)
                continue;
            VM_RETURN_IF_FAILED(f(static_cast<const SfmPoint&>(*p)));
        }
        return S_OK;
    };
    return buildPoints(workspace, blocks, stamp, forEach, out);
}

// Gathers a point once, though several window cameras may see it. Points that already hold the
// current stamp are skipped, so collecting again needs a fresh stamp first; with the old one the
// rewound list would stay empty.
HRESULT collectWindowPoints(BundleAdjustmentWorkspace& workspace)
{
    workspace.problemPoints.rewind();
    const std::uint32_t stamp = static_cast<std::uint32_t>(workspace.problemStamp);
    SfmEngine* engine = workspace.engine;
    for (std::uint64_t i = 0; i < workspace.problemCameras.size(); ++i) {
        SfmCamera& camera = *workspace.problemCameras.data()[i];
        for (std::uint64_t f = 0; f < camera.featureCount; ++f) {
            SfmPoint* point = camera.features[f].point;
            // The marker is recognised by its address; features that refer to it contribute no
            // point.
            if (!point || (engine && point == &engine->tracks.rejectedPointMarker))
                continue;
            if ((point->flags & (kPointOutOfProblems | kPointRejected)) || point->stamp == stamp)
                continue;
            SfmPoint** slot = nullptr;
            VM_RETURN_IF_FAILED(workspace.problemPoints.takeNextSlot(&slot));
            point->stamp = stamp;
            // The count already includes the slot just taken, so one less is the point's position
            // in the list.
            point->problemIndex = static_cast<std::uint32_t>(workspace.problemPoints.handedOut() - 1);
            *slot = point;
        }
    }
    return S_OK;
}

// Counts points as collected; buildWindowPoints can still drop some, so the pointCount it reports
// may be smaller.
std::uint64_t problemPointCount(const BundleAdjustmentWorkspace& workspace)
{
    return workspace.problemPoints.handedOut();
}

HRESULT buildWindowPoints(BundleAdjustmentWorkspace& workspace, const AdjustedCamera* blocks, std::int32_t stamp,
                          ProblemPoints* out)
{
    if (!out)
        return E_INVALIDARG;
    // Needs no flag test, since excluded and rejected points were left out while collecting.
    auto forEach = [&](auto&& f) -> HRESULT {
        const std::uint64_t n = workspace.problemPoints.handedOut();
        for (std::uint64_t i = 0; i < n; ++i)
            VM_RETURN_IF_FAILED(f(static_cast<const SfmPoint&>(*workspace.problemPoints[i])));
        return S_OK;
    };
    return buildPoints(workspace, blocks, stamp, forEach, out);
}

// Image observations alone leave the position and scale of the whole scene undetermined; holding
// two camera centres removes that freedom. Blocks with depths, or two positions already held, end
// the function before it changes a flag.
void chooseGaugeCameras(std::uint32_t blockCount, AdjustedCamera* blocks)
{
    std::uint32_t held = 0;
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        if (blocks[i].depthCount > 0)
            return;
        if (blocks[i].fixFlags & kBlockPositionHeld)
            ++held;
    }
    if (held >= 2)
        return;
    auto centre = [&](std::uint32_t i, double c[3]) {
        const AdjustedCamera& b = blocks[i];
        const double t[3] = {b.translation.x, b.translation.y, b.translation.z};
        for (int k = 0; k < 3; ++k)
            c[k] = -(b.rotation(0, k) * t[0] + b.rotation(1, k) * t[1] + b.rotation(2, k) * t[2]);
    };
    auto distance2 = [](const double a[3], const double b[3]) {
        const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    };
    std::int64_t anchor = -1;
    double mean[3] = {0.0, 0.0, 0.0};
    std::uint32_t counted = 0;
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        if (blocks[i].fixFlags & kBlockRigLinked)
            continue;
        // No more than one block is held at this point, so the choice of anchor does not depend on
        // the order.
        if (blocks[i].fixFlags & kBlockPositionHeld)
            anchor = i;
        double c[3];
        centre(i, c);
        mean[0] += c[0], mean[1] += c[1], mean[2] += c[2];
        ++counted;
    }
    if (counted == 0)
        return;
    mean[0] /= counted, mean[1] /= counted, mean[2] /= counted;
    // The block whose centre lies farthest from p, other than `skip` and
    // the rig-linked ones; -1 when there is none.
    auto farthestFrom = [&](const double p[3], std::int64_t skip) {
        // A start below zero lets a block at distance zero be found, so coinciding centres still
        // give a result. On a tie the lower index stays.
        std::int64_t found = -1;
        double best = -1.0;
        for (std::uint32_t i = 0; i < blockCount; ++i) {
            if (i == skip || (blocks[i].fixFlags & kBlockRigLinked))
                continue;
            double c[3];
            centre(i, c);
            const double d = distance2(c, p);
            if (d > best)
                best = d, found = i;
        }
        return found;
    };
    // With centres at 0, 1 and 5 on a line the mean is 2, so the block at 5 becomes the anchor and
    // the one at 0 the second. A block already held is the anchor without this search.
    if (anchor < 0)
        anchor = farthestFrom(mean, -1);
    double a[3];
    centre(static_cast<std::uint32_t>(anchor), a);
    const std::int64_t second = farthestFrom(a, anchor);
    // With a single candidate there is no distance to hold, so the flags stay as they are.
    if (second < 0)
        return;
    blocks[anchor].fixFlags |= kGaugeFlags;
    blocks[second].fixFlags |= kGaugeFlags;
}

void configureSolverForObservations(IBundleAdjuster* adjuster, std::uint32_t observationCount, float maxError)
{
    LevenbergMarquardtParams* params = adjuster->getSolverParams();
    // Rises with the problem size up to a cap: 50 observations give 0.05, and from 100 on the
    // value is 0.1.
    params->decreaseThreshold = std::min(0.001 * observationCount, 0.1);
    adjuster->setOutlierGuard(4.0, 2.0 * maxError);
}

// May reallocate, so pointers to earlier blocks, and the rig links within them, must not be used
// afterwards.
HRESULT reserveProblemBlocks(BundleAdjustmentWorkspace& workspace, std::uint64_t n)
{
    return reserveBlocks(workspace, n);
}

void finishProblem(BundleAdjustmentWorkspace& workspace)
{
    // The point list is given back at once, while a point buffer within the limit and the block
    // array stay for the next problem. Once the buffer is freed, the arrays in ProblemPoints are
    // gone too.
    workspace.problemPoints.free();
    if (workspace.pointBuffer.size() > kPointBufferKeepBytes)
        workspace.pointBuffer.free();
}

} // namespace vm
