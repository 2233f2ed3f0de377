// The constraint set-up of an align run: camera priors, ground control and
// distances gathered before registration, and the points that measured
// depths (laser-scan views) give directly. When the inputs already form one
// component of laser-scan views with known poses, the set-up builds its
// points, ties its control measurements and orients it, and the run skips
// registration.
#pragma once

#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/sfm_engine.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kCameraNoDepthPoints = 0x4;
inline constexpr std::uint32_t kCameraRigMember = 0x40000;
inline constexpr std::uint32_t kPointFromControlDepth = 0x5000000;
inline constexpr std::uint32_t kOwnMatchGroupBit = 0x80000000u;
inline constexpr char16_t kUnsupportedCameraModelMessage[] = u"Unsupported camera model.";
inline constexpr char16_t kDuplicatedRigPoseMessage[] = u"Duplicated rig instance pose indexes are not supported.";

// The camera-frame point of an observation at working position (x, y) and
// depth d, s = f^2 + k (x^2 + y^2), c = (x f d / s, y f d / s, d), brought
// into the world: R^T (c - t), w = 1.
void backprojectDepth(const AdjustedCamera& block, float x, float y, double depth, double out[4]);

// A new point of one observation (node and point from the free lists or
// the pools; E_OUTOFMEMORY), linked into the camera's bound observations
// and at the end of its component's point list, placed at the depth.
HRESULT createDepthPoint(TrackStore& tracks, SfmCamera& camera, SfmFeature* feature, std::uint32_t flags,
                         double depth, SfmPoint** out);

// The depth entries after the camera's features belong to its first
// control observations: each not yet bound gets a point (flags 0x5000000).
HRESULT createPointsFromControlDepths(SfmEngine& engine, SfmCamera& camera);

// Every feature with a depth entry: a bound feature's point moves to the
// measured position, any other feature gets a point (flags 0x4000000).
// Entries that are not finite and positive give no position.
HRESULT createPointsFromFeatureDepths(SfmEngine& engine, SfmCamera& camera);

// Both of the above for every camera of the component that carries
// measured depths and lacks flag 0x4; the first failure is returned.
HRESULT addDepthPointsForComponent(SfmEngine& engine, SfmComponent& component);

// Every camera is a laser-scan view and a rig member.
bool allCamerasFromScans(const SfmComponent& component);

// The adjuster's model type for the camera's record: family 1 for a rig
// member other than pose 0, plus 2 with measured depths; intrinsics 0x03
// when the focal is fixed and equals the prior; distortion 0 when it is
// fixed and its first coefficient is 0, else 1. Families 2 and 3 exist only
// as 0x..000300; null when no type exists.
const CameraModelType* chooseCameraModelType(const SfmCamera& camera);

// The camera's model type (chooseCameraModelType) into its working block,
// which its saved block then copies; E_INVALIDARG with "Unsupported camera
// model." reported when no type exists.
HRESULT setCameraModelType(SfmEngine& engine, SfmCamera& camera);

// The camera takes a prior pose (engine frame, centre form): the rotation
// with flag 0x2 (camera flag 0x800), the centre with flag 0x1 (0x400).
void takeCameraPrior(SfmCamera& camera, const double pose[12], std::uint32_t flags);

// The component is oriented already, or a camera of it sees ground control
// or has a pose prior.
bool needsAbsoluteOrientation(const SfmComponent& component);

// The step the constraint set-up and the ground-control re-run share: the
// store's ground control collected under its lock (without a store, or
// with an empty one, nothing is collected) and the cameras' working
// observation positions; the engine's control set in `out`.
HRESULT collectRunGroundControl(SfmEngine& engine, IControlPointStore* store, GroundControlSet** out);

// Moves every camera (to the front of the camera list) and rig of `from`
// into `into`, which becomes a component with both flags; `from` becomes
// free and the live component count drops by one.
void mergeComponentInto(SfmEngine& engine, SfmComponent& from, SfmComponent& into);

// Priors of every camera in the engine frame (flags 0x800 and 0x400),
// rig instances (a camera of a rig definition takes its rig camera's pose
// and calibration, and the cameras of one instance become one component),
// the cameras' prior words (their given component flags and their
// component's flags; a component keeps the AND of the given ones), the
// link pairs of cameras whose relative poses are given,
// the fixed parameters exact calibration values imply, the cameras' match
// groups (their own, or the component's for a rig whose cameras share one
// centre) and model types, and the centring of components.
HRESULT collectCameraPriorsAndRigs(SfmEngine& engine);

// Working image positions of every camera's observations (one camera per
// iteration of a parallel loop): cameras whose stored calibration is richer
// than the working division model have them re-expressed through it (see
// observation_frames.h); the first failure is returned.
HRESULT updateObservationGeometry(SfmEngine& engine);

} // namespace vm
