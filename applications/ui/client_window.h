// The base of every window a view pane can host (the scene view, the 2-D
// views, the lists, the panel views, the help page and the console): its
// identity, its active flag, the fixed set of operations through which the
// pane talks to it, the drag-and-drop question of the views, and the
// delayed busy indicator. Only the logic lives here; the Qt widget that
// paints a client forwards its events to it.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/guid.h"
#include "platform/ui/timer_host.h"

#include <cstdint>

namespace vm {

// The drag-and-drop codes of the views: whether a window accepts the
// dragged object (answer 1), the drop itself, and the drag entering and
// leaving the window.
inline constexpr std::uint32_t kDragMayAccept = 0;
inline constexpr std::uint32_t kDragDrop = 1;
inline constexpr std::uint32_t kDragEntered = 2;
inline constexpr std::uint32_t kDragLeft = 3;

// A window in the chain a dragged object is offered to: the clients, their
// panes and the frame. Answers are the protocol's (0 refuses).
class DragTarget {
public:
    virtual ~DragTarget() = default;
    virtual std::int32_t dragQuery(std::uint32_t code, IUnknown* object)
    {
        (void)code;
        (void)object;
        return 0;
    }
    // The next window up the chain (borrowed), or null at the top.
    virtual DragTarget* dragParent() const { return nullptr; }
};

// Walks from `under` up through its parents and answers the first window
// other than `source` that accepts `object` (1 to kDragMayAccept), or
// null. The object holds an extra reference during each question.
DragTarget* findDragTarget(DragTarget* under, const DragTarget* source, IUnknown* object);

// The mouse messages a client passes on to the pane that owns it, as the
// window system numbers them.
inline constexpr std::uint32_t kClientMouseMove = 0x200;
inline constexpr std::uint32_t kClientLeftButtonDown = 0x201;
inline constexpr std::uint32_t kClientLeftButtonUp = 0x202;
inline constexpr std::uint32_t kClientLeftDoubleClick = 0x203;
inline constexpr std::uint32_t kClientRightButtonDown = 0x204;
inline constexpr std::uint32_t kClientRightButtonUp = 0x205;
inline constexpr std::uint32_t kClientRightDoubleClick = 0x206;
inline constexpr std::uint32_t kClientMiddleButtonDown = 0x207;
inline constexpr std::uint32_t kClientMiddleButtonUp = 0x208;
inline constexpr std::uint32_t kClientMiddleDoubleClick = 0x209;

// A mouse message of a client for its pane: the client's identifier, the
// message, the key flags (the ViewInputModifier bits) and the point in the
// client's coordinates.
struct ClientMouseMessage {
    GUID client{};
    std::uint32_t message = 0;
    std::uint32_t keyFlags = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// What a client asks of the pane that hosts it.
class ClientPane {
public:
    virtual ~ClientPane() = default;
    // Makes `object` the pane's source (`explicitChoice`: the user chose it).
    virtual HRESULT setContextViewSource(IUnknown* object, bool explicitChoice) = 0;
    // The cursor the pane follows, or -1.
    virtual std::int32_t followedCursor() const = 0;
    // A mouse message the client passed on; a pane that has no use for
    // them ignores them.
    virtual void onClientMouse(const ClientMouseMessage& message) { (void)message; }
};

// The dots bar across the top of a client while it is busy; the Qt form
// creates its window on the first start.
class BusyBar {
public:
    virtual ~BusyBar() = default;
    // Shows the bar over the client and animates it; a bar that is
    // already shown only runs again.
    virtual void start() = 0;
    virtual void stopRunning() = 0;
    virtual bool running() const = 0;
};

// The application's interaction dispatcher as a client sees it: the raw
// input of a view, with the input context that names the view to it.
class ClientInputDispatcher {
public:
    virtual ~ClientInputDispatcher() = default;
    // Buttons, double clicks and moves, at a point in client coordinates.
    virtual HRESULT onMouse(IUnknown* context, std::uint32_t keyFlags, std::int32_t x, std::int32_t y) = 0;
    // The point is relative to the window's top-left corner.
    virtual HRESULT onWheel(IUnknown* context, std::uint32_t keyFlags, std::int32_t x, std::int32_t y,
                            std::int32_t delta) = 0;
    // `up`: 0 for a key down, 1 for a key up. E_ABORT consumes a key down.
    virtual HRESULT onKey(IUnknown* context, std::uint32_t up, std::uint32_t keyCode) = 0;
};

class ClientWindow : public DragTarget {
public:
    // The one timer of the base: the busy indicator's delay.
    static constexpr std::uint32_t kBusyTimerId = 4096;
    static constexpr std::uint32_t kBusyDelayMs = 200;

    // A fresh identity; a failing random source leaves the null GUID.
    ClientWindow();
    ~ClientWindow() override;
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    virtual bool isReserved() const { return false; }
    // The view type the client suggests for another pane of dimension
    // class 0, 1 or 2, and without a class; 0 suggests none.
    virtual std::uint32_t companionViewType(std::uint32_t dimensionClass) const;
    virtual std::uint32_t defaultCompanionViewType() const { return 0; }
    // Shows an object; success makes it the pane's source.
    virtual HRESULT setSource(IUnknown* object, bool explicitChoice);
    virtual HRESULT getSource(IUnknown** out);
    // An object shown for the moment beside the source (the map view's
    // temporary item: the object of the pane's cursor slot, or none).
    virtual HRESULT setExtraObject(IUnknown* object)
    {
        (void)object;
        return E_NOTIMPL;
    }
    virtual void reserved() {}
    // Application events the pane passes on.
    virtual void onAppEvent(std::uint32_t code, void* data);
    virtual void setActive(bool active) { active_ = active; }
    // Told true after the pane created the window and handed the source,
    // false before the pane destroys it.
    virtual bool onAttach(bool attached);
    virtual bool isActive() const { return active_; }
    // The client's ribbon context category (0: the pane's default).
    virtual std::uint32_t ribbonContextId() const { return 0; }
    virtual bool onRibbonContextShown(ClientPane* pane, bool activate);
    const GUID& getGuid() const { return guid_; }

    // The pane that hosts the client (borrowed; it clears it before it
    // goes) and the window above the client in the drag chain.
    void setPane(ClientPane* pane, DragTarget* paneTarget);
    ClientPane* pane() const { return pane_; }
    DragTarget* dragParent() const override { return paneTarget_; }

    // Shows `object`, or the client's own source when none is given, in
    // the hosting pane: E_FAIL without a pane, the source's failure.
    HRESULT showObjectInPane(IUnknown* object, bool explicitChoice);
    // The hosting pane's followed cursor, or -1 without a pane.
    std::int32_t paneCursorIndex() const;
    // Passes a mouse message on to the hosting pane with the client's
    // identifier; nothing without a pane.
    void notifyOwnerMouse(std::uint32_t message, std::uint32_t keyFlags, std::int32_t x, std::int32_t y);

    // The window's life: both clear the active flag; create also forgets a
    // pending busy timer, destroy stops it and releases the input members.
    virtual void windowCreated();
    void windowDestroyed();

    // The input members a derived view fills: the context is held, the
    // dispatcher borrowed (the application's, which outlives the views).
    void setInput(IUnknown* context, ClientInputDispatcher* dispatcher);
    void releaseInput();
    ClientInputDispatcher* inputDispatcher() const { return dispatcher_; }
    // Raw input after (mouse) or before (wheel, keys) the window's default
    // handling; without a dispatcher nothing is routed. `routeKeyDown`
    // answers whether the default handling is skipped.
    void routeMouse(std::uint32_t keyFlags, std::int32_t x, std::int32_t y);
    void routeWheel(std::uint32_t keyFlags, std::int32_t x, std::int32_t y, std::int32_t delta);
    void routeKeyUp(std::uint32_t keyCode);
    bool routeKeyDown(std::uint32_t keyCode);

    // The busy indicator shows only after the busy period has lasted the
    // delay. Without a timer host or a bar nothing happens.
    void setBusyIndicator(ITimerHost* timers, BusyBar* bar);
    void startBusyIndicator();
    void stopBusyIndicator();
    bool busyTimerPending() const { return busyTimer_ != 0; }
    // The delay has passed and the bar shows.
    bool busyIndicatorShown() const { return busyBar_ && busyBar_->running(); }

private:
    void busyTimerFired();

    bool active_ = false;
    GUID guid_{};
    ITimerHost::TimerId busyTimer_ = 0;
    ITimerHost* timers_ = nullptr;
    BusyBar* busyBar_ = nullptr;
    ClientPane* pane_ = nullptr;
    DragTarget* paneTarget_ = nullptr;
    Holder<IUnknown> inputContext_;
    ClientInputDispatcher* dispatcher_ = nullptr;
};

} // namespace vm
