// Guided matching of posed image pairs: once both images of a pair have
// poses in one component, a feature of one image can only show the same
// point as a feature of the other image that lies near its epipolar line.
// Each feature's viewing ray is expressed in a frame whose third axis is the
// baseline; the ray's direction around the baseline names its epipolar
// plane, and the feature's position tolerance widens that direction into an
// interval. A sweep over the sorted interval ends compares the descriptors
// of every two features of the two images whose intervals overlap, keeping
// the best and second-best partner of each; mutual best partners that pass
// the ratio test against both second-best distances become correspondences.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <atomic>
#include <cstdint>

namespace vm {

class SfmEngine;

// Correspondences of guided matching carry these flags.
inline constexpr std::uint32_t kCorrespondenceGuided = 0x204000;

// One feature of either image in the sweep.
struct GuidedMatchRecord {
    GuidedMatchRecord* previous; // active list of its image
    GuidedMatchRecord* next;
    const std::uint8_t* descriptor;
    std::uint32_t feature;
    std::int32_t partner; // best feature of the other image; -1 none
    std::uint32_t best;
    std::uint32_t second;
};
static_assert(sizeof(GuidedMatchRecord) == 40);

// An end of an epipolar interval; the key is the bit pattern of a
// non-negative float, so unsigned order is numeric order.
struct EpipolarEvent {
    std::uint32_t key;
    std::uint32_t kind; // 0 start (first image), 1 start (second image), 2 end
    GuidedMatchRecord* record;
    EpipolarEvent* next;
};
static_assert(sizeof(EpipolarEvent) == 24);

inline constexpr std::uint32_t kEventStartFirst = 0;
inline constexpr std::uint32_t kEventStartSecond = 1;
inline constexpr std::uint32_t kEventEnd = 2;

// The direction code of (x, y) around the baseline: grows with the angle
// from -1 to 3 once around; -1 and 3 are the same direction. NaN for (0, 0).
float epipolarDirectionCode(float x, float y);

// The frame whose third row is the unit baseline between the two camera
// centres (rows n x e3, n, e3); cameras at one position use the first
// camera's own axes.
Matrix3 epipolarFrame(const AdjustedCamera& a, const AdjustedCamera& b);

// Fills the `count` records of one image (features in array order) and
// appends the events of their intervals in front of `head`, each new event
// linking to the one made before it; returns the new head. `events` has room
// for four events per feature and `used` counts those taken.
EpipolarEvent* buildEpipolarIntervals(const GuidedMatchState& state, const Matrix3& frame, const AdjustedCamera& camera,
                                      std::uint64_t count, std::uint32_t kind, const SfmFeature* features,
                                      GuidedMatchRecord* records, EpipolarEvent* head, EpipolarEvent* events,
                                      std::uint64_t& used);

// Sorts the event list ascending by key, stably; returns the new head.
EpipolarEvent* sortEpipolarEvents(EpipolarEvent* first);

// Matches the features of image A against those of image B along their
// epipolar lines (both cameras' current blocks) and appends the accepted
// correspondences (feature of A, feature of B) to `out`. 0 or E_OUTOFMEMORY
// (correspondences appended before the failure stay).
HRESULT guidedEpipolarMatch(GuidedMatchState& state, const SfmCamera& a, const SfmCamera& b, CorrespondenceList& out);

// Guided matching of listed pairs in batches of 8 T pairs (all remaining
// ones when fewer than 16 T remain; T the engine's thread count): per batch
// each thread matches pairs one at a time into its own correspondence list,
// then the lists are linked into tracks with `stamp` under the engine's
// lock. Progress is reported as pairs done of `count`; the first failure
// (a cancel among them) ends the batches and is returned.
HRESULT matchPosedPairs(SfmEngine& engine, SfmCameraPair* const* pairs, std::uint64_t count, std::int32_t stamp);

// The items the batched passes take at a time: what comes after a batch
// depends on what the batch linked, so the cut is fixed, the same on every
// team (a team's share of a batch only changes who matches what). Batches of
// kGuidedBatchItems; the last takes what is left when less than two would be.
inline constexpr std::uint64_t kGuidedBatchItems = 64;
std::uint64_t nextBatchSize(std::uint64_t remaining);

} // namespace vm
