// The "Selected input" panel of the main window's settings stack: the
// properties of the selected inputs in one panel, with the registration
// results of the inputs in a component merged over them (a value shows
// only where every input agrees).
//
// A panel either follows the application's input selection (one
// process-wide slot, announced with kInputSelectionChangedEvent at every
// change) or shows its own set of inputs, optionally bound to one
// component. Pinning a following panel takes the current selection (and
// the current component) over as its own; pinning a panel that has its own
// set replaces the set by the current selection. Either way the pin button
// goes (style bit 8).
//
// The row table follows the kind of the shown inputs; every edit is one
// input edit command (or, for the two component rows, one camera-property
// command) over the shown set. User-interface thread only.
#pragma once

#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/selection_tool_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr GUID kInputPropertiesPanelKind = makeGuid("481EBE3D-27C0-4DE7-BDAF-9780E344825E");
// Announced with the id-set kind as data at every change of the
// application's input selection.
inline constexpr std::uint32_t kInputSelectionChangedEvent = 0x5007;
// The events the panel answers: one input changed (data its id, null for
// any), the panel's title is stale, the current component changed, a
// component was removed or changed (data its index).
inline constexpr std::uint32_t kInputPropertiesInputChanged = 0x5100;
inline constexpr std::uint32_t kInputPropertiesTitleStale = 0x50004;
inline constexpr std::uint32_t kInputPropertiesCurrentComponent = 0x5012;
inline constexpr std::uint32_t kInputPropertiesComponentChanged = 0x5014;
// A component was removed: a panel whose component is gone (or that shows
// the current component while there is none) closes.
inline constexpr std::uint32_t kInputPropertiesComponentRemoved = 0x5015;
// The panel's pin button.
inline constexpr std::uint32_t kPanelPinStyle = 0x8;
inline constexpr std::int32_t kPanelCloseButton = 1;
inline constexpr std::int32_t kPanelPinButton = 2;

// The application's input selection (a reference in `out`; null when
// there is none).
HRESULT getGlobalInputSelection(ICameraSet** out);
// Replaces it (null releases it) and announces the change through
// `services` (when it has events).
void setGlobalInputSelection(const AppServices& services, ICameraSet* inputs);

// The title of a panel with its own set, from the file names in set
// order: "Selected input" without a set, the name of one input, else the
// count followed by the names, cut after five with ", ...".
std::u16string ownInputsTitle(const std::vector<std::u16string>& names, bool hasSet);
// The title of a following panel for a selection of `count` inputs (-1:
// no selection).
std::u16string followingInputsTitle(std::int64_t count);

class InputPropertiesPanel final : public ComObject<InputPropertiesPanel, IPanelContentSource, IPanelListener>,
                                   public SelectionToolBase {
public:
    InputPropertiesPanel() : SelectionToolBase(AppServices{}) {}
    // A following panel makes `inputs` the application's input selection
    // (announcing it); otherwise the panel keeps `inputs` and `component`
    // as its own. Then the values are filled.
    HRESULT init(const AppServices& services, ICameraSet* inputs, IComponentEntry* component, bool follow);

    bool following() const { return following_; }
    // The inputs shown: the own set, or the application's selection.
    Holder<ICameraSet> shownInputs() const;
    HRESULT title(std::u16string& out);
    const SettingsRowTable* rowTable() const;
    HRESULT refresh() override;

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return getValueSource(out); }
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return rowTable(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<InputPropertiesPanel, IPanelContentSource, IPanelListener>;
    ~InputPropertiesPanel() override = default;

    Holder<IComponentEntry> shownComponent() const;
    // Refills; a panel without its pin button also takes its new title.
    HRESULT refill(IStackPanel* panel, bool* redraw);
    void refreshTitle(IStackPanel* panel);
    void pin(IStackPanel* panel);
    bool componentGone() const;
    HRESULT closeIfComponentGone(IStackPanel* panel);

    bool following_ = false;
    bool closePosted_ = false;
};

HRESULT createInputPropertiesPanel(InputPropertiesPanel** out, const AppServices& services, ICameraSet* inputs,
                                   IComponentEntry* component, bool follow);

// Opens the following panel for `inputs` in the settings stack (through a
// main-queue task); an empty or missing set hides it instead.
HRESULT showInputProperties(const AppServices& services, ICameraSet* inputs, IComponentEntry* component);
// Releases the application's input selection (announcing it) and closes
// the panel.
HRESULT hideInputProperties(const AppServices& services);

} // namespace vm
