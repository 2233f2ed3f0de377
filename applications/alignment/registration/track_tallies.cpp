/*
 * Goes through the matches between an image and its partners and looks at the point behind the
 * partner's feature, to count usable points, collect them as pose correspondences or test their
 * reprojection. Each walk takes control matches first and notes the count at that moment as the
 * trusted share, then goes on to the inlier feature matches. The walks over several pairs mark
 * points with a stamp so that a point supports the image once; the walks over a single pair count
 * by match. Counting and collecting re-evaluate stale points met through feature matches before
 * trusting their flags.
 */
#include "applications/alignment/registration/track_tallies.h"

#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/base/object_model.h"

#include <cstring>
#include <mutex>

namespace vm {
namespace {

// Local names for bits in a point's flags. Several can be set at once, so the code below asks for
// combinations such as rejected but not weak.
constexpr std::uint32_t kTrackRejected = kPointPoorlyConditioned;
constexpr std::uint32_t kTrackWeak = kPointBad;
constexpr std::uint32_t kTrackMarked = kPointNewlyBad;
constexpr std::uint32_t kTrackPendingRemoval = kPointRejected;
constexpr std::uint32_t kTrackStale = kPointChanged;

// 0 or 1 for the image's side of the pair, -1 when it is not in the pair.
int sideOf(const SfmCameraPair& pair, const SfmCamera* image)
{
    if (pair.cameras[0] == image)
        return 0;
    if (pair.cameras[1] == image)
        return 1;
    return -1;
}

// The own and other features of a match node (control matches index the
// control observations numbered after the features); false when an index
// lies beyond both.
bool featuresOf(const SfmCameraPair& pair, int side, const FeatureMatch* node, SfmFeature** own,
                SfmFeature** other)
{
    const SfmCamera* a = pair.cameras[0];
    const SfmCamera* b = pair.cameras[1];
    if (!a || !b)
        return false;
    // The first index of a match belongs to camera 0 and the second to camera 1, whichever side
    // the image is on. For match (3, 7) and side 1, own is feature 7 of camera 1 and other is
    // feature 3 of camera 0.
    SfmFeature* fa = featureAt(*a, node->first);
    SfmFeature* fb = featureAt(*b, node->second);
    if (!fa || !fb)
        return false;
    *own = side == 0 ? fa : fb;
    *other = side == 0 ? fb : fa;
    return true;
}

// Calls visit(own, other) for every control match of the pair.
template <class Visit>
HRESULT walkControlMatches(const SfmCameraPair& pair, int side, Visit visit)
{
    std::uint32_t c = 0;
    // The walk stops at the end of the list or after controlCount nodes, whichever comes first. A
    // node whose index is out of range is passed over but still uses up one of the count.
    for (const FeatureMatch* node = pair.matches[2]; node && c < pair.controlCount; node = node->next, ++c) {
        SfmFeature* own = nullptr;
        SfmFeature* other = nullptr;
        if (featuresOf(pair, side, node, &own, &other))
            VM_RETURN_IF_FAILED(visit(own, other));
    }
    return S_OK;
}

// Calls visit(own, other) for every kept feature match with the inlier bit.
template <class Visit>
HRESULT walkFeatureMatches(const SfmCameraPair& pair, int side, Visit visit)
{
    std::uint32_t k = 0;
    // keptCount limits the nodes looked at, not the inliers found: with 5 kept nodes, 2 of them
    // without the inlier bit, visit runs at most 3 times.
    for (const FeatureMatch* node = pair.matches[0]; node && k < pair.keptCount; node = node->next, ++k) {
        if (!(node->flags & kMatchInlier))
            continue;
        SfmFeature* own = nullptr;
        SfmFeature* other = nullptr;
        if (featuresOf(pair, side, node, &own, &other))
            VM_RETURN_IF_FAILED(visit(own, other));
    }
    return S_OK;
}

// Control matches, then `between`, then feature matches; a failure ends
// the walk.
template <class Control, class Between, class Feature>
HRESULT walkMatches(const SfmCameraPair& pair, int side, Control control, Between between, Feature feature)
{
    VM_RETURN_IF_FAILED(walkControlMatches(pair, side, control));
    // Runs once, when the control matches are done and no feature match has been seen, so a caller
    // can record its counters as the trusted part. If a control visit fails this step is not
    // reached.
    between();
    return walkFeatureMatches(pair, side, feature);
}

// Flags tell the state of a point only after this call, so callers test weak, marked and rejected
// behind it. Points reached through control matches are not refreshed.
HRESULT refreshIfStale(EngineThreadState& state, SfmPoint* point)
{
    return (point->flags & kTrackStale) ? refreshTrack(state, point) : S_OK;
}

HRESULT appendItem(PoseCorrespondenceList& items, SfmFeature* own, SfmPoint* point)
{
    PoseCorrespondence item{};
    // Takes a copy of the position, so a later change to the point does not reach the item.
    std::memcpy(item.point, point->position, sizeof item.point);
    item.image[0] = own->x;
    item.image[1] = own->y;
    item.image[2] = 1.0f;
    // Stores the two pointers as raw bytes, the feature first and the point right behind it. The
    // two accessors below read this same layout, and the item owns neither object.
    std::memcpy(item.callerBytes, &own, sizeof own);
    std::memcpy(item.callerBytes + sizeof own, &point, sizeof point);
    return items.push(item);
}

// The stamped walk shared by stampImageTracks and collectImageTracks; with
// `items` every newly stamped usable track appends an item.
HRESULT stampedWalk(EngineThreadState& state, const SfmCamera* image, std::int32_t stamp, std::uint64_t count,
                    SfmCameraPair* const* pairs, PoseCorrespondenceList* items, TrackTally* tally,
                    std::uint32_t* trustedItems, std::uint32_t* totalItems)
{
    *tally = TrackTally{};
    std::uint32_t appended = 0;
    // A full pass over the control matches of all pairs comes before any feature match. A point
    // reached both ways is then stamped as a control point first, and the first trustedItems
    // entries appended are the control ones.
    for (std::uint64_t i = 0; i < count; ++i) {
        // A null pair or one without the image is skipped here, whereas the functions for a single
        // pair return E_INVALIDARG.
        const int side = pairs[i] ? sideOf(*pairs[i], image) : -1;
        if (side < 0)
            continue;
        VM_RETURN_IF_FAILED(walkControlMatches(
            *pairs[i], side, [&](SfmFeature* own, SfmFeature* other) -> HRESULT {
                SfmPoint* p = other->point;
                if (!p) {
                    ++tally->untracked;
                    return S_OK;
                }
                // A point that already has this stamp was counted earlier in the walk. The caller
                // must pass a value not left on the points by an earlier walk, or they are taken
                // as seen. A good point reached from three pairs adds 1 to supporting and one
                // item.
                if (p->passStamp != stamp) {
                    p->passStamp = stamp;
                    if (!(p->flags & kTrackRejected)) {
                        ++tally->supporting;
                        if (items) {
                            VM_RETURN_IF_FAILED(appendItem(*items, own, p));
                            ++appended;
                        }
                    }
                }
                // Stands outside the stamp test on purpose of counting matches: a rejected point
                // reached from three pairs adds 3 to untracked.
                if (p->flags & kTrackRejected)
                    ++tally->untracked;
                return S_OK;
            }));
    }
    // Must be read between the two passes, since the feature matches go on adding to supporting.
    tally->trusted = tally->supporting;
    *trustedItems = appended;
    for (std::uint64_t i = 0; i < count; ++i) {
        const int side = pairs[i] ? sideOf(*pairs[i], image) : -1;
        if (side < 0)
            continue;
        VM_RETURN_IF_FAILED(walkFeatureMatches(
            *pairs[i], side, [&](SfmFeature* own, SfmFeature* other) -> HRESULT {
                SfmPoint* p = other->point;
                if (!p) {
                    ++tally->untracked;
                    return S_OK;
                }
                // Tested before the stamp, so such a point is neither stamped, refreshed nor
                // counted.
                if (p->flags & kTrackPendingRemoval)
                    return S_OK;
                if (p->passStamp != stamp) {
                    p->passStamp = stamp;
                    // Inside the stamp test, so a stale point is evaluated once per walk, and
                    // ahead of the flag tests that rely on the result.
                    VM_RETURN_IF_FAILED(refreshIfStale(state, p));
                    if (p->flags & kTrackWeak)
                        ++tally->weak;
                    if (p->flags & kTrackMarked)
                        ++tally->marked;
                    if (!(p->flags & (kTrackRejected | kTrackWeak))) {
                        ++tally->supporting;
                        if (items) {
                            VM_RETURN_IF_FAILED(appendItem(*items, own, p));
                            ++appended;
                        }
                    }
                }
                // Counted per match again. A point that is both rejected and weak is left out, as
                // it already went into the weak count.
                if ((p->flags & kTrackRejected) && !(p->flags & kTrackWeak))
                    ++tally->untracked;
                return S_OK;
            }));
    }
    *totalItems = appended;
    return S_OK;
}

} // namespace

// Works for items built by appendItem; in any other item the bytes need not hold a pointer.
SfmFeature* poseCorrespondenceFeature(const PoseCorrespondence& item)
{
    SfmFeature* f = nullptr;
    std::memcpy(&f, item.callerBytes, sizeof f);
    return f;
}

SfmPoint* poseCorrespondencePoint(const PoseCorrespondence& item)
{
    SfmPoint* p = nullptr;
    std::memcpy(&p, item.callerBytes + sizeof(SfmFeature*), sizeof p);
    return p;
}

// The error is dropped: callers want the evaluation for the flags it leaves on the point, which
// they read next.
HRESULT refreshTrack(EngineThreadState& state, SfmPoint* point)
{
    float error = 0.0f;
    return evaluatePoint(state.triangulator, point, &error);
}

// Uses no stamp, so a point matched twice within the pair is counted twice and passStamp stays
// untouched.
HRESULT countPairTracks(EngineThreadState& state, const SfmCameraPair& pair, const SfmCamera* image,
                        TrackTally* tally)
{
    *tally = TrackTally{};
    const int side = sideOf(pair, image);
    if (side < 0)
        return E_INVALIDARG;
    return walkMatches(
        pair, side,
        [&](SfmFeature*, SfmFeature* other) -> HRESULT {
            const SfmPoint* p = other->point;
            if (!p || (p->flags & kTrackRejected))
                ++tally->untracked;
            else
                ++tally->supporting;
            return S_OK;
        },
        [&] { tally->trusted = tally->supporting; },
        [&](SfmFeature*, SfmFeature* other) -> HRESULT {
            SfmPoint* p = other->point;
            if (!p) {
                ++tally->untracked;
                return S_OK;
            }
            if (p->flags & kTrackPendingRemoval)
                return S_OK;
            VM_RETURN_IF_FAILED(refreshIfStale(state, p));
            // Without either flag the point supports the image, rejected alone makes it untracked,
            // and weak wins over rejected. Marked is counted on top, so one match can raise two
            // counters.
            const bool rejected = (p->flags & kTrackRejected) != 0;
            const bool weak = (p->flags & kTrackWeak) != 0;
            if (rejected && !weak)
                ++tally->untracked;
            if (!rejected && !weak)
                ++tally->supporting;
            if (weak)
                ++tally->weak;
            if (p->flags & kTrackMarked)
                ++tally->marked;
            return S_OK;
        });
}

HRESULT stampImageTracks(SfmEngine& engine, EngineThreadState& state, const SfmCamera* image,
                         const SfmComponent* component, std::int32_t stamp, std::uint64_t count,
                         SfmCameraPair* const* pairs, TrackTally* tally)
{
    // Held for the whole walk, because the walk writes stamps to points and may re-evaluate them.
    // The component must not be null.
    std::lock_guard<CriticalSection> stripe(engine.componentSlots.componentLock(component->index));
    std::uint32_t trustedItems = 0, totalItems = 0;
    return stampedWalk(state, image, stamp, count, pairs, nullptr, tally, &trustedItems, &totalItems);
}

// Appends to items without clearing it, and the returned counts cover just the entries added by
// this call. A caller that passes a list with 10 entries finds the trusted ones from index 10 on.
HRESULT collectImageTracks(EngineThreadState& state, const SfmCamera* image, std::int32_t stamp,
                           std::uint64_t count, SfmCameraPair* const* pairs, PoseCorrespondenceList& items,
                           TrackCollection* collection)
{
    TrackTally tally;
    *collection = TrackCollection{};
    // If the walk fails midway, totalItems keeps its reset value although items may already have
    // grown, so the result has to be checked before the counts are used.
    const HRESULT hr = stampedWalk(state, image, stamp, count, pairs, &items, &tally, &collection->trustedItems,
                                   &collection->totalItems);
    collection->weak = tally.weak;
    collection->marked = tally.marked;
    collection->untracked = tally.untracked;
    return hr;
}

// Like collectImageTracks for one pair, but without stamps: a point matched twice gives two items.
// The weak and marked counts stay at their reset values.
HRESULT collectPairTracks(EngineThreadState& state, const SfmCameraPair& pair, const SfmCamera* image,
                          PoseCorrespondenceList& items, TrackCollection* collection)
{
    *collection = TrackCollection{};
    const int side = sideOf(pair, image);
    if (side < 0)
        return E_INVALIDARG;
    std::uint32_t appended = 0;
    const HRESULT hr = walkMatches(
        pair, side,
        [&](SfmFeature* own, SfmFeature* other) -> HRESULT {
            SfmPoint* p = other->point;
            if (!p || (p->flags & kTrackRejected)) {
                ++collection->untracked;
                return S_OK;
            }
            VM_RETURN_IF_FAILED(appendItem(items, own, p));
            ++appended;
            return S_OK;
        },
        [&] { collection->trustedItems = appended; },
        [&](SfmFeature* own, SfmFeature* other) -> HRESULT {
            SfmPoint* p = other->point;
            if (!p) {
                ++collection->untracked;
                return S_OK;
            }
            if (p->flags & kTrackPendingRemoval)
                return S_OK;
            VM_RETURN_IF_FAILED(refreshIfStale(state, p));
            // Tested ahead of rejected, so a point with both flags is dropped without being
            // counted as untracked.
            if (p->flags & kTrackWeak)
                return S_OK;
            if (p->flags & kTrackRejected) {
                ++collection->untracked;
                return S_OK;
            }
            VM_RETURN_IF_FAILED(appendItem(items, own, p));
            ++appended;
            return S_OK;
        });
    collection->totalItems = appended;
    return hr;
}

HRESULT checkPairReprojection(EngineThreadState& state, const SfmCamera* image, const SfmCameraPair& pair,
                              float threshold, ReprojectionCheck* check)
{
    *check = ReprojectionCheck{};
    const int side = sideOf(pair, image);
    if (side < 0 || !image->workingBlock)
        return E_INVALIDARG;
    const AdjustedCamera& camera = *image->workingBlock;
    std::uint32_t failures = 0;
    // Tries the cheap test first: the error of the point where it stands. Only above the threshold
    // is the point evaluated together with this observation. With a threshold of 0.5, an error of
    // 0.4 passes at once, while 0.8 leads to the second evaluation, where 0.5 still passes and 0.6
    // fails.
    auto test = [&](SfmFeature* own, SfmPoint* p, bool* passed) -> HRESULT {
        const ImageObservation o = observationOfFeature(*own);
        *passed = true;
        if (observationError(camera, o, p->position) > threshold) {
            float error = 0.0f;
            VM_RETURN_IF_FAILED(evaluatePointWithObservation(state.triangulator, p, o, &error));
            *passed = !(error > threshold);
        }
        return S_OK;
    };
    const HRESULT hr = walkMatches(
        pair, side,
        [&](SfmFeature* own, SfmFeature* other) -> HRESULT {
            SfmPoint* p = other->point;
            // Points that cannot be used are left out of tested altogether, so they count neither
            // as passed nor as failed. Flags are taken as they stand, without a refresh.
            if (!p || (p->flags & kTrackRejected))
                return S_OK;
            bool passed = true;
            VM_RETURN_IF_FAILED(test(own, p, &passed));
            ++check->tested;
            failures += passed ? 0 : 1;
            return S_OK;
        },
        [&] {
            // At this moment failures holds control matches alone, so the difference is the number
            // of control matches that passed.
            check->trustedTested = check->tested;
            check->trustedPassed = check->tested - failures;
        },
        [&](SfmFeature* own, SfmFeature* other) -> HRESULT {
            SfmPoint* p = other->point;
            if (!p || (p->flags & (kTrackRejected | kTrackWeak | kTrackPendingRemoval)))
                return S_OK;
            bool passed = true;
            VM_RETURN_IF_FAILED(test(own, p, &passed));
            ++check->tested;
            failures += passed ? 0 : 1;
            return S_OK;
        });
    // Also set when the walk failed, and then covers the matches tested up to that point.
    check->passed = check->tested - failures;
    return hr;
}

// Moves the image's pairs that are not yet re-examined to the front and returns their number. They
// keep their order, the rest may change places: from A, X, B with X unfit comes A, B, X and the
// result 2.
std::uint64_t partitionPairsOfImage(const SfmCamera* image, std::uint64_t count, SfmCameraPair** pairs)
{
    std::uint64_t front = 0;
    for (std::uint64_t j = 0; j < count; ++j) {
        SfmCameraPair* p = pairs[j];
        if (!p || (p->flags & kPairReexamined) || sideOf(*p, image) < 0)
            continue;
        // Everything before front is a fitting pair and front never passes j, so the swap moves an
        // unfit entry back, or swaps a pair with itself when none was skipped.
        pairs[j] = pairs[front];
        pairs[front] = p;
        ++front;
    }
    return front;
}

} // namespace vm
