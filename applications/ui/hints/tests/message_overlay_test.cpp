/*
 * Drives the message band with a fake window, fake contents and a hand-driven timer host, so fades
 * and height changes play out without a real clock. A test asks the band to show, hide, grow or
 * run modally, moves time forward, then reads what the band told the fakes. These keep the state
 * between steps: whether the window exists, its rectangle, the alphas set and how often content
 * was closed. Whether the overlay counts as shown is read through a free function, not the band.
 */
#include "applications/ui/hints/message_overlay.h"

#include "applications/ui/hints/fading_popup.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vm {
namespace {

class FakeBandWindow final : public IMessageOverlayWindow {
public:
    bool windowExists() const override { return exists; }
    void createWindow(const PaintRect& at) override
    {
        exists = true;
        rect = at;
        // Counted so that a test can tell a reused window from one destroyed and created again,
        // which `exists` alone would not show.
        ++created;
    }
    void destroyWindow() override
    {
        exists = false;
        ++destroyed;
    }
    void moveWindow(const PaintRect& at) override { rect = at; }
    void setWindowAlpha(std::uint8_t alpha) override { alphas.push_back(alpha); }
    bool isWindowEnabled() const override { return enabled; }
    void setWindowEnabled(bool on) override { enabled = on; }
    OverlayOwnerGeometry ownerGeometry() const override { return owner; }
    void setOwnerEnabled(bool on) override { ownerEnabled = on; }

    bool exists = false;
    bool enabled = true;
    bool ownerEnabled = true;
    int created = 0;
    int destroyed = 0;
    PaintRect rect;
    std::vector<int> alphas;
    OverlayOwnerGeometry owner{{100, 50, 900, 650}, false, {0, 0, 1920, 1040}, 20, 4};
};

class FakeContent final : public ComObject<FakeContent, IOverlayContent> {
public:
    bool hasContentWindow() override { return attached; }
    HRESULT attachContent(IMessageOverlayWindow*, const PaintRect& client) override
    {
        attached = true;
        size = {client.width(), client.height()};
        return S_OK;
    }
    void resizeContent(std::int32_t width, std::int32_t height) override { size = {width, height}; }
    void closeContent() override
    {
        attached = false;
        ++closed;
    }
    // Stands in for the modal loop: the test's callback runs while the band is up and its result
    // goes back to the caller; without a callback the result is 1.
    std::int32_t runContentModal() override { return loop ? loop() : 1; }

    bool attached = false;
    int closed = 0;
    PaintSize size;
    std::function<std::int32_t()> loop;
};

Holder<FakeContent> makeContent()
{
    Holder<FakeContent> content;
    content.attach(new FakeContent());
    content->AddRef();
    return content;
}

class MessageOverlayTest : public ::testing::Test {
protected:
    ManualTimerHost timers;
    FakeBandWindow window;
    // Declared last: it receives pointers to the two members above, so it is built after them and
    // destroyed before them.
    MessageOverlay band{&timers, &window};
};

TEST(OverlayRectTest, CentresTheBandBelowTheCaptionOnTheOwnerOrItsWorkArea)
{
    OverlayOwnerGeometry owner{{100, 50, 900, 650}, false, {0, 0, 1920, 1040}, 20, 4};
    EXPECT_EQ(overlayRectForOwner(owner, 200), (PaintRect{100, 50 + 200 + 25, 900, 50 + 200 + 25 + 200}));
    // An odd spare height rounds down.
    EXPECT_EQ(overlayRectForOwner(owner, 201).top, 50 + 399 / 2 + 25);
    owner.maximised = true;
    // Maximised, the work area takes the place of the owner's rectangle: (1040 - 240) / 2 = 400,
    // plus 25 gives top 425, at the full width of 1920.
    EXPECT_EQ(overlayRectForOwner(owner, 240), (PaintRect{0, 400 + 25, 1920, 425 + 240}));
}

TEST_F(MessageOverlayTest, FadesInOverFifteenStepsWithTheQuadraticAlphas)
{
    band.setMessageOverlayShown(true, 200);
    EXPECT_TRUE(isMessageOverlayShown());
    ASSERT_TRUE(window.exists);
    EXPECT_FALSE(window.ownerEnabled);
    EXPECT_EQ(band.state(), kFadeIn);
    EXPECT_EQ(window.rect, overlayRectForOwner(window.owner, 200));
    // Fourteen steps leave fifteen alphas, because the first 0 is set on showing, before a timer
    // runs.
    for (int i = 0; i < 14; ++i)
        timers.advance(10);
    EXPECT_EQ(band.state(), kFadeIn);
    // The values fit 255 * (0.07 * step) squared, cut to whole numbers: step 4 gives 19.99, so 19,
    // and step 14 gives 244.9, so 244. Step 15 would pass 255 and is held there.
    const std::vector<int> expected = {0, 1, 4, 11, 19, 31, 44, 61, 79, 101, 124, 151, 179, 211, 244};
    EXPECT_EQ(window.alphas, expected);
    timers.advance(10);
    EXPECT_EQ(band.state(), kFadeShown);
    EXPECT_EQ(window.alphas.back(), 255);
    EXPECT_FALSE(band.fadeTimerRunning());

    band.setMessageOverlayShown(false, 200);
    EXPECT_FALSE(isMessageOverlayShown());
    EXPECT_TRUE(window.ownerEnabled);
    EXPECT_EQ(band.state(), kFadeOut);
    timers.advance(150);
    EXPECT_FALSE(window.exists);
}

TEST_F(MessageOverlayTest, HidingDuringTheFadeInContinuesFromTheTimeReachedAndShowingTurnsBack)
{
    Holder<FakeContent> content = makeContent();
    band.setContent(content.get());
    band.setMessageOverlayShown(true, 100);
    EXPECT_TRUE(content->attached);
    timers.advance(30);
    EXPECT_EQ(band.alpha(), 11);
    band.setMessageOverlayShown(false, 100);
    // The time reached carries over, not the opacity: fading out shows 255 minus the fade-in
    // value, so 30 ms gives 255 - 11 = 244 and 40 ms gives 255 - 19 = 236.
    EXPECT_EQ(band.alpha(), 244);
    EXPECT_EQ(band.closingContent(), content.get());
    EXPECT_EQ(band.content(), nullptr);
    timers.advance(10);
    EXPECT_EQ(band.alpha(), 255 - 19);
    // Showing again closes the content that was fading out and fades in
    // from the time reached.
    band.setMessageOverlayShown(true, 100);
    EXPECT_EQ(content->closed, 1);
    EXPECT_EQ(band.closingContent(), nullptr);
    EXPECT_EQ(band.state(), kFadeIn);
    EXPECT_EQ(band.alpha(), 19);
    EXPECT_EQ(window.created, 1);
}

TEST_F(MessageOverlayTest, ShowOverlayModalRunsTheContentsLoopAndRefusesASecondContent)
{
    Holder<FakeContent> first = makeContent();
    Holder<FakeContent> second = makeContent();
    std::int32_t nested = 0;
    // Runs inside showOverlayModal, so the nested call meets a band that already has content and
    // must return without attaching the second.
    first->loop = [&] {
        EXPECT_TRUE(isMessageOverlayShown());
        EXPECT_EQ(first->size, (PaintSize{800, 180}));
        nested = band.showOverlayModal(second.get(), 50);
        return 6;
    };
    EXPECT_EQ(band.showOverlayModal(first.get(), 180), 6);
    EXPECT_EQ(nested, MessageOverlay::kOverlayBusy);
    EXPECT_FALSE(second->attached);
    EXPECT_FALSE(isMessageOverlayShown());
    EXPECT_EQ(band.state(), kFadeOut);
    timers.advance(200);
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(first->closed, 1);
    EXPECT_EQ(band.closingContent(), nullptr);
}

TEST_F(MessageOverlayTest, GrowingTheBandTakesFifteenStepsOfFifteenMilliseconds)
{
    band.setMessageOverlayShown(true, 200);
    band.animateOverlayHeight(200);
    EXPECT_FALSE(band.heightTimerRunning());
    band.animateOverlayHeight(300);
    // Same curve as the fade: 200 + 100 * (0.07 * step) squared, so step 5 gives 212.25, cut to
    // 212, and step 15 stops at 300 instead of 310.
    const std::vector<std::uint32_t> expected = {200, 200, 201, 204, 207, 212, 217, 224,
                                                 231, 239, 249, 259, 270, 282, 296, 300};
    std::vector<std::uint32_t> heights = {band.currentHeight()};
    for (int i = 0; i < 15; ++i) {
        timers.advance(15);
        heights.push_back(band.currentHeight());
    }
    EXPECT_EQ(heights, expected);
    EXPECT_FALSE(band.heightTimerRunning());
    EXPECT_EQ(window.rect.height(), 300);
}

} // namespace
} // namespace vm
