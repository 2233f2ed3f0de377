// Camera-pair constraints: a residual that ties the poses of two cameras,
// with a rotation term (the weighted rotation vector of R1 R2^T) and a
// position term (the weighted difference of the centres C1 - C2), each under
// the constraint's error metric and switched on by a positive weight.
//
// Two arrangements: FreePair (neither camera rig-mounted) and RigPair
// (camera 1 rig-mounted, camera 2 free; camera 1's parameters then hold its
// own pose on the rig and its master's pose). Two pose parameter kinds:
//   kind 0: R' = (I + [w]x) R, t' = (I + [w]x) t + d  (the centre stays put
//           under w);
//   kind 1: R' = R (I + [v]x), t' = t + u             (the centre moves as
//           [C]x v).
// The rotation term takes a pose's rotation when its flags leave it free;
// the position term takes a pose when its translation is free (kind 1 and a
// kind-0 rig master: its rotation too). A pose block of three values holds
// whichever part is free, so the columns are placed by the block's free
// parts, never at six fixed positions.
//
// A rotation term at exactly zero angle keeps its stiffness (the limit of
// the derivative there), and a half turn with a zero skew part takes its
// axis from (Q + I) / 2. The truncated metrics keep one factor per term in
// the record; both start at 1 when the record is built.
#pragma once

#include "applications/bundle/priors/metric_state.h"
#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kCameraPairFreeKind = 64;
inline constexpr std::uint32_t kCameraPairRigKind = 256;

struct CameraPairConstraint {
    const ResidualBlockOps* ops;
    std::uint32_t camera1;
    std::uint32_t camera2;
    std::uint32_t poseOffset1; // camera 1's own pose block; 0xFFFFFFFF when it lists none
    std::uint32_t poseOffset2;
    float rotationWeight;
    float positionWeight;
    MetricState rotation;
    MetricState position;
    std::uint8_t firstOwns;     // RigPair: camera 1 owns the pair's rows
    std::uint32_t rigPoseOffset; // RigPair: the master's pose block in camera 1's vector; 0xFFFFFFFF when none
};
static_assert(isResidualRecord<CameraPairConstraint>());

// The operation table of a metric (0..6), arrangement and pose kind (0, 1);
// null for any other.
const ResidualBlockOps* cameraPairConstraintOps(std::uint32_t metric, bool rigPair, std::uint32_t poseKind);

// S_OK when the record can make a constraint: a metric 0..6 and, for the
// truncated metrics, a threshold p3 that is not negative or NaN; else
// E_INVALIDARG.
HRESULT checkCameraPairRecord(const ConstraintRecord& record);

// Fills a FreePair record (ops set by the caller). E_INVALIDARG for a bad
// record; the pose-block search's failure (E_UNEXPECTED above 16 blocks,
// E_FAIL without a pose block); E_UNEXPECTED when a positive position weight
// meets a part both cameras hold fixed, or a positive rotation weight meets
// two fixed rotations.
HRESULT buildCameraPairConstraint(CameraPairConstraint* pair, const ConstraintRecord& record, float rotationWeight,
                                  float positionWeight, const AdjustedCamera& camera1, std::uint32_t index1,
                                  const AdjustedCamera& camera2, std::uint32_t index2);
// Fills a RigPair record; camera 1 is the rig-mounted one. As above, with
// the fixed-part rule taken over camera 1, its master and camera 2, and
// E_UNEXPECTED when a pose with a free part lists no block for it.
HRESULT initCameraPairConstraint(CameraPairConstraint* pair, const ConstraintRecord& record, float rotationWeight,
                                 float positionWeight, const AdjustedCamera& camera1, std::uint32_t index1,
                                 const AdjustedCamera& camera2, std::uint32_t index2);

// The rotation vector of a rotation Q (row-major): theta times the axis,
// theta = atan2(|v| / 2, (tr Q - 1) / 2) with v the skew part; a half turn
// with v = 0 takes its axis from the largest diagonal column of (Q + I) / 2.
void pairRotationVector(const double q[9], double out[3]);

} // namespace vm
