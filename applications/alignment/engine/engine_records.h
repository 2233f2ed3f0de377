// The records of one alignment run, shared by every stage of the engine:
// cameras (one per input plus spares), features, tie points, camera pairs
// with their match lists, component slots and the per-thread state.
//
// Records live in arrays sized once or in chunked pools that never move;
// raw pointers link them for the whole run, so no record is ever copied to
// a new address. Pools hand freed records out again through free lists.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/bundle/solver/bundle_records.h"
#include "applications/imaging/camera/camera_intrinsics.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct SfmCamera;
struct SfmComponent;
struct SfmPoint;

// The one flag word of engine records (cameras, pairs, points share it).
inline constexpr std::uint32_t kPairSameComponent =
    0x1; // both cameras in one component slot
inline constexpr std::uint32_t kPairRetired = 0x2; // freed or dead
inline constexpr std::uint32_t kPairQueued = 0x20; // waiting in the pair queue
inline constexpr std::uint32_t kPairKeptOnFree =
    0x60; // the bits a freed pair keeps
inline constexpr std::uint32_t kCameraSpare = 0x40;        // not an input
inline constexpr std::uint32_t kCameraLaserScan = 0x10000; // a laser-scan view
inline constexpr std::uint32_t kPointRejected = 0x20000;
inline constexpr std::uint32_t kCameraNoDescriptors = 0x400000;

// Component slot states.
inline constexpr std::int32_t kSlotSingleCamera = 1;
inline constexpr std::int32_t kSlotComponent = 2;
inline constexpr std::int32_t kSlotFree = 3;

// The camera parameter record handed to the bundle adjuster.
using CameraBlock = AdjustedCamera;

// One feature of a camera: its descriptor, the tie point it belongs to and
// the bound below which a closer match must lie.
struct SfmFeature {
  const std::uint8_t *descriptor; // 48 bytes
  SfmPoint *point;
  SfmCamera *camera;
  std::uint32_t index;
  std::uint32_t minDistance;
  float x, y;
};

// Two features believed to show one point, in a pair's match list.
struct FeatureMatch {
  FeatureMatch *next;
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t flags;
  std::uint32_t reserved;
};

// A node of a point's observation list.
struct PointObservationNode {
  PointObservationNode *next;
  SfmFeature *feature;
};

// A tie point: its homogeneous position and its observations.
struct SfmPoint {
  SfmPoint *next; // free list or the component's point list
  SfmPoint *previous;
  double position[4];
  PointObservationNode *observations;
  std::uint32_t observationCount;
  std::uint32_t flags;
  std::uint32_t stamp;
};

// Links of a pair in one of its cameras' pair lists.
struct PairLink {
  struct SfmCameraPair *previous;
  struct SfmCameraPair *next;
};

// Two cameras that share matches. Three match lists; the reference count
// says who still points at the pair: it goes back to the free list at 0.
struct SfmCameraPair {
  SfmCamera *cameras[2];
  PairLink links[2];
  FeatureMatch *matches[3];
  std::int32_t refCount;
  std::uint32_t flags;
  std::int32_t requiredInliers;
  std::uint32_t stamp;
  SfmCameraPair *nextFree;
};

// One component slot: single camera, component or free.
struct SfmComponent {
  SfmCamera *firstCamera;
  std::uint64_t working[5];
  SfmPoint listSentinel;
  SfmPoint pointSentinel;
  std::int32_t cameraCountInComponent;
  std::int32_t state;
  std::int32_t zero;
  std::int32_t minusOne;
  std::uint64_t counters[3];
  std::uint32_t flags;
  std::int32_t one;
  double rotation[9];
  double translation[3];
  double scale;
  std::int32_t outputModelCode;
  std::uint32_t index;
  SfmComponent *nextFree;
};

// One input of the run, or a spare.
struct SfmCamera {
  SfmCamera *nextInComponent;
  void *working[2];
  SfmComponent *component;
  void *rigInstance;
  std::int32_t rigPoseIndex;
  CameraBlock *workingBlock;
  CameraBlock *savedBlock;
  void *observations;
  SfmFeature *lastFeature;
  SfmCameraPair *pairs; // head of the pair list
  CameraIntrinsics calibration;
  std::uint32_t calibrationFlags;
  double priorDistortionWork[6];
  std::int32_t priorModelWord;
  CameraIntrinsics priorCalibration;
  std::int32_t priorDistortionModel;
  std::uint32_t priorFlags;
  DetectorSettings detector;
  std::uint64_t featureCount;
  SfmFeature *features;
  IUnknown *featureArrays[4];
  ISfmInput *input;       // one reference
  IUnknown *runComponent; // one reference
  std::int32_t indexInRunComponent;
  std::int32_t runComponentIndex;
  std::uint32_t flags;
  std::uint32_t cameraIndex;
  std::uint32_t writtenIndex;
  std::uint32_t writeStamps[2];
  std::uint32_t matchGroup;
  std::uint32_t inputId;
  std::uint32_t width;
  std::uint32_t height;
  float xmin, xmax, ymin, ymax;
  SfmCamera *self; // points at itself from creation on
  SfmCamera *nextFree;
};

// The adjuster's per-thread working state; grown by the adjustment stages.
struct BundleAdjustmentWorkspace {
  void *scratch;
  std::uint64_t scratchBytes;
};

// The settings every robust estimator object starts with.
struct RobustEstimatorSettings {
  std::int32_t rounds = 25;
  std::int32_t hypothesesPerRound = 50;
  std::int32_t blockSize = 50;
  double firstThreshold = 3.0;
  double secondThreshold = 24.0;
  std::int32_t extra[3] = {20, 40, 30};
};

inline constexpr std::uint32_t kThreadEstimatorCount = 9;
inline constexpr std::uint32_t kThreadScratchSlots = 4096;

// What one OpenMP thread of the engine works with. Indexed only by the
// thread number of the engine's own loops, never from a nested region.
struct EngineThreadState {
  float squaredThreshold;
  CameraBlock *workingBlocks;
  RobustEstimatorSettings estimators[kThreadEstimatorCount];
  RobustEstimatorSettings pairEstimators[3];
  void *scratch[kThreadScratchSlots];
  BundleAdjustmentWorkspace workspace;
};

// A pair that is never created again once the map entry points at it.
using DeadPairMarker = SfmCameraPair;
// The shared point that rejected observations are linked to.
using RejectedPointMarker = SfmPoint;

} // namespace vm
