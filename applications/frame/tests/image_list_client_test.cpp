/*
 * Makes the image list the way a context view pane would, by registering it and asking the
 * registry for the client in the slot of its view type, and then drives it through the client
 * interface. Sources and drags go in through setSource and dragQuery, and their effect is read
 * from the highlight requested of the widget behind the client. Activation is read from the slider
 * calls that the fixture's hook records. Mouse input runs the other way, from the widget's
 * viewport through the client to the pane that owns it.
 */
#include "applications/frame/image_list_client.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/context_view.h"
#include "applications/ui/imagelist/testing/shown_images.h"
#include "applications/ui/qt/image_list_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <vector>

namespace vm {
namespace {

// The smallest window a pane can stand in: a real QWidget to parent the client's window, a fixed
// width, and empty answers to the pane's other requests.
class HostWindow final : public ContextViewWindow {
public:
    void* paneWindow() override { return &widget; }
    bool paneVisible() const override { return true; }
    std::int32_t paneWidth() const override { return 400; }
    void showClientWindow(void*, bool) override {}
    void placeSwitch(const SwitchRect&) override {}
    void repaintPane() override {}

    QWidget widget;
};

using testing::FakeDrag;
using testing::FakeViewContext;
using testing::imageSet;

class ImageListClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageListFrameHooks hooks;
        hooks.setSlider = [this](std::uint32_t id, int position) { sliders.push_back({id, position}); };
        registerImageListClient(clients_, commands_, nullptr, timers_, nullptr, hooks);
        // An unregistered type yields a negative slot. The assertion has to stop here, because the
        // cast to size_t below would turn -1 into a huge index.
        const std::int32_t slot = clients_.slotOf(kImageListViewType);
        ASSERT_GE(slot, 0);
        made_ = clients_.make(static_cast<std::size_t>(slot), pane_, window_.paneWindow());
        ASSERT_NE(made_.client, nullptr);
        // The cast relies on made_.window being a QWidget pointer to an ImageListWidget;
        // static_cast checks neither.
        widget_ = static_cast<ImageListWidget*>(static_cast<QWidget*>(made_.window));
    }

    // Members are built from top to bottom and destroyed in reverse. What pane_ is given must
    // therefore stand above it, and sliders must outlive the client whose hook writes to it.
    QApplication& app_ = qtTestApplication(); // before the pane's window
    std::vector<std::pair<std::uint32_t, int>> sliders;
    ManualTimerHost timers_;
    ContextViewClientRegistry clients_;
    CommandRegistry commands_;
    HostWindow window_;
    ContextViewHost host_;
    ContextView pane_{0, &clients_, window_, host_};
    ContextViewClient made_;
    ImageListWidget* widget_ = nullptr;
};

TEST_F(ImageListClientTest, AShownImageSetScrollsToAndHighlightsItsFirstImage)
{
    EXPECT_EQ(made_.client->setSource(nullptr, false), E_INVALIDARG);
    const Holder<ICameraSet> plain = imageSet({3});
    EXPECT_TRUE(FAILED(made_.client->setSource(plain.get(), false))); // a set is not a view context
    // Neither refused source may leave a request behind; -1 means that no image was asked for.
    EXPECT_EQ(widget_->requestedHighlight(), -1);

    const Holder<ICameraSet> images = imageSet({9});
    Holder<IIdSetViewContext> shown;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_EQ((createObject<IIdSetViewContext, FakeViewContext>(shown.put(), images.get())), S_OK);
    EXPECT_EQ(made_.client->setSource(shown.get(), true), S_OK);
    EXPECT_EQ(widget_->requestedHighlight(), 9);
}

TEST_F(ImageListClientTest, AcceptsADragOfOneImageSetAndScrollsToItOnTheDrop)
{
    const Holder<ICameraSet> images = imageSet({4});
    const Holder<ICameraSet> more = imageSet({6});
    Holder<IDragObject> one;
    ASSERT_EQ((createObject<IDragObject, FakeDrag>(one.put(), std::vector<IUnknown*>{images.get()})), S_OK);
    Holder<IDragObject> two;
    ASSERT_EQ((createObject<IDragObject, FakeDrag>(two.put(), std::vector<IUnknown*>{images.get(), more.get()})), S_OK);

    EXPECT_EQ(made_.client->dragQuery(kDragMayAccept, one.get()), 1);
    EXPECT_EQ(made_.client->dragQuery(kDragEntered, one.get()), 1);
    EXPECT_EQ(widget_->requestedHighlight(), -1) << "only the drop scrolls";
    EXPECT_EQ(made_.client->dragQuery(kDragDrop, one.get()), 1);
    EXPECT_EQ(widget_->requestedHighlight(), 4);
    // Code 7 is none of the three drag steps used here, so even a drag that was just accepted gets
    // 0.
    EXPECT_EQ(made_.client->dragQuery(7, one.get()), 0);
    EXPECT_EQ(made_.client->dragQuery(kDragMayAccept, two.get()), 0);
    EXPECT_EQ(made_.client->dragQuery(kDragDrop, two.get()), 0);
    // Still 4 from the first drop: a refused drop of two sets scrolls to neither of them.
    EXPECT_EQ(widget_->requestedHighlight(), 4);
}

TEST_F(ImageListClientTest, ANewComponentOrProjectActivatesTheActiveListAgain)
{
    const struct {
        std::uint32_t code;
        bool active;
        bool again;
    } cases[] = {
        {kImageListEventComponentAdded, true, true},   {kImageListEventProjectReset, true, true},
        {kImageListEventComponentAdded, false, false}, {kImageListEventProjectReset, false, false},
        {kImageListEventReorder, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        made_.client->setActive(c.active);
        // setActive(true) moves the slider itself, so the record is emptied after it and what
        // remains comes from the event alone.
        sliders.clear();
        made_.client->onAppEvent(c.code, nullptr);
        // Activating again shows as one more slider call. A reorder while active gives none, and
        // neither do the other two events while inactive.
        EXPECT_EQ(sliders.size(), c.again ? 1u : 0u);
        EXPECT_EQ(made_.client->isActive(), c.active);
    }
}

// The pane that owns the list, as far as it hears the list's mouse.
class MousePane final : public ClientPane {
public:
    HRESULT setContextViewSource(IUnknown*, bool) override { return S_OK; }
    std::int32_t followedCursor() const override { return -1; }
    void onClientMouse(const ClientMouseMessage& message) override { heard.push_back(message); }
    std::vector<ClientMouseMessage> heard;
};

TEST_F(ImageListClientTest, TheListsMouseMessagesReachItsPaneWithTheClientsIdentifier)
{
    MousePane owner;
    made_.client->setPane(&owner, nullptr);
    widget_->resize(400, 300);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 40), QPointF(30, 40), Qt::RightButton, Qt::RightButton,
                      Qt::ShiftModifier);
    // sendEvent delivers before it returns, so the pane has heard the press by the next line.
    QApplication::sendEvent(widget_->viewport(), &press);
    ASSERT_EQ(owner.heard.size(), 1u);
    EXPECT_EQ(owner.heard[0].client, made_.client->getGuid());
    EXPECT_EQ(owner.heard[0].message, kClientRightButtonDown);
    EXPECT_EQ(owner.heard[0].x, 30);
    EXPECT_EQ(owner.heard[0].y, 40);
    EXPECT_NE(owner.heard[0].keyFlags, 0u);
    // The owner is a local and dies before the fixture's client, so the client must drop its
    // pointer first.
    made_.client->setPane(nullptr, nullptr);
}

TEST_F(ImageListClientTest, BecomingActiveSetsTheTileSizeSlider)
{
    made_.client->setActive(true);
    made_.client->setActive(false);
    ASSERT_TRUE(widget_->runCommand(kImageListTileSizeCommand, 5));
    made_.client->setActive(true);
    ASSERT_TRUE(widget_->runCommand(kImageListTileSizeCommand, 2));
    made_.client->setActive(true);
    // 3 is the size before a command has run, 5 was set while inactive and is reported on the next
    // activation, and 2 was set while active and is reported by activating once more. The commands
    // add no entries of their own.
    const std::vector<std::pair<std::uint32_t, int>> expected{
        {kImageListTileSizeCommand, 3}, {kImageListTileSizeCommand, 5}, {kImageListTileSizeCommand, 2}};
    EXPECT_EQ(sliders, expected);
    EXPECT_TRUE(made_.client->isActive());
}

} // namespace
} // namespace vm
