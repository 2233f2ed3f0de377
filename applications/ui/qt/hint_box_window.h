// The desktop's hint-box window: a frameless top-level tool window (object
// name "Hint" + kind) shown without taking the focus, whose child widgets
// carry the page's element ids ("idTitle", "idText", "idClose",
// "idCustom", "idNext", "idPrev", "idDontShowAgainBox"). Its opacity is
// the fade's alpha; tooltips are transparent for the mouse. Texts are plain
// or a small HTML subset as the page's kind says.
//
// User-interface thread only.
#pragma once

#include "applications/ui/hints/hint_manager.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vm {

class HintBoxWidget;

// The window seam over a HintBoxWidget, which it creates on demand and
// destroys (later, so that a click's own handler may close the box).
class HintBoxWindow final : public IHintBoxWindow {
public:
    // `parent` (may be null) is the main window the widget is owned by.
    HintBoxWindow(HintBox& box, QWidget* parent);
    ~HintBoxWindow() override;

    bool windowExists() const override;
    void createWindow() override;
    void destroyWindow() override;
    void setWindowAlpha(std::uint8_t alpha) override;
    void setContent(const HintBoxContent& content) override;
    PaintSize measureContent() const override;
    void setWindowRect(const PaintRect& rect) override;
    PaintRect windowRect() const override;

    HintBoxWidget* widget() const { return widget_.data(); }

private:
    HintBox& box_;
    QPointer<QWidget> parent_;
    QPointer<HintBoxWidget> widget_;
    HintBoxContent content_;
    std::uint8_t alpha_ = 0;
};

// The widget of a box.
class HintBoxWidget final : public QWidget {
    Q_OBJECT

public:
    HintBoxWidget(HintBox& box, QWidget* parent);
    ~HintBoxWidget() override;

    void setContent(const HintBoxContent& content);
    // The size at the page's width.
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
    bool pressOn(HintBoxPart part, QPoint at);

    HintBox* box_;
    QLabel* title_;
    QLabel* text_;
    QPushButton* close_;
    QPushButton* custom_;
    QPushButton* next_;
    QPushButton* prev_;
    QCheckBox* check_;
    std::int32_t width_ = 0;
    bool dragging_ = false;
};

// The factory the frame hands the hint manager: windows owned by `parent`.
HintBoxWindowFactory makeHintBoxWindowFactory(QWidget* parent);

} // namespace vm
