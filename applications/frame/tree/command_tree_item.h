// Tree items that run undoable commands with an undo countdown: the
// command runs at once, wrapped so that its Undo stops the countdown, and
// for three seconds a click on the item takes it back. While the countdown
// runs the item is hot and its label is drawn struck through.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/ui/notices/undo_countdown.h"
#include "applications/ui/tree/cell_row.h"

#include <string_view>

namespace vm {

struct ITreeItemActivity : IUnknown {
    static constexpr IID IID_ = makeGuid("2C6856EF-6F25-407F-AE6A-623AC038889E");

    // Wraps `command` in a countdown command over the item's countdown,
    // submits the wrapper to the main queue and starts the countdown.
    // E_INVALIDARG for null,
    // E_UNEXPECTED without a countdown, the queue's failure (then the
    // countdown does not start).
    virtual HRESULT runCommandWithCountdown(IUndoableCommand* command) = 0;
    // Stops the countdown and posts the take-back of the pending command
    // (its undo, and it leaves the history). S_FALSE when nothing counts
    // down.
    virtual HRESULT undoPendingCommand() = 0;
    virtual bool isCommandPending() = 0;
    // One label in the area, struck through while the countdown runs or
    // the item is hot.
    virtual void drawActivityLabel(std::u16string_view text, const PaintRect& area, TreePaintContext* context) = 0;
};

// The base of such items. Concrete items derive through
// TreeItemObject<Derived, CommandTreeItem, ...>.
class CommandTreeItem : public CellRowItemBase, public ITreeItemActivity {
public:
    using AnsweredInterfaces = TreeItemInterfaces<ITreeItemActivity, ICellRowSource, ITreeItem>;

    // Makes the item's countdown. The services outlive the item.
    HRESULT initCountdown(const CountdownServices& services);
    // Borrowed; null before initCountdown.
    IUndoCountdown* countdown() const { return countdown_.get(); }
    // The last command run (the wrapper), borrowed; null before any.
    IUndoableCommand* pendingCommand() const { return pending_.get(); }

    HRESULT runCommandWithCountdown(IUndoableCommand* command) override;
    HRESULT undoPendingCommand() override;
    bool isCommandPending() override;
    void drawActivityLabel(std::u16string_view text, const PaintRect& area, TreePaintContext* context) override;

protected:
    CommandTreeItem() = default;
    // Stops the countdown without touching the item, then lets go of it
    // and of the pending command.
    ~CommandTreeItem() override;

private:
    Holder<IUndoCountdown> countdown_;
    Holder<IUndoableCommand> pending_;
    IAppQueues* queues_ = nullptr;
};

} // namespace vm
