// The bundle adjuster: refines, in one run, the poses and lens parameters of
// a set of cameras and the homogeneous 3-D points they observe by robust
// Levenberg-Marquardt, plus the costs of extra residuals kept in its
// residual store. While it linearises it eliminates the points (Schur
// complement) and hands the reduced camera system to a BlockSparseSystem,
// solved by block-Jacobi preconditioned conjugate gradients.
//
// The camera, observation, track and point arrays belong to the caller: the
// adjuster keeps pointers to them from setProblem to the end of run, writes
// the links it needs into them (camera index and observation list heads,
// observation point indices and next links, the flags of a camera without
// parameters) and commits the refined cameras and points back into them.
// Camera models enter only through each camera's CameraModelType.
//
// Calling order of one adjustment: setMaxIterations, removeResidualBlocks,
// residuals, setOutlierGuard, setProblem, run, then getSolverParams for the
// results. One thread drives an adjuster; its passes fork OpenMP teams of
// the size fixed when the run starts (one thread without OpenMP).
//
// Result codes: E_UNEXPECTED for structural limits (more than 16 blocks or
// 41 parameters of one camera or 30 listed pose parameters of a rig camera,
// more than 64 pieces, no camera to adjust, a rig-family camera without a
// master or sensor pose), E_NOTIMPL for a
// camera model whose kernels this build lacks or an unsupported ordering,
// E_INVALIDARG for indices or metrics outside the arrays given, E_ABORT on
// cancellation, E_OUTOFMEMORY.
#pragma once

#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/solver_params.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

struct BundleAdjusterSettings {
    std::int32_t refineIterationsBefore = 5; // point refinement before the run
    std::int32_t refineIterationsAfter = 4; // after each step
    double pointDampingFactor = 0.00001;
    std::uint8_t triangulateAfterStep = 0;
    double outlierThresholdSquared = 4.0;
    double outlierFraction = 0.2;
    std::int32_t pointUpdateMode = 3; // 3: baseline-ratio transfer after each step
};

// Point update mode that moves points with their first camera.
inline constexpr std::int32_t kPointUpdateTransfer = 3;

struct IBundleAdjuster : IUnknown {
    static constexpr IID IID_ = makeGuid("60a66900-f3c1-4ecf-a0df-0e818676bc91");

    virtual HRESULT setProblem(AdjustedCamera* cameras, std::uint32_t cameraCount, ImageObservation* observations,
                               std::uint32_t observationCount, PointTrack* tracks, AdjustedPoint* points,
                               std::uint32_t pointCount) = 0;
    // Observation costs under each track's metric plus the residuals' costs,
    // at the current copy.
    virtual double computeCost() = 0;
    virtual HRESULT run(IProgressReportCallback* progress) = 0;
    // A prior node at the head of the point's list; nodes live until the
    // adjuster is released.
    virtual HRESULT addPointPrior(std::uint32_t pointIndex, const double position[3], const double weights[3],
                                  const void* tag) = 0;
    // A slot of the residual store for a residual of the caller's own.
    virtual HRESULT allocateResidualBlock(void** slot) = 0;
    // The constraint entry points: each builds its residual into the store
    // (E_INVALIDARG for a metric outside 0..6; a failed build keeps nothing).
    virtual HRESULT addIntrinsicsPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                       std::uint32_t cameraIndex, const CameraIntrinsics* target,
                                       const CameraIntrinsics* weights) = 0;
    virtual HRESULT addEqualParameterConstraint(const ConstraintRecord* record, const AdjustedCamera* cameraA,
                                                std::uint32_t indexA, const AdjustedCamera* cameraB,
                                                std::uint32_t indexB, const double weights[11]) = 0;
    // Ties two camera poses (rotation and centre terms). Both cameras free:
    // the FreePair class of the first camera's pose kind; one rig-mounted:
    // the RigPair class with that camera first. E_NOTIMPL for two
    // rig-mounted cameras or a kind other than 0 and 1, E_INVALIDARG for a
    // bad record or one camera twice; a failed build keeps nothing.
    virtual HRESULT addCameraPairConstraint(const ConstraintRecord* record, float rotationWeight, float positionWeight,
                                            const AdjustedCamera* cameraA, std::uint32_t indexA,
                                            const AdjustedCamera* cameraB, std::uint32_t indexB) = 0;
    virtual HRESULT addCameraPositionPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                           std::uint32_t cameraIndex, const double position[3],
                                           const double weights[3]) = 0;
    virtual HRESULT addCameraOrientationPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                              std::uint32_t cameraIndex, const double rotation[9], double weight) = 0;
    // All-ones empties the store; otherwise drops the residuals whose first
    // kind word meets the mask (order not kept).
    virtual void removeResidualBlocks(std::uint32_t mask) = 0;
    virtual void setMaxIterations(std::uint32_t iterations) = 0;
    // Point refinement iterations before the run and after each step.
    virtual void setPointRefinement(std::int32_t before, std::int32_t after) = 0;
    // Stores threshold^2 and the fraction of a camera's observations that
    // may exceed it before a step is refused (5 more are always allowed).
    virtual void setOutlierGuard(double threshold, double fraction) = 0;
    virtual LevenbergMarquardtParams* getSolverParams() = 0;
    // The settings a run reads; changes take effect at the next run.
    virtual BundleAdjusterSettings* getSettings() = 0;
};

// A new adjuster with every default; E_POINTER for a null out pointer.
HRESULT createBundleAdjuster(IBundleAdjuster** out);

} // namespace vm
