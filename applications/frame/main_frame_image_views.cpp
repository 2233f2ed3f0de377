// The main frame's share of the 2-D image views: the input pages that the
// image view contexts make, and the display flags of the views' overlays.
#include "applications/frame/main_frame.h"
#include "applications/frame/ortho_overlay_wiring.h"

#include "applications/frame/control_point_placement_wiring.h"
#include "applications/ui/ortho_image_item.h"
#include "applications/ui/panels/input_selection_panel.h"
#include "applications/ui/panels/measurement_selection_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/frame/control_point_tool_wiring.h"
#include "applications/frame/image_view_client.h"
#include "applications/frame/map_view_client.h"
#include "applications/frame/map_view_join.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/view_input_router.h"
#include "applications/ui/image_view_displays.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/map_view_2d.h"
#include "applications/ui/map_view_picking.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/selection_drag_object.h"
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

// The 16-byte ids of the current selection (-1) or the highlight (4) when
// it is a set of documents; S_FALSE for a selection of another kind. The
// cursor selections are not kept by the context: they fail, so the map
// view reads the current selection instead.
HRESULT readDocumentSelection(ApplicationContext* context, std::int32_t which, std::vector<GUID>* ids)
{
    if (!ids)
        return E_POINTER;
    ids->clear();
    if (!context || (which != kMapSelectionCurrent && which != kMapSelectionHighlight))
        return E_NOTIMPL;
    Holder<ISelectionHolder> holder;
    if (which == kMapSelectionHighlight) {
        Holder<IHighlightHolder> highlight;
        VM_RETURN_IF_FAILED(context->GetHighlightHolder(highlight.put()));
        holder = Holder<ISelectionHolder>(highlight.get());
    } else {
        VM_RETURN_IF_FAILED(context->GetSelectionHolder(holder.put()));
    }
    Holder<IUnknown> current;
    if (!holder || FAILED(holder->Get(current.put())) || !current)
        return E_FAIL;
    // The current selection holds its sets as members; the highlight
    // holds the set itself.
    Holder<IDocumentSet> documents;
    if (FAILED(queryHeldObject(current.get(), IDocumentSet::IID_, reinterpret_cast<void**>(documents.put()))) ||
        !documents)
        return S_FALSE;
    DocumentSetIterator it;
    for (documents->begin(it); it.node; it.table->next(it))
        ids->push_back(it.node->key);
    return S_OK;
}

// The context slot the ribbon gives a context category: 0 for a category
// it does not know as one.
int contextSlotOf(const RibbonBar* ribbon, std::uint32_t id)
{
    if (!ribbon)
        return 0;
    for (const RibbonLayoutCategory& category : ribbon->layout().categories)
        if (category.id == id && category.contextSlot >= 0 && category.contextSlot < ContextCategorySlots::kSlotCount)
            return category.contextSlot;
    return 0;
}

// The base maps' provider box on the window's ribbon (the ribbon may come
// after the join, and go before it).
MapRibbonPorts mapRibbonPortsOf(QPointer<MainFrame> frame)
{
    MapRibbonPorts ports;
    ports.fillCombo = [frame](std::uint32_t id, const std::vector<std::u16string>& items, std::int32_t selected) {
        RibbonBar* ribbon = frame ? frame->ribbon() : nullptr;
        if (!ribbon)
            return;
        std::vector<QString> texts;
        texts.reserve(items.size());
        for (const std::u16string& item : items)
            texts.push_back(QString::fromUtf16(item.data(), static_cast<qsizetype>(item.size())));
        (void)ribbon->setComboItems(id, texts, selected);
    };
    ports.comboSelection = [frame](std::uint32_t id) {
        RibbonBar* ribbon = frame ? frame->ribbon() : nullptr;
        return ribbon ? ribbon->comboIndex(id) : -1;
    };
    return ports;
}

// A pane as the owner of its ribbon categories, under its window's name.
class PaneCategoryOwner final : public ContextCategoryOwner {
public:
    explicit PaneCategoryOwner(std::string name) : name_(std::move(name)) {}
    std::string ownerName() const override { return name_; }

private:
    std::string name_;
};

// A document set of the one id.
HRESULT documentSetOf(const GUID& id, IDocumentSet** out)
{
    VM_RETURN_IF_FAILED(createDocumentSet(out));
    return (*out)->add(id);
}

// What the map views' picker does: the highlight holder takes the hot
// object, a click combines it with the current selection (posted, so it
// is undoable) and toggles it in the editor view the held digit keys
// choose.
DashboardPickActions mapPickActions(ApplicationContext* context, const IInputState* keys)
{
    DashboardPickActions actions;
    actions.keys = keys;
    actions.highlight = [context](const GUID* id) {
        Holder<IHighlightHolder> holder;
        if (!context || FAILED(context->GetHighlightHolder(holder.put())) || !holder)
            return;
        Holder<IDocumentSet> set;
        if (id && FAILED(documentSetOf(*id, set.put())))
            return;
        (void)holder->Set(set.get());
    };
    actions.select = [](const GUID& id, std::uint32_t mode) {
        Holder<IDocumentSet> set;
        Holder<IObjectSelection> selection;
        IUnknown* member = nullptr;
        if (FAILED(documentSetOf(id, set.put())))
            return;
        member = set.get();
        if (SUCCEEDED(createObjectSelection(selection.put(), 1, &member)))
            (void)combineWithSelection(selection.get(), mode);
    };
    actions.clearSelection = [] { (void)postClearSelection(); };
    actions.toggleEditor = [context](const GUID& id, std::int32_t slot, bool flag) {
        if (context)
            (void)toggleEditorToolById(AppServices(*context), id, static_cast<std::uint32_t>(slot), flag);
    };
    return actions;
}

// The window's drag of a control point out of its active view.
class ViewPointDragHost final : public SelectionDragHost {
public:
    explicit ViewPointDragHost(QPointer<MainFrame> frame) : frame_(std::move(frame)) {}

    HRESULT viewContextOf(IObjectSelection* selection, IViewContext** out) override
    {
        return viewContextOfSelection(selection, out);
    }
    HRESULT loadInputTile(std::uint32_t, IUnknown** tile) override
    {
        *tile = nullptr;
        return S_OK;
    }
    HRESULT beginDrag(void* source, IUnknown* dragObject, IUnknown*, std::uint32_t iconId) override
    {
        if (!frame_)
            return E_FAIL;
        // The icon of what is dragged; without the resources, a plain square.
        QImage image = interfaceBitmap(iconId).toImage();
        if (image.isNull()) {
            image = QImage(ViewDragSession::kStripCell, ViewDragSession::kStripCell, QImage::Format_ARGB32);
            image.fill(QColor(0, 96, 191, 140));
        }
        return frame_->viewDrag().beginViewDrag(static_cast<QWidget*>(source), nullptr, dragObject, &image, nullptr);
    }

private:
    QPointer<MainFrame> frame_;
};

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
    image.orthoItemFactory = [context = setup_.context](IUnknown* object) -> std::shared_ptr<ImageViewItem> {
        if (!context)
            return nullptr;
        return makeOrthoImageItem(object, AppServices(*context), context->tileService());
    };
    // The view that becomes active tells the application (the ortho
    // sampling tools follow it).
    image.activated = [context = setup_.context](const ItemViewState& state) {
        if (context)
            context->broadcastAppEvent(kAppEventViewActivated, const_cast<ItemViewState*>(&state));
    };
    QPointer<MainFrame> frame(this);
    image.configurePage = [frame](InputPageViewBinding& binding) {
        if (!frame)
            return;
        binding.setRibbonPorts(ribbonPortsOf(QPointer<RibbonBar>(frame->ribbon_)));
        InputPageViewBinding* bound = &binding;
        binding.setRibbonUpdater([frame, bound] { showPageInRibbon(frame ? frame->ribbon_ : nullptr, *bound); });
    };
    registerImageViewClient(*clients_, std::move(image));

    // The map views' own tools beside the navigators: the picker, and the
    // credentials prompts the base maps start.
    if (SUCCEEDED((createObject<IHandlerSet, HandlerSet>(mapTools_.put())))) {
        Holder<IViewInputHandler> picker;
        if (SUCCEEDED((createObject<IViewInputHandler, DashboardItemPicker>(
                picker.put(), mapPickActions(setup_.context, &inputState())))))
            (void)mapTools_->addHandler(picker.get());
        // The control-point tool: one for the window, in the 2-D views'
        // handlers and among the registry's listeners for its events.
        ControlPointImageTool* tool = nullptr;
        if (SUCCEEDED(createWindowControlPointTool(*setup_.context, &tool, controlPointToolWindow()))) {
            controlPointTool_ = Holder<ControlPointImageTool>::adopt(tool);
            (void)mapTools_->addHandler(tool);
            if (IImageViewRegistry* registry = setup_.context->imageViewRegistry())
                if (SUCCEEDED(registry->addRegistryListener(tool)))
                    controlPointRegistry_.retain(registry);
        }
        // The ortho overlays' readout and elevation-scale handles.
        Holder<IViewInputHandler> orthoOverlays;
        if (SUCCEEDED(createOrthoOverlayInput(orthoOverlays.put())))
            (void)mapTools_->addHandler(orthoOverlays.get());
        if (IViewInputRouter* router = navigationRouter(setup_.context->navigationHost(1)))
            (void)router->addHandlerSet(mapTools_.get());
    }

    // The map view: its items come from the pane's map source, whose map
    // view content is the base map over the application's providers and the
    // objects of the map entity, made through the join.
    mapJoin_ = makeMapViewJoin(
        *setup_.context, mapTools_.get(),
        [frame = QPointer<MainFrame>(this)]() -> MapCameraDisplay* {
            return frame ? frame->mapCameraDisplay() : nullptr;
        },
        [frame = QPointer<MainFrame>(this)](MapCredentialsDialog which) {
            return frame ? frame->openMapCredentialsDialog(which) : E_UNEXPECTED;
        },
        mapRibbonPortsOf(QPointer<MainFrame>(this)));
    MapViewClientSetup map;
    map.loader = setup_.context->tileService();
    map.router = navigationRouter(setup_.context->navigationHost(1));
    map.registry = setup_.context->imageViewRegistry();
    map.timers = setup_.timers;
    map.input = &inputState();
    map.tools = imageTools_.get();
    map.setCommandEnabled = [](void* state, bool enabled) {
        if (state)
            static_cast<CommandState*>(state)->enabled = enabled;
    };
    map.readSelection = [context = setup_.context](std::int32_t which, std::vector<GUID>* ids) {
        return readDocumentSelection(context, which, ids);
    };
    // The view's categories belong to its pane.
    map.paneOwner = [frame](std::int32_t index) { return frame ? frame->paneCategoryOwner(index) : nullptr; };
    // An item's category goes into the ribbon slot its category names.
    map.showContext = [frame](ContextCategoryOwner& owner, std::uint32_t id, bool activate) {
        if (frame)
            (void)frame->slots_.showContextCategory(contextSlotOf(frame->ribbon_, id), id, &owner, activate);
    };
    map.hideContexts = [frame](ContextCategoryOwner& owner) {
        if (frame)
            (void)frame->slots_.hideContextCategories(&owner, -1);
    };
    registerMapViewClient(*clients_, std::move(map));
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
    // One opened measurement shows its image's panels and its own.
    registerMeasurementSelectionContent(AppServices(context));
}

HRESULT MainFrame::setImageViewDisplays(std::uint32_t flags)
{
    ApplicationContext* context = setup_.context;
    if (!imageTools_ || !context)
        return E_UNEXPECTED;
    const ImageViewDisplaySources sources = displaySourcesOf(AppServices(context));
    return setImageViewDisplayFlags(*imageTools_, flags, sources);
}

ControlPointToolWindow MainFrame::controlPointToolWindow()
{
    ControlPointToolWindow window;
    const QPointer<MainFrame> self(this);
    window.imageViews = [self] {
        std::vector<ImageView2D*> views;
        for (std::int32_t i = 0; self && i < kLayoutPaneCount; ++i) {
            panes::ContextView* pane = self->pane(i);
            if (!pane || !self->placesPane(i) || pane->pane().currentViewType() != kImageViewType)
                continue;
            if (auto* client = qobject_cast<ImageViewPane*>(pane->clientWidget()))
                views.push_back(&client->view());
        }
        return views;
    };
    auto host = std::make_shared<ViewPointDragHost>(self);
    window.dragPointOut = [self, host](std::int32_t point) {
        panes::ContextView* pane = self ? self->pane(self->activePane()) : nullptr;
        if (!pane || point < 0)
            return E_FAIL;
        return beginControlPointDrag(*host, pane->clientWidget(), static_cast<std::uint32_t>(point));
    };
    window.placementSlots = [self](ViewFocusSlot** slots, std::uint32_t* count) -> HRESULT {
        IHandlerSet* set = self && self->placementWiring_ ? self->placementWiring_->toolSet() : nullptr;
        Holder<IViewInputHandler> tool;
        if (!set || FAILED(set->findHandlerById(kControlPointPlacementToolId, tool.put())) || !tool)
            return E_FAIL;
        IViewSlotProvider* provider = borrowInterface<IViewSlotProvider>(tool.get());
        return provider ? provider->getViewSlots(slots, count) : E_NOINTERFACE;
    };
    return window;
}

ImageView2D* MainFrame::activeImageViewOr(bool (*shows)(ImageView2D* view)) const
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
    // Else the one view that shows what is asked for (empty views aside).
    ImageView2D* only = nullptr;
    for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
        ImageView2D* view = imageOf(i);
        if (!view || !shows(view))
            continue;
        if (only)
            return nullptr;
        only = view;
    }
    return only;
}

ImageView2D* MainFrame::activeImageView() const
{
    return activeImageViewOr([](ImageView2D* view) { return pageBindingOf(view) != nullptr; });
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

ContextCategoryOwner* MainFrame::paneCategoryOwner(std::int32_t index)
{
    panes::ContextView* window = pane(index);
    if (!window)
        return nullptr;
    if (paneOwners_.empty())
        paneOwners_.resize(kLayoutPaneCount);
    std::unique_ptr<ContextCategoryOwner>& owner = paneOwners_[static_cast<std::size_t>(index)];
    if (!owner)
        owner = std::make_unique<PaneCategoryOwner>(window->pane().windowName());
    return owner.get();
}

void MainFrame::showPaneCategory(panes::ContextView& window, std::uint32_t id, bool activate)
{
    const std::int32_t index = window.pane().index();
    // The other panes' categories are not shown: a pane that stopped being
    // a map pane lets go of what it showed.
    if (window.pane().currentViewType() != kMapViewType || id == 0) {
        hidePaneCategories(index);
        return;
    }
    if (ContextCategoryOwner* owner = paneCategoryOwner(index))
        (void)slots_.showContextCategory(contextSlotOf(ribbon_, id), id, owner, activate);
}

void MainFrame::hidePaneCategories(std::int32_t index)
{
    // A pane without an owner yet has shown nothing; its window may be
    // going.
    if (index < 0 || static_cast<std::size_t>(index) >= paneOwners_.size())
        return;
    if (ContextCategoryOwner* owner = paneOwners_[static_cast<std::size_t>(index)].get())
        (void)slots_.hideContextCategories(owner, -1);
}

MapView2D* MainFrame::activeMapView() const
{
    auto mapOf = [this](std::int32_t index) -> MapView2D* {
        panes::ContextView* window = pane(index);
        if (!window || !placesPane(index) || window->pane().currentViewType() != kMapViewType)
            return nullptr;
        auto* client = qobject_cast<MapViewPane*>(window->clientWidget());
        return client ? &client->view() : nullptr;
    };
    if (MapView2D* active = mapOf(activePane()))
        return active;
    MapView2D* only = nullptr;
    for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
        MapView2D* view = mapOf(i);
        if (!view)
            continue;
        if (only)
            return nullptr;
        only = view;
    }
    return only;
}

HRESULT MainFrame::registerMapViewCommands()
{
    static constexpr struct {
        std::uint32_t id;
        const char* name;
    } kCommands[] = {
        {kFrameImagesCommand, "ID_VIEW_FRAME_IMAGES"},
        {kFrameControlPointsCommand, "ID_VIEW_FRAME_CONTROL_POINTS"},
        {kMapProviderCommand, "ID_MAP_PROVIDER"},
    };
    QPointer<MainFrame> frame(this);
    for (const auto& entry : kCommands) {
        const std::uint32_t id = entry.id;
        Command command{id, entry.name,
                        [frame, id] {
                            MapView2D* view = frame ? frame->activeMapView() : nullptr;
                            return view && view->onCommand(id, kViewCommandCode, nullptr, {}) ? S_OK : S_FALSE;
                        },
                        [frame, id] {
                            MapView2D* view = frame ? frame->activeMapView() : nullptr;
                            CommandState state{false, -1};
                            if (!view || !view->onCommand(id, kViewCommandUpdateCode, &state, {}))
                                return CommandState{false, -1};
                            return state;
                        }};
        VM_RETURN_IF_FAILED(commands_.addOrFulfil(std::move(command)));
    }
    return S_OK;
}

} // namespace vm
