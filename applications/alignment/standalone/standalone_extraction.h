// Standalone component extraction: chosen cameras of an aligned component
// become a self-contained alignment component that no longer refers to the
// project's inputs (input index -1; the image paths are its run texts,
// followed by the distinct group names of their inputs, to which each
// camera's group record links by position, -1 without a name). It
// carries copies of the cameras, of the tie points seen by at least two of
// them, and a feature table with the keypoint and descriptor of every kept
// observation, one group record per camera telling its range of the table.
//
// Features come from source components that carry them for the same image
// and detector settings (matched by exact keypoint position), and the rest
// are detected again from the image and checked: an image whose features
// no longer sit at the registered positions is reported ("Image '%s' does
// not match the one that was used in registration.", code 1) and its
// entries stay unfilled; the extraction goes on.
//
// Camera, input and feature indexes read from the component and the sources
// are checked: an unknown input is skipped, a selected camera index beyond
// the component is ignored, an entry that no source can fill goes to
// re-detection.
#pragma once

#include "applications/alignment/standalone/registered_features.h"
#include "applications/core/base/object_model.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct StandaloneContext {
    ISfmPipeline* frontEnd = nullptr; // required: the inputs of the component's cameras
    IDiskCache* cache = nullptr;      // the feature cache, may be null
    EnsureInputFeatures ensure = nullptr; // null: ensureInputFeatures
};

struct StandaloneSummary {
    std::uint32_t cameras = 0;
    std::uint32_t points = 0;
    std::uint64_t observations = 0;
    std::uint64_t filled = 0;     // feature-table entries filled
    std::uint32_t mismatched = 0; // images that did not match
};

// `cameraIndexes` null keeps every camera; duplicates keep a camera once.
// E_INVALIDARG for a null component, front end or out; E_UNEXPECTED when
// the component's per-camera tags do not number its cameras; otherwise the
// first failure (a progress report's failure, such as cancellation,
// included). Image mismatches are not failures: see the summary.
HRESULT extractStandaloneComponent(const StandaloneContext& context, IComponent* component,
                                   std::uint32_t sourceCount, IComponent** sources, std::uint32_t cameraCount,
                                   const std::uint32_t* cameraIndexes, IProgressReportCallback* progress,
                                   IComponent** out, StandaloneSummary* summary = nullptr);

// The stage of the feature filling.
inline constexpr std::uint32_t kStandaloneFeatureStage = 0x10003;

} // namespace vm
