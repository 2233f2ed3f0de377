// The ground points panel of the main window's settings stack: the
// properties of the selected control points (name, enabled flag, type,
// weight; for ground control and test points the coordinate system and the
// defined position with the position converted into the project's system),
// the actual position and an alignment report over the shown ground
// points. Every edit is one undoable control-point edit over the shown set.
//
// A panel follows the application's current control-point set (one
// process-wide slot, announced with 0x5007 and the control-point kind at
// every change) until its pin button takes the set over as its own.
// User-interface thread only.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/ui/panels/open_panel_task.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr GUID kGroundPointsPanelId = makeGuid("B437071D-1519-4619-8536-31B1F223878E");

// The application's current control-point set (a reference in `out`; null
// and S_FALSE when there is none).
HRESULT getCurrentControlPointSet(IControlPointSet** out);
// Replaces it (null releases it) and announces the change through
// `services` (when it has events).
void setCurrentControlPointSet(const AppServices& services, IControlPointSet* set);

// The system the settings' "CoordinateSystemGroundPointsType" and
// "CoordinateSystemGroundPoints" name, from the context's table.
HRESULT getGroundPointsCoordinateSystem(const AppServices& services, ICoordinateSystem** out);

// Fills `values` (cleared first) with the rows of the points of `ids`
// (ids the store lacks are skipped; the last point's values stay) and the
// report over its ground points. `panelSystem` becomes the system the
// last point resolved (the ground-points system for a tie point, else the
// point's own).
HRESULT fillGroundPointsPanel(const AppServices& services, ISelectionSet* ids, IPropertySet* values,
                              Holder<ICoordinateSystem>& panelSystem);

// One point of a pinned panel's title: its name (empty when it has none)
// and its index in the store.
struct GroundPointTitleEntry {
    std::u16string name;
    std::int32_t index = 0;
};
// The title of a following panel, and of a panel with its own set.
std::u16string followingGroundPointsTitle();
std::u16string ownGroundPointsTitle(const std::vector<GroundPointTitleEntry>& points);

// The number of ground control and test points of the store that yield a
// coordinate system: their own, else the work system `work` (may be null).
std::uint32_t countGeoreferencedGroundPoints(IControlPointStore* store, ICoordinateSystem* work);

class GroundPointsPanel final
    : public ComObject<GroundPointsPanel, IPanelContentSource, IPanelListener, IPanelTextRowCheck> {
public:
    HRESULT init(const AppServices& services);

    bool following() const { return !own_; }
    // The own set, or the current set of a following panel.
    Holder<IControlPointSet> shownSet() const;
    const ICoordinateSystem* panelSystem() const { return system_.get(); }
    IPropertySet* values() const { return values_.get(); }
    HRESULT title(std::u16string& out);
    HRESULT refill();

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override;

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

    // --- IPanelTextRowCheck: a latitude or longitude must read as an angle.
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

private:
    friend class ComObject<GroundPointsPanel, IPanelContentSource, IPanelListener, IPanelTextRowCheck>;
    ~GroundPointsPanel() override = default;

    // Refills, retitles a panel that still has its pin button, and tells
    // the rows.
    HRESULT refresh(IStackPanel* panel, bool* redraw);
    void retitle(IStackPanel* panel);
    void pin(IStackPanel* panel);
    HRESULT postClose(IStackPanel* panel);
    // The system change of row 13: the question and the settings. E_ABORT
    // when the user cancelled.
    HRESULT changeSystem(Holder<IUndoableCommand>& workCommand);

    AppServices services_;
    Holder<IControlPointSet> own_;
    Holder<ICoordinateSystem> system_;
    Holder<IPropertySet> values_;
    bool closePosted_ = false;
};

HRESULT createGroundPointsPanel(GroundPointsPanel** out, const AppServices& services);

// Makes `set` the current control-point set and opens a following panel
// in the settings stack (through a main-queue task).
HRESULT openGroundPointsPanel(const AppServices& services, IControlPointSet* set);
// Releases the current set (announcing it) and closes the panel.
HRESULT closeGroundPointsPanel(const AppServices& services);

} // namespace vm
