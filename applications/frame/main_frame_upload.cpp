/*
 * Prepares a model upload dialog for the main frame and shows it. The size limit and the window
 * host are both set before the dialog is shown, and the result of showing it is returned.
 */
#include "applications/frame/main_frame_upload.h"

#include "applications/ui/panels/model_upload_dialog.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/upload_avatar_fetch.h"
#include "applications/ui/qt/upload_model_dialog.h"

#include <memory>

namespace vm {

HRESULT runFrameUploadDialog(const AppServices& services, ModelUploadDialog& dialog, const FrameUploadSetup& setup)
{
    // A limit of 0 leaves the uploader as it is, and a dialog without an uploader skips the
    // override without an error.
    if (setup.sizeLimit != 0 && dialog.uploader())
        dialog.uploader()->setSizeLimitOverride(setup.sizeLimit);
    // The upload task may reopen the dialog later: the host keeps what it
    // needs by value.
    try {
        UploadBandSetup band;
        band.band = setup.band;
        band.mainWindow = setup.mainWindow;
        band.timers = setup.timers;
        band.avatars = std::make_shared<QueuedAvatarFetcher>(services);
        dialog.setWindowHost(makeBandUploadWindowHost(std::make_shared<BandUploadWindowHost>(std::move(band))));
    } catch (const std::bad_alloc&) {
        // The allocations above throw, while callers expect an HRESULT.
        return E_OUTOFMEMORY;
    }
    return dialog.showUploadDialog();
}

} // namespace vm
