// The properties of selected ortho projections in the settings stack:
// `OrthoProperties` reads the selected ortho documents and writes their
// name, raster size, pixel size and coordinate-system texts into its
// values, starts the volume and area measurement, titles the panel
// ("Comp\A, B, C, D and 2 more"), renames through the name row, renders or
// removes unprocessed projections through the two button rows and follows
// the application's ortho events. It either shows a set of its own or
// follows the process-wide ortho selection that the window's selection
// changes move (`activeOrthoSelection`).
//
// `OrthoHtmlSummary` is the small page the contextual view shows for
// several selected projections: a table of names and raster sizes.
//
// Threads: the user-interface thread only; the measurement runs on the
// background queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/jobs/ortho/ortho_volume_task.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/contextual_view.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The panel's identity in the settings stack, its row table's identity and
// the title of a panel that shows nothing ("Selected ortho photo(s)").
inline constexpr GUID kOrthoPropertiesPanelId = makeGuid("0E7F4C39-1B6D-4A8E-9F25-C3D81A7E6B40");
inline constexpr GUID kOrthoPropertiesRowsId = makeGuid("07E9CAB0-0FDB-43D1-9C3B-28F885139B0B");
inline constexpr std::uint32_t kOrthoPropertiesTitleText = 4733;
// "< processing >", "and $(count) more", "in $(count) components".
inline constexpr std::uint32_t kOrthoProcessingText = 4506;
inline constexpr std::uint32_t kOrthoMoreNamesText = 4723;
inline constexpr std::uint32_t kOrthoComponentsText = 4732;

// Events the properties send and follow.
inline constexpr std::uint32_t kOrthoSharedSourceChanged = 0x5007;
inline constexpr std::uint32_t kOrthoItemGone = 0x5015;
inline constexpr std::uint32_t kOrthoProjectionsDeleted = 0x5096;
inline constexpr std::uint32_t kOrthoProjectionsEdited = 0x5097;
inline constexpr std::uint32_t kOrthoSettingChanged = 0x5500;
inline constexpr std::uint32_t kOrthoRefreshTitle = 0x50004;
// A panel flag that keeps the title through a refresh.
inline constexpr std::uint32_t kOrthoKeepTitleFlag = 0x8;
// What the panel's header buttons report to the properties.
inline constexpr std::int32_t kOrthoPanelClosed = kPanelButtonClose;
inline constexpr std::int32_t kOrthoPanelPinned = kPanelButtonPin;

// The row codes of the two buttons.
inline constexpr std::uint32_t kOrthoRenderRow = 9;
inline constexpr std::uint32_t kOrthoDeleteRow = 10;

// The keys of the values.
inline constexpr char16_t kOrthoNameKey[] = u"orthoProjectionName";
inline constexpr char16_t kOrthoWidthValueKey[] = u"orthoProjectionWidth";
inline constexpr char16_t kOrthoHeightValueKey[] = u"orthoProjectionHeight";
inline constexpr char16_t kOrthoSystemTypeKey[] = u"CoordinateSystemType";
inline constexpr char16_t kOrthoSystemProjectionKey[] = u"CoordinateSystemProjection";
inline constexpr char16_t kOrthoSystemMeridianKey[] = u"CoordinateSystemPrimeMeridian";
inline constexpr char16_t kOrthoSystemUnitsKey[] = u"CoordinateSystemUnits";
inline constexpr char16_t kOrthoUnitsPerColumnKey[] = u"orthoProjectionUPPX";
inline constexpr char16_t kOrthoUnitsPerRowKey[] = u"orthoProjectionUPPY";
inline constexpr char16_t kOrthoGeoreferencedKey[] = u"orthoProjectionIsGeoreferenced";
inline constexpr char16_t kOrthoRenderEmptyPanelKey[] = u"orthoProjectionRenderEmptyPanel";
inline constexpr char16_t kOrthoRenderEmptyKey[] = u"orthoProjectionRenderEmpty";
inline constexpr char16_t kOrthoDeleteEmptyKey[] = u"orthoProjectionDeleteEmpty";

// The row table of the panel (constant, never freed): nine value rows,
// then the coordinate-system group while "orthoProjectionIsGeoreferenced"
// is 1 and the two buttons while "orthoProjectionRenderEmptyPanel" is 1.
const SettingsRowTable* orthoPropertiesRows();

// The process-wide ortho selection that following properties show: a new
// reference (S_FALSE and null when there is none; E_POINTER for a null
// out). Setting it (null empties it) broadcasts 0x5007 with the ortho set
// kind through `services`.
HRESULT getActiveOrthoSelection(IDocumentSet** out);
void setActiveOrthoSelection(const AppServices& services, IDocumentSet* selection);

// What the properties ask of the window. Every member may be empty: no
// Alt key is then held, no direction tool is shown and the removal
// question is the application's Yes/No box.
struct OrthoPropertiesHooks {
    // Whether the Alt key is held now.
    std::function<bool()> altHeld;
    // Shows the direction tool for the ortho projection of `id`.
    std::function<HRESULT(const GUID& id)> activateDirection;
    // Asks whether the unprocessed projections go; the box's answer (6 Yes).
    std::function<std::int32_t(const AppServices& services)> askRemoval;
};

class OrthoProperties final : public ComObject<OrthoProperties, IPanelListener, IPanelContentSource> {
public:
    HRESULT init(const AppServices& services, IDocumentSet* source, bool followShared,
                 const OrthoPropertiesHooks& hooks);

    // Follows the shared selection (which becomes `source`) or shows
    // `source` itself; makes or clears the values and fills them; then,
    // unless Alt is held, puts the region of the projection in editor slot
    // 0 back when the scene has no region box and shows its direction tool.
    HRESULT setOrthoPropertiesSource(IDocumentSet* source, bool followShared);
    // Writes every key for the source's projections (the last one's values
    // remain), the statistics rows as "< processing >" and the two flags.
    // A projection that cannot be read ends it with that failure.
    HRESULT fillOrthoProperties();
    // Stops the pending measurement and starts one over the source.
    HRESULT startOrthoStatistics();
    // The panel's title; "???" when a projection cannot be found.
    HRESULT orthoPropertiesTitle(std::u16string& out);
    HRESULT refreshOrthoPropertiesTitle(IStackPanel* panel);
    // Fills again, titles the panel unless it keeps its title, and
    // announces the values (0x5500 without a key).
    HRESULT refreshOrthoProperties(IStackPanel* panel, bool* handled);

    // The set shown: the own one, else the shared selection (may be null).
    Holder<IDocumentSet> shownSource() const;
    bool followsShared() const { return !own_; }
    IPropertySet* values() const { return values_.get(); }

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return orthoPropertiesRows(); }

    // --- IPanelListener ---
    // Row 9 renders the source's projections again, row 10 removes them
    // after a Yes; any other row with a stored value edits them.
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    // 0x5015 (a projection no longer found) and 0x5096 (data: the id of a
    // removed projection) may close the panel, 0x5097 (data: the edited
    // set, or none) refreshes, 0x50004 titles it.
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    // A closed panel lets the shared selection go; a pinned one keeps the
    // selection of now as its own. Always false.
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<OrthoProperties, IPanelListener, IPanelContentSource>;
    ~OrthoProperties() override;

    HRESULT fillOne(const GUID& id);
    void updateRenderEmptyFlag();
    void updateGeoreferencedFlag();
    HRESULT directionHook();
    HRESULT closeHost(IStackPanel* panel);
    bool sourceResolves();
    void stopStatistics();

    AppServices services_;
    OrthoPropertiesHooks hooks_;
    Holder<IDocumentSet> own_;
    Holder<IPropertySet> values_;
    Holder<IOrthoVolumeCancel> pending_;
    bool closePosted_ = false;
};

// A new properties object over `source` (one reference in `out`).
HRESULT createOrthoProperties(OrthoProperties** out, const AppServices& services, IDocumentSet* source,
                              bool followShared, const OrthoPropertiesHooks& hooks = {});

// The window's selection gained ortho projections: properties following
// the shared selection, opened (or refreshed) in the settings stack under
// their title.
HRESULT openOrthoPropertiesPanel(const AppServices& services, IDocumentSet* selection,
                                 const OrthoPropertiesHooks& hooks = {});
// It lost them: the shared selection goes (0x5007) and the panel is closed
// on the main queue.
HRESULT closeOrthoPropertiesPanel(const AppServices& services);

// The region of the ortho projection `id` back in the scene when the
// scene shows no region box: the replacement is posted. S_OK when there
// is a box already.
HRESULT ensureRegionFromOrtho(const AppServices& services, const GUID& id);

// The HTML table of `set`: one row per projection (name, width, height)
// with every name escaped. The first projection that cannot be read ends
// it with that failure and no text.
HRESULT buildOrthoSummaryHtml(const AppServices& services, IDocumentSet* set, std::u16string& out);

class OrthoHtmlSummary final : public ComObject<OrthoHtmlSummary, IPageContent, IListContent> {
public:
    HRESULT init(const AppServices& services, IDocumentSet* set);
    IDocumentSet* set() const { return set_.get(); }

    // --- IPageContent ---
    std::uint32_t GetPageKind() override { return kPageKindInline; }
    HRESULT GetInlineHtml(IString** out) override;
    HRESULT GetAddress(IString** out) override;
    HRESULT OnAppEvent(void* /*view*/, std::uint32_t /*code*/, void* /*data*/) override { return S_OK; }

private:
    friend class ComObject<OrthoHtmlSummary, IPageContent, IListContent>;
    ~OrthoHtmlSummary() override = default;

    AppServices services_;
    Holder<IDocumentSet> set_;
};

// The summary over `set`. E_INVALIDARG without a set.
HRESULT createOrthoHtmlSummary(IListContent** out, const AppServices& services, IDocumentSet* set);

} // namespace vm
