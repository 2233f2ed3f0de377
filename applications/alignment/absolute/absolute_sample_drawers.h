// Random minimal samples for the robust absolute estimators, drawn from the
// calling thread's runtime generator (platform/runtime_random.h).
//
// Every drawer takes indices (r x u) >> 30 with u a 30-bit draw and r the
// records not yet accepted; an index drawn earlier in the sample stands for
// the entry a swap-to-end draw would have left at n - 1 - g (g its
// position), so no index repeats. A drawn record is copied into the sample
// and then tested against the records accepted before it; a rejected one is
// overwritten by the next draw. Each drawer returns S_OK with a full sample,
// or E_FAIL once as many draws were rejected as there are records, and
// refuses at once (E_FAIL) a list shorter than its sample, which could
// otherwise never be completed. On E_FAIL the sample is partial and the
// caller discards it.
//
// Nothing here allocates; re-entrant.
#pragma once

#include "applications/bundle/solver/pose_correspondence.h"
#include "applications/bundle/solver/ray_point_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Image points within this squared distance (single precision) are one.
inline constexpr double kSameImagePointSquared = 1e-8;
// Scene points or ray origins within this squared distance are one.
inline constexpr double kSamePositionSquared = 1e-13;

// False when `candidate` repeats one of the `count` earlier records: image
// points (x, y, w) within 1e-8 or 3-D points (X, Y, Z) within 1e-13.
bool isDistinctPoseCorrespondence(const PoseCorrespondence& candidate, const PoseCorrespondence* sample,
                                  std::uint32_t count);

// The rigid sampler's test: false when an earlier record has the same camera
// and an image point within 1e-8, or when the scene points coincide with an
// earlier one while a coincidence was already accepted in this sample
// (`coincidence` is the sample's flag, cleared before its first draw and set
// when a record with one coincidence is accepted).
bool isDistinctRigidSampleRecord(const RayPointCorrespondence& candidate, const RayPointCorrespondence* sample,
                                 std::uint32_t count, bool& coincidence);

// The similarity sampler's test: false when an earlier record has the same
// camera and an image point within 1e-8, when the ray origin is already
// shared by two earlier records or coincides with an earlier origin whose
// scene point coincides too, or when scene points coincide a second time in
// the sample (`coincidence` as above, set at the first one). A sample thus
// has at most three records per ray origin and one pair of equal points.
bool isDistinctSimilaritySampleRecord(const RayPointCorrespondence& candidate, const RayPointCorrespondence* sample,
                                      std::uint32_t count, bool& coincidence);

// The scale sampler's test: false when the scene points coincide, or when
// both the ray origins and the directions coincide, with an earlier record.
bool isDistinctScaleSampleRecord(const RayPointCorrespondence& candidate, const RayPointCorrespondence* sample,
                                 std::uint32_t count);

// Six records for the pose estimator.
HRESULT drawPoseSample(PoseCorrespondence sample[6], std::uint32_t indices[6], const PoseCorrespondence* records,
                       std::uint32_t count);

// Four records for the rigid and the similarity ray estimators.
HRESULT drawRigidRaySample(RayPointCorrespondence sample[4], std::uint32_t indices[4],
                           const RayPointCorrespondence* records, std::uint32_t count);
HRESULT drawSimilarityRaySample(RayPointCorrespondence sample[4], std::uint32_t indices[4],
                                const RayPointCorrespondence* records, std::uint32_t count);

// One record for the scale estimator; E_FAIL only for an empty list.
HRESULT drawScaleRaySample(RayPointCorrespondence sample[1], std::uint32_t indices[1],
                           const RayPointCorrespondence* records, std::uint32_t count);

} // namespace vm
