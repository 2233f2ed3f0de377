// The model upload dialog in the main frame: its windows shown in the
// frame's message band, one after the other as the dialog asks for them,
// their avatars fetched on the background queue.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "platform/hresult.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>

class QWidget;

namespace vm {

class MessageOverlayWindow;
class ModelUploadDialog;

struct FrameUploadSetup {
    // The frame's message band and the frame itself; either may answer
    // null (no frame): the window cannot be shown, E_FAIL.
    std::function<MessageOverlayWindow*()> band;
    std::function<QWidget*()> mainWindow;
    // The windows' timers (the redirect's count); null: Qt's.
    ITimerHost* timers = nullptr;
    // Replaces the account's size limit of the upload (0: the account's).
    std::uint64_t sizeLimit = 0;
};

// Runs the dialog over the frame: sets its window host and shows it.
HRESULT runFrameUploadDialog(const AppServices& services, ModelUploadDialog& dialog, const FrameUploadSetup& setup);

} // namespace vm
