// The smoothing tool behind its settings-stack panel: the settings store
// its rows edit (appConfig, followed when replaced) and the button's
// action, which checks the active model, asks the selection question,
// reads the four smoothing values and posts the smoothing job.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/tools/model_tool_settings.h"

#include <cstdint>

namespace vm {

class SmoothingTool {
public:
    SmoothingTool();
    ~SmoothingTool();
    SmoothingTool(const SmoothingTool&) = delete;
    SmoothingTool& operator=(const SmoothingTool&) = delete;

    // Keeps the services and the store; E_UNEXPECTED without a store.
    HRESULT init(const AppServices& services, IPropertySet* settings);
    ModelToolSettings& settings() { return settings_; }

    // Only the button row with a key acts. Without an active model the box
    // "A model must be selected." (S_FALSE); a refused selection question
    // stops silently (S_FALSE); otherwise the job over the active model is
    // posted to the processing queue.
    HRESULT runSmoothAction(const char16_t* key, std::uint32_t rowId);

    static std::uint32_t liveCount();

private:
    LiveToolCount counted_;
    AppServices services_;
    ModelToolSettings settings_;
};

} // namespace vm
