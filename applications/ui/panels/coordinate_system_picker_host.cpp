/*
 * Carries out the coordinate-system picker's requests through the application's services and the
 * platform's file and clock functions. Posted work is wrapped so that a function without a result
 * fits a queue call that returns an HRESULT. The writers check for their service first and answer
 * E_UNEXPECTED without it. Import's file choice takes one of two routes, the presenter given at
 * construction or, when that pointer is null, the shell's own Open dialog, and both routes are
 * handed the same folder value.
 */
#include "applications/ui/panels/coordinate_system_picker_host.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/streams/file_stream.h"
#include "applications/ui/panels/coordinate_system_dialog_callbacks.h"
#include "applications/ui/presenters.h"
#include "platform/file_system.h"
#include "platform/tick.h"

#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kImportTitleId = 7956;
constexpr char16_t kImportFileType[] = u"Coordinate systems definition file";
constexpr char16_t kImportFilter[] = u"Coordinate systems definition file (*.xml)";

} // namespace

ServicesCoordinateSystemPickerHost::ServicesCoordinateSystemPickerHost(AppServices services,
                                                                       IFileDialogPresenter* files)
    : services_(std::move(services)), files_(files)
{
}

HRESULT ServicesCoordinateSystemPickerHost::postBackground(std::function<void()> work)
{
    // The queued call answers S_OK because `work` has no result to give; a caller learns only what
    // postBackgroundCall returns. The function is moved into the closure, which then owns it and
    // its captures.
    return postBackgroundCall(services_.queues.get(), [work = std::move(work)] {
        work();
        return S_OK;
    });
}

HRESULT ServicesCoordinateSystemPickerHost::postMain(std::function<void()> work)
{
    return postMainCall(services_.queues.get(), [work = std::move(work)] {
        work();
        return S_OK;
    });
}

IPropertySet* ServicesCoordinateSystemPickerHost::settings()
{
    // Null without a settings service, so a caller has to test the store before reading from it.
    return services_.settings ? services_.settings->userSettings() : nullptr;
}

HRESULT ServicesCoordinateSystemPickerHost::writeText(IPropertySet* store, const char16_t* key, const char16_t* text)
{
    if (!services_.settings)
        return E_UNEXPECTED;
    return services_.settings->setSettingText(store, u"", key, text);
}

HRESULT ServicesCoordinateSystemPickerHost::writeSystemDetails(IPropertySet* store, const char16_t* key,
                                                               ICoordinateSystem* system)
{
    if (!services_.stores)
        return E_UNEXPECTED;
    return services_.stores->writeCoordinateSystemDetails(store, key, system);
}

HRESULT ServicesCoordinateSystemPickerHost::openFile(const std::u16string& path, IStream** out)
{
    return openFileStream(path.c_str(), 0, out);
}

std::uint32_t ServicesCoordinateSystemPickerHost::tickMs() { return tickCount(); }

std::u16string ServicesCoordinateSystemPickerHost::programFolder()
{
    std::u16string folder;
    // Cleared on failure, so the caller gets an empty string and not a partly written one.
    if (FAILED(getProgramFolder(folder)))
        folder.clear();
    return folder;
}

HRESULT ServicesCoordinateSystemPickerHost::postListRefresh(CoordinateSystemDialogLink* link)
{
    return postCoordinateSystemListRefresh(services_, link);
}

HRESULT ServicesCoordinateSystemPickerHost::postOpenError(CoordinateSystemDialogLink* link)
{
    return postDatabaseOpenError(services_, link);
}

bool ServicesCoordinateSystemPickerHost::chooseDatabaseFile(std::u16string* path)
{
    if (!path)
        return false;
    StringHolder title;
    // `text` may point into `title`, which therefore stays in scope for both dialogs.
    const char16_t* text = loadLocalizedString(kImportTitleId, title, u"Open Coordinate System Database File");
    if (!files_) {
        // The window's own Open dialog.
        UiServices* ui = services_.shell ? services_.shell->uiServices() : nullptr;
        StringHolder chosen;
        // Only S_OK counts as a choice; another success code such as S_FALSE, or an empty name,
        // returns false and leaves `*path` as it was.
        if (!ui ||
            ui->chooseOpenFile(text, kImportFileType, u"*.xml", nullptr, kCsDatabaseFolderValue, chosen) != S_OK ||
            !chosen || !*stringText(chosen))
            return false;
        *path = stringText(chosen);
        return true;
    }
    FileDialogRequest request;
    request.title = text ? text : u"";
    request.filter = kImportFilter;
    request.defaultExtension = u"xml";
    request.folderValue = kCsDatabaseFolderValue;
    std::vector<std::u16string> chosen;
    // One file is expected, so only the first name is looked at and used.
    if (!files_->choose(request, chosen) || chosen.empty() || chosen.front().empty())
        return false;
    *path = chosen.front();
    return true;
}

} // namespace vm
