// The "Constraints" row of the control-point list: one line per distance
// constraint with its name, status and distances, an enable toggle and a
// delete icon. Control points dropped on a line become its end points.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/frame/tree/control_point_icon_row.h"
#include "applications/frame/tree/control_point_list.h"

#include <cstring>
#include <new>

namespace vm {
namespace {

// Shows the store's distance constraints as lines under one header, where a negative line number
// means the header and lines from 0 up are indices into the store. A refresh has the host evaluate
// the constraints against the error limits and keeps the result in evaluation_, which texts, icons
// and painting then combine with a fresh copy of the constraint read under the store's lock.
// Clicks and drops pass the constraint's id to the host and leave the cached evaluation alone.
// Application events drop that evaluation, so the next refresh makes a new one.
inline constexpr std::uint32_t kEndPointDisabledBits = kFirstEndPointDisabled | kSecondEndPointDisabled;

// An error outranks a warning: with both bits set the result is the error icon. A state with
// neither bit falls through to the notice icon, so callers test for a state of zero themselves.
std::uint32_t groupStateIcon(std::uint32_t flags)
{
    return (flags & kCpRowError) ? kCpIconError : (flags & kCpRowWarning) ? kCpIconWarning : kCpIconNotice;
}

class ConstraintsGroupItem final
    : public TreeItemObject<ConstraintsGroupItem, CpIconRowItem, ITreeItemDragDrop, ITreeItemLineSelection,
                            IAppEventListener, ITreeItemRevealMark, IConstraintsRow> {
public:
    // The limits are loaded through host_, not through the parameter, which has been moved from by
    // then. This depends on host_ being declared before limits_, because members are initialised
    // in declaration order. The host must not be null.
    explicit ConstraintsGroupItem(std::shared_ptr<ControlPointListHost> host)
        : host_(std::move(host)), limits_(host_->loadLimits())
    {
    }

    // ITreeItem
    HRESULT refresh() override;
    // Clears the evaluated mark but leaves the entries in place, so evaluationOf can still return
    // the previous results until refresh calls the host again.
    HRESULT invalidate() override
    {
        evaluation_.evaluated = false;
        return CpIconRowItem::invalidate();
    }
    bool isExpandable() override { return getLineCount() > 0; }
    // Counted in the store at each call, not taken from evaluation_, so after a constraint is
    // added the count can be ahead of the evaluated entries. Without a store the count is 0 and
    // the row is not expandable.
    std::int32_t getLineCount() override
    {
        Holder<IControlPointStore> store = host_->store();
        return store ? static_cast<std::int32_t>(store->getDistanceConstraintCount()) : 0;
    }
    bool isLineSelected(std::int32_t line) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override;

    // ITreeItemDragDrop
    bool canDragLine(std::int32_t line) override { return line >= 0; }
    bool beginLineDrag(std::int32_t) override { return false; }
    // One point replaces or fills one end, two points give both. The kind of the constraint is not
    // looked at here, so dropOnLine can still refuse a drop that this accepts.
    bool canDropOnLine(IUnknown* data, std::int32_t line) override
    {
        Holder<IControlPointSet> points = draggedControlPoints(data);
        return line >= 0 && points && points->count() >= 1 && points->count() <= 2;
    }
    bool dropOnLine(IUnknown* data, std::int32_t line) override;

    // ITreeItemLineSelection
    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override;

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    // IConstraintsRow
    std::vector<CpIcon> stateIcons(std::int32_t line) override;
    std::vector<CpIcon> actionIcons(std::int32_t line) override;
    std::u16string nameText(std::int32_t line) override;
    std::u16string valueText(std::int32_t line) override;
    void clickIcon(bool action, std::int32_t cell, std::int32_t line) override;

private:
    friend class TreeItemObject<ConstraintsGroupItem, CpIconRowItem, ITreeItemDragDrop, ITreeItemLineSelection,
                                IAppEventListener, ITreeItemRevealMark, IConstraintsRow>;
    ~ConstraintsGroupItem() override = default;

    // A copy of constraint `line` (false when there is none).
    bool record(std::int32_t line, DistanceConstraint& out)
    {
        Holder<IControlPointStore> store = host_->store();
        if (!store || line < 0)
            return false;
        // The lock covers the lookup and the copy, since the pointer found refers to the store's
        // own record.
        ControlPointStoreLock lock(store.get());
        const DistanceConstraint* found = store->getDistanceConstraint(static_cast<std::uint32_t>(line));
        if (!found)
            return false;
        out = *found;
        // The copy outlives the lock, so it carries no name pointer. Code that needs the name has
        // to read the store's record under a lock of its own, as nameText does.
        out.name = nullptr;
        return true;
    }
    // Entries are matched to constraints by position, so they must stay in store order. A line
    // beyond the evaluated entries gets a default evaluation instead of an out-of-range read.
    ConstraintEvaluation evaluationOf(std::int32_t line) const
    {
        return line >= 0 && static_cast<std::size_t>(line) < evaluation_.entries.size()
                   ? evaluation_.entries[static_cast<std::size_t>(line)]
                   : ConstraintEvaluation{};
    }
    void drawLineValue(std::int32_t y, TreePaintContext* context, std::int32_t line, std::int32_t left);

    std::shared_ptr<ControlPointListHost> host_;
    ConstraintErrorLimits limits_;
    ConstraintGroupEvaluation evaluation_;
};

HRESULT ConstraintsGroupItem::refresh()
{
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    // The row is marked valid before the evaluation runs, so a failing evaluation is not repeated
    // on each call while the flag stands. The error bits of the previous evaluation go in the same
    // step, or a solved error would stay on the header.
    setFlags((getFlags() | kTreeItemContentValid | kTreeItemLinesPrepared) & ~kCpRowErrorBits);
    invalidateHeight();
    // The limits are an input of the evaluation and have to be in place before the host is called.
    evaluation_.limits = limits_;
    const std::int32_t hr = host_->evaluate(evaluation_);
    // The mask keeps stray bits of errorState out of the tree's own flags. The bits are merged
    // even when the evaluation failed.
    setFlags(getFlags() | (evaluation_.errorState & kCpRowErrorBits));
    return FAILED(hr) ? hr : S_OK;
}

// The order of the cells matters: clickIcon takes cell 0 as the toggle. The header has no toggle,
// just one icon for the state of the whole group, and none at all when no error bit is set.
std::vector<CpIcon> ConstraintsGroupItem::stateIcons(std::int32_t line)
{
    std::vector<CpIcon> icons;
    const std::uint32_t state = getFlags() & kCpRowErrorBits;
    if (line < 0) {
        if (state)
            icons.push_back({groupStateIcon(state), kCpStatePlain, 188});
        return icons;
    }
    DistanceConstraint r{};
    if (!record(line, r))
        return icons;
    const ConstraintEvaluation evaluation = evaluationOf(line);
    const bool distance = (r.kind & kConstraintTypeMask) == 0;
    bool disabled = (r.flags & kConstraintDisabled) != 0;
    // A distance also counts as disabled when the evaluation reports either of its end points
    // disabled, even if its own flag is clear.
    if (distance)
        disabled = disabled || (evaluation.status & kEndPointDisabledBits) != 0;
    // A distance of zero, set or computed, gets a plain icon in place of the toggle, and clickIcon
    // ignores plain icons. If both values are zero, the hint for the set value, 192, wins.
    if (distance && (r.value == 0.0 || evaluation.computedDistance == 0.0)) {
        icons.push_back({kCpIconDisabled, kCpStatePlain, r.value == 0.0 ? 192u : 193u});
        return icons;
    }
    icons.push_back(disabled ? CpIcon{kCpIconDisabled, kCpStateClickable, 183}
                             : CpIcon{kCpIconEnabled, kCpStateOn, 183});
    // While the group is in error, an enabled constraint over a limit shows
    // its own error or warning.
    const std::uint32_t own = disabled || !(state & (kCpRowError | kCpRowWarning))
                                  ? 0
                                  : constraintErrorState(r, evaluation, limits_);
    if (own & (kCpRowError | kCpRowWarning)) {
        // The empty cell separates the toggle from the error icon, which thus stands in cell 2 and
        // gets no reaction from clickIcon.
        icons.push_back({kCpIconEnabled, kCpStateEmpty, 0});
        icons.push_back({(own & kCpRowError) ? kCpIconError : kCpIconWarning, kCpStatePlain, 184});
    }
    return icons;
}

std::vector<CpIcon> ConstraintsGroupItem::actionIcons(std::int32_t line)
{
    // The header has no delete icon, and neither has a line whose constraint can no longer be
    // read.
    DistanceConstraint r{};
    if (line < 0 || !record(line, r))
        return {};
    return {{kCpIconDelete, kCpStateClickable, 170}};
}

void ConstraintsGroupItem::clickIcon(bool action, std::int32_t cell, std::int32_t line)
{
    DistanceConstraint r{};
    // Cell 0 is the one that acts in both columns: the toggle in the name column, the delete icon
    // in the value column. The constraint is looked up again by line, and its id is what goes to
    // the host.
    if (cell != 0 || line < 0 || !record(line, r))
        return;
    if (action) {
        (void)host_->removeConstraint(r.id);
        return;
    }
    // The icons are built again to learn what cell 0 shows now. A plain icon there stands for a
    // zero distance, which cannot be toggled.
    const std::vector<CpIcon> icons = stateIcons(line);
    if (icons.empty() || icons[0].state == kCpStatePlain)
        return;
    // The value is the current disabled flag: the click turns it over.
    (void)host_->setConstraintEnabled(r.id, (r.flags & kConstraintDisabled) != 0);
}

std::u16string ConstraintsGroupItem::nameText(std::int32_t line)
{
    if (line < 0)
        return cpText(7765);
    DistanceConstraint r{};
    Holder<IControlPointStore> store = host_->store();
    if (!store)
        return u"???";
    // The record is read directly, not through record(), because that drops the name. The lock
    // must last until the text is complete.
    ControlPointStoreLock lock(store.get());
    const DistanceConstraint* found = store->getDistanceConstraint(static_cast<std::uint32_t>(line));
    if (!found)
        return u"???";
    char16_t buffer[256];
    const char16_t* name = formatConstraintName(*found, buffer, std::size(buffer), static_cast<std::uint32_t>(line));
    (void)r;
    // The returned string is built before the lock is released and before the local buffer goes,
    // so it does not matter which memory the name points to.
    return name ? name : u"???";
}

std::u16string ConstraintsGroupItem::valueText(std::int32_t line)
{
    if (line < 0) {
        Holder<IControlPointStore> store = host_->store();
        return cpCountText(store ? store->getDistanceConstraintCount() : 0, 7766, 7767, 7768);
    }
    DistanceConstraint r{};
    if (!record(line, r))
        return {};
    ConstraintStatusTexts texts;
    formatConstraintStatus(r, evaluationOf(line), texts);
    std::u16string out;
    // Joins the parts that have text with single spaces. With an empty computed part, for example,
    // the result is the status, one space and the error, not two spaces.
    for (const StatusTextBuilder* part : {&texts.status, &texts.computed, &texts.error}) {
        if (part->length == 0)
            continue;
        out += (out.empty() ? u"" : u" ") + std::u16string(part->text, part->length);
    }
    return out;
}

bool ConstraintsGroupItem::isLineSelected(std::int32_t line)
{
    DistanceConstraint r{};
    Holder<ISelectionSet> set;
    // The order of the tests matters: record fills in r.id before it is looked up, and the set is
    // checked for null before use. A result other than S_OK from the host counts as not selected.
    return line >= 0 && record(line, r) && host_->selectedSet(IConstraintSet::IID_, set.put()) == S_OK && set &&
           set->containsId(static_cast<std::uint32_t>(r.id));
}

void ConstraintsGroupItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                    std::int32_t line)
{
    // The header passes this test, since a negative line is below any count.
    if (!context || !context->paint || (line >= getLineCount()))
        return;
    context->paint->drawText({x, y, context->divider, y + kTreeItemRowHeight}, nameText(line), PaintTextAlign::Left);
    // The icons end at the divider: with the divider at 300 and icons 40 wide they start at 260.
    // They are drawn after the name, whose rectangle also reaches to the divider, so they lie over
    // a long name.
    const CellRow state = nameCellRow(line, context);
    if (state.count > 0) {
        const PaintSize size = getCellRenderer()->measureCellRow(context->paint, state);
        getCellRenderer()->drawCellRow(context->paint, context->divider - size.width, y, state);
    }
}

void ConstraintsGroupItem::drawLineValue(std::int32_t y, TreePaintContext* context, std::int32_t line,
                                         std::int32_t left)
{
    DistanceConstraint r{};
    if (!record(line, r))
        return;
    ConstraintStatusTexts texts;
    formatConstraintStatus(r, evaluationOf(line), texts);
    IPaintContext* paint = context->paint;
    // The paint context is shared with the code that draws next, so its text colour is saved here
    // and put back at the end.
    const std::uint32_t colour = paint->textColour();
    if (!(r.flags & kConstraintDisabled))
        paint->setTextColour(kCpValueColour);
    std::int32_t right = context->right - kCpInset;
    // Laid out from the right edge inwards, so the error comes first and the line still reads
    // status, computed, error as in valueText. If right is 200 and the draw call returns 30, the
    // next part ends at 169. Parts are skipped once right has reached the left limit.
    for (const StatusTextBuilder* part : {&texts.error, &texts.computed}) {
        if (part->length == 0 || right <= left)
            continue;
        right -= cpDrawRight(paint, y, right, std::u16string_view(part->text, part->length)) + 1;
    }
    // The status gets whatever room is left and is the first to go in a narrow column.
    if (texts.status.length > 0 && right > left) {
        paint->setTextColour(kCpAlertColour);
        (void)cpDrawRight(paint, y, right, std::u16string_view(texts.status.text, texts.status.length));
    }
    paint->setTextColour(colour);
}

void ConstraintsGroupItem::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                     std::int32_t line)
{
    if (!context || !context->paint || line >= getLineCount())
        return;
    const CellRow actions = valueCellRow(line, context);
    // Room taken by the action icons at the left of the column. With icons 20 wide and an inset of
    // 4, the texts of a line may not begin a new part once they have reached x + 24.
    const std::int32_t used = actions.count > 0
                                  ? getCellRenderer()->measureCellRow(context->paint, actions).width + kCpInset
                                  : 0;
    if (line < 0)
        (void)cpDrawRight(context->paint, y, context->right - kCpInset, valueText(line));
    else
        drawLineValue(y, context, line, x + used);
    CellRowItemBase::drawValue(x, y, context, 1, line);
}

bool ConstraintsGroupItem::dropOnLine(IUnknown* data, std::int32_t line)
{
    Holder<IControlPointSet> points = draggedControlPoints(data);
    DistanceConstraint r{};
    Holder<IControlPointStore> store = host_->store();
    // The whole kind word: a disabled distance carries its bit above the
    // type field.
    if (line < 0 || !points || !store || !record(line, r) || r.kind != 0)
        return false;
    // The ends are indices of points in the store, with -1 for an end that is not set.
    std::int32_t ends[2] = {r.endpoints[0], r.endpoints[1]};
    for (int j = 0; j < 2; ++j)
        if (r.flags & constraintEndpointUnset(j))
            ends[j] = -1;
    std::int32_t p1 = ends[0];
    std::int32_t p2 = ends[1];
    IdSetIterator it;
    for (points->begin(it); it.node; it.table->next(it)) {
        // The set holds ids while the ends are indices, so each id is translated. One unknown id
        // cancels the whole drop before anything is changed.
        const std::int32_t q = store->findControlPointById(static_cast<std::int32_t>(it.node->key));
        if (q < 0)
            return false;
        // An unset first end is filled first, then an unset second one. When both are set, the
        // second moves to the front and the new point follows: ends 5 and 9 with point 7 dropped
        // become 9 and 7, and a further point 8 makes them 7 and 8.
        if (p1 == -1) {
            p1 = q;
        } else {
            if (p2 >= 0)
                p1 = p2;
            p2 = q;
        }
    }
    // Refuses a constraint from a point to itself and a pair that is unchanged or just swapped.
    // With ends 5 and 9, dropping 9 gives 9 and 9, and dropping 5 gives 9 and 5; both are refused.
    if (p1 == p2 || (p1 == ends[0] && p2 == ends[1]) || (p1 == ends[1] && p2 == ends[0]))
        return false;
    return SUCCEEDED(host_->setConstraintEnds(r.id, p1, p2));
}

// The range runs from first up to but not including end. The header gives S_FALSE and no object,
// and an empty range is an error.
HRESULT ConstraintsGroupItem::getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (first < 0)
        return S_FALSE;
    if (first >= end)
        return E_FAIL;
    Holder<IConstraintSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), GUID{}));
    const std::int32_t last = std::min(end, getLineCount());
    for (std::int32_t i = first; i < last; ++i) {
        DistanceConstraint r{};
        if (record(i, r))
            VM_RETURN_IF_FAILED(set->add(static_cast<std::uint32_t>(r.id)));
    }
    // The caller receives the reference held by kind. On the failure returns above, out stays null
    // and the holders release what was made.
    Holder<ISelectionKind> kind;
    VM_RETURN_IF_FAILED(set.queryTo(kind));
    *out = kind.detach();
    return S_OK;
}

HRESULT ConstraintsGroupItem::onAppEvent(std::uint32_t code, void* data)
{
    bool concerned = false;
    switch (code) {
    // Highlight and selection do not affect the evaluation, so these events report the row as
    // concerned without invalidating it.
    case kCpEventHighlight:
        concerned = host_->highlightIs(IConstraintSet::IID_);
        break;
    case kCpEventSelection: {
        Holder<ISelectionSet> set;
        concerned = host_->selectedSet(IConstraintSet::IID_, set.put()) == S_OK;
        break;
    }
    case kCpEventSetting: {
        const auto* change = static_cast<const SettingChange*>(data);
        // A missing change or key becomes an empty text, which matches neither setting.
        const std::u16string_view key = change && change->key ? change->key : u"";
        if (key == u"DistanceConstraintHardErrorLimit" || key == u"DistanceConstraintSoftErrorLimit") {
            // The new limits must be loaded before the next refresh, which hands limits_ to the
            // evaluation; stateIcons compares against the same copy.
            limits_ = host_->loadLimits();
            (void)invalidate();
            concerned = true;
        }
        break;
    }
    case kCpEventComponent:
    case kCpEventPointsChanged:
    case kCpEventMeasurementAdded:
    case kCpEventMeasurementRemoved:
    case kCpEventMeasurementMoved:
    case kCpEventConstraintAdded:
    case kCpEventConstraintRemoved:
    case kCpEventConstraintEdited:
        (void)invalidate();
        concerned = true;
        break;
    default:
        break;
    }
    return concerned ? S_OK : S_FALSE;
}

} // namespace

HRESULT createConstraintsGroupItem(ITreeItem** out, std::shared_ptr<ControlPointListHost> host)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked before construction because the constructor already calls the host.
    if (!host)
        return E_INVALIDARG;
    auto* item = new (std::nothrow) ConstraintsGroupItem(std::move(host));
    if (!item)
        return E_OUTOFMEMORY;
    // This is the reference that passes to the caller.
    item->AddRef();
    (void)item->invalidate();
    *out = item;
    return S_OK;
}

} // namespace vm
