// Opening a page of the application help in the help view: a task run on
// the main queue that brings the help view forward when the user wants it
// ("openHelp", or a forced request) and asks the main frame to navigate,
// unless the help view already shows the page.
//
// The task reaches the frame and the application through `HelpPageHost`,
// so that it can run before the help view exists and in tests without one.
// Main thread only.
#pragma once

#include "applications/core/tasks/task.h"
#include "platform/variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm {

class ApplicationContext;
struct IPropertySet;

// The pane view type of the help view.
inline constexpr std::int32_t kHelpViewType = 16;
// The frame's event that the help view navigates on (data: HelpPageRequest).
inline constexpr std::uint32_t kAppEventOpenHelpPage = 0x5702;
// The application property that, when its 16-bit value is not 0, keeps the
// help where it is.
inline constexpr std::int32_t kPropertyHelpHold = 69;
// The application property holding the location the help view shows.
inline constexpr std::int32_t kPropertyShownHelpPage = 83;
// The setting that lets help requests bring the help view forward.
inline constexpr const char16_t* kOpenHelpSetting = u"openHelp";

// Data of kAppEventOpenHelpPage.
struct HelpPageRequest {
    // The page's first character (the dot of "./tools/x.htm") is not part
    // of the location the help view reports.
    std::uint8_t relative = 1;
    const char16_t* page = u"";
};

// What the task needs of the main frame.
class HelpPageFrame {
public:
    virtual void activateViewOfType(std::int32_t viewType) = 0;
    // The frame passes the event on to the client window of each pane.
    virtual void onAppEvent(std::uint32_t code, void* data) = 0;

protected:
    ~HelpPageFrame() = default;
};

// What the task needs of the application.
class HelpPageHost {
public:
    virtual ~HelpPageHost() = default;
    // Null while there is no main frame.
    virtual HelpPageFrame* mainFrame() = 0;
    // Borrowed; may be null (the setting then counts as off).
    virtual IPropertySet* userSettings() = 0;
    virtual HRESULT queryAppProperty(std::int32_t id, VARIANT* out) = 0;
    virtual HRESULT postMainTask(ITask* task) = 0;
};

// A host over `context` (settings, properties, main queue) and a lookup of
// the main frame that may answer null.
std::shared_ptr<HelpPageHost> makeContextHelpPageHost(ApplicationContext* context,
                                                      std::function<HelpPageFrame*()> frame);

struct HelpPageOptions {
    // Bring the help view forward whatever "openHelp" says.
    bool force = false;
    // Navigate even while the help is held (kPropertyHelpHold).
    bool skipStateCheck = false;
    bool relative = true;
};

// Whether a help view showing `shown` already shows `page`: the shown
// location's path (before "#" or "?") equals the page's path, with the
// page's first character dropped when `relative` is set (and the shown
// location's leading "." likewise); a page with a fragment also needs the
// same fragment.
bool helpPageIsShown(const std::u16string& shown, const std::u16string& page, bool relative);

// The task's run: E_FAIL without a main frame, S_FALSE when nothing had
// to be done, S_OK after asking the frame to navigate.
HRESULT openHelpPage(HelpPageHost& host, const std::u16string& page, const HelpPageOptions& options);

// Makes the task; E_INVALIDARG without a host, E_POINTER for a null out.
HRESULT openHelpTask(ITask** out, std::shared_ptr<HelpPageHost> host, const char16_t* page,
                     const HelpPageOptions& options = {});
// Makes the task and submits it to the main queue.
HRESULT postHelpPage(const std::shared_ptr<HelpPageHost>& host, const char16_t* page);

} // namespace vm
