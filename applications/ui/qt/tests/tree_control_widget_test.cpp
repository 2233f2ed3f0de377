// The tree's Qt side: the paint context's pixels on an image, and the
// window painting and hovering a small tree offscreen.
#include "applications/ui/qt/tree_control_widget.h"

#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }

TEST(QtPaintContextTest, FillsFramesDotsAndClipsOnTheImage)
{
    (void)qtTestApplication();
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        QtPaintContext context(painter);
        context.fillRect({0, 0, 10, 10}, 0x202020);
        context.frameRect({10, 0, 20, 10}, 0x0160BF);
        context.drawDottedLine({0, 15}, {10, 15}, 0x6D6D6D);
        context.drawLine({20, 15}, {20, 19}, 0xFFFFFF);
        // Outside the clip nothing lands; an index past the strip draws
        // nothing.
        context.pushClip({30, 0, 35, 20});
        context.fillRect({25, 0, 40, 5}, 0xFF0000);
        context.popClip();
        context.drawIcon(30, 10, kIconStripIconCount, 255);
    }
    EXPECT_EQ(pixel(image, 5, 5), 0x202020u);
    EXPECT_EQ(pixel(image, 10, 5), 0x0160BFu);
    EXPECT_EQ(pixel(image, 19, 9), 0x0160BFu);
    EXPECT_EQ(pixel(image, 15, 5), 0u) << "a frame leaves the inside alone";
    EXPECT_EQ(pixel(image, 0, 15), 0x6D6D6Du);
    EXPECT_EQ(pixel(image, 1, 15), 0u);
    EXPECT_EQ(pixel(image, 2, 15), 0x6D6D6Du);
    EXPECT_EQ(pixel(image, 20, 18), 0xFFFFFFu);
    EXPECT_EQ(pixel(image, 20, 19), 0u) << "a line leaves its end pixel out";
    EXPECT_EQ(pixel(image, 27, 2), 0u);
    EXPECT_EQ(pixel(image, 32, 2), 0xFF0000u);
    EXPECT_EQ(pixel(image, 36, 2), 0u);
    EXPECT_EQ(pixel(image, 35, 15), 0u);
}

TEST(QtPaintContextTest, KeepsTheAnnouncedRowsWithTheirColumnsTexts)
{
    (void)qtTestApplication();
    QImage image(100, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    QtPaintContext context(painter);
    context.drawText({0, 0, 50, 15}, u"outside", PaintTextAlign::Left);
    context.beginRow(PaintRowInfo{30, 10, -1, true, false, RowExpander::Collapsed});
    context.drawText({0, 0, 50, 15}, u"Na", PaintTextAlign::Left);
    context.drawText({0, 0, 50, 15}, u"me", PaintTextAlign::Left);
    context.beginColumn(PaintColumn::Value);
    context.drawText({60, 0, 100, 15}, u"7", PaintTextAlign::Centre);
    context.endRow();
    ASSERT_EQ(context.rows().size(), 1u);
    EXPECT_EQ(context.rows()[0].name, u"Name");
    EXPECT_EQ(context.rows()[0].value, u"7");
    EXPECT_EQ(context.rows()[0].info.y, 30);
    EXPECT_TRUE(context.rows()[0].info.selected);
    EXPECT_GT(context.measureText(u"Name").width, context.measureText(u"N").width);
}

class PointerAt final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return at; }
    void nudge() override {}
    CursorPosition at{-1000, -1000};
};

class NoDrags final : public ISelectionDragSource {
public:
    HRESULT beginSelectionDrag(IUnknown*) override { return S_OK; }
};

TEST(TreeControlWidgetTest, PaintsTheColumnsAndRowsAndFollowsTheMouse)
{
    (void)qtTestApplication();
    ASSERT_TRUE(SUCCEEDED(createInterfaceResources()));
    ManualTimerHost timers;
    PointerAt pointer;
    NoDrags drags;
    Holder<ITreeItem> root;
    ASSERT_EQ(createNamedTreeItem(root.put(), u"root"), S_OK);
    for (const char16_t* name : {u"first", u"second"}) {
        Holder<ITreeItem> child;
        ASSERT_EQ(createNamedTreeItem(child.put(), name), S_OK);
        ASSERT_EQ(root->addChild(child.get()), S_OK);
    }
    root->setExpanded(true);
    auto widget = std::make_unique<TreeControlWidget>(timers, pointer, drags);
    EXPECT_EQ(widget->objectName(), QStringLiteral("TreeControl"));
    widget->tree().setRoot(root.get());
    widget->resize(300, 100);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    const QImage shot = widget->grab().toImage();
    EXPECT_EQ(pixel(shot, 3, 90), 0x202020u);
    EXPECT_EQ(pixel(shot, 161, 90), 0u);
    EXPECT_EQ(pixel(shot, 250, 90), 0x2B2B2Bu);
    ASSERT_EQ(widget->paintedRows().size(), 2u);
    EXPECT_EQ(widget->paintedRows()[0].name, u"first");
    EXPECT_EQ(widget->paintedRows()[1].info.y, 45);

    // The divider's zone makes the split cursor; moving off restores it.
    const QPoint divider = widget->viewport()->mapToGlobal(QPoint(162, 50));
    QMouseEvent over(QEvent::MouseMove, QPointF(162, 50), QPointF(divider), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget->viewport(), &over);
    EXPECT_EQ(widget->viewport()->cursor().shape(), Qt::SplitHCursor);
    const QPoint away = widget->viewport()->mapToGlobal(QPoint(30, 50));
    QMouseEvent off(QEvent::MouseMove, QPointF(30, 50), QPointF(away), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget->viewport(), &off);
    EXPECT_NE(widget->viewport()->cursor().shape(), Qt::SplitHCursor);
    widget.reset();
    freeInterfaceResources();
}

} // namespace
} // namespace vm
