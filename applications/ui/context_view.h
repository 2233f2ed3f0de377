// One view pane of the main window. The frame owns thirteen of them; a
// pane hosts one client window at a time, chosen by its view type, shows
// one object (its source), may follow one of the four editor cursors, and
// takes part in drag and drop. The view-type switch at its top right
// corner names the type and offers the allowed ones.
//
// Client windows are made through a table of factories, one per view type
// (several types may share one client). A pane makes each client the
// first time its type is shown and keeps it: a switch hides the old client
// and shows the new one, and tells each that it was detached or attached.
// A type without a factory, or a factory that fails, leaves the pane
// without a client; the pane still keeps its source.
//
// The window (Qt) and the frame are reached through two small interfaces,
// so the rules run without a display.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/client_window.h"
#include "applications/ui/view_type_switch.h"
#include "platform/guid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vm {

class ContextView;

// Application event broadcast after a pane switched its client, with a
// ClientSwitchRecord (either window may be null).
inline constexpr std::uint32_t kAppEventPaneClientSwitched = 0x5027;
struct ClientSwitchRecord {
    void* oldWindow;
    void* newWindow;
};

// The pane's message 0x401 and the switch button's control id.
inline constexpr std::uint32_t kPaneMessageActivate = 0x401;
inline constexpr std::uint32_t kPaneSwitchControlId = kViewTypeSwitchControlId;

// The commands that follow cursor i (first + i) or none.
inline constexpr std::uint32_t kCommandFollowFirstCursor = 32923;
inline constexpr std::uint32_t kCommandFollowNoCursor = 32927;

inline constexpr std::int32_t kEditorCursorCount = 4;
// The cursors' colours (0x00BBGGRR): blue, green, magenta, coral.
inline constexpr std::array<std::uint32_t, kEditorCursorCount> kEditorCursorColours = {0xFFA155, 0x55FFA1, 0xFF55A1,
                                                                                       0xA155FF};
// The empty-view hint of cursor i is text first + i, without a cursor the
// last one.
inline constexpr std::uint32_t kEmptyViewHintFirstCursor = 102;
inline constexpr std::uint32_t kEmptyViewHintNoCursor = 106;

// The ribbon categories a pane shows when its client names none.
inline constexpr std::uint32_t kRibbonView1dDefault = 33094;
inline constexpr std::uint32_t kRibbonView2dDefault = 33020;
inline constexpr std::uint32_t kRibbonView3d = 32921;

// A client made for a pane: the logic and its window (opaque here; the Qt
// side's QWidget). Both null when the client cannot be created.
struct ContextViewClient {
    ClientWindow* client = nullptr;
    void* window = nullptr;
};

// The table of client factories, shared by the frame's panes. A factory
// makes the client as a child of `paneWindow`; its window belongs to the
// pane's window from then on.
class ContextViewClientRegistry {
public:
    using Factory = std::function<ContextViewClient(ContextView& pane, void* paneWindow)>;

    // Registers `factory` for `types`, which share one client per pane; a
    // type registered before is taken over by the new factory.
    void add(std::initializer_list<std::uint32_t> types, Factory factory);
    // The factory slot of `type`, or -1.
    std::int32_t slotOf(std::uint32_t type) const;
    std::size_t slotCount() const { return factories_.size(); }
    ContextViewClient make(std::size_t slot, ContextView& pane, void* paneWindow) const;

private:
    std::vector<Factory> factories_;
    std::vector<std::pair<std::uint32_t, std::size_t>> types_;
};

// The pane's own window.
class ContextViewWindow {
public:
    virtual ~ContextViewWindow() = default;
    // The pane window's handle, handed to the factories.
    virtual void* paneWindow() = 0;
    virtual bool paneVisible() const = 0;
    virtual std::int32_t paneWidth() const = 0;
    // Shows a client window over the whole pane, or hides it.
    virtual void showClientWindow(void* window, bool shown) = 0;
    virtual void placeSwitch(const SwitchRect& place) = 0;
    virtual void repaintPane() = 0;
};

// What a pane asks of the frame and the application. The defaults answer
// as a pane without a frame-side service would see it.
class ContextViewHost {
public:
    virtual ~ContextViewHost() = default;
    // The view type `source` asks for in a pane of dimension class 0 to 2,
    // or (3) in any pane; 0 asks for none.
    virtual std::uint32_t preferredViewType(IUnknown* source, std::uint32_t dimensionClass)
    {
        (void)source, (void)dimensionClass;
        return 0;
    }
    // The object assigned to editor cursor `cursor`.
    virtual HRESULT cursorObject(std::int32_t cursor, IUnknown** out)
    {
        (void)cursor, (void)out;
        return E_FAIL;
    }
    // The view context a drag object carries.
    virtual HRESULT draggedViewContext(IUnknown* dragObject, IUnknown** out)
    {
        (void)dragObject, (void)out;
        return E_NOTIMPL;
    }
    // A drop with Shift held on a pane that follows `cursor`: assigns the
    // dragged item to the cursor; false when that does not apply.
    virtual bool assignDropToCursor(IUnknown* viewContext, std::int32_t cursor)
    {
        (void)viewContext, (void)cursor;
        return false;
    }
    virtual bool shiftDown() const { return false; }
    // The start page of the help window and the default map source.
    virtual HRESULT helpStartPage(IUnknown** out)
    {
        (void)out;
        return E_NOTIMPL;
    }
    virtual bool isMapSource(IUnknown* object)
    {
        (void)object;
        return false;
    }
    virtual HRESULT defaultMapSource(const GUID& id, IUnknown** out)
    {
        (void)id, (void)out;
        return E_NOTIMPL;
    }

    // --- The frame. ---
    virtual bool hasMainFrame() const { return true; }
    virtual void broadcastAppEvent(std::uint32_t code, void* data) { (void)code, (void)data; }
    virtual void paneTypeChanged(ContextView& pane, std::uint32_t oldType, std::uint32_t newType)
    {
        (void)pane, (void)oldType, (void)newType;
    }
    // Whether the pane holds one of the ribbon's context slots, and
    // whether that slot's category is the ribbon's active one.
    virtual bool paneContextSlot(const ContextView& pane, bool* activeCategory)
    {
        (void)pane, (void)activeCategory;
        return false;
    }
    virtual void showPaneContext(ContextView& pane, std::uint32_t category, bool activate)
    {
        (void)pane, (void)category, (void)activate;
    }
    virtual void hidePaneContexts(ContextView& pane) { (void)pane; }
};

class ContextView : public DragTarget, public ClientPane {
public:
    // The registry and both interfaces are borrowed and outlive the pane;
    // the registry may be null (no clients).
    ContextView(std::int32_t index, const ContextViewClientRegistry* registry, ContextViewWindow& window,
                ContextViewHost& host);
    ~ContextView() override;
    ContextView(const ContextView&) = delete;
    ContextView& operator=(const ContextView&) = delete;

    std::int32_t index() const { return index_; }
    // "VMView[i]".
    std::string windowName() const;

    // The switch button (borrowed), once its window exists.
    void setSwitch(ViewTypeSwitch* button);
    ViewTypeSwitch* switchButton() const { return switch_; }
    // The window above the pane in the drag chain.
    void setDragParent(DragTarget* parent) { dragParent_ = parent; }

    // --- View types. ---
    void setAllowedViewTypes(std::uint32_t mask, std::uint32_t defaultType);
    std::uint32_t allowedViewTypes() const { return allowedTypes_; }
    bool isContextViewTypeAllowed(std::uint32_t type) const;
    std::uint32_t defaultViewType() const { return defaultType_; }
    std::uint32_t currentViewType() const { return type_; }
    // The type the pane returns to when it gives up a view that may be
    // shown only once (the layouts set it; 0 until then). Switches leave
    // it alone.
    std::uint32_t previousViewType() const { return previousType_; }
    void setPreviousViewType(std::uint32_t type) { previousType_ = type; }
    // Switches to `requested`, or, when the pane refuses it, to the
    // source's preference and then to the default type.
    void setContextViewType(std::uint32_t requested);

    // --- Source and cursors. ---
    HRESULT setContextViewSource(IUnknown* object, bool explicitChoice) override;
    void refreshContextViewSource();
    // 0 to 3 follows that cursor, anything else none; see the class rules
    // for a pane that may not follow cursors.
    void setFollowedCursor(std::int32_t index);
    std::int32_t followedCursor() const override { return cursorIndex_; }
    void disableCursorFollowing() { followCursors_ = false; }
    // False once the pane keeps its own source (pinned).
    bool followsCursors() const { return followCursors_; }
    HRESULT getContextViewObject(IUnknown** out) const;
    IUnknown* source() const { return source_.get(); }
    const GUID& paneGuid() const { return guid_; }
    void setPaneGuid(const GUID& guid) { guid_ = guid; }
    // The text of the hint an empty client shows.
    std::uint32_t emptyViewHintText() const;

    // --- The client. ---
    ClientWindow* client() const { return current_.client; }
    void* clientWindow() const { return current_.window; }
    bool isClientActive() const { return current_.client && current_.client->isActive(); }

    // --- Window events. ---
    // The pane was shown (a client is made) or hidden (the client is
    // detached).
    void paneShown(bool shown);
    // The pane's size changed: the switch moves.
    void paneResized();
    // The pane window goes: contexts hidden, the client detached.
    void paneDestroyed();
    // Message 0x401: `argument` > 0 activates the pane.
    virtual void activate(std::int32_t argument);
    // Commands: the cursor commands, else the switch button's; false when
    // not handled here.
    bool onCommand(std::uint32_t id, std::uint32_t code);
    bool isCommandChecked(std::uint32_t id) const;
    void onAppEvent(std::uint32_t code, void* data);

    // --- Drag and drop. ---
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override;
    DragTarget* dragParent() const override { return dragParent_; }

    // Shows the ribbon context of the client (or the type's default).
    void showRibbonContext(bool show, bool activate);
    void updateRibbonContext();
    void updateCursorMarker();

private:
    void switchTo(std::uint32_t type);
    void detachClient();
    void createClientWindow();
    void handSourceToClient();
    std::uint32_t ribbonCategory() const;
    std::int32_t dropViewContext(std::uint32_t code, IUnknown* dragObject);

    std::int32_t index_;
    const ContextViewClientRegistry* registry_;
    ContextViewWindow& window_;
    ContextViewHost& host_;
    // The clients made so far, by factory slot.
    std::vector<ContextViewClient> clients_;
    std::uint32_t allowedTypes_ = 0;
    std::uint32_t defaultType_ = 0;
    std::uint32_t type_ = 0;
    std::uint32_t previousType_ = 0;
    ContextViewClient current_;
    ViewTypeSwitch* switch_ = nullptr;
    std::int32_t cursorIndex_ = -1;
    bool followCursors_ = true;
    Holder<IUnknown> source_;
    GUID guid_{};
    DragTarget* dragParent_ = nullptr;
};

} // namespace vm
