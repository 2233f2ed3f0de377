// The camera scores of a model part, which decide the order in which its
// candidate cameras colour it. Each candidate gets a pair (primary,
// fallback):
// - primary: the density of the camera's observed points inside the
//   part's scoring box doubled about its centre (points are tested in the
//   box frame, R_box (p - origin)), each point in front of the camera
//   adding K00 / depth in single precision; a camera whose observation
//   entry names another camera scores E_FAIL as a double;
// - fallback, computed only when the primary score is exactly 0: over the
//   part's vertices in front of the camera, the sum of (c / depth K00)^2
//   with c = max(0, normal . unit direction to the camera centre).
// Points and vertices at or behind the camera (depth <= 0) add nothing.
// The lens distortion is never used, so one body serves every camera
// model.
//
// A block of a part is scored with its atlas page's window records as the
// candidates, the block's own mesh for the fallback and its box (in the
// model frame M's axes, relative to the part's origin) as the scoring box.
//
// Threads: scorePartCameras scores the candidates on the OpenMP team;
// everything else runs on the caller's thread. An observation source is
// read-only once made and may be shared by every thread of a pass.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/records/block_camera_order.h"

#include <cstdint>

namespace vm {

// One camera's entry of the observation table: `camera` names the camera
// the entry belongs to; its observations are observationList[first ..
// first + count).
struct CameraObservationEntry {
    std::uint32_t reserved;
    std::uint32_t camera;
    std::uint32_t first;
    std::uint32_t count;
};
static_assert(sizeof(CameraObservationEntry) == 16);

// The points the cameras of a pass observe: the per-camera observation
// table (entry c belongs to camera c), the observed points in world
// coordinates and the observation list of point indices the entries run
// over. The arrays stay valid and unchanged while the source lives.
struct ICameraObservationSource : IUnknown {
    static constexpr IID IID_ = makeGuid("6B2F0E83-47D1-4C9A-A5E6-3D81C07B9F24");
    // E_POINTER for a null out pointer.
    virtual HRESULT getObservationTable(const CameraObservationEntry** table, std::uint32_t* cameraCount) = 0;
    virtual HRESULT getObservedPoints(const Float4** points, std::uint32_t* count) = 0;
    virtual HRESULT getObservationList(const std::uint32_t** list, std::uint32_t* count) = 0;
};

// A source holding copies of the three arrays (null only with a count of
// 0). E_POINTER for a null out or a missing array, E_OUTOFMEMORY.
HRESULT createCameraObservationSource(ICameraObservationSource** out, const CameraObservationEntry* table,
                                      std::uint32_t cameraCount, const Float4* points, std::uint32_t pointCount,
                                      const std::uint32_t* list, std::uint32_t listCount);

// The tie-point lists of a component (valid points, per camera its run of
// point indices) as a pass's observation source, read in place while the
// source holds them. E_POINTER for a null out or lists; the lists' failures
// unchanged; E_INVALIDARG for an index array past 32-bit counts.
HRESULT createTiePointObservationSource(ICameraObservationSource** out, IPointListsView* lists);

// The observation arrays of one pass as the scores read them. Without a
// source, every camera gets an empty entry of its own, so that every
// block is ranked by its fallback scores.
struct PassObservations {
    const CameraObservationEntry* table = nullptr;
    const Float4* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* list = nullptr;
    std::uint32_t listCount = 0;
    CountedBuffer<CameraObservationEntry> emptyTable;
};

// Reads the source's arrays (null: the empty entries). E_FAIL when its
// camera count is not `cameraCount`; the source's failures unchanged.
HRESULT readPassObservations(ICameraObservationSource* source, std::uint32_t cameraCount, PassObservations& out);

// What the scores of one part read; nothing is owned.
struct PartScoringInput {
    const TexturingCamera* cameras = nullptr;
    std::uint32_t cameraCount = 0;
    const CameraObservationEntry* observationTable = nullptr; // cameraCount entries
    const Float4* points = nullptr; // world coordinates
    std::uint32_t pointCount = 0;
    const std::uint32_t* observationList = nullptr;
    std::uint32_t observationCount = 0;
    float scoringBoxMin[4] = {};
    float scoringBoxMax[4] = {};
    double boxFrame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double origin[3] = {};
    const Float4* vertices = nullptr; // relative to the origin
    const Float4* normals = nullptr; // one per vertex
    std::uint32_t vertexCount = 0;
    const std::uint32_t* candidates = nullptr; // camera indices
    std::uint32_t candidateCount = 0;
    ParallelTeam team = ParallelTeam::one(); // the candidates are scored on it
};

// The primary score of candidate `slot`. Observations past the list and
// point indices past the point table are skipped. The slot and its camera
// must lie within the candidates and the cameras.
double primaryCameraScore(const PartScoringInput& part, std::uint32_t slot);

// The fallback score of candidate `slot`.
double fallbackCameraScore(const PartScoringInput& part, std::uint32_t slot);

// Fills scores[0 .. candidateCount) on the input's team. E_POINTER when
// candidates exist but the scores, the candidate list, the camera table or
// the observation table is missing, or vertices without their normals;
// E_INVALIDARG (nothing scored) for a candidate past the cameras.
HRESULT scorePartCameras(const PartScoringInput& part, CameraScorePair* scores);

// What the blocks of one part share when they are scored: the pass's camera
// records, its observations, the box frame M (row-major) and the part's
// origin, to which the block boxes and the scoring are relative.
struct BlockScoringFrame {
    const TexturingCamera* cameras = nullptr;
    std::uint32_t cameraCount = 0;
    const PassObservations* observations = nullptr;
    double boxFrame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double origin[3] = {};
    ParallelTeam team = ParallelTeam::one(); // each block's cameras are scored on it
};

// One pair per window record of the block's page into `scores`: the
// block's mesh (loaded from the page, moved to the part's origin) with its
// vertex normals for the fallback, the page box as the scoring box.
// E_POINTER for a null page or observations; the failures of the mesh and
// of scorePartCameras unchanged.
HRESULT scoreBlockCameras(const BlockScoringFrame& frame, IAtlasPage* page, CountedBuffer<CameraScorePair>& scores);

} // namespace vm
