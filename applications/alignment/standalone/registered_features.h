// The check that the images of an extracted standalone component still
// match the features it was registered with: each camera's feature-table
// entries are filled from the image's detected features, which must sit at
// the registered positions exactly.
#pragma once

#include "applications/alignment/features/feature_detector.h"
#include "applications/core/base/object_model.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/alignment_component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// One entry of a component's feature table, as the 24 stored bytes hold it.
// A scale below 0 marks an entry not filled yet.
struct FeatureTableEntry {
    std::uint32_t colour;
    std::uint32_t featureIndex;
    float scale;
    float x; // normalised image coordinates
    float y;
    std::int32_t scanValue;
};
static_assert(sizeof(FeatureTableEntry) == sizeof(FeatureKeypoint));

inline constexpr float kUnfilledFeatureScale = -1.0f;
inline constexpr std::uint32_t kFeatureDescriptorBytes = 48;

// Fills `count` entries from the input's feature arrays: colour, scale and
// the 48-byte descriptor (into `descriptors`, 48 bytes per entry) of the
// input's feature at the entry's index; the scan value from the input's
// scan array when it has one, else 0. E_INVALIDARG when the input's
// descriptors are not 48 bytes or an array is missing or short; E_FAIL when
// an entry's index is beyond the input's features or its position is not
// exactly the input's, with the entries before it filled.
HRESULT copyRegisteredFeatures(FeatureTableEntry* entries, std::uint8_t* descriptors, ISfmInput* input,
                               std::uint64_t count);

// The position of `name` in `names`, or -1 for a null name or one not
// listed.
std::int32_t findInputGroupIndex(const char16_t* const* names, std::uint32_t count, const char16_t* name);

// Gives the input the features of the settings (from the cache, or
// detected). The default is createFeatureDetector with the settings and
// ensureFeatures with the cache.
using EnsureInputFeatures = HRESULT (*)(IDiskCache* cache, ISfmInput* input, const DetectorSettings& settings);
HRESULT ensureInputFeatures(IDiskCache* cache, ISfmInput* input, const DetectorSettings& settings);

// The message of an image whose features do not sit at the registered
// positions.
inline constexpr char16_t kImageMismatchMessage[] = u"Image '%s' does not match the one that was used in registration.";

// One camera of the check: unless all its `count` entries are filled,
// ensures the input's features and copies them; a mismatch (E_FAIL) is
// reported through the progress sink's error operation with code 1 and
// answered with E_FAIL, the entries left unfilled. The input's arrays are
// released afterwards.
HRESULT checkRegisteredImage(IDiskCache* cache, EnsureInputFeatures ensure, ISfmInput* input,
                             const DetectorSettings& settings, FeatureTableEntry* entries,
                             std::uint8_t* descriptors, std::uint64_t count, IProgressReportCallback* progress);

} // namespace vm
