// The main frame's share of the 2-D image views: the input pages that the
// image view contexts make, and the display flags of the views' overlays.
#include "applications/frame/main_frame.h"
#include "applications/ui/panels/input_selection_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/frame/image_view_client.h"
#include "applications/ui/image_view_displays.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/views2d/image_view_tool_host.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vm {

void MainFrame::registerImageViewClients()
{
    // The 2-D image view; its items come with the input pages.
    ImageViewClientSetup image;
    image.loader = setup_.context->tileService();
    image.router = navigationRouter(setup_.context->navigationHost(1));
    image.registry = setup_.context->imageViewRegistry();
    imageTools_ = std::make_unique<ImageViewToolHost>(image.registry);
    if (setup_.lensOverlay)
        (void)imageTools_->push(setup_.lensOverlay);
    image.tools = imageTools_.get();
    image.timers = setup_.timers;
    image.input = &inputState();
    image.renderer = setup_.context->renderer();
    image.deviceCurrent = setup_.deviceCurrent;
    registerImageViewClient(*clients_, std::move(image));
}

void MainFrame::registerImagePages()
{
    ApplicationContext* context = setup_.context;
    InputImagePageWiring wiring;
    wiring.loader = [context]() -> IViewImageLoader* { return context ? context->tileService() : nullptr; };
    wiring.copyToClipboard = [](const std::u16string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return E_FAIL;
        clipboard->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        return S_OK;
    };
    registerInputImagePages(std::make_shared<AppInputImagePageHost>(AppServices(context), std::move(wiring)));
    // One opened input shows as its property panels.
    registerInputSelectionContent(AppServices(context));
}

HRESULT MainFrame::setImageViewDisplays(std::uint32_t flags)
{
    ApplicationContext* context = setup_.context;
    if (!imageTools_ || !context)
        return E_UNEXPECTED;
    const ImageViewDisplaySources sources = displaySourcesOf(AppServices(context));
    return setImageViewDisplayFlags(*imageTools_, flags, sources);
}

} // namespace vm
