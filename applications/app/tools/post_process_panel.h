// The "PostProcess Tool" and "Close Holes Tool" panels of the settings
// stack, as data and callables: their rows (headed by the panels'
// identities), the controllers that turn a pressed button into its job,
// and the settings store each controller keeps, which follows a replaced
// per-user store. The panels themselves belong to the window layer.
//
// The post-process rows share keys ("mvsPptClean" is both clean buttons),
// so a press is told apart by its row id alone.
//
// User-interface thread only; the live counts are read by the ribbon's
// update rules.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/markers/marker_detection_tool.h"
#include "applications/app/tools/model_tool_settings.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vm {

inline constexpr GUID kPostProcessPanelId = makeGuid("23DBC2E8-08A6-4D5E-8AEC-57FD992461F9");
inline constexpr GUID kCloseHolesToolId = makeGuid("867F98DA-DFBA-4512-B2C1-4EC630745C3A");

// The post-process rows.
inline constexpr std::uint32_t kPostProcessTargetTrianglesRow = 8196;
inline constexpr std::uint32_t kPostProcessCleanInPlaceRow = 8202;
inline constexpr std::uint32_t kPostProcessCloseHolesRow = 8203;
inline constexpr std::uint32_t kPostProcessUndercutRow = 8204;
inline constexpr std::uint32_t kPostProcessInspectTopologyRow = 8205;
inline constexpr std::uint32_t kPostProcessDuplicateRow = 8206;
inline constexpr std::uint32_t kPostProcessCleanToNewRow = 8207;
inline constexpr std::uint32_t kPostProcessUnwrapCheckRow = 8209;
// The close-holes rows; the button's row id is its action code.
inline constexpr std::uint32_t kCloseHolesMaxEdgesRow = 8192;
inline constexpr std::uint32_t kCloseHolesActionRow = 8193;

inline constexpr char16_t kCloseHolesMaxEdgesKey[] = u"chtpMaxEdgesCount";
// The hole limit of the post-process panel's own button.
inline constexpr std::int32_t kPostProcessHoleLimit = 1024;

// Eight rows: the crash button of the original panel is left out, since one
// click would end the program and lose unsaved work.
const ToolPanelDescriptor& postProcessPanelDescriptor();
// The hole limit (unsigned 3 to 1000000, default 1024) and the button.
const ToolPanelDescriptor& closeHolesPanelDescriptor();

// Keeps a settings store with a reference, and follows it when the
// per-user store is replaced (0x520A {old, new} whose old store is the
// kept one).
class KeptSettingsStore {
public:
    // E_UNEXPECTED without a store.
    HRESULT bind(IPropertySet* store);
    IPropertySet* get() const { return store_.get(); }
    // E_POINTER for a null out, E_FAIL without a store.
    HRESULT copyTo(IPropertySet** out) const;
    // Never handled: `handled` is always cleared.
    void onAppEvent(std::uint32_t code, void* data, bool* handled);

private:
    Holder<IPropertySet> store_;
};

class PostProcessPanel {
public:
    // What the buttons start; each answers its start's result.
    struct Actions {
        // 0 cleans the model in place, 1 into a new model.
        std::function<HRESULT(std::int32_t mode)> clean;
        std::function<HRESULT(std::int32_t maximumEdges)> closeHoles;
        std::function<HRESULT()> undercut;
        std::function<HRESULT()> checkTopology;
        std::function<HRESULT()> duplicate;
        std::function<HRESULT()> unwrapCheck;
    };

    PostProcessPanel() = default;
    PostProcessPanel(const PostProcessPanel&) = delete;
    PostProcessPanel& operator=(const PostProcessPanel&) = delete;

    // Keeps the store and counts the panel as live; E_UNEXPECTED without a
    // store.
    HRESULT init(IPropertySet* store, Actions actions);
    HRESULT getSettingsStore(IPropertySet** out) const { return store_.copyTo(out); }
    // A row's change: nothing without a key; a button row starts its
    // action (S_FALSE for the other rows, the target count among them,
    // which is only stored). E_NOTIMPL for a missing action.
    HRESULT dispatchModelTool(const char16_t* key, std::uint32_t rowId);
    void onAppEvent(std::uint32_t code, void* data, bool* handled) { store_.onAppEvent(code, data, handled); }

    static std::uint32_t liveCount();
    static const GUID& panelId() { return kPostProcessPanelId; }

private:
    KeptSettingsStore store_;
    Actions actions_;
    // Taken by the first init that succeeds.
    std::optional<LiveToolCount> counted_;
};

class CloseHolesToolListener {
public:
    // Runs the close-holes action over the kept store.
    using Action = std::function<HRESULT(IPropertySet* store)>;

    CloseHolesToolListener() = default;
    CloseHolesToolListener(const CloseHolesToolListener&) = delete;
    CloseHolesToolListener& operator=(const CloseHolesToolListener&) = delete;

    // E_UNEXPECTED without a store.
    HRESULT init(IPropertySet* store, Action action);
    HRESULT getSettingsStore(IPropertySet** out) const { return store_.copyTo(out); }
    // Only action 8193 with a sender runs the action (S_FALSE otherwise).
    HRESULT onAction(bool hasSender, std::uint32_t action);
    // 21002 follows a replaced store; never handled.
    void onNotification(std::uint32_t code, void* data, bool* handled) { store_.onAppEvent(code, data, handled); }
    // The listener answers no queries.
    bool onQuery(bool* flag) const
    {
        if (flag)
            *flag = false;
        return false;
    }

    static std::uint32_t liveCount();
    static const GUID& toolId() { return kCloseHolesToolId; }

private:
    KeptSettingsStore store_;
    Action action_;
    // Taken by the first init that succeeds.
    std::optional<LiveToolCount> counted_;
};

// The buttons' jobs over the services: the model tool jobs on the
// processing queue over the active model, the topology and unwrap checks
// on the background queue.
PostProcessPanel::Actions postProcessActions(const AppServices& services);
// The close-holes action (the landed one, with its questions) over the
// services.
CloseHolesToolListener::Action closeHolesToolAction(const AppServices& services);

} // namespace vm
