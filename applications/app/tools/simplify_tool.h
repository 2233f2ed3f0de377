// The simplify tool behind its settings-stack panel: the settings store
// its rows edit (appConfig, followed when replaced), the model-tool
// coordinate system written for its two read-only rows, and the button's
// action, which checks the active model, asks the topology and selection
// questions, reads the targets and posts the simplify job.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/tools/model_tool_settings.h"
#include "applications/document/model/model_document.h"
#include "applications/mesh/operations/model_operations.h"

#include <cstdint>

namespace vm {

// The button row of the simplify and smoothing panels.
inline constexpr std::uint32_t kModelToolButtonRow = 4103;

// The targets of the simplification as the settings and the model give
// them: the absolute count for type 0, the percentage for type 1, both
// for any other type; the minimal edge length in the model's units (the
// stored length × the unit factor, taken from component to model units).
// A failing model call answers its code.
HRESULT readSimplifyParams(IPropertySet* settings, IModelDocument* model, ModelSimplifyParams* out);

class SimplifyTool {
public:
    SimplifyTool();
    ~SimplifyTool();
    SimplifyTool(const SimplifyTool&) = delete;
    SimplifyTool& operator=(const SimplifyTool&) = delete;

    // Keeps the services and the store, and writes the model-tool
    // coordinate system into it. E_UNEXPECTED without a store; the
    // coordinate system's failure fails it.
    HRESULT init(const AppServices& services, IPropertySet* settings);
    ModelToolSettings& settings() { return settings_; }

    // Only the button row with a key acts. Without an active model the box
    // "A model must be selected." (S_FALSE); a refused topology or
    // selection question stops silently (S_FALSE); otherwise the job is
    // posted to the processing queue.
    HRESULT readSimplifySettings(const char16_t* key, std::uint32_t rowId);

    static std::uint32_t liveCount();

private:
    LiveToolCount counted_;
    AppServices services_;
    ModelToolSettings settings_;
};

} // namespace vm
