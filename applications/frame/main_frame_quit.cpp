// The main window's share of a quit: its close box, the save question the
// quit asks through it, and the commands the quit sends it.
#include "applications/frame/main_frame.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/ui/project_save_flow.h"

#include <QCloseEvent>

#include <memory>

namespace vm {

void MainFrame::closeForGood()
{
    closing_ = true;
    close();
}

void MainFrame::closeEvent(QCloseEvent* event)
{
    // The window goes only at the end of a quit; any other close starts
    // one, whose questions may keep the window.
    if (closing_ || !closeRequest_ || (setup_.context && quitClosing(setup_.context))) {
        event->accept();
        return;
    }
    event->ignore();
    closeRequest_();
}

void MainFrame::askSaveBeforeQuit(std::function<void(bool)> decided)
{
    if (!decided)
        return;
    if (!saveHost_) {
        decided(true);
        return;
    }
    // The answer runs once: at once for No or nothing to save, after the
    // save's end for Yes.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(decided));
    const auto once = [answer](bool goOn) {
        if (!*answer)
            return;
        const std::function<void(bool)> call = std::move(*answer);
        *answer = nullptr;
        call(goOn);
    };
    const HRESULT hr = askSaveProject(
        *saveHost_,
        [once]() -> HRESULT {
            once(true);
            return S_OK;
        },
        [once] { once(false); });
    if (hr != S_OK)
        once(false);
}

HRESULT MainFrame::runCommand(std::uint32_t id) { return commands_.invoke(id); }

} // namespace vm
