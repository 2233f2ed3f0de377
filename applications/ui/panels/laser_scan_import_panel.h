// The settings dialog of the laser-scan import: the seven rows of "Import
// settings" over the per-user store (registration, georeferencing and its
// coordinate system, the features' source, the noise profile, where the
// converted faces go), shown in a modal OK/Cancel panel dialog before the
// import job is made.
//
// The noise-profile row's choices are the names of the installed profiles,
// read again each time the dialog opens; "undefined" stands for a value
// that names no profile. OK is refused (a message, the dialog shown again
// with its values) while "Custom" has no folder; an accepted OK first
// writes every unset key of the rows with the value its row showed, so the
// import runs what the dialog showed. A georeferenced import in a
// geographic system may ask to choose again, which reopens the whole
// dialog.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "libraries/laserscan/include/laserscan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// The dialog's texts, and the message of a custom output without a folder.
inline constexpr std::uint32_t kLaserScanDialogTitleId = 10048;
inline constexpr std::uint32_t kLaserScanDialogHeadingId = 10049;
inline constexpr std::uint32_t kLaserScanDialogDescriptionId = 10050;
inline constexpr std::uint32_t kLaserScanNoCustomFolderId = 10197;
inline constexpr std::uint32_t kLaserScanNoCustomFolderHeight = 160;

inline constexpr char16_t kLasRegistrationKey[] = u"lasRegistration";
inline constexpr char16_t kLasGeoreferencedKey[] = u"lasGeoreferenced";
inline constexpr char16_t kLasCoordinateSystemKey[] = u"CoordinateSystemGcp";
inline constexpr char16_t kLasFeatureChannelKey[] = u"lasFeatureInputChannel";
inline constexpr char16_t kLasNoiseProfileKey[] = u"lasNoiseProfile";
inline constexpr char16_t kLasOutputPathTypeKey[] = u"lasOutputPathType";
inline constexpr char16_t kLasCustomPathKey[] = u"lasCustomPath";

// The panel's rows in display order (conditions evaluated by the grid).
const SettingsRowTable& laserScanImportRowTable();

class LaserScanImportPanel final : public ComObject<LaserScanImportPanel, IPanelContentSource, IPanelListener> {
public:
    // The store the rows edit and the profiles the noise row lists (null:
    // none loaded). The store is kept.
    HRESULT setUp(IPropertySet* store, std::unique_ptr<laserscan::NoiseProfileList> profiles);

    IPropertySet* store() const { return store_.get(); }
    // The loaded profiles' names in file order; false when no list was
    // loaded.
    bool profilesLoaded() const { return loaded_; }
    const std::vector<std::u16string>& profileNames() const { return names_; }
    // What the noise row shows for `value`.
    std::u16string noiseProfileText(std::int32_t value) const;
    // "Custom" is chosen with no folder.
    bool customFolderMissing() const;
    // Writes each unset key of the rows with the value its row shows
    // (the coordinate system, which shows none, stays unset); the keys
    // written are added to `written` (may be null).
    HRESULT writeShownDefaults(std::vector<const char16_t*>* written = nullptr);

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return copyPanelSettings(store_.get(), out); }
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    const SettingsRowTable* getPanelRowTable() override { return &laserScanImportRowTable(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    // The noise row's list and its current text.
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }

    // A row query of the panel; S_FALSE for any key but the noise row's.
    HRESULT answerRowQuery(RowQuery& query) const;

private:
    Holder<IPropertySet> store_;
    bool loaded_ = false;
    std::vector<std::u16string> names_;
};

// What the dialog takes from elsewhere; an empty member stands for the
// program's own.
struct LaserScanDialogHooks {
    // The installed profiles; null when the file is missing or unreadable.
    std::function<std::unique_ptr<laserscan::NoiseProfileList>()> loadProfiles;
    // The steps after OK (the job made and posted); `*showAgain` asks for
    // the dialog again.
    std::function<HRESULT(const AppServices&, const char16_t* sourceFolder, const char16_t* names, std::uint64_t length,
                          bool* showAgain)>
        afterOk;
};

// The settings dialog of an import of `paths`: names inside `sourceFolder`
// (ending with its separator), or full paths with a null folder (a drop).
// Cancel ends it with S_OK (0) and imports nothing; after OK the result of
// the steps that make and post the job. E_INVALIDARG without paths,
// E_UNEXPECTED without the per-user store.
HRESULT runLaserScanImportDialog(const AppServices& services, const std::vector<std::u16string>& paths,
                                 const char16_t* sourceFolder, PanelDialogRunner& dialogs);
HRESULT runLaserScanImportDialog(const AppServices& services, const std::vector<std::u16string>& paths,
                                 const char16_t* sourceFolder, PanelDialogRunner& dialogs,
                                 const LaserScanDialogHooks& hooks);

} // namespace vm
