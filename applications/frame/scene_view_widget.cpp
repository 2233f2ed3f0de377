#include "applications/frame/scene_view_widget.h"

#include "applications/ui/context_view.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSurfaceFormat>

namespace vm {

namespace {

QColor colourOf(std::uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

} // namespace

SceneViewWidget::SceneViewWidget(IRenderer* renderer, int samples, QWidget* parent)
    : QOpenGLWidget(parent), renderer_(renderer)
{
    setObjectName(QStringLiteral("SceneView3D"));
    QSurfaceFormat surface = QSurfaceFormat::defaultFormat();
    surface.setSamples(samples);
    setFormat(surface);
    setFocusPolicy(Qt::StrongFocus);
    view_.setRepaint([this] { update(); });
}

SceneViewWidget::~SceneViewWidget()
{
    // The target's GL objects go on this widget's context.
    makeCurrent();
    view_.detachTarget();
    doneCurrent();
}

void SceneViewWidget::initializeGL()
{
    if (view_.target() || failed_ || !renderer_)
        return;
    render_gl::WindowTargetOptions options;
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
    if (view_.target())
        (void)view_.target()->invalidate();
}

void SceneViewWidget::paintGL()
{
    render_gl::IWindowRenderTarget* target = view_.target();
    if (!target)
        return;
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
    if (keys_ && keys_(*this, event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

QJsonObject SceneViewWidget::dumpExtra() const
{
    return QJsonObject{{QStringLiteral("rendered"), view_.target() != nullptr}, {QStringLiteral("fallback"), false}};
}

SceneViewFallback::SceneViewFallback(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SceneView3D"));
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

void registerSceneViewClient(ContextViewClientRegistry& registry, IRenderer* renderer, int samples,
                             SceneViewKeyHandler keys)
{
    registry.add({kSceneViewType}, [renderer, samples, keys](ContextView&, void* paneWindow) {
        auto* parent = static_cast<QWidget*>(paneWindow);
        if (renderer) {
            auto* widget = new SceneViewWidget(renderer, samples, parent);
            widget->setKeyHandler(keys);
            widget->hide();
            return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
        }
        auto* widget = new SceneViewFallback(parent);
        widget->hide();
        return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
    });
}

} // namespace vm
