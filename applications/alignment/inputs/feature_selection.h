// Feature reuse: which of an input's features a run keeps when it
// continues from earlier components. The table holds one FeatureSelection
// per input of the front end: the features collected for it (whole
// records, from components that observed them or stored them) and the
// wanted feature indexes still to be read from the input's own arrays.
// Loading then leaves each selected input with exactly its selected
// features, kind 7 pointing back to the detected feature.
//
// The table is filled on the feeding thread; during the parallel loading
// each thread touches only the record of its own input and its own scratch.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>

namespace vm {

// Input flags choosing the reuse mode.
inline constexpr std::uint32_t kInputReusePositions = 0x10; // mode 1
inline constexpr std::uint32_t kInputReuseDescriptors = 0x20; // mode 2
// Feature indexes read from component files are accepted below this bound
// (far beyond any detector output).
inline constexpr std::uint32_t kFeatureIndexLimit = 1u << 24;

struct SelectedFeature {
    SelectedFeature* next;
    std::uint8_t descriptor[48];
    float x, y;
    std::int32_t scanValue;
    std::int32_t scaleBits;
    std::int32_t colour;
    std::int32_t featureIndex;
};

struct WantedIndex {
    WantedIndex* next;
    std::uint32_t featureIndex;
};

// One input's record.
struct FeatureSelection {
    SelectedFeature* collected;
    WantedIndex* wanted;
    DetectorSettings settings;
    std::uint8_t inUse;
    std::int32_t mode; // 0 no reuse, 1 positions, colours and scan values, 2 also scales and descriptors
};
static_assert(sizeof(FeatureSelection) == 40);

// 0, 1 or 2 from the input flags.
std::int32_t selectionMode(std::uint32_t inputFlags);

// Whether two detector settings are the same (compared as two 64-bit words).
bool sameDetectorSettings(const DetectorSettings& a, const DetectorSettings& b);

// A thread's loading scratch: a stamp per feature index and its nodes.
struct FeatureLoadScratch {
    CountedBuffer<std::uint32_t> stamps;
    std::uint32_t stamp = 0;
    ChunkedArray<SelectedFeature, 4096> nodes;

    // Sizes the stamps for indexes 0..largest (zeroed).
    HRESULT init(std::int32_t largest);
    // A fresh stamp value (the stamps are cleared when it wraps).
    std::uint32_t nextStamp();
};

class FeatureSelectionTable {
public:
    FeatureSelectionTable() = default;
    FeatureSelectionTable(const FeatureSelectionTable&) = delete;
    FeatureSelectionTable& operator=(const FeatureSelectionTable&) = delete;
    ~FeatureSelectionTable() { freeBlock(selections_); }

    // One zeroed record per front-end input, its mode from the input flags.
    HRESULT init(ISfmPipeline* frontEnd, const DetectorSettings& defaults);

    // A run component's camera records and per-camera detector settings:
    // with equal counts, each record using its input claims the input with
    // its settings (differing settings end the reuse); with other counts
    // every input the records name loses its reuse. E_INVALIDARG for an
    // input index not below the input count.
    HRESULT claimInputs(const CameraRecord* records, std::uint32_t recordCount, const DetectorSettings* settings,
                        std::uint32_t settingsCount);

    // The observations of the component's points: mode 2 inputs want the
    // feature index, mode 1 inputs collect the observation. Observations of
    // an unknown camera, an input not below the count, or a feature index
    // not below kFeatureIndexLimit are skipped. `scanOnly` takes mode 1 only.
    HRESULT collectObservedFeatures(const CameraRecord* records, std::uint32_t recordCount, const TrackPoint* points,
                                    std::uint32_t pointCount, bool scanOnly);

    // The stored features of a component of laser-scan cameras, for the
    // mode 2 inputs: camera i's range (first, count) of the keypoints.
    // E_INVALIDARG for a range beyond the stored count or descriptors that
    // are not 48 bytes.
    HRESULT collectStoredFeatures(const CameraRecord* records, std::uint32_t recordCount,
                                  const std::int32_t* ranges /* first, count per camera */,
                                  const std::uint8_t* keypoints /* 24 bytes each */, const std::uint8_t* descriptors,
                                  std::uint64_t storedCount, std::int32_t descriptorSize);

    std::uint32_t count() const { return count_; }
    FeatureSelection& operator[](std::uint32_t i) { return selections_[i]; }
    const DetectorSettings& defaults() const { return defaults_; }
    std::int32_t largestIndex() const { return largestIndex_; }
    bool hasSelections() const { return selections_ != nullptr; }

    HRESULT pushWanted(std::uint32_t input, std::uint32_t featureIndex);
    HRESULT pushSelected(std::uint32_t input, const SelectedFeature& feature);

private:
    bool usesInput(const CameraRecord& r) const;
    FeatureSelection* selections_ = nullptr;
    std::uint32_t count_ = 0;
    DetectorSettings defaults_{};
    std::int32_t largestIndex_ = 0;
    ChunkedArray<WantedIndex, 65536> wanted_;
    ChunkedArray<SelectedFeature, 4096> nodes_;
};

// The selection's settings of an input when its record is in use with a
// reuse mode, else the table's defaults.
const DetectorSettings& loadingSettings(FeatureSelectionTable& table, std::uint32_t input);

// Whether the input must be detected: no selection in use, or a mode 2 (or
// laser-scan) input wanting an index that is not collected.
bool selectionNeedsDetection(FeatureSelectionTable& table, FeatureLoadScratch& scratch, ISfmInput* input);

// Completes the input's collected list from its own arrays (wanted indexes
// not yet collected; a wanted index beyond the arrays is dropped) and then
// applies the selection. S_FALSE when the input has no selection in use.
HRESULT collectSelectedFeatures(FeatureSelectionTable& table, FeatureLoadScratch& scratch, ISfmInput* input);

// Replaces the input's arrays by those of its collected features, each
// distinct index once, in list order; kind 7 holds the original indexes.
HRESULT applyFeatureSelection(FeatureSelectionTable& table, FeatureLoadScratch& scratch, ISfmInput* input);

} // namespace vm
