// The information panel of one model in the settings stack ("Selected
// model(s)"): its name (the one editable row), triangle, vertex and part
// counts, the texturing and unwrapping that made its textures with the
// texel figures, the processing times of its calculation and its
// calculation settings. `ModelInfoPanel` owns the panel's values, fills
// them from the model, keeps them current through the application's
// events (it follows the active model) and renames the model when the
// name row is edited. The panel's title is "<component>\<model>".
//
// Threads: the user-interface thread only (application events and panel
// callbacks are dispatched there).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/model/model_document.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <string>

namespace vm {

// The panel's string (its stack title before the model's is set), its
// identity in the stack and its flags.
inline constexpr std::uint32_t kModelInfoPanelTitleText = 4710;
inline constexpr GUID kModelInfoPanelId = makeGuid("30787AFB-8567-4C10-83E0-6528B968364F");
inline constexpr std::uint32_t kModelInfoPanelFlags = 1;
// A panel flag that keeps the title as it is on a model change.
inline constexpr std::uint32_t kModelInfoKeepTitleFlag = 0x8;
// The notification kind that sets the title again.
inline constexpr std::int32_t kModelInfoNotifyTitle = 2;

// Events the panel hears and sends.
inline constexpr std::uint32_t kModelInfoComponentChanged = 0x5014;
inline constexpr std::uint32_t kModelInfoComponentRemoved = 0x5015;
inline constexpr std::uint32_t kModelInfoModelRemoved = 0x5091;
inline constexpr std::uint32_t kModelInfoModelChanged = 0x5092;
inline constexpr std::uint32_t kModelInfoActiveModelChanged = 0x5093;
inline constexpr std::uint32_t kModelInfoSettingChanged = 0x5500;

// Texts of the values.
inline constexpr std::uint32_t kModelUnknownText = 4530;
inline constexpr std::uint32_t kModelGutterText = 4556;
inline constexpr std::uint32_t kModelTexelSizeText = 4557;
// The texturing style of imported textures: their texel figures are unknown.
inline constexpr std::uint32_t kImportedTexturingStyle = 3;

// The keys of the panel's values.
inline constexpr char16_t kModelNameKey[] = u"modelName";
inline constexpr char16_t kModelTrianglesKey[] = u"modelTrianglesCount";
inline constexpr char16_t kModelVerticesKey[] = u"modelVerticesCount";
inline constexpr char16_t kModelPartsKey[] = u"modelPartsCount";
inline constexpr char16_t kModelDownscaleKey[] = u"modelMmageDownscaleFactorForDepthMap";
inline constexpr char16_t kModelQualityKey[] = u"modelQuality";
inline constexpr char16_t kModelCleanMarkKey[] = u"modelCleanMark";
inline constexpr char16_t kModelTexturesCountKey[] = u"modelTexturesCount";
inline constexpr char16_t kModelTextureSideKey[] = u"modelTextureSide";
inline constexpr char16_t kModelTexturingStyleKey[] = u"modelTexturingStyle";
inline constexpr char16_t kModelUnwrappingStyleKey[] = u"modelUnwrappingStyle";
inline constexpr char16_t kModelUnwrappingStyleIntKey[] = u"modelUnwrappingStyleInt";
inline constexpr char16_t kModelUtilizationKey[] = u"modelTextureUtilization";
inline constexpr char16_t kModelTexelDetailKey[] = u"modelTexelDetail";
inline constexpr char16_t kModelGutterKey[] = u"modelChartsGutterSize";
inline constexpr char16_t kModelTexelUsedKey[] = u"modelTexelUsedDetail";
inline constexpr char16_t kModelTexelOptimalKey[] = u"modelTexelOptimalDetail";
inline constexpr char16_t kModelTexelMinAdaptiveKey[] = u"modelTexelMinAdaptiveTexelSize";
inline constexpr char16_t kModelTexelMaxAdaptiveKey[] = u"modelTexelMaxAdaptiveTexelSize";
inline constexpr char16_t kModelDepthMapsTimeKey[] = u"modelDepthMapsTime";
inline constexpr char16_t kModelMeshingTimeKey[] = u"modelMeshingTime";
inline constexpr char16_t kModelVisibilityTimeKey[] = u"modelVisibilityTime";
inline constexpr char16_t kModelColoringTimeKey[] = u"modelColoringTime";
inline constexpr char16_t kModelUnwrappingTimeKey[] = u"modelUnwrappingTime";
inline constexpr char16_t kModelTexturingTimeKey[] = u"modelTexturingTime";
inline constexpr char16_t kModelOverallTimeKey[] = u"modelOverallTime";

// Slots of the calculation record's durations (seconds).
inline constexpr int kModelDepthMapSlot = 3;
inline constexpr int kModelDepthSampleSlot = 4;
inline constexpr int kModelMeshingSlot = 5;
inline constexpr int kModelVisibilitySlot = 6;
inline constexpr int kModelColouringSlot = 7;
inline constexpr int kModelTexturingSlot = 8;
inline constexpr int kModelUnwrappingSlot = 9;

// Counts as the rows show them: up to 1000 the number, above it one
// decimal of thousands, millions or billions with a "K", "M" or "B";
// `formatCount` adds the number in parentheses ("1.5K (1500)"). The
// thresholds are strict: 1,000,000 is "1000.0K (1000000)".
std::u16string formatCount(std::uint64_t count);
std::u16string formatCountShort(std::uint64_t count);

// The string ids of the clean mark and of the calculation quality
// ("Unknown" beyond the table).
std::uint32_t modelCleanMarkText(std::uint32_t mark);
std::uint32_t modelQualityText(std::uint32_t quality);

// The row table of the panel (constant, never freed).
const SettingsRowTable* modelInfoRowTable();

class ModelInfoPanel final : public ComObject<ModelInfoPanel, IPanelContentSource, IPanelListener> {
public:
    // Keeps the services, makes the values and fills them for `model`.
    HRESULT init(const AppServices& services, IModelDocument* model);

    // Fills every key for `model`, which becomes the shown one (E_INVALIDARG
    // for none). The first failure stops the fill, earlier keys written.
    HRESULT fillModelStatistics(IModelDocument* model);

    // Writes "<component>\<model>" ("???\<model>" when no component holds
    // the model) as the panel's title.
    HRESULT setModelInfoTitle(IStackPanel* panel);
    // The title the panel shows for the held model.
    std::u16string titleText();

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return modelInfoRowTable(); }

    // --- IPanelListener ---
    // The name row (row 1) renames the model, announces 0x5092 {entry,
    // model} when a component holds it and asks for the window title once.
    // Every other row, and the close request, change nothing.
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    // 0x5014 refills, 0x5015 and 0x5091 close the panel when the model has
    // gone, 0x5092 renames the title and refills, 0x5093 follows the
    // active model.
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;
    // Kind 2 sets the title and clears the keep-title flag; always false.
    bool onPanelNotify(IStackPanel* panel, std::int32_t kind, bool* handled);

    IModelDocument* model() const { return model_.get(); }
    IPropertySet* values() const { return values_.get(); }

private:
    friend class ComObject<ModelInfoPanel, IPanelContentSource, IPanelListener>;
    ~ModelInfoPanel() override = default;

    HRESULT setLocalized(const char16_t* key, std::uint32_t id, const char16_t* fallback);
    HRESULT fillGeneral(IModelDocument* model);
    HRESULT fillTextures(IModelDocument* model);
    HRESULT fillTexelFigures(IModelDocument* model);
    HRESULT fillTimes(IModelDocument* model);
    HRESULT texelLengthText(IModelDocument* model, double length, double factor, const char16_t* unit,
                            std::u16string& out);
    HRESULT closePanel(IStackPanel* panel);
    bool holdsModel(void* data) const;
    Holder<IComponentEntry> holdingEntry();

    AppServices services_;
    Holder<IModelDocument> model_;
    Holder<IPropertySet> values_;
    bool closePosted_ = false;
};

// A panel for `model` with one reference in `out`. E_POINTER for a null
// out, E_INVALIDARG for a null model, E_OUTOFMEMORY; the fill's failure
// (no panel handed out then).
HRESULT createModelInfoPanel(ModelInfoPanel** out, const AppServices& services, IModelDocument* model);

// The task that opens (or refreshes) the panel of `panel` in the settings
// stack: open by identity, flags 1, titled with the panel's title.
// E_INVALIDARG without a panel.
HRESULT createOpenModelInfoPanelTask(ITask** out, ModelInfoPanel* panel);

} // namespace vm
