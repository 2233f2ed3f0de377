/*
 * Checks the toast from three sides: the page it offers, the request that posting it sends, and
 * the queued task that opens the notification list. The posting test uses an event sink that
 * records codes and hands the hint request to a callback, where the provider is captured. Clicks
 * and queued work are observed through counters, which the tests compare before and after the call
 * that should trigger them.
 */
#include "applications/ui/hints/notification_popup.h"

#include "applications/ui/hints/hint_manager.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/testing/posted_queues.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

class RecordingEvents final : public ComObject<RecordingEvents, IAppEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        // The payload's type follows from the event code, so the cast is made for this one code
        // and other payloads stay untouched.
        if (code == kFrameEventUpdateHint && onHintBox)
            onHintBox(*static_cast<const HintBoxRequest*>(data));
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t, void*) override {}
    HRESULT addAppEventListener(IAppEventListener*) override { return E_NOTIMPL; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return E_NOTIMPL; }

    std::vector<std::uint32_t> codes;
    std::function<void(const HintBoxRequest&)> onHintBox;
};

class CountingTask final : public ComObject<CountingTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return S_OK;
    }
    int runs = 0;
};

template <class T>
Holder<T> make()
{
    Holder<T> held;
    T* object = new T();
    held.attach(object);
    object->AddRef();
    return held;
}

StringHolder text(const char16_t* value)
{
    StringHolder held;
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value; a failed copy is reported and the test goes on.
    EXPECT_EQ(setString(held, value), S_OK);
    return held;
}

TEST(NotificationPopupTest, TheToastIsOnePlainPageWithoutButtonsThatRunsItsClick)
{
    Holder<CountingTask> click = make<CountingTask>();
    StringHolder title = text(u"Disk almost full");
    // Looks like markup, yet has to come back from the page character for character.
    StringHolder message = text(u"<a href=\"x\">report.tif</a>");
    Holder<IHintPageProvider> item;
    ASSERT_EQ(createNotificationPopupItem(title.get(), message.get(), click.get(), item.put()), S_OK);
    EXPECT_EQ(item->getHintPageCount(), 1u);
    HintPage page;
    ASSERT_EQ(item->getHintPage(0, &page), S_OK);
    EXPECT_EQ(std::u16string(page.title), u"Disk almost full");
    EXPECT_EQ(std::u16string(page.text), u"<a href=\"x\">report.tif</a>");
    EXPECT_EQ(page.closeButton, nullptr);
    EXPECT_EQ(page.nextButton, nullptr);
    EXPECT_EQ(page.checkBox, nullptr);
    EXPECT_EQ(page.width, 220);
    EXPECT_EQ(page.height, 50);
    EXPECT_EQ(page.backgroundColor, 0xFFFFFFFFu);
    EXPECT_EQ(page.textColor, 0u);
    EXPECT_EQ(page.activeTextColor, 0u);
    EXPECT_EQ(page.buttonColor, 0x55A2FFu);
    EXPECT_EQ(page.activeButtonColor, 0u);
    EXPECT_EQ(page.pageResource, kNotificationToastPage);
    // Notification texts carry file names: never markup.
    EXPECT_EQ(hintTextFormat(page.pageResource), HintTextFormat::Plain);
    EXPECT_EQ(item->getHintPage(1, &page), E_INVALIDARG);
    EXPECT_EQ(item->getHintPage(0, nullptr), E_INVALIDARG);
    StringHolder identifier;
    // S_FALSE is a success code, so the empty holder is what shows that the toast has no
    // identifier.
    EXPECT_EQ(item->getHintIdentifier(identifier.put()), S_FALSE);
    EXPECT_FALSE(identifier);
    EXPECT_EQ(item->onHintMouseDown(HintBoxPart::Text, 3, 4), S_OK);
    EXPECT_EQ(click->runs, 1);

    // Title, message and click task may all be null, and a mouse press then still reports success;
    // the output pointer is required.
    Holder<IHintPageProvider> silent;
    ASSERT_EQ(createNotificationPopupItem(nullptr, nullptr, nullptr, silent.put()), S_OK);
    EXPECT_EQ(silent->onHintMouseDown(HintBoxPart::Title, 0, 0), S_OK);
    EXPECT_EQ(createNotificationPopupItem(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST(NotificationPopupTest, PostingDispatchesTheToastsHintBoxRequest)
{
    Holder<RecordingEvents> events = make<RecordingEvents>();
    HintBoxRequest seen;
    Holder<IHintPageProvider> held;
    // The request is copied during the dispatch and the provider put in a holder of its own,
    // because the page is read after the post call has returned.
    events->onHintBox = [&](const HintBoxRequest& request) {
        seen = request;
        held = Holder<IHintPageProvider>(request.provider);
    };
    StringHolder title = text(u"A");
    StringHolder message = text(u"first");
    ASSERT_EQ(postNotificationPopup(events.get(), 61, title.get(), message.get(), nullptr), S_OK);
    EXPECT_EQ(events->codes, std::vector<std::uint32_t>{kFrameEventUpdateHint});
    ASSERT_TRUE(held);
    // With flags 0x14, x counts from the right edge and y from the top. In a main window of {100,
    // 50, 1100, 850} a toast 220 wide gets left 1100 - 13 - 220 = 867 and top 50 + 61 = 111.
    EXPECT_EQ(seen.x, 13);
    EXPECT_EQ(seen.y, 61);
    EXPECT_EQ(seen.anchorFlags, 0x14);
    EXPECT_EQ(seen.kind, 47);
    EXPECT_EQ(seen.durationMs, 5000);
    HintPage page;
    ASSERT_EQ(held->getHintPage(0, &page), S_OK);
    EXPECT_EQ(std::u16string(page.text), u"first");
    EXPECT_EQ(postNotificationPopup(nullptr, 0, title.get(), message.get(), nullptr), E_POINTER);
}

TEST(NotificationPopupTest, TheShowNotificationsTaskOpensTheListLaterOnTheMainQueue)
{
    Holder<testing::PostedQueues> queues = make<testing::PostedQueues>();
    int opened = 0;
    ASSERT_EQ(postShowNotificationsTask(queues.get(), [&] { ++opened; }), S_OK);
    // Posting only queues the task; the callback runs when the queued task is invoked, so the
    // count stays 0 until then.
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(queues->main.size(), 1u);
    EXPECT_EQ(queues->main[0]->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(postShowNotificationsTask(nullptr, [&] { ++opened; }), E_UNEXPECTED);
    EXPECT_EQ(postShowNotificationsTask(queues.get(), {}), E_UNEXPECTED);
}

} // namespace
} // namespace vm
