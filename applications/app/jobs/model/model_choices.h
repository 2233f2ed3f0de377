// Small choices of the model tools: the size factor of a size choice, the
// question whether a tool may work on the active model's selected
// triangles, and the colouring record of a given model.
//
// Threads: the selection question runs on the main thread (it may show a
// box); the others on any thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/model/model_document.h"
#include "applications/mvs/colour/colouring_params.h"

#include <cstdint>

namespace vm {

// 1: 2 base, 2: 4 base, 3: 10 base, 4: 100 base, 5: `custom`, otherwise
// `base`.
double scaleBySizeChoice(std::uint32_t code, double custom, double base);

// False without an active item or when it is not a model. True when the
// current model selection is not one of the active model (the tool works
// on the whole model); otherwise the OK/Cancel box 6645 "Processing Of
// Selection" asks, and only OK gives true.
bool getModelSelectionOfActiveItem(const AppServices& services);

// The colouring record of `model`: its component found by the model's
// component id, the model's part count, the user settings and the scene's
// "reconstruction" node (see readColouringSettings). E_FAIL when no
// component carries the id.
HRESULT readColoringSettingsForModel(const AppServices& services, IModelDocument* model, IProgressReportCallback* sink,
                                     ColouringParams& out);

} // namespace vm
