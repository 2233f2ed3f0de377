// The settings page of the Mesh export: one panel whose rows follow what
// the chosen format can store (file type, normals, number format,
// textures, cameras) and the model's placement (its own coordinate system,
// a georeferenced component), over a store that is the per-user store's
// child for the format's extension. Every change is copied back into the
// per-user store as extension + key, so each format keeps its own choices;
// turning the info file off warns once per change.
//
// The image and pixel format choices (texture images, undistorted camera
// images) and the undistorted images' rows are made elsewhere and reached
// through ModelExportPanelHooks.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/model/model_export_choices.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// The texture choice's keys, and the camera images' choice keys.
inline constexpr char16_t kTextureImageFormatKey[] = u"MvsMeshExportTexImgFormat";
inline constexpr char16_t kTexturePixelFormatKey[] = u"MvsMeshExportTexPixFormat";
inline constexpr char16_t kUndistortImageFormatKey[] = u"calexUndistortImageFormat";
inline constexpr char16_t kUndistortPixelFormatKey[] = u"calexUndistortPixelFormat";
// The key of the dynamic table that holds the undistorted images' rows.
inline constexpr char16_t kUndistortedImageRowsKey[] = u"calexUndistortedImageRows";
inline constexpr char16_t kModelExportVersionKey[] = u"ModelExportFormatVersion";
inline constexpr char16_t kModelExportInfoFileKey[] = u"MvsMeshExportInfoFile";
// The texts of the dialog the page is shown in, and of its warning.
inline constexpr char16_t kModelExportDialogTitle[] = u"Export Model";
inline constexpr char16_t kModelExportDialogHeading[] = u"Export the model to an external mesh file.";
inline constexpr char16_t kModelExportDialogDescription[] = u"Settings:";
inline constexpr char16_t kInfoFileOffWarning[] =
    u"The info file contains information about the object placement and its coordinate system. If you intend to "
    u"import this model again, after some post-processing, then it is recommended to enable info file export.";
inline constexpr std::uint32_t kInfoFileOffWarningHeight = 200;
// Shown for a version index outside the list.
inline constexpr char16_t kUndefinedChoiceText[] = u"undefined";

// One version of the chosen format: its identifier and what the list
// shows ("first | second", or the first text alone).
struct FormatVersionEntry {
    std::u16string versionId;
    std::u16string displayText;
};
// The text a version shows from its two texts.
std::u16string formatVersionText(const std::u16string& first, const std::u16string& second);

// An image format and pixel format choice bound to two keys of a store.
class ModelExportImageChoice {
public:
    virtual ~ModelExportImageChoice() = default;
    // Binds the choice to `store` and its keys and fills its lists.
    virtual HRESULT fill(IPropertySet* store, const char16_t* imageKey, const char16_t* pixelKey) = 0;
    // A key of the store changed (keys not its own are ignored).
    virtual void onKeyChanged(const char16_t* key) = 0;
    // The list values of its keys (fill and current text); S_FALSE for
    // any other key.
    virtual HRESULT answerRowQuery(RowQuery& query) = 0;
    // The chosen image format's extension; E_UNEXPECTED when a stored
    // index is outside its list.
    virtual HRESULT chosenExtension(std::u16string& out) = 0;
};

// What the panel takes from elsewhere; each may be left empty.
struct ModelExportPanelHooks {
    // A new, unbound image and pixel format choice.
    std::function<std::unique_ptr<ModelExportImageChoice>()> makeImageChoice;
    // The rows of the "Undistorted images" group over the panel's store;
    // null: the group shows none.
    std::function<const SettingsRowTable*(IPropertySet* store)> undistortedImageRows;
};

// The panel's image choices over the encoder lists and the per-user store
// of `services` (the frame's hook).
std::unique_ptr<ModelExportImageChoice> makeModelExportImageChoice(const AppServices& services);

// What the panel knows of the export besides its store.
struct ModelExportPanelFacts {
    // The folder the model is written to (with its separator).
    std::u16string folder;
    std::u16string extension;
    ModelFormatCapabilities capabilities;
    std::vector<FormatVersionEntry> versions;
    bool modelTextured = false;
    bool georeferenced = false;
    // The model carries its own coordinate system, and its name.
    bool modelCoordinateSystem = false;
    std::u16string modelCoordinateSystemName;
    // The selection's cameras by state, and the size of the last one's image
    // (0 x 0: unknown, the stored size stays).
    std::uint32_t disabledCameras = 0;
    std::uint32_t enabledCameras = 0;
    std::uint32_t lastImageWidth = 0;
    std::uint32_t lastImageHeight = 0;
};

// The page's rows, in display order (conditions evaluated by the grid).
const SettingsRowTable& modelExportRowTable();

class ModelExportPanel final : public ComObject<ModelExportPanel, IPanelContentSource, IPanelListener> {
public:
    // The panel's store from the per-user store, the written keys, the
    // camera-export keys and both image choices. A failing step ends the
    // fill with its code. `services` gives the user store and the boxes.
    HRESULT fill(const AppServices& services, const ModelExportPanelFacts& facts, const ModelExportPanelHooks& hooks);

    // The capabilities as the page uses them (cleared texturing and
    // normals for a model with its own coordinate system).
    const ModelFormatCapabilities& capabilities() const { return facts_.capabilities; }
    const ModelExportPanelFacts& facts() const { return facts_; }
    IPropertySet* store() const { return store_.get(); }
    // The chosen version's identifier; null when the stored index is
    // outside the list (the provider's default stays).
    const char16_t* chosenVersionId() const;
    // The chosen texture image format's extension: S_FALSE and empty
    // without a texture choice; the choice's failure (E_UNEXPECTED).
    HRESULT chosenTextureExtension(std::u16string& out) const;
    // The camera-export record of the settings: with cameras, the image
    // settings as a camera export with undistorted images reads them;
    // without, only "calexExportDisabled".
    HRESULT readCameraRecord(CalibrationExportRecord& out, IProgressReportCallback* progress) const;
    // The choice of the model's export record: capabilities, version,
    // texture extension, model facts.
    ModelExportChoice exportChoice(const std::u16string& textureExtension, bool haveTextureExtension) const;

    // The settings-change sink: copies the value back, warns when the info
    // file was turned off, and passes the key to both image choices.
    HRESULT onModelExportSettingChanged(const char16_t* key);

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return copyPanelSettings(store_.get(), out); }
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    const SettingsRowTable* getPanelRowTable() override { return &modelExportRowTable(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }

    // A row query of the page (0x6000's data); S_FALSE when no part of the
    // page answers it.
    HRESULT answerRowQuery(RowQuery& query);

private:
    HRESULT writeFacts();
    HRESULT writeCameraKeys();
    HRESULT answerVersionQuery(RowQuery& query) const;

    AppServices services_;
    ModelExportPanelFacts facts_;
    ModelExportPanelHooks hooks_;
    Holder<IPropertySet> userStore_;
    Holder<IPropertySet> store_;
    std::unique_ptr<ModelExportImageChoice> textureChoice_;
    std::unique_ptr<ModelExportImageChoice> cameraChoice_;
};

// A new panel with one reference in `out`, filled; the fill's failure
// releases it. E_POINTER for a null out.
HRESULT createModelExportPanel(const AppServices& services, const ModelExportPanelFacts& facts,
                               const ModelExportPanelHooks& hooks, ModelExportPanel** out);

} // namespace vm
