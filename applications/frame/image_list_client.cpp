/*
 * Puts the project's image list into a pane and routes the ribbon's list commands to it. The pane
 * factory makes one ImageListHolder per list, which ties together the data the widget reads, the
 * window face the background ordering sees and the client that answers the pane. The widget pulls
 * counts, paths and thumbnails by input index; a thumbnail not yet loaded is requested and its
 * image repainted on arrival. Factory and commands share one LiveList, so a command acts on the
 * list made last and fails once that widget is gone. A holder needs its connect call before drags
 * and the slider work.
 */
#include "applications/frame/image_list_client.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/ui/client_window.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/context_view.h"
#include "applications/ui/imagelist/background_ordering.h"
#include "applications/ui/imagelist/image_list_interaction.h"
#include "applications/ui/imagelist/image_list_thumbnail_cache.h"
#include "applications/ui/imagelist/image_list_thumbnails.h"
#include "applications/ui/qt/image_list_widget.h"
#include "applications/ui/selection_drag_object.h"

#include <QPointer>
#include <algorithm>
#include <memory>
#include <unordered_map>

namespace vm {

namespace {

using DragStarter = std::function<HRESULT(void* sourceWindow, IUnknown* dragObject, std::uint32_t iconId)>;

// A drag out of the list: the selection's view context, the input's tile
// asked for the drag image, the main frame's drag.
class ListDragHost final : public SelectionDragHost {
public:
    // Keeps a reference to the starter, not a copy, so a host must not outlive the function it was
    // built from; beginDrag of the list data makes one on the stack for a single call.
    ListDragHost(ApplicationContext* context, const DragStarter& start) : context_(context), start_(start) {}

    HRESULT viewContextOf(IObjectSelection* selection, IViewContext** out) override
    {
        return viewContextOfSelection(selection, out);
    }
    HRESULT loadInputTile(std::uint32_t image, IUnknown** tile) override
    {
        *tile = nullptr;
        // The tile is only asked for here, never handed back: the caller gets a null tile with the
        // request's result, and without a context S_OK, so a missing tile alone is not reported as
        // an error.
        return context_ ? context_->requestInputTile(image) : S_OK;
    }
    HRESULT beginDrag(void* sourceWindow, IUnknown* dragObject, IUnknown*, std::uint32_t iconId) override
    {
        return start_ ? start_(sourceWindow, dragObject, iconId) : E_NOTIMPL;
    }

private:
    ApplicationContext* context_;
    const DragStarter& start_;
};

// The project's inputs as the list reads them, with their thumbnails from
// the view image loader, and the facts of its information panel.
class ContextImageListData final : public IImageListData, public IImageListPanel {
public:
    explicit ContextImageListData(ApplicationContext* context) : context_(context) {}
    // The requester is reference-counted and was handed to the loader with each request, so it may
    // live on after this object; it is detached before this object's own reference goes.
    ~ContextImageListData() override
    {
        if (requester_)
            static_cast<ImageListThumbnailRequester*>(requester_.get())->detach();
    }

    // Until this has run there is no requester: thumbnail() then still returns what the loader
    // already has but requests nothing, and visibleRange() does nothing. The static_casts to
    // ImageListThumbnailRequester elsewhere in the class are valid because this is the one place
    // that fills requester_.
    void setArrived(ImageListThumbnailRequester::Arrived arrived)
    {
        (void)createObject<IImageRequester, ImageListThumbnailRequester>(requester_.put(), std::move(arrived));
    }
    void visibleRange(const std::vector<std::int32_t>& order, std::int32_t first, std::int32_t end) override
    {
        if (requester_)
            static_cast<ImageListThumbnailRequester*>(requester_.get())->setVisible(order, first, end);
    }

    std::int32_t inputCount() override
    {
        // The pipeline is looked up on each call and not kept, so the answer follows the context's
        // current one; without a pipeline the list is simply empty.
        ISfmPipeline* pipeline = context_ ? context_->sfmPipeline() : nullptr;
        return pipeline ? static_cast<std::int32_t>(pipeline->getInputCount()) : 0;
    }
    std::u16string inputPath(std::int32_t image) override
    {
        ISfmPipeline* pipeline = context_ ? context_->sfmPipeline() : nullptr;
        Holder<ISfmInput> input;
        // The sign is tested before the cast: -1 would otherwise reach the pipeline as 4294967295.
        if (!pipeline || image < 0 || FAILED(pipeline->getInput(static_cast<std::uint32_t>(image), input.put())) ||
            !input)
            return {};
        const char16_t* path = input->getPath();
        // The text is copied into the returned string while `input` is still held, so the caller
        // never depends on the input's own buffer. A null path becomes the empty string, which
        // thumbnail() treats as nothing to load.
        return path ? path : u"";
    }
    bool thumbnail(std::int32_t image, ImageListThumbnail* out) override
    {
        IViewImageLoader* loader = context_ ? context_->tileService() : nullptr;
        const std::u16string path = inputPath(image);
        if (!loader || path.empty())
            return false;
        Holder<ILoaderImage> loaded;
        std::uint32_t width = 0, height = 0;
        std::uint32_t* pixels = nullptr;
        // A loaded image counts only when its size and pixels can both be read and each side lies
        // in 1 to 4096, both ends included. `out` receives the bare pixel pointer, while `loaded`
        // gives up its reference on return; the entry in shown_ is what keeps the pixels behind
        // that pointer.
        if (SUCCEEDED(loader->getLoadedImage(path.c_str(), kImageKindThumbnail, loaded.put())) && loaded &&
            SUCCEEDED(loaded->getSize(&width, &height)) && SUCCEEDED(loaded->getPixels(&pixels)) && pixels &&
            width > 0 && height > 0 && width <= 4096 && height <= 4096) {
            // Kept while the list shows it, let go after a long idle time.
            shown_.keep(image, loaded);
            *out = ImageListThumbnail{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), pixels};
            return true;
        }
        // Nothing usable is loaded: the old entry is dropped and the loader is asked, with the
        // list index as the request's number. The false result means there is nothing to draw in
        // this pass; the arrival callback set by ImageListHolder repaints the image, which brings
        // the widget back here.
        shown_.forget(image);
        if (requester_)
            (void)loader->requestImage(path.c_str(), kImageKindThumbnail, requester_.get(),
                                       static_cast<std::uint32_t>(image));
        return false;
    }
    // The images of the application's current selection, in index order.
    std::vector<std::int32_t> selectedImages() override
    {
        std::vector<std::int32_t> images;
        Holder<ICameraSet> set;
        if (!context_ || FAILED(getServiceIdSet(context_, set.put())) || !set)
            return images;
        IdSetIterator it;
        for (set->begin(it); it.node; it.table->next(it)) {
            // List indexes are signed, so ids above 0x7FFFFFFF are skipped; 0x80000000, for
            // example, would turn into a negative index.
            if (it.node->key <= 0x7FFFFFFFu)
                images.push_back(static_cast<std::int32_t>(it.node->key));
        }
        // The set is walked in its table's order, which need not be ascending, so the promised
        // index order is made here.
        std::sort(images.begin(), images.end());
        return images;
    }
    // The new selection replaces the current one through the selection
    // service (posted: it shows once the main queue ran it).
    void setSelectedImages(const std::vector<std::int32_t>& images) override
    {
        // The id set is built from unsigned ids, hence the copy of the signed indexes. If the set
        // cannot be made nothing is posted and the current selection stays. Since the change is
        // posted, a selectedImages() call right after this one can still see the old selection.
        std::vector<std::uint32_t> ids(images.begin(), images.end());
        Holder<ICameraSet> set;
        if (SUCCEEDED(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data())) && set)
            (void)postSelectionByKind(set.get(), 0);
    }
    // The one image of the cursor view's tool, when it shows one.
    std::vector<std::int32_t> cursorImages(std::uint32_t slot) override
    {
        // A negative id stands for no image, also without a context, and gives an empty vector; id
        // 5 gives a vector holding just 5.
        const std::int32_t image = context_ ? getSingleSelectedId(context_, slot) : -1;
        return image >= 0 ? std::vector<std::int32_t>{image} : std::vector<std::int32_t>{};
    }
    void showInCursor(std::int32_t image, std::uint32_t slot, bool toggle) override
    {
        if (context_ && image >= 0)
            (void)toggleEditorTool(AppServices(*context_), static_cast<std::uint32_t>(image), slot, toggle);
    }
    bool hasComponent() override { return context_ && context_->currentComponentIndex() >= 0; }
    void highlightImage(std::int32_t image) override
    {
        // The cast comes before the check, but the wrapped value of a negative index is never
        // used, because selectIds runs only for 0 and up.
        const auto id = static_cast<std::uint32_t>(image);
        if (image >= 0)
            (void)selectIds(1, &id);
    }
    void clearHighlight() override { (void)clearSelection(); }
    IPropertySet* applicationSettings() override { return context_ ? context_->userSettings() : nullptr; }
    // Returns 0 both for an input without flags and for one that cannot be read, so a caller
    // cannot tell the two apart by this value.
    std::uint32_t inputFlags(std::int32_t image) override
    {
        ISfmPipeline* pipeline = context_ ? context_->sfmPipeline() : nullptr;
        Holder<ISfmInput> input;
        if (!pipeline || image < 0 || FAILED(pipeline->getInput(static_cast<std::uint32_t>(image), input.put())) ||
            !input)
            return 0;
        return input->getInputFlags();
    }
    HRESULT beginDrag(void* source, const std::vector<std::int32_t>& images, bool wholeSelection) override
    {
        Holder<IObjectSelection> selection;
        // A failure here is dropped on purpose of the fallback below: `selection` stays empty and
        // the drag is built from `images` instead.
        if (wholeSelection)
            (void)currentSelection(selection.put());
        if (!selection) {
            std::vector<std::uint32_t> ids(images.begin(), images.end());
            Holder<ICameraSet> set;
            VM_RETURN_IF_FAILED(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
            // The images travel as one id set that is the selection's single member: dragging
            // inputs 2, 5 and 7 gives a selection of one member with three ids, not one of three
            // members.
            IUnknown* member = set.get();
            VM_RETURN_IF_FAILED(createObjectSelection(selection.put(), 1, &member));
        }
        ListDragHost host(context_, startDrag_);
        return beginSelectionDrag(host, source, selection.get(), nullptr);
    }

    // The frame's parts: the idle release's timers and the drag.
    void connect(ITimerHost& timers, DragStarter startDrag)
    {
        // The cache starts without a scheduler and the drag starter starts empty. Before this call
        // ListDragHost answers E_NOTIMPL to a drag.
        shown_.setScheduler(timerIdleScheduler(timers));
        startDrag_ = std::move(startDrag);
    }

    bool readFacts(std::int32_t image, PanelFacts& out) override
    {
        if (!context_)
            return false;
        Holder<IComponentEntry> current;
        // The component is optional. When it cannot be had the holder is emptied, the observation
        // count becomes 0 and the facts are still read without it.
        if (FAILED(context_->getCurrentComponent(current.put())))
            current.reset();
        const std::uint32_t observations = current && image >= 0
                                               ? current->getObservationCount(static_cast<std::uint32_t>(image))
                                               : 0;
        // Success of the read is not enough: the facts must also belong to an existing input, so
        // an index without one gives false even though the call itself went through.
        return SUCCEEDED(readPanelFacts(context_->sfmPipeline(), image, context_->workCoordinateSystem(), current.get(),
                                        observations, out)) &&
               out.hasInput;
    }

private:
    // The application's current selection as a selection (a held id set
    // alone becomes its one member).
    HRESULT currentSelection(IObjectSelection** out)
    {
        // Two kinds of held object are accepted. One that already is an IObjectSelection is handed
        // out as it is, with the reference QueryInterface added passing to the caller; anything
        // else is wrapped as the single member of a new selection. An empty holder gives E_FAIL,
        // which sends beginDrag to its fallback.
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> held;
        if (!context_ || FAILED(context_->getSelectionHolder(holder.put())) || !holder ||
            FAILED(holder->Get(held.put())) || !held)
            return E_FAIL;
        if (SUCCEEDED(held->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(out))) && *out)
            return S_OK;
        IUnknown* member = held.get();
        return createObjectSelection(out, 1, &member);
    }

    ApplicationContext* context_;
    Holder<IImageRequester> requester_;
    ImageListThumbnailCache shown_{nullptr};
    // Drags borrow this by reference through ListDragHost, so it must not be replaced while one is
    // running.
    DragStarter startDrag_;
};

// The client window of the pane: the list's answers to the pane.
class ImageListClient final : public ClientWindow {
public:
    // The mouse callback captures this client, so the client has to live as long as the widget can
    // send mouse messages. ImageListHolder sees to that by being a child of the widget.
    ImageListClient(ImageListWidget* widget, std::function<std::int32_t()> component)
        : widget_(widget), component_(std::move(component))
    {
        // The list's mouse messages go on to the pane that owns it.
        widget->setOwnerMouse([this](std::uint32_t message, std::uint32_t keyFlags, const QPoint& at) {
            notifyOwnerMouse(message, keyFlags, at.x(), at.y());
        });
    }

    std::uint32_t companionViewType(std::uint32_t kind) const override
    {
        return imageListViewTypeForKind(static_cast<std::int32_t>(kind));
    }
    std::uint32_t ribbonContextId() const override { return kImageListRibbonContext; }
    // Shows an object: the list scrolls to the first image of its set.
    HRESULT setSource(IUnknown* object, bool explicitChoice) override
    {
        (void)explicitChoice;
        std::int32_t image = -1;
        // Only S_OK scrolls; another success code leaves the list where it is, and the code goes
        // back to the caller unchanged.
        const HRESULT hr = imageListShownImage(object, &image);
        if (hr == S_OK && widget_)
            widget_->scrollToImage(image);
        return hr;
    }
    // A drag of one image set: a drop scrolls to its first image.
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override
    {
        std::int32_t image = -1;
        // The object is examined for every drag code so that the answer fits it, but the list
        // moves only on the drop itself.
        const bool accepted = imageListDroppedImage(object, &image);
        if (accepted && code == kDragDrop && widget_)
            widget_->scrollToImage(image);
        return imageListDragAnswer(code, accepted);
    }
    // Becoming the pane's active view: the summary is drawn again and the
    // ribbon's slider shows the tile size.
    void setActive(bool active) override
    {
        // The base class records the state first; the rest is skipped on deactivation or once the
        // widget is gone. The slider is shared with the other views, so it is set from this list's
        // own tile width on each activation.
        ClientWindow::setActive(active);
        if (!active || !widget_)
            return;
        widget_->activated();
        if (setSlider_)
            setSlider_(kImageListTileSizeCommand, imageListSliderPosition(widget_->model().tileWidth()));
    }
    void setSliderSetter(std::function<void(std::uint32_t, int)> setSlider) { setSlider_ = std::move(setSlider); }
    void onAppEvent(std::uint32_t code, void* data) override
    {
        ClientWindow::onAppEvent(code, data);
        if (!widget_)
            return;
        // The component index is asked for at the time of the event, with -1 standing for none, so
        // the widget compares against the present state and not one saved earlier.
        const ImageListEventResult result = widget_->onAppEvent(code, data, component_ ? component_() : -1);
        // A new component or project: the active list shows its summary
        // and slider again.
        if (result.reactivate && isActive())
            setActive(true);
    }

private:
    QPointer<ImageListWidget> widget_;
    std::function<std::int32_t()> component_;
    std::function<void(std::uint32_t, int)> setSlider_;
};

// What the background ordering asks of the list's window: its client's
// busy indicator and a repaint.
class ListOrderingWindow final : public ImageListWindow {
public:
    // The ordering gets this window before the widget and the client exist, so both pointers start
    // out null and every call made before attach does nothing.
    void attach(ImageListWidget* widget, ClientWindow* client)
    {
        widget_ = widget;
        client_ = client;
    }
    void startBusyTimer() override
    {
        if (client_)
            client_->startBusyIndicator();
    }
    void stopBusyTimer() override
    {
        if (client_)
            client_->stopBusyIndicator();
    }
    void invalidate() override
    {
        // The list paints in its viewport, so the update goes there; it queues a paint and does
        // not draw at once.
        if (widget_)
            widget_->viewport()->update();
    }

private:
    QPointer<ImageListWidget> widget_;
    ClientWindow* client_ = nullptr;
};

// The ordering of a list over the application's inputs and component; the
// index order without a context.
std::unique_ptr<IImageListOrdering> makeListOrdering(ApplicationContext* context, ImageListSource* source,
                                                     ImageListWindow* window)
{
    if (!context || !source)
        return nullptr;
    // Source, context and window are passed as bare pointers and must stay valid while the
    // ordering can use them; source and window are members of the holder.
    return makeBackgroundImageListOrdering(std::make_shared<ImageListOrdering>(source, context, window));
}

// The list widget, its data and its client, which live as long as the
// widget: the widget owns the holder as a child object.
class ImageListHolder final : public QObject {
public:
    // Members are built in declaration order, not in the order written here: data_, source_ and
    // window_ exist before the widget that is given them, and client_ comes last because it needs
    // the widget. Moving a field changes this.
    ImageListHolder(ApplicationContext* context, ITimerHost& timers, QWidget* parent)
        : data_(context), source_(AppServices(context)),
          widget_(new ImageListWidget(data_, timers, makeListOrdering(context, &source_, &window_), &data_, parent)),
          client_(widget_, [context] { return context ? context->currentComponentIndex() : -1; })
    {
        // From here the widget owns the holder. Qt deletes children in the base class destructor,
        // after ImageListWidget's own has run, so the data and source the widget refers to are
        // still there while it shuts down.
        setParent(widget_);
        window_.attach(widget_, &client_);
        QPointer<ImageListWidget> widget = widget_;
        // An arrival may be reported after the list has closed; the QPointer is null by then and
        // the report is dropped.
        data_.setArrived([widget](std::int32_t image) {
            if (widget)
                widget->repaintImage(image);
        });
    }
    ImageListWidget* widget() const { return widget_; }
    ClientWindow* client() { return &client_; }
    // The main frame's parts the list uses.
    void connect(ITimerHost& timers, const ImageListFrameHooks& hooks)
    {
        data_.connect(timers, hooks.beginDrag);
        widget_->setInputState(hooks.keys);
        client_.setSliderSetter(hooks.setSlider);
    }

private:
    ContextImageListData data_;
    AppImageListSource source_;
    ListOrderingWindow window_;
    ImageListWidget* widget_;
    ImageListClient client_;
};

// Shared by the factory and every command. Each new list replaces the widget, and the QPointer
// turns null when that widget is deleted, so no command can reach a dead list.
struct LiveList {
    QPointer<ImageListWidget> widget;
};

void addListCommand(CommandRegistry& commands, const std::shared_ptr<LiveList>& live, std::uint32_t id,
                    const char* name, std::function<int()> position)
{
    Command command;
    command.id = id;
    command.name = name;
    command.handler = [live, id, position] {
        // The list is looked up when the command runs, not when it is registered, so commands can
        // be added before any list exists.
        if (!live->widget)
            return E_FAIL;
        return live->widget->runCommand(id, position ? position() : 0) ? S_OK : E_FAIL;
    };
    command.update = [live, id] {
        if (!live->widget)
            return CommandState{false, -1};
        const ImageListCommandState state = live->widget->commandState(id);
        const bool checkable = id != kImageListTileSizeCommand;
        // -1 marks a command without a check mark, 1 and 0 the checked and unchecked state. The
        // tile size is a slider and so reports -1 even when enabled; a sort in use reports 1.
        return CommandState{state.enabled, checkable ? (state.checked ? 1 : 0) : -1};
    };
    (void)commands.addOrFulfil(std::move(command));
}

} // namespace

void registerImageListClient(ContextViewClientRegistry& clients, CommandRegistry& commands, ApplicationContext* context,
                             ITimerHost& timers, std::function<bool(std::uint32_t id, int& position)> sliderPosition,
                             ImageListFrameHooks hooks)
{
    auto live = std::make_shared<LiveList>();
    // The timers are captured by reference and the context as a bare pointer, since the factory
    // runs later, once for each pane that opens. `hooks` is copied into it.
    clients.add({kImageListViewType}, [live, context, &timers, hooks](ContextView&, void* paneWindow) {
        // The void pointer must have been made from a QWidget pointer for this cast to hold. The
        // new holder is not deleted here: it belongs to its widget, and the widget to the pane
        // window.
        auto* holder = new ImageListHolder(context, timers, static_cast<QWidget*>(paneWindow));
        holder->connect(timers, hooks);
        // A child hidden explicitly stays hidden when its parent is shown, so the list appears
        // only when it is shown itself.
        holder->widget()->hide();
        live->widget = holder->widget();
        return ContextViewClient{holder->client(), static_cast<QWidget*>(holder->widget())};
    });
    static const struct {
        std::uint32_t id;
        const char* name;
    } kCommands[] = {
        {32960, "ID_IMAGELIST_SHOW_PANEL"},
        {32961, "ID_IMAGELIST_SHOW_FLAGS"},
        {32963, "ID_IMAGELIST_SHOW_SOURCE"},
        {32967, "ID_IMAGELIST_SHOW_LESS_DETAILS"},
        {kImageListTileSizeCommand, "ID_IMAGELIST_TILE_SIZE"},
        {32983, "ID_IMAGELIST_SORT_INDEX"},
        {32984, "ID_IMAGELIST_SORT_NAME"},
        {32985, "ID_IMAGELIST_SORT_SIMILARITY"},
        {32986, "ID_IMAGELIST_SORT_INLIERS"},
        {32988, "ID_IMAGELIST_SORT_FEATURES"},
        {kImageListFilterAll, "ID_IMAGELIST_FILTER_ALL"},
        {kImageListFilterRegisteredCommand, "ID_IMAGELIST_FILTER_REGISTERED"},
        {kImageListFilterUnregisteredCommand, "ID_IMAGELIST_FILTER_UNREGISTERED"},
    };
    for (const auto& entry : kCommands) {
        std::function<int()> position;
        // Only the tile-size command gets a position function; the others run with 0. The slider
        // is read each time the command runs, and 0 also stands for a position that could not be
        // read.
        if (entry.id == kImageListTileSizeCommand && sliderPosition)
            position = [sliderPosition] {
                int value = 0;
                return sliderPosition(kImageListTileSizeCommand, value) ? value : 0;
            };
        addListCommand(commands, live, entry.id, entry.name, std::move(position));
    }
}

} // namespace vm
