// The desktop's hint-box window: a frameless top-level tool window (class
// HintBox, object name "Hint" + kind) shown without taking the focus,
// whose child widgets carry the page's element ids ("idTitle", "idText",
// "idClose", "idCustom", "idNext", "idPrev", "idDontShowAgainBox"). Its
// opacity is the fade's alpha; tooltips let the mouse through. Texts are
// plain or a small HTML subset as the page's kind says.
//
// User-interface thread only.
#pragma once

#include "applications/ui/hints/hint_manager.h"
#include "platform/ui/input_state.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QToolButton;

namespace vm {

namespace desktop {
class HintBox;
}

// The window seam over a desktop::HintBox widget. The widget is made on
// demand (to measure a page too) and destroyed later, so that a click's own
// handler may close the box.
class HintBoxWindow final : public IHintBoxWindow {
public:
    // `parent` (may be null) is the main window that owns the widget.
    HintBoxWindow(HintBox& box, QWidget* parent);
    ~HintBoxWindow() override;

    bool windowExists() const override { return shown_ && widget_; }
    void createWindow() override;
    void destroyWindow() override;
    void setWindowAlpha(std::uint8_t alpha) override;
    void setContent(const HintBoxContent& content) override;
    PaintSize measureContent() const override;
    void setWindowRect(const PaintRect& rect) override;
    PaintRect windowRect() const override { return rect_; }

    desktop::HintBox* widget() const { return widget_.data(); }

private:
    desktop::HintBox* ensureWidget() const;

    HintBox& box_;
    QPointer<QWidget> parent_;
    mutable QPointer<desktop::HintBox> widget_;
    HintBoxContent content_;
    PaintRect rect_;
    bool shown_ = false;
};

// The factory the frame hands the hint manager: windows owned by `parent`.
HintBoxWindowFactory makeHintBoxWindowFactory(QWidget* parent);

// The manager's view of the main window `main`: its client area on the
// screen (the hint offsets are main-window client coordinates), the
// virtual desktop, and the cursor from `input` (the window system's when
// null) in client coordinates.
class QtHintHost final : public IHintHost {
public:
    QtHintHost(QWidget* main, const IInputState* input);
    PaintRect mainWindowRect() const override;
    PaintRect desktopRect() const override;
    PaintPoint cursorInMainClient() const override;

private:
    QPointer<QWidget> main_;
    const IInputState* input_;
};

namespace desktop {

// The widget of a box.
class HintBox final : public QWidget {
    Q_OBJECT

public:
    HintBox(vm::HintBox& box, QWidget* parent);
    ~HintBox() override;

    void setContent(const HintBoxContent& content);
    // The size at the page's width (a tooltip's shrinks to its text).
    QSize contentSize() const;
    // Forgets the box (its window is going away).
    void detach() { box_ = nullptr; }

    // The harness's dump: kind, anchor, offset [x, y], page, pages, state,
    // time, alpha (what state and time give), closed.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void click(HintElement element);
    bool press(HintBoxPart part, QPoint inBox);
    void drag(QPoint global);
    void release();

    vm::HintBox* box_;
    QLabel* title_;
    QLabel* text_;
    QToolButton* prev_;
    QToolButton* next_;
    QToolButton* custom_;
    QToolButton* close_;
    QCheckBox* check_;
    std::int32_t width_ = 0;
    bool tooltip_ = false;
    bool dragging_ = false;
};

} // namespace desktop
} // namespace vm
