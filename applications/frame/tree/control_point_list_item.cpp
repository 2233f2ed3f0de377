// The "Control points" row: the two lines that create a point and a
// distance, the constraints row while the store has constraints, and one
// row per control point in store order, rebuilt from the store on every
// refresh with the rows of the points that stay kept.
#include "applications/frame/tree/control_point_list.h"
#include "applications/frame/tree/project_tree.h"

#include <new>
#include <unordered_map>

namespace vm {
namespace {

// Lines count from zero under the header, and the header itself arrives as a negative line. These
// two values must stay in step with the 2 that getLineCount() returns.
inline constexpr std::int32_t kCreateLine = 0;
inline constexpr std::int32_t kCreateDistanceLine = 1;

// Store events mark the content invalid in onAppEvent(), and the next refresh() calls rebuild().
// Drops, activation and painting go through the shared host, so this item holds no copy of the
// store's data beyond its child rows.
class ControlPointListItem final
    : public TreeItemObject<ControlPointListItem, CellRowItemBase, ITreeItemDragDrop, ITreeItemActivation,
                            IAppEventListener, IControlPointTreeRow, ITreeRowPanelProvider> {
public:
    explicit ControlPointListItem(std::shared_ptr<ControlPointListHost> host) : host_(std::move(host)) {}

    // ITreeItem
    HRESULT refresh() override;
    bool isExpandable() override { return true; }
    std::int32_t getLineCount() override { return 2; }
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override;
    // Measures the same text that drawName() paints, so the empty part of the column beside a
    // short name is not a hit. Without a paint context there is nothing to measure with, and the
    // answer is no.
    bool hitTestName(PaintPoint local, std::int32_t, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override
    {
        if (!paint || line > kCreateDistanceLine)
            return false;
        const PaintSize size = paint->measureText(nameText(line));
        return hitItemText({0, 0, size.width, kTreeItemRowHeight}, local, part, partRect);
    }

    // ICellRowSource: the header's error icon.
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        // The icons are held in a member because the caller receives pointers to them.
        // getCellHint() reads the same member, so it answers for the line asked about last.
        cells_.assign(stateIcons(line));
        if (values)
            *values = cells_.values();
        if (flags)
            *flags = cells_.flags();
        return cells_.count();
    }
    std::uint32_t getCellHint(std::int32_t cell) override { return cells_.hint(cell); }

    // ITreeRowPanelProvider: the list shows no panel of its own.
    HRESULT getRowPanel(std::int32_t, IPropertySet**, IPanelListener**, const SettingsRowTable**) override
    {
        return E_FAIL;
    }

    // ITreeItemDragDrop
    bool canDragLine(std::int32_t) override { return false; }
    bool beginLineDrag(std::int32_t) override { return false; }
    // The line is ignored here: the answer depends on whether the data carries measurements, and
    // dropOnLine() then decides by line.
    bool canDropOnLine(IUnknown* data, std::int32_t) override { return static_cast<bool>(draggedMeasurements(data)); }
    bool dropOnLine(IUnknown* data, std::int32_t line) override
    {
        Holder<IMeasurementSet> set = draggedMeasurements(data);
        if (!set)
            return false;
        if (line == kCreateDistanceLine)
            return true;
        if (line == kCreateLine)
            return SUCCEEDED(host_->createPointFromMeasurements(set.get()));
        return line < 0 && SUCCEEDED(host_->splitMeasurements(set.get()));
    }

    // ITreeItemActivation
    HRESULT activateLine(std::int32_t line) override;

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    std::vector<CpIcon> stateIcons(std::int32_t line);
    std::u16string nameText(std::int32_t line) const
    {
        return line < 0                      ? cpText(7747)
               : line == kCreateLine         ? cpText(7748)
               : line == kCreateDistanceLine ? cpText(7749)
                                             : u"";
    }

private:
    // The destructor is private, so code elsewhere cannot delete an item that is still referenced.
    // The base template needs this friendship to reach it.
    friend class TreeItemObject<ControlPointListItem, CellRowItemBase, ITreeItemDragDrop, ITreeItemActivation,
                                IAppEventListener, IControlPointTreeRow, ITreeRowPanelProvider>;
    ~ControlPointListItem() override = default;

    HRESULT rebuild();

    std::shared_ptr<ControlPointListHost> host_;
    CpIconCells cells_;
};

HRESULT ControlPointListItem::refresh()
{
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    // Both flags go up before rebuild() runs and stay up whatever it returns. Until the content
    // flag is cleared again, further calls leave at the test above.
    setFlags(getFlags() | kTreeItemContentValid | kTreeItemLinesPrepared);
    return rebuild();
}

// Collects the present children by id, empties the list, then adds rows back in store order. With
// rows 7, 9 and a store holding 9, 12, row 9 is reused, 12 is created and 7 is released with the
// map.
HRESULT ControlPointListItem::rebuild()
{
    Holder<IControlPointStore> store = host_->store();
    const std::uint32_t points = store ? store->getControlPointCount() : 0;
    const std::uint32_t constraints = store ? store->getDistanceConstraintCount() : 0;
    // Taken before the list is emptied, since the height check at the end compares against it.
    const std::int32_t before = getChildCount();
    // These holders keep the old rows alive while truncateChildren(0) drops them from the tree.
    // Without them there would be nothing left to add back.
    Holder<ITreeItem> constraintsRow;
    std::unordered_map<std::int32_t, Holder<ITreeItem>> rows;
    for (std::int32_t i = 0; i < before; ++i) {
        Holder<ITreeItem> child;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
            continue;
        // The constraints row is looked for in first place, where this method puts it, and is
        // recognised by its reveal mark instead of an id.
        if (i == 0 && constraints > 0 && borrowInterface<ITreeItemRevealMark>(child.get()))
            constraintsRow = child;
        else if (ITreeItemId* id = borrowInterface<ITreeItemId>(child.get()))
            rows.emplace(id->getItemId(), child);
    }
    VM_RETURN_IF_FAILED(truncateChildren(0));
    bool created = false;
    if (constraints > 0) {
        if (!constraintsRow) {
            VM_RETURN_IF_FAILED(createConstraintsGroupItem(constraintsRow.put(), host_));
            // Expansion is set on a new row alone; a reused row is the same object and keeps what
            // the user chose.
            constraintsRow->setExpanded(true);
            created = true;
        }
        VM_RETURN_IF_FAILED(addChild(constraintsRow.get()));
    }
    // A missing store gives zero points, so the loop body runs with a store present.
    for (std::uint32_t i = 0; i < points; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        // A null point has no id to look up, so it takes the creating branch and is handed over by
        // its index.
        auto found = point ? rows.find(point->id) : rows.end();
        Holder<ITreeItem> row;
        if (found != rows.end()) {
            row = found->second;
        } else {
            VM_RETURN_IF_FAILED(createControlPointItem(row.put(), host_, i));
            // New rows show their lines.
            row->setExpanded(true);
            created = true;
        }
        VM_RETURN_IF_FAILED(addChild(row.get()));
    }
    // A kept or merely reordered set leaves the height alone. The created flag is needed beside
    // the count: removing one point and adding another leaves the count equal although a row is
    // new.
    if (created || getChildCount() != before)
        invalidateHeight();
    return S_OK;
}

// Sums up the children's error bits for the header, so that a problem stays visible when the rows
// are out of sight. Without such bits the result is empty and no icon is drawn.
std::vector<CpIcon> ControlPointListItem::stateIcons(std::int32_t line)
{
    if (line >= 0)
        return {};
    std::uint32_t state = 0;
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (SUCCEEDED(getChild(static_cast<std::uint32_t>(i), child.put())) && child)
            state |= child->getFlags() & kCpRowErrorBits;
    }
    if (!state)
        return {};
    // The most severe level wins: one child with a warning and another with an error give the
    // error icon.
    const std::uint32_t image = (state & kCpRowError)     ? kCpIconError
                                : (state & kCpRowWarning) ? kCpIconWarning
                                                          : kCpIconNotice;
    return {{image, kCpStatePlain, 169}};
}

void ControlPointListItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                    std::int32_t line)
{
    if (!context || !context->paint || line > kCreateDistanceLine)
        return;
    IPaintContext* paint = context->paint;
    const std::uint32_t colour = paint->textColour();
    // The two create lines are drawn in a halved colour to set them apart from real content. The
    // old colour is put back before the icon is drawn, as the paint context is shared with other
    // rows.
    if (line >= 0)
        paint->setTextColour(halvedColour(colour));
    paint->drawText({x, y, context->divider, y + kTreeItemRowHeight}, nameText(line), PaintTextAlign::Left);
    paint->setTextColour(colour);
    const CellRow state = nameCellRow(line, context);
    if (state.count > 0) {
        const PaintSize size = getCellRenderer()->measureCellRow(paint, state);
        // Icons end at the divider: with the divider at 200 and a strip 16 wide, drawing starts at
        // 184.
        getCellRenderer()->drawCellRow(paint, context->divider - size.width, y, state);
    }
}

void ControlPointListItem::drawValue(std::int32_t, std::int32_t y, TreePaintContext* context, std::int32_t,
                                     std::int32_t line)
{
    if (!context || !context->paint || line > kCreateDistanceLine)
        return;
    IPaintContext* paint = context->paint;
    const std::uint32_t colour = paint->textColour();
    std::u16string text;
    if (line < 0) {
        Holder<IControlPointStore> store = host_->store();
        // The count is read from the store at paint time, not from the child rows, and a missing
        // store counts as zero.
        text = cpCountText(store ? store->getControlPointCount() : 0, 7750, 7751, 7752);
    } else {
        paint->setTextColour(halvedColour(colour));
        text = cpText(line == kCreateLine ? 7753 : 7754);
    }
    (void)cpDrawRight(paint, y, context->right - kCpInset, text);
    paint->setTextColour(colour);
}

HRESULT ControlPointListItem::activateLine(std::int32_t line)
{
    if (line == kCreateLine)
        return host_->addControlPoint();
    // The header and unknown lines have no action, which S_FALSE reports without an error.
    if (line != kCreateDistanceLine)
        return S_FALSE;
    // The new distance starts with nothing chosen: both ends hold -1 and both values 0.0. The
    // flags below repeat this for the ends and the first value, so a reader can tell an unset
    // value from a real zero.
    DistanceConstraint record{};
    record.kind = 0;
    for (std::int32_t& end : record.endpoints)
        end = -1;
    record.value = 0.0;
    record.secondValue = 0.0;
    record.name = nullptr;
    record.flags = kConstraintFirstValueUnset | constraintEndpointUnset(0) | constraintEndpointUnset(1);
    return host_->addConstraint(record);
}

// S_OK means that this item or a child reacted, S_FALSE that none did. The item handles the event
// first and then passes it on to its children, whatever the code was.
HRESULT ControlPointListItem::onAppEvent(std::uint32_t code, void* data)
{
    HRESULT answer = S_FALSE;
    switch (code) {
    case kCpEventSelectionKind:
        if (data && *static_cast<const GUID*>(data) == IControlPointSet::IID_)
            answer = S_OK;
        break;
    case kCpEventHighlight:
        if (host_->highlightIs(IControlPointSet::IID_))
            answer = S_OK;
        break;
    case kCpEventSelection: {
        Holder<ISelectionSet> set;
        // Compared with S_OK exactly, so a success code such as S_FALSE does not count as a
        // selection.
        if (host_->selectedSet(IControlPointSet::IID_, set.put()) == S_OK)
            answer = S_OK;
        break;
    }
    // Each change to points or constraints ends in the same invalidation; the rows themselves are
    // brought up to date by refresh().
    case kCpEventPointAdded:
    case kCpEventPointRemoved:
    case kCpEventPointsChanged:
    case kCpEventConstraintAdded:
    case kCpEventConstraintRemoved:
    case kCpEventConstraintEdited:
        (void)invalidate();
        answer = S_OK;
        break;
    default:
        break;
    }
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
            continue;
        IAppEventListener* listener = borrowInterface<IAppEventListener>(child.get());
        if (!listener)
            continue;
        const HRESULT hr = listener->onAppEvent(code, data);
        // A failing child ends the loop, and the children after it do not get the event.
        VM_RETURN_IF_FAILED(hr);
        if (hr == S_OK)
            answer = S_OK;
    }
    return answer;
}

} // namespace

HRESULT createControlPointListItem(ITreeItem** out, std::shared_ptr<ControlPointListHost> host)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host)
        return E_INVALIDARG;
    auto* item = new (std::nothrow) ControlPointListItem(std::move(host));
    if (!item)
        return E_OUTOFMEMORY;
    // This reference passes to the caller through out, so the caller has to release it.
    item->AddRef();
    item->setFlags(item->getFlags() | kTreeItemChildrenFirst);
    // The list starts open and invalid, so that the first refresh() builds its rows.
    item->setExpanded(true);
    (void)item->invalidate();
    *out = item;
    return S_OK;
}

} // namespace vm
