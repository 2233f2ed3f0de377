// The point triangulator of the alignment engine: places one 3-D point from
// its observations (measured depths first, then two-view hypotheses scored
// over every observation), refines it alone with the cameras fixed, tests
// for nearly parallel rays and classifies it by its largest reprojection
// error. One triangulator per worker thread (EngineThreadState); nothing
// here is shared between threads but the cameras, which are only read.
//
// Observations are ImageObservation entries whose second word is the
// feature index: an observation has a measured depth when that index is
// below its camera's depth count. Errors are squared pixels: the squared
// distance in the block's image units times the square of its pixel scale
// (residualScale).
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The error given to an observation behind its camera.
inline constexpr float kBehindCameraError = 10000.0f;
// Largest pre-check error (squared pixels, 10 pixels) that keeps a point's
// position as the start of its refinement.
inline constexpr double kRetriangulateError = 100.0;
// Bytes of the triangulator's scratch per observation.
inline constexpr std::uint64_t kTriangulatorBytesPerObservation = 48;
// Two-view hypotheses of the robust start when there are more than four
// observations.
inline constexpr std::uint32_t kRandomPairTrials = 16;

// The set-up the engine's loading does per thread: threshold, cameras, a
// metric-0 loss and a point refiner of at most 50 iterations reading it.
HRESULT initPointTriangulator(PointTriangulator& triangulator, float threshold, const AdjustedCamera* cameras);

// Two cameras of a pair: B relative to A (R = R_B R_A^T, t = t_B - R t_A),
// E = [t]x R.
struct TwoViewRecord {
    Matrix3 rotation;
    Vector3 translation;
    Matrix3 essential;
    const AdjustedCamera* cameraA;
    const AdjustedCamera* cameraB;
};

void setUpTwoView(TwoViewRecord& record, const AdjustedCamera& cameraA, const AdjustedCamera& cameraB);
// Moves the normalised points (x, y, 1) onto the epipolar constraint in
// three passes; false (outputs = inputs) when a pass fails.
bool correctCorrespondence(const TwoViewRecord& record, const double x1[2], const double x2[2], double x1Out[2],
                           double x2Out[2]);
// The point in camera A's frame (homogeneous; (0, 0, 0, 1) when the rays
// give nothing).
void triangulateTwoView(const TwoViewRecord& record, const double x1[2], const double x2[2], double point[4]);
// correctCorrespondence, then triangulateTwoView of the corrected points
// (the points as given when the correction fails).
void triangulateCorrected(const TwoViewRecord& record, const double x1[2], const double x2[2], double point[4]);
// Camera A's frame to the world: X = R_A^T (X_A - W t_A), W unchanged.
void twoViewPointToWorld(const AdjustedCamera& cameraA, const double local[4], double world[4]);

// The squared-pixel error of one observation; 10000 behind the camera.
float observationError(const AdjustedCamera& camera, const ImageObservation& observation, const double point[4]);
float largestError(const PointTriangulator& triangulator, std::uint32_t count, const ImageObservation* observations,
                   const double point[4]);

// Inlier test of a hypothesis with the cheap division model (focal and k1
// only); lower is better and fewer outliers always win.
double scoreHypothesis(const PointTriangulator& triangulator, std::uint32_t count,
                       const ImageObservation* observations, const double point[4], std::uint32_t* inliers);

// The robust start. `scratch` holds three doubles per observation.
void triangulateInitial(const PointTriangulator& triangulator, std::uint32_t count,
                        const ImageObservation* observations, double* scratch, double point[4]);

// True for W = 0 (directions are then not computed); false when any
// observation has a measured depth; else whether every unit direction from
// a camera centre to the point lies within the 0.9999 cone of their mean.
// `directions` takes three doubles per observation.
bool isNearlyParallel(const AdjustedCamera* cameras, const double point[4], const ImageObservation* observations,
                      double* directions, std::uint32_t count);
// Reflects a point behind the first observation's camera through the plane
// through that camera's centre perpendicular to the summed directions.
void mirrorBehindCamera(const AdjustedCamera* cameras, double point[4], std::uint32_t count,
                        const ImageObservation* first, const double* directions);

// Places, refines and classifies a point; returns its new flags and stores
// its largest error.
std::uint32_t classifyPoint(PointTriangulator& triangulator, std::uint32_t flags, std::uint32_t count,
                            const ImageObservation* observations, double* scratch, float* error, double point[4]);

// Builds the point's observation list in the scratch (grown by freeing and
// allocating); E_OUTOFMEMORY when it cannot grow. `extra` adds one more
// observation after the point's own. Returns the observation array and
// the per-observation scratch.
HRESULT buildPointObservations(PointTriangulator& triangulator, const SfmPoint& point,
                               const ImageObservation* extra, ImageObservation** observations, double** scratch);

// Re-classifies a point from its observations and stores its new flags and
// position.
HRESULT evaluatePoint(PointTriangulator& triangulator, SfmPoint* point, float* error);
// The largest error the point would have with one more observation: a copy
// is refined with count + 1 observations; the point is not changed.
HRESULT evaluatePointWithObservation(PointTriangulator& triangulator, const SfmPoint* point,
                                     const ImageObservation& observation, float* error);

// The observation entry of a feature (camera index, feature index, x, y).
ImageObservation observationOfFeature(const SfmFeature& feature);

} // namespace vm
