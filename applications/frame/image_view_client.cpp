/*
 * Builds a pane around a 2-D image view and connects that view to whatever services the setup
 * supplies. The constructor makes the window object, view, item factory and widget in turn, then
 * attaches the optional registry, tools, busy bar and render target, and the destructor undoes
 * these links in a fixed order. An object passed to showObject goes through the item factory to
 * become what the view draws. Show and hide events put the view into the registry and take it out
 * again.
 */
#include "applications/frame/image_view_client.h"

#include "applications/app/context/image_view_registry.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/context_view.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/image_view_registry_ports.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/qt_caption_canvas.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_overlay_painter.h"
#include "applications/ui/qt/qt_view_window.h"
#include "applications/ui/qt/view_text_painter.h"
#include "applications/ui/router_input_dispatcher.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "applications/ui/views2d/ray_sight_tool.h"
#include "platform/ui/input_state.h"

#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace vm {

namespace {

// The downcast holds because the pane's window object is only ever made as a QtViewWindow. It may
// be missing if that failed, so callers test the result.
QtViewWindow* windowOf(const Holder<IUnknown>& object)
{
    return static_cast<QtViewWindow*>(borrowInterface<IViewWindow>(object.get()));
}

// The input the view shows, or -1.
std::int32_t shownInput(ImageView2D& view)
{
    // Asked anew on each call, so the registry and the tools follow whatever the view shows at
    // that moment.
    Holder<IUnknown> shown;
    return SUCCEEDED(view.getViewObject(shown.put())) ? inputIndexOfViewObject(shown.get()) : -1;
}

} // namespace

ImageViewPane::ImageViewPane(const ImageViewClientSetup& setup, QWidget* parent)
    : QWidget(parent), dispatcher_(std::make_unique<RouterInputDispatcher>(setup.router)),
      view_(std::make_unique<ImageView2D>()), factory_(setup.itemFactory)
{
    // Window and widget need each other: the window object is made first without a widget, the
    // widget is built with it, and setWidget closes the circle further down.
    Holder<IViewWindow> window;
    if (SUCCEEDED((createObject<IViewWindow, QtViewWindow>(window.put(), nullptr)))) {
        windowObject_ = Holder<IUnknown>(window.get());
        static_cast<QtViewWindow*>(window.get())->setInputState(setup.input);
    }
    setObjectName(QStringLiteral("ImageViewPane"));
    if (!factory_) {
        ImageView2D* view = view_.get();
        factory_ = [view, configure = setup.configurePage](IUnknown* object) {
            return makeInputImageItem(*view, object, qtCaptionPainter(), configure);
        };
    }
    // The factories form a chain: the ortho one is asked first, and a null answer passes the
    // object on. `rest` must be a copy taken before factory_ is assigned; a lambda that called
    // factory_ itself would call itself without end.
    if (setup.orthoItemFactory)
        factory_ = [ortho = setup.orthoItemFactory, rest = factory_](IUnknown* object) {
            std::shared_ptr<ImageViewItem> item = ortho(object);
            return item ? item : rest(object);
        };
    view_->setItemFactory(factory_);
    if (setup.activated)
        view_->setActiveBroadcaster(setup.activated);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    widget_ = new ImageViewWidget(*view_, windowObject_.get(), this);
    widget_->setObjectName(QStringLiteral("ImageView2D"));
    layout->addWidget(widget_);
    if (QtViewWindow* object = windowOf(windowObject_))
        object->setWidget(widget_);
    if (setup.registry) {
        ImageViewRegistryHooks hooks;
        ImageView2D* view = view_.get();
        hooks.imageIndex = [view](IUnknown*) { return shownInput(*view); };
        QPointer<QWidget> widget = widget_;
        hooks.clientToScreen = [widget](IUnknown*, CursorPosition client) {
            // Once the widget is gone there is nothing to map with, and the point is returned
            // unchanged in client coordinates.
            if (!widget)
                return client;
            const QPoint at = widget->mapToGlobal(QPoint(client.x, client.y));
            return CursorPosition{at.x(), at.y()};
        };
        ports_ = std::make_unique<ImageViewRegistryPorts>(setup.registry, std::move(hooks));
    }
    view_->setOverlayTextPainterFactory([](PixelBuffer overlay) -> std::unique_ptr<ViewTextPainter> {
        return std::make_unique<QtViewTextPainter>(overlay,
                                                   makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
    });
    if (setup.tools) {
        ImageViewToolHost* tools = setup.tools;
        ImageView2D* view = view_.get();
        IUnknown* windowObject = windowObject_.get();
        view_->setToolPainter([tools, view, windowObject](const ItemViewState& state, PixelBuffer overlay) {
            // The size starts at 0 by 0, so the tools get a defined value even when no item fills
            // it in.
            std::uint32_t width = 0, height = 0;
            ImageView2D::getItemImageSize(view->contentItem(), view->fallback(), view->layer(), &width, &height);
            ImageViewDrawState drawState = toolDrawStateOf(state, shownInput(*view), width, height);
            drawState.window = windowObject;
            // This painter lives on the stack, so the tools may use it only during the drawTools
            // call.
            QtOverlayPainter painter(overlay);
            // The view's painter records what the tools write for the view.
            tools->drawTools(drawState, {&painter, view->overlayTextPainter(), overlay});
        });
        // The ray of sight shows only while the pointer is over an image.
        widget_->setPointerCrossing([tools](bool entered) { (void)raySightPointerCrossed(*tools, entered); });
    }
    if (setup.timers) {
        busyBar_ = std::make_unique<DotsProgressBar>(*setup.timers, widget_);
        view_->setBusyIndicator(setup.timers, busyBar_.get());
    }
    // The pane hands its focus to a client that takes focus: the view's.
    setFocusPolicy(widget_->focusPolicy());
    setFocusProxy(widget_);
    // Without a loader the view still draws its background and hint.
    created_ = setup.loader ? view_->prepareWindow(setup.loader) : S_FALSE;
    // onCreate runs even when the loader could not be bound. created_ keeps the first failure: if
    // prepareWindow fails and onCreate gives S_OK, createResult() reports the failure, yet the
    // render target is still attached because that depends on onCreate alone. The S_FALSE of a
    // missing loader counts as success and is replaced.
    const HRESULT made = view_->onCreate(widget_, dispatcher_.get());
    if (SUCCEEDED(created_))
        created_ = made;
    if (SUCCEEDED(made))
        attachRenderTarget(setup);
}

void ImageViewPane::attachRenderTarget(const ImageViewClientSetup& setup)
{
    // The device has to be current before a target is made on it, so the call itself is part of
    // the test. deviceCurrent_ is kept only past this point, which is how the destructor knows
    // whether there is a device to switch to.
    if (!setup.renderer || !setup.deviceCurrent || !setup.deviceCurrent())
        return;
    deviceCurrent_ = setup.deviceCurrent;
    widget_->setDeviceCurrent(deviceCurrent_);
    render_gl::WindowTargetOptions options;
    // A widget not yet laid out can have no extent; each side is raised to at least 1, so 0 by 300
    // asks for a target of 1 by 300.
    options.width = static_cast<std::uint32_t>(std::max(1, widget_->width()));
    options.height = static_cast<std::uint32_t>(std::max(1, widget_->height()));
    Holder<render_gl::IWindowRenderTarget> target;
    // A target that cannot be made leaves the view without one: an item
    // that renders itself then shows the renderer-failure text.
    if (FAILED(render_gl::createWindowRenderTarget(windowObject_.get(), setup.renderer, render_gl::TargetFlags::MapView,
                                                   target.put(), &options)))
        return;
    (void)view_->attachRenderer(target.get());
}

ImageViewPane::~ImageViewPane()
{
    // The view leaves the registry and lets go of its window, loader and
    // item before the widget goes, and the widget goes before the view it
    // paints.
    if (view_->registrationId() >= 0)
        (void)view_->setShown(false, ports_.get());
    // The view holds a bare pointer to the bar, so it is cleared before the bar is destroyed. The
    // bar in turn goes before the widget it was made on.
    view_->setBusyIndicator(nullptr, nullptr);
    busyBar_.reset();
    // The target's GL objects go on the device they were made on.
    if (view_->renderTarget() && deviceCurrent_)
        (void)deviceCurrent_();
    view_->onDestroy();
    view_->setContentItem(nullptr);
    if (QtViewWindow* object = windowOf(windowObject_))
        object->setWidget(nullptr);
    // Left to Qt, the widget would be deleted in the QWidget base destructor, which runs after the
    // members, view_ among them, are already gone. Deleting it here also takes it off the child
    // list, so it is not deleted twice.
    delete widget_;
    widget_ = nullptr;
}

void ImageViewPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt can send a show event again, for example when a minimised window is restored; the
    // registration id is negative only while the view is unregistered, so it is not registered
    // twice.
    if (ports_ && view_->registrationId() < 0)
        (void)view_->setShown(true, ports_.get());
}

void ImageViewPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (view_->registrationId() >= 0)
        (void)view_->setShown(false, ports_.get());
}

HRESULT ImageViewPane::showObject(IUnknown* object)
{
    // The repaint is queued whatever the result, so a failed change does not leave the previous
    // picture standing.
    const HRESULT hr = view_->setViewObject(object, true, factory_);
    widget_->update();
    return hr;
}

void registerImageViewClient(ContextViewClientRegistry& registry, ImageViewClientSetup setup)
{
    // The setup is copied into the factory and used again for each pane, so the objects it borrows
    // must outlive them all. The returned client is the pane's own view and dies with the pane,
    // which the pane window owns as its parent.
    registry.add({kImageViewType}, [setup](ContextView&, void* paneWindow) {
        auto* pane = new ImageViewPane(setup, static_cast<QWidget*>(paneWindow));
        pane->hide();
        return ContextViewClient{&pane->view(), static_cast<QWidget*>(pane)};
    });
}

} // namespace vm
