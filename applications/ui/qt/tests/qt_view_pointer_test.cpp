/*
 * Checks that a view pointer reports the screen position of a view's top left corner and that
 * hiding and showing the cursor balance. A fake input state feeds both the window and the pointer,
 * so the two work from the same cursor position.
 */
#include "applications/ui/qt/qt_view_pointer.h"

#include "applications/render/tools/view_host.h"
#include "applications/ui/qt/qt_view_window.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(QtViewPointer, TheWindowOriginAgreesWithTheInputStateAndHidesPairUp)
{
    qtTestApplication();
    QWidget widget;
    widget.setGeometry(120, 80, 200, 100);
    widget.show();
    testing::FakeInputState input;
    Holder<IViewWindow> window;
    ASSERT_EQ(S_OK, (createObject<IViewWindow, QtViewWindow>(window.put(), &widget)));
    static_cast<QtViewWindow*>(window.get())->setInputState(&input);
    Holder<IViewHost> host;
    ASSERT_EQ(S_OK, createViewHost(host.put(), window.get(), nullptr));

    QtViewPointer pointer(&input);
    const QPoint corner = widget.mapToGlobal(QPoint(0, 0));
    // The cursor is put off the corner on purpose: with the corner at (120, 80) it stands at (150,
    // 92), and the origin must still come out as (120, 80).
    input.cursor = {corner.x() + 30, corner.y() + 12};
    const CursorPosition origin = pointer.windowOrigin(host.get());
    EXPECT_EQ(origin.x, corner.x());
    EXPECT_EQ(origin.y, corner.y());
    // No window behind the host, or no host: the screen's origin.
    Holder<IViewHost> bare;
    ASSERT_EQ(S_OK, createViewHost(bare.put(), nullptr, nullptr));
    EXPECT_EQ(pointer.windowOrigin(bare.get()).x, 0);
    EXPECT_EQ(pointer.windowOrigin(nullptr).y, 0);

    pointer.showCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "a show without a hide does nothing";
    pointer.hideCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    {
        // Override cursors form a stack in Qt. This pointer's destructor takes off its own entry,
        // and the outer pointer's entry keeps the cursor blank until its own show.
        QtViewPointer other(&input);
        other.hideCursor();
    }
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << "a pointer that goes shows only its own hides";
    pointer.showCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace vm
