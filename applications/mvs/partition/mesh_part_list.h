// MeshPartList: the parts of meshing by parts and their scheduling. It hands
// out parts (nextPart), and makes overlapping parts take turns at their
// seams: a part that reaches its seam phase (waitForOverlappingParts) gets
// the overlapping parts that reached it earlier and waits until every one of
// them is released, so each overlap is stitched exactly once, by the later
// part. The box tree of the region structure finds the overlapping parts.
//
// A part is released with or without its boundary block (a part that failed
// or whose wait was cancelled stores none). A part released without its
// block is never listed to a later part, and the lists of waiters that wake
// drop it; its waiters still wake.
//
// Node states: 0 handed out or pending, not yet in its seam phase; 2 in its
// seam phase; 1 released with its boundary block; 3 released without it.
//
// Locking: one critical section guards the three node lists (pending,
// running, waiting), the states and the wait data; the wait itself happens
// outside it, on the node's event, in slices of 100 ms after which the
// progress sink is asked for a cancel (without a sink, without limit).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/partition/region_structure.h"

#include <cstdint>

namespace vm {

struct MeshPartNode;
struct IMeshPartList;

struct IPartIndexList : IUnknown {
    static constexpr IID IID_ = makeGuid("7A4BCA44-C07B-4490-9BD9-842B2F525312");

    virtual std::uint32_t count() = 0;
    // E_INVALIDARG for an index not below the count, E_POINTER for null out.
    virtual HRESULT item(std::uint32_t index, std::uint32_t* out) = 0;
    virtual HRESULT append(std::uint32_t cellIndex) = 0;
};

HRESULT createPartIndexList(IPartIndexList** out);

struct IMeshPart : IUnknown {
    static constexpr IID IID_ = makeGuid("E7B781FE-CA2D-4663-8733-4CF4476EE104");

    virtual std::uint32_t index() = 0;
    // (O, C) and R, two vectors each. E_INVALIDARG for a null pointer.
    virtual HRESULT getGridBoxes(Vector4f* outGlobalGrid, Vector4f* outRegionBox) = 0;
    // (O2, C2) and, when asked, the sample bounds L.
    virtual HRESULT getPartGrid(Vector4f* outPartGrid, Vector4f* outSampleBounds) = 0;
    virtual HRESULT getRegionStructure(IRegionStructure** out) = 0;
    virtual HRESULT getSeamExchange(IPartSampleStore** out) = 0;
    virtual HRESULT getOwner(IMeshPartList** out) = 0;
    virtual HRESULT getReachBox(Vector4f* out) = 0;
    virtual HRESULT getPartBox(Vector4f* out) = 0;
    virtual HRESULT loadSampleChunk(ISampleChunk** out) = 0;
    virtual std::uint32_t estimatedVertices() = 0;
    // Records that the part's boundary block is stored, so that its release
    // lets later overlapping parts read it.
    virtual void boundaryBlockStored() = 0;
    // Releases the part at the list (once); the last reference does it too.
    virtual void release() = 0;
    virtual MeshPartNode* node() = 0;
};

struct IMeshPartList : IUnknown {
    static constexpr IID IID_ = makeGuid("A5CF25D3-F542-4679-8E28-942CA66ED3C3");

    virtual std::uint32_t count() = 0;
    // E_POINTER for a null out, E_FAIL when no part is pending.
    virtual HRESULT nextPart(std::uint32_t vertexBudget, IMeshPart** out) = 0;
    // The parts whose seams with this one are this one's to stitch; waits
    // until they are released. E_INVALIDARG for a null node or one that is
    // not running; E_POINTER for a null out; E_ABORT when cancelled.
    virtual HRESULT waitForOverlappingParts(MeshPartNode* node, IProgressReportCallback* progress,
                                            IPartIndexList** out) = 0;
    // E_INVALIDARG for a null node, E_FAIL when it is not running.
    virtual HRESULT releasePart(MeshPartNode* node, bool boundaryStored) = 0;
    // Test support: whether the cell's node is parked on the waiting list.
    virtual bool isWaiting(std::uint32_t cellIndex) = 0;
};

// The list over the structure's parts, the store asked from `cellGrid`, and
// the depth-sample object's cameras (may be null: no cameras). With a region
// box (two vectors), only the cells that overlap it.
HRESULT createMeshPartList(IMeshPartList** out, const Vector4f* regionBox, IUnknown* cellGrid,
                           IRegionStructure* regions, IDepthSampleSource* depthSamples);

} // namespace vm
