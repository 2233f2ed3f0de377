/*
 * Builds the main window and ties its ribbon, panes, layouts, notices and commands to one
 * application context. The constructor makes what needs no context; create() then takes a Setup
 * and adds the rest in a fixed order, setting created_ last. Application events enter through
 * deliverAppEvent, which serves the frame's own helpers first and then dispatches through Events.
 * Panes, layouts and commands reach back through PaneHost, Panes and CommandHost, which hold plain
 * references into the frame, while many stored callbacks hold a QPointer and test it on use.
 * Teardown runs from the destructor through destroyParts and releasePanes, where users go before
 * what they use.
 */
#include "applications/frame/main_frame.h"
#include "applications/ui/panels/input_selection_panel.h"
#include "applications/ui/panels/measurement_selection_panel.h"

#include "applications/app/jobs/common/delete_commands.h"
#include "applications/frame/control_point_placement_wiring.h"
#include "applications/frame/define_distance_wiring.h"
#include "applications/frame/image_list_client.h"
#include "applications/frame/main_frame_alignment.h"
#include "applications/frame/main_frame_exports.h"
#include "applications/frame/main_frame_map.h"
#include "applications/frame/main_frame_model.h"
#include "applications/frame/main_frame_notices.h"
#include "applications/frame/main_frame_ortho_properties.h"
#include "applications/frame/main_frame_project_tools.h"
#include "applications/frame/main_frame_reactions.h"
#include "applications/frame/main_frame_region.h"
#include "applications/frame/main_frame_selection.h"
#include "applications/frame/main_frame_settings.h"
#include "applications/frame/tree/project_tree_view.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/panel_view_widget.h"
#include "applications/ui/qt/processing_window_widget.h"
#include "applications/ui/qt/recording_window.h"
#include "platform/ui/selection_drag.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/framing_commands.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/common/image_selection_slots.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/project/component_scene_content.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/app/services/pivot_stand_in.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/app/services/scene_tool_sets.h"
#include "applications/frame/image_view_client.h"
#include "applications/frame/main_frame_imports.h"
#include "applications/frame/map_view_join.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/frame/scene_display_bindings.h"
#include "applications/frame/scene_view_widget.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/selection_frame_source.h"
#include "applications/render/tools/view_projection_command.h"
#include "applications/render/tools/widget_manager.h"
#include "applications/ui/application_commands.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/map_view_2d.h"
#include "applications/ui/ortho_overlay_ports.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/project_save_flow.h"
#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/contextual_view_widget.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/help_view_widget.h"
#include "applications/ui/qt/multi_splitter_widget.h"
#include "applications/ui/qt/qt_input_state.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/qt_virtual_keys.h"
#include "applications/ui/qt/window_drop_target.h"
#include "applications/ui/scene_key_commands.h"
#include "applications/ui/scene_render_modes.h"
#include "applications/ui/scene_selection_reactions.h"
#include "applications/ui/scene_view_commands.h"
#include "applications/ui/scene_view_keys.h"
#include "applications/ui/selection_drag_object.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "platform/registry.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <QWheelEvent>
#include <array>

namespace vm {

namespace {

// What the image list needs of the frame: the tile-size slider, the held
// keys and the drags out of the list.
ImageListFrameHooks imageListHooks(const QPointer<MainFrame>& self, const IInputState& keys)
{
    // The hooks stay with the image list after this call, so the callbacks hold the frame through
    // a QPointer that turns null with it. The keys hook is a bare pointer: the input state has to
    // outlive the list.
    ImageListFrameHooks hooks;
    hooks.setSlider = [self](std::uint32_t id, int position) {
        if (self && self->ribbon())
            self->ribbon()->setSliderValue(id, position);
    };
    hooks.keys = &keys;
    hooks.beginDrag = [self](void* source, IUnknown* object, std::uint32_t iconId) {
        if (!self)
            return E_FAIL;
        // The icon of what is dragged; without the resources, a plain square.
        QImage image = interfaceBitmap(iconId).toImage();
        if (image.isNull()) {
            // The format needs an alpha channel for the fill to be see-through: alpha 140 of 255
            // is about 55 percent opaque.
            image = QImage(ViewDragSession::kStripCell, ViewDragSession::kStripCell, QImage::Format_ARGB32);
            image.fill(QColor(0, 96, 191, 140));
        }
        // A static_cast from void* neither checks nor adjusts the address, so the caller must have
        // passed the source as a QWidget pointer.
        return self->viewDrag().beginViewDrag(static_cast<QWidget*>(source), nullptr, object, &image, nullptr);
    };
    return hooks;
}

// The application's idle event: the loop has run out of work.
constexpr std::uint32_t kAppEventIdle = 0x5031;
// The client area's colour until the panes fill it.
constexpr int kClientGrey = 70;
// The layout commands' names, by layout number.
constexpr const char* kLayoutCommandNames[] = {"ID_LAYOUT_1",      "ID_LAYOUT_1_1",    "ID_LAYOUT_1_2",
                                               "ID_LAYOUT_1_1_1",  "ID_LAYOUT_1_2_1",  "ID_LAYOUT_1_2_2",
                                               "ID_LAYOUT_1_1_1c", "ID_LAYOUT_1_2_2_2"};

} // namespace

// The frame's share of the application events over the context's
// reactions: the thirteen panes, each handing the event to its client.
class MainFrame::Events final : public ContextFrameEventHost {
public:
    Events(MainFrame& frame, ApplicationContext& context)
        : ContextFrameEventHost(context), frame_(frame), reactions_(context, frameOrthoPropertiesHooks(frame, context))
    {
    }

    void rebuildCurrentComponentContent() override
    {
        // Index -1 asks for the current component; without one nothing is rebuilt. The scale is
        // applied before the content is built, and since both results are dropped, a failed scale
        // does not stop the build.
        Holder<IComponentEntry> entry;
        if (SUCCEEDED(context().getComponent(-1, entry.put())) && entry) {
            (void)entry->applyComponentScale(context().renderScene());
            (void)entry->buildSceneContent(context().renderScene());
        }
    }
    // The holders still answer the old object while these run.
    void highlightChanged(IUnknown* set) override
    {
        // The reaction gets both the set from the event and the one the context still holds, so it
        // can tell what changed.
        reactToHighlightChange(set, context().highlightedSet(), reactions_);
    }
    void selectionChanged(IUnknown* set) override { reactToSelectionChange(set, context().selectedSet(), reactions_); }
    void onEditorSlotChanged(std::uint32_t slot) override
    {
        // If the lookup fails, the object stays null and the marker update still runs, with a key
        // made from null.
        Holder<IUnknown> object;
        (void)context().getEditorTool(slot, object.put());
        (void)updateHotCameraMarker(context().renderScene(), hotCameraKeyOf(object.get()),
                                    static_cast<std::int32_t>(slot), hotCameraLookup(context()));
    }
    // The camera's display mode and colour in the cloud follow its input's
    // flags.
    void updateCameraCloudColour(std::uint32_t input) override
    {
        // Follows one input to its cloud records: the cloud node comes from the scene, the
        // component from the context and the input from the pipeline. If one of them is missing,
        // the colours stay as they are.
        IRenderScene* scene = context().renderScene();
        Holder<ISceneNode> node;
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        Holder<ISfmInput> source;
        // The order of these tests matters: later calls use what earlier ones have filled in, and
        // the chain stops at the first failure.
        if (!scene || FAILED(scene->findNodeByPath(u"reconstruction\\cameras\\cameraCloud", node.put())) || !node ||
            FAILED(context().getComponent(-1, entry.put())) || !entry || FAILED(entry->getComponent(component.put())) ||
            !component || !context().sfmPipeline() || FAILED(context().sfmPipeline()->getInput(input, source.put())) ||
            !source)
            return;
        Holder<ICameraCloud> cloud = queryNode<ICameraCloud>(node.get());
        std::uint32_t count = 0;
        CameraCloudRecord* records = nullptr;
        if (!cloud || FAILED(cloud->getCameras(&count, &records)) || !records)
            return;
        // The records are edited in place through the pointer the cloud handed out. One commit
        // after the loop covers all the edits.
        for (std::uint32_t i = 0; i < count; ++i) {
            CameraRecord camera{};
            // The loop does not stop at a match, so several records with the same identifier are
            // all updated. A record whose camera cannot be read keeps its old mode and colour.
            if (records[i].identifier != static_cast<std::int32_t>(input) ||
                FAILED(component->getCamera(records[i].cameraIndex, &camera)))
                continue;
            // A flag set on either the input or the camera counts: 1 on the input and 4 on the
            // camera give 5. The resulting mode also indexes the colour table, so a new mode needs
            // a colour there.
            records[i].displayMode = cameraDisplayMode(source->getInputFlags() | camera.cameraFlags);
            records[i].colour = kCameraModeColours[records[i].displayMode];
        }
        (void)cloud->commitCameras();
    }
    void settingsStackEvent(std::uint32_t code, void* data) override { frame_.settingsStackEvent(code, data); }
    void settingsStackNewProject() override { frame_.settingsStackNewProject(); }
    void showHint(void* data) override
    {
        // Events are made before the notices and outlive them in destroyParts, so a hint event can
        // come while there are none. The hint methods below test for the same reason.
        if (frame_.notices_)
            frame_.notices_->showHint(data);
    }
    void updateHint(void* data) override
    {
        if (frame_.notices_)
            frame_.notices_->updateHint(data);
    }
    void removeHints(std::uint32_t kind) override
    {
        if (frame_.notices_)
            frame_.notices_->removeHints(kind);
    }
    void notificationHostEvent(std::uint32_t code) override
    {
        if (frame_.notices_)
            frame_.notices_->notificationEvent(code);
    }
    // Command 33145: the panels of the current selection.
    void openSelectionPanels()
    {
        // The selection is read afresh on request. With no holder or nothing selected, the command
        // does nothing.
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> selection;
        if (SUCCEEDED(context().getSelectionHolder(holder.put())) && holder &&
            SUCCEEDED(holder->Get(selection.put())) && selection)
            reactions_.openPanelsOnRequest(selection.get());
    }
    void updateHotCameraMarkers() override
    {
        // Refreshes slots 0 to 3. An empty slot is passed on as null too, so the marker code hears
        // about it like the others.
        for (std::int32_t slot = 0; slot < kEditorSlotCount; ++slot) {
            Holder<IUnknown> object;
            (void)context().getEditorTool(static_cast<std::uint32_t>(slot), object.put());
            (void)updateHotCameraMarker(context().renderScene(), singleHotCameraKeyOf(object.get()), slot,
                                        hotCameraLookup(context()));
        }
    }

    // Before the panes exist, a console made alone counts as one pane. With panes_ null and
    // console_ set the answer is 1, and paneEvent for index 0 then finds no pane and goes to the
    // console.
    std::int32_t paneCount() override { return frame_.panes_ ? kLayoutPaneCount : (frame_.console_ ? 1 : 0); }
    void paneEvent(std::int32_t index, std::uint32_t code, void* data) override
    {
        if (panes::ContextView* pane = frame_.pane(index))
            pane->pane().onAppEvent(code, data);
        else if (frame_.console_)
            frame_.console_->onAppEvent(code, data);
    }
    void invalidatePanes() override
    {
        // An entry is null while createPanes is still filling the array and again once
        // releasePanes has deleted the window.
        for (std::int32_t i = 0; i < kLayoutPaneCount; ++i)
            if (panes::ContextView* pane = frame_.pane(i))
                pane->update();
    }
    void activateViewOfType(std::int32_t type) override { frame_.activateViewOfType(type); }

private:
    static constexpr std::int32_t kEditorSlotCount = 4;
    // A plain reference: the frame owns this object and drops it in destroyParts.
    MainFrame& frame_;
    ContextSceneReactions reactions_;
};

// What the panes ask of the frame: the context's events, and the
// uniqueness of the console and the help view after each switch.
class MainFrame::PaneHost final : public ContextViewHost {
public:
    explicit PaneHost(MainFrame& frame) : frame_(frame) {}
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        // The context is null until create() has stored its setup; an event sent before that is
        // dropped.
        if (frame_.setup_.context)
            frame_.setup_.context->broadcastAppEvent(code, data);
    }
    void paneTypeChanged(ContextView& pane, std::uint32_t oldType, std::uint32_t newType) override
    {
        // The arguments change order here: the callback brings the old type first, the layouts
        // want the new one first. While createPanes is still building the panes there are no
        // layouts yet, so type changes then are not checked for uniqueness.
        if (frame_.layouts_)
            frame_.layouts_->enforceUniqueViewType(pane.index(), newType, oldType);
    }
    // The pane's ribbon categories: see MainFrame::showPaneCategory.
    bool paneContextSlot(const ContextView& pane, bool* activeCategory) override
    {
        // Ownership of the ribbon categories is kept by owner object, not by pane number, so the
        // index is turned into its owner first.
        if (frame_.slots_.ownsContextCategory(-1, frame_.paneCategoryOwner(pane.index()), activeCategory))
            return true;
        // The active pane that has just become a map pane shows its
        // categories at once, as its activation would.
        return pane.currentViewType() == kMapViewType && frame_.activePane() == pane.index();
    }
    void showPaneContext(ContextView& pane, std::uint32_t category, bool activate) override
    {
        // The index alone is not enough: the address is compared too, so that a pane object that
        // merely carries the same number cannot change the categories of the frame's own pane.
        if (panes::ContextView* window = frame_.pane(pane.index()); window && &window->pane() == &pane)
            frame_.showPaneCategory(*window, category, activate);
    }
    void hidePaneContexts(ContextView& pane) override { frame_.hidePaneCategories(pane.index()); }
    bool isMapSource(IUnknown* object) override { return vm::isMapSource(object); }
    HRESULT cursorObject(std::int32_t cursor, IUnknown** out) override
    {
        return frame_.editorCursorObject(cursor, out);
    }
    // A map pane's own map source, under the pane's id.
    HRESULT defaultMapSource(const GUID& id, IUnknown** out) override
    {
        // After this test the output is cleared before anything can fail, so a caller never reads
        // a stale pointer from a failed call.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A pane's map source is built over the frame's map join; until there is one, the request
        // fails with a null result.
        if (!frame_.mapJoin_)
            return E_UNEXPECTED;
        return makePaneMapSource(*frame_.mapJoin_, id, out);
    }

private:
    MainFrame& frame_;
};

// The panes as the layouts arrange them.
class MainFrame::Panes final : public LayoutPanes {
public:
    // Both arrays start out null and are filled together by createPanes. One index names a window
    // and its cell, so they must be changed as a pair. The windows are deleted by releasePanes.
    std::array<panes::ContextView*, kLayoutPaneCount> windows{};
    // Borrowed from the splitters, so these pointers are good only as long as the splitters live.
    std::array<SplitterCell*, kLayoutPaneCount> cells{};

    std::uint32_t viewType(std::int32_t pane) const override { return at(pane).currentViewType(); }
    std::uint32_t previousViewType(std::int32_t pane) const override { return at(pane).previousViewType(); }
    bool allowsViewType(std::int32_t pane, std::uint32_t type) const override
    {
        return at(pane).isContextViewTypeAllowed(type);
    }
    void setAllowedViewTypes(std::int32_t pane, std::uint32_t mask, std::uint32_t defaultType,
                             std::uint32_t previousType) override
    {
        at(pane).setAllowedViewTypes(mask, defaultType);
        // Set last, so the given previous type stands whatever the change of the mask did to it.
        at(pane).setPreviousViewType(previousType);
    }
    HRESULT setContextViewType(std::int32_t pane, std::uint32_t type) override
    {
        // S_OK means that the type was asked for; it does not report what the pane made of it.
        at(pane).setContextViewType(type);
        return S_OK;
    }
    void setFollowedCursor(std::int32_t pane, std::int32_t cursor) override { at(pane).setFollowedCursor(cursor); }
    std::int32_t followedCursor(std::int32_t pane) const override { return at(pane).followedCursor(); }
    SplitterCell* splitterCell(std::int32_t pane) override { return cells[static_cast<std::size_t>(pane)]; }

private:
    // No null or range check: the index must be a real pane and its window must exist. That holds
    // because layouts_ is made after createPanes has filled the array and dropped before the
    // windows are deleted.
    ContextView& at(std::int32_t pane) const { return windows[static_cast<std::size_t>(pane)]->pane(); }
};

// What the application commands ask of the frame.
class MainFrame::CommandHost final : public ApplicationCommandHost {
public:
    // The help host is shared and may outlive the frame, so its callback holds a QPointer, unlike
    // the plain reference kept in frame_.
    CommandHost(MainFrame& frame, IFileDialogPresenter& files)
        : frame_(frame), files_(files),
          help_(makeContextHelpPageHost(
              frame.setup_.context, [frame = QPointer<MainFrame>(&frame)]() -> HelpPageFrame* { return frame.data(); }))
    {
    }
    ~CommandHost() override
    {
        // Qt keeps override cursors on a stack, so each one pushed here needs its own restore.
        // With a count of 2 the test sees 2, then 1, and restores twice; at 0 it stops.
        while (waitCursors_-- > 0)
            QApplication::restoreOverrideCursor();
    }

    // This and saveHost() dereference without a test. create() makes this host after checking the
    // context and building the save host, and the commands that use them must run while both
    // exist.
    ApplicationContext& context() override { return *frame_.setup_.context; }
    ProjectSaveHost& saveHost() override { return *frame_.saveHost_; }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    void activateViewOfType(std::int32_t type) override { frame_.activateViewOfType(type); }
    HRESULT resetLayouts() override
    {
        // The vm:: is needed: without it the name would find this method and call itself for ever.
        vm::resetLayouts();
        return S_OK;
    }
    std::int32_t layoutNumber() override { return frame_.layoutNumber(); }
    void setLayoutNumber(std::int32_t number) override
    {
        if (frame_.layouts_)
            frame_.layouts_->setCurrentLayout(number);
    }
    HRESULT applyLayout(std::int32_t number) override { return frame_.applyLayout(number); }
    // The answers are found by the start of their key alone, so a new stored answer has to begin
    // with this prefix to be forgotten here.
    HRESULT forgetDontShowAgainAnswers() override { return deleteAppRegistryPrefix(u"DSTA-"); }
    HRESULT setProcessingState(bool shown, const char16_t* title, HRESULT status, std::uint32_t kind,
                               std::int32_t count, const char16_t* detail) override
    {
        return frame_.setProcessingState(shown, title, status, kind, count, detail);
    }
    // The held keys are forgotten and the pointer's widget hears a move.
    void nudgeInput() override
    {
        frame_.inputState_->nudge();
        frame_.nudgeCursor();
    }
    void setWaitCursor(bool on) override
    {
        if (on) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // Counts the cursors this host has pushed, so that the destructor can take back those
            // still in force.
            ++waitCursors_;
        } else if (waitCursors_ > 0) {
            // The count guards the shared cursor stack: an "off" without an earlier "on" would
            // otherwise take away a cursor that other code had set.
            QApplication::restoreOverrideCursor();
            --waitCursors_;
        }
    }

private:
    MainFrame& frame_;
    IFileDialogPresenter& files_;
    std::shared_ptr<HelpPageHost> help_;
    int waitCursors_ = 0;
};

// slots_ starts on noRibbon_ because the real ribbon does not exist until the body runs; setRibbon
// below switches it over. Nothing here needs the application context, which arrives with create().
MainFrame::MainFrame(CommandRegistry& commands, QWidget* parent)
    : QMainWindow(parent), commands_(commands), slots_(noRibbon_)
{
    setObjectName(QStringLiteral("MainFrame"));
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("MainClient"));
    // A plain child widget does not paint its palette background by itself, so without this the
    // grey set below would not show.
    client_->setAutoFillBackground(true);
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, QColor(kClientGrey, kClientGrey, kClientGrey));
    client_->setPalette(palette);
    setCentralWidget(client_);
    // The fallback for inputState() when the setup brings no pointer of its own, so it has to
    // exist from the start.
    inputState_ = std::make_unique<QtInputState>();
    ribbon_ = new RibbonBar(commands_, this);
    // Puts the ribbon where QMainWindow would show its menu bar, above the central widget.
    setMenuWidget(ribbon_);
    // A ribbon document that cannot be read leaves the bar empty.
    RibbonLayout layout;
    if (SUCCEEDED(RibbonBar::loadDefaultLayout(layout)))
        (void)ribbon_->build(std::move(layout), this);
    slots_.setRibbon(*ribbon_);
    slots_.setInitRibbonControls([this] { ribbon_->scheduleUpdate(); });
}

// First takes the frame's objects out of registries that live longer than it, then tears down the
// parts. destroyParts does nothing when create() did not finish, so releasePanes and
// releaseConsole are called again here for a half-made frame. After a full teardown they find null
// pointers and have nothing left to delete.
MainFrame::~MainFrame()
{
    // The pages' host reads the context, which may go after the frame.
    registerInputImagePages(nullptr);
    // The 3-D tool set sits in the context's router and its tool's port
    // holds the context's services.
    placementWiring_.reset();
    // The pick mode's filter holds the tool, whose port reads the context.
    if (controlPointTool_ && registeredControlPointSelectionFilter() == controlPointTool_.get())
        registerControlPointSelectionFilter(nullptr);
    // The registry and the 2-D views' router belong to the context and would
    // keep the tool, and through its port the context, alive.
    // The context may have let go of its registry by now: the one the tool
    // joined is kept for this.
    if (controlPointTool_) {
        // The tool is listed there under an interface id, so the removal names that id and not the
        // tool.
        if (controlPointRegistry_)
            (void)controlPointRegistry_->removeRegistryListener(ISettingsBoundHandler::IID_);
        if (mapTools_)
            (void)mapTools_->removeHandler(controlPointTool_.get());
    }
    // So would a define-distance tool still pushed.
    releaseDistanceImageTool(controlPointRegistry_ ? controlPointRegistry_.get()
                             : setup_.context      ? setup_.context->imageViewRegistry()
                                                   : nullptr,
                             mapTools_.get());
    // Released after the distance tool, whose removal above still works through this registry.
    controlPointRegistry_.reset();
    unregisterInputSelectionContent();
    unregisterMeasurementSelectionContent();
    destroyParts();
    releasePanes();
    // A console made without the other parts goes before its busy bar too.
    releaseConsole();
}

void MainFrame::releaseConsole()
{
    // The console borrows the timers and the busy bar, so it lets go of them before either object
    // is destroyed.
    if (console_)
        console_->console().setBusyIndicator(nullptr, nullptr);
    delete console_;
    console_ = nullptr;
    busyBar_.reset();
}

// Needs a context and a timer host; a second call after success returns S_FALSE and changes
// nothing. A failing step returns its error with created_ still false, and what was built up to
// then stays until the frame is destroyed.
HRESULT MainFrame::create(const Setup& setup)
{
    if (!setup.context || !setup.timers)
        return E_INVALIDARG;
    if (created_)
        return S_FALSE;
    // Stored before anything is built, since the event receiver, the pane host and createPanes all
    // read the setup through the frame.
    setup_ = setup;
    saveHost_ = std::make_unique<ContextProjectSaveHost>(*setup.context, setup.projectFiles);
    events_ = std::make_unique<Events>(*this, *setup.context);
    // The callback uses the bare frame pointer, which the frame can afford as owner of the drop
    // target: destroyParts drops it while the frame is still whole.
    dropTarget_ = std::make_unique<WindowDropTarget>(
        this, [this](const std::vector<std::u16string>& paths) { return dropFiles(paths); });
    registerPageDrops();
    setProductLabel(kProductLabel, nullptr);
    // The panes come before the command groups, and a failure in either ends the call.
    VM_RETURN_IF_FAILED(createPanes());
    VM_RETURN_IF_FAILED(registerFrameCommands());
    VM_RETURN_IF_FAILED(registerSceneViewCommands());
    VM_RETURN_IF_FAILED(registerImagePageCommands());
    VM_RETURN_IF_FAILED(registerMapViewCommands());
    VM_RETURN_IF_FAILED(registerOrthoViewCommands());
    if (setup.files) {
        // Without file dialogs there is no command host: the application commands are not
        // registered and postHelp() has no effect. The host is kept as a member because the
        // registered commands work through it.
        commandHost_ = std::make_unique<CommandHost>(*this, *setup.files);
        VM_RETURN_IF_FAILED(registerApplicationCommands(commands_, *commandHost_));
    }
    // Their work has come: the settings panels and the GPU device choice.
    VM_RETURN_IF_FAILED(registerSettingsCommands());
    VM_RETURN_IF_FAILED(registerRecordingCommand());
    // Made after the command groups. Callbacks registered earlier therefore look notices_ up when
    // they run instead of storing it.
    notices_ = std::make_unique<FrameNotices>(*this, ribbon_, *setup.context, *setup.timers,
                                              setup.pointer ? *setup.pointer : *inputState_);
    VM_RETURN_IF_FAILED(notices_->registerCommand(commands_));
    createProcessingWindow();
    // Set last, because destroyParts takes it as the sign that there is a complete frame to save
    // and dismantle.
    created_ = true;
    return S_OK;
}

namespace {

// The application's one widget manager: the last handler set of the 3-D
// router and the widgets of the tool host. Null when there is no router or
// the manager cannot be had: the views then show no widgets.
Holder<IWidgetManager> createFrameWidgetManager(ApplicationContext& context, IViewInputRouter* router,
                                                const IInputState& input)
{
    // Stays null until the manager is made, so the early return hands back an empty holder.
    Holder<IWidgetManager> manager;
    Holder<ISelectionHolder> selection;
    if (!router || FAILED(context.GetSelectionHolder(selection.put())))
        return manager;
    // The order matters: the manager is added to the router only if it was made, and it then comes
    // last among the handler sets there.
    if (FAILED(createSceneWidgetManager(manager.put(), selection.get(), context.renderer(), &input)) ||
        FAILED(router->addHandlerSet(manager.get()))) {
        // A manager that the router did not take would get no input, so it is released and the
        // views get none.
        manager.reset();
        return manager;
    }
    if (context.toolHost())
        (void)setToolHostWidgetManager(context.toolHost(), manager.get());
    // Selecting the region box or the reconstruction brings up their gizmos.
    Holder<IPivotPlacement> placement;
    (void)createContextPivotPlacement(placement.put());
    (void)registerSceneToolSets(manager.get(), placement.get(), context.renderScene());
    return manager;
}

} // namespace

// Works from the inside out: the registry of view clients, then the splitters and the settings
// stack, then the panes, and the layouts last. The clients are registered first because restoring
// the stored panes may ask for their view types at once.
HRESULT MainFrame::createPanes()
{
    ITimerHost& timers = *setup_.timers;
    clients_ = std::make_unique<ContextViewClientRegistry>();
    registerConsoleClient(*clients_, setup_.log, static_cast<ProgressTracker*>(setup_.context->progressTracker()),
                          timers);
    registerContextualViewClient(*clients_);
    registerHelpViewClient(*clients_, setup_.context);
    QPointer<MainFrame> self(this);
    SceneViewSetup scene;
    scene.renderer = setup_.context->renderer();
    scene.samples = setup_.glSamples;
    // Can be null. createFrameWidgetManager then returns an empty holder and the views get a null
    // widget manager.
    scene.router = navigationRouter(setup_.context->navigationHost(0));
    scene.pointer = &inputState();
    Holder<IWidgetManager> widgets = createFrameWidgetManager(*setup_.context, scene.router, inputState());
    // Borrowed by the views: the router, the views' hosts and the tool host
    // hold it.
    scene.widgetManager = widgets.get();
    // Answers false once the frame is gone, so the widget sees the key as not handled.
    scene.keys = [self](SceneViewWidget& widget, int key, Qt::KeyboardModifiers modifiers) {
        return self && self->handleSceneViewKey(widget, key, modifiers);
    };
    scene.chooseRenderMode = [self] {
        if (!self || !self->setup_.context)
            return;
        // A mode of 0 means that nothing was chosen, and no render mode is submitted.
        if (const std::uint32_t mode = chooseSceneRenderMode(self->renderModeScene()))
            (void)self->setup_.context->submitRenderMode(mode);
    };
    scene.timers = &timers;
    scene.flightLookup = makeSceneFlightLookup(AppServices(*setup_.context));
    scene.currentComponent = [self] {
        return self && self->setup_.context ? self->setup_.context->currentComponentIndex() : -1;
    };
    registerSceneViewClient(*clients_, std::move(scene));
    // Kept as a member so that the destructor can take it out of the context first. The result of
    // opening it is dropped: a failure there does not keep the panes from being made.
    placementWiring_ = std::make_unique<ControlPointPlacementWiring>(*setup_.context, placementToolWindow());
    (void)placementWiring_->open();
    registerImageViewClients();
    // The image list (view type 8) and its ribbon commands.
    registerImageListClient(
        *clients_, commands_, setup_.context, timers,
        [self](std::uint32_t id, int& position) {
            return self && self->ribbon_ && self->ribbon_->sliderValue(id, position);
        },
        imageListHooks(self, inputState()));
    // Objects shown as columns of settings panels (view types 4 and 28).
    registerPanelViewClient(*clients_, timers, [self](int commandId) {
        if (self)
            (void)self->commands_.invoke(static_cast<std::uint32_t>(commandId));
    });
    registerProjectTree(timers);
    registerImagePages();
    // Must exist before the loop below, because each pane is given a reference to it. The same
    // goes for panes_, whose arrays the loop fills.
    paneHost_ = std::make_unique<PaneHost>(*this);
    panes_ = std::make_unique<Panes>();

    // createConsole may have given the client area a layout already. A widget can have only one
    // and Qt refuses a second, so the existing one is used again.
    auto* layout = qobject_cast<QVBoxLayout*>(client_->layout());
    if (!layout) {
        layout = new QVBoxLayout(client_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    mainSplitter_ = new widgets::MultiSplitter(timers, client_);
    mainSplitter_->setObjectName(QStringLiteral("MainSplitter"));
    layout->addWidget(mainSplitter_);
    // A child of the main splitter and also one of its cells, which the layouts look up below. It
    // therefore goes when the main splitter is deleted.
    sideSplitter_ = new widgets::MultiSplitter(timers, mainSplitter_);
    sideSplitter_->setObjectName(QStringLiteral("SideSplitter"));
    sideSplitter_->hide();
    // Has to come before layouts_ is built, which asks the side splitter for this stack's cell.
    createSettingsStack(timers);
    for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
        // Pane 0 belongs to the side splitter; panes from 1 up belong to the main one.
        widgets::MultiSplitter* owner = i == 0 ? sideSplitter_ : mainSplitter_;
        auto* window = new panes::ContextView(i, clients_.get(), *paneHost_, timers, owner);
        window->hide();
        setWidgetDragTarget(window, &window->pane());
        panes_->windows[static_cast<std::size_t>(i)] = window;
        // The cell is asked of the same splitter that was given as the window's parent; the other
        // one does not hold this pane.
        panes_->cells[static_cast<std::size_t>(i)] = owner->cellFor(window);
    }

    // The splitters' active cell is the pane's activation.
    for (widgets::MultiSplitter* splitter : {mainSplitter_, sideSplitter_})
        connect(splitter, &widgets::MultiSplitter::paneActiveChanged, this, [splitter](int index, bool active) {
            // The splitters also hold widgets that are no panes, such as the nested side splitter.
            // For those the cast gives null and the signal is ignored.
            if (auto* window = qobject_cast<panes::ContextView*>(splitter->paneWidget(index)))
                window->pane().activate(active ? 1 : 0);
        });

    PaneLayoutHost host;
    host.broadcast = [this](std::uint32_t code, const std::int32_t* number) {
        // The cast only fits the number to the event's untyped data pointer. Receivers must treat
        // it as read-only, since the layouts passed it as const.
        if (setup_.context)
            setup_.context->broadcastAppEvent(code, const_cast<std::int32_t*>(number));
    };
    host.projectHasPath = [this] {
        StringHolder path;
        // An empty path counts as none: the call can succeed and return a string whose first
        // character is the terminator, and the answer is then false.
        return setup_.context && SUCCEEDED(setup_.context->getProjectPath(path.put())) && path && *stringText(path);
    };
    // Refers to panes_ and to cells of both splitters, which is why it is made after them and why
    // releasePanes drops it before them.
    layouts_ = std::make_unique<PaneLayouts>(*panes_, mainSplitter_->splitter(), sideSplitter_->splitter(),
                                             mainSplitter_->cellFor(sideSplitter_),
                                             sideSplitter_->cellFor(settingsStack_), std::move(host));
    // The stored panes, then the stored layout, which is always applied.
    layouts_->restorePanes(readStoredPaneSetup());
    // The side splitter is put in order before the layout is applied; if that fails, no layout is
    // applied and create() fails with it.
    VM_RETURN_IF_FAILED(layouts_->arrangeSideSplitter());
    return layouts_->applyLayout(readStoredLayout());
}

// Which groups are added depends on the setup: some need the context, some the file dialogs, some
// both. Handlers hold the frame through a QPointer because the registry is not owned by the frame
// and can outlive it.
HRESULT MainFrame::registerFrameCommands()
{
    for (std::int32_t n = 0; n < static_cast<std::int32_t>(std::size(kLayoutCommandNames)); ++n) {
        // An id that is already registered is left as it is, so running this again does not fail
        // on a duplicate.
        if (commands_.find(kLayoutCommandFirst + static_cast<std::uint32_t>(n)))
            continue;
        QPointer<MainFrame> frame(this);
        Command command;
        // The id, the name and the layout share the index n: n = 2 gives kLayoutCommandFirst + 2,
        // ID_LAYOUT_1_2 and layout 2. Reordering the name table would break that match.
        command.id = kLayoutCommandFirst + static_cast<std::uint32_t>(n);
        command.name = kLayoutCommandNames[n];
        command.handler = [frame, n] { return frame ? frame->applyLayout(n) : E_UNEXPECTED; };
        // Enabled as long as the frame lives, and checked when its number is that of the current
        // layout.
        command.update = [frame, n] { return CommandState{frame != nullptr, frame && frame->layoutNumber() == n}; };
        VM_RETURN_IF_FAILED(commands_.add(std::move(command)));
    }
    // The five stored image selections: store into a slot, recall it.
    for (std::uint32_t n = 0; n < kImageSelectionSlotCount; ++n)
        for (const bool store : {true, false}) {
            // Store and recall have separate runs of ids, each counted from 0.
            const std::uint32_t id = (store ? kCommandStoreImageSelectionFirst : kCommandRecallImageSelectionFirst) + n;
            if (commands_.find(id))
                continue;
            QPointer<MainFrame> frame(this);
            Command command;
            command.id = id;
            // Names count from 1 while ids count from 0: for n = 0 the store command is
            // ID_REM_IMAGE_SEL_1 and the recall command ID_SET_IMAGE_SEL_1.
            command.name = (store ? "ID_REM_IMAGE_SEL_" : "ID_SET_IMAGE_SEL_") + std::to_string(n + 1);
            command.handler = [frame, id] {
                if (!frame || !frame->setup_.context)
                    return E_UNEXPECTED;
                // The slots live in the frame, and the id tells the handler both the slot and
                // whether to store or recall.
                return onImageSelectionCommand(frame->imageSelections_, frame->setup_.context, id);
            };
            VM_RETURN_IF_FAILED(commands_.add(std::move(command)));
        }
    if (setup_.context && setup_.files)
        VM_RETURN_IF_FAILED(registerFrameImportCommands(
            commands_, *setup_.context, *setup_.files,
            [frame = QPointer<MainFrame>(this)]() -> HelpPageFrame* { return frame.data(); },
            FrameImportWindow{[frame = QPointer<MainFrame>(this)]() -> QWidget* { return frame.data(); }, setup_.timers,
                              [frame = QPointer<MainFrame>(this)](const PanelDialogRequest& request) {
                                  // The dialog runner is made anew for each request over the live
                                  // frame, so nothing of it is left between two dialogs.
                                  return frame ? FramePanelDialogs(*frame).run(request) : E_UNEXPECTED;
                              }}));
    if (setup_.context)
        VM_RETURN_IF_FAILED(registerFrameSelectionCommands(
            commands_,
            {setup_.context, [frame = QPointer<MainFrame>(this)]() -> HelpPageFrame* { return frame.data(); }}));
    if (setup_.context) {
        // Its context and image tools are passed on to the map commands below, so both groups work
        // on the same ones.
        const FrameAlignmentSetup alignment = alignmentSetup();
        VM_RETURN_IF_FAILED(registerFrameAlignmentCommands(commands_, alignment));
        FrameMapSetup map;
        map.context = alignment.context;
        map.imageTools = alignment.imageTools;
        // The modifier keys are read when a command runs, not when it is registered. Without a
        // frame the lookup is given null.
        map.keys = [frame = QPointer<MainFrame>(this)]() -> std::uint32_t {
            return heldViewModifiers(frame ? &frame->inputState() : nullptr);
        };
        map.mapTools = [frame = QPointer<MainFrame>(this)]() -> IHandlerSet* {
            return frame ? frame->mapViewTools() : nullptr;
        };
        map.mapCommand = [frame = QPointer<MainFrame>(this)](std::uint32_t id, std::int32_t code, void* state) {
            // The view is looked up for each call, as the active pane can change between two
            // commands. With no active map view the answer is false.
            MapView2D* view = frame ? frame->activeMapView() : nullptr;
            return view && view->onCommand(id, code, state, {});
        };
        VM_RETURN_IF_FAILED(registerFrameMapCommands(commands_, map, &mapCameras_));
    }
    if (setup_.context)
        VM_RETURN_IF_FAILED(registerFrameModelCommands(
            commands_,
            {setup_.context, [frame = QPointer<MainFrame>(this)]() -> HelpPageFrame* { return frame.data(); },
             [frame = QPointer<MainFrame>(this)]() -> std::uint32_t {
                 return heldViewModifiers(frame ? &frame->inputState() : nullptr);
             },
             setup_.files}));
    // The groups below take the file dialogs. Without a presenter the registration ends here as a
    // success, and those commands are simply absent.
    if (!setup_.files)
        return S_OK;
    VM_RETURN_IF_FAILED(registerFrameRegionCommands(
        commands_, {setup_.context, setup_.files,
                    [frame = QPointer<MainFrame>(this)]() -> HelpPageFrame* { return frame.data(); }}));
    if (setup_.context)
        VM_RETURN_IF_FAILED(registerFrameProjectToolCommands(
            commands_, {setup_.context, setup_.files,
                        [frame = QPointer<MainFrame>(this)]() -> HelpPageFrame* { return frame.data(); },
                        [frame = QPointer<MainFrame>(this)]() -> MessageOverlayWindow* {
                            // Looked up on each use because create() makes the notices only after
                            // these commands; a pointer taken now would be null.
                            return frame && frame->notices_ ? frame->notices_->messageBand() : nullptr;
                        }}));
    return registerFrameExportCommands(
        commands_,
        {setup_.context,
         setup_.files,
         &inputState(),
         [frame = QPointer<MainFrame>(this)]() -> HelpPageFrame* { return frame.data(); },
         [frame = QPointer<MainFrame>(this)](const PanelDialogRequest& request) {
             return frame ? FramePanelDialogs(*frame).run(request) : E_UNEXPECTED;
         },
         [frame = QPointer<MainFrame>(this)] { return frame && imageViewShowsOrtho(frame->activeOrthoView()); },
         [frame = QPointer<MainFrame>(this)] { return frame ? frame->activeSceneView() : nullptr; },
         {[frame = QPointer<MainFrame>(this)]() -> MessageOverlayWindow* {
              return frame && frame->notices_ ? frame->notices_->messageBand() : nullptr;
          },
          [frame = QPointer<MainFrame>(this)]() -> QWidget* { return frame.data(); }, setup_.timers,
          setup_.uploadSizeLimit}});
}

HRESULT MainFrame::applyLayout(std::int32_t number)
{
    if (!layouts_)
        return E_UNEXPECTED;
    // The table of command names sets the range: its eight entries allow 0 to 7, and 8 is refused.
    // A new layout therefore needs a name there.
    if (number < 0 || number >= static_cast<std::int32_t>(std::size(kLayoutCommandNames)))
        return E_INVALIDARG;
    return layouts_->applyLayout(number);
}

HRESULT MainFrame::setPaneViewType(std::int32_t index, std::uint32_t type)
{
    panes::ContextView* window = pane(index);
    if (!window)
        return E_INVALIDARG;
    window->pane().setContextViewType(type);
    return S_OK;
}

// Like the two queries below, this answers -1 while there are no layouts, that is before
// createPanes has made them and after releasePanes has dropped them.
std::int32_t MainFrame::activePane() const { return layouts_ ? layouts_->activePane() : -1; }

std::int32_t MainFrame::findOnlySceneView() const { return layouts_ ? layouts_->findOnlySceneView() : -1; }

std::int32_t MainFrame::layoutNumber() const { return layouts_ ? layouts_->currentLayout() : -1; }

// A pane can exist without being part of the current layout; this is true only for one that exists
// and is placed.
bool MainFrame::placesPane(std::int32_t index) const { return layouts_ && pane(index) && layouts_->placesPane(index); }

// The one checked way to a pane: null for an index out of range, before the panes are made, and
// for a window already deleted. The caller does not own the result.
panes::ContextView* MainFrame::pane(std::int32_t index) const
{
    if (!panes_ || index < 0 || index >= kLayoutPaneCount)
        return nullptr;
    return panes_->windows[static_cast<std::size_t>(index)];
}

// Prefers a console that is on show in a pane, the lowest index first. Otherwise it returns the
// one from createConsole, which is null if that was not called.
ConsoleViewWidget* MainFrame::console() const
{
    for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
        panes::ContextView* window = pane(i);
        // The type alone is not enough, since a pane outside the current layout still has one. The
        // cast then makes sure that the client widget really is a console.
        if (window && placesPane(i) && window->pane().currentViewType() == kViewTypeConsole)
            if (auto* shown = qobject_cast<ConsoleViewWidget*>(window->clientWidget()))
                return shown;
    }
    return console_;
}

// Takes down a finished frame once; a frame that was never finished, or is already down, is left
// alone. The context must still be alive, because its progress tracker is read here.
void MainFrame::destroyParts()
{
    if (!created_)
        return;
    // Cleared first, so that a call coming back in during the teardown returns at once.
    created_ = false;
    releaseRecording();
    // Running work is only asked to stop; nothing here waits for it to end.
    if (auto* tracker = static_cast<ProgressTracker*>(setup_.context->progressTracker());
        tracker && tracker->runningStages() > 0)
        (void)tracker->requestCancel();
    // A layout that cannot be written is not the end's failure.
    if (layouts_)
        (void)layouts_->saveFrameLayout();
    // Drops layouts_, so the layout has to be saved before this call.
    releasePanes();
    releaseConsole();
    processingWindow_.reset();
    processingSource_.reset();
    // The hint boxes write their "Don't show again" marks as they go.
    notices_.reset();
    unregisterPageDrops();
    dropTarget_.reset();
    // With the receiver and the console both gone, an event delivered from here on no longer
    // reaches a pane or console.
    events_.reset();
    saveHost_.reset();
}

void MainFrame::releasePanes()
{
    // May be called again: whatever it deletes it also sets to null.
    releaseSettingsStack();
    // The layouts refer to the panes and to the splitters' cells, so they go before both.
    layouts_.reset();
    // The panes go before the splitters that hold their cells, the host and
    // the clients' registry.
    if (panes_)
        for (panes::ContextView*& window : panes_->windows) {
            // The loop variable is a reference into the array, so the next line clears the entry
            // itself. pane() then answers null for a deleted window, even if an event comes in
            // halfway through the loop.
            delete window;
            window = nullptr;
        }
    // The side splitter is a child and goes with this one, so it is not deleted by itself; the
    // pointers below are only cleared.
    delete mainSplitter_;
    mainSplitter_ = nullptr;
    sideSplitter_ = nullptr;
    settingsStack_ = nullptr;
    // Last come the records and services that the windows were using: the arrays, then the host,
    // then the client registry.
    panes_.reset();
    paneHost_.reset();
    clients_.reset();
}

// Puts a console straight into the client area, apart from the panes. If there is one already, the
// call does nothing and the new arguments are ignored.
void MainFrame::createConsole(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers)
{
    if (console_)
        return;
    // The layout is shared with createPanes: whichever of the two runs first makes it.
    auto* layout = qobject_cast<QVBoxLayout*>(client_->layout());
    if (!layout) {
        layout = new QVBoxLayout(client_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    console_ = new ConsoleViewWidget(log, tracker, timers, client_);
    layout->addWidget(console_);
    busyBar_ = std::make_unique<DotsProgressBar>(timers, console_->viewport());
    // The console borrows both pointers; releaseConsole takes them back before it deletes
    // anything.
    console_->console().setBusyIndicator(&timers, busyBar_.get());
}

// The entry for application events. The ribbon, the image tools, the scene display and the
// processing window are served first; after that the event goes to one receiver, either events_ or
// the lone console.
void MainFrame::deliverAppEvent(std::uint32_t code, void* data)
{
    // Work that ended may have changed what the commands allow, and the
    // sliders show what their values now are.
    if (ribbon_ && code == kAppEventIdle) {
        // Done when the loop is idle and not after each event, so a burst of events leads to one
        // refresh once it is over.
        ribbon_->scheduleUpdate();
        if (sceneDisplay_)
            sceneDisplay_->showSliderValues();
    }
    // The image views' tools keep what they draw until events say it moved.
    if (imageTools_)
        imageTools_->onAppEvent(code);
    // New inputs or a changed component may bring position priors.
    if (sceneDisplay_ && (code == kFrameEventComponentChanged || code == kAppEventInputsChanged))
        sceneDisplay_->forgetPositionPriors();
    if (processingWindow_ &&
        (code == kAppEventProcessingBegins || code == kAppEventProgress || code == kAppEventProcessingEnds))
        processingWindow_->model().onProcessingEvent(code, data);
    if (events_) {
        // The return matters: events_ can already reach a lone console through paneEvent, so going
        // on would let the console hear the same event twice.
        dispatchFrameEvent(*events_, code, data);
        return;
    }
    // Before the parts are made over a context, the console alone hears.
    if (console_)
        console_->onAppEvent(code, data);
}

HRESULT MainFrame::openProjectAfterAsking(const char16_t* path)
{
    if (!saveHost_)
        return E_UNEXPECTED;
    // The vm:: picks the free function that takes the save host; the bare name would find this
    // method.
    return vm::openProjectAfterAsking(*saveHost_, path);
}

ProjectSaveHost* MainFrame::saveHost() const { return saveHost_.get(); }

void MainFrame::setProductLabel(const char* text, const char* suffix)
{
    // The new label is worked out from the present one and the two parts, so the text is kept in a
    // member; dumpExtra reports it too. The suffix may be null, as create() passes it.
    productLabel_ = productLabelText(productLabel_, text, suffix);
    if (ribbon_)
        (void)ribbon_->setElementLabel(kProductLabelElement, QString::fromStdString(productLabel_));
}

// The setup's pointer wins once create() has stored it. Before that the frame's own state answers,
// so a reference taken early may be to a different object than one taken later.
IInputState& MainFrame::inputState() { return setup_.pointer ? *setup_.pointer : *inputState_; }

void MainFrame::postHelp(const char16_t* page)
{
    // The help host belongs to the command host, so a frame set up without file dialogs posts no
    // page.
    if (commandHost_)
        (void)postHelpPage(commandHost_->helpPages(), page);
}

HRESULT MainFrame::registerOpenPanelsCommand()
{
    constexpr std::uint32_t kOpenPanels = 33145;
    if (commands_.find(kOpenPanels))
        return S_OK;
    QPointer<MainFrame> frame(this);
    // Gives an empty holder if the frame, the context or the selection is missing. The update
    // callback below uses it to enable the command only while something is selected.
    auto selection = [frame]() -> Holder<IUnknown> {
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> current;
        if (frame && frame->setup_.context && SUCCEEDED(frame->setup_.context->getSelectionHolder(holder.put())) &&
            holder)
            (void)holder->Get(current.put());
        return current;
    };
    return commands_.add({kOpenPanels, "ID_OPEN_SELECTION_SETTINGS",
                          [frame] {
                              // The command can be called before the parts are made or after they
                              // are gone; it then answers S_FALSE, which still counts as success.
                              if (!frame || !frame->events_)
                                  return S_FALSE;
                              frame->postHelp(u"./appbasics/panels.htm");
                              frame->events_->openSelectionPanels();
                              return S_OK;
                          },
                          [selection] {
                              return CommandState{selection() != nullptr, -1};
                          }});
}

// Sends the widget under the pointer a mouse move at the place where the pointer already is, so
// that it takes in the present buttons and modifier keys without a real movement.
void MainFrame::nudgeCursor()
{
    const QPoint at = QCursor::pos();
    QWidget* under = QApplication::widgetAt(at);
    // widgetAt gives null when the pointer is over no widget of this application, and it may find
    // one in another of its windows, such as a dialog. Neither gets the move.
    if (!under || under->window() != this)
        return;
    // A move is not caused by a button, so the button is NoButton, while the held ones go in as
    // the set of buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(under->mapFromGlobal(at)), QPointF(at), Qt::NoButton,
                     QApplication::mouseButtons(), QApplication::keyboardModifiers());
    // sendEvent delivers at once and does not take ownership, so an event on the stack will do;
    // postEvent would need one from the heap.
    QApplication::sendEvent(under, &move);
}

void MainFrame::activateViewOfType(std::int32_t type)
{
    // Negative types are turned away before the conversion to unsigned, which would make
    // 4294967295 of -1.
    if (!layouts_ || type < 0)
        return;
    const auto viewType = static_cast<std::uint32_t>(type);
    for (std::int32_t i = 0; i < kLayoutPaneCount; ++i)
        if (placesPane(i) && pane(i)->pane().currentViewType() == viewType) {
            // A placed pane that shows the type is asked for it again and the search ends, so no
            // second pane is switched to the same view.
            pane(i)->pane().setContextViewType(viewType);
            return;
        }
    // With no such pane on show, the choice depends on the type and the layout. An index that is
    // no pane makes pane() return null, and nothing changes.
    const std::int32_t chosen = pickPaneForViewType(viewType, layoutNumber());
    if (pane(chosen))
        pane(chosen)->pane().setContextViewType(viewType);
}

QJsonObject MainFrame::dumpExtra() const
{
    // Each slot becomes a pair of owner name and category id, and its place in the list is the
    // slot's number.
    QJsonArray slotList;
    for (std::int32_t i = 0; i < ContextCategorySlots::kSlotCount; ++i) {
        const ContextCategorySlots::Slot& slot = slots_.slot(i);
        // A slot without an owner is written as null, which keeps it apart from an owner with an
        // empty name. The id is widened to qint64 because QJsonValue has no constructor for
        // unsigned numbers.
        QJsonValue owner = slot.owner ? QJsonValue(QString::fromStdString(slot.owner->ownerName())) : QJsonValue();
        slotList.append(QJsonArray{owner, static_cast<qint64>(slot.id)});
    }
    return QJsonObject{{QStringLiteral("layout"), layoutNumber()},
                       {QStringLiteral("productLabel"), QString::fromStdString(productLabel_)},
                       {QStringLiteral("contextSlots"), slotList},
                       {QStringLiteral("quitState"), quitState(setup_.context)}};
}

void MainFrame::wheelEvent(QWheelEvent* event)
{
    // The base class gets the wheel only if the routing did not take it.
    if (!routeFrameWheel(this, event))
        QMainWindow::wheelEvent(event);
}

void MainFrame::mouseMoveEvent(QMouseEvent* event)
{
    // The drag works in global coordinates, since its target can be a widget other than the frame.
    // The base class still gets the event afterwards.
    if (drag_.dragging())
        drag_.mouseMoved(event->globalPosition().toPoint());
    QMainWindow::mouseMoveEvent(event);
}

void MainFrame::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button drops; letting go of another one leaves the drag running.
    if (drag_.dragging() && event->button() == Qt::LeftButton)
        drag_.mouseReleased(event->globalPosition().toPoint());
    QMainWindow::mouseReleaseEvent(event);
}

bool MainFrame::event(QEvent* event)
{
    // Losing the mouse ends a drag without a drop.
    if (drag_.dragging() && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate))
        drag_.ungrabbed();
    // The base class goes first and its answer is kept: the notices and the processing window then
    // follow the window's new place without changing what is returned.
    const bool handled = QMainWindow::event(event);
    // The hint boxes and the panel keep their places relative to the window.
    if (notices_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        notices_->frameMoved();
    if (processingWindow_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        processingWindow_->model().placeProcessingWindow();
    return handled;
}

bool MainFrame::noticesBandShown() const { return notices_ && notices_->messageBandShown(); }

void MainFrame::fadeOverlay(int opacity)
{
    // Without notices there is no overlay, and the call has no effect.
    if (notices_)
        notices_->fadeOverlayTo(opacity);
}

} // namespace vm
