/*
 * Hashes and compares GUID-and-name keys, does the pose arithmetic, and owns the pooled rig
 * records of an engine. The engine holds one RigPools, built on first request together with the
 * function that destroys it. A record is taken from a free list or a fresh slot, given its array
 * by a separate sizing call, and zeroed and chained back on release. The pair sort at the end uses
 * only the array it is given.
 */
#include "applications/alignment/constraints/rig_containers.h"

#include "applications/alignment/engine/sfm_engine.h"

#include <cstring>
#include <new>
#include <utility>

namespace vm {

// Keys that sameGuidAndName calls equal must hash alike, or a map lookup would search the wrong
// bucket. That is why a null name and an empty one both leave h2 at 0. Sums wrap modulo 2^32.
std::uint32_t hashGuidAndName(const GuidNameKey& key)
{
    const GUID& g = key.guid;
    static constexpr std::uint32_t kByteWeights[8] = {17, 23, 29, 31, 37, 41, 43, 47};
    std::uint32_t h1 = g.Data1 * 3u + std::uint32_t(g.Data2) * 7u + std::uint32_t(g.Data3) * 13u;
    for (int i = 0; i < 8; ++i)
        h1 += std::uint32_t(g.Data4[i]) * kByteWeights[i];
    std::uint32_t h2 = 0;
    std::uint32_t shift = 0;
    if (key.name) {
        // For the name "ab" h2 is 97 + (98 << 3) = 881. The changing shift makes the order of the
        // letters count.
        for (const char16_t* c = key.name; *c; ++c) {
            h2 += std::uint32_t(*c) << shift;
            shift += 3;
            if (shift > 20)
                shift -= 20;
        }
    }
    return h1 ^ h2;
}

bool sameGuidAndName(const GuidNameKey& a, const GuidNameKey& b)
{
    if (a.guid != b.guid)
        return false;
    const char16_t* x = a.name ? a.name : u"";
    const char16_t* y = b.name ? b.name : u"";
    // Stops at the first difference or at the end of x, so the units under the pointers decide:
    // "ab" against "abc" ends on 0 against 'c' and is unequal.
    for (; *x && *x == *y; ++x, ++y) {
    }
    return *x == *y;
}

// The result takes b's coordinates to a's, so composing it with b gives a back, provided b's
// rotation is orthonormal. Only a's `extra` is kept.
PoseRecord relativePoseTo(const PoseRecord& a, const PoseRecord& b)
{
    PoseRecord out{};
    out.rotation = productWithTransposed(a.rotation, b.rotation);
    const Vector3 rt = vectorOf(product(out.rotation, columnOf(b.translation)));
    out.translation = {a.translation.x - rt.x, a.translation.y - rt.y, a.translation.z - rt.z};
    out.extra = a.extra;
    return out;
}

PoseRecord composePoses(const PoseRecord& a, const PoseRecord& b)
{
    PoseRecord out{};
    out.rotation = product(a.rotation, b.rotation);
    const Vector3 rt = vectorOf(product(a.rotation, columnOf(b.translation)));
    out.translation = {rt.x + a.translation.x, rt.y + a.translation.y, rt.z + a.translation.z};
    out.extra = a.extra;
    return out;
}

// On failure `out` is not written. No lock is taken here, so first calls for one engine must not
// overlap.
HRESULT engineRigPools(SfmEngine& engine, RigPools** out)
{
    if (!engine.rigPools) {
        void* block = allocateBlock(sizeof(RigPools));
        if (!block)
            return E_OUTOFMEMORY;
        // Built in place in a raw block, which is why destroyRigPools calls the destructor by hand
        // before it frees the block.
        engine.rigPools = new (block) RigPools();
        engine.rigPoolsDestroyer = destroyRigPools;
    }
    *out = engine.rigPools;
    return S_OK;
}

void destroyRigPools(RigPools* pools)
{
    if (!pools)
        return;
    pools->~RigPools();
    freeBlock(pools);
}

// Walks every slot ever handed out, including those now on a free list. Released records were
// zeroed, so an array already freed is not freed again.
RigPools::~RigPools()
{
    for (std::uint64_t i = 0; i < rigs_.handedOut(); ++i)
        freeBlock(rigs_[i].slotPoses);
    for (std::uint64_t i = 0; i < instances_.handedOut(); ++i)
        freeBlock(instances_[i].cameras);
}

HRESULT RigPools::takeRig(SfmRig** out)
{
    *out = nullptr;
    SfmRig* rig = freeRigs_;
    if (rig) {
        freeRigs_ = rig->next;
    } else {
        VM_RETURN_IF_FAILED(rigs_.takeNextSlot(&rig));
    }
    // A recycled record still carries its free-list link, and this wipes it along with the rest.
    std::memset(static_cast<void*>(rig), 0, sizeof *rig);
    *out = rig;
    return S_OK;
}

HRESULT RigPools::takeRigInstance(SfmRigInstance** out)
{
    *out = nullptr;
    SfmRigInstance* instance = freeInstances_;
    if (instance) {
        freeInstances_ = instance->next;
    } else {
        VM_RETURN_IF_FAILED(instances_.takeNextSlot(&instance));
    }
    std::memset(static_cast<void*>(instance), 0, sizeof *instance);
    *out = instance;
    return S_OK;
}

void RigPools::releaseRig(SfmRig* rig)
{
    freeBlock(rig->slotPoses);
    // Zeroing has to come after the array is freed and before the link is set, since it would
    // erase either pointer.
    std::memset(static_cast<void*>(rig), 0, sizeof *rig);
    rig->next = freeRigs_;
    freeRigs_ = rig;
}

void RigPools::releaseRigInstance(SfmRigInstance* instance)
{
    freeBlock(instance->cameras);
    std::memset(static_cast<void*>(instance), 0, sizeof *instance);
    instance->next = freeInstances_;
    freeInstances_ = instance;
}

HRESULT RigPools::setRigSlotCount(SfmRig* rig, std::uint32_t n)
{
    // Shrinking only lowers the count and keeps the block. Going from 5 slots to 2 and then to 4
    // resets poses 2 and 3 to the identity, because growth initialises everything from the current
    // count up.
    if (n <= rig->slotCount) {
        rig->slotCount = n;
        return S_OK;
    }
    auto* poses = static_cast<SensorPose*>(reallocateBlock(rig->slotPoses, saturatingBytes(n, sizeof(SensorPose))));
    if (!poses)
        return E_OUTOFMEMORY;
    for (std::uint32_t i = rig->slotCount; i < n; ++i) {
        poses[i].rotation = Matrix3::identity();
        poses[i].translation = {0, 0, 0};
        poses[i].serial = 0;
    }
    rig->slotPoses = poses;
    rig->slotCount = n;
    return S_OK;
}

HRESULT RigPools::setInstanceSlots(SfmRigInstance* instance, std::uint32_t n)
{
    // Zero slots still get a one-entry block, so a null `cameras` means only that no slots were
    // set. The old array is freed after the new one exists, and its cameras are not carried over.
    auto* cameras = static_cast<SfmCamera**>(allocateBlock(saturatingBytes(n ? n : 1, sizeof(SfmCamera*))));
    if (!cameras)
        return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < n; ++i)
        cameras[i] = nullptr;
    freeBlock(instance->cameras);
    instance->cameras = cameras;
    return S_OK;
}

RigSlotResult placeCameraInRigSlot(SfmRigInstance& instance, std::uint32_t slotCount, std::int32_t poseIndex,
                                   SfmCamera* camera)
{
    // The instance does not store its array length, so `slotCount` must be the count the array was
    // made with.
    if (poseIndex < 0 || std::uint32_t(poseIndex) >= slotCount || !instance.cameras)
        return RigSlotResult::outOfRange;
    SfmCamera*& slot = instance.cameras[poseIndex];
    if (slot)
        return RigSlotResult::occupied;
    slot = camera;
    return RigSlotResult::placed;
}

namespace {

using PairChunks = ChunkedArray<SfmCameraPair*, 4096>;

// Min-heap on the preset score: the parent moves below its smaller child.
void siftPairDown(PairChunks& a, std::uint64_t node, std::uint64_t size)
{
    for (;;) {
        std::uint64_t child = 2 * node + 1;
        if (child >= size)
            return;
        if (child + 1 < size && a[child + 1]->presetScore < a[child]->presetScore)
            ++child;
        if (!(a[child]->presetScore < a[node]->presetScore))
            return;
        std::swap(a[node], a[child]);
        node = child;
    }
}

} // namespace

void sortPairsByScoreDescending(PairChunks& pairs, std::uint64_t count)
{
    // Nothing to order, and no second entry to swap with.
    if (count < 2)
        return;
    // Starts at the last node that has a child and works back to the root, which makes the whole
    // range a heap.
    for (std::uint64_t i = count / 2; i-- > 0;)
        siftPairDown(pairs, i, count);
    // Each round moves the smallest remaining score to the end of the range. Scores 3, 1, 2 become
    // the heap 1, 3, 2, then 2, 3, 1, and the final swap gives 3, 2, 1.
    for (std::uint64_t size = count; size > 2;) {
        --size;
        std::swap(pairs[0], pairs[size]);
        siftPairDown(pairs, 0, size);
    }
    // The two smallest remain, the smaller on top: it belongs last of them.
    std::swap(pairs[0], pairs[1]);
}

} // namespace vm
