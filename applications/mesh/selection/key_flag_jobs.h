// The two passes that grow a vertex selection to whole connected
// components through the part key map: the gather pass flags the keys of
// every part's selected vertices and their global keys, the global flags
// are spread back into every part's keys, and the scatter pass writes the
// rows of the vertices whose keys are flagged. A part whose keys are all
// or none flagged is not loaded by either pass.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_key_map.h"

#include <cstdint>
#include <vector>

namespace vm {

struct ModelProcessor;

struct SelectionKeyFlags {
    struct Part {
        std::uint8_t nothingSelected = 0;
        std::uint8_t everythingSelected = 0;
        // One per key of the part.
        std::vector<std::uint8_t> flags;
    };
    Holder<IPartKeyMap> map;
    std::vector<Part> parts;
    // One per global key; set to 1 by several gather jobs at once (relaxed
    // atomic stores), read once the pass has ended.
    std::vector<std::uint8_t> global;
};

// Per part one clear flag per key, one clear flag per global key.
// E_INVALIDARG without a map.
HRESULT initSelectionKeyFlags(SelectionKeyFlags& flags, IPartKeyMap* map);
// Flags every key whose global key is flagged, then recomputes each part's
// nothing-selected and everything-selected bytes.
HRESULT spreadGlobalKeyFlags(SelectionKeyFlags& flags);

// E_INVALIDARG for a null processor, input or key flags.
HRESULT createKeyFlagGatherJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor,
                               IVertexSelectionParts* input, SelectionKeyFlags* flags);
// E_INVALIDARG for a null processor, key flags or output.
HRESULT createKeyFlagScatterJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor,
                                SelectionKeyFlags* flags, ISelectionSet* output);

// One gather job for every part with neither byte set.
HRESULT gatherSelectionKeys(ModelProcessor& processor, IVertexSelectionParts* input, IProgressReportCallback* progress,
                            SelectionKeyFlags& flags);
// One scatter job for every part.
HRESULT scatterSelectionKeys(ModelProcessor& processor, SelectionKeyFlags& flags, IProgressReportCallback* progress,
                             ISelectionSet* output);

} // namespace vm
