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
// Threads: scorePartCameras scores the candidates on the OpenMP team;
// everything else runs on the caller's thread.
#pragma once

#include "applications/core/containers/counted_buffer.h"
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
};

// The primary score of candidate `slot`. Observations past the list and
// point indices past the point table are skipped. The slot and its camera
// must lie within the candidates and the cameras.
double primaryCameraScore(const PartScoringInput& part, std::uint32_t slot);

// The fallback score of candidate `slot`.
double fallbackCameraScore(const PartScoringInput& part, std::uint32_t slot);

// Fills scores[0 .. candidateCount) in parallel. E_POINTER when
// candidates exist but the scores, the candidate list, the camera table or
// the observation table is missing, or vertices without their normals;
// E_INVALIDARG (nothing scored) for a candidate past the cameras.
HRESULT scorePartCameras(const PartScoringInput& part, CameraScorePair* scores);

} // namespace vm
