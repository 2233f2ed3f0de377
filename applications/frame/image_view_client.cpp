#include "applications/frame/image_view_client.h"

#include "applications/render/tools/view_input_router.h"
#include "applications/ui/context_view.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/qt_caption_canvas.h"

#include <QVBoxLayout>

namespace vm {

// The router as the view's input dispatcher.
class ImageViewPane::RouterDispatcher final : public ClientInputDispatcher {
public:
    explicit RouterDispatcher(IViewInputRouter* router) : router_(router) {}
    HRESULT onMouse(IUnknown* host, std::uint32_t buttons, std::int32_t x, std::int32_t y) override
    {
        return router_ ? router_->onMouse(host, buttons, x, y) : S_FALSE;
    }
    HRESULT onWheel(IUnknown* host, std::uint32_t buttons, std::int32_t x, std::int32_t y, std::int32_t delta) override
    {
        return router_ ? router_->onWheel(host, buttons, x, y, delta) : S_FALSE;
    }
    HRESULT onKey(IUnknown* host, std::uint32_t up, std::uint32_t key) override
    {
        return router_ ? router_->onKey(host, up, key) : S_FALSE;
    }

private:
    Holder<IViewInputRouter> router_;
};

ImageViewPane::ImageViewPane(const ImageViewClientSetup& setup, QWidget* parent)
    : QWidget(parent), dispatcher_(std::make_unique<RouterDispatcher>(setup.router)),
      view_(std::make_unique<ImageView2D>()), factory_(setup.itemFactory)
{
    setObjectName(QStringLiteral("ImageViewPane"));
    if (!factory_) {
        ImageView2D* view = view_.get();
        factory_ = [view](IUnknown* object) { return makeInputImageItem(*view, object, qtCaptionPainter()); };
    }
    view_->setItemFactory(factory_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    widget_ = new ImageViewWidget(*view_, nullptr, this);
    widget_->setObjectName(QStringLiteral("ImageView2D"));
    layout->addWidget(widget_);
    // The pane hands its focus to a client that takes focus: the view's.
    setFocusPolicy(widget_->focusPolicy());
    setFocusProxy(widget_);
    // Without a loader the view still draws its background and hint.
    created_ = setup.loader ? view_->prepareWindow(setup.loader) : S_FALSE;
    const HRESULT window = view_->onCreate(widget_, dispatcher_.get());
    if (SUCCEEDED(created_))
        created_ = window;
}

ImageViewPane::~ImageViewPane()
{
    // The view lets go of its window, loader and item before the widget
    // goes, and the widget goes before the view it paints.
    view_->onDestroy();
    view_->setContentItem(nullptr);
    delete widget_;
    widget_ = nullptr;
}

HRESULT ImageViewPane::showObject(IUnknown* object)
{
    if (!factory_)
        return E_INVALIDARG;
    const HRESULT hr = view_->setViewObject(object, true, factory_);
    widget_->update();
    return hr;
}

void registerImageViewClient(ContextViewClientRegistry& registry, ImageViewClientSetup setup)
{
    registry.add({kImageViewType}, [setup](ContextView&, void* paneWindow) {
        auto* pane = new ImageViewPane(setup, static_cast<QWidget*>(paneWindow));
        pane->hide();
        return ContextViewClient{&pane->view(), static_cast<QWidget*>(pane)};
    });
}

} // namespace vm
