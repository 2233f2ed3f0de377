// The main window: the context's title, the menu of the window's commands,
// the close box asking the context to quit, files dropped from the
// desktop, the project's save question before it is replaced, and the
// frame's share of every application event.
//
// The ribbon stands above the thirteen panes; the four context-category
// slots show their categories on it. While a job runs, the processing
// window over the frame shows its progress and how it ended.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/common/image_selection_slots.h"
#include "applications/frame/frame_input.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/control_point_image_tool.h"
#include "applications/ui/main_frame_rules.h"
#include "applications/ui/map_events.h"

#include <QJsonObject>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace vm {

class ApplicationContext;
struct RenderModeScene;
struct PointSelectionFrameHooks;
struct SceneCommandScene;
class SceneViewActions;
class SceneDisplayBindings;
class CommandFileTasks;
class ContextViewClientRegistry;
class FrameMapCameras;
class ImageViewToolHost;
class MapCameraDisplay;
class MapViewJoin;
struct IImageViewTool;
class PaneLayouts;
namespace panes {
class ContextView;
}
namespace widgets {
class MultiSplitter;
}
class ConsoleViewWidget;
class ContextProjectSaveHost;
class DotsProgressBar;
class ProjectFileService;
class RibbonBar;
class ImageView2D;
struct ControlPointToolWindow;
struct ControlPointPlacementWindow;
struct FrameAlignmentSetup;
struct ViewSlotPanePort;
class ControlPointPlacementWiring;
class MapView2D;
class SceneView3D;
class SceneViewWidget;
class IFileDialogPresenter;
class QtInputState;
class PanelStackView;
class SettingsStackPanels;
class IInputState;
class ProgressTracker;
class ProjectSaveHost;
class WindowDropTarget;
class ITimerHost;
class QtProcessingWindow;
class QtRecordingWindow;
struct RecorderEnvironment;
class TrackerProcessingSource;
class FrameNotices;
class ISelectionDragSource;
struct ILogFile;

class MainFrame final : public QMainWindow, public HelpPageFrame {
    Q_OBJECT
public:
    // The commands the menu chooses from; the registry outlives the frame.
    explicit MainFrame(CommandRegistry& commands, QWidget* parent = nullptr);
    ~MainFrame() override;

    // What the frame's parts are made over; everything borrowed, outliving
    // the frame (`commandFiles` may be null: dropped command files fail).
    struct Setup {
        ApplicationContext* context = nullptr;
        ProjectFileService* projectFiles = nullptr;
        CommandFileTasks* commandFiles = nullptr;
        ILogFile* log = nullptr;
        ITimerHost* timers = nullptr;
        // The dialogs of the File commands; null: those commands are not
        // registered.
        IFileDialogPresenter* files = nullptr;
        // The sample count of the 3-D views' framebuffers.
        int glSamples = 4;
        // The pointer the tooltips follow; null: the window system's.
        IInputState* pointer = nullptr;
        // The lens-distortion overlay of the 2-D handler group, drawn over
        // every image view (may be null).
        IImageViewTool* lensOverlay = nullptr;
        // Makes the renderer's GL device current, for the render targets of
        // the 2-D views (empty: they have none).
        std::function<bool()> deviceCurrent;
        // Replaces the account's size limit of the model upload (0: none).
        std::uint64_t uploadSizeLimit = 0;
    };
    // The creation in its order: the stored layout number, the drop target,
    // the product label "VM", the console (the panes' stand-in), then the
    // stored layout applied. E_INVALIDARG without a context or timers;
    // S_FALSE when the parts exist already.
    HRESULT create(const Setup& setup);
    // The shutdown in its order: a running job is asked to cancel, the
    // layout number is written, the console goes, the drops stop. Events
    // after it reach no part. Again: nothing.
    void destroyParts();

    // What the close box does: the desktop asks the context to quit (its
    // questions first); the window closes when the quit ends.
    void setCloseRequest(std::function<void()> request) { closeRequest_ = std::move(request); }
    // Closes the window without asking again (the end of a quit).
    void closeForGood();
    // The save question before a quit: `decided(true)` once the project may
    // go (nothing to save, No, or a save that succeeded), `decided(false)`
    // after Cancel or when the save is cancelled or fails. Before `create`
    // there is no project to ask about: true at once.
    void askSaveBeforeQuit(std::function<void(bool)> decided);
    // Runs the command `id` as the ribbon would.
    HRESULT runCommand(std::uint32_t id);
    QWidget* client() const { return client_; }

    // Fills the client area with a console over the run's log and the
    // tracker's jobs (both borrowed, may be null, outliving the frame): a
    // frame without panes (the window's tests).
    void createConsole(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers);
    // The console shown: the one a placed pane shows, else the lone one of
    // `createConsole`; null when none is shown.
    ConsoleViewWidget* console() const;

    // Pane `index` (0 to 12), null before `create` or for another index.
    panes::ContextView* pane(std::int32_t index) const;
    // Whether the current layout places pane `index`.
    bool placesPane(std::int32_t index) const;
    // Applies layout `number` (0 to 7) as its command does.
    HRESULT applyLayout(std::int32_t number);
    // Switches pane `index` to `type` (its fallbacks as for any switch);
    // E_INVALIDARG for another index.
    HRESULT setPaneViewType(std::int32_t index, std::uint32_t type);
    // Pane 1 as the 3-D scene with `source` (null: it reads its source
    // again); layout 1 first when none is applied.
    HRESULT showScenePane(IUnknown* source);
    // The main splitter's active pane, or -1.
    std::int32_t activePane() const;
    // The one placed pane showing the 3-D view, or -1 for none or several.
    std::int32_t findOnlySceneView() const;
    // An application event on the user-interface thread: the frame's parts
    // take their share.
    void deliverAppEvent(std::uint32_t code, void* data);

    // The save question, then the new scene and the opening of `path`, both
    // queued once a save the user asked for has ended well: S_FALSE when
    // the user cancelled, else the first failure. E_UNEXPECTED before
    // `create`.
    HRESULT openProjectAfterAsking(const char16_t* path);
    // The save question and the save for the frame's commands (null before
    // `create`).
    ProjectSaveHost* saveHost() const;

    // The product label: `text` (null: the current one) with `suffix`, or
    // unchanged when it holds the suffix already.
    void setProductLabel(const char* text, const char* suffix);
    const std::string& productLabel() const { return productLabel_; }
    // The current layout, -1 before the first is applied.
    std::int32_t layoutNumber() const;
    ContextCategorySlots& contextSlots() { return slots_; }
    const ContextCategorySlots& contextSlots() const { return slots_; }

    // Shows or hides the processing window for a job (a failure shows its
    // result). E_UNEXPECTED before `create`; E_FAIL when the window cannot
    // be made (the frame then stays usable).
    HRESULT setProcessingState(bool shown, const char16_t* title, HRESULT status, std::uint32_t kind,
                               std::int32_t count, const char16_t* detail);
    // Brings a view of `type` to the front: a placed pane showing it is
    // switched to it again, else the layout's pane for the type takes it.
    void activateViewOfType(std::int32_t type) override;
    // The help task's way in: an application event for the panes.
    void onAppEvent(std::uint32_t code, void* data) override { deliverAppEvent(code, data); }

    RibbonBar* ribbon() const { return ribbon_; }
    // The 3-D view the view commands act on: the active pane's when it
    // shows one, else the only one placed; null for none.
    SceneView3D* activeSceneView() const;
    // The active pane's 2-D image view, else the only one showing an
    // input's page; null without.
    ImageView2D* activeImageView() const;
    // The active pane's 2-D image view, else the only placed one for which
    // `shows` answers true; null without.
    ImageView2D* activeImageViewOr(bool (*shows)(ImageView2D* view)) const;
    // The image panes and the drag-out the image views' control-point tool
    // reaches the window through.
    ControlPointToolWindow controlPointToolWindow();
    // The 3-D views, the panes and the cursor the 3-D placement tool
    // reaches the window through.
    ControlPointPlacementWindow placementToolWindow();
    // What the alignment analysis commands reach of the window.
    FrameAlignmentSetup alignmentSetup();
    // The panes the placement tool takes over, walked in layout order.
    ViewSlotPanePort placementPanePort();
    HRESULT visitLayoutPanes(const std::function<HRESULT(std::int32_t pane)>& visit);
    // The active pane's map view, else the only map view placed; null for
    // none or several.
    MapView2D* activeMapView() const;
    // Preset `index` (0 to 7) of the projection box for `view`: every box
    // shows it and the undoable projection change is queued. S_FALSE for
    // another index or a view without a target.
    HRESULT applyProjectionPreset(SceneView3D& view, int index);
    // Reset View for `view`: with components the view flies to its pose
    // around the current component (the reset task with the view as its
    // target), else it takes the default camera at once.
    HRESULT resetSceneView(SceneView3D& view);
    // The keys held and the cursor, as the views ask for them.
    IInputState& inputState();
    // The tools drawn over every image view (null before the panes exist).
    ImageViewToolHost* imageViewTools() const { return imageTools_.get(); }
    // The map views' camera toggles (null before the commands are made).
    MapCameraDisplay* mapCameraDisplay() const;
    // One of the base maps' credentials dialogs, modal over the window:
    // S_OK after OK, S_FALSE after Cancel.
    HRESULT openMapCredentialsDialog(MapCredentialsDialog which);
    // Opens the rig creation wizard, modal over the window, at 700 x 500: the
    // result of showing its page (E_UNEXPECTED before `create`).
    HRESULT showRigWizard();
    // The handler set of the map views' tools (null before the panes).
    IHandlerSet* mapViewTools() const { return mapTools_.get(); }
    // Sets the image views' display flags, adding and removing the matches
    // and pivot overlays whose bits changed (E_UNEXPECTED before the panes).
    HRESULT setImageViewDisplays(std::uint32_t flags);

    // Dragging an object between views (see ViewDragSession).
    ViewDragSession& viewDrag() { return drag_; }
    // The hint boxes, the notifications and the overlays; null before
    // `create` and after `destroyParts`.
    FrameNotices* notices() const { return notices_.get(); }
    // The processing window; null before `create` and after `destroyParts`.
    QtProcessingWindow* processingWindow() const { return processingWindow_.get(); }

    // For the window's test harness: the layout number, the product label
    // and the four context slots ([owner name or null, category id]).
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Events;
    class Panes;
    class PaneHost;
    class CommandHost;
    class SceneActions;
    class SettingsColumnRows;
    class FramePanelDialogs;
    // Sends the widget under the cursor a move, so that what it shows for
    // the cursor is found anew.
    void nudgeCursor();
    HRESULT dropFiles(const std::vector<std::u16string>& paths);
    // The HTML views' drops go to dropFiles while the frame lives.
    void registerPageDrops();
    void unregisterPageDrops();
    // Dropped laser scans: the laser-scan import's dialog without a source
    // folder.
    HRESULT importDroppedLaserScans(const std::vector<std::u16string>& paths);
    HRESULT createPanes();
    HRESULT registerFrameCommands();
    // The 3-D view's own keys (true: consumed) before the router's tools.
    bool handleSceneViewKey(SceneViewWidget& widget, int key, Qt::KeyboardModifiers modifiers);
    // The render-mode buttons 33073 to 33075 over the scene service's mode.
    HRESULT registerRenderModeCommands();
    // Opens a help page through the application commands' help host (none
    // before the commands exist).
    void postHelp(const char16_t* page);
    // "Open Panels" for the current selection.
    HRESULT registerOpenPanelsCommand();
    // Framing, the pivot, the clipping box and the suggestions' switch.
    HRESULT registerSceneActionCommands();
    PointSelectionFrameHooks pointSelectionHooks();
    SceneCommandScene sceneCommandScene() const;
    RenderModeScene renderModeScene() const;
    HRESULT registerSceneViewCommands();
    // The "2D" commands of the input pages: layers, overlays, track length
    // and rotation, taken by the active image view's page.
    HRESULT registerImagePageCommands();
    // The map views' own commands (Frame Images, Frame Control Points),
    // taken by the active map view.
    HRESULT registerMapViewCommands();
    // The ortho views' layer, display and sampling commands, routed to the
    // active image view's item.
    HRESULT registerOrthoViewCommands();
    // The active image view, else the one image view that shows an ortho
    // projection; null when there is none or several.
    ImageView2D* activeOrthoView() const;
    // "Sample": the sampling tool over the active ortho view with its
    // panel, or both stopped. "Sampled Projection": the points of the
    // tool's current projection, made on the processing queue, then the
    // save dialog and their export.
    HRESULT toggleOrthoSampling();
    HRESULT exportSampledProjection();
    // Camera Lasso and Camera Rectangle (33090, 33089).
    HRESULT registerCameraSelectionCommands();
    void releaseConsole();
    void releasePanes();
    // The settings stack under pane 0 and the host open-panel tasks reach.
    void createSettingsStack(ITimerHost& timers);
    void releaseSettingsStack();
    void settingsStackEvent(std::uint32_t code, void* data);
    void settingsStackNewProject();
    // Application Settings and the GPU device choice.
    HRESULT registerSettingsCommands();
    // The recording toggle over this frame's pixels; the recording ends
    // with the frame.
    HRESULT registerRecordingCommand();
    void releaseRecording();
    bool noticesBandShown() const;
    // The processing window over the tracker, and whether it blocks the
    // frame.
    void createProcessingWindow();
    bool processingWindowBlocks() const;
    // The processing window's question, through the window's message boxes.
    std::int32_t askProcessingQuestion(const std::u16string& text, const std::u16string& caption);
    // The project tree as the client of view type 9.
    void registerProjectTree(ITimerHost& timers);
    // The image view contexts' 2-D content: the input image page over this
    // frame's context.
    void registerImagePages();
    // The 2-D image view's client, with the tool host drawn over it.
    void registerImageViewClients();
    // The view context of what editor cursor `cursor` holds, for the panes
    // that follow it: ortho projections only so far (E_FAIL otherwise).
    HRESULT editorCursorObject(std::int32_t cursor, IUnknown** out);
    // The ribbon context categories of the panes. Only a map pane shows
    // its own (its base map's "Map") and its current item's; each goes
    // into the slot the ribbon gives the category, owned by the pane under
    // its window's name, so that the view's own hiding hides both.
    ContextCategoryOwner* paneCategoryOwner(std::int32_t index);
    void showPaneCategory(panes::ContextView& window, std::uint32_t id, bool activate);
    void hidePaneCategories(std::int32_t index);
    void fadeOverlay(int opacity);

    CommandRegistry& commands_;
    Setup setup_;
    QWidget* client_ = nullptr;
    ConsoleViewWidget* console_ = nullptr;
    std::unique_ptr<DotsProgressBar> busyBar_;
    std::unique_ptr<WindowDropTarget> dropTarget_;
    std::unique_ptr<ContextProjectSaveHost> saveHost_;
    std::unique_ptr<Events> events_;
    // The tools drawn over every image view; outlives the panes.
    std::unique_ptr<ImageViewToolHost> imageTools_;
    std::shared_ptr<FrameMapCameras> mapCameras_;
    // The map views' tools (the picker, the credentials prompts), a handler
    // set of the 2-D router.
    Holder<IHandlerSet> mapTools_;
    Holder<ControlPointImageTool> controlPointTool_;
    // The registry that holds the tool among its listeners.
    Holder<IImageViewRegistry> controlPointRegistry_;
    // The 3-D views' own tool set, which pick mode fills with the
    // placement tool.
    std::unique_ptr<ControlPointPlacementWiring> placementWiring_;
    // What joins the map panes to the application.
    std::shared_ptr<MapViewJoin> mapJoin_;
    std::unique_ptr<ContextViewClientRegistry> clients_;
    std::unique_ptr<PaneHost> paneHost_;
    // One per pane, made on first use; the slots may hold them until the
    // frame goes.
    std::vector<std::unique_ptr<ContextCategoryOwner>> paneOwners_;
    std::unique_ptr<CommandHost> commandHost_;
    // The work of the 3-D view's scene commands.
    std::unique_ptr<SceneViewActions> sceneActions_;
    // The display switches, sliders and component box of the 3-D scene.
    std::unique_ptr<SceneDisplayBindings> sceneDisplay_;
    std::unique_ptr<QtInputState> inputState_;
    std::unique_ptr<Panes> panes_;
    std::unique_ptr<PaneLayouts> layouts_;
    widgets::MultiSplitter* mainSplitter_ = nullptr;
    widgets::MultiSplitter* sideSplitter_ = nullptr;
    PanelStackView* settingsStack_ = nullptr;
    std::unique_ptr<SettingsColumnRows> settingsColumn_;
    std::unique_ptr<SettingsStackPanels> stackPanels_;
    std::unique_ptr<FrameNotices> notices_;
    std::unique_ptr<ISelectionDragSource> selectionDrags_;
    std::unique_ptr<TrackerProcessingSource> processingSource_;
    std::unique_ptr<QtProcessingWindow> processingWindow_;
    std::unique_ptr<QtRecordingWindow> recordingWindow_;
    std::shared_ptr<RecorderEnvironment> recording_;
    // The frame stays disabled while the message band or the processing
    // window covers the work, and the dark overlay follows the modal
    // dialogs.
    FrameBlockRule blockRule_{this, [this] { return noticesBandShown() || processingWindowBlocks(); },
                              [this](int opacity) { fadeOverlay(opacity); }};
    ViewDragSession drag_{this};
    ImageSelectionSlots imageSelections_;
    NullRibbonCategoryHost noRibbon_;
    RibbonBar* ribbon_ = nullptr;
    ContextCategorySlots slots_;
    std::string productLabel_;
    std::function<void()> closeRequest_;
    bool created_ = false;
    bool closing_ = false;
};

} // namespace vm
