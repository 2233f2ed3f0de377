/*
 * Shows the parts of a model in the tree as one item with a header and a line per part, each line
 * with a triangle count and a box. A click on a box does not change the item: it posts a command
 * to the main queue, and the boxes follow because the model is asked for its state whenever cells
 * are requested. The part count and the number of shown parts are cached; refresh renews the
 * first, and events or a new part count discard the second. Line -1 is the header, and part lines
 * run from 0.
 */
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/document/model/model_document.h"
#include "applications/frame/tree/model_tree_item.h"
#include "applications/frame/tree/model_tree_texts.h"
#include "applications/ui/tree/cell_row.h"

namespace vm {

namespace {

// The part box of the shared strip: empty, then ticked one further on.
inline constexpr std::uint32_t kPartBoxIcon = 6;
inline constexpr std::uint8_t kBoxTicked = 0x40;
inline constexpr std::int32_t kValueRightInset = 4;

// "Model parts": one line per part of the model, its triangles and a box
// that shows or hides it. The part count is read again on every refresh:
// a model cut again has other parts than it had when the item was made.
class ModelPartsItem final : public TreeItemObject<ModelPartsItem, CellRowItemBase, IAppEventListener> {
public:
    // The line count follows from the part count, so any height worked out before this point is
    // marked as no longer valid.
    HRESULT init(ApplicationContext& context, IComponentEntry* entry, IModelDocument* model)
    {
        if (!entry || !model)
            return E_INVALIDARG;
        services_ = AppServices(context);
        entry_.retain(entry);
        model_.retain(model);
        partCount_ = model->getModelCount();
        setFlags(getFlags() & ~kTreeItemHeightValid);
        return S_OK;
    }

    // ITreeItem
    HRESULT refresh() override;
    // The lines need no loading ahead, so they are marked as prepared at once.
    HRESULT prepareLines(std::int32_t, const PaintRect*) override
    {
        setFlags(getFlags() | kTreeItemLinesPrepared);
        return S_FALSE;
    }
    // Counts the part lines only: with 3 parts the lines are 0 to 2, and the header at -1 is
    // extra.
    std::int32_t getLineCount() override { return static_cast<std::int32_t>(partCount_); }
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;

    // ICellRowSource
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    std::uint32_t getCellHint(std::int32_t) override { return 0; }

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    HRESULT togglePart(std::uint32_t part);

private:
    // The destructor is private, so outside the class only this base can destroy the object; it
    // must not be put on the stack or deleted directly.
    friend class TreeItemObject<ModelPartsItem, CellRowItemBase, IAppEventListener>;
    ~ModelPartsItem() override = default;

    // The hot flag stands here for a row that takes no input: names are drawn as blocked and
    // clicks on the box are ignored.
    bool blocked() { return (getFlags() & kTreeItemHot) != 0; }
    // Used for both drawing and hit testing, so the area that reacts matches the text on screen.
    std::u16string nameText(std::int32_t line)
    {
        return line < 0 ? modelPartsItemText() : modelPartLineText(static_cast<std::uint32_t>(line));
    }
    std::uint32_t enabledCount();

    AppServices services_;
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
    std::uint32_t partCount_ = 0;
    // -1 until counted; the part events make it count again.
    std::int32_t enabledCount_ = -1;
    // getValueCells hands out pointers to these two members, so they must outlive the call. The
    // next call overwrites them, and a caller must use one line's cells before asking for
    // another's.
    std::uint32_t cell_ = 0;
    std::uint8_t flag_ = 0;
};

// Does nothing while the content flag is set; invalidate is how onAppEvent gets a new read. If the
// count goes from 3 to 5, the shown count is dropped and both height and layout are redone, since
// the item now has two more lines. With an equal count the layout stays.
HRESULT ModelPartsItem::refresh()
{
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    const std::uint32_t count = model_->getModelCount();
    if (count != partCount_) {
        partCount_ = count;
        enabledCount_ = -1;
        invalidateHeight();
        markLayout();
    }
    setFlags(getFlags() | kTreeItemContentValid);
    return S_OK;
}

std::uint32_t ModelPartsItem::enabledCount()
{
    // Counted on first use, then kept, so that painting the header does not ask the model about
    // each part every time.
    if (enabledCount_ < 0) {
        std::int32_t enabled = 0;
        for (std::uint32_t i = 0; i < partCount_; ++i)
            enabled += model_->isModelShown(i) != 0 ? 1 : 0;
        enabledCount_ = enabled;
    }
    return static_cast<std::uint32_t>(enabledCount_);
}

void ModelPartsItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                              std::int32_t line)
{
    if (!context || !context->paint)
        return;
    drawCellText(nameText(line), {x, y, context->divider, y + kTreeItemRowHeight}, context, blocked());
}

void ModelPartsItem::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                               std::int32_t line)
{
    if (!context || !context->paint)
        return;
    std::u16string text;
    if (line < 0) {
        text = modelPartsValueText(partCount_, enabledCount());
    } else if (static_cast<std::uint32_t>(line) < partCount_) {
        // A part without information is drawn with an empty value.
        if (const ModelPartInfo* info = model_->getModelInfo(static_cast<std::uint32_t>(line)))
            text = modelPartTrianglesText(info->triangleCount);
    }
    // The text is placed by its measured width so that it ends at the inset: with a right edge of
    // 300 and a width of 50 it runs from 246 to 296.
    const std::int32_t right = context->right - kValueRightInset;
    const std::int32_t width = context->paint->measureText(text).width;
    context->paint->drawText({right - width, y, right, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
    CellRowItemBase::drawValue(x, y, context, reserved, line);
}

bool ModelPartsItem::hitTestName(PaintPoint local, std::int32_t, std::int32_t line, IPaintContext* paint,
                                 std::int32_t* part, PaintRect* partRect)
{
    // Without a paint context the text cannot be measured and its width counts as 0.
    const std::int32_t width = paint ? paint->measureText(nameText(line)).width : 0;
    const PaintRect text{0, 0, width, kTreeItemRowHeight};
    return hitItemText(text, local, part, partRect);
}

std::int32_t ModelPartsItem::getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    // Besides the header, this turns away lines at or past the part count before the model is
    // asked about them.
    if (line < 0 || static_cast<std::uint32_t>(line) >= partCount_ || !values || !flags)
        return 0;
    const bool enabled = model_->isModelShown(static_cast<std::uint32_t>(line)) != 0;
    cell_ = kPartBoxIcon;
    // One byte holds both the kind of cell and the ticked bit. The state comes straight from the
    // model, not from the cached count.
    flag_ = static_cast<std::uint8_t>(kCellKindStateIcon | (enabled ? kBoxTicked : 0));
    *values = &cell_;
    *flags = &flag_;
    return 1;
}

// Acts on button 1 and cell 0 of a part line only. The header has no box, and a missing hit gives
// no line to act on.
void ModelPartsItem::onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    if (button != 1 || cell != 0 || !hit || hit->line < 0 || blocked())
        return;
    (void)togglePart(static_cast<std::uint32_t>(hit->line));
}

// Asks for the opposite of the part's present state: a hidden part gives true, meaning show. The
// change comes when the queued task runs, so the state must not be taken as changed when this
// returns.
HRESULT ModelPartsItem::togglePart(std::uint32_t part)
{
    if (!services_.queues)
        return E_UNEXPECTED;
    if (part >= partCount_)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createShowSceneModelPartCommand(command.put(), services_, model_.get(), part, model_->isModelShown(part) == 0));
    Holder<ITask> task;
    // The queue takes tasks, so the command must offer that interface too; one that does not is
    // dropped here, before anything is posted.
    VM_RETURN_IF_FAILED(command.queryTo(task));
    return services_.queues->postMainTask(task.get());
}

HRESULT ModelPartsItem::onAppEvent(std::uint32_t code, void* data)
{
    // The event is not checked for its model. A change in another model costs one recount and
    // nothing else.
    if (code == kAppEventModelPartShown) {
        enabledCount_ = -1;
        return S_OK;
    }
    // The second pointer of the event's data is the changed model. It is compared by address, so
    // the event must carry the same interface pointer as the one kept here.
    if (code == kAppEventModelChanged && data && static_cast<void**>(data)[1] == model_.get()) {
        enabledCount_ = -1;
        (void)invalidate();
        return S_OK;
    }
    // S_FALSE tells the caller that the event was not used, which lets it skip a repaint.
    return S_FALSE;
}

} // namespace

HRESULT createModelPartsItem(ApplicationContext& context, IComponentEntry* entry, IModelDocument* model,
                             ITreeItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITreeItem, ModelPartsItem>(out, context, entry, model);
}

} // namespace vm
