/*
 * A help request travels here as a task: openHelpTask stores the host, a copy of the page and the
 * options, and the task's Invoke hands them to openHelpPage on the queue. openHelpPage reaches the
 * application only through HelpPageHost, for which ContextHelpPageHost forwards to an
 * ApplicationContext. The order inside it matters: the view is activated first, then the hold and
 * the shown location are checked, and the navigation event is sent last. A request that ends in
 * S_FALSE may therefore still have brought the help view forward.
 */
#include "applications/app/jobs/common/help_page_task.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/properties/property_set.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vm {

namespace {

// Holds the context for as long as a queued task holds the host. The frame is looked up anew at
// each call instead of being cached, so a frame made after the host is still found.
class ContextHelpPageHost final : public HelpPageHost {
public:
    ContextHelpPageHost(ApplicationContext* context, std::function<HelpPageFrame*()> frame)
        : context_(context), frame_(std::move(frame))
    {
    }
    // Calling an empty std::function would throw, so a host made without a lookup answers null,
    // which openHelpPage reports as E_FAIL.
    HelpPageFrame* mainFrame() override { return frame_ ? frame_() : nullptr; }
    IPropertySet* userSettings() override { return context_->userSettings(); }
    HRESULT queryAppProperty(std::int32_t id, VARIANT* out) override
    {
        return context_->applicationProperties().GetValue(id, 0, 0, out);
    }
    HRESULT postMainTask(ITask* task) override { return context_->postMainTask(task); }

private:
    Holder<ApplicationContext> context_;
    std::function<HelpPageFrame*()> frame_;
};

class OpenHelpTask final : public ComObject<OpenHelpTask, ITask> {
public:
    // The page is copied because the caller's buffer need not live until Invoke runs. The copy may
    // allocate, hence the answerOutOfMemory wrapper.
    HRESULT init(std::shared_ptr<HelpPageHost> host, const char16_t* page, const HelpPageOptions& options)
    {
        if (!host)
            return E_INVALIDARG;
        host_ = std::move(host);
        options_ = options;
        return answerOutOfMemory([&] {
            page_ = page ? page : u"";
            return S_OK;
        });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return openHelpPage(*host_, page_, options_); }

private:
    friend class ComObject<OpenHelpTask, ITask>;
    ~OpenHelpTask() override = default;
    std::shared_ptr<HelpPageHost> host_;
    std::u16string page_;
    HelpPageOptions options_;
};

// The location without its query and fragment, and the fragment ("" when
// there is none).
std::pair<std::u16string_view, std::u16string_view> splitLocation(std::u16string_view location)
{
    const std::size_t hash = location.find(u'#');
    std::u16string_view fragment = hash == std::u16string_view::npos ? std::u16string_view{} : location.substr(hash);
    // npos is the largest size_t, so min picks whichever mark exists, or the whole text when
    // neither does. For "a.htm?x=1#top" the marks are at 9 and 5: the path is "a.htm" and the
    // fragment "#top", with its hash. Both views point into the caller's string.
    std::u16string_view path = location.substr(0, std::min(hash, location.find(u'?')));
    return {path, fragment};
}

// A property that cannot be read, or has a type not listed in the switch, counts as not held, so
// help still opens.
bool helpIsHeld(HelpPageHost& host)
{
    VARIANT value;
    VariantInit(&value);
    if (FAILED(host.queryAppProperty(kPropertyHelpHold, &value)))
        return false;
    std::int16_t held = 0;
    switch (value.vt) {
    case VT_I2:
    case VT_BOOL:
        held = value.iVal;
        break;
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
        // Only the low 16 bits count: 65537 gives 1 and holds the help, 65536 gives 0 and does
        // not.
        held = static_cast<std::int16_t>(value.lVal);
        break;
    default:
        break;
    }
    VariantClear(&value);
    return held != 0;
}

// E_FAIL when the property gives no text.
HRESULT shownHelpPage(HelpPageHost& host, std::u16string& out)
{
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = host.queryAppProperty(kPropertyShownHelpPage, &value);
    if (SUCCEEDED(hr))
        hr = value.vt == VT_BSTR ? answerOutOfMemory([&] {
            // SysStringLen answers 0 for a null BSTR, so that case copies no characters. The copy
            // must come before VariantClear, which frees the BSTR.
            out.assign(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
            return S_OK;
        })
                                 : E_FAIL;
    VariantClear(&value);
    return hr;
}

} // namespace

std::shared_ptr<HelpPageHost> makeContextHelpPageHost(ApplicationContext* context,
                                                      std::function<HelpPageFrame*()> frame)
{
    if (!context)
        return nullptr;
    return std::make_shared<ContextHelpPageHost>(context, std::move(frame));
}

// With `relative`, the page "./tools/x.htm#a" is cut to "/tools/x.htm#a" and then to the path
// "tools/x.htm" when the shown location is "tools/x.htm". The paths agree, but the fragment "#a"
// is not shown, so the answer is false. Queries are ignored on both sides.
bool helpPageIsShown(const std::u16string& shown, const std::u16string& page, bool relative)
{
    std::u16string_view wanted(page);
    if (relative && !wanted.empty())
        wanted.remove_prefix(1);
    auto [shownPath, shownFragment] = splitLocation(shown);
    const auto [pagePath, pageFragment] = splitLocation(wanted);
    // A location recorded with its dot (the start page the properties answer
    // for an empty history) is compared without it too.
    if (relative && shownPath.size() > 1 && shownPath[0] == u'.' && shownPath[1] == u'/')
        shownPath.remove_prefix(1);
    // The help view records its pages relative to the help folder, without
    // the leading "/" of a request.
    std::u16string_view wantedPath = pagePath;
    if (relative && !shownPath.empty() && shownPath[0] != u'/' && !wantedPath.empty() && wantedPath[0] == u'/')
        wantedPath.remove_prefix(1);
    if (shownPath != wantedPath)
        return false;
    // A page without a fragment matches wherever in the document the view stands.
    return pageFragment.empty() || pageFragment == shownFragment;
}

HRESULT openHelpPage(HelpPageHost& host, const std::u16string& page, const HelpPageOptions& options)
{
    HelpPageFrame* frame = host.mainFrame();
    if (!frame)
        return E_FAIL;
    IPropertySet* settings = host.userSettings();
    if (options.force || (settings && settings->GetBool(kOpenHelpSetting, false)))
        frame->activateViewOfType(kHelpViewType);
    if (!options.skipStateCheck && helpIsHeld(host))
        return S_FALSE;
    if (!page.empty()) {
        std::u16string shown;
        // A shown location that cannot be read is no error: the request goes on to navigate.
        if (SUCCEEDED(shownHelpPage(host, shown)) && helpPageIsShown(shown, page, options.relative))
            return S_FALSE;
    }
    // The request lives on this stack frame and borrows the page's characters, so a receiver that
    // needs them after onAppEvent returns must copy them.
    HelpPageRequest request;
    request.relative = options.relative ? 1 : 0;
    request.page = page.c_str();
    frame->onAppEvent(kAppEventOpenHelpPage, &request);
    // The event returns nothing, so S_OK says that the frame was asked, not that the page loaded.
    return S_OK;
}

HRESULT openHelpTask(ITask** out, std::shared_ptr<HelpPageHost> host, const char16_t* page,
                     const HelpPageOptions& options)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, OpenHelpTask>(out, std::move(host), page, options);
}

HRESULT postHelpPage(const std::shared_ptr<HelpPageHost>& host, const char16_t* page)
{
    Holder<ITask> task;
    // A null host fails here with E_INVALIDARG, before the dereference below. The task gets its
    // own shared_ptr copy.
    VM_RETURN_IF_FAILED(openHelpTask(task.put(), host, page));
    return host->postMainTask(task.get());
}

} // namespace vm
