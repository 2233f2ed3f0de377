// The controller of the "Unwrap Tool" panel. The panel edits a copy of the
// per-user settings whose keys begin with "unwrapTool_" (the prefix
// removed); each edit is written back under its prefixed key and a save of
// the settings is requested at once, so an edit survives a crash. The
// panel shows the active model's optimal texel size, which needs the
// model's unwrap statistics: while they are missing (or were measured for
// another large-triangle threshold) "unwrapButtonDisabled" is 1, the
// statistics are computed in the background, and the model-changed event
// that follows refreshes the panel.
//
// Qt-free; user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/tools/tool_panel_hooks.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <memory>

namespace vm {

inline constexpr std::int32_t kUnwrapPanelTitle = 4709;

inline constexpr char16_t kUnwrapToolPrefix[] = u"unwrapTool_";
inline constexpr char16_t kUnwrapButtonDisabledKey[] = u"unwrapButtonDisabled";
inline constexpr char16_t kUnwrapOptimalTexelSizeKey[] = u"unwrapOptimalTexelSize";
inline constexpr char16_t kUnwrapMaxTexResolutionKey[] = u"unwrapMaxTexResolution";
inline constexpr char16_t kUnwrapLargeTriangleThrKey[] = u"unwrapLargeTriangleRemovalThr";
inline constexpr char16_t kUnwrapFillTexturesKey[] = u"unwrapFillTextures";
inline constexpr char16_t kUnwrapUnitsNameKey[] = u"unwrapCsUnitsLongName";

// The rows the controller tells apart.
inline constexpr std::uint32_t kUnwrapCalcRow = 4096;
inline constexpr std::uint32_t kUnwrapMaxTexResolutionRow = 12360;

// The live controllers; the panel counts as open while one lives.
std::uint32_t unwrapToolPanelCount();

class UnwrapToolPanel {
public:
    // A controller over the per-user store of `services`: the copy taken,
    // the model-tool coordinate system written into it and the panel
    // refreshed. Any failing step fails the creation (E_UNEXPECTED
    // without a per-user store; the refresh's code without an active
    // model).
    static HRESULT create(std::unique_ptr<UnwrapToolPanel>* out, const AppServices& services, ToolPanelHooks hooks);

    UnwrapToolPanel(const UnwrapToolPanel&) = delete;
    UnwrapToolPanel& operator=(const UnwrapToolPanel&) = delete;
    ~UnwrapToolPanel();

    // The copy the rows edit, with a reference (E_POINTER; E_FAIL when
    // there is none).
    HRESULT getToolSettings(IPropertySet** out);
    // The store the edits are written back to (borrowed).
    IPropertySet* sourceSettings() const { return source_.get(); }
    // The optimal texel size read at the last refresh (model units).
    double optimalTexelSize() const { return optimal_; }

    // A null key does nothing. The key's value is written back, the save
    // requested; row 4096 then starts the unwrap of the active model with
    // the copy (nothing without an active model).
    HRESULT onValueChanged(const char16_t* key, std::uint32_t rowId);
    // The events the panel hears; the codes of the class comment.
    HRESULT onAppEvent(std::uint32_t code, void* data);
    // Re-reads the active model's statistics into the copy.
    HRESULT refresh();

private:
    explicit UnwrapToolPanel(const AppServices& services, ToolPanelHooks hooks);
    HRESULT init(IPropertySet* source);
    HRESULT writeBack(const char16_t* key);
    HRESULT refreshOrClose();
    HRESULT replaceSource(IPropertySet* replacement);

    AppServices services_;
    ToolPanelHooks hooks_;
    Holder<IPropertySet> tool_;
    Holder<IPropertySet> source_;
    double optimal_ = 0.0;
};

} // namespace vm
