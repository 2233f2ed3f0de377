// Tallies of the tracks an image sees through its pairs. For a match of a
// pair and one image of that pair, the own feature is the match's feature in
// that image, the other feature the one in the partner image and the other
// track the other feature's point. A pair's control matches always count;
// of its feature matches only the first `keptCount` nodes of `matches[0]`
// whose inlier bit is set count.
//
// Point flags read here: 0x2000 rejected (poorly conditioned), 0x40000
// weak (above the error threshold), 0x80000 marked (newly bad), 0x20000
// pending removal, 0x8000000 stale (changed since its last triangulation;
// refreshed through the worker's triangulator before its flags are read).
//
// Stamped tallies count a track once per stamp: the stamp is a fresh value
// of the engine's pass counter, written into the point's pass stamp.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/solver/pose_correspondence.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// Pairs already handled while a component's pairs are examined again.
inline constexpr std::uint32_t kPairReexamined = 0x10;

// The counts of a tally. supporting: usable tracks (not rejected, and when
// reached through a feature match also not weak); trusted: the supporting
// count after the control matches alone; untracked: matches whose other
// feature has no track or whose track is rejected (through a feature
// match: rejected and not weak).
struct TrackTally {
    std::uint32_t weak = 0;
    std::uint32_t marked = 0;
    std::uint32_t untracked = 0;
    std::uint32_t trusted = 0;
    std::uint32_t supporting = 0;
};

// What a collection appended: the items from control matches come first.
struct TrackCollection {
    std::uint32_t weak = 0;
    std::uint32_t marked = 0;
    std::uint32_t untracked = 0;
    std::uint32_t trustedItems = 0;
    std::uint32_t totalItems = 0;
};

// One 2-D/3-D correspondence of an image: the point's position, the own
// feature's (x, y, 1) and, in the caller bytes, the own feature and the
// point (see poseCorrespondenceFeature / poseCorrespondencePoint).
using PoseCorrespondenceList = GrowableArray<PoseCorrespondence>;
SfmFeature* poseCorrespondenceFeature(const PoseCorrespondence& item);
SfmPoint* poseCorrespondencePoint(const PoseCorrespondence& item);

// Recomputes a stale point's flags and position from its observations.
HRESULT refreshTrack(EngineThreadState& state, SfmPoint* point);

// Per-match counts over one pair, no stamps.
HRESULT countPairTracks(EngineThreadState& state, const SfmCameraPair& pair, const SfmCamera* image,
                        TrackTally* tally);

// Over every listed pair that contains the image, each track counted once
// (its pass stamp takes `stamp`); holds the component's lock stripe.
HRESULT stampImageTracks(SfmEngine& engine, EngineThreadState& state, const SfmCamera* image,
                         const SfmComponent* component, std::int32_t stamp, std::uint64_t count,
                         SfmCameraPair* const* pairs, TrackTally* tally);

// As stampImageTracks without the lock, appending one item per newly
// stamped usable track to `items` (which the caller clears when it starts a
// new collection).
HRESULT collectImageTracks(EngineThreadState& state, const SfmCamera* image, std::int32_t stamp,
                           std::uint64_t count, SfmCameraPair* const* pairs, PoseCorrespondenceList& items,
                           TrackCollection* collection);

// Items of one pair, no stamps.
HRESULT collectPairTracks(EngineThreadState& state, const SfmCameraPair& pair, const SfmCamera* image,
                          PoseCorrespondenceList& items, TrackCollection* collection);

struct ReprojectionCheck {
    std::uint32_t trustedPassed = 0;
    std::uint32_t trustedTested = 0;
    std::uint32_t passed = 0;
    std::uint32_t tested = 0;
};

// Projects the other tracks of the pair into the image's working camera;
// a track beyond `threshold` (squared pixels) is triangulated again with the
// own feature added and fails when its largest error still exceeds it.
HRESULT checkPairReprojection(EngineThreadState& state, const SfmCamera* image, const SfmCameraPair& pair,
                              float threshold, ReprojectionCheck* check);

// Moves the pairs that contain the image and are not flagged 0x10 to the
// front (in order of discovery) and returns how many there are.
std::uint64_t partitionPairsOfImage(const SfmCamera* image, std::uint64_t count, SfmCameraPair** pairs);

} // namespace vm
