// The "Selected measurement" panel of the main window's settings stack: the
// image a selected control-point measurement lies in, its position in
// pixels and, while its point is triangulated, the point's projection into
// that image with the deviation between the two. Typing a position moves
// the measurement (or validates it while it is only a suggestion), one
// undoable command each.
//
// A panel either follows the application's current measurement set (one
// process-wide slot, announced with 0x5007 at every change) or, once
// pinned, shows its own set. The rows and the edit are shared with the
// "Measurement" panel of an opened measurement (measurement_selection_panel.h).
//
// Pixels: a normalised coordinate x (origin at the image centre, divided by
// the larger side m) shows as the integer part of x·m + w·0.5, computed in
// single precision and cut toward zero; an edited pixel value v goes back
// as (v − w/2) / m. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/ui/panels/open_panel_task.h"

#include <cstdint>
#include <string>

namespace vm {

inline constexpr GUID kMeasurementPanelRowTableId = makeGuid("A11938D1-5332-4C4A-BD1F-A355206B882E");
// Announced with the measurement kind as data at every change of the
// current measurement set.
inline constexpr std::uint32_t kMeasurementSetChangedEvent = 0x5007;
// The events the panel answers.
inline constexpr std::uint32_t kMeasurementPanelPointsChanged = 0x5803;
inline constexpr std::uint32_t kMeasurementPanelAdded = 0x5806;
inline constexpr std::uint32_t kMeasurementPanelRemoved = 0x5807;
inline constexpr std::uint32_t kMeasurementPanelMoved = 0x5808;
inline constexpr std::uint32_t kMeasurementPanelLanguage = 0x50004;

// Row ids.
inline constexpr std::uint32_t kMeasurementRowName = 1;
inline constexpr std::uint32_t kMeasurementRowDefinedX = 2;
inline constexpr std::uint32_t kMeasurementRowDefinedY = 3;
inline constexpr std::uint32_t kMeasurementRowProjectedX = 4;
inline constexpr std::uint32_t kMeasurementRowProjectedY = 5;
inline constexpr std::uint32_t kMeasurementRowError = 6;
inline constexpr std::uint32_t kMeasurementRowProjection = 10001;

inline constexpr char16_t kMeasurementKeyName[] = u"measurementInputName";
inline constexpr char16_t kMeasurementKeyDefinedX[] = u"measurementDefinedCoordX";
inline constexpr char16_t kMeasurementKeyDefinedY[] = u"measurementDefinedCoordY";
inline constexpr char16_t kMeasurementKeyProjectedX[] = u"measurementProjectedCoordX";
inline constexpr char16_t kMeasurementKeyProjectedY[] = u"measurementProjectedCoordY";
inline constexpr char16_t kMeasurementKeyError[] = u"measurementProjectionError";
inline constexpr char16_t kMeasurementKeyAligned[] = u"alignedMeasurementPanelFrame";

// The panel's table: the image name, then the position rows.
const SettingsRowTable& measurementPanelRowTable();
// The position rows alone (the "Measurement" panel of an opened
// measurement): x and y, and the "Projection" block while the point is
// aligned.
const SettingsRowTable& measurementPositionRowTable();

// The pixel of a normalised coordinate along a side of `side` pixels of an
// image whose larger side is `larger`.
std::int32_t measurementPixel(float normalised, std::uint32_t side, std::uint32_t larger);
// The normalised coordinate of a pixel value.
float measurementNormalised(std::int32_t pixel, std::uint32_t side, std::uint32_t larger);

// The rows of point `pointId`'s measurement in input `inputId` written
// into `values`: the image's name, the defined position and, when
// `component` (may be null) holds the triangulated point's camera, the
// projection and the deviation ("alignedMeasurementPanelFrame" 1, else
// 0). With `withName` false the name is left out. The first failing
// lookup's code; the rows written so far stay.
HRESULT writeMeasurementRows(const AppServices& services, IComponent* component, std::int32_t pointId,
                             std::uint32_t inputId, IPropertySet* values, bool withName);

// An edited position row of point `pointId`'s measurement in `inputId`:
// the value is clamped to the image (0 to w, or to h) and, when the clamp
// changed it, written back and announced with its key; then the
// measurement moves there, or its suggestion is validated there. A
// measurement that is gone does nothing (S_FALSE).
HRESULT editMeasurementPosition(const AppServices& services, IPropertySet* values, const char16_t* key,
                                std::uint32_t rowId, std::int32_t pointId, std::uint32_t inputId);

// The editor-tool slot (0 to 3) that shows exactly this measurement, or -1.
std::int32_t editorSlotOfMeasurement(const AppServices& services, std::uint32_t inputId, std::int32_t pointId);

// The current measurement set (a reference in `out`; null and S_FALSE when
// there is none).
HRESULT getCurrentMeasurementSet(IMeasurementSet** out);
// Replaces it (null releases it) and announces the change through
// `services` (when it has events).
void setCurrentMeasurementSet(const AppServices& services, IMeasurementSet* set);

// The title of a following panel for a current set of `count` entries
// (-1: none).
std::u16string followingMeasurementsTitle(std::int64_t count);
// The title of a pinned panel from its entries' image paths in set order.
std::u16string ownMeasurementsTitle(const std::vector<std::u16string>& paths);

class MeasurementPanel final : public ComObject<MeasurementPanel, IPanelContentSource, IPanelListener> {
public:
    // A following panel makes `set` the current set; otherwise the panel
    // keeps it as its own. Then the values are filled.
    HRESULT init(const AppServices& services, IMeasurementSet* set, bool follow);

    bool following() const { return !own_; }
    // The own set, else the current one (a reference; null for none).
    Holder<IMeasurementSet> shownSet() const;
    IPropertySet* values() const { return values_.get(); }
    // Refills the property set; 1 for an empty set or none.
    HRESULT fill();
    HRESULT title(std::u16string& out) const;

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    // Null while the panel has no set.
    const SettingsRowTable* getPanelRowTable() override;

    // --- IPanelListener: the value edits, the events and the buttons ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<MeasurementPanel, IPanelContentSource, IPanelListener>;
    ~MeasurementPanel() override = default;

    // Refill, the title again while the host's flag 8 is clear, and the
    // whole property set announced.
    HRESULT refresh(IStackPanel* panel, bool* redraw);
    void refreshTitle(IStackPanel* panel);
    void pin(IStackPanel* panel);

    AppServices services_;
    Holder<IMeasurementSet> own_;
    Holder<IPropertySet> values_;
};

HRESULT createMeasurementPanel(MeasurementPanel** out, const AppServices& services, IMeasurementSet* set, bool follow);

// Opens a following panel for `set` in the settings stack (through a
// main-queue task). When the panel or its title cannot be made the current
// set is cleared and the panel closed instead.
HRESULT openMeasurementPanel(const AppServices& services, IMeasurementSet* set);
// Clears the current set and closes the panel.
HRESULT closeMeasurementPanel(const AppServices& services);

} // namespace vm
