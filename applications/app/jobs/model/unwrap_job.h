// The unwrap jobs: the model gets texture coordinates on pages of a fitted
// size (the default job, with checkerboard placeholder pages) or by the
// older algorithm ("unwrapUseLegacyUnwrapAlgorithm"). Both run the model's
// unwrap statistics inline when they are missing or were computed for
// another large-triangle threshold, store the unwrap figures in the model,
// announce 0x5092 {entry, model}, mark the project modified and show the
// model.
//
// Threads: the start functions run on any thread; the jobs on the
// processing thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/model/unwrap_layout.h"
#include "applications/core/tasks/task.h"
#include "applications/document/model/model_document.h"

namespace vm {

// The texturing style the model information shows as "Unwrap
// (checkerboard)".
inline constexpr std::uint32_t kTexturingStyleCheckerboard = 4;

// The unwrap settings of `settings` (see readUnwrapSettingValues; clamped
// values are logged) with the custom sizes turned into model units by the
// model, and the job the application settings choose. E_INVALIDARG for
// missing queues or settings stores, a null store or model; a failed
// conversion creates nothing.
HRESULT readUnwrapSettings(const AppServices& services, IPropertySet* settings, IModelDocument* model, ITask** out);

HRESULT createUnwrapJob(ITask** out, const AppServices& services, const UnwrapSettings& settings,
                        IModelDocument* model);
HRESULT createLegacyUnwrapJob(ITask** out, const AppServices& services, const UnwrapSettings& settings,
                              IModelDocument* model);

// The job for `model`, or the active model when null; without one "Model
// not selected." goes to the progress sink and the answer is the failure.
// `submit` false returns the job in `out` instead of queueing it (the
// batch runs it in its own step).
HRESULT startUnwrap(const AppServices& services, IPropertySet* settings, IModelDocument* model, bool submit,
                    ITask** out);

} // namespace vm
