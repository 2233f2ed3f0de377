// The standard factory of the two 3-D tool stacks' input handlers, and the
// stand-ins for the parts of the 3-D render subsystem that start-up reaches
// before that subsystem exists: the scene's own input handlers, the
// navigation hosts with their two kinds of handler list, the 3-D tool host
// and the two standard widgets pushed on it.
//
// The handlers that other subsystems own (views, panels, model tools,
// commands, the settings-bound zoom handler) are made by their own
// factories. The stand-ins hold what was added to them, in order, and
// nothing more; the render subsystem takes over by overriding
// `createSceneHandler` and the host and list operations. Tests that need to
// know what a scene handler was made from override `createSceneHandler`.
//
// Ownership runs one way only: a navigation host holds its lists and the
// tool host, a list its handlers, the tool host its widgets, a widget its
// controllers and tools. The selection holder keeps the tool host as its
// listener; the tool host holds nothing back, so no cycle keeps anything
// alive. All of it lives on the user-interface thread and does not lock.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/app/members/image_view_navigator.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/render/scene/view_input.h"

#include <cstdint>
#include <functional>

namespace vm {

enum class StandInKind : std::uint32_t {
    SceneHandler,
    NavigationHost,
    HandlerList,
    NavigationHandlerList,
    ToolHost,
    NodeHitWidget,
    NavigationController,
    BoxScaleController,
    ViewController,
    InteractionTool,
    CursorHandler,
    InputHandler,
};

// What every stand-in part answers: its kind and name and the parts it
// holds. A navigation host also answers INavigationHost, the tool host
// IToolHost.
struct INavigationPart : IUnknown {
    static constexpr IID IID_ = makeGuid("8AA7419C-B376-4746-AFD0-61F99A10AD55");

    virtual StandInKind GetKind() = 0;
    // The node or tool name; empty, never null, when there is none.
    virtual const char16_t* GetName() = 0;

    // Appends `item` with a reference. What may be added depends on the
    // kind: a navigation host takes handler lists, a handler list or an
    // interaction tool takes input handlers, the tool host and a widget take
    // any object; handlers and controllers take nothing (E_NOTIMPL).
    // E_INVALIDARG for null or an item of the wrong kind, E_OUTOFMEMORY.
    virtual HRESULT Add(IUnknown* item) = 0;
    virtual std::uint32_t GetCount() = 0;
    // The index-th item added, with a reference. E_POINTER, E_INVALIDARG
    // for an index past the end.
    virtual HRESULT GetAt(std::uint32_t index, IUnknown** out) = 0;

    // A navigation host's tool host (kept with a reference; null lets go).
    // E_NOTIMPL for the other kinds.
    virtual HRESULT SetToolHost(IUnknown* toolHost) = 0;
    // E_POINTER, E_FAIL when there is none.
    virtual HRESULT GetToolHost(IUnknown** out) = 0;

    // Takes the last item off (the tool host's "remove the top tool").
    // S_FALSE when there is none; E_NOTIMPL for kinds that hold nothing.
    virtual HRESULT RemoveLast() = 0;
    // The tool host's tool command: the stand-in has no tools to run it
    // on. E_NOTIMPL for the other kinds.
    virtual HRESULT RunCommand(std::int32_t value) = 0;

    // Lets go of every item and of the tool host (at shutdown).
    virtual void ReleaseContents() = 0;
};

// A stand-in of `kind`; handler kinds also answer IInputHandler, the tool
// host also ISelectionListener. `name` may be null. E_POINTER,
// E_INVALIDARG for an unknown kind, E_OUTOFMEMORY.
HRESULT createNavigationStandIn(INavigationPart** out, StandInKind kind, const char16_t* name = nullptr);

class StandardNavigationHandlerFactory : public NavigationHandlerFactory {
public:
    // The members' handlers through their own factories, the scene's
    // through `createSceneHandler`; the settings-bound handler reads
    // `userSettings` (which may be null: it keeps its default zoom).
    // E_POINTER, E_INVALIDARG for a kind it does not know.
    HRESULT createHandler(const NavigationHandlerRecipe& recipe, IPropertySet* userSettings, IUnknown** out) override;
    HRESULT createNavigationHost(IUnknown** out) override;
    HRESULT createHandlerList(IUnknown** out) override;
    HRESULT createNavigationHandlerList(IUnknown** out) override;
    // E_INVALIDARG unless `list` is a handler list and `handler` an input
    // handler.
    HRESULT addHandler(IUnknown* list, IUnknown* handler) override;
    // E_INVALIDARG unless `host` is a navigation host and `list` a handler
    // list.
    HRESULT addList(IUnknown* host, IUnknown* list) override;

    // Every part of the tool stacks and the tool host that is not an input
    // handler of a recipe: hosts, lists, the tool host, widgets,
    // controllers, tools and their handlers. `setting` is a controller's
    // overlay view mask, which the stand-ins have no use for. E_POINTER,
    // E_INVALIDARG for an unknown kind, E_OUTOFMEMORY.
    virtual HRESULT createPart(StandInKind kind, const char16_t* name, std::int32_t setting, INavigationPart** out);

    // What the 2-D navigators read and move: Space and the cursor (both
    // borrowed, both may be null). Handlers made afterwards take them.
    void setViewInputState(const IInputState* input) { viewInput_ = input; }
    void setViewPointer(ViewPointerControl* pointer) { viewPointer_ = pointer; }
    // Makes the 2-D views' lens-distortion overlay with its move and
    // rotate masks: the layer that draws it hands its maker in before the
    // sets are built. Without one the set keeps a member that only holds
    // the masks.
    using LensOverlayMaker = std::function<HRESULT(std::int32_t move, std::int32_t rotate, IUnknown** out)>;
    void setLensOverlayMaker(LensOverlayMaker maker) { lensOverlayMaker_ = std::move(maker); }

protected:
    // The 3-D scene's handlers: plain stand-in handlers here.
    virtual HRESULT createSceneHandler(const NavigationHandlerRecipe& recipe, IUnknown** out);
    // The two navigators beside the image views' one: the second place
    // takes the √2 notch zoom of the views of kind 1, the third the map
    // view's power-of-two wheel.
    virtual HRESULT createMapViewNavigator(const NavigationHandlerRecipe& recipe, IUnknown** out);

private:
    const IInputState* viewInput_ = nullptr;
    ViewPointerControl* viewPointer_ = nullptr;
    LensOverlayMaker lensOverlayMaker_;
};

// The 3-D tool host, created over the selection holder whose listener it
// becomes. E_POINTER, E_INVALIDARG without a selection holder; the
// holder's failure to register it is returned with nothing handed out.
HRESULT createToolHost(StandardNavigationHandlerFactory& factory, ISelectionHolder* selection, IUnknown** out);

// Hands the tool host to the navigation hosts of both stacks, the scene's
// first; a router keeps none and is passed over. E_INVALIDARG for a
// missing tool host or a stack without a host.
HRESULT attachToolHost(IUnknown* toolHost, ToolStack& scene, ToolStack& view);

// Builds the two standard widgets of the 3-D views and pushes them on the
// tool host, the "reconstructionBox" widget first, then the
// "reconstruction" one. The first failure stops and is returned; a widget
// that could not be completed is not pushed.
HRESULT pushStandardWidgets(StandardNavigationHandlerFactory& factory, IUnknown* toolHost);

// The tool host's operations for the rest of the program. Each gives
// E_INVALIDARG when `toolHost` is not a tool host.
// Gives the tool host the application's widget manager (held; null lets
// go): asked for IInputHandlerSet, the tool host then answers the
// manager's.
HRESULT setToolHostWidgetManager(IUnknown* toolHost, IInputHandlerSet* widgetManager);
// Pushes a widget or tool on top.
HRESULT pushOnToolHost(IUnknown* toolHost, IUnknown* widgetOrTool);
// S_OK when an interaction tool named `name` is on the host, else S_FALSE.
HRESULT toolHostHasTool(IUnknown* toolHost, const char16_t* name);
// Takes the top widget or tool off: S_FALSE when there is none.
HRESULT removeTopTool(IUnknown* toolHost);
HRESULT runToolCommand(IUnknown* toolHost, std::int32_t value);

// The start-up's tool stacks in one call: the navigation style from the
// per-user store picks the handler sets, the scene stack then the view
// stack are built, the tool host is created over the selection holder and
// handed to both, then the standard widgets go on it. The first failure
// stops and is returned; the tool host is handed out only on success (what
// was already attached stays with the stacks, which their owner releases).
HRESULT buildStartupToolStacks(StandardNavigationHandlerFactory& factory, IPropertySet* userSettings,
                               ISelectionHolder* selection, ToolStack* scene, ToolStack* view, IUnknown** toolHost);

// Tells a navigation host to let go of its lists and tool host (shutdown);
// a router drops its running handler and pending press. S_FALSE when
// `host` is neither, E_INVALIDARG for null.
HRESULT releaseNavigationHostContents(IUnknown* host);

} // namespace vm
