// Merging two components that a selected pair joins: the pairs between
// them are judged from both sides, an anchor image is chosen on each side,
// the second component is carried into the first one's frame and the
// joining pairs are tested again in the common frame before the second
// component is absorbed.
//
// The transform comes from a robust similarity between the rays of one
// component's cameras and the other's tracks, or else from resecting one
// anchor against the other component's tracks with the scale about that
// camera solved from the same rays; it is refined before it is applied.
// Two georeferenced components are joined through their local frames.
#pragma once

#include "applications/alignment/absolute/pair_key_set.h"
#include "applications/alignment/absolute/ray_alignment_estimators.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/registration/track_tallies.h"
#include "applications/bundle/solver/pose_set_refiner.h"
#include "applications/bundle/solver/ray_point_correspondence.h"
#include "applications/core/math/similarity_transform.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;
struct GrowthThreadState;

// Reason stored on the pairs after a failed multi-camera solve.
inline constexpr std::uint32_t kReasonMultiCameraSolve = 0x81000005u;

// Component flags of georeferencing: oriented (bit 0), scale known (bit 1).
inline constexpr std::uint32_t kComponentGeoOriented = 0x1;
inline constexpr std::uint32_t kComponentGeoScaled = 0x2;

// One thread's merge tools: the cross correspondences (list B) and their
// scratch copy, the key set, the two ray estimators and the transform
// refiners.
struct MergeWorker {
    GrowableArray<RayPointCorrespondence> cross;
    GrowableArray<RayPointCorrespondence> scratch;
    PairKeySet keys;
    bool keysReady = false;
    RayAlignmentEstimator rays;
    ScaleAlignmentEstimator scale;
    GrowableArray<SfmCamera*> revisit;
};

HRESULT initMergeWorker(MergeWorker& worker);

// Appends the items in which the component's cameras observe the other
// component's tracks over the pairs (trusted matches first).
HRESULT collectCrossCorrespondences(MergeWorker& worker, EngineThreadState& thread, const SfmComponent* component,
                                    std::uint64_t count, SfmCameraPair* const* pairs, std::uint32_t* weak,
                                    std::uint32_t* marked, std::uint32_t* trusted, std::uint32_t* total);

// Splices the points of `from` onto the end of `to`'s point list.
void splicePoints(SfmComponent* to, SfmComponent* from);

// Every camera (accepted pose copied into the working one), track and rig
// offset of the component carried by x -> s R x + t.
void applySimilarityToComponent(SfmEngine& engine, SfmComponent* component, const SimilarityTransform& transform);

// The inverse transform.
SimilarityTransform invertSimilarity(const SimilarityTransform& transform);

// The scale about the resected camera r from the cross correspondences
// (first block g1 items, of which k1 trusted; second block items of r's own
// component, k2 trusted): *code 0 with the transform, or 8 with the reason
// on the pairs. A camera whose accepted projection is singular fails the
// route.
HRESULT solveScaleFromResection(SfmEngine& engine, MergeWorker& worker, const AdjustedCamera& resected,
                                const SfmCamera* camera, const Matrix3& rotation, const Vector3& translation,
                                std::uint64_t pairCount, SfmCameraPair* const* pairs, std::uint32_t trusted1,
                                std::uint32_t total1, std::uint32_t trusted2, std::uint32_t total2,
                                SimilarityTransform* out, std::int32_t* code);

// Judges every active pair from both sides; hopeless pairs go behind the
// active ones. Codes for both sides (0, 101, 102 or 104).
HRESULT evaluateMergePairs(SfmEngine& engine, EngineThreadState& thread, const SfmComponent* a,
                           std::uint64_t* active, SfmCameraPair** pairs, std::int32_t* codeA, std::int32_t* codeB);

// The image of the other component among the pairs with the most support.
HRESULT pickAnchorImage(SfmEngine& engine, EngineThreadState& thread, const SfmComponent* component,
                        std::uint64_t count, SfmCameraPair* const* pairs, SfmCamera** image, std::int32_t* code);

// Pairs whose tracks no longer reproject move behind the kept ones.
HRESULT dropFailingPairs(SfmEngine& engine, EngineThreadState& thread, MergeWorker& worker, std::uint64_t count,
                         SfmCameraPair** pairs, std::uint64_t* kept);

// The anchor image of one side of a merge: what was collected for it (its
// correspondences start at `offset` in the thread's list) and the code of
// its resection (0 when not tried or successful).
struct MergeAnchor {
    SfmCamera* camera = nullptr;
    TrackCollection counts{};
    std::uint32_t offset = 0;
    std::int32_t code = 0;
};

// After the second component was carried into the first one's frame: the
// failing pairs are dropped and their images registered again through
// them, each success adding an extra instance (a clone) of the image to
// its component with the pairs it passes. Failing pairs that gave an
// instance or carry trusted matches stay active; *active is the new count.
// `resected` (or null) is the anchor whose new parameters the transform
// came from.
HRESULT reexamineMergePairs(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth,
                            const MergeAnchor& first, const MergeAnchor& second, const MergeAnchor* resected,
                            const AdjustedCamera* resectedParameters, std::uint64_t* active, SfmCameraPair** pairs);

// Two georeferenced components: the second one is carried into the first
// one's frame through their local east-north-up frames at their earth-
// centred origins; the `count` correspondences of `items` follow their
// tracks.
void transferGeoreferencedComponent(SfmComponent* second, const double firstOrigin[3], std::uint64_t count,
                                    PoseCorrespondence* items);

// Everything of the second component moves into the first.
HRESULT absorbComponent(SfmEngine& engine, SfmCameraPair* mainPair, SfmComponent* first, SfmComponent* second,
                        std::uint64_t count, SfmCameraPair* const* pairs);

// The work-item body of a merge item; the outcome drives the pair
// bookkeeping as for an added camera.
HRESULT mergeComponents(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, GrowthWorkItem& item);

} // namespace vm
