// The properties panel of the selected distance constraints in the main
// window's settings stack: name, enable flag, end points, the defined
// values and, for a distance, the distance between its two end points as
// the current reconstruction places them, in units of the work coordinate
// system, or the reason it cannot be given.
//
// A panel either follows the application's current constraint set (one
// process-wide slot, announced with 0x5007 and the constraint-set kind at
// every opening and closing, without data when a closed or pinned panel
// lets it go) or shows a set of
// its own. Pinning takes the current set over as its own (a following
// panel also empties the slot); the title then names the constraints.
//
// The row table follows the type of the shown constraints; every edit is
// one undoable constraint edit over the shown set. User-interface thread
// only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <string>

namespace vm {

inline constexpr GUID kDistanceConstraintPanelKind = makeGuid("5D3286AE-F24F-4827-8CE2-4CFEF00E9EA4");
inline constexpr std::uint32_t kConstraintSelectionChangedEvent = 0x5007;

// The events the panel answers beyond the constraint and measurement
// events of the commands.
inline constexpr std::uint32_t kConstraintPanelComponentChanged = 0x5014;
inline constexpr std::uint32_t kConstraintPanelSettingChanged = 0x5500;
inline constexpr std::uint32_t kConstraintPanelLanguageChanged = 0x50004;

// Row ids, which are also the edit kinds of the constraint edit.
enum ConstraintPanelRow : std::uint32_t {
    kConstraintRowName = 1,
    kConstraintRowEnabled = 3,
    kConstraintRowPointA = 10,
    kConstraintRowPointB = 11,
    kConstraintRowValue = 20,
    kConstraintRowSecondValue = 21,
    kConstraintRowActualValue = 30,
    kConstraintRowActualMessage = 32,
    kConstraintRowSystem = 33,
};

// The application's current constraint set (a reference in `out`; S_FALSE
// and null when there is none).
HRESULT getCurrentConstraintSelection(IConstraintSet** out);
// Replaces it (null empties it) and announces the change through
// `services` when it has events, with the constraint-set kind as data.
void setCurrentConstraintSelection(const AppServices& services, IConstraintSet* set);

class DistanceConstraintPanel final
    : public ComObject<DistanceConstraintPanel, IPanelContentSource, IPanelListener, IPanelTextRowCheck> {
public:
    // A following panel makes `set` the current set (announcing it);
    // otherwise the panel keeps `set` as its own. Then the property set is
    // made and filled.
    HRESULT init(const AppServices& services, IConstraintSet* set, bool follow);

    bool following() const { return following_; }
    // The set shown: the own set, else the current set; null for none.
    Holder<IConstraintSet> shownSet() const;
    // Borrowed; null before init.
    IPropertySet* values() const { return values_.get(); }
    // Puts the current set into the panel's own slot (with a reference,
    // releasing what the slot held); no current set leaves the slot empty.
    void pinCurrentDistanceConstraintSet();

    // Fills the property set from the shown constraints; E_FAIL (and an
    // empty property set) without a set.
    HRESULT refresh();
    std::u16string title() const;
    const SettingsRowTable* rowTable() const;

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return rowTable(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

    // --- IPanelTextRowCheck: an end point must name a control point, a
    // defined distance must not be negative. ---
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

private:
    friend class ComObject<DistanceConstraintPanel, IPanelContentSource, IPanelListener, IPanelTextRowCheck>;
    ~DistanceConstraintPanel() override = default;

    HRESULT refreshAndAnnounce(IStackPanel* panel, bool* redraw);
    void retitle(IStackPanel* panel, bool* redraw);
    HRESULT closeHost(IStackPanel* panel);
    bool dependsOnPoint(std::uint32_t pointId) const;
    bool dependsOnMeasurements(IMeasurementSet* measurements) const;

    AppServices services_;
    Holder<IConstraintSet> own_;
    Holder<IPropertySet> values_;
    bool following_ = false;
    bool closePosted_ = false;
};

// E_POINTER for a null out; E_OUTOFMEMORY; a failed initialisation
// releases the panel and is returned.
HRESULT createDistanceConstraintPanel(DistanceConstraintPanel** out, const AppServices& services, IConstraintSet* set,
                                      bool follow);

// Opens the following panel for `set` in the settings stack through a
// main-queue task; an empty or missing set closes it instead.
HRESULT openConstraintPanel(const AppServices& services, IConstraintSet* set);
// Empties the current set (announcing it) and closes the panel.
HRESULT closeConstraintPanel(const AppServices& services);

} // namespace vm
