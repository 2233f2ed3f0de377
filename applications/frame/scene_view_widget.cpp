/*
 * Hosts a 3-D scene view in a Qt OpenGL widget and carries Qt's events to it. Painting hands the
 * widget's current framebuffer and pixel size to the render target; mouse, wheel and key events
 * are translated into device pixels, modifier bits and virtual key codes and passed to the view,
 * whose cursor is then shown. Without a renderer, the registered factory makes a plain painted
 * widget instead. The widget manager's host at the end serves the other direction, letting the
 * manager reach the task queue, the renderer, the held keys and the cursor of the view under the
 * pointer.
 */
#include "applications/frame/scene_view_widget.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/render/tools/widget_manager.h"
#include "applications/ui/context_view.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_view_window.h"
#include "applications/ui/qt/qt_virtual_keys.h"
#include "platform/ui/input_state.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QSurfaceFormat>

namespace vm {

namespace {

// Reads the colour as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0. Higher bits are
// ignored.
QColor colourOf(std::uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

} // namespace

SceneViewWidget::SceneViewWidget(IRenderer* renderer, int samples, IViewInputRouter* router, QWidget* parent,
                                 IInputHandlerSet* widgetManager)
    : QOpenGLWidget(parent), renderer_(renderer)
{
    setObjectName(QStringLiteral("SceneView3D"));
    // Starts from the default format so that just the sample count differs. Qt needs the format
    // before the widget's context is created, which makes the constructor the place for it.
    QSurfaceFormat surface = QSurfaceFormat::defaultFormat();
    surface.setSamples(samples);
    setFormat(surface);
    setFocusPolicy(Qt::StrongFocus);
    // The handlers see every move, also without a button, for the cursor.
    setMouseTracking(true);
    // update() schedules a paint through the event loop, so several repaint requests in a row can
    // end in one frame.
    view_.setRepaint([this] { update(); });
    Holder<IViewWindow> window;
    // The window object gets the same targetPixel() conversion as the mouse events, so both work
    // in the target's pixels.
    if (SUCCEEDED((createObject<IViewWindow, QtViewWindow>(window.put(), this,
                                                           [this](QPointF local) { return targetPixel(local); }))))
        window_ = Holder<IUnknown>(window.get());
    if (router && window_)
        (void)view_.attachInput(router, window_.get(), widgetManager);
}

SceneViewWidget::~SceneViewWidget()
{
    // The target's GL objects go on this widget's context.
    makeCurrent();
    // Done here and not left to member destruction, because the QOpenGLWidget base takes the
    // context down after this body has run.
    view_.detachTarget();
    doneCurrent();
}

void SceneViewWidget::initializeGL()
{
    // Qt may initialise a widget more than once, for example after a move to another top-level
    // window; an existing target is kept.
    if (view_.target() || failed_ || !renderer_)
        return;
    render_gl::WindowTargetOptions options;
    // At least 1x1, since a widget may have no size yet. paintGL() sets the size in device pixels
    // before it renders.
    options.width = static_cast<std::uint32_t>(std::max(1, width()));
    options.height = static_cast<std::uint32_t>(std::max(1, height()));
    Holder<render_gl::IWindowRenderTarget> target;
    // A target that cannot be made leaves the view without one: it then
    // paints nothing of the scene, and the next initialisation does not try
    // again.
    if (FAILED(render_gl::createWindowRenderTarget(nullptr, renderer_, render_gl::TargetFlags::SceneView, target.put(),
                                                   &options)) ||
        FAILED(view_.attachTarget(target.get())))
        failed_ = true;
}

void SceneViewWidget::resizeGL(int, int)
{
    // The arguments are not needed: the target is just marked stale, and the next paintGL() reads
    // the widget's size itself.
    if (view_.target())
        (void)view_.target()->invalidate();
}

void SceneViewWidget::paintGL()
{
    render_gl::IWindowRenderTarget* target = view_.target();
    if (!target)
        return;
    // Widget sizes are in logical units, the framebuffer's in device pixels: 801x600 at a ratio of
    // 1.5 gives 1201x900, the fraction cut off.
    const qreal ratio = devicePixelRatioF();
    const auto w = static_cast<std::uint32_t>(std::max(1, static_cast<int>(width() * ratio)));
    const auto h = static_cast<std::uint32_t>(std::max(1, static_cast<int>(height() * ratio)));
    // The widget's framebuffer changes with its size, so it is asked anew
    // for every frame.
    (void)target->setWindowFramebuffer(defaultFramebufferObject(), w, h);
    (void)target->resize({0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
    (void)target->render();
}

void SceneViewWidget::keyPressEvent(QKeyEvent* event)
{
    // The window's key handler comes first; a key it takes never reaches the tools. What neither
    // wants goes to Qt's default handling.
    if (keys_ && keys_(*this, event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    // The rest is offered to the router's sets; a tool may consume it.
    const std::uint32_t code = virtualKeyOf(event->key(), event->modifiers());
    // The first argument tells a release from a press. A code of 0 means the key has no virtual
    // key and is not offered. Repeated presses of a held key do pass.
    if (code && view_.onKey(false, code)) {
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

void SceneViewWidget::keyReleaseEvent(QKeyEvent* event)
{
    const std::uint32_t code = virtualKeyOf(event->key(), event->modifiers());
    // While a key is held, Qt may send repeated release and press pairs. Those releases are
    // dropped, or a tool would take the key for let go while it is still down.
    if (code && !event->isAutoRepeat() && view_.onKey(true, code)) {
        event->accept();
        return;
    }
    QOpenGLWidget::keyReleaseEvent(event);
}

void SceneViewWidget::setPointer(const IInputState* pointer)
{
    pointer_ = pointer;
    // The cast holds because the constructor is the one place that sets window_, and it stores a
    // QtViewWindow there.
    if (IViewWindow* window = borrowInterface<IViewWindow>(window_.get()))
        static_cast<QtViewWindow*>(window)->setInputState(pointer);
}

QPoint SceneViewWidget::targetPixel(QPointF local) const
{
    const qreal ratio = devicePixelRatioF();
    // Rounds down instead of towards zero, which matters when a drag leaves the widget to the left
    // or above: -0.4 at a ratio of 1 becomes -1, outside the view, where truncation would give 0,
    // its first pixel.
    return QPoint(static_cast<int>(std::floor(local.x() * ratio)), static_cast<int>(std::floor(local.y() * ratio)));
}

void SceneViewWidget::sendMouse(QMouseEvent* event)
{
    const QPoint at = targetPixel(event->position());
    // No event kind is passed on, just the buttons held now. Qt leaves the released button out of
    // buttons() in a release event, so the view can see the change; a double click arrives like a
    // press.
    view_.onMouse(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y());
    // After the view has handled the event, since a tool may have asked for another cursor in
    // answer to it.
    updateCursor();
    event->accept();
}

void SceneViewWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    sendMouse(event);
}

void SceneViewWidget::mouseReleaseEvent(QMouseEvent* event) { sendMouse(event); }

void SceneViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { sendMouse(event); }

void SceneViewWidget::mouseMoveEvent(QMouseEvent* event) { sendMouse(event); }

void SceneViewWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint at = targetPixel(event->position());
    // The vertical angle is passed in Qt's unit of an eighth of a degree; one notch of a common
    // wheel is 120, positive when turned away from the user.
    view_.onWheel(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y(), event->angleDelta().y());
    updateCursor();
    event->accept();
}

void SceneViewWidget::updateCursor()
{
    // An id of 0 means no cursor was asked for; unsetting lets the widget show its parent's cursor
    // again.
    const std::uint32_t id = view_.cursor();
    if (id)
        setCursor(interfaceCursor(id));
    else
        unsetCursor();
}

QJsonObject SceneViewWidget::dumpExtra() const
{
    return QJsonObject{{QStringLiteral("rendered"), view_.target() != nullptr}, {QStringLiteral("fallback"), false}};
}

SceneViewFallback::SceneViewFallback(QWidget* parent) : QWidget(parent)
{
    // The same object name as the OpenGL widget's, so a lookup by name finds whichever of the two
    // was made.
    setObjectName(QStringLiteral("SceneView3D"));
    // Tells Qt not to erase the background first, so paintEvent() must cover the whole rectangle,
    // as its fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SceneViewFallback::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), colourOf(kSceneViewFallbackBackground));
    const std::u16string text = sceneViewFallbackText();
    if (text.empty())
        return;
    painter.setPen(colourOf(kSceneViewFallbackText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdU16String(text));
}

QJsonObject SceneViewFallback::dumpExtra() const
{
    return QJsonObject{{QStringLiteral("rendered"), false}, {QStringLiteral("fallback"), true}};
}

void registerSceneViewClient(ContextViewClientRegistry& registry, SceneViewSetup setup)
{
    // `setup` is captured by copy because the factory runs later, whenever a pane of this type is
    // opened. The pointers inside it must still be valid then.
    registry.add({kSceneViewType}, [setup](ContextView&, void* paneWindow) {
        auto* parent = static_cast<QWidget*>(paneWindow);
        if (setup.renderer) {
            // The pane's widget is the parent and, by Qt's rules, deletes this one with itself;
            // the returned client holds bare pointers.
            auto* widget = new SceneViewWidget(setup.renderer, setup.samples, setup.router, parent,
                                               setup.widgetManager);
            widget->setKeyHandler(setup.keys);
            widget->setPointer(setup.pointer);
            widget->view().setRenderModeChooser(setup.chooseRenderMode);
            widget->view().setCurrentComponent(setup.currentComponent);
            widget->view().follow().setTimerHost(setup.timers);
            widget->view().follow().setLookup(setup.flightLookup);
            // An explicit hide() keeps the widget from appearing together with its parent; it has
            // to be shown on purpose.
            widget->hide();
            return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
        }
        auto* widget = new SceneViewFallback(parent);
        widget->hide();
        return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
    });
}

namespace {

// What the widget manager asks of the window system. It holds no reference
// to the manager.
class SceneWidgetManagerHost final : public ComObject<SceneWidgetManagerHost, IWidgetManagerHost> {
public:
    SceneWidgetManagerHost(IRenderer* renderer, const IInputState* input) : renderer_(renderer), input_(input) {}

    // Asked anew each time: the queue's history holds commands that hold
    // the manager, so a held queue would keep itself alive.
    HRESULT getTaskQueue(ITaskExecutor** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IApplicationContext> context;
        VM_RETURN_IF_FAILED(getApplicationContext(context.put()));
        return context->getTaskExecutor(out);
    }

    HRESULT getRenderer(IRenderer** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!renderer_)
            return E_FAIL;
        // Gives the caller a reference of its own, apart from the one held here.
        return renderer_.copyTo(out);
    }

    std::uint32_t getHeldKeys() override { return heldViewModifiers(input_); }

    void setCursor(std::uint32_t cursor) override
    {
        // The cast gives null for other widgets, the fallback included, and when the pointer is
        // outside the application, so a cursor change then has no effect.
        auto* view = qobject_cast<SceneViewWidget*>(QApplication::widgetAt(QCursor::pos()));
        if (!view)
            return;
        if (cursor)
            view->setCursor(interfaceCursor(cursor));
        else
            view->unsetCursor();
    }

    void nudgePointer() override
    {
        const QPoint global = QCursor::pos();
        QWidget* under = QApplication::widgetAt(global);
        if (!under)
            return;
        const QPointF local = under->mapFromGlobal(QPointF(global));
        // A made-up move at the unchanged position lets the widget under the pointer evaluate
        // hover and cursor again, for example after the scene changed beneath it. It is posted,
        // not sent, so it is handled after the current call has returned; the event queue owns and
        // deletes it. NoButton is what Qt uses for moves, while the held buttons go in the next
        // argument.
        QCoreApplication::postEvent(under, new QMouseEvent(QEvent::MouseMove, local, QPointF(global), Qt::NoButton,
                                                           QGuiApplication::mouseButtons(),
                                                           QGuiApplication::queryKeyboardModifiers()));
    }

private:
    friend class ComObject<SceneWidgetManagerHost, IWidgetManagerHost>;
    ~SceneWidgetManagerHost() override = default;

    // Held: the manager may release its widgets' GPU resources late in
    // the shutdown. The input state outlives the manager.
    Holder<IRenderer> renderer_;
    const IInputState* input_;
};

} // namespace

HRESULT createSceneWidgetManager(IWidgetManager** out, ISelectionHolder* selection, IRenderer* renderer,
                                 const IInputState* input)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The non-throwing new turns a failed allocation into a null pointer, reported below as
    // E_OUTOFMEMORY instead of an exception crossing the HRESULT interface.
    Holder<IWidgetManagerHost> host(new (std::nothrow) SceneWidgetManagerHost(renderer, input));
    if (!host)
        return E_OUTOFMEMORY;
    return createWidgetManager(out, selection, host.get());
}

} // namespace vm
