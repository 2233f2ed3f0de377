// The runner's help step: a help page asked for as the commands ask.
#include "tools/vmwin/runner.h"

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/main_frame.h"
#include "platform/wide_text.h"

#include <QPointer>

namespace vm::vmwin {

// Wraps the shell's context and main frame in a help page host and posts the page name to it as
// UTF-16; the result tells whether the posting succeeded.
bool Runner::helpPage(const std::vector<std::string>& args, std::string& reason)
{
    MainFrame* frame = setup_.shell->frame();
    if (!frame) {
        reason = "no main window";
        return false;
    }
    // The lambda looks the frame up on each call through a QPointer, so a host that outlives the
    // window gets null, not a dangling pointer.
    const std::shared_ptr<HelpPageHost> host = makeContextHelpPageHost(
        setup_.shell->context(), [window = QPointer<MainFrame>(frame)]() -> HelpPageFrame* { return window.data(); });
    const std::u16string page = utf8ToUtf16(args[0]);
    const HRESULT hr = host ? postHelpPage(host, page.c_str()) : E_FAIL;
    if (FAILED(hr)) {
        reason = "the help page cannot be asked for";
        return false;
    }
    return true;
}

} // namespace vm::vmwin
