// The runner's steps that tell the person things: `notify` posts a
// notification, `hint` asks for a hint box of scripted pages and `tip`
// for a tooltip, each as the program's own callers do.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/notification_posting.h"
#include "applications/frame/desktop_shell.h"
#include "applications/ui/hints/hint_pages.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/tree/cell_row.h"
#include "tools/vmwin/step_words.h"

#include <QString>

#include <cstdio>

#include <string>
#include <vector>

namespace vm::vmwin {

namespace {

// Turns script words into the requests behind notifications, hint boxes and tooltips. A
// notification goes straight to postNotificationText, while the other two fill a request on the
// stack and send its address through dispatch as an application event. Every outcome passes
// through failed, which turns an HRESULT into the step's reason. Texts are converted to UTF-16 and
// kept in locals or in the page provider, because the requests carry bare pointers to them.
std::u16string utf16(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

// The pages "Page 1" … with the texts "Tip 1" …, each with Prev, Next,
// Close and "Don't show again", under the identifier the script names.
class ScriptedHintPages final : public ComObject<ScriptedHintPages, IHintPageProvider> {
public:
    // Fills the provider before it is handed out; until then it has no pages. Titles count from 1
    // while getHintPage counts from 0: with pages = 2, index 1 gives "Page 2" and "Tip 2". A
    // second call would append more pages, not replace the first ones.
    void setUp(const std::string& identifier, std::uint32_t pages)
    {
        identifier_ = utf16(identifier);
        for (std::uint32_t i = 1; i <= pages; ++i) {
            titles_.push_back(u"Page " + utf16(std::to_string(i)));
            texts_.push_back(u"Tip " + utf16(std::to_string(i)));
        }
    }

    std::uint32_t getHintPageCount() override { return static_cast<std::uint32_t>(titles_.size()); }
    HRESULT getHintPage(std::uint32_t index, HintPage* out) override
    {
        if (!out || index >= titles_.size())
            return E_INVALIDARG;
        *out = HintPage{};
        // The page borrows these strings, so its pointers hold only while the provider lives and
        // its vectors stay unchanged.
        out->title = titles_[index].c_str();
        out->text = texts_[index].c_str();
        out->closeButton = u"Close";
        out->nextButton = u"Next";
        out->prevButton = u"Prev";
        out->checkBox = u"Don't show again";
        out->width = 300;
        out->height = 120;
        return S_OK;
    }
    // On success the caller takes over the string's reference through detach; if setString fails,
    // `out` is left untouched.
    HRESULT getHintIdentifier(IString** out) override
    {
        if (!out)
            return E_POINTER;
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, identifier_.c_str()));
        *out = text.detach();
        return S_OK;
    }
    HRESULT onHintMouseDown(HintBoxPart, std::int32_t, std::int32_t) override { return E_NOTIMPL; }

private:
    std::u16string identifier_;
    std::vector<std::u16string> titles_;
    std::vector<std::u16string> texts_;
};

// `data` must match the type that `code` implies, since the void pointer carries no check. Without
// an events service the answer is E_UNEXPECTED.
HRESULT dispatch(DesktopShell* shell, std::uint32_t code, void* data)
{
    ApplicationContext* context = shell ? shell->context() : nullptr;
    const AppServices services(context);
    if (!services.events)
        return E_UNEXPECTED;
    return services.events->dispatchAppEvent(code, data);
}

// True means failure, so the steps return its negation. `reason` is written only then:
// E_UNEXPECTED from the tooltip gives "the tooltip failed (0x8000FFFF)".
bool failed(HRESULT hr, const char* what, std::string& reason)
{
    if (SUCCEEDED(hr))
        return false;
    // "0x", eight digits and the terminator take 11 of the 16 characters.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    reason = std::string(what) + " failed (" + code + ")";
    return true;
}

} // namespace

bool Runner::notify(const std::vector<std::string>& args, std::string& reason)
{
    std::int64_t kind = 0;
    std::int64_t flags = 0;
    (void)parseInteger(args[0], 0, 0x7FFFFFFF, kind);
    // The flags word is optional and stays 0 when left out. Its upper bound needs all 32 bits,
    // hence the 64-bit parse before the unsigned cast.
    if (args.size() > 3)
        (void)parseInteger(args[3], 0, 0xFFFFFFFFLL, flags);
    ApplicationContext* context = setup_.shell ? setup_.shell->context() : nullptr;
    const std::u16string title = utf16(args[1]);
    const std::u16string message = utf16(args[2]);
    const HRESULT hr = postNotificationText(AppServices(context), static_cast<std::int32_t>(kind), title.c_str(),
                                            message.c_str(), static_cast<std::uint32_t>(flags), nullptr, nullptr,
                                            GUID{});
    return !failed(hr, "posting the notification", reason);
}

bool Runner::hint(const std::vector<std::string>& args, std::string& reason)
{
    std::int64_t kind = 0;
    std::int64_t pages = 0;
    (void)parseInteger(args[0], 0, 0x7FFFFFFF, kind);
    (void)parseInteger(args[2], 0, 1000, pages);
    Holder<IHintPageProvider> provider;
    if (failed(createObject<IHintPageProvider, ScriptedHintPages>(provider.put()), "making the pages", reason))
        return false;
    // setUp is not part of the interface. The downcast holds because createObject was asked for
    // exactly this class, and it must come before the dispatch, or the box would find no pages.
    static_cast<ScriptedHintPages*>(provider.get())->setUp(args[1], static_cast<std::uint32_t>(pages));
    HintBoxRequest request;
    // A bare pointer: the local holder keeps its reference until the step returns.
    request.provider = provider.get();
    request.x = 100;
    request.y = 100;
    request.anchorFlags = kAnchorNearBoth;
    request.kind = static_cast<std::int32_t>(kind);
    request.durationMs = 0;
    return !failed(dispatch(setup_.shell, kFrameEventUpdateHint, &request), "the hint box", reason);
}

bool Runner::tip(const std::vector<std::string>& args, std::string& reason)
{
    // The text is args[0], so args[1] and args[2] become x and y, and args[3] to args[6] the four
    // element values.
    std::int64_t numbers[6] = {};
    for (std::size_t i = 0; i < 6; ++i)
        (void)parseInteger(args[i + 1], -100000, 100000, numbers[i]);
    const std::u16string text = utf16(args[0]);
    HintRequest request;
    request.text = text.c_str();
    request.x = static_cast<std::int32_t>(numbers[0]);
    request.y = static_cast<std::int32_t>(numbers[1]);
    request.element = {static_cast<std::int32_t>(numbers[2]), static_cast<std::int32_t>(numbers[3]),
                       static_cast<std::int32_t>(numbers[4]), static_cast<std::int32_t>(numbers[5])};
    return !failed(dispatch(setup_.shell, kFrameEventShowHint, &request), "the tooltip", reason);
}

} // namespace vm::vmwin
