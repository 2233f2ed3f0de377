// The main frame's share of the 2-D image views: the input pages that the
// image view contexts make, and the display flags of the views' overlays.
#include "applications/frame/main_frame.h"
#include "applications/ui/panels/input_selection_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/frame/image_view_client.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/ui/image_view_displays.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/views2d/image_view_tool_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace vm {

namespace {

// The binding of the page a view shows, or null.
InputPageViewBinding* pageBindingOf(ImageView2D* view)
{
    auto* item = view ? dynamic_cast<InputImageItem*>(view->contentItem()) : nullptr;
    return item ? dynamic_cast<InputPageViewBinding*>(item->source()) : nullptr;
}

// The slider's position and the rotation box's choice, and the state an
// update hands back into a CommandState.
PageRibbonPorts ribbonPortsOf(QPointer<RibbonBar> ribbon)
{
    PageRibbonPorts ports;
    ports.commandValue = [ribbon](std::uint32_t id, std::int32_t* value) {
        if (!ribbon || !value)
            return false;
        if (id == ImagePageCommand::TrackLength) {
            int position = 0;
            if (!ribbon->sliderValue(id, position))
                return false;
            *value = position;
            return true;
        }
        const int index = ribbon->comboIndex(id);
        if (index < 0)
            return false;
        *value = index;
        return true;
    };
    ports.setCommandState = [](void* state, bool checked, bool enabled) {
        if (auto* out = static_cast<CommandState*>(state)) {
            out->enabled = enabled;
            out->checked = checked ? 1 : 0;
        }
    };
    return ports;
}

// The page's track length on the ribbon's slider and its input's
// rotation in the rotation box.
void showPageInRibbon(RibbonBar* ribbon, InputPageViewBinding& binding)
{
    auto* page = dynamic_cast<InputImagePage*>(binding.page());
    if (!ribbon || !page)
        return;
    ribbon->setSliderValue(ImagePageCommand::TrackLength, page->trackLengthThreshold());
    ribbon->setComboIndex(ImagePageCommand::Rotation, page->storedRotation());
}

} // namespace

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
    QPointer<MainFrame> frame(this);
    image.configurePage = [frame](InputPageViewBinding& binding) {
        if (!frame)
            return;
        binding.setRibbonPorts(ribbonPortsOf(QPointer<RibbonBar>(frame->ribbon_)));
        InputPageViewBinding* bound = &binding;
        binding.setRibbonUpdater([frame, bound] { showPageInRibbon(frame ? frame->ribbon_ : nullptr, *bound); });
    };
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
    wiring.repaintViews = [context] {
        if (IImageViewRegistry* views = context ? context->imageViewRegistry() : nullptr)
            views->invalidateImageViews();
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

ImageView2D* MainFrame::activeImageView() const
{
    auto imageOf = [this](std::int32_t index) -> ImageView2D* {
        panes::ContextView* window = pane(index);
        if (!window || !placesPane(index) || window->pane().currentViewType() != kImageViewType)
            return nullptr;
        auto* client = qobject_cast<ImageViewPane*>(window->clientWidget());
        return client ? &client->view() : nullptr;
    };
    if (ImageView2D* active = imageOf(activePane()))
        return active;
    // Else the one view that shows an input's page (empty views aside).
    ImageView2D* only = nullptr;
    for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
        ImageView2D* view = imageOf(i);
        if (!view || !pageBindingOf(view))
            continue;
        if (only)
            return nullptr;
        only = view;
    }
    return only;
}

HRESULT MainFrame::registerImagePageCommands()
{
    static constexpr struct {
        std::uint32_t id;
        const char* name;
        bool checkable;
    } kCommands[] = {
        {33021, "ID_INPUT_LAYER_IMAGE", true},
        {33022, "ID_INPUT_LAYER_INTENSITY", true},
        {33023, "ID_INPUT_LAYER_MASK", true},
        {33024, "ID_INPUT_LAYER_DEPTH", true},
        {32943, "ID_VIEW_FEATURES", true},
        {32944, "ID_VIEW_ERRORS", true},
        {32945, "ID_VIEW_DISTORTION", true},
        {ImagePageCommand::TrackLength, "ID_VIEW_CONSISTENCY_SLIDER", false},
        {ImagePageCommand::Rotation, "ID_IMAGE_ROTATION", false},
    };
    QPointer<MainFrame> frame(this);
    auto bindingNow = [frame](ImageView2D** view) -> InputPageViewBinding* {
        *view = frame ? frame->activeImageView() : nullptr;
        InputPageViewBinding* binding = pageBindingOf(*view);
        if (binding)
            binding->setRibbonPorts(ribbonPortsOf(QPointer<RibbonBar>(frame->ribbon_)));
        return binding;
    };
    for (const auto& entry : kCommands) {
        const std::uint32_t id = entry.id;
        const bool checkable = entry.checkable;
        Command command{id, entry.name,
                        [bindingNow, id] {
                            ImageView2D* view = nullptr;
                            if (!bindingNow(&view))
                                return S_FALSE;
                            return view->onCommand(id, kViewCommandCode, nullptr, {}) ? S_OK : S_FALSE;
                        },
                        [bindingNow, id, checkable] {
                            ImageView2D* view = nullptr;
                            CommandState state{false, checkable ? 0 : -1};
                            if (!bindingNow(&view))
                                return state;
                            if (!view->onCommand(id, kViewCommandUpdateCode, &state, {}))
                                return CommandState{false, checkable ? 0 : -1};
                            if (!checkable)
                                state.checked = -1;
                            return state;
                        }};
        VM_RETURN_IF_FAILED(commands_.addOrFulfil(std::move(command)));
    }
    return S_OK;
}

} // namespace vm
