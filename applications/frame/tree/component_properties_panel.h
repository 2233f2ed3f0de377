// The properties of one component as a settings panel ("Selected
// component(s)"): its name (the one editable row), its identifiers and
// counts, the precision of its alignment and the settings of the run that
// made it. `ComponentProperties` is the panel's content and its owner in
// one: it fills a value store from the entry, starts the reprojection
// statistics in the background, renames the component when the name row
// is edited and keeps the name row in step with the entry's name. The
// panel's title stays "Selected component(s)": it is also the type id the
// settings stack finds the panel by.
//
// Threads: everything runs on the main (user-interface) thread except the
// statistics computation. The background task only computes; it posts its
// result to the main queue, where the five statistics rows are written, so
// the value store is never written from another thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/jobs/reports/report_statistics.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <string>

namespace vm {

class ApplicationContext;
struct AlignmentRunRecord;

// The panel: its title (also its type id) and its flags.
inline constexpr std::int32_t kComponentPanelTypeId = 4734;
inline constexpr std::uint32_t kComponentPanelFlags = 27;
inline constexpr GUID kComponentPanelTableId = makeGuid("8D43F8D2-CD90-4CEC-91C2-CB12AD92F86A");
// The shown statistics until they are computed: "< processing >".
inline constexpr std::uint32_t kProcessingText = 4506;
// The refusal of an empty or blank name.
inline constexpr std::uint32_t kEmptyComponentNameText = 6296;
// A rename first stores this name so that the entry does not compete with
// its own current name.
inline constexpr char16_t kRenamePlaceholder[] = u"_$#1234";

// The panel's keys.
inline constexpr char16_t kComponentNameKey[] = u"cmpName";
inline constexpr char16_t kComponentIdKey[] = u"cmpID";
inline constexpr char16_t kComponentRunIdKey[] = u"cmpRecID";
inline constexpr char16_t kComponentCamerasKey[] = u"cmpCams";
inline constexpr char16_t kComponentPointsKey[] = u"cmpPoints";
inline constexpr char16_t kMeasurementCountKey[] = u"inpMeasCnt";
inline constexpr char16_t kTrackLengthKey[] = u"inpPtsOverlap";
inline constexpr char16_t kMaxErrorKey[] = u"inpMaxErr";
inline constexpr char16_t kMedianErrorKey[] = u"inpMedErr";
inline constexpr char16_t kMeanErrorKey[] = u"inpMeanErr";

// The panel's row table (constant, never freed).
const SettingsRowTable* componentPanelRowTable();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::u16string componentIdText(const GUID& id);
// The string ids of the run's engine code (1 imported, 2 legacy, 3 this
// program's engine, else unknown) and of its detector sensitivity (below
// 0 unknown; up to 20 ultra, 100 high, 200 medium, else low).
std::uint32_t alignmentEngineTextId(std::int32_t engineCode);
std::uint32_t detectorSensitivityTextId(float sensitivity);

// The statistics computation (component, front end for the image sizes,
// request number, out). E_ABORT when a newer request has started.
using ComponentStatsFunction = HRESULT (*)(IComponent* component, ISfmPipeline* frontEnd, std::uint32_t request,
                                           ComponentReprojectionStats* out);

class ComponentProperties final
    : public ComObject<ComponentProperties, IPanelContentSource, IPanelListener, IPanelTextRowCheck> {
public:
    // Keeps the services and the entry (a reference of its own) and fills
    // the values; the first failure of the filling is returned. `compute`
    // null: the reports' computation.
    HRESULT init(const AppServices& services, IComponentEntry* entry, ComponentStatsFunction compute);

    // --- IPanelContentSource ---
    // Starts the statistics when they are not ready yet (each call a new
    // request), then hands out the values.
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return componentPanelRowTable(); }

    // --- IPanelListener ---
    // The name row was edited: a blank name is refused (the old name shown
    // again with a hint); otherwise the entry is renamed through the
    // placeholder, the project is marked modified when the name changed
    // and the component's change (0x5014) is broadcast. Any other row, and
    // the close request (no key), do nothing.
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    // 0x5014 for this entry's index: the name row shows the entry's name.
    // 0x5015 once the entry is no longer listed: the panel's removal from
    // the main window's settings stack is posted to the main queue.
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;
    // A blank name is refused at the row, with the hint to enter one.
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

    // The main queue's side of a statistics request: the result of
    // `request` is written into the five rows and announced, unless a newer
    // request of this object has started.
    HRESULT applyStatistics(std::uint32_t request, const ComponentReprojectionStats& stats);

    // Whether the entry is still in the component list (false without the
    // list): once it is not, its panel has nothing left to show.
    bool isEntryListed() const;

    bool statisticsReady() const { return statisticsReady_; }
    IPropertySet* values() const { return values_.get(); }
    IComponentEntry* entry() const { return entry_.get(); }
    // The newest request this object started (0 before any).
    std::uint32_t lastRequest() const { return lastRequest_; }

private:
    friend class ComObject<ComponentProperties, IPanelContentSource, IPanelListener, IPanelTextRowCheck>;
    ~ComponentProperties() override = default;

    HRESULT fillValues();
    HRESULT fillRunRows(const AlignmentRunRecord& run);
    HRESULT writeStatisticsRows();
    HRESULT startStatistics();
    HRESULT rename();
    HRESULT refuseName(const char16_t* oldName);
    HRESULT announceName();
    // At the panel's name row, or on its own without a panel.
    void showNameHint(IStackPanel* panel);
    HRESULT closeIfRemoved(IStackPanel* panel);

    AppServices services_;
    ComponentStatsFunction compute_ = nullptr;
    Holder<IComponentEntry> entry_;
    Holder<IPropertySet> values_;
    ComponentReprojectionStats statistics_{};
    bool statisticsReady_ = false;
    std::uint32_t lastRequest_ = 0;
    // A refused name's hint waits for the panel to re-read the name row.
    bool hintPending_ = false;
    bool closePosted_ = false;
};

// A properties object for the entry with one reference in `out`. E_POINTER
// for a null out, E_INVALIDARG for a null entry; init's failure.
HRESULT createComponentProperties(ComponentProperties** out, const AppServices& services, IComponentEntry* entry,
                                  ComponentStatsFunction compute = nullptr);

// Opens the panel for the entry: the open-panel task (open mode, type
// 4734, flags 27) posted to the main queue. E_INVALIDARG for a null entry;
// E_UNEXPECTED without the queues.
HRESULT openComponentPropertiesPanel(const AppServices& services, IComponentEntry* entry);
HRESULT openComponentPropertiesPanel(ApplicationContext& context, IComponentEntry* entry);

} // namespace vm
