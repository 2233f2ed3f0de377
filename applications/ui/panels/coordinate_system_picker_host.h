// The coordinate-system picker's host over the application's services: the
// main and background queues, "appConfig" with its announced writes, the
// context's description writer, files, the error box, the tick clock, the
// program folder and the open-file dialog of Import through the window's
// file-dialog backend.
//
// Threads: openFile and tickMs on any thread; the rest on the user-interface
// thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/panels/coordinate_system_picker.h"

namespace vm {

class IFileDialogPresenter;

class ServicesCoordinateSystemPickerHost final : public CoordinateSystemPickerHost {
public:
    // `files` (null: the shell's own Open dialog) must outlive the dialog;
    // the host itself may outlive both.
    ServicesCoordinateSystemPickerHost(AppServices services, IFileDialogPresenter* files);

    HRESULT postBackground(std::function<void()> work) override;
    HRESULT postMain(std::function<void()> work) override;
    IPropertySet* settings() override;
    HRESULT writeText(IPropertySet* store, const char16_t* key, const char16_t* text) override;
    HRESULT writeSystemDetails(IPropertySet* store, const char16_t* key, ICoordinateSystem* system) override;
    HRESULT openFile(const std::u16string& path, IStream** out) override;
    std::uint32_t tickMs() override;
    std::u16string programFolder() override;
    HRESULT postListRefresh(CoordinateSystemDialogLink* link) override;
    HRESULT postOpenError(CoordinateSystemDialogLink* link) override;
    bool chooseDatabaseFile(std::u16string* path) override;
    // The dialog is gone: Import has no presenter to ask any more.
    void forgetFileDialogs() { files_ = nullptr; }

private:
    AppServices services_;
    IFileDialogPresenter* files_;
};

} // namespace vm
