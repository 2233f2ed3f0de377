// A view's window as tools, handlers and registries reach it: repaints,
// the cursor over the widget, the mouse capture and the widget's place on
// the screen. The cursor comes from
// the input state when one is set (the scripted one in vmwin), else from
// the pointer, mapped into the widget and then through the widget's pixel
// mapping when it has one. The widget is held weakly: once it is gone
// every call fails.
//
// User-interface thread only.
#pragma once

#include "applications/render/scene/view_input.h"

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vm {

class IInputState;

class QtViewWindow final : public ComObject<QtViewWindow, IViewWindow, IViewMouseCapture, IViewScreenRect> {
public:
    // `toPixel` maps a widget point to the view's pixels (none: as is).
    HRESULT init(QWidget* widget, std::function<QPoint(QPointF)> toPixel = {})
    {
        widget_ = widget;
        toPixel_ = std::move(toPixel);
        return S_OK;
    }
    void setWidget(QWidget* widget) { widget_ = widget; }
    void setInputState(const IInputState* input) { input_ = input; }

    HRESULT invalidateView(bool erase) override;
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override;
    HRESULT grabMouse() override;
    HRESULT releaseMouse() override;
    HRESULT getScreenRect(std::int32_t* left, std::int32_t* top, std::int32_t* right, std::int32_t* bottom) override;

private:
    QPointer<QWidget> widget_;
    const IInputState* input_ = nullptr;
    std::function<QPoint(QPointF)> toPixel_;
};

} // namespace vm
