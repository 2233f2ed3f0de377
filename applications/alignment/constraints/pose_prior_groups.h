// Pose-prior groups and rig instance checks: before priors and rigs become
// constraints, the first camera of every component is examined to derive,
// per prior group, the transform between the group's frame and the engine
// frame, to find rig instances whose images disagree about their rig, and
// to find groups whose cameras contradict what their priors predict. Then
// each camera's absolute pose prior is resolved.
//
// Poses are 12 doubles: a rotation (world to camera, row-major) and a
// vector, the camera centre c (centre form, as image inputs give priors) or
// t = -R c (translation form, as the engine's cameras hold them).
#pragma once

#include "applications/alignment/constraints/rig_containers.h"
#include "applications/alignment/engine/sfm_engine.h"

#include <cstdint>

namespace vm {

// Pose-prior flags of an image input.
inline constexpr std::uint32_t kPriorPosition = 0x1;
inline constexpr std::uint32_t kPriorRotation = 0x2;
inline constexpr std::uint32_t kPriorInitial = 0x200;
inline constexpr std::uint32_t kPriorExact = 0x400;
inline constexpr std::uint32_t kPriorRigid = 0x800;

inline constexpr char16_t kCameraPositionInvalidMessage[] =
    u"Camera position is not valid for specified coordinate system";

// Converts a prior pose (R, p: 12 doubles) into the common frame: S_FALSE
// and nothing changed without a system; else p is transformed, R becomes
// R L (L the system's local axes at p) and, with `queryLocal`, the system's
// local flag is or-ed into `localFrame`. A failed conversion is reported
// and its code returned with R unchanged.
HRESULT convertPriorPose(double pose[12], bool queryLocal, ICoordinateSystem* system, bool& localFrame,
                         IProgressReportCallback* progress);

// Every value differs by at most sqrt(1e-15) (squared difference 1e-15).
bool posesAgree(const double a[12], const double b[12]);

struct PosePriorContext {
    bool conflict = false;
    const AlignmentSettings* settings = nullptr;
    SfmEngine* engine = nullptr;
    std::uint32_t componentCount = 0;
    SfmComponent* components = nullptr;
    IProgressReportCallback* progress = nullptr;
    bool* localFrame = nullptr; // the run's local-frame flag
    GuidNameMap<PoseRecord> absoluteGroupTransforms;
    GuidNameMap<PoseRecord> lockedGroupTransforms;
    GuidNameMap<std::uint8_t> conflictingGroups;
    GuidNameMap<std::uint8_t> conflictingRigInstances; // keyed by the instance GUID, no name
};

void initPosePriorContext(PosePriorContext& context, const AlignmentSettings* settings, SfmEngine* engine,
                          std::uint32_t componentCount, SfmComponent* components, IProgressReportCallback* progress,
                          bool* localFrame);

// The four stages over the first camera of every component that is not
// absorbed, in order; the group transforms only with camera priors on. The
// first failure ends the sequence.
HRESULT collectPosePriorGroups(PosePriorContext& context);
HRESULT collectGroupTransforms(PosePriorContext& context);
HRESULT checkRigInstances(PosePriorContext& context);
HRESULT collectLockedGroupTransforms(PosePriorContext& context);
HRESULT findConflictingPriorGroups(PosePriorContext& context);

// The absolute pose an image's group prior predicts (centre form): 0 when a
// prediction was made, 1 when the relative prior is returned unchanged, or
// a failure.
HRESULT predictAbsolutePose(PosePriorContext& context, const GuidNameKey& key, const double relative[12],
                            IImageInput* input, double out[12]);

// The absolute pose prior the constraints use (centre form) and its flags.
HRESULT resolveAbsolutePosePrior(PosePriorContext& context, IImageInput* input, const GuidNameKey& key,
                                 const double relative[12], std::uint32_t relativeFlags, double out[12],
                                 std::uint32_t* outFlags);

// The camera's centre offset from its rig instance's reference camera in
// the engine frame (zero without a rig).
Vector3 getRigOffset(const SfmCamera& camera);

} // namespace vm
