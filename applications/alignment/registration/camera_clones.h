// Clone cameras: a spare camera record that stands in a component for a
// camera (its root) with copies of some of its features. Clones are made
// when a window is cut loose from its component and when a camera that
// belongs to one component is registered into another; after the adjustment
// that needed them they are folded back: their observations return to the
// root camera's features and points, their pairs are released or handed to
// the root camera, their feature links move to the root camera and the
// record goes back to the engine's free camera list.
//
// Feature links remember a correspondence whose point was cut at a window
// border; once both cameras share a window number again they become a
// point. Everything here that changes shared records runs under the
// engine's main lock (cloneCamera and the release operations take it
// themselves; the lock is re-entrant).
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/engine/pair_graph.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// The text reported when no spare camera record is left.
inline constexpr char16_t kNoFreeCameraMessage[] = u"Internal error MSS_STR001";

// Pair flags of clones: the link pair between a camera and its clone, and
// a pair made for a clone that stands for an original pair.
inline constexpr std::uint32_t kPairCloneLink = kPairChained;
inline constexpr std::uint32_t kPairMadeForClone = kPairStandsFor;
// Correspondence flags of a clone's copies: a kept match, a control match.
inline constexpr std::uint32_t kCloneMatchFlags = 0x4000;
inline constexpr std::uint32_t kCloneControlMatchFlags = 0x1004000;
// A pair's flag while its matches feed a clone.
inline constexpr std::uint32_t kPairFedClone = 0x20000;

// A spare record that copies the source's size, input (one reference),
// calibration, window number and root; E_UNEXPECTED with an internal-error
// report when no spare is left (nothing changes).
HRESULT cloneCamera(SfmEngine& engine, SfmCamera* source, SfmCamera** out);
// The record becomes free: features and input released, back on the list.
void freeCameraClone(SfmEngine& engine, SfmCamera* clone);
// Folds a clone (already out of its component's camera list) back into its
// root camera and frees it. The caller holds the main lock.
HRESULT mergeCloneIntoSource(SfmEngine& engine, SfmCamera* clone);
// The camera's links whose partner camera has the same window number
// become points; the others stay. The caller holds the main lock.
HRESULT resolveFeatureLinks(SfmEngine& engine, SfmCamera* camera);
// Folds back the first r cameras of the array (clones of component C),
// then resolves the links of the first n.
HRESULT releaseWindowClones(SfmEngine& engine, std::uint32_t r, std::uint32_t n, SfmCamera* const* cameras,
                            SfmComponent* component);
// Resolves the links of every camera of C and folds back its clones; C's
// clone count becomes 0.
HRESULT releaseComponentClones(SfmEngine& engine, SfmComponent* component);

// Two links joining features a and b, at the heads of their cameras' link
// lists. The caller holds the main lock.
HRESULT addFeatureLink(SfmEngine& engine, SfmFeature* a, SfmFeature* b);

// Gives the clone its copies of the source's listed records: `features`
// become its feature array in list order, `controls` (feature records of
// control observations) its control-observation array, numbered after the
// features. Each copy names the clone, keeps the source record's point
// link and carries as root index the source record's root index when the
// source is a clone, else the source record's own index. Control copies
// are in no control point's observation list. E_OUTOFMEMORY leaves the
// clone as it was.
HRESULT giveCloneCopies(SfmEngine& engine, SfmCamera* source, SfmCamera* clone, SfmFeature* const* features,
                        std::uint64_t featureCount, SfmFeature* const* controls, std::uint64_t controlCount);

// The clone's measured depths: those of the listed features, then those
// of the control observations whose index lies below the source's depth
// count, which move to the front of the control list (`controls` is
// reordered). The clone owns the table; its working block points at it
// with weight 1. E_OUTOFMEMORY leaves the clone without depths.
HRESULT copyMeasuredDepths(SfmCamera* source, SfmCamera* clone, SfmFeature* const* features,
                           std::uint64_t featureCount, SfmFeature** controls, std::uint64_t controlCount);

// Takes both halves of a link out of their cameras' link lists and puts
// them on the engine's free list. The caller holds the main lock.
void dropFeatureLink(SfmEngine& engine, SfmCamera* camera, FeatureLink* link);

// A pair record outside the pair map, with a pair's initial values,
// `first` and `second` as given, the flags, one reference, linked into both
// cameras' pair lists. The caller holds the main lock.
HRESULT makeClonePair(PairGraph& pairGraph, SfmCamera* first, SfmCamera* second, std::uint32_t flags,
                      SfmCameraPair** out);

// The pose a registration found for a camera.
struct ClonePose {
    Matrix3 rotation;
    Vector3 translation;
    CameraIntrinsics intrinsics;
};

// Adds a clone of camera B (which belongs to another component) to the
// component with the given pose. The first `registering` pairs registered
// B: the clone gets a pair standing for each; all `count` pairs give the
// clone copies of B's features in their control and kept inlier matches,
// and a correspondence per such match (the copy in B's place) on the
// thread's list, to be linked into points by the caller.
HRESULT registerCameraClone(SfmEngine& engine, EngineThreadState& thread, SfmComponent* component, SfmCamera* b,
                            const ClonePose& pose, std::uint32_t registering, std::uint32_t count,
                            SfmCameraPair* const* pairs, SfmCamera** out);

} // namespace vm
