// The bundle adjuster's plain records: cameras, observations, tracks,
// points, point priors, the parameter-block entries a camera lists, the
// error-metric record every track points to, and the per-point context the
// linearisation hands to the kernels. The caller owns the arrays; the
// adjuster keeps pointers to them for one run and writes refined values
// back into them. All records are plain data, copied by value.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

struct CameraModelType;

// fixFlags bits of a camera: a set bit holds that parameter group fixed.
inline constexpr std::uint32_t kFixRotation = 0x1;
inline constexpr std::uint32_t kFixTranslation = 0x2;
inline constexpr std::uint32_t kFixFocal = 0x4;
inline constexpr std::uint32_t kFixPrincipalPoint = 0x8;
inline constexpr std::uint32_t kFixAspect = 0x10;
inline constexpr std::uint32_t kFixSkew = 0x20;
inline constexpr std::uint32_t kFixDistortion = 0x100;
inline constexpr std::uint32_t kFixAll = 0x13F;

// A block id of this camera alone, never merged with another camera's.
inline constexpr std::uint32_t kUnsharedBlock = 0xFFFFFFFFu;
// The depth index of an observation without a measured depth.
inline constexpr std::uint32_t kNoDepthIndex = 0xFFFFFFFFu;
// Ends an observation list.
inline constexpr std::uint32_t kNoObservation = 0xFFFFFFFFu;

// The pose of a rig sensor relative to its rig master, shared by every
// camera taken with that sensor (in both of the solver's camera arrays).
// `serial` is the number of the last update that advanced it, so each
// update moves it once however many cameras share it.
struct SensorPose {
    Matrix3 rotation;
    Vector3 translation;
    std::uint32_t serial;
};

// One camera of an adjustment. The first 23 doubles (rotation, translation,
// intrinsics) are the camera's parameters and the only values copied
// between the caller's array and the solver's working copy.
struct AdjustedCamera {
    Matrix3 rotation; // world to camera: X maps to R X + t (homogeneous: R X + t W)
    Vector3 translation;
    CameraIntrinsics intrinsics;
    std::uint32_t carried[2]; // the caller's, never read by the solver
    // Block ids of the intrinsic groups; equal ids share one block.
    std::uint32_t focalBlockId;
    std::uint32_t principalPointBlockId;
    std::uint32_t aspectBlockId;
    std::uint32_t skewBlockId;
    std::uint32_t distortionBlockId;
    std::uint32_t reserved0;
    std::uint32_t poseBlockId; // the camera's index, also its pose block's id
    std::uint32_t observationHead; // most recent observation, kNoObservation for none
    double residualScale; // multiplies every image residual of the camera
    const CameraModelType* modelType;
    std::uint32_t fixFlags;
    // The rig master in the same camera array; null for a free camera or a
    // master. A link to the camera itself counts as no link.
    const AdjustedCamera* rigLink;
    std::uint32_t sensorBlockId; // block id of the sensor's relative pose
    SensorPose* sensorPose; // shared by the cameras of one sensor
    std::uint32_t reserved1;
    // Measured depths of the depth models, one per observation slot.
    std::uint32_t depthCount;
    const float* depthTable;
    double depthWeight;
};
static_assert(std::is_trivially_copyable_v<AdjustedCamera> && std::is_standard_layout_v<AdjustedCamera>);
static_assert(offsetof(AdjustedCamera, intrinsics) == 96 && offsetof(AdjustedCamera, carried) == 184,
              "the parameters are the record's first 23 doubles");

// One image measurement; a track's observations are contiguous.
struct ImageObservation {
    std::uint32_t cameraIndex;
    std::uint32_t depthIndex; // entry in the camera's depthTable (depth models)
    float x, y; // normalised image coordinates
    std::uint32_t pointIndex; // filled by the adjuster
    std::uint32_t nextObservation; // next of the same camera; kNoObservation ends
};

// Error metrics, in the order of the kernel slots.
enum ErrorMetric : std::uint32_t {
    kMetricSquared = 0,
    kMetricEuclidean = 1,
    kMetricHuber = 2,
    kMetricCauchy = 3,
    kMetricGemanMcClure = 4,
    kMetricTruncated = 5,
    kMetricScaledTruncated = 6,
};
inline constexpr std::uint32_t kMetricCount = 7;

// A metric and the four parameters `setupRobustLoss` derives from one
// threshold; kernels receive the address of params[0].
struct ConstraintRecord {
    std::uint32_t metric;
    float params[4];
};

struct PointPrior;

// Track flag: the point keeps its coordinates and is not eliminated.
inline constexpr std::uint32_t kTrackFixedPoint = 0x1000;

struct PointTrack {
    std::uint32_t flags;
    std::uint32_t observationCount;
    std::uint32_t firstObservation;
    float pointFactor; // squared into the scaled truncated cost
    const ConstraintRecord* metricRecord;
    PointPrior* priors;
};

struct AdjustedPoint {
    float pointWeight; // truncation weight, 1 unless lowered
    float largestSquaredError; // of the point's observations
    double coordinates[4]; // X, Y, Z, W; W may be 0 (a direction)
};

struct PointPrior {
    std::uint32_t pointIndex;
    double position[3];
    double weights[3];
    const void* tag; // the caller's, stored and never read
    PointPrior* next;
};

// Type bits of a parameter block: the pose, or an intrinsic group (or-ed
// with the group number).
inline constexpr std::uint32_t kPoseBlockType = 0x10000000u;
inline constexpr std::uint32_t kIntrinsicBlockType = 0x20000000u;
inline constexpr std::uint32_t kBlockTypeMask = 0x70000000u;

enum IntrinsicGroup : std::uint32_t {
    kGroupFocal = 0,
    kGroupSkew = 1,
    kGroupAspect = 2,
    kGroupPrincipalPoint = 3,
    kGroupDistortion = 4,
};

// kind 2 for a block of an ordinary camera, 3 for every block of the depth
// models. Entries with equal (blockId, type) denote one shared block.
struct ParameterBlockEntry {
    std::uint32_t kind;
    std::uint32_t count;
    std::uint32_t blockId;
    std::uint32_t type;
};
inline constexpr std::uint32_t kBlockKindPlain = 2;
inline constexpr std::uint32_t kBlockKindDepth = 3;
// The most entries one camera may list.
inline constexpr std::uint32_t kMaxCameraBlocks = 16;

// J_c^T J_p of one observation: `rowCount` rows of 3 doubles at `rows`
// (written by the kernel), for the camera `cameraIndex` (set by the solver).
struct CameraPointRowSet {
    double* rows;
    std::uint32_t rowCount;
    std::uint32_t cameraIndex;
};

// Per point being linearised, one per worker and reused point after point.
struct PointEliminationContext {
    double* coordinates;
    const float* metricParams;
    AdjustedPoint* point; // its pointWeight
    const float* pointFactor;
    const AdjustedCamera* cameras; // the camera array at the linearisation point
    double pointBlock[9]; // kernels add to the upper triangle
    double pointGradient[3]; // kernels subtract J^T r
    std::uint32_t fixedCoordinate; // 0..3, the coordinate held
    std::uint32_t rowSetCount;
    CameraPointRowSet* rowSets; // rowSets[rowSetCount].rows is the next free row
};

} // namespace vm
