// Fakes for the tests of the notifications, the window timer and the
// countdown: queues that keep what is posted until a test runs it, an
// event broadcast that records, a notification centre over a plain list,
// an action whose state a test sets, a panel window and a text painter
// that record.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/notices/notifications_panel.h"
#include "applications/ui/testing/posted_queues.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

// Records every event; dispatched ones keep the 32-bit value their data
// points at (-1 without data).
class RecordingEvents final : public ComObject<RecordingEvents, IAppEvents> {
public:
    struct Event {
        std::uint32_t code;
        bool dispatched;
        std::int32_t value;
    };
    std::vector<Event> events;

    // The data is read as a 32-bit integer, so a test may dispatch only events whose data is null
    // or points at such a value. The value is copied at once, which lets the sender keep it on its
    // stack.
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        events.push_back({code, true, data ? *static_cast<std::int32_t*>(data) : -1});
        return S_OK;
    }
    // The data of a broadcast is not read: it is recorded as -1, just like a dispatch without
    // data, so only the dispatched flag tells the two apart.
    void broadcastAppEvent(std::uint32_t code, void*) override { events.push_back({code, false, -1}); }
    HRESULT addAppEventListener(IAppEventListener*) override { return S_OK; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return S_OK; }
};

// An action button's task whose state the test sets.
class FakeAction final : public ComObject<FakeAction, ITask, INotificationAction> {
public:
    // Atomic, so a test can change the answers while code on another thread asks for them. Nothing
    // here links the flags: a running action stays enabled until the test says otherwise.
    std::atomic<bool> enabled{true};
    std::atomic<bool> running{false};
    std::atomic<bool> valid{true};
    std::atomic<int> runs{0};

    // Counts the call and returns at once; the running flag does not change, so a test that needs
    // a running action sets it by hand.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return S_OK;
    }
    bool isActionChecked() override { return false; }
    bool isActionEnabled() override { return enabled; }
    bool isActionRunning() override { return running; }
    bool isActionValid() override { return valid; }
};

// The number goes into the first field and the rest stays zero, so two ids are equal exactly when
// their numbers are.
inline GUID testGuid(std::uint32_t n)
{
    GUID id{};
    id.Data1 = n;
    return id;
}

inline Holder<IString> testString(const char16_t* text)
{
    StringHolder out;
    (void)setString(out, text);
    return out;
}

// A centre over a plain list: removals and runs are recorded and applied.
class FakeCentre final : public ComObject<FakeCentre, INotificationCenter, INotificationList> {
public:
    // Kept in the order of adding, the newest last. Tests also change this list directly; such
    // changes leave no trace in the list of removed ids.
    std::vector<NotificationEntry> entries;
    std::vector<GUID> removed;
    std::vector<GUID> ran;

    // Sends no event, so a test has to tell the object under test about the new entry itself. The
    // returned reference points into the vector and is good only until the next addition or
    // removal.
    NotificationEntry& add(std::int32_t kind, const char16_t* title, const char16_t* message, std::uint32_t flags = 0,
                           IUnknown* action = nullptr, const char16_t* buttonText = nullptr)
    {
        NotificationEntry entry;
        // A removal through removeNotification takes one from the first size and adds one to the
        // second, so numbers do not come back: after 100 and 101, removing 100 gives 1 + 100 + 1 =
        // 102 for the next entry.
        entry.id = testGuid(static_cast<std::uint32_t>(entries.size() + 100 + removed.size()));
        entry.kind = kind;
        entry.flags = flags;
        // The picture follows from the kind: kind 0 gives 76 and kind 2 gives 78.
        entry.imageIndex = 76 + static_cast<std::uint32_t>(kind);
        entry.title = testString(title);
        entry.message = testString(message);
        if (action)
            entry.action.retain(action);
        if (buttonText)
            entry.buttonText = testString(buttonText);
        entries.push_back(std::move(entry));
        return entries.back();
    }

    HRESULT addNotification(std::int32_t, IString*, IString*, std::uint32_t, ITask*, IString*, std::int32_t,
                            const GUID&) override
    {
        return E_NOTIMPL;
    }
    // The id is recorded even when no entry has it, and the answer is S_OK either way. No change
    // event follows, so the caller of the test has to rebuild or announce.
    HRESULT removeNotification(const GUID& id) override
    {
        removed.push_back(id);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->id == id) {
                // Erasing invalidates the iterator, so the loop has to end here.
                entries.erase(it);
                break;
            }
        }
        return S_OK;
    }
    // Notes the request without invoking the entry's action: tests look at the recorded ids, not
    // at the run count of the action.
    HRESULT runNotificationAction(const GUID& id) override
    {
        ran.push_back(id);
        return S_OK;
    }
    HRESULT removeNotificationsLikeAction(IUnknown*) override { return S_FALSE; }
    HRESULT clearNotifications() override
    {
        entries.clear();
        return S_OK;
    }
    HRESULT saveNotifications(IStream*) override { return E_NOTIMPL; }
    HRESULT loadNotifications(IStream*) override { return E_NOTIMPL; }

    // Hands out a copy that replaces what the caller had; later changes to the list reach the
    // caller only when it asks again.
    HRESULT getNotifications(std::vector<NotificationEntry>* out) override
    {
        if (!out)
            return E_POINTER;
        *out = entries;
        return S_OK;
    }
    HRESULT getMostSevereNotification(NotificationEntry* out) override
    {
        if (entries.empty())
            return E_FAIL;
        const NotificationEntry* best = &entries.front();
        // The comparison is strict, so among entries of the same kind the earliest wins. Kinds 0,
        // 2, 1 give the second entry.
        for (const NotificationEntry& entry : entries)
            if (entry.kind > best->kind)
                best = &entry;
        *out = *best;
        return S_OK;
    }
    HRESULT getNewestNotification(NotificationEntry* out) override
    {
        if (entries.empty())
            return E_FAIL;
        *out = entries.back();
        return S_OK;
    }
};

// Keeps the last size and position, counts the repaints and stores every end code, so a test can
// check what the panel asked of its window.
class FakePanelWindow final : public INotificationsPanelWindow {
public:
    std::vector<std::int32_t> ended;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    int repaints = 0;
    bool captured = false;
    // Runs inside runPanelLoop, as the window's events would.
    std::function<void()> duringLoop;

    // Only notes the code; a callback that is still running carries on after it.
    void endPanelLoop(std::int32_t code) override { ended.push_back(code); }
    void resizePanel(std::int32_t w, std::int32_t h) override
    {
        width = w;
        height = h;
    }
    void movePanel(std::int32_t newX, std::int32_t newY) override
    {
        x = newX;
        y = newY;
    }
    void repaintPanel() override { ++repaints; }
    void capturePanelMouse(bool capture) override { captured = capture; }
    // Does not wait: it runs the callback once and returns the first end code, or -1 when nobody
    // ended the loop. A code given before the loop began counts too.
    std::int32_t runPanelLoop() override
    {
        if (duringLoop)
            duringLoop();
        return ended.empty() ? -1 : ended.front();
    }
};

// Texts as the recording paint context measures them (7 x 13), every
// drawn text kept with its font, rectangle and flags.
class RecordingTextPainter final : public INoticeTextPainter {
public:
    struct Text {
        InterfaceFont font;
        PaintRect area;
        std::u16string text;
        std::uint32_t flags;
        std::uint32_t colour;
    };
    explicit RecordingTextPainter(IPaintContext& paint) : paint_(paint) {}
    std::vector<Text> texts;
    std::int32_t lineHeight = 13;

    void selectNoticeFont(InterfaceFont font) override { font_ = font; }
    // The text is ignored, so this is the height of one line whatever is passed.
    std::int32_t noticeTextHeight(std::u16string_view) override { return lineHeight; }
    void drawNoticeText(const PaintRect& area, std::u16string_view text, std::uint32_t flags) override
    {
        // The text is copied because the view may not outlive the call. The colour is the one the
        // paint context holds at this moment, so it has to be set before the text is drawn.
        texts.push_back({font_, area, std::u16string(text), flags, paint_.textColour()});
    }

private:
    // Held by reference: the paint context must live at least as long as this painter.
    IPaintContext& paint_;
    InterfaceFont font_ = InterfaceFont::NoticeText;
};

} // namespace vm::testing
