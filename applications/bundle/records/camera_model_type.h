// The constant descriptor through which the bundle adjuster handles a
// camera: six header operations and 67 kernel slots, one descriptor per
// camera-model code. The adjuster never tests a model code, a metric or a
// point form; it picks a slot. Descriptors share a kernel by pointing to the
// same routine. A null slot is one whose kernels are not part of this build;
// callers must not reach it.
//
// Slot groups (m = error metric 0..6, f = held point coordinate 0..3):
//   0 backProjectObservation, 1 observationCameraRay, 2 projectPoint,
//   3 squaredReprojectionError, 4 + m observationCost,
//   11 + m observationCostAndError, 18 + 4 m + f accumulatePointBlock,
//   46 + m accumulateCameraPointBlocks, 53 + m accumulateCameraBlock,
//   60 + m observationJacobian.
#pragma once

#include "applications/bundle/records/bundle_records.h"

#include <cstddef>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPointFormCount = 4;

using GetModelCode = CameraModelCode (*)();
// 1 and the master for a camera with a rig link that is not itself.
using GetRigLink = int (*)(const AdjustedCamera* camera, const AdjustedCamera** master);
// Returns the number of entries the list needs; writes them only when they
// fit (a rig-mounted list may have written a prefix).
using ListParameterBlocks = std::uint32_t (*)(const AdjustedCamera* camera, ParameterBlockEntry* entries,
                                              std::uint32_t capacity);
// Writes the destination camera from the source and the step; returns 0.
using UpdateFromStep = std::uint32_t (*)(const AdjustedCamera* source, AdjustedCamera* destination,
                                         const double* step, const std::uint32_t* offsets,
                                         const std::uint32_t* serial);

// Camera centre and the world ray of an image point (not normalised).
using BackProjectObservation = void (*)(const AdjustedCamera*, const float point[2], double centre[3],
                                        double ray[3]);
using ObservationCameraRay = void (*)(const AdjustedCamera*, const float point[2], double ray[3]);
// Image point and depth (1e38 for a point at infinity).
using ProjectPoint = void (*)(const AdjustedCamera*, const double point[4], double out[3]);
using SquaredReprojectionError = double (*)(const AdjustedCamera*, const ImageObservation*, const double point[4]);
using ObservationCost = double (*)(const AdjustedCamera*, const ImageObservation*, const AdjustedPoint*,
                                   const float* metricParams, const float* pointFactor, std::uint32_t observation);
using ObservationCostAndError = double (*)(const AdjustedCamera*, const ImageObservation*, const AdjustedPoint*,
                                           const float* metricParams, const float* pointFactor,
                                           std::uint32_t observation, double* squaredError);
using AccumulatePointBlock = double (*)(const AdjustedCamera*, const ImageObservation*, std::uint32_t observation,
                                        PointEliminationContext*, double pointBlock[9], double pointGradient[3]);
using AccumulateCameraPointBlocks = double (*)(const AdjustedCamera*, const ImageObservation*,
                                               PointEliminationContext*, std::uint32_t observation,
                                               double* cameraBlock, std::uint64_t stride, double* cameraGradient);
using AccumulateCameraBlock = double (*)(const AdjustedCamera*, const ImageObservation*, const double point[4],
                                         PointEliminationContext*, const float* pointFactor,
                                         std::uint32_t observation, double* cameraBlock, std::uint64_t stride,
                                         double* cameraGradient);
using ObservationJacobian = int (*)(const AdjustedCamera*, const ImageObservation*, const double point[4],
                                    const float* metricParams, const float* pointWeight, const float* pointFactor,
                                    std::uint32_t unused, double* residual, double* jacobian);

struct alignas(16) CameraModelType {
    GetModelCode getModelCode;
    GetRigLink getRigLink;
    ListParameterBlocks listParameterBlocks;
    const void* reserved0;
    UpdateFromStep updateFromStep;
    const void* reserved1;
    BackProjectObservation backProjectObservation;     // slot 0
    ObservationCameraRay observationCameraRay;         // slot 1
    ProjectPoint projectPoint;                         // slot 2
    SquaredReprojectionError squaredReprojectionError; // slot 3
    ObservationCost observationCost[kMetricCount];                         // 4..10
    ObservationCostAndError observationCostAndError[kMetricCount];         // 11..17
    AccumulatePointBlock accumulatePointBlock[kMetricCount * kPointFormCount]; // 18..45
    AccumulateCameraPointBlocks accumulateCameraPointBlocks[kMetricCount]; // 46..52
    AccumulateCameraBlock accumulateCameraBlock[kMetricCount];             // 53..59
    ObservationJacobian observationJacobian[kMetricCount];                 // 60..66
};
static_assert(offsetof(CameraModelType, backProjectObservation) == 6 * sizeof(void*) &&
                  offsetof(CameraModelType, observationJacobian) == (6 + 60) * sizeof(void*) &&
                  sizeof(CameraModelType) >= 73 * sizeof(void*) && alignof(CameraModelType) == 16,
              "six header words and 67 slots, 16-byte aligned");

// The descriptor of a code, or null for a code without one. High byte 0x01:
// the rig-mounted family; 0x02 / 0x03: the depth descriptors (low 24 bits
// 0x300 only); any other high byte: the free family on the low 24 bits,
// which include the pose-parameter kind, so a non-zero kind finds nothing.
const CameraModelType* getCameraModelType(CameraModelCode code);

// The code and the basic slots through a camera's own descriptor.
inline CameraModelCode getModelCode(const AdjustedCamera& camera) { return camera.modelType->getModelCode(); }
// The pose parameter kind, bits 16 to 23 of the code (0 for every shipped
// model).
inline std::uint32_t getPoseParameterKind(const AdjustedCamera& camera)
{
    return (camera.modelType->getModelCode() >> 16) & 0xFFu;
}
inline void backProjectObservation(const AdjustedCamera& camera, const float point[2], double centre[3],
                                   double ray[3])
{
    camera.modelType->backProjectObservation(&camera, point, centre, ray);
}
inline void observationCameraRay(const AdjustedCamera& camera, const float point[2], double ray[3])
{
    camera.modelType->observationCameraRay(&camera, point, ray);
}
inline void projectPoint(const AdjustedCamera& camera, const double point[4], double out[3])
{
    camera.modelType->projectPoint(&camera, point, out);
}

} // namespace vm
