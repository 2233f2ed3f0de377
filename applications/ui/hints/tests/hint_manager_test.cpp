/*
 * Runs HintManager with fake windows, a fake host and a timer advanced by hand, covering tooltips,
 * paged boxes, the remembered "don't show again" choice, replacement by kind, and dragging. The
 * manager gets its windows from a factory, and each fake enters itself in a shared list for as
 * long as it lives, so the list's size tells how many boxes remain. Tests move time, the cursor or
 * the main window, then read the content and rectangle last given to a fake. Closing a box and
 * losing it from the manager are separate moments, with the fade-out between them.
 */
#include "applications/ui/hints/hint_manager.h"

#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

class FakeBoxWindow final : public IHintBoxWindow {
public:
    explicit FakeBoxWindow(std::vector<FakeBoxWindow*>* all) : all_(all) { all_->push_back(this); }
    ~FakeBoxWindow() override { std::erase(*all_, this); }

    bool windowExists() const override { return exists; }
    void createWindow() override { exists = true; }
    void destroyWindow() override { exists = false; }
    void setWindowAlpha(std::uint8_t value) override { alpha = value; }
    void setContent(const HintBoxContent& value) override { content = value; }
    // Tooltips shrink to their text; pages keep their width and report a
    // height of their own.
    PaintSize measureContent() const override
    {
        // The height of 90 differs from the 150 that FakeProvider's pages ask for, so a rectangle
        // shows which of the two was used.
        return content.tooltip ? PaintSize{120, 24} : PaintSize{content.width, 90};
    }
    void setWindowRect(const PaintRect& value) override { rect = value; }
    PaintRect windowRect() const override { return rect; }

    bool exists = false;
    // No alpha can be -1, so this value means that none was set yet.
    int alpha = -1;
    HintBoxContent content;
    PaintRect rect;

private:
    std::vector<FakeBoxWindow*>* all_;
};

class FakeHost final : public IHintHost {
public:
    PaintRect mainWindowRect() const override { return main; }
    PaintRect desktopRect() const override { return desktop; }
    PaintPoint cursorInMainClient() const override { return cursor; }

    // The main window is 1000 x 800 at (100, 100), so a place inside it is 100 more on each axis
    // on the screen.
    PaintRect main{100, 100, 1100, 900};
    PaintRect desktop{0, 0, 1920, 1080};
    PaintPoint cursor{0, 0};
};

// Pages titled "Page 1" ... with text "Tip 1" ..., each with every button.
class FakeProvider final : public ComObject<FakeProvider, IHintPageProvider> {
public:
    HRESULT init(std::uint32_t count, const char16_t* id)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            // The number is a single character counted up from '1', so the titles are plain digits
            // for up to nine pages.
            titles.push_back(u"Page " + std::u16string(1, static_cast<char16_t>(u'1' + i)));
            texts.push_back(u"Tip <b>" + std::u16string(1, static_cast<char16_t>(u'1' + i)) + u"</b>");
        }
        identifier = id ? id : u"";
        return S_OK;
    }
    std::uint32_t getHintPageCount() override { return static_cast<std::uint32_t>(titles.size()); }
    HRESULT getHintPage(std::uint32_t index, HintPage* out) override
    {
        if (!out || index >= titles.size())
            return E_INVALIDARG;
        *out = HintPage{};
        out->title = titles[index].c_str();
        out->text = texts[index].c_str();
        out->closeButton = u"Close";
        out->customButton = u"More";
        out->nextButton = u"Next";
        out->prevButton = u"Prev";
        out->checkBox = u"Don't show again";
        out->width = 300;
        out->height = 150;
        // The action captures the provider itself, so a page's action must not be run after its
        // provider has gone.
        out->customAction = [this] { ++customRuns; };
        return S_OK;
    }
    HRESULT getHintIdentifier(IString** out) override
    {
        if (identifier.empty()) {
            *out = nullptr;
            return S_FALSE;
        }
        return createStaticString(out, identifier.c_str());
    }
    HRESULT onHintMouseDown(HintBoxPart part, std::int32_t, std::int32_t) override
    {
        ++mouseDowns;
        // S_OK claims the mouse-down for the provider; E_NOTIMPL leaves it to the box, which may
        // then start a drag.
        return part == HintBoxPart::Title && handlesTitle ? S_OK : E_NOTIMPL;
    }

    std::vector<std::u16string> titles;
    std::vector<std::u16string> texts;
    std::u16string identifier;
    int customRuns = 0;
    int mouseDowns = 0;
    bool handlesTitle = false;
};

Holder<FakeProvider> makeProvider(std::uint32_t pages, const char16_t* id = nullptr)
{
    Holder<FakeProvider> provider;
    FakeProvider* object = new FakeProvider();
    object->init(pages, id);
    provider.attach(object);
    object->AddRef();
    return provider;
}

class HintManagerTest : public testing::UserRegistryTest {
protected:
    HintManagerTest() : UserRegistryTest("vm-hint-manager") {}

    // The cast holds because the fixture's factory makes nothing but FakeBoxWindow objects.
    FakeBoxWindow* windowOf(const HintBox* box) const { return static_cast<FakeBoxWindow*>(box->window()); }

    ManualTimerHost timers;
    FakeHost host;
    std::vector<FakeBoxWindow*> windows;
    // Declared last, so the manager goes first and its windows can still take themselves out of
    // `windows`.
    HintManager manager{&timers, &host, [this](HintBox&) { return std::make_unique<FakeBoxWindow>(&windows); }};
};

TEST(HintTextFormatTest, OnlyHintBoxPagesShowMarkup)
{
    EXPECT_EQ(hintTextFormat(kHintBoxPage), HintTextFormat::Html);
    EXPECT_EQ(hintTextFormat(kTooltipPage), HintTextFormat::Plain);
    EXPECT_EQ(hintTextFormat(kNotificationToastPage), HintTextFormat::Plain);
    // A page number without a rule of its own falls back to plain text.
    EXPECT_EQ(hintTextFormat(0), HintTextFormat::Plain);
}

TEST_F(HintManagerTest, ATooltipShowsAfterASecondAsPlainTextAndAReusedOneAfterATenth)
{
    const PaintRect hot{90, 90, 140, 120};
    // A null or empty text is answered with S_OK but makes no box.
    EXPECT_EQ(manager.showHint(nullptr, 1, 1, hot), S_OK);
    EXPECT_EQ(manager.showHint(u"", 1, 1, hot), S_OK);
    EXPECT_EQ(manager.boxCount(), 0u);

    host.cursor = {110, 100};
    // The text looks like markup on purpose: a tooltip has to pass it on unchanged and marked as
    // plain.
    ASSERT_EQ(manager.showHint(u"<img src=\"file:///etc/passwd\">", 100, 100, hot), S_OK);
    ASSERT_EQ(manager.boxCount(), 1u);
    HintBox* tip = manager.box(0);
    EXPECT_EQ(tip->kind(), 1u);
    // One millisecond short of the delay the entry exists, but its window does not.
    timers.advance(999);
    EXPECT_FALSE(tip->windowExists());
    timers.advance(1);
    ASSERT_TRUE(tip->windowExists());
    FakeBoxWindow* window = windowOf(tip);
    EXPECT_EQ(window->content.format, HintTextFormat::Plain);
    EXPECT_TRUE(window->content.tooltip);
    EXPECT_EQ(window->content.text, std::u16string(u"<img src=\"file:///etc/passwd\">"));
    EXPECT_EQ(window->content.pageResource, kTooltipPage);
    // The client point (100, 100) is (200, 200) on the screen, and the measured 120 x 24 gives the
    // far corner.
    EXPECT_EQ(window->rect, (PaintRect{200, 200, 320, 224}));
    EXPECT_TRUE(manager.trackTimerArmed());

    // A second request while one shows reuses its entry.
    ASSERT_EQ(manager.showHint(u"Open", 130, 100, hot), S_OK);
    EXPECT_EQ(manager.boxCount(), 1u);
    // With a tooltip already up the delay is 100 ms, and until it ends the old text stays in the
    // window.
    timers.advance(99);
    EXPECT_NE(window->content.text, std::u16string(u"Open"));
    timers.advance(1);
    EXPECT_EQ(window->content.text, std::u16string(u"Open"));
    EXPECT_EQ(window->rect.left, 230);
}

TEST_F(HintManagerTest, ATooltipClosesWhenTheCursorLeavesItsHotAreaOrAfterTenSeconds)
{
    const PaintRect hot{90, 90, 140, 120};
    host.cursor = {110, 100};
    manager.showHint(u"Open", 100, 100, hot);
    timers.advance(1000);
    HintBox* tip = manager.box(0);
    // The cursor is still inside the hot area, so half a second of tracking must not close the
    // tooltip.
    timers.advance(500);
    EXPECT_FALSE(tip->closed());
    host.cursor = {140, 100}; // the right edge lies outside
    timers.advance(100);
    EXPECT_TRUE(tip->closed());
    EXPECT_EQ(tip->fade().state(), kFadeOut);
    EXPECT_FALSE(manager.trackTimerArmed());
    // A fade-out needs 51 steps of 10 ms, so the window is still there after 500 ms and gone
    // within the next 100.
    timers.advance(500);
    EXPECT_TRUE(tip->windowExists());
    timers.advance(100);
    EXPECT_EQ(manager.boxCount(), 0u);
    manager.showHint(u"Save", 10, 10, hot);
    ASSERT_EQ(manager.boxCount(), 1u);
    EXPECT_NE(manager.box(0), nullptr);
    EXPECT_FALSE(manager.box(0)->closed());

    // A tooltip left alone closes itself after ten seconds.
    host.cursor = {100, 100};
    // The earlier entry has gone, so this tooltip waits the full second again.
    timers.advance(1000);
    HintBox* second = manager.box(0);
    ASSERT_TRUE(second->windowExists());
    // The ten seconds count from the moment the window appears, not from the request.
    timers.advance(9999);
    EXPECT_FALSE(second->closed());
    timers.advance(1);
    EXPECT_TRUE(second->closed());
}

TEST_F(HintManagerTest, AHintBoxPagesThroughItsTipsAndIgnoresPrevAndNextPastTheEnds)
{
    Holder<FakeProvider> provider = makeProvider(2, u"tipA");
    // The request lists the provider, x, y, anchor flags, kind and duration; showHintBox takes the
    // kind before the position instead.
    ASSERT_EQ(manager.onHintBoxEvent({provider.get(), 100, 100, 0x11, 3, 0}), S_OK);
    HintBox* box = manager.lastBoxOfKind(3);
    ASSERT_NE(box, nullptr);
    FakeBoxWindow* window = windowOf(box);
    ASSERT_TRUE(window->exists);
    EXPECT_EQ(window->content.title, std::u16string(u"Page 1"));
    EXPECT_EQ(window->content.format, HintTextFormat::Html);
    // The page's width, the height the page reports, by the anchors.
    EXPECT_EQ(window->rect, (PaintRect{200, 200, 500, 290}));
    EXPECT_EQ(box->pageCount(), 2);

    // On the first page Prev is ignored, and so is Next on the last one: the page neither wraps
    // round nor closes the box.
    box->onElementClicked(HintElement::Prev);
    EXPECT_EQ(box->page(), 0);
    box->onElementClicked(HintElement::Next);
    EXPECT_EQ(box->page(), 1);
    EXPECT_EQ(window->content.title, std::u16string(u"Page 2"));
    box->onElementClicked(HintElement::Next);
    EXPECT_EQ(box->page(), 1);
    EXPECT_EQ(window->content.title, std::u16string(u"Page 2"));
    box->onElementClicked(HintElement::Custom);
    EXPECT_EQ(provider->customRuns, 1);

    // Close only marks the box and starts its fade-out; the manager keeps the entry until the
    // window has gone.
    box->onElementClicked(HintElement::Close);
    EXPECT_TRUE(box->closed());
    EXPECT_EQ(box->fade().state(), kFadeOut);
    timers.advance(500);
    EXPECT_TRUE(box->windowExists());
    timers.advance(100);
    EXPECT_EQ(manager.boxCount(), 0u);
}

TEST_F(HintManagerTest, DontShowAgainIsWrittenWhenTheBoxGoesAndThenNothingIsShown)
{
    std::vector<std::uint8_t> bytes;
    {
        Holder<FakeProvider> provider = makeProvider(2, u"tipA");
        manager.showHintBox(provider.get(), 3, 100, 100, 0x11, 0);
        HintBox* box = manager.lastBoxOfKind(3);
        box->onDontShowAgainChanged(true);
        box->onElementClicked(HintElement::Close);
        timers.advance(500);
        // Ticking the box and closing it write nothing yet: the choice is stored only when the box
        // leaves the manager.
        EXPECT_FALSE(readAppRegistrySubkeyBinary(u"DS-tipA", u"don't show again", &bytes));
        // The box leaves the list once its window has gone.
        timers.advance(100);
        EXPECT_EQ(manager.boxCount(), 0u);
    }
    // The subkey is "DS-" followed by the provider's identifier, and the stored value is a single
    // zero byte.
    ASSERT_TRUE(readAppRegistrySubkeyBinary(u"DS-tipA", u"don't show again", &bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{0});

    Holder<FakeProvider> again = makeProvider(2, u"tipA");
    // A remembered identifier is still answered with S_OK and still gets an entry with its window
    // object, but that window is never created.
    EXPECT_EQ(manager.showHintBox(again.get(), 3, 100, 100, 0x11, 0), S_OK);
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_FALSE(manager.lastBoxOfKind(3)->windowExists());

    // Unchecked, or without an identifier, nothing is remembered.
    Holder<FakeProvider> other = makeProvider(1, u"tipB");
    manager.showHintBox(other.get(), 4, 0, 0, 0x11, 0);
    Holder<FakeProvider> anonymous = makeProvider(1);
    manager.showHintBox(anonymous.get(), 5, 0, 0, 0x11, 0);
    // The choice is ticked here, but this provider has no identifier to store it under.
    manager.lastBoxOfKind(5)->onDontShowAgainChanged(true);
    // removeHints drops the boxes without waiting for a fade, which is when a choice would be
    // written.
    manager.removeHints(4);
    manager.removeHints(5);
    EXPECT_FALSE(readAppRegistrySubkeyBinary(u"DS-tipB", u"don't show again", &bytes));
    std::vector<std::u16string> subkeys;
    // Listing the subkeys also shows that the box without an identifier left no key of its own.
    registryEnumSubkeys(RegistryHive::CurrentUser, appRegistrySection(), &subkeys);
    EXPECT_EQ(subkeys, std::vector<std::u16string>{u"DS-tipA"});
}

TEST_F(HintManagerTest, ABoxOfTheSameKindReplacesTheEarlierOneAndTheKindTimerHidesIt)
{
    Holder<FakeProvider> first = makeProvider(1);
    Holder<FakeProvider> second = makeProvider(1);
    Holder<FakeProvider> empty = makeProvider(0);
    manager.showHintBox(first.get(), 47, 13, 30, 0x14, 5000);
    HintBox* early = manager.lastBoxOfKind(47);
    // A provider without pages leaves an entry whose window was never created; the next request
    // clears it away.
    manager.showHintBox(empty.get(), 8, 0, 0, 0x11, 0);
    EXPECT_FALSE(manager.lastBoxOfKind(8)->windowExists());
    timers.advance(3000);
    EXPECT_EQ(early->fade().state(), kFadeShown);
    manager.showHintBox(second.get(), 47, 13, 30, 0x14, 5000);
    // The earlier toast and the box that showed nothing are gone.
    EXPECT_EQ(manager.boxCount(), 1u);
    EXPECT_EQ(windows.size(), 1u);
    HintBox* late = manager.lastBoxOfKind(47);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->fade().state(), kFadeIn);
    // The right anchor gives 1100 - 13 - 300 = 787 and the top anchor 100 + 30 = 130.
    EXPECT_EQ(windowOf(late)->rect, (PaintRect{787, 130, 1087, 220}));
    // The time starts afresh with the second toast. The first one's 5 seconds had 2 left, so a
    // timer kept from it would close this box early.
    timers.advance(4999);
    EXPECT_FALSE(late->closed());
    timers.advance(1);
    EXPECT_TRUE(late->closed());
    EXPECT_EQ(late->fade().state(), kFadeOut);
    EXPECT_FALSE(manager.kindTimerRunning(47));
    timers.advance(100);
    // After ten steps the fade-out is at 0.2, which gives 245.
    EXPECT_EQ(late->fade().alpha(), 245);
    timers.advance(500);
    EXPECT_EQ(manager.lastBoxOfKind(47), nullptr);
}

TEST_F(HintManagerTest, RemovingAnEntryMovesTheLastIntoItsPlace)
{
    Holder<FakeProvider> provider = makeProvider(1);
    for (std::int32_t kind : {3, 4, 5, 6})
        manager.showHintBox(provider.get(), kind, 0, 0, 0x11, 0);
    HintBox* last = manager.lastBoxOfKind(6);
    manager.removeHints(4);
    ASSERT_EQ(manager.boxCount(), 3u);
    // The list 3, 4, 5, 6 becomes 3, 6, 5: the last entry fills the gap, so an index does not
    // survive a removal, while the box pointer does.
    EXPECT_EQ(manager.indexOfBox(last), 1);
    EXPECT_EQ(manager.box(2)->kind(), 5u);
    EXPECT_EQ(manager.indexOfBox(nullptr), -1);
}

TEST_F(HintManagerTest, ADraggedBoxKeepsItsPlaceRelativeToTheNearestEdge)
{
    Holder<FakeProvider> provider = makeProvider(1);
    manager.showHintBox(provider.get(), 3, 100, 100, 0x11, 0);
    HintBox* box = manager.lastBoxOfKind(3);
    FakeBoxWindow* window = windowOf(box);

    provider->handlesTitle = true;
    // The provider claims a mouse-down on the title, so no drag may start.
    EXPECT_FALSE(box->onMouseDown(HintBoxPart::Title, 5, 5));
    EXPECT_FALSE(box->dragging());
    // The point (10, 20) is where the box was grabbed. It stays under the cursor, so moving to
    // (760, 520) puts the corner at (750, 500).
    ASSERT_TRUE(box->onMouseDown(HintBoxPart::Text, 10, 20));
    box->onDragMove({760, 520});
    EXPECT_EQ(window->rect, (PaintRect{750, 500, 1050, 590}));
    box->onDragEnd();
    EXPECT_FALSE(box->dragging());
    // Past two thirds: the gap to the right edge; the middle: its centre.
    EXPECT_EQ(box->anchor().flags, (0u << 4) | kAnchorFarEdge);
    EXPECT_EQ(box->anchor().x, 1000 - 300 - 650);
    EXPECT_EQ(box->anchor().y, (45 + 400) * 10000 / 800);

    // The main window moves: the box follows, kept on the desktop.
    host.main = {1000, 100, 2000, 900};
    manager.repositionHints();
    // The 50 px gap would put the box at 1650 to 1950, so the 1920 px desktop shifts it 30 px to
    // the left.
    EXPECT_EQ(window->rect, (PaintRect{1620, 500, 1920, 590}));
    host.main = {300, 100, 1300, 900};
    manager.repositionHints();
    // The shift did not alter the stored anchor: with room again the box returns to its gap, at
    // 1300 - 50 - 300 = 950.
    EXPECT_EQ(window->rect, (PaintRect{950, 500, 1250, 590}));
}

} // namespace
} // namespace vm
