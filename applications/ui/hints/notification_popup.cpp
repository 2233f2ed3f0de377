/*
 * Wraps a notification's title, message and click task in a one-page hint provider and dispatches
 * it as a hint-box request. The provider copies both texts when it is created, and the page it
 * later fills only points into those copies. A separate function posts a callback to the main
 * queue.
 */
#include "applications/ui/hints/notification_popup.h"

#include "applications/app/context/context_tasks.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/ui/main_frame_events.h"

#include <string>
#include <utility>

namespace vm {
namespace {

// The page's own background.
constexpr std::uint32_t kOwnBackground = 0xFFFFFFFFu;

// A null string, a failed GetBuffer or a null buffer all give an empty text, so a toast can be
// made without a title or a message.
std::u16string copyText(IString* text)
{
    if (!text)
        return {};
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    return std::u16string(chars, text->GetLength());
}

// The toast's one page.
class NotificationPopupItem final : public ComObject<NotificationPopupItem, IHintPageProvider> {
public:
    HRESULT init(IString* title, IString* message, ITask* click)
    {
        // Copying the texts can throw on allocation; the wrapper turns that into a result code, so
        // no exception leaves init.
        return answerOutOfMemory([&] {
            title_ = copyText(title);
            message_ = copyText(message);
            click_ = Holder<ITask>(click);
            return S_OK;
        });
    }

    std::uint32_t getHintPageCount() override { return 1; }

    HRESULT getHintPage(std::uint32_t index, HintPage* out) override
    {
        if (!out || index != 0)
            return E_INVALIDARG;
        *out = HintPage{};
        // Borrowed from the members: the pointers hold only while this item lives.
        out->title = title_.c_str();
        out->text = message_.c_str();
        out->width = kToastWidth;
        out->height = kToastHeight;
        out->backgroundColor = kOwnBackground;
        out->textColor = 0;
        out->activeTextColor = 0;
        out->buttonColor = kToastButtonColour;
        out->activeButtonColor = 0;
        out->pageResource = kNotificationToastPage;
        return S_OK;
    }

    HRESULT getHintIdentifier(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // S_FALSE with a null string tells the caller that the toast has no identifier to remember
        // it by.
        return S_FALSE;
    }

    HRESULT onHintMouseDown(HintBoxPart, std::int32_t, std::int32_t) override
    {
        // The task's result is dropped and S_OK is answered even without a task, so the mouse-down
        // counts as handled.
        if (click_)
            (void)click_->Invoke(0, nullptr);
        return S_OK;
    }

private:
    std::u16string title_;
    std::u16string message_;
    Holder<ITask> click_;
};

} // namespace

HRESULT createNotificationPopupItem(IString* title, IString* message, ITask* click, IHintPageProvider** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IHintPageProvider, NotificationPopupItem>(out, title, message, click);
}

HRESULT postNotificationPopup(IAppEvents* events, std::int32_t top, IString* title, IString* message, ITask* click)
{
    if (!events)
        return E_POINTER;
    Holder<IHintPageProvider> item;
    const HRESULT hr = createNotificationPopupItem(title, message, click, item.put());
    if (FAILED(hr))
        return hr;
    HintBoxRequest request;
    // The request carries a plain pointer and `item` lets go on return, so a receiver that keeps
    // the provider needs its own reference.
    request.provider = item.get();
    request.x = kToastRightGap;
    request.y = top;
    request.anchorFlags = kToastAnchorFlags;
    request.kind = kHintKindNotificationToast;
    request.durationMs = kToastDurationMs;
    (void)events->dispatchAppEvent(kFrameEventUpdateHint, &request);
    // This is the creation's result; it does not tell whether the request was taken up.
    return hr;
}

HRESULT postShowNotificationsTask(IAppQueues* queues, std::function<void()> open)
{
    // An empty callback is refused here, as calling it later on the main queue would throw.
    if (!queues || !open)
        return E_UNEXPECTED;
    return postMainCall(*queues, [open = std::move(open)] {
        open();
        return S_OK;
    });
}

} // namespace vm
