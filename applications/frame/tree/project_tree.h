// The rows of the project tree: the root "Project", the inputs row and the
// control-point row, then one row per component in component order. The
// component rows follow the application's component list: a component
// that stays keeps its row, a new one gets a row, and the row of a
// component that went stays while it is hot (its deletion counting down,
// or held under the resting pointer) until the hover clears.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/frame/tree/component_tree_item.h"
#include "applications/ui/tree/tree_item.h"
#include "platform/ui/timer_host.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kProjectTreeRootText = 7727;
inline constexpr std::uint32_t kProjectTreeRibbonContext = 32918;
inline constexpr std::uint32_t kProjectTreeViewType = 9;
// Rows before the first component row.
inline constexpr std::int32_t kProjectTreeFixedRows = 2;

// The hold timer (the pointer at rest) and the leave timer.
inline constexpr std::uint32_t kHoverHoldTimerId = 4;
inline constexpr std::uint32_t kHoverHoldIntervalMs = 1000;
inline constexpr std::uint32_t kHoverLeaveTimerId = 5;
inline constexpr std::uint32_t kHoverLeaveIntervalMs = 100;
// A pointer that moved more than this (squared pixels) is still moving.
inline constexpr std::int32_t kHoverRestDistanceSq = 15;

// The two fixed rows until their own classes come: named rows that answer
// their interfaces.
struct IInputsTreeRow : IUnknown {
    static constexpr IID IID_ = makeGuid("6563E0C2-CD66-47D4-81BB-D5FCD25A3E06");
};
struct IControlPointTreeRow : IUnknown {
    static constexpr IID IID_ = makeGuid("E247F128-BF19-4BF5-ACA2-F30E7DD43831");
};
struct IPanelListener;
struct IPropertySet;
struct SettingsRowTable;

// The settings-panel provider of an item's rows (the fixed rows and the
// control-point rows answer it).
struct ITreeRowPanelProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("23999DE8-E74F-47F6-8905-0ADB99246F01");

    // The content of the settings panel of row `line` (-1 the header): the
    // value store and the change sink with a reference (the sink may be
    // none), the row table not counted. A failure when the row shows no
    // panel now; E_INVALIDARG for a row past the item's last.
    virtual HRESULT getRowPanel(std::int32_t line, IPropertySet** store, IPanelListener** sink,
                                const SettingsRowTable** table) = 0;
};

// What the tree asks of its window.
class IProjectTreeWindow {
public:
    virtual ~IProjectTreeWindow() = default;
    // The pointer in window coordinates; false when it cannot be read.
    virtual bool cursorPosition(PaintPoint* out) = 0;
    // The window's rectangle in the same coordinates.
    virtual PaintRect windowRect() = 0;
    virtual void invalidateWindow() = 0;
    // The root row became the window's tree (null: released).
    virtual void setTreeRoot(ITreeItem* root) = 0;
};

class ProjectTree {
public:
    // All borrowed; they outlive the tree.
    ProjectTree(const ComponentRowSetup& setup, ITimerHost& timers, IProjectTreeWindow& window);
    ~ProjectTree();
    ProjectTree(const ProjectTree&) = delete;
    ProjectTree& operator=(const ProjectTree&) = delete;

    // Borrowed; null before buildProjectTree and after release.
    ITreeItem* root() const { return root_.get(); }

    // Makes the root, the two fixed rows and the component rows and hands
    // the root to the window, expanded one level.
    HRESULT buildProjectTree();
    // Brings the component rows in step with the component list.
    HRESULT syncComponentRows();
    // Invalidates the row of component `index`.
    HRESULT refreshComponentRow(std::int32_t index);
    // The first component row for `entry`, searched from `start` to the
    // end, then from 0; E_FAIL when none. The row with a reference.
    HRESULT findComponentRow(IComponentEntry* entry, ITreeItem** out, std::int32_t start);
    // To every row that listens, in row order, up to the first failure.
    HRESULT forwardAppEvent(std::uint32_t code, void* data);
    // Clears every row's hot flag, syncs the rows and invalidates.
    HRESULT clearHover();
    void startHoverTimers();
    void stopHoverTimers();
    bool isCursorInside();
    bool hoverTimersRunning() const { return holdTimer_ != 0; }
    // The component, shutdown and hover events of the window.
    HRESULT onAppEvent(std::uint32_t code, void* data);
    // Lets go of the root (the window's tree too).
    void releaseRoot();

    // Seam for tests: the next row array allocation fails.
    void failNextRowArrayForTesting() { failNextArray_ = true; }

private:
    void onHoldTimer();
    void onLeaveTimer();

    const ComponentRowSetup& setup_;
    ITimerHost& timers_;
    IProjectTreeWindow& window_;
    Holder<ITreeItem> root_;
    ITimerHost::TimerId holdTimer_ = 0;
    ITimerHost::TimerId leaveTimer_ = 0;
    PaintPoint lastCursor_;
    bool failNextArray_ = false;
};

} // namespace vm
