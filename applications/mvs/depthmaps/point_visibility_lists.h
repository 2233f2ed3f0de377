// Point visibility lists of an aligned component: the valid tie points as
// plain positions, and per camera the run of point indices it observes
// (PointVisibilityLists, stored as the 'TSU\0' block); the inverse lists,
// per point the cameras that observe it (PointCameraLists); and the two
// camera utilities of the model calculation built on them: whether a
// camera observes a tie point inside the reconstruction region, and the
// next batch of enabled cameras whose images fit a memory budget.
//
// Threads: both objects are built by one thread and read-only afterwards;
// any thread may read their arrays while it holds a reference.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IComponent;

struct TiePoint {
    float x, y, z, w; // w is 1
};
static_assert(sizeof(TiePoint) == 16);

// The run of one camera: `count` point indices from position `first` of
// the flat index array. The first field is the record's position, the
// second the camera's identifier.
struct TiePointObservations {
    std::uint32_t reserved;
    std::uint32_t imageIndex;
    std::uint32_t first;
    std::uint32_t count;
};
static_assert(sizeof(TiePointObservations) == 16);

// The cameras that observe a point: `count` camera identifiers from
// position `first` of the flat camera array.
struct TiePointTrack {
    std::uint32_t first;
    std::uint32_t count;
};
static_assert(sizeof(TiePointTrack) == 8);

// The point-to-camera direction: one entry per point and the flat camera
// array (its last element unused, 0xFFFFFFFF).
struct PointCameraArrays {
    CountedBuffer<TiePointTrack> entries;
    CountedBuffer<std::uint32_t> cameras;
};

// The getters both list objects answer; borrowed arrays valid while the
// object is held. E_POINTER when either out pointer is null.
struct IPointListsView : IUnknown {
    virtual HRESULT GetPoints(const TiePoint** points, std::uint32_t* count) = 0;
    virtual HRESULT GetIndices(const std::uint32_t** indices, std::uint64_t* count) = 0;
    virtual HRESULT GetCameraRecords(const TiePointObservations** records, std::uint32_t* count) = 0;
};

// The arrays behind the getters, with the one implementation of them that
// the list objects answer through.
struct PointListArrays {
    CountedBuffer<TiePoint> points;
    CountedBuffer<TiePointObservations> records;
    CountedBuffer<std::uint32_t> indices;

    HRESULT getPoints(const TiePoint** out, std::uint32_t* count) const;
    HRESULT getIndices(const std::uint32_t** out, std::uint64_t* count) const;
    HRESULT getCameraRecords(const TiePointObservations** out, std::uint32_t* count) const;
};

struct IPointVisibilityLists : IPointListsView {
    static constexpr IID IID_ = makeGuid("C45A8F57-DFCA-494D-B53C-EA00AD2658A4");
    // The 'TSU\0' block, version 1: the points, the camera records and the
    // indices as counted arrays. The stream's failure; E_FAIL when fewer
    // than the 8 bytes of tag and version were written.
    virtual HRESULT Save(IStream* stream) = 0;
};

inline constexpr std::uint32_t kPointVisibilityTag = 0x00555354; // 'T', 'S', 'U', 0
inline constexpr std::uint32_t kPointVisibilityVersion = 1;

// The lists with the inverse direction: the tie-point source of the
// depth-map stage.
struct IPointCameraLists : IPointListsView {
    static constexpr IID IID_ = makeGuid("BD704118-14D4-4D99-9E6E-81798137E6C5");
    // Not provided: E_NOTIMPL.
    virtual HRESULT GetReserved() = 0;
    // Valid while the object lives.
    virtual const PointCameraArrays* GetPointCameras() = 0;
};

// The lists of a component (its own frame). E_INVALIDARG for a null
// component; the component's failures unchanged; E_OUTOFMEMORY. Answers
// IByteSize with 16 x points + 16 x records + 4 x indices.
HRESULT createPointVisibilityLists(IPointVisibilityLists** out, IComponent* component);
// The lists with each point taken out of the component's transform and put
// through `pose`. E_INVALIDARG for a null pose.
HRESULT createPointVisibilityListsInFrame(IPointVisibilityLists** out, IComponent* component,
                                          const SimilarityTransform* pose);

// Builds the per-point camera lists over `lists` (held). The getters'
// failures and E_OUTOFMEMORY unchanged; E_INVALIDARG for a null list or a
// run that reaches outside the index array or names a point out of range.
HRESULT createPointCameraLists(IPointCameraLists** out, IPointVisibilityLists* lists);

// Centre, one axis per row, half-extents along the axes.
struct CameraRegionBox {
    double centre[3];
    float rotation[9];
    float halfExtents[3];
};
static_assert(sizeof(CameraRegionBox) == 72);

// Whether the camera record at `position` observes a point strictly inside
// the box (the offset from the centre turned by the rotation, in floats).
// E_FAIL when the record's identifier differs from its position or the
// position is past the records; E_FAIL for a run outside the arrays.
HRESULT cameraSeesRegion(std::uint32_t position, const CameraRegionBox& region, IPointListsView* lists,
                         bool* sees);

// From `position`, the enabled cameras (usable byte, offset 784) while the
// running cost in MiB (width x height x 16 bytes each) stays below the
// budget, then past the disabled cameras that follow. `indices` is emptied
// first. E_OUTOFMEMORY.
HRESULT selectCameraBatch(float budgetMiB, const MvsCameraArray& cameras, std::uint64_t* position,
                          GrowableArray<std::uint32_t>& indices);

} // namespace vm
