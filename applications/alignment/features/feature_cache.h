// The per-input steps that give an alignment input its detected features,
// shared by background detection and the engine's loading: detect and store
// (with the input and in the project's disk cache), make sure the cache
// holds them, and make sure the input holds them (from the cache when it
// has a usable entry, otherwise by detecting).
//
// Stored features are recognised by the detector's settings hash, which the
// input takes as its content tag and so becomes part of its cache key. The
// cache is the front end's disk cache; a null cache, one without file
// entries or a disabled one means "no cache". Cache entries are kind 1,
// named by the input, without sub-key.
//
// The caller owns the input and the detector for the call; the detector
// belongs to the calling thread. Two threads may work on different inputs.
#pragma once

#include "applications/alignment/features/feature_detector.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kFeatureCacheEntryKind = 1;

// Where ensureFeatures found the input's features.
enum class FeatureOrigin : std::int32_t { Cache = 0, Detected = 1 };

// Detects on the input's image file (feature scale 3 for laser scans),
// tags the input with the settings hash, replaces its arrays with the
// detector's and writes them to the cache entry (a failed write removes
// the entry again). The open, detection, store or cache failure is returned.
HRESULT detectAndStoreFeatures(IDiskCache* cache, ISfmInput* input, IFeatureDetector* detector);

// The store half of detectAndStoreFeatures: tags the input with the
// detector's settings hash and replaces its arrays with the detector's last
// ones (stopping at the first failure).
HRESULT storeDetectedFeatures(ISfmInput* input, IFeatureDetector* detector);

// Makes sure the cache holds the input's features for this detector
// (detecting when it does not), and leaves no arrays with the input.
// `detected` (optional) tells whether a detection ran.
HRESULT prepareFeaturesInBackground(IDiskCache* cache, ISfmInput* input, IFeatureDetector* detector,
                                    bool* detected = nullptr);

// Makes sure the input holds positions, colours, scales and descriptors of
// this detector: read from the cache entry, or detected when the entry is
// missing, damaged or holds arrays of other element sizes.
HRESULT ensureFeatures(IDiskCache* cache, ISfmInput* input, IFeatureDetector* detector,
                       FeatureOrigin* origin = nullptr);

// Whether the input holds the detector's four kinds with their element
// sizes (8, 4, 4 and 48 bytes) and one count.
bool holdsDetectedFeatures(ISfmInput* input);

// Reads an entry ('MIBT' block) into the input and keeps it only when it
// holds the detector's four kinds as holdsDetectedFeatures requires; S_FALSE
// (arrays dropped) for an entry that reads but does not qualify, the read's
// error for one that does not read.
HRESULT readCachedFeatures(ISfmInput* input, IStream* stream);

} // namespace vm
