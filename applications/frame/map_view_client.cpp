/*
 * Builds the map view for a pane and connects it to the application's services. The registered
 * factory makes a hidden MapViewPane, which creates the view, its window object and its widget,
 * and hands the view its environment, registry ports, tool painter and busy bar before calling
 * onCreate(). Calls from the view reach the frame's hooks through the environment, while show and
 * hide events switch the view on and off. The parts hold plain pointers to one another, so the
 * destructor takes them apart in a fixed order.
 */
#include "applications/frame/map_view_client.h"

#include "applications/ui/context_view.h"
#include "applications/ui/image_view_registry_ports.h"
#include "applications/ui/main_frame_rules.h"
#include "applications/ui/map_view_2d.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/map_view_widget.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_overlay_painter.h"
#include "applications/ui/qt/qt_view_window.h"
#include "applications/ui/qt/view_text_painter.h"
#include "applications/ui/router_input_dispatcher.h"
#include "applications/ui/views2d/image_view_tool_host.h"

#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include <optional>

namespace vm {

namespace {

// The downcast holds because the pane's constructor creates its window object as a QtViewWindow
// and as nothing else.
QtViewWindow* windowOf(const Holder<IUnknown>& object)
{
    return static_cast<QtViewWindow*>(borrowInterface<IViewWindow>(object.get()));
}

} // namespace

// The application as the pane's view sees it: the setup's hooks and the
// text painter over the view's overlay canvas. It owns the ribbon context
// categories the view shows for its items, under the name of the pane
// window it sits in, unless the frame keeps an owner for the pane.
class MapViewPane::Environment final : public MapViewEnvironment, public ContextCategoryOwner {
public:
    // Without a given owner, owner_ refers to this very object, so an environment must stay at its
    // address while the frame knows it as an owner.
    Environment(const MapViewClientSetup& setup, MapView2D& view, QWidget& pane, ContextCategoryOwner* owner)
        : setup_(setup), view_(view), pane_(pane), owner_(owner ? *owner : *this)
    {
    }

    std::string ownerName() const override
    {
        // The name is read at each call, so a later change of the parent's object name shows up. A
        // pane without a parent answers its own name.
        const QWidget* named = pane_.parentWidget() ? pane_.parentWidget() : &pane_;
        return named->objectName().toStdString();
    }

    HRESULT readSelectionIds(std::int32_t which, std::vector<GUID>* ids) override
    {
        return setup_.readSelection ? setup_.readSelection(which, ids) : E_NOTIMPL;
    }
    void setCommandEnabled(void* state, bool enabled) override
    {
        if (setup_.setCommandEnabled)
            setup_.setCommandEnabled(state, enabled);
    }
    void showContextCategory(std::uint32_t id, bool activate) override
    {
        if (setup_.showContext)
            setup_.showContext(owner_, id, activate);
    }
    void hideContextCategories() override
    {
        if (setup_.hideContexts)
            setup_.hideContexts(owner_);
    }
    // The painter belongs to the environment and is replaced by the next call, so a caller must
    // not keep the pointer beyond the current paint.
    ViewTextPainter* textPainter() override
    {
        // The overlay is resized before each paint's drawing: the painter
        // follows its current pixels.
        text_.emplace(view_.overlayCanvas().buffer(), makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        return &*text_;
    }

private:
    // A copy, so the hooks stay callable after the setup given to the constructor is gone.
    MapViewClientSetup setup_;
    MapView2D& view_;
    QWidget& pane_;
    ContextCategoryOwner& owner_;
    std::optional<QtViewTextPainter> text_;
};

MapViewPane::MapViewPane(const MapViewClientSetup& setup, QWidget* parent, ContextCategoryOwner* categoryOwner)
    : QWidget(parent), dispatcher_(std::make_unique<RouterInputDispatcher>(setup.router)),
      view_(std::make_unique<MapView2D>())
{
    // If the window object can't be created, windowObject_ stays empty and the pane is built all
    // the same; windowOf() then guards the later uses.
    Holder<IViewWindow> window;
    if (SUCCEEDED((createObject<IViewWindow, QtViewWindow>(window.put(), nullptr)))) {
        windowObject_ = Holder<IUnknown>(window.get());
        static_cast<QtViewWindow*>(window.get())->setInputState(setup.input);
    }
    setObjectName(QStringLiteral("MapViewPane"));
    environment_ = std::make_unique<Environment>(setup, *view_, *this, categoryOwner);
    view_->setEnvironment(environment_.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    widget_ = new MapViewWidget(*view_, windowObject_.get(), this);
    widget_->setObjectName(QStringLiteral("MapView2D"));
    layout->addWidget(widget_);
    if (QtViewWindow* object = windowOf(windowObject_))
        object->setWidget(widget_);
    if (setup.registry) {
        ImageViewRegistryHooks hooks;
        hooks.imageIndex = [](IUnknown*) { return -1; };
        MapView2D* view = view_.get();
        hooks.itemState = [view](IUnknown*, std::int32_t item, ItemViewState* out) {
            return view->selectDashboardItem(item, out);
        };
        // The hook may be asked after the widget has been deleted. The QPointer then reads null
        // and the point comes back in client coordinates, unchanged.
        QPointer<QWidget> shown = widget_;
        hooks.clientToScreen = [shown](IUnknown*, CursorPosition client) {
            if (!shown)
                return client;
            const QPoint at = shown->mapToGlobal(QPoint(client.x, client.y));
            return CursorPosition{at.x(), at.y()};
        };
        ports_ = std::make_unique<ImageViewRegistryPorts>(setup.registry, std::move(hooks));
        view_->setPorts(ports_.get());
    }
    if (setup.tools) {
        ImageViewToolHost* tools = setup.tools;
        MapView2D* view = view_.get();
        IUnknown* windowObject = windowObject_.get();
        view_->setToolPainter([tools, view, windowObject](const ItemViewState& state, PixelBuffer overlay) {
            std::uint32_t width = 0, height = 0;
            (void)view->itemZeroImageSize(&width, &height);
            // The draw state is made from the view's item state, with -1 as the image index, the
            // same answer the registry hook above gives.
            ImageViewDrawState drawState = toolDrawStateOf(state, -1, width, height);
            drawState.window = windowObject;
            // The tools that draw on the map find the view's kind here.
            drawState.view = view->interactionHost();
            QtOverlayPainter painter(overlay);
            QtViewTextPainter text(overlay, makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
            tools->drawTools(drawState, {&painter, &text, overlay});
        });
        // The first tool that offers IMapMarkerCount answers for the window, and later ones are
        // not asked. Without such a tool the count is -1, which keeps "no counter" apart from a
        // count of 0.
        view_->setMarkerCounter([tools](IUnknown* window) {
            for (std::size_t k = 0; k < tools->toolCount(); ++k)
                if (IMapMarkerCount* markers = borrowInterface<IMapMarkerCount>(tools->toolAt(k)))
                    return markers->getDrawnMarkerCount(window);
            return -1;
        });
    }
    if (setup.timers) {
        busyBar_ = std::make_unique<DotsProgressBar>(*setup.timers, widget_);
        view_->setBusyIndicator(setup.timers, busyBar_.get());
    }
    setFocusPolicy(widget_->focusPolicy());
    setFocusProxy(widget_);
    // Creation comes last, when environment, ports, painter and busy bar are in place for the view
    // to use. A constructor can't return the result, so it is kept for createResult().
    created_ = view_->onCreate(widget_, dispatcher_.get(), setup.loader);
}

MapViewPane::~MapViewPane()
{
    // The view leaves the registry and lets go of its window, loader and
    // source before the widget goes, and the widget before the view.
    view_->setShown(false);
    // The frame forgets the categories' owner before it goes.
    environment_->hideContextCategories();
    // The view drops its pointer to the busy bar before the bar is freed.
    view_->setBusyIndicator(nullptr, nullptr);
    busyBar_.reset();
    // Ports and environment are detached only after onDestroy(), so the view can still call them
    // while it shuts down.
    view_->onDestroy();
    view_->setPorts(nullptr);
    view_->setEnvironment(nullptr);
    if (QtViewWindow* object = windowOf(windowObject_))
        object->setWidget(nullptr);
    // Left to Qt, the child widget would be deleted by the QWidget base destructor, after the
    // members and with them the view it refers to.
    delete widget_;
    widget_ = nullptr;
}

void MapViewPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The view is marked as shown before its items are rebuilt, so the rebuild works on a view
    // that counts as visible.
    view_->setShown(true);
    view_->rebuildItems();
}

void MapViewPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    view_->setShown(false);
}

void registerMapViewClient(ContextViewClientRegistry& registry, MapViewClientSetup setup)
{
    registry.add({kMapViewType}, [setup](ContextView& owner, void* paneWindow) {
        // The frame's own owner for this pane index is asked for when the pane is made; null makes
        // the environment the owner.
        ContextCategoryOwner* categories = setup.paneOwner ? setup.paneOwner(owner.index()) : nullptr;
        auto* pane = new MapViewPane(setup, static_cast<QWidget*>(paneWindow), categories);
        pane->hide();
        // The client pointer is the view inside the pane, so it is valid only as long as the
        // returned widget lives.
        return ContextViewClient{&pane->view(), static_cast<QWidget*>(pane)};
    });
}

} // namespace vm
