// The main frame's side of the settings stack: whether a requested panel is
// already shown, refreshing or replacing it, creating new panels at the top
// of the stack, scrolling to them, closing them, and sizing the stack's row
// in the settings column. Requests come from open-panel tasks on the main
// queue, so all of this runs on the user-interface thread.
//
// A request names its panel by identity (when not all zero), else by type
// id (when not -1; it is also the string id of the panel's title), else by
// name; see StackPanelKey.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <cstdint>

namespace vm {

// The type id of the selection panel, and of the box selection tool's.
inline constexpr std::int32_t kSelectionPanelTypeId = 4721;
inline constexpr std::int32_t kBoxSelectionPanelTypeId = 4700;
// The flags of the selection panel.
inline constexpr std::uint32_t kSelectionPanelFlags = 27;
// Added to a request's flags when its panel is created: full width while
// it is the stack's first panel.
inline constexpr std::uint32_t kCreatedPanelFlags = 0x1000000;

// A request for a panel.
struct PanelRequest {
    const char16_t* name = nullptr;
    std::int32_t typeId = -1;
    GUID identity{};
    std::uint32_t flags = 0;
    const SettingsRowTable* table = nullptr;
    IPropertySet* store = nullptr;
    IPanelListener* owner = nullptr;
    bool bringIntoView = false;

    StackPanelKey key() const { return StackPanelKey{identity, typeId, name}; }
};

// The settings column of the main window as the stack's row sees it.
class SettingsColumn {
public:
    // The main window's layout number; layout 0 has no settings column.
    virtual std::int32_t layoutNumber() const = 0;
    virtual HRESULT applyLayout(std::int32_t layout) = 0;
    // The heights of the column's first row (pane 0) and of the stack's.
    virtual std::int32_t paneRowHeight() const = 0;
    virtual std::int32_t stackRowHeight() const = 0;
    // The stack's row keeps at least this height; the splitter is laid
    // out again and repainted.
    virtual void setStackRowMinimum(std::int32_t height) = 0;

protected:
    ~SettingsColumn() = default;
};

// Also the host that open-panel tasks reach.
class SettingsStackPanels final : public PanelHost {
public:
    // All borrowed; they outlive this object.
    SettingsStackPanels(PanelStack& stack, SettingsColumn& column, const AppServices& services);

    // PanelHost: the same as the requests below.
    HRESULT openPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                      bool bringToFront) override;
    HRESULT createPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                        bool bringToFront) override;

    // Refreshes a panel of the request's key built on the same row table,
    // else replaces it, else creates one. The refresh's or the creation's
    // result; S_FALSE when nothing had to be created.
    HRESULT openPanel(const PanelRequest& request);
    // Creates the panel at the top of the stack unless one of the key is
    // shown (S_FALSE; with bring-into-view it comes to the top, scrolled
    // into view).
    HRESULT createPanel(const PanelRequest& request);
    // E_UNEXPECTED without a key, E_FAIL when no panel matches.
    HRESULT scrollToPanel(const char16_t* name, std::int32_t typeId, const GUID& identity);
    // Removes (and closes) the panel. E_INVALIDARG for null.
    HRESULT closePanel(IStackPanel* panel);
    // E_FAIL when the stack is empty, the type id is -1 or nothing matches.
    HRESULT closePanelByIdentity(const GUID& identity);
    HRESULT closePanelByType(std::int32_t typeId);
    // By type id when not -1, else by name; -1 when neither finds one.
    std::int32_t findPanelIndex(const char16_t* name, std::int32_t typeId) const;
    bool hasPanel(const char16_t* name, std::int32_t typeId) const { return findPanelIndex(name, typeId) >= 0; }
    bool isBoxSelectionPanelOpen() const { return stack_.findPanelById(kBoxSelectionPanelTypeId) >= 0; }
    // The selection panel: no name, type 4721, flags 27, brought into view.
    HRESULT openSelectionPanel(const GUID& identity, const SettingsRowTable* table, IPropertySet* store,
                               IPanelListener* owner);
    // Lets the stack's row grow (never shrink) to show the top panel: its
    // height + 4, at most 0.3 of the column's two rows, or half of pane 0's
    // row while the stack's row is collapsed.
    void fitSettingsStack();

    // The stack itself, and the content object whose panels it shows (the
    // opened inputs' panels; null for none, held with one reference).
    PanelStack& stack() { return stack_; }
    void setStackContent(IUnknown* content) { content_.retain(content); }
    IUnknown* stackContent() const { return content_.get(); }
    // Lays the stack out, shows the settings column and fits its row.
    void showStackPanels()
    {
        showStack();
        fitSettingsStack();
    }

private:
    // The stack laid out and repainted, and the settings column shown.
    void showStack();
    HRESULT removeMatching(const PanelRequest& request);

    PanelStack& stack_;
    SettingsColumn& column_;
    AppServices services_;
    Holder<IUnknown> content_;
};

// Takes `panel` out of the registered settings stack later, on the main
// queue, so that a panel never leaves the stack inside its own event. Posts
// once: `posted` is set then, and nothing is posted while it is. S_OK
// without a panel or main queue.
HRESULT postSettingsPanelClose(const AppServices& services, IStackPanel* panel, bool& posted);

// Posts an open-mode task by name for `source` (createOpenPanelTaskByName)
// to the main queue. E_UNEXPECTED without queues.
HRESULT postOpenPanelByName(const AppServices& services, const char16_t* name, const GUID& identity,
                            IPanelContentSource* source);

// Closes the registered settings stack's panel of `identity`: S_OK when
// one went, S_FALSE when none did or no stack is registered. Main thread.
HRESULT closeSettingsPanelByIdentity(const GUID& identity);

} // namespace vm
