#include "applications/frame/image_view_client.h"

#include "applications/ui/context_view.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/qt/image_view_widget.h"

#include <QVBoxLayout>

namespace vm {

ImageViewPane::ImageViewPane(const ImageViewClientSetup& setup, QWidget* parent)
    : QWidget(parent), view_(std::make_unique<ImageView2D>()), factory_(setup.itemFactory)
{
    setObjectName(QStringLiteral("ImageViewPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    widget_ = new ImageViewWidget(*view_, nullptr, this);
    widget_->setObjectName(QStringLiteral("ImageView2D"));
    layout->addWidget(widget_);
    // Without a loader the view still draws its background and hint.
    created_ = setup.loader ? view_->prepareWindow(setup.loader) : S_FALSE;
    const HRESULT window = view_->onCreate(widget_, nullptr);
    if (SUCCEEDED(created_))
        created_ = window;
}

ImageViewPane::~ImageViewPane()
{
    // The view lets go of its window and loader before the widget goes,
    // and the widget goes before the view it paints.
    view_->onDestroy();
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
