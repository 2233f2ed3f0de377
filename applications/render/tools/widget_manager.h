// The widget manager: the one owner of the 3-D widgets and interaction
// tools that are active in the views (the gizmos, the pivot marker, the
// selection and measuring tools).
//
// Towards the view input routers it is one handler set: every pointer
// event is hit-tested against the active widgets (the pick ray first, the
// screen distance to the parts' edges when the ray meets nothing), the
// widget under the pointer and its part become hot, and the handler that
// part binds takes the event; while that handler runs the manager holds
// the mouse capture when the handler wants it, keeps the hover highlights
// and answers the cursor.
//
// Towards the rest of the program it is the tool host: widgets are
// activated at a level, replacing those at the same or a higher level,
// through an undoable command ("ActivateDeactivateWidget") on the main
// task queue, and the selection chooses which registered tool set comes
// up. Level 0 holds the widgets that stay (the pivot marker); level 1 the
// tool of the moment.
//
// User-interface thread only; the activation commands run later on the
// main task queue of the same thread.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The interaction tool (interaction_tool.h).
struct IWidget;

inline constexpr char16_t kActivateWidgetCommandName[] = u"ActivateDeactivateWidget";

// The level of the widgets that stay until they are removed explicitly,
// and the level of the tool of the moment.
inline constexpr std::uint32_t kPermanentWidgetLevel = 0;
inline constexpr std::uint32_t kToolWidgetLevel = 1;

// A group of tools activated together at one level when the selection
// fits them.
struct IToolSet : IUnknown {
    static constexpr IID IID_ = makeGuid("0A5B3398-996F-4F89-B494-A191DD6BCE0D");
    // S_OK and how well the set fits the selection (an object selection as
    // the selection holder keeps it); 0 does not fit.
    virtual HRESULT matchSelection(IUnknown* selection, std::uint32_t* priority) = 0;
    // The level its tools are activated at (1 for every set of the
    // program).
    virtual std::uint32_t getLevel() = 0;
    virtual std::uint32_t getToolCount() = 0;
    // With a reference; E_POINTER for a null out, E_FAIL for an empty
    // entry.
    virtual HRESULT getToolAt(std::uint32_t index, IWidget** out) = 0;
    // Appends with a reference.
    virtual HRESULT addTool(IWidget* tool) = 0;
};

// What the manager needs of the program around it. The manager holds it
// with a reference, so the object handed in must not hold the manager (a
// small forwarder, not the application context itself).
struct IWidgetManagerHost : IUnknown {
    static constexpr IID IID_ = makeGuid("C8A2831A-D167-4243-A3DA-0A1F7AC38247");
    // The main task queue, with a reference.
    virtual HRESULT getTaskQueue(ITaskExecutor** out) = 0;
    // The renderer that draws the widgets' geometry, with a reference; a
    // failure means none (nothing is registered).
    virtual HRESULT getRenderer(IRenderer** out) = 0;
    // The Shift and Control keys held now, as ViewInputModifier bits.
    virtual std::uint32_t getHeldKeys() = 0;
    // Shows the cursor (a cursor handle of the views' cursor table) now.
    virtual void setCursor(std::uint32_t cursor) = 0;
    // Makes the window system send a fresh pointer move at the pointer's
    // current position to the window under it, so that cursors and hover
    // highlights are found anew.
    virtual void nudgePointer() = 0;
};

// The manager's operations follow those of the handler set, under the
// same identity: only an object made by createWidgetManager answers them,
// so a caller holding another handler set must not cast it.
struct IWidgetManager : IInputHandlerSet {
    // A null or empty name is deactivateLevel (level); otherwise the
    // registered widget, searched from the last, whose name equals `name`
    // exactly is activated at `level`. E_FAIL, nothing submitted, when none
    // matches.
    virtual HRESULT activateWidgetByName(const char16_t* name, std::uint32_t level) = 0;
    // Submits a command that removes every active widget at `level` or
    // above (none for level 0) and then adds `widget` at `level`.
    virtual HRESULT activateWidget(IWidget* widget, std::uint32_t level) = 0;
    // The same with the set's tools at the set's level.
    virtual HRESULT activateToolSet(IToolSet* set) = 0;
    // Submits a command that only removes the active widgets at `level` or
    // above (nothing for level 0).
    virtual HRESULT deactivateLevel(std::uint32_t level) = 0;
    // Appends with a reference; tool sets are asked in this order.
    virtual HRESULT registerToolSet(IToolSet* set) = 0;
    // Detaches the active widget, writes its level (`level` may be null),
    // moves the last active widget into its place and releases its
    // geometry's GPU resource. E_FAIL when it is not active; a failed
    // detach is returned and the widget stays active.
    virtual HRESULT removeWidget(IWidget* widget, std::uint32_t* level) = 0;
    // Appends the widget at `level`, attaches it and registers its
    // geometry with the renderer. A failed attach takes the entry out again
    // and is returned; E_OUTOFMEMORY leaves the list unchanged.
    virtual HRESULT addWidget(IWidget* widget, std::uint32_t level) = 0;
    // The widgets activateWidgetByName chooses from; a widget may be
    // registered twice. Unregistering searches from the last and moves the
    // last entry into the gap; E_FAIL when absent.
    virtual HRESULT registerWidget(IWidget* widget) = 0;
    virtual HRESULT unregisterWidget(IWidget* widget) = 0;
    // The first active widget named `name`, with a reference; E_POINTER for
    // a null out, E_FAIL when none.
    virtual HRESULT findWidget(const char16_t* name, IWidget** out) = 0;
    virtual bool hasWidget(const char16_t* name) = 0;
    // Whether the target of some active widget (an object selection)
    // holds `item`.
    virtual bool isTargetOfActiveWidget(IUnknown* item) = 0;

    // The pointer nudge the activation commands end with.
    virtual void nudgePointer() = 0;
    // The active widgets in the manager's order, for dumps and checks.
    virtual std::uint32_t getActiveWidgetCount() = 0;
    // With a reference; `level` may be null. E_POINTER for a null out,
    // E_INVALIDARG for an index at or beyond the count.
    virtual HRESULT getActiveWidgetAt(std::uint32_t index, IWidget** out, std::uint32_t* level) = 0;
    // The hot widget of the last hit test (no reference; null for none)
    // and its part (`part` may be null).
    virtual IWidget* getHotWidget(std::int32_t* part) = 0;
};

// An empty manager listening to `selection`. The host may be null: then
// commands go to the main queue of the registered application context, no
// geometry is registered with a renderer, no key is seen as held, and
// neither cursor nor pointer is touched. E_POINTER for a null out,
// E_INVALIDARG for a null holder; a failed listener registration is
// returned.
HRESULT createWidgetManager(IWidgetManager** out, ISelectionHolder* selection, IWidgetManagerHost* host);

// The activation commands. Each holds the manager; the list of widgets to
// remove is taken now from the manager's active widgets at `level` or
// above, in its order (none for level 0). Execute removes that list, then
// adds the new widgets; Undo removes the new widgets, then adds the old
// ones back at their levels; both end with the pointer nudge. A failed
// step undoes the command's own earlier steps before it is returned.
// E_POINTER for a null out, E_INVALIDARG without a manager, widget or set.
HRESULT createActivateWidgetCommand(IUndoableCommand** out, IWidgetManager* manager, IWidget* widget,
                                    std::uint32_t level);
HRESULT createDeactivateLevelCommand(IUndoableCommand** out, IWidgetManager* manager, std::uint32_t level);
// The set's tools in order at the set's level.
HRESULT createActivateToolSetCommand(IUndoableCommand** out, IWidgetManager* manager, IToolSet* set);

} // namespace vm
