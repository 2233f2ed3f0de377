/*
 * Runs an undoable command through the main queue and keeps its wrapper so that it can be taken
 * back while a countdown runs. initCountdown has to succeed first, because it supplies both the
 * timer and the queue that the later calls test for.
 */
#include "applications/frame/tree/command_tree_item.h"

#include "applications/core/selection/command_tasks.h"

namespace vm {

CommandTreeItem::~CommandTreeItem()
{
    // The owner is detached before the timer is stopped, so that stopping does not reach back into
    // an item that is being destroyed.
    if (countdown_) {
        (void)countdown_->detachCountdownOwner();
        (void)countdown_->stopCountdown();
    }
    pending_.reset();
    countdown_.reset();
}

HRESULT CommandTreeItem::initCountdown(const CountdownServices& services)
{
    Holder<IUndoCountdown> countdown;
    VM_RETURN_IF_FAILED(createWindowTimer(countdown.put(), this, services));
    countdown_ = std::move(countdown);
    queues_ = services.queues;
    return S_OK;
}

HRESULT CommandTreeItem::runCommandWithCountdown(IUndoableCommand* command)
{
    if (!command)
        return E_INVALIDARG;
    if (!countdown_ || !queues_)
        return E_UNEXPECTED;
    pending_.reset();
    Holder<IUndoableCommand> wrapper;
    VM_RETURN_IF_FAILED(createCountdownCommand(wrapper.put(), command, countdown_.get()));
    VM_RETURN_IF_FAILED(queues_->postMainTask(wrapper.get()));
    // Kept only after the queue has accepted the wrapper. When the post fails, pending_ stays null
    // and undoPendingCommand answers S_FALSE.
    pending_ = std::move(wrapper);
    // The take-back is made when it is asked for: a task kept by the
    // countdown would hold the wrapper, which holds the countdown.
    return countdown_->startCountdown(nullptr);
}

HRESULT CommandTreeItem::undoPendingCommand()
{
    if (!countdown_ || !countdown_->isCountingDown() || !pending_)
        return S_FALSE;
    (void)countdown_->stopCountdown();
    Holder<ITask> takeBack;
    VM_RETURN_IF_FAILED(createTakeBackTask(takeBack.put(), pending_.get()));
    return queues_->postMainTask(takeBack.get());
}

bool CommandTreeItem::isCommandPending() { return countdown_ && countdown_->isCountingDown(); }

void CommandTreeItem::drawActivityLabel(std::u16string_view text, const PaintRect& area, TreePaintContext* context)
{
    const bool struck = isCommandPending() || (getFlags() & kTreeItemHot) != 0;
    drawCellText(text, area, context, struck);
}

} // namespace vm
