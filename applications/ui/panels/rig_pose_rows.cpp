/*
 * Builds the rows shown for a rig's poses, the object behind the import link, and a wrapper that
 * puts such a row into a settings grid. The row index steers nearly everything: negative is the
 * definition row, otherwise it picks a camera of the rig. A click ends either in the import
 * target, which hands the rig of its first slot to the stored action, or in the broadcast callback
 * with a pointer to the selection. Pose kinds are read from the rig whenever a row draws or is
 * asked for its text, while the grid wrapper keeps its text until refreshed.
 */
#include "applications/ui/panels/rig_pose_rows.h"

#include <new>
#include <string_view>

namespace vm {

namespace {

constexpr std::uint32_t kRigDefinitionText = 7785;
constexpr std::uint32_t kRelativePoseText = 7786;
constexpr std::uint32_t kUnknownPoseText = 7787;
constexpr std::uint32_t kExactPoseText = 7788;
constexpr std::uint32_t kDraftPoseText = 7789;
constexpr std::uint32_t kReferencePoseText = 7790;
constexpr std::uint32_t kImportLinkText = 7791;

constexpr std::uint32_t kExactPoseBit = 0x100;
// Includes the exact bit (0x700 = 0x100 + 0x200 + 0x400), so the exact test has to come before the
// test against this mask.
constexpr std::uint32_t kPoseKindBits = 0x700;

std::u16string importLinkText() { return rowString(kImportLinkText, u"Import"); }

std::int32_t textWidth(IPaintContext* paint, std::u16string_view text)
{
    return paint ? paint->measureText(text).width : 0;
}

// The pose-import row object: the record, the two slots and the import.
class PoseImportRow final : public ComObject<PoseImportRow, IPoseImportRow> {
public:
    HRESULT init(const PoseImportRecord& record, IUnknown* first, IUnknown* second, PoseImportAction action)
    {
        if (!action)
            return E_INVALIDARG;
        // record_ starts with null objects, so nothing is released here. The copy takes its own
        // references, and the caller's record stays the caller's to look after.
        assignValueRecord(&record_, &record);
        slots_[0] = Holder<IUnknown>(first);
        slots_[1] = Holder<IUnknown>(second);
        action_ = std::move(action);
        return S_OK;
    }

    HRESULT runImport() override
    {
        Holder<IRigDefinition> rig;
        // The slot is a plain IUnknown, so the rig interface is queried at each run. A query that
        // succeeds but leaves a null pointer is refused like a failed one.
        if (!slots_[0] ||
            FAILED(slots_[0]->QueryInterface(IRigDefinition::IID_, reinterpret_cast<void**>(rig.put()))) || !rig)
            return E_FAIL;
        // The local holder keeps the rig referenced for the whole action, and the action's result
        // is passed on unchanged.
        return action_(rig.get());
    }

    HRESULT getValueRecord(PoseImportRecord* out) override
    {
        if (!out)
            return E_POINTER;
        *out = PoseImportRecord{};
        // The output is blanked beforehand because assignValueRecord releases the objects its
        // target holds, which would be garbage in an uninitialised record. References the caller
        // still had in there are overwritten, not released, so a reused record has to be cleared
        // first.
        assignValueRecord(out, &record_);
        return S_OK;
    }

    HRESULT getSlot(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= 2)
            return E_INVALIDARG;
        if (!slots_[index])
            return E_FAIL;
        *out = Holder<IUnknown>(slots_[index].get()).detach();
        return S_OK;
    }

private:
    friend class ComObject<PoseImportRow, IPoseImportRow>;
    // The record holds raw counted pointers and has no destructor of its own, so its two
    // references are released here. The slots release theirs through their holders.
    ~PoseImportRow() override { clearValueRecord(&record_); }

    PoseImportRecord record_;
    Holder<IUnknown> slots_[2];
    PoseImportAction action_;
};

class RigPoseRow final : public TreeItemObject<RigPoseRow, TreeItemBase, IRigPoseRow> {
public:
    HRESULT init(IRigDefinition* rig, std::int32_t index, RigPoseBroadcast broadcast)
    {
        // The sign is tested before the cast, since -1 as an unsigned number would exceed any
        // camera count. With 3 cameras, indices 0 to 2 and every negative one pass, and 3 is
        // refused.
        if (!rig || (index >= 0 && static_cast<std::uint32_t>(index) >= rig->getRigCameraCount()))
            return E_INVALIDARG;
        rig_ = Holder<IRigDefinition>(rig);
        // Folds all negative indices into -1, so rowIndex() reports one value for the definition
        // row.
        index_ = index < 0 ? -1 : index;
        broadcast_ = std::move(broadcast);
        label_ = rigPoseRowLabel(index_);
        return S_OK;
    }

    // --- IRigPoseRow ---
    std::int32_t rowIndex() override { return index_; }

    HRESULT setImportTarget(IPoseImportRow* target) override
    {
        if (!target)
            return E_INVALIDARG;
        target_ = Holder<IPoseImportRow>(target);
        return S_OK;
    }

    HRESULT runAction(bool flag) override
    {
        // S_FALSE passes SUCCEEDED, so a caller testing only that sees a row without an action as
        // handled.
        if (flag || index_ >= 0)
            return S_FALSE;
        return target_ ? target_->runImport() : E_FAIL;
    }

    bool layoutQuery(std::int32_t column, std::int32_t* first, std::int32_t* second) override
    {
        if (column >= 0)
            return false;
        if (first)
            *first = kRigPoseLayoutFirst;
        if (second)
            *second = kRigPoseLayoutSecond;
        return true;
    }

    HRESULT click() override
    {
        GUID rig{};
        VM_RETURN_IF_FAILED(rig_->getRigId(&rig));
        // Checked after the GUID is read, so an unreadable rig is reported as a failure even when
        // no callback is set.
        if (!broadcast_)
            return S_FALSE;
        if (index_ < 0) {
            broadcast_(kAppEventRigDefinitionSelected, &rig);
        } else {
            // Both the selection and the GUID live on this stack frame. A callback that works
            // later must copy the data before it returns.
            RigCameraPoseSelection selection{rig, index_};
            broadcast_(kAppEventRigCameraPoseSelected, &selection);
        }
        return S_OK;
    }

    std::u16string valueText() override
    {
        if (index_ < 0)
            return importLinkText();
        const std::u16string kind = rigPoseKindText(poseFlags());
        // Camera 0 is the reference: it reads "reference exact" where camera 1 with the same flags
        // reads "exact".
        return index_ == 0 ? rigPoseReferenceText() + u" " + kind : kind;
    }

    // --- ITreeItem ---
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        drawItemName(context, x, y, line, label_);
    }

    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        if (line != -1 || !context || !context->paint)
            return;
        IPaintContext* paint = context->paint;
        if (index_ < 0) {
            const PaintRect link = linkRect(paint).offset(x, y);
            paint->drawText(link, importLinkText(), PaintTextAlign::Left);
            return;
        }
        const std::u16string kind = rigPoseKindText(poseFlags());
        // Laid out from the right edge leftwards. With the edge at 200, a kind 30 wide covers 170
        // to 200; the reference mark then ends at 165, and at 50 wide it starts at 115.
        const std::int32_t kindLeft = context->right - textWidth(paint, kind);
        paint->drawText({kindLeft, y, context->right, y + kTreeItemRowHeight}, kind, PaintTextAlign::Left);
        if (index_ != 0)
            return;
        const std::u16string reference = rigPoseReferenceText();
        const std::int32_t referenceRight = kindLeft - kRigPoseTextGap;
        // The paint context is shared with whatever is drawn next, so the text colour is saved
        // here and put back after the mark.
        const std::uint32_t before = paint->textColour();
        paint->setTextColour(deviceColourToRgb(kRigPoseReferenceColour));
        paint->drawText({referenceRight - textWidth(paint, reference), y, referenceRight, y + kTreeItemRowHeight},
                        reference, PaintTextAlign::Left);
        paint->setTextColour(before);
    }

    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        if (line != -1)
            return false;
        // Without a paint context the label cannot be measured, and the full given width counts as
        // its text.
        const std::int32_t labelWidth = paint ? textWidth(paint, label_) : width;
        return hitItemText({0, 0, labelWidth, kTreeItemRowHeight}, local, part, partRect);
    }

    bool hitTestValue(PaintPoint local, std::int32_t, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                      PaintRect* partRect) override
    {
        if (line != -1 || index_ >= 0 || !paint)
            return false;
        // Uses the same rectangle as drawValue, there shifted by the drawing origin, so the
        // clickable area stays on the drawn link.
        const PaintRect link = linkRect(paint);
        if (!link.contains(local.x, local.y))
            return false;
        if (part)
            *part = kRigPoseImportLinkPart;
        if (partRect)
            *partRect = link;
        return true;
    }

    bool onMouseAction(std::int32_t action, std::uint32_t, PaintPoint, TreeHitInfo* hit) override
    {
        if (action != kTreeMouseLeftClick)
            return false;
        // hitTestValue reports this part for the definition row alone, so a pose row does not get
        // here through its own hit test. A failed import, or a missing target, makes the action
        // count as not handled.
        if (hit && hit->part == kRigPoseImportLinkPart)
            return SUCCEEDED(runAction(false));
        return SUCCEEDED(click());
    }

private:
    friend class TreeItemObject<RigPoseRow, TreeItemBase, IRigPoseRow>;
    ~RigPoseRow() override = default;

    // The link's rectangle from the value column's origin: after the
    // label's measured width and the gap, 15 pixels high.
    PaintRect linkRect(IPaintContext* paint) const
    {
        // A label measuring 70 puts the link's left edge at 75. Label and link text are measured
        // anew at each call, so the link follows the font of the given context.
        const std::int32_t left = textWidth(paint, label_) + kRigPoseTextGap;
        return {left, 0, left + textWidth(paint, importLinkText()), kTreeItemRowHeight};
    }

    // Valid for a pose row only: index_ -1 would be cast to a huge camera number, so callers deal
    // with the definition row first. A camera that cannot be read yields 0, which shows as
    // "unknown".
    std::uint32_t poseFlags() const
    {
        RigCamera camera{};
        return SUCCEEDED(rig_->getRigCamera(static_cast<std::uint32_t>(index_), &camera)) ? camera.priorFlags : 0;
    }

    Holder<IRigDefinition> rig_;
    // Checked against the camera count in init and not again, so a later read of the camera may
    // still fail.
    std::int32_t index_ = -1;
    RigPoseBroadcast broadcast_;
    // Empty until setImportTarget is called; until then the link's action returns E_FAIL.
    Holder<IPoseImportRow> target_;
    std::u16string label_;
};

} // namespace

std::u16string rigPoseRowLabel(std::int32_t index)
{
    if (index < 0)
        return rowString(kRigDefinitionText, u"Rig definition");
    std::u16string text = rowString(kRelativePoseText, u"Relative pose $(index)");
    constexpr std::u16string_view kPlace = u"$(index)";
    const std::size_t at = text.find(kPlace);
    const std::string digits = std::to_string(index);
    const std::u16string number(digits.begin(), digits.end());
    // A text without the placeholder still gets its number, added at the end, so the rows remain
    // distinguishable.
    if (at == std::u16string::npos)
        return text + u" " + number;
    // Index 2 turns "Relative pose $(index)" into "Relative pose 2". Numbers start at 0, so the
    // first camera is "Relative pose 0".
    return text.replace(at, kPlace.size(), number);
}

std::u16string rigPoseKindText(std::uint32_t flags)
{
    // Flags 0x300 give "exact" although a draft bit is set too; 0x200 or 0x400 alone gives
    // "draft", and 0x800 lies outside the mask and gives "unknown".
    if (flags & kExactPoseBit)
        return rowString(kExactPoseText, u"exact");
    if (flags & kPoseKindBits)
        return rowString(kDraftPoseText, u"draft");
    return rowString(kUnknownPoseText, u"unknown");
}

std::u16string rigPoseReferenceText() { return rowString(kReferencePoseText, u"reference"); }

void assignValueRecord(PoseImportRecord* target, const PoseImportRecord* source)
{
    if (!target || !source || target == source)
        return;
    // The old pointers are set aside because the loops below overwrite them before they may be
    // released.
    IUnknown* kept[2] = {target->objects[0], target->objects[1]};
    for (int i = 0; i < 4; ++i)
        target->values[i] = source->values[i];
    for (int i = 0; i < 2; ++i) {
        target->objects[i] = source->objects[i];
        if (target->objects[i])
            target->objects[i]->AddRef();
    }
    // Released after the new references are taken: a shared object
    // survives the copy.
    for (IUnknown* old : kept)
        if (old)
            old->Release();
}

void clearValueRecord(PoseImportRecord* record)
{
    if (!record)
        return;
    // Assigning an empty record does both jobs at once: it zeroes the numbers and pointers and
    // releases the old objects.
    const PoseImportRecord empty;
    assignValueRecord(record, &empty);
}

HRESULT createPoseImportRow(IPoseImportRow** out, const PoseImportRecord& record, IUnknown* first, IUnknown* second,
                            PoseImportAction action)
{
    return createObject<IPoseImportRow, PoseImportRow>(out, record, first, second, std::move(action));
}

HRESULT createRigPoseRow(ITreeItem** out, IRigDefinition* rig, std::int32_t index, RigPoseBroadcast broadcast)
{
    return createObject<ITreeItem, RigPoseRow>(out, rig, index, std::move(broadcast));
}

RigPoseGridRow::RigPoseGridRow(ITreeItem* item) : PropertyRow({}, {}), item_(item)
{
    setMixed(false);
    setEditable(false);
    // row_ is a plain pointer into the object that item_ keeps alive, so it must not be used
    // beyond item_. It stays null if the item does not offer the interface, and the row is then
    // blank and ignores clicks.
    if (item_)
        row_ = borrowInterface<IRigPoseRow>(item_.get());
    if (row_)
        setName(rigPoseRowLabel(row_->rowIndex()));
    refreshTexts();
}

// Only the cached text changes here; the grid is not told to redraw, which is left to the caller.
void RigPoseGridRow::refreshTexts() { valueText_ = row_ ? row_->valueText() : std::u16string(); }

bool RigPoseGridRow::click(RowClickPart part)
{
    if (!row_)
        return false;
    // Only the value part of the definition row leads to the import. A click on its name announces
    // the rig instead, as the item itself does for a click beside the link.
    if (part == RowClickPart::Value && row_->rowIndex() < 0)
        return SUCCEEDED(row_->runAction(false));
    return SUCCEEDED(row_->click());
}

} // namespace vm
