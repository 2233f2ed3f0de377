// Small containers and pose routines shared by the rig, pose-group and prior
// code of the alignment engine: maps keyed by a GUID and a name, the pools of
// rigs and rig instances, relative-pose arrays, the two pose products and the
// descending sort of camera pairs by their preset score.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/base/memory.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "platform/guid.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// A GUID and a wide-character name; a null name is the empty name.
struct GuidNameKey {
    GUID guid;
    const char16_t* name;
};

// h1 from the GUID's fields and bytes 8..15, h2 from the name's 16-bit
// units shifted by 0, 3, ..., 18, 1, 4, ... (s + 3, less 20 above 20).
std::uint32_t hashGuidAndName(const GuidNameKey& key);
// Equal GUIDs and names equal unit by unit (null equals empty).
bool sameGuidAndName(const GuidNameKey& a, const GuidNameKey& b);

// A chained map from GuidNameKey to a value: nodes in chunks of 1024 with a
// free list, pushed at the front of their bucket. The name is not copied.
template <class Value>
class GuidNameMap {
public:
    struct Node {
        GuidNameKey key;
        Value value;
        Node* next;
    };

    GuidNameMap() = default;
    GuidNameMap(const GuidNameMap&) = delete;
    GuidNameMap& operator=(const GuidNameMap&) = delete;
    ~GuidNameMap() { freeBlock(buckets_); }

    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return bucketCount_; }

    Node* find(const GuidNameKey& key) const
    {
        if (!bucketCount_)
            return nullptr;
        for (Node* n = buckets_[hashGuidAndName(key) % bucketCount_]; n; n = n->next)
            if (sameGuidAndName(n->key, key))
                return n;
        return nullptr;
    }

    // New zeroed buckets (0 means 4), every node pushed into its new bucket;
    // E_OUTOFMEMORY leaves the map unchanged.
    HRESULT rehash(std::uint64_t buckets)
    {
        if (buckets == 0)
            buckets = 4;
        Node** table = static_cast<Node**>(allocateBlock(saturatingBytes(buckets, sizeof(Node*))));
        if (!table)
            return E_OUTOFMEMORY;
        for (std::uint64_t i = 0; i < buckets; ++i)
            table[i] = nullptr;
        for (std::uint64_t b = 0; b < bucketCount_; ++b) {
            for (Node* n = buckets_[b]; n;) {
                Node* next = n->next;
                Node*& head = table[hashGuidAndName(n->key) % buckets];
                n->next = head;
                head = n;
                n = next;
            }
        }
        freeBlock(buckets_);
        buckets_ = table;
        bucketCount_ = buckets;
        return S_OK;
    }

    // Adds a node (the key is not looked up first); the buckets double, from
    // 4, when the count reaches four per bucket.
    HRESULT insert(const GuidNameKey& key, const Value& value, Node** out = nullptr)
    {
        if (count_ >= 4 * bucketCount_) {
            const HRESULT hr = rehash(bucketCount_ ? 2 * bucketCount_ : 4);
            if (FAILED(hr))
                return hr;
        }
        Node* node = freeNodes_;
        if (node) {
            freeNodes_ = node->next;
        } else {
            const HRESULT hr = nodes_.takeNextSlot(&node);
            if (FAILED(hr))
                return hr;
        }
        node->key = key;
        node->value = value;
        Node*& head = buckets_[hashGuidAndName(key) % bucketCount_];
        node->next = head;
        head = node;
        ++count_;
        if (out)
            *out = node;
        return S_OK;
    }

private:
    Node** buckets_ = nullptr;
    std::uint64_t bucketCount_ = 0;
    std::uint64_t count_ = 0;
    ChunkedArray<Node, 1024> nodes_;
    Node* freeNodes_ = nullptr;
};

// A pose: x maps to R x + t; `extra` travels with it.
struct PoseRecord {
    Matrix3 rotation;
    Vector3 translation;
    double extra;
};

using PoseArray = GrowableArray<PoseRecord>;
using GroupPoseMap = GuidNameMap<PoseRecord>;

inline HRESULT appendPose(PoseArray& poses, const PoseRecord& pose) { return poses.push(pose); }
inline HRESULT resizePoseArray(PoseArray& poses, std::uint64_t n) { return poses.setSize(n); }

// Pose a relative to pose b: (Ra Rb^T, ta - Ra Rb^T tb).
PoseRecord relativePoseTo(const PoseRecord& a, const PoseRecord& b);
// b followed by a: (Ra Rb, Ra tb + ta).
PoseRecord composePoses(const PoseRecord& a, const PoseRecord& b);

// Rigs and rig instances, handed out from free lists before new records.
// A new rig has no slots; a new instance has no camera array.
class RigPools {
public:
    RigPools() = default;
    RigPools(const RigPools&) = delete;
    RigPools& operator=(const RigPools&) = delete;
    ~RigPools();

    HRESULT takeRig(SfmRig** out);
    HRESULT takeRigInstance(SfmRigInstance** out);
    // Frees the record's own arrays and puts it on the free list.
    void releaseRig(SfmRig* rig);
    void releaseRigInstance(SfmRigInstance* instance);

    // Gives the rig n slot poses (the first the identity), kept on growth.
    HRESULT setRigSlotCount(SfmRig* rig, std::uint32_t n);
    // Gives an instance one empty camera slot per pose of its rig.
    HRESULT setInstanceSlots(SfmRigInstance* instance, std::uint32_t n);

private:
    ChunkedArray<SfmRig, 16> rigs_;
    ChunkedArray<SfmRigInstance, 64> instances_;
    SfmRig* freeRigs_ = nullptr;
    SfmRigInstance* freeInstances_ = nullptr;
};

// The engine's pools, made on first use (E_OUTOFMEMORY); and their release.
HRESULT engineRigPools(SfmEngine& engine, RigPools** out);
void destroyRigPools(RigPools* pools);

enum class RigSlotResult { placed, outOfRange, occupied };

// Puts a camera into slot `poseIndex` of an instance with `slotCount`
// slots. A pose index from metadata outside [0, slotCount) is refused.
RigSlotResult placeCameraInRigSlot(SfmRigInstance& instance, std::uint32_t slotCount, std::int32_t poseIndex,
                                   SfmCamera* camera);

// Heap sort of camera pairs, 4096 pointers per chunk, so that the preset
// scores end in decreasing order; equal keys in no particular order.
void sortPairsByScoreDescending(ChunkedArray<SfmCameraPair*, 4096>& pairs, std::uint64_t count);

} // namespace vm
