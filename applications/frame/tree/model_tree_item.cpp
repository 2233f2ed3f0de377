/*
 * Draws a model as a tree row with a name, a value text, a box to show it and a delete icon, and
 * keeps its parts as a child item. Showing and deleting go through commands posted to the main
 * queue, so the row asks the component entry for the present state and does not store it. A
 * deletion runs with a countdown: while it counts, the delete icon becomes a button that takes the
 * deletion back, and the row ignores changes of its hot state. Events reach the row first and then
 * its children. The free functions create rows, list an entry's models and show a model together
 * with its information panel.
 */
#include "applications/frame/tree/model_tree_item.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/command_group.h"
#include "applications/document/model/model_document.h"
#include "applications/frame/tree/model_tree_texts.h"
#include "applications/ui/interface_resources.h"
#include "applications/ui/notices/undo_countdown.h"
#include "applications/ui/tree/cell_row.h"

#include <cstdio>

namespace vm {

namespace {

// Name of the command group in showModelAndOpenInfo.
inline constexpr char16_t kShowModelName[] = u"Show model";
// Icons of the shared strip: the box (empty, then ticked one further on)
// and the texture mark.
inline constexpr std::uint32_t kModelBoxIcon = 6;
inline constexpr std::uint32_t kModelTextureIcon = 9;
inline constexpr std::uint8_t kBoxTicked = 0x40;
inline constexpr std::int32_t kMarkWidth = 2;
inline constexpr std::int32_t kMarkHeight = 10;
// The value text ends this far inside the column's right edge.
inline constexpr std::int32_t kValueRightInset = 4;

// Gives null for a null entry and for any other implementation of the interface, so callers must
// test the result.
ComponentEntry* knownEntry(IComponentEntry* entry) { return dynamic_cast<ComponentEntry*>(entry); }

class ModelTreeRow final : public TreeItemObject<ModelTreeRow, CellRowItemBase, IModelTreeItem, IAppEventListener> {
public:
    // Makes the countdown with this row as its owner; the destructor undoes that link. The result
    // is that of creating the countdown, without which deleteModel cannot work.
    HRESULT init(ApplicationContext& context, ITimerHost* timers, IComponentEntry* entry, IModelDocument* model)
    {
        if (!timers || !entry || !model)
            return E_INVALIDARG;
        services_ = AppServices(context);
        context_ = &context;
        entry_.retain(entry);
        model_.retain(model);
        const CountdownServices countdown{timers, services_.events.get(), services_.queues.get()};
        return createWindowTimer(countdown_.put(), this, countdown);
    }

    // IModelTreeItem
    bool isForModel(IUnknown* model) override
    {
        if (!model)
            return false;
        Holder<IModelDocument> document;
        // The caller may pass any interface of the object, and its address can differ from that of
        // IModelDocument. Asking for the same interface first makes the comparison sound.
        return SUCCEEDED(model->QueryInterface(IModelDocument::IID_, reinterpret_cast<void**>(document.put()))) &&
               document.get() == model_.get();
    }
    HRESULT getItemModel(IModelDocument** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // On success the caller gets a pointer of its own; on failure `*out` is null.
        return model_ ? model_.copyTo(out) : E_FAIL;
    }
    bool isModelShown() override
    {
        ComponentEntry* entry = knownEntry(entry_.get());
        if (!entry)
            return false;
        const std::int32_t shown = entry->getSelectedModel();
        // The first test keeps a negative index, meaning that no model is selected, from matching
        // a negative answer for a model the entry does not hold.
        return shown >= 0 && shown == entry->indexOfModel(model_.get());
    }

    // ITreeItem
    HRESULT refresh() override;
    HRESULT prepareLines(std::int32_t, const PaintRect*) override
    {
        setFlags(getFlags() | kTreeItemLinesPrepared);
        return S_FALSE;
    }
    void setHot(bool on) override;
    void onLineClicked(std::int32_t line, std::int32_t clickKind) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;
    bool hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                      PaintRect* partRect) override;

    // ICellRowSource
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    std::uint32_t getCellHint(std::int32_t) override { return 0; }

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    HRESULT deleteModel();
    HRESULT toggleShown();
    HRESULT showModel();

private:
    friend class TreeItemObject<ModelTreeRow, CellRowItemBase, IModelTreeItem, IAppEventListener>;
    // The countdown is detached from the row before it is stopped, so that stopping it does not
    // call back into an object being destroyed. The countdown may be missing if init failed.
    ~ModelTreeRow() override
    {
        if (countdown_) {
            (void)countdown_->detachCountdownOwner();
            (void)countdown_->stopCountdown();
        }
    }

    // The hot flag marks a row that takes no input. The clicks on the line, the box and the delete
    // icon all test it, but the take-back button does not.
    bool blocked() { return (getFlags() & kTreeItemHot) != 0; }
    bool counting() { return countdown_ && countdown_->isCountingDown(); }
    // A row whose parent is blocked offers no name cells at all, not even the take-back button.
    bool parentBlocked()
    {
        ITreeItem* parent = getParent();
        return parent && (parent->getFlags() & kTreeItemHot) != 0;
    }
    bool isActiveModel();
    std::int32_t nameCellsWidth(IPaintContext* paint);

    AppServices services_;
    // Borrowed, and used when refresh makes the parts item, so the context must outlive the row.
    ApplicationContext* context_ = nullptr;
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
    Holder<IUndoCountdown> countdown_;
    // What a second press of the delete icon runs while the count lasts.
    Holder<ITask> takeBack_;
    // Set while the row's own deletion counts down or has not yet been
    // told that the count ended.
    bool deletionPending_ = false;
    // Storage for the cells whose addresses getValueCells and getNameCells give out. The next call
    // writes over them. Two places are enough for the box and the texture mark.
    std::uint32_t valueCells_[2] = {};
    std::uint8_t valueFlags_[2] = {};
    std::uint32_t nameCell_ = 0;
    std::uint8_t nameFlag_ = 0;
};

// Makes the parts item on the first refresh and keeps it; later calls find a child and only renew
// the flags. The row is marked as expandable whether or not the child could be made.
HRESULT ModelTreeRow::refresh()
{
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    setFlags((getFlags() | kTreeItemContentValid | kTreeItemAlwaysExpandable) & ~kTreeItemHeightValid);
    // A parts item that cannot be made leaves the row without it; the row
    // itself still shows, and the next refresh tries again.
    if (getChildCount() == 0 && context_) {
        Holder<ITreeItem> parts;
        if (FAILED(createModelPartsItem(*context_, entry_.get(), model_.get(), parts.put())) || !parts ||
            FAILED(addChild(parts.get()))) {
            // Clearing the flag set above is what makes the next refresh try again, as a row with
            // valid content returns at once.
            setFlags(getFlags() & ~kTreeItemContentValid);
            return S_OK;
        }
        markLayout();
    }
    return S_OK;
}

void ModelTreeRow::setHot(bool on)
{
    // A pending deletion keeps the row as it is.
    if (counting())
        return;
    // The parts follow the row, so their boxes are blocked and released together with it.
    CellRowItemBase::setHot(on);
    setHotOnChildren(on);
}

// Shows the model and opens its information panel for a click on the header. Clicks of kind 1,
// clicks on other lines and clicks on a blocked row do nothing.
void ModelTreeRow::onLineClicked(std::int32_t line, std::int32_t clickKind)
{
    if (line >= 0 || clickKind == 1 || blocked())
        return;
    (void)showModel();
}

bool ModelTreeRow::isActiveModel()
{
    if (!services_.components)
        return false;
    GUID active{};
    GUID own{};
    if (FAILED(services_.components->getActiveItemId(&active)))
        return false;
    model_->getId(&own);
    // Two zero ids are equal but name no model. Without the second test, a model whose id could
    // not be read would be marked as active while no item is.
    return active == own && own != GUID{};
}

// Measures the cells that getNameCells would give for the header now, so the result changes
// between the delete icon, the countdown label and nothing.
std::int32_t ModelTreeRow::nameCellsWidth(IPaintContext* paint)
{
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    const std::int32_t count = getNameCells(-1, &values, &flags);
    CellRowRenderer* renderer = getCellRenderer();
    if (count == 0 || !renderer)
        return 0;
    return renderer->measureCellRow(paint, CellRow{count, values, flags}).width;
}

void ModelTreeRow::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                            std::int32_t line)
{
    if (!context || !context->paint)
        return;
    if (isActiveModel()) {
        // Centres the mark on the row's height: a row 20 high at y = 0 gives top = 10 - 5 = 5, and
        // the mark covers 5 to 15. It lies in the 2 units left of `x`, so it does not move the
        // name.
        const std::int32_t top = y + kTreeItemRowHeight / 2 - kMarkHeight / 2;
        context->paint->fillRect({x - kMarkWidth, top, x, top + kMarkHeight},
                                 deviceColourToRgb(kActiveModelMarkColour));
    }
    const char16_t* name = model_->getName();
    // Room for the cell is kept even when the icon is not drawn, so the name does not change its
    // width when the pointer enters the row.
    const PaintRect area{x, y, context->divider - nameCellsWidth(context->paint), y + kTreeItemRowHeight};
    drawCellText(name ? name : u"", area, context, blocked());
    // The delete icon shows while the row is hovered or its deletion is
    // pending.
    if (line < 0 && (context->hotPart != kPartNone || counting()))
        CellRowItemBase::drawName(x, y, context, reserved, line);
}

void ModelTreeRow::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                             std::int32_t line)
{
    if (!context || !context->paint)
        return;
    const std::u16string text = modelRowValueText(model_.get());
    const std::int32_t right = context->right - kValueRightInset;
    const std::int32_t width = context->paint->measureText(text).width;
    // Starts at the measured width left of the inset, which aligns the text to the right although
    // it is drawn with left alignment.
    context->paint->drawText({right - width, y, right, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
    CellRowItemBase::drawValue(x, y, context, reserved, line);
}

bool ModelTreeRow::hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                               std::int32_t* part, PaintRect* partRect)
{
    // The cells are tested before the name, so the delete icon gets the click where both could
    // claim it.
    if (CellRowItemBase::hitTestName(local, width, line, paint, part, partRect))
        return true;
    const char16_t* name = model_->getName();
    const std::int32_t textWidth = paint ? paint->measureText(name ? name : u"").width : 0;
    const PaintRect text{0, 0, textWidth, kTreeItemRowHeight};
    return hitItemText(text, local, part, partRect);
}

bool ModelTreeRow::hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                                std::int32_t* part, PaintRect* partRect)
{
    // Takes off the same inset that drawValue leaves at the right edge of the text.
    if (CellRowItemBase::hitTestValue(local, width - kValueRightInset, line, paint, part, partRect))
        return true;
    // Outside the cells the whole value area counts as a hit, not just the width of the text.
    const PaintRect value{0, 0, width - kValueRightInset, kTreeItemRowHeight};
    return hitItemText(value, local, part, partRect);
}

// The box is cell 0 in every case, which is what onValueCellClicked tests for; the texture mark
// can only follow as cell 1 and does not react to clicks. Only the header has cells.
std::int32_t ModelTreeRow::getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    if (line >= 0 || !values || !flags)
        return 0;
    valueCells_[0] = kModelBoxIcon;
    valueFlags_[0] = static_cast<std::uint8_t>(kCellKindStateIcon | (isModelShown() ? kBoxTicked : 0));
    std::int32_t count = 1;
    if (model_->isCompleteA()) {
        valueCells_[1] = kModelTextureIcon;
        valueFlags_[1] = kCellKindIcon;
        count = 2;
    }
    *values = valueCells_;
    *flags = valueFlags_;
    return count;
}

std::int32_t ModelTreeRow::getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    if (line >= 0 || !values || !flags || parentBlocked())
        return 0;
    // Tested before blocked(): a row can be blocked while its deletion counts down, and the button
    // that takes the deletion back must stay available then.
    if (counting()) {
        nameCell_ = countdown_->getCountdownLabelId();
        nameFlag_ = kCellKindTextButton | kCellStyleRed;
    } else if (!blocked()) {
        nameCell_ = kIconStripDeleteCell;
        nameFlag_ = kCellKindIconButton;
    } else {
        return 0;
    }
    *values = &nameCell_;
    *flags = &nameFlag_;
    return 1;
}

// A missing hit is accepted and treated as the header. The meaning of the press depends on the
// countdown: it takes back a running deletion, or starts a new one if the row is not blocked.
void ModelTreeRow::onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    if (button != 1 || cell != 0 || (hit && hit->line >= 0))
        return;
    if (counting()) {
        // A second press takes the deletion back.
        Holder<ITask> takeBack = std::move(takeBack_);
        // Cleared before the action runs, with the task already moved out of the member, so a
        // countdown event that follows does not take this for a count that ran out.
        deletionPending_ = false;
        // Without a stored take-back the count is only stopped.
        if (takeBack)
            (void)countdown_->runCountdownAction(takeBack.get());
        else
            (void)countdown_->stopCountdown();
        return;
    }
    if (!blocked())
        (void)deleteModel();
}

// Only the box in cell 0 of the header reacts to button 1.
void ModelTreeRow::onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    if (button != 1 || cell != 0 || (hit && hit->line >= 0) || blocked())
        return;
    (void)toggleShown();
}

// Wraps the delete command in one that knows the countdown, posts it and starts the count. The
// take-back task is made from the wrapped task before posting, so if it cannot be made nothing has
// been queued and the row is unchanged.
HRESULT ModelTreeRow::deleteModel()
{
    if (!services_.queues)
        return E_UNEXPECTED;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createDeleteModelCommand(command.put(), services_, model_.get(), entry_.get()));
    Holder<IUndoableCommand> wrapped;
    VM_RETURN_IF_FAILED(createCountdownCommand(wrapped.put(), command.get(), countdown_.get()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(wrapped.queryTo(task));
    Holder<ITask> takeBack;
    VM_RETURN_IF_FAILED(createTakeBackTask(takeBack.put(), task.get()));
    // If posting fails the row keeps no take-back and no pending flag, so it stays an ordinary row
    // that can be deleted later.
    VM_RETURN_IF_FAILED(services_.queues->postMainTask(task.get()));
    deletionPending_ = true;
    // The row keeps the take-back: the wrapped command holds the countdown,
    // so the countdown holding it would make a cycle.
    takeBack_ = std::move(takeBack);
    return countdown_->startCountdown(nullptr);
}

// Asks for the opposite of the present state. The box follows when the queued command has changed
// the entry's selected model, not when this returns.
HRESULT ModelTreeRow::toggleShown()
{
    if (!services_.queues)
        return E_UNEXPECTED;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createShowSceneModelCommand(command.put(), services_.components.get(), entry_.get(),
                                                    model_.get(), !isModelShown()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(command.queryTo(task));
    return services_.queues->postMainTask(task.get());
}

HRESULT ModelTreeRow::showModel() { return showModelAndOpenInfo(services_, entry_.get(), model_.get()); }

// Gives S_OK when the row or at least one child used the event and S_FALSE when none did.
HRESULT ModelTreeRow::onAppEvent(std::uint32_t code, void* data)
{
    bool answered = false;
    // The event does not say here whose countdown ended. The pending flag and the stopped count
    // together show that it was this row's own.
    if (code == kAppEventCountdownFinished && deletionPending_ && !counting()) {
        // The count ran out: the row takes input again (and a rebuild of
        // its component drops it when its model has gone).
        deletionPending_ = false;
        takeBack_.reset();
        // Works only because the count is over; setHot ignores calls while it runs.
        setHot(false);
        answered = true;
    } else if (code == kAppEventModelChanged && data && static_cast<void**>(data)[1] == model_.get()) {
        (void)invalidate();
        answered = true;
    }
    const std::int32_t count = getChildCount();
    // The row has handled the event by now, so its children see it afterwards. Children that do
    // not listen are passed over, but the first failure ends the loop and is returned.
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        Holder<IAppEventListener> listener;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child || FAILED(child.queryTo(listener)) ||
            !listener)
            continue;
        const HRESULT hr = listener->onAppEvent(code, data);
        if (FAILED(hr))
            return hr;
        answered = answered || hr == S_OK;
    }
    return answered ? S_OK : S_FALSE;
}

} // namespace

// Accepts the model as any interface and turns it into IModelDocument first. An object that is not
// a model gives E_INVALIDARG, and `*out` is then null.
HRESULT createModelTreeItem(ApplicationContext& context, ITimerHost* timers, IComponentEntry* entry,
                            IUnknown* modelDocument, ITreeItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!modelDocument)
        return E_INVALIDARG;
    Holder<IModelDocument> model;
    if (FAILED(modelDocument->QueryInterface(IModelDocument::IID_, reinterpret_cast<void**>(model.put()))) || !model)
        return E_INVALIDARG;
    return createObject<ITreeItem, ModelTreeRow>(out, context, timers, entry, model.get());
}

// Fills the list in the order of the entry's model indices. On any failure `out` is empty, because
// the models are gathered in a local list that is moved over only when all could be read.
HRESULT listEntryModels(IComponentEntry* entry, std::vector<Holder<IModelDocument>>& out)
{
    out.clear();
    ComponentEntry* known = knownEntry(entry);
    if (!known)
        return E_INVALIDARG;
    const std::uint32_t count = known->getModelCount();
    std::vector<Holder<IModelDocument>> models;
    try {
        // Reserving the full count up front means that the later push_back calls need no new
        // memory, so this is the one place where running out of it has to be caught.
        models.reserve(count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelDocument> model;
        VM_RETURN_IF_FAILED(known->getModelDocument(i, model.put()));
        models.push_back(std::move(model));
    }
    out = std::move(models);
    return S_OK;
}

// Puts two steps in one group, first showing the model and then opening its information panel, and
// posts them as a single task. Unlike toggleShown it asks for the model to be shown whatever its
// state, so a second call does not hide it.
HRESULT showModelAndOpenInfo(const AppServices& services, IComponentEntry* entry, IModelDocument* model)
{
    if (!entry || !model)
        return E_INVALIDARG;
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kShowModelName));
    Holder<IUndoableCommand> show;
    VM_RETURN_IF_FAILED(createShowSceneModelCommand(show.put(), services.components.get(), entry, model, true));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(show.queryTo(task));
    VM_RETURN_IF_FAILED(group->Add(task.get()));
    // Without its panel the group is dropped unposted.
    Holder<ModelInfoPanel> panel;
    VM_RETURN_IF_FAILED(createModelInfoPanel(panel.put(), services, model));
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createOpenModelInfoPanelTask(open.put(), panel.get()));
    VM_RETURN_IF_FAILED(group->Add(open.get()));
    Holder<ITask> groupTask;
    VM_RETURN_IF_FAILED(group.queryTo(groupTask));
    // The only post, made after every part exists, so an earlier failure leaves the queue
    // untouched.
    return services.queues->postMainTask(groupTask.get());
}

} // namespace vm
