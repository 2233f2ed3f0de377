/*
 * Runs the XMP metadata export with a settings dialog in front of it. The export calls back to
 * show the dialog, whose panel edits the application's settings store directly through a source
 * object made for that one showing. A changed row comes back to the source, which applies the
 * camera-mode rule and announces the keys that rule sets.
 */
#include "applications/ui/panels/xmp_export_command.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/exports/xmp_export_tasks.h"
#include "applications/app/jobs/exports/xmp_sidecar.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/panels/settings_row_makers.h"

namespace vm {

namespace {

using row_makers::entry;
using row_makers::table;
using row_makers::valueRow;

constexpr SettingsRow kCameraModes[] = {
    entry(u"Do not export", 0, u""),
    entry(u"Export as draft - initial starting poses", 1,
          u"Poses should be treated as a draft and further optimized in the future"),
    entry(u"Export as exact - relative poses are precise", 2,
          u"Poses are precise, but the global position, orientation and scale is not known"),
    entry(u"Export as locked - fixed in further calculations", 3,
          u"Camera pose and calibration will not be changed in the future"),
};
constexpr SettingsRowTable kCameraModeTable = table(kCameraModes);

constexpr SettingsRow cameraModeRow()
{
    SettingsRow row = valueRow(kRowIntegerChoice, u"Camera export mode", u"xmpCamera", 1, 0, u"1", u"");
    // The row keeps only a pointer to its choices, so the table must have static storage, as it
    // has at namespace scope.
    row.children = &kCameraModeTable;
    return row;
}

constexpr SettingsRow switchRow(const char16_t* label, const char16_t* key, std::uint32_t id)
{
    return valueRow(kRowBoolean, label, key, id, 0, u"true", u"");
}

// Ids run from 1 to 6 in row order, but the change handler ignores them and goes by the key, so a
// renamed key matters there and a renumbered row does not.
constexpr SettingsRow kXmpRows[] = {
    cameraModeRow(),
    switchRow(u"Merge with existing XMP files", u"xmpMerge", 2),
    switchRow(u"Export rigging setup", u"xmpRig", 3),
    switchRow(u"Export camera calibration groups", u"xmpCalibGroups", 4),
    switchRow(u"Include editor options", u"xmpFlags", 5),
    switchRow(u"Replace EXIF GPS with optimized values", u"xmpExGps", 6),
};
constexpr SettingsRowTable kXmpRowTable = table(kXmpRows);

} // namespace

const SettingsRowTable& xmpExportRowGroup() { return kXmpRowTable; }

HRESULT notifySettingChanged(const AppServices& services, const char16_t* key)
{
    if (!services.events || !services.settings || !key)
        return E_INVALIDARG;
    // The change record lives on this stack frame, so a listener must not keep its address after
    // the dispatch.
    SettingChange change{services.settings->userSettings(), key};
    return services.events->dispatchAppEvent(kAppEventSettingChanged, &change);
}

HRESULT XmpExportSettingsSource::init(const AppServices& services)
{
    if (!services.settings || !services.events)
        return E_INVALIDARG;
    store_.retain(services.settings->userSettings());
    if (!store_)
        return E_INVALIDARG;
    // Stored only once the settings store is held, so a failed init leaves the services unset.
    services_ = services;
    return S_OK;
}

HRESULT XmpExportSettingsSource::applyXmpCameraMode(const char16_t* key)
{
    // The vm:: prefix is needed: the member of the same name would otherwise hide the namespace
    // function. A failed announcement is dropped and does not alter the rule's result.
    return vm::applyXmpCameraMode(store_.get(), key,
                                  [this](const char16_t* name) { (void)notifySettingChanged(services_, name); });
}

HRESULT XmpExportSettingsSource::onRowChanged(const char16_t* key, std::uint32_t)
{
    const HRESULT hr = applyXmpCameraMode(key);
    // Folds every success code into S_OK, so the panel sees either a failure or plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT exportXmpMetadataWithDialog(const AppServices& services, PanelDialogRunner& dialogs)
{
    // The lambda borrows both arguments and may be called only while this function runs.
    return exportXmpMetadata(services, [&services, &dialogs]() -> HRESULT {
        Holder<XmpExportSettingsSource> source;
        // The extra parentheses keep the macro from splitting its argument at the template's
        // comma.
        VM_RETURN_IF_FAILED((createObject<XmpExportSettingsSource, XmpExportSettingsSource>(source.put(), services)));
        PanelDialogRequest request;
        request.title = kXmpExportDialogTitle;
        request.heading = kXmpExportDialogText;
        request.description = kXmpExportPanelName;
        // A plain pointer is handed over; the holder above keeps the source alive until the dialog
        // has returned.
        request.source = source.get();
        return dialogs.run(request);
    });
}

HRESULT exportXmpCommand(ExportCommandHost& host)
{
    PanelDialogRunner* dialogs = host.panelDialogs();
    if (!dialogs)
        return E_NOTIMPL;
    return exportXmpMetadataWithDialog(AppServices(host.context()), *dialogs);
}

} // namespace vm
