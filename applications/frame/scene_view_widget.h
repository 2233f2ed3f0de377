// The 3-D scene view in a pane: a QOpenGLWidget drawing the render scene
// through its window render target into the widget's framebuffer, on a GL
// context that shares with every other view's. Without a renderer the pane
// gets a plain widget painting the fallback text instead, and no GL widget
// is made.
#pragma once

#include "applications/ui/scene_view.h"

#include <QJsonObject>
#include <QOpenGLWidget>

#include <functional>

namespace vm {

class ContextViewClientRegistry;
class IInputState;
class ITimerHost;
class SceneViewWidget;
struct IRenderer;
struct ISelectionHolder;
struct IViewInputRouter;
struct IWidgetManager;

// What the frame does with a key the 3-D view gets before the view's own
// handling: true when it took it.
using SceneViewKeyHandler = std::function<bool(SceneViewWidget& view, int key, Qt::KeyboardModifiers modifiers)>;

class SceneViewWidget final : public QOpenGLWidget {
    Q_OBJECT
public:
    // The renderer is borrowed and outlives the widget; `samples` is the
    // widget framebuffer's sample count. The mouse, the wheel and the keys
    // the frame leaves go to `router` (held; null: the view only draws);
    // the view's host holds `widgetManager` (may be null).
    SceneViewWidget(IRenderer* renderer, int samples, IViewInputRouter* router, QWidget* parent = nullptr,
                    IInputHandlerSet* widgetManager = nullptr);
    ~SceneViewWidget() override;

    SceneView3D& view() { return view_; }
    void setKeyHandler(SceneViewKeyHandler handler) { keys_ = std::move(handler); }
    // The cursor the view's tools read (borrowed, outliving the widget;
    // null: the window system's).
    void setPointer(const IInputState* pointer);

    // For the window's test harness: whether the view draws, and its size.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The pointer in the target's pixels.
    QPoint targetPixel(QPointF local) const;
    void sendMouse(QMouseEvent* event);
    // The cursor the router's sets choose.
    void updateCursor();

    IRenderer* renderer_;
    SceneViewKeyHandler keys_;
    const IInputState* pointer_ = nullptr;
    // The view's window as its view host and handlers reach it.
    Holder<IUnknown> window_;
    SceneView3D view_;
    bool failed_ = false;
};

// The view without a renderer: the fallback text centred on dark grey.
class SceneViewFallback final : public QWidget {
    Q_OBJECT
public:
    explicit SceneViewFallback(QWidget* parent = nullptr);
    SceneView3D& view() { return view_; }
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SceneView3D view_;
};

// What the 3-D views are made with: the renderer (borrowed; null: the
// fallback), the framebuffer's samples, the application's 3-D router
// (borrowed; null: no navigation) and the frame's keys.
struct SceneViewSetup {
    IRenderer* renderer = nullptr;
    int samples = 4;
    IViewInputRouter* router = nullptr;
    // The application's widget manager (borrowed; null: no widgets), which
    // is one of the router's handler sets.
    IInputHandlerSet* widgetManager = nullptr;
    SceneViewKeyHandler keys;
    // Fits the render mode to the scene, and the current component's index
    // (see SceneView3D).
    std::function<void()> chooseRenderMode;
    std::function<std::int32_t()> currentComponent;
    // The flights' timers (borrowed) and the pose of a camera to fly to.
    ITimerHost* timers = nullptr;
    SceneFlightLookup flightLookup;
    // Where the tools read the cursor (borrowed; null: the window system).
    const IInputState* pointer = nullptr;
};

// Registers the 3-D view as the client of its view type: the GL view, or
// the fallback without a renderer.
void registerSceneViewClient(ContextViewClientRegistry& registry, SceneViewSetup setup);

// The application's widget manager with its window side: commands go to
// the registered application context's main queue, widget geometry to
// `renderer` (held; may be null), the held Shift and Control come from
// `input` (borrowed; it outlives the manager), cursors go to the 3-D view
// under the pointer, and the pointer nudge posts a mouse move at the
// pointer to the widget under it (setting the cursor to where it is sends
// nothing). The manager follows `selection`. Failures as
// createWidgetManager's.
HRESULT createSceneWidgetManager(IWidgetManager** out, ISelectionHolder* selection, IRenderer* renderer,
                                 const IInputState* input);

} // namespace vm
