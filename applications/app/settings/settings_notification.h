// Small services of the application context that hang on the settings:
// - the navigation style ("appNavigationStyle"), which picks the input
//   handlers of the two tool stacks built at start-up;
// - the NewScene command, which starts a new project from any queue.
// The settings-changed announcement and the entity kinds, which the context
// itself uses, are in applications/app/context/setting_announcement.h and
// applications/app/context/entity_kinds.h.
//
// The parties these reach (listeners, main frame, handler factories, the
// project) belong to other subsystems and are passed in.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/core/entities/entity.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

// --- Navigation style ---

inline constexpr char16_t kNavigationStyleKey[] = u"appNavigationStyle";

enum class NavigationHandlerKind : std::uint32_t {
    ScenePanHandler,
    ScenePickHandler,
    SceneOrbitHandler,
    SceneDragZoomHandler,
    WheelZoomHandler,
    CommandHandlerA,
    CommandHandlerB,
    DragOutHandler,
    LensDistortionOverlay,
    PanelHandlerA,
    PanelHandlerB,
    ModelToolStandardHandler,
    ModelToolHandlerB,
    SettingsBoundHandler,
    // The 2-D views' navigator, the places of the map view's two sibling
    // navigators, and the zoom handler that keeps a rendered item's camera
    // in step; each takes its pan button.
    ImageViewNavigator,
    SecondViewNavigator,
    ThirdViewNavigator,
    RenderViewZoomHandler,
};

// The button and modifier bits of the handlers' input masks.
inline constexpr std::uint32_t kInputLeftButton = 0x01;
inline constexpr std::uint32_t kInputRightButton = 0x02;
inline constexpr std::uint32_t kInputShift = 0x04;
inline constexpr std::uint32_t kInputControl = 0x08;
inline constexpr std::uint32_t kInputMiddleButton = 0x10;
// A mask no input carries: a handler given it as its second mask answers
// its first one only.
inline constexpr std::uint32_t kInputNoMask = 0x80000000u;

// The frame an orbit handler turns about: the low 16 bits choose the axes
// (the world's, or the reference object's), the pivot bit lets a placed
// pivot supply the origin.
inline constexpr std::uint32_t kFrameWorldAxes = 1;
inline constexpr std::uint32_t kFrameReferenceAxes = 3;
inline constexpr std::uint32_t kFramePivotOrigin = 0x100000;

// One handler to create: its kind and the parameters its factory takes
// (integers first, then the one real factor where a factory takes one).
struct NavigationHandlerRecipe {
    NavigationHandlerKind kind;
    std::uint32_t arguments[3];
    double factor;
};

// 0 the standard handler sets, anything else the alternative ones; read
// once when the tool stacks are built.
std::int32_t navigationStyle(IPropertySet* userSettings);

// The handlers of the scene and the view tool stack's main list, in order.
std::size_t sceneToolStackRecipe(std::int32_t style, const NavigationHandlerRecipe** out);
std::size_t viewToolStackRecipe(std::int32_t style, const NavigationHandlerRecipe** out);

// Creates handlers from recipes (the factories of the subsystems that own
// them), and the navigation host with its handler lists.
class NavigationHandlerFactory {
public:
    virtual ~NavigationHandlerFactory() = default;
    // `userSettings` is the per-user store, which the settings-bound
    // handler reads.
    virtual HRESULT createHandler(const NavigationHandlerRecipe& recipe, IPropertySet* userSettings,
                                  IUnknown** out) = 0;
    virtual HRESULT createNavigationHost(IUnknown** out) = 0;
    // The plain handler list, and the scene's own kind of list.
    virtual HRESULT createHandlerList(IUnknown** out) = 0;
    virtual HRESULT createNavigationHandlerList(IUnknown** out) = 0;
    virtual HRESULT addHandler(IUnknown* list, IUnknown* handler) = 0;
    virtual HRESULT addList(IUnknown* host, IUnknown* list) = 0;
};

// Creates every handler of the recipe and adds it to `list`, in order; the
// first failure stops and is returned.
HRESULT fillHandlerList(const NavigationHandlerRecipe* recipe, std::size_t count, NavigationHandlerFactory& factory,
                        IPropertySet* userSettings, IUnknown* list);

// A tool stack's navigation host and its spare list (for tools added
// later).
struct ToolStack {
    Holder<IUnknown> host;
    Holder<IUnknown> spareList;
};

// The scene's stack: a host holding the filled list and an empty spare
// list. The view's stack: a host holding the filled main list; its spare
// list is kept outside the host. A previous host and spare list are
// released first; the first failure stops and is returned.
HRESULT buildSceneToolStack(std::int32_t style, NavigationHandlerFactory& factory, IPropertySet* userSettings,
                            ToolStack* stack);
HRESULT buildViewToolStack(std::int32_t style, NavigationHandlerFactory& factory, IPropertySet* userSettings,
                           ToolStack* stack);

// --- The object shown for a selection ---

// The factories of the objects a dialog or view shows for a selection of
// one kind (the command and holder objects of the command subsystem).
class SelectionObjectFactories {
public:
    virtual ~SelectionObjectFactories() = default;
    virtual HRESULT createComponentCommandTask(ISelectionSet* ids, IUnknown** out) = 0;
    virtual HRESULT createMeasurementHolder(ISelectionSet* measurements, IUnknown** out) = 0;
    virtual HRESULT createSettingsValueHolder(ISelectionSet* documents, IUnknown** out) = 0;
};

// Asks the selection for its part of each kind (camera ids, measurements,
// documents); exactly one part must answer as a selection set, which then
// goes to createObjectForSelectionSet. E_NOTIMPL for none or several.
HRESULT createObjectForSelection(IUnknown* selection, SelectionObjectFactories& factories, IUnknown** out);
// The object for one part: a command task for ids, a holder for exactly
// one measurement, a settings-value holder for documents, else E_NOTIMPL.
// E_FAIL when the factory gave nothing.
HRESULT createObjectForSelectionSet(ISelectionSet* part, SelectionObjectFactories& factories, IUnknown** out);

// --- NewScene ---

// What the NewScene command needs of the program.
class NewSceneHost {
public:
    virtual ~NewSceneHost() = default;
    virtual HRESULT submitToMainQueue(ITask* task) = 0;
    // The context's new-project operation.
    virtual HRESULT startNewProject() = 0;
    // Whether processing stages are running, and the request to cancel them.
    virtual bool processingStagesRunning() { return false; }
    virtual void requestProcessingCancel() {}
    // True once the program shuts down: a waiting worker stops waiting.
    virtual bool shuttingDown() = 0;
};

inline constexpr char16_t kNewSceneCommandName[] = u"NewScene";

// Run from a worker queue, the command hands itself to the main queue and
// waits (at most about 1,000 s, and never past shutdown) until the main
// thread has started the new project. Undo and Redo do nothing.
HRESULT postNewSceneCommand(NewSceneHost* host, IUndoableCommand** out);
// The command over the application context: it hands itself to the main
// queue, starts the new project there (asking running processing stages
// to cancel first), and its worker stops waiting once the context shuts
// down. The command holds the context until it is released.
HRESULT postContextNewSceneCommand(ApplicationContext* context, IUndoableCommand** out);

} // namespace vm
