/*
 * Runs a pane with two registered clients, the console and a plain test widget, and checks how
 * changing the view type swaps them. The pane asks the registry for a client, shows it over its
 * whole area and reports the swap to the host, which records it. The tests change the type either
 * directly or through mouse events on the switch button in the corner, then compare geometry,
 * visibility, dumps and recorded switches.
 */
#include "applications/ui/qt/context_view_widget.h"

#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/qt/view_type_switch_widget.h"
#include "applications/ui/testing/memory_log.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

// The thirteen low bits. A bit's place is not the type's number: further down, bits 1 and 6 allow
// types 5 and 12.
constexpr std::uint32_t kAllTypes = 0x1FFF;

// A client of type 5 with a window of its own.
class TestClientWidget final : public QWidget {
public:
    using QWidget::QWidget;
    // Lives inside the widget, so the pointer handed to the registry is good for as long as the
    // widget exists.
    ClientWindow client;
};

// Keeps a copy of each switch record, so a test can compare them after the broadcasts have
// returned.
class RecordingHost final : public ContextViewHost {
public:
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        // The code has to be checked before the cast: data is untyped, and just this event is
        // known here to carry a switch record.
        if (code == kAppEventPaneClientSwitched)
            switches.push_back(*static_cast<ClientSwitchRecord*>(data));
    }
    std::vector<ClientSwitchRecord> switches;
};

class ContextViewWidgetTest : public ::testing::Test {
protected:
    // Both clients are registered before the pane is made. Type 6 gets none, which the dump test
    // relies on.
    void SetUp() override
    {
        (void)qtTestApplication();
        log_ = std::make_unique<MemoryLog>();
        registerConsoleClient(registry_, log_.get(), nullptr, timers_);
        // The pane's window arrives as an untyped pointer to a QWidget. Making it the parent gives
        // Qt the ownership, so the client widget is deleted with the pane and nothing here frees
        // it.
        registry_.add({5}, [](ContextView&, void* paneWindow) {
            auto* widget = new TestClientWidget(static_cast<QWidget*>(paneWindow));
            return ContextViewClient{&widget->client, static_cast<QWidget*>(widget)};
        });
        view_ = std::make_unique<panes::ContextView>(2, &registry_, host_, timers_);
        view_->resize(400, 300);
        view_->pane().setAllowedViewTypes(kAllTypes, 5);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    // The pane goes before the registry, host, timers and log that it was built on.
    void TearDown() override { view_.reset(); }

    // The point is relative to the switch button, and the event goes to it directly, so a point
    // outside its rectangle arrives too, as in a drag. As Qt expects, a move names no button of
    // its own, while the held ones are in the last set, which is empty on release.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        QWidget* button = view_->switchButton();
        QMouseEvent event(type, at, button->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }

    ManualTimerHost timers_;
    std::unique_ptr<MemoryLog> log_;
    ContextViewClientRegistry registry_;
    RecordingHost host_;
    std::unique_ptr<panes::ContextView> view_;
};

TEST_F(ContextViewWidgetTest, DumpsNameTheClassesAndThePane)
{
    view_->pane().setContextViewType(12);
    EXPECT_EQ(view_->objectName(), QStringLiteral("VMView[2]"));
    // The class name carries its namespaces, so just the ending is compared.
    const QString paneClass = QString::fromLatin1(view_->metaObject()->className());
    EXPECT_TRUE(paneClass.endsWith(QStringLiteral("::ContextView"))) << paneClass.toStdString();
    EXPECT_EQ(view_->switchButton()->objectName(), QStringLiteral("viewTypeSwitch"));
    const QString switchClass = QString::fromLatin1(view_->switchButton()->metaObject()->className());
    EXPECT_TRUE(switchClass.endsWith(QStringLiteral("::ViewTypeSwitch"))) << switchClass.toStdString();

    const QJsonObject dump = view_->dumpExtra();
    EXPECT_EQ(dump.value(QStringLiteral("index")).toInt(), 2);
    EXPECT_EQ(dump.value(QStringLiteral("type")).toInt(), 12);
    EXPECT_EQ(dump.value(QStringLiteral("typeName")).toString(), QStringLiteral("con"));
    EXPECT_EQ(dump.value(QStringLiteral("previous")).toInt(), 0);
    EXPECT_EQ(dump.value(QStringLiteral("cursor")).toInt(), -1);
    EXPECT_EQ(dump.value(QStringLiteral("allowed")).toInt(), static_cast<int>(kAllTypes));
    EXPECT_EQ(dump.value(QStringLiteral("client")).toString(), QStringLiteral("ConsoleViewWidget"));

    // A type without a client is still accepted: the pane and button show 6 while the client in
    // the dump turns null.
    view_->pane().setContextViewType(6); // no client
    EXPECT_TRUE(view_->dumpExtra().value(QStringLiteral("client")).isNull());
    const QJsonObject button = view_->switchButton()->dumpExtra();
    EXPECT_EQ(button.value(QStringLiteral("shown")).toInt(), 6);
    EXPECT_EQ(button.value(QStringLiteral("marker")).toInt(), 0);
    EXPECT_FALSE(button.value(QStringLiteral("dropped")).toBool());
    EXPECT_EQ(button.value(QStringLiteral("hotRow")).toInt(), -1);
}

TEST_F(ContextViewWidgetTest, SwitchButtonSitsAtTheTopRightCorner)
{
    // The button is 42 wide. Types 12 and 5 leave 8 pixels at its right (350 + 42 = 392 of 400);
    // types 16 and 20 leave 24 (334 + 42 = 376 of 400).
    const struct {
        std::uint32_t type;
        int width;
        int x;
    } cases[] = {{12, 400, 350}, {16, 400, 334}, {20, 250, 184}, {5, 250, 200}};
    for (const auto& c : cases) {
        view_->resize(c.width, 300);
        view_->pane().setContextViewType(c.type);
        EXPECT_EQ(view_->switchButton()->geometry(), QRect(c.x, 8, 42, 15)) << c.type << " " << c.width;
    }
    // A resize moves the button with the edge.
    view_->resize(500, 300);
    // Type 5 is still set from the last case, so the left edge is again 50 from the right: 500 -
    // 50 = 450.
    EXPECT_EQ(view_->switchButton()->geometry(), QRect(450, 8, 42, 15));
}

TEST_F(ContextViewWidgetTest, SwitchHidesAndShowsTheKeptClients)
{
    view_->pane().setContextViewType(12);
    QWidget* console = view_->clientWidget();
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(console->isVisible());
    EXPECT_EQ(console->geometry(), view_->rect());

    view_->pane().setContextViewType(5);
    QWidget* image = view_->clientWidget();
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(console->isVisible());
    EXPECT_TRUE(image->isVisible());

    view_->pane().setContextViewType(12);
    // The same pointer as before: switching back shows the kept widget again instead of making a
    // second one.
    EXPECT_EQ(view_->clientWidget(), console);
    EXPECT_TRUE(console->isVisible());
    EXPECT_FALSE(image->isVisible());
    EXPECT_EQ(view_->findChildren<ConsoleViewWidget*>().size(), 1);

    // One record for each of the three type changes; record 1 is the change from the console to
    // the image client.
    ASSERT_EQ(host_.switches.size(), 3u);
    EXPECT_EQ(host_.switches[1].oldWindow, static_cast<void*>(console));
    // (360, 12) lies inside the button's rectangle, x 350 to 391 and y 8 to 22. The client covers
    // that point as well, so finding the button shows that it is on top.
    EXPECT_EQ(host_.switches[1].newWindow, static_cast<void*>(image));
    // The button stays above the client.
    EXPECT_EQ(view_->childAt(360, 12), view_->switchButton());
}

TEST_F(ContextViewWidgetTest, PickingARowSwitchesThePane)
{
    view_->pane().setAllowedViewTypes((1u << 1) | (1u << 6), 5); // 2D and the console
    view_->pane().setContextViewType(5);
    panes::ViewTypeSwitch* button = view_->switchButton();
    mouse(QEvent::MouseButtonPress, QPoint(10, 5), Qt::LeftButton);
    // The dropped button is three strips of 15: the button itself and the two allowed rows. Rows
    // count from 0, so y 33, in the strip from 30 to 44, is row 1.
    EXPECT_EQ(button->height(), 45);
    EXPECT_TRUE(button->dumpExtra().value(QStringLiteral("dropped")).toBool());
    mouse(QEvent::MouseMove, QPoint(10, 33), Qt::LeftButton); // second row: the console
    EXPECT_EQ(button->dumpExtra().value(QStringLiteral("hotRow")).toInt(), 1);
    mouse(QEvent::MouseButtonRelease, QPoint(10, 33), Qt::NoButton);
    EXPECT_EQ(view_->pane().currentViewType(), 12u);
    EXPECT_EQ(button->height(), 15);

    // Held below the offered rows nothing is picked.
    mouse(QEvent::MouseButtonPress, QPoint(10, 5), Qt::LeftButton);
    // 60 is past the 45 pixels of the open list, so no row is hot and the release keeps type 12.
    mouse(QEvent::MouseMove, QPoint(10, 60), Qt::LeftButton);
    EXPECT_EQ(button->dumpExtra().value(QStringLiteral("hotRow")).toInt(), -1);
    mouse(QEvent::MouseButtonRelease, QPoint(10, 60), Qt::NoButton);
    EXPECT_EQ(view_->pane().currentViewType(), 12u);
}

} // namespace
} // namespace vm
