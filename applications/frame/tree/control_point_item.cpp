// The row of one control point: its header with the point's name, toggle,
// type and error icons and image count, and one line per image that
// measures it, defined and suggested measurements together, sorted by
// image.
#include "applications/frame/tree/control_point_icon_row.h"
#include "applications/frame/tree/control_point_list.h"
#include "applications/frame/tree/input_group_item.h"
#include "applications/frame/tree/project_tree.h"
#include "applications/frame/tree/view_slot_markers.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vm {
namespace {

// Keeps a point's id as its lasting identity and its store index as a position that is looked up
// again when points come or go; an index of -1 makes the row show nothing and do nothing. A
// refresh copies the point's measurements into rows_, from which the image lines take their texts,
// icons and selection, while the header reads the point itself under the store's lock. Clicks,
// drops and activations are passed to the host by id. Events either renew the index or the editor
// views, or invalidate the row so that the measurements are read again.
class ControlPointItem final
    : public TreeItemObject<ControlPointItem, CpIconRowItem, ITreeItemId, ITreeItemDragDrop, ITreeItemLineSelection,
                            ITreeItemActivation, IAppEventListener, IControlPointRow, ITreeRowPanelProvider> {
public:
    ControlPointItem(std::shared_ptr<ControlPointListHost> host, std::uint32_t index) : host_(std::move(host))
    {
        // Fixes just the identity of the row; the measurements come with the first refresh. If
        // there is no store or no point at this index, both members stay at -1.
        Holder<IControlPointStore> store = host_->store();
        const ControlPoint* point = store ? store->controlPointAt(index) : nullptr;
        if (point) {
            id_ = point->id;
            index_ = static_cast<std::int32_t>(index);
        }
    }

    // ITreeItem
    HRESULT refresh() override;
    // Before a refresh has filled rows_ there are no lines, so the row is not expandable either.
    bool isExpandable() override { return index_ >= 0 && !rows_.empty(); }
    std::int32_t getLineCount() override { return index_ >= 0 ? static_cast<std::int32_t>(rows_.size()) : 0; }
    bool isLineSelected(std::int32_t line) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override;

    // ITreeItemId
    std::int32_t getItemId() override { return id_; }

    // ITreeItemDragDrop
    bool canDragLine(std::int32_t) override { return index_ >= 0; }
    bool beginLineDrag(std::int32_t) override { return false; }
    // The line does not matter, because dropped measurements go to the point as a whole, whether
    // they land on its header or on an image line.
    bool canDropOnLine(IUnknown* data, std::int32_t) override
    {
        return index_ >= 0 && static_cast<bool>(draggedMeasurements(data));
    }
    bool dropOnLine(IUnknown* data, std::int32_t) override
    {
        Holder<IMeasurementSet> set = draggedMeasurements(data);
        return index_ >= 0 && set && SUCCEEDED(host_->transferMeasurements(set.get(), id_));
    }

    // ITreeItemLineSelection
    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override;

    // ITreeItemActivation
    HRESULT activateLine(std::int32_t line) override;

    // ITreeRowPanelProvider: no row of a point has a panel of its own here
    // (its panels follow the selection).
    HRESULT getRowPanel(std::int32_t line, IPropertySet**, IPanelListener**, const SettingsRowTable**) override
    {
        // The sign is tested before the cast, as a negative line would turn into a huge index. The
        // header and existing lines give E_FAIL, a line past the end E_INVALIDARG.
        return line >= 0 && static_cast<std::size_t>(line) >= rows_.size() ? E_INVALIDARG : E_FAIL;
    }

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    // IControlPointRow
    std::int32_t pointIndex() override { return index_; }
    // Hands out the live vector, so the reference shows other contents, and its elements move,
    // after the next refresh.
    const std::vector<CpMeasurementRow>& rows() override { return rows_; }
    std::vector<CpIcon> stateIcons(std::int32_t line) override;
    std::vector<CpIcon> actionIcons(std::int32_t line) override;
    std::u16string nameText(std::int32_t line) override;
    std::u16string valueText(std::int32_t line) override;
    void clickIcon(bool action, std::int32_t cell, std::int32_t line) override;

private:
    friend class TreeItemObject<ControlPointItem, CpIconRowItem, ITreeItemId, ITreeItemDragDrop, ITreeItemLineSelection,
                                ITreeItemActivation, IAppEventListener, IControlPointRow, ITreeRowPanelProvider>;
    ~ControlPointItem() override = default;

    // Makes the hit tests of the base class fail for a row without a point.
    bool showsRow() const override { return index_ >= 0; }
    // The bounds check that comes before indexing rows_ with a line. It is false for the header
    // too, so callers that accept the header test for a negative line separately.
    bool isRow(std::int32_t line) const { return line >= 0 && static_cast<std::size_t>(line) < rows_.size(); }
    // The point under the store's lock (the caller holds it); null when
    // it is gone.
    const ControlPoint* point(IControlPointStore* store) const
    {
        return store && index_ >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index_)) : nullptr;
    }
    // Brings the row to the state of a point without measurements, including the error flags that
    // the header shows. The id and the index stay as they are.
    void empty()
    {
        rows_.clear();
        definedCount_ = 0;
        distance_ = -1.0f;
        setFlags(getFlags() & ~(kCpRowError | kCpRowWarning));
    }
    HRESULT readRows(IControlPointStore* store, const ControlPoint& point);
    void readDistance(const ControlPoint& point, bool georeferenced);
    // The view must show this very point in this image; the same image open for another point does
    // not count. The first matching slot wins, and -1 means that no view shows it.
    std::int32_t viewSlotShowing(std::uint32_t image) const
    {
        for (std::int32_t slot = 0; slot < 4; ++slot)
            if (views_[slot].image == image && views_[slot].pointId == static_cast<std::uint32_t>(id_))
                return slot;
        return -1;
    }
    void drawLineName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line);

    std::shared_ptr<ControlPointListHost> host_;
    // Set in the constructor and not changed afterwards. Lookups and calls to the host go by this
    // id, since an index can shift when other points are added or removed.
    std::int32_t id_ = -1;
    std::int32_t index_ = -1;
    // Number of defined measurements, without suggestions. The header's count text uses it, so it
    // can be smaller than the number of lines.
    std::uint32_t definedCount_ = 0;
    std::vector<CpMeasurementRow> rows_;
    // Distance between the computed and the given position. Negative means that there is none to
    // show, whereas 0 is drawn.
    float distance_ = -1.0f;
    // Copy of what the editor's four views show, renewed by refresh and by the editor tool event,
    // and used for the view markers and for validating a suggestion.
    CpEditorView views_[4];
};

HRESULT ControlPointItem::refresh()
{
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    // Marked valid first, so a refresh that fails is not tried again while the flag stands.
    setFlags(getFlags() | kTreeItemContentValid | kTreeItemLinesPrepared);
    // Emptied before the first early return, so a failed refresh leaves no rows or error flags of
    // an earlier state behind.
    empty();
    invalidateHeight();
    Holder<IControlPointStore> store = host_->store();
    if (!store || index_ < 0)
        return E_UNEXPECTED;
    // What the application says is read before the store is locked.
    host_->editorViews(views_);
    const bool georeferenced = host_->componentGeoreferenced();
    ControlPointStoreLock lock(store.get());
    // The index is looked up under the same lock as the read that follows, so both refer to the
    // same state of the store.
    index_ = store->findControlPointById(id_);
    const ControlPoint* found = point(store.get());
    if (!found)
        return E_UNEXPECTED;
    readDistance(*found, georeferenced);
    const HRESULT hr = readRows(store.get(), *found);
    // Rows may have been added before the failure, and the distance is already set; both are
    // withdrawn.
    if (FAILED(hr))
        empty();
    return hr;
}

void ControlPointItem::readDistance(const ControlPoint& point, bool georeferenced)
{
    // A point that is not triangulated, a tie point, or a component without georeference keeps the
    // -1 set by empty(), so no distance is drawn.
    if (!point.triangulated || point.type == kControlPointTie || !georeferenced)
        return;
    const double* a = point.localPosition;
    const double* b = point.measurements ? point.measurements->position : nullptr;
    // The fourth component is the divisor of the other three, so a zero there has no position to
    // compare. Such a case, or a missing measurement list, gives a distance of 0.
    if (!b || a[3] == 0.0 || b[3] == 0.0) {
        distance_ = 0.0f;
        return;
    }
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        // Both positions are divided by their fourth component first. For example, (2, 4, 6, 2) is
        // the point (1, 2, 3), and its distance from (1, 2, 0, 1) is 3.
        const double d = a[k] / a[3] - b[k] / b[3];
        sum += d * d;
    }
    distance_ = static_cast<float>(std::sqrt(sum));
}

HRESULT ControlPointItem::readRows(IControlPointStore* store, const ControlPoint& point)
{
    // The defined list has to come first, because definedCount_ is taken from the size of rows_
    // after the first pass.
    const PointMeasurementList* lists[2] = {point.measurements, point.suggested};
    std::uint32_t bits = 0;
    for (int kind = 0; kind < 2; ++kind) {
        const PointMeasurementList* list = lists[kind];
        const bool defined = kind == 0;
        for (std::uint32_t e = 0; list && e < list->count; ++e) {
            const PointMeasurementEntry& entry = list->entries()[e];
            std::uint32_t n = 0;
            const ImageMeasurement* array = store->getImageMeasurements(entry.inputId, &n, !defined);
            // An entry refers to a measurement by its position in the image's array. If one does
            // not fit, the lists disagree and the row shows no measurements at all, rather than
            // some of them; this still counts as success.
            if (!array || entry.twinIndex >= n) {
                empty();
                return S_OK;
            }
            // The error starts at -1, which stands for no error known. It is replaced when the
            // point is triangulated.
            CpMeasurementRow row{entry.inputId, array[entry.twinIndex].id, -1.0f, defined};
            if (point.triangulated) {
                row.error = store->measurementReprojectionError(list, e);
                // Suggestions get an error value as well but do not raise the error flags of the
                // row.
                if (defined)
                    bits |= cpErrorBits(row.error);
            }
            rows_.push_back(row);
        }
        if (defined)
            definedCount_ = static_cast<std::uint32_t>(rows_.size());
    }
    // Building a heap and sorting it orders the rows by image in place. The sort is not stable, so
    // the order of two rows with the same image is not defined. Both calls must use the same
    // comparison.
    std::make_heap(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.image < b.image; });
    std::sort_heap(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.image < b.image; });
    // Adding the bits is enough, because refresh has cleared the earlier ones through empty().
    setFlags(getFlags() | bits);
    return S_OK;
}

std::vector<CpIcon> ControlPointItem::stateIcons(std::int32_t line)
{
    std::vector<CpIcon> icons;
    if (index_ < 0)
        return icons;
    if (line < 0) {
        // The header's icons come from the point as it is now, not from the last refresh, so the
        // store is locked for the whole branch.
        Holder<IControlPointStore> store = host_->store();
        if (!store)
            return icons;
        ControlPointStoreLock lock(store.get());
        const ControlPoint* p = point(store.get());
        if (!p)
            return icons;
        // Starts as a clickable disabled toggle and becomes an enabled one if the measurement list
        // has its flag set.
        CpIcon toggle{kCpIconDisabled, kCpStateClickable, 161};
        if (p->measurements && (p->measurements->flags & kMeasurementListEnabled))
            toggle = {kCpIconEnabled, kCpStateOn, 160};
        const bool noDefined = !p->measurements || p->measurements->count == 0;
        const bool noSuggested = !p->suggested || p->suggested->count == 0;
        // Replaces either toggle when there is nothing to enable: a list that is flagged as
        // enabled but empty, with no suggestions, gets the plain icon.
        if (noDefined && noSuggested)
            toggle = {kCpIconDisabled, kCpStatePlain, 119};
        icons.push_back(toggle);
        // An empty cell keeps the type and error icons apart from the toggle in cell 0, the one
        // header cell that reacts to a click.
        icons.push_back({kCpIconEnabled, kCpStateEmpty, 0});
        // Points of other types add no type icon, so the error icon moves up into the free cell.
        if (p->type == kControlPointGround)
            icons.push_back({kCpIconGround, kCpStatePlain, 167});
        else if (p->type == kControlPointTest)
            icons.push_back({kCpIconTest, kCpStatePlain, 168});
        if (p->triangulated && cpErrorIcon(p->error) != 0)
            icons.push_back({cpErrorIcon(p->error), kCpStatePlain, 166});
        return icons;
    }
    if (!isRow(line))
        return icons;
    const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
    // A suggestion offers its validate icon in place of an error icon, even if it has an error
    // value. A defined measurement without an error icon has no cells at all.
    if (!row.defined)
        icons.push_back({kCpIconValidate, kCpStateClickable, 189});
    else if (cpErrorIcon(row.error) != 0)
        icons.push_back({cpErrorIcon(row.error), kCpStatePlain, 166});
    return icons;
}

std::vector<CpIcon> ControlPointItem::actionIcons(std::int32_t line)
{
    if (index_ < 0 || (line >= 0 && !isRow(line)))
        return {};
    // For the header isRow is false, so it gets the ordinary delete hint, 170, like a defined
    // measurement; a suggestion gets 190.
    const bool suggested = isRow(line) && !rows_[static_cast<std::size_t>(line)].defined;
    return {{kCpIconDelete, kCpStateClickable, suggested ? 190u : 170u}};
}

void ControlPointItem::clickIcon(bool action, std::int32_t cell, std::int32_t line)
{
    // A row whose point went acts on nothing until the list drops it.
    if (index_ < 0 || cell < 0)
        return;
    // There is one action icon per line, so the cell number needs no further test. On the header
    // it removes the point, on a line the measurement of that image.
    if (action) {
        if (line < 0) {
            (void)host_->removeControlPoint(id_);
        } else if (isRow(line)) {
            const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
            // A row without a measurement id has nothing that could be removed. The last argument
            // tells the host which of the two kinds of measurement is meant.
            if (row.measurementId >= 0)
                (void)host_->removeMeasurement(row.image, row.measurementId, !row.defined);
        }
        return;
    }
    if (line < 0) {
        if (cell != 0)
            return;
        Holder<IControlPointStore> store = host_->store();
        // The flag is read inside a block of its own so that the lock is released before the host
        // is asked to change the point.
        bool enabled = false;
        {
            if (!store)
                return;
            ControlPointStoreLock lock(store.get());
            const ControlPoint* p = point(store.get());
            // Without a measurement list there is no flag to turn over, so the click has no
            // effect.
            if (!p || !p->measurements)
                return;
            enabled = (p->measurements->flags & kMeasurementListEnabled) != 0;
        }
        (void)host_->setPointEnabled(id_, !enabled);
        return;
    }
    // A defined measurement has at most an error icon, which does not react. For a suggestion, the
    // host is also told which view shows the point in this image, or -1 for none.
    if (isRow(line) && !rows_[static_cast<std::size_t>(line)].defined) {
        const std::uint32_t image = rows_[static_cast<std::size_t>(line)].image;
        (void)host_->validateSuggestion(id_, image, viewSlotShowing(image));
    }
}

std::u16string ControlPointItem::nameText(std::int32_t line)
{
    if (index_ < 0)
        return {};
    if (line < 0) {
        Holder<IControlPointStore> store = host_->store();
        if (!store)
            return {};
        ControlPointStoreLock lock(store.get());
        const ControlPoint* p = point(store.get());
        if (!p)
            return {};
        // An unnamed point is shown by its index, so index 12 reads "point 12". That number
        // changes when the point's index does.
        const char16_t* name = stringText(p->name);
        if (name && *name)
            return name;
        return cpFormat("point %.0f", static_cast<double>(index_));
    }
    if (!isRow(line))
        return {};
    const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
    const std::u16string name = host_->imageName(row.image);
    // Brackets set a suggestion apart from a defined measurement in plain text as well, for
    // readers of the text that do not see the dimmed colour.
    return row.defined ? name : u"[ " + name + u" ]";
}

std::u16string ControlPointItem::valueText(std::int32_t line)
{
    if (index_ < 0)
        return {};
    if (line < 0)
        return cpCountText(definedCount_, 7780, 7781, 7782);
    if (!isRow(line))
        return {};
    const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
    if (!row.defined)
        return cpText(7799);
    // A negative error means that none was computed and reads "--", while an error of 0 is a real
    // value. An error of 0.84 reads "p: 0.8 px".
    return row.error >= 0.0f ? cpFormat("p: %.1f px", static_cast<double>(row.error)) : u"--";
}

bool ControlPointItem::isLineSelected(std::int32_t line)
{
    if (index_ < 0)
        return false;
    Holder<ISelectionSet> set;
    // The header is looked up by point id in the selected points, a line by measurement id in the
    // selected measurements, so selecting the point does not mark its lines.
    if (line < 0) {
        return host_->selectedSet(IControlPointSet::IID_, set.put()) == S_OK && set &&
               set->containsId(static_cast<std::uint32_t>(id_));
    }
    return isRow(line) && host_->selectedSet(IMeasurementSet::IID_, set.put()) == S_OK && set &&
           set->containsId(static_cast<std::uint32_t>(rows_[static_cast<std::size_t>(line)].measurementId));
}

void ControlPointItem::drawLineName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line)
{
    IPaintContext* paint = context->paint;
    // The line is not checked here; drawName has done so before the call.
    const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
    const std::uint32_t colour = paint->textColour();
    if (!row.defined)
        paint->setTextColour(halvedColour(colour));
    paint->drawText({x, y, context->divider, y + kTreeItemRowHeight}, nameText(line), PaintTextAlign::Left);
    paint->setTextColour(colour);
    std::uint32_t keys[4];
    std::uint32_t measurements[4];
    for (int slot = 0; slot < 4; ++slot) {
        // A view that shows another point is given the id for no view, so that its image does not
        // count as showing this point. The measurement id is passed on unchanged.
        keys[slot] = views_[slot].pointId == static_cast<std::uint32_t>(id_) ? views_[slot].image : kNoViewSlotId;
        measurements[slot] = views_[slot].measurementId;
    }
    PaintRect markers{x, y, context->divider, y + kTreeItemRowHeight};
    const CellRow state = nameCellRow(line, context);
    if (state.count > 0) {
        const PaintSize size = getCellRenderer()->measureCellRow(paint, state);
        // The markers stop short of the state icons that drawName draws at the divider. With the
        // divider at 300, icons 40 wide and an inset of 4, their area ends at 256.
        markers.right -= size.width + kCpInset;
    }
    drawViewSlotMarkers(markers, paint, context->hotPart, row.image, static_cast<std::uint32_t>(row.measurementId),
                        keys, measurements);
}

void ControlPointItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                std::int32_t line)
{
    // The header passes with its negative line; a line past the rows is dropped here, which
    // drawLineName relies on.
    if (!context || !context->paint || index_ < 0 || (line >= 0 && !isRow(line)))
        return;
    if (line < 0)
        context->paint->drawText({x, y, context->divider, y + kTreeItemRowHeight}, nameText(line),
                                 PaintTextAlign::Left);
    else
        drawLineName(x, y, context, line);
    const CellRow state = nameCellRow(line, context);
    if (state.count > 0) {
        const PaintSize size = getCellRenderer()->measureCellRow(context->paint, state);
        getCellRenderer()->drawCellRow(context->paint, context->divider - size.width, y, state);
    }
}

void ControlPointItem::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                 std::int32_t line)
{
    if (!context || !context->paint || index_ < 0 || (line >= 0 && !isRow(line)))
        return;
    IPaintContext* paint = context->paint;
    const std::uint32_t colour = paint->textColour();
    std::int32_t right = context->right - kCpInset;
    if (line < 0) {
        // The count stands at the right edge, and the distance, if there is one, is placed to the
        // left of it.
        right -= cpDrawRight(paint, y, right, valueText(line)) + kCpInset;
        // A distance of 0 is drawn as "e: 0.00"; the -1 of a point without a distance is not.
        if (distance_ >= 0.0f) {
            std::u16string units;
            const bool hasUnits = host_->workUnitsName(&units);
            paint->setTextColour(kCpValueColour);
            (void)cpDrawRight(paint, y, right,
                              hasUnits ? cpFormat("e: %.2f ", static_cast<double>(distance_), units)
                                       : cpFormat("e: %.2f", static_cast<double>(distance_)));
        }
    } else {
        const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
        // Suggestions are dimmed. Defined measurements get the alert colour from kCpWarningPixels
        // upwards and the value colour below it, and one without an error keeps the normal text
        // colour.
        if (!row.defined)
            paint->setTextColour(halvedColour(colour));
        else if (row.error >= 0.0f)
            paint->setTextColour(row.error >= kCpWarningPixels ? kCpAlertColour : kCpValueColour);
        (void)cpDrawRight(paint, y, right, valueText(line));
    }
    // The colour is put back before the base class draws, so that it does not inherit the colour
    // of the text.
    paint->setTextColour(colour);
    CellRowItemBase::drawValue(x, y, context, 1, line);
}

HRESULT ControlPointItem::getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index_ < 0)
        return E_FAIL;
    Holder<ISelectionKind> kind;
    // The header gives a set with the point itself, lines give a set of measurements. Both are
    // returned through the same interface, and out stays null unless the whole selection
    // succeeded.
    if (first < 0) {
        Holder<IControlPointSet> points;
        VM_RETURN_IF_FAILED(createSingleControlPointSet(points.put(), static_cast<std::uint32_t>(id_)));
        VM_RETURN_IF_FAILED(points.queryTo(kind));
    } else {
        if (first >= end)
            return S_FALSE;
        Holder<IMeasurementSet> set;
        VM_RETURN_IF_FAILED(createMeasurementSet(set.put()));
        // End is above first, which is not negative, so the cast cannot wrap. Cutting it to the
        // number of rows makes a range past the last line yield an empty set.
        const std::size_t last = std::min<std::size_t>(static_cast<std::size_t>(end), rows_.size());
        // Rows without a measurement id are left out. The others carry their image and this
        // point's id, so the set tells which point a measurement belongs to.
        for (std::size_t i = static_cast<std::size_t>(first); i < last; ++i)
            if (rows_[i].measurementId >= 0)
                VM_RETURN_IF_FAILED(set->add(static_cast<std::uint32_t>(rows_[i].measurementId),
                                             MeasurementValues{rows_[i].image, static_cast<std::uint32_t>(id_)}));
        VM_RETURN_IF_FAILED(set.queryTo(kind));
    }
    *out = kind.detach();
    return S_OK;
}

HRESULT ControlPointItem::activateLine(std::int32_t line)
{
    if (index_ < 0 || !isRow(line))
        return S_FALSE;
    // Both values have defaults before the call: slot 0 and no toggling. The digit key held down
    // at this moment is what activationSlot goes by.
    std::uint32_t slot = 0;
    bool toggle = false;
    activationSlot(host_->heldDigitKey(), &slot, &toggle);
    const CpMeasurementRow& row = rows_[static_cast<std::size_t>(line)];
    return host_->toggleEditorImage(row.image, id_, row.measurementId, slot, toggle);
}

HRESULT ControlPointItem::onAppEvent(std::uint32_t code, void* data)
{
    bool concerned = false;
    switch (code) {
    case kCpEventEditorTool:
        // New editor views change the markers but not the measurements, so the copy is renewed
        // without invalidating the row, and the event reports S_FALSE.
        host_->editorViews(views_);
        break;
    case kCpEventPointAdded:
    case kCpEventPointRemoved: {
        // A point that went keeps -1: its row shows and does nothing.
        Holder<IControlPointStore> store = host_->store();
        // Adding or removing a point can shift the indices of others, so this one is looked up
        // again by id. An index that is already -1 is not looked up again.
        index_ = store && index_ >= 0 ? store->findControlPointById(id_) : -1;
        break;
    }
    case kCpEventPointsChanged: {
        auto* set = static_cast<IUnknown*>(data);
        Holder<IControlPointSet> points;
        // No set means that all points may have changed. Otherwise the row is concerned if the set
        // holds points and this one is among them.
        concerned = !set || (SUCCEEDED(set->QueryInterface(iidOf<IControlPointSet>(),
                                                           reinterpret_cast<void**>(points.put()))) &&
                             points && points->containsId(static_cast<std::uint32_t>(id_)));
        break;
    }
    case kCpEventMeasurementAdded:
    case kCpEventMeasurementRemoved:
        // The data is read as an array of 32-bit integers with the point's id in the third place.
        concerned = data && static_cast<const std::int32_t*>(data)[2] == id_;
        break;
    case kCpEventComponent:
        concerned = true;
        break;
    case kCpEventMeasurementMoved: {
        Holder<IMeasurementSet> moved;
        auto* set = static_cast<IUnknown*>(data);
        if (set && SUCCEEDED(set->QueryInterface(iidOf<IMeasurementSet>(), reinterpret_cast<void**>(moved.put()))) &&
            moved) {
            MeasurementSetIterator it;
            // Stops at the first moved measurement that belongs to this point, as one is enough to
            // read the rows again.
            for (moved->begin(it); it.node && !concerned; it.table->next(it))
                concerned = static_cast<std::int32_t>(it.node->value.second) == id_;
        }
        break;
    }
    default:
        break;
    }
    if (!concerned)
        return S_FALSE;
    (void)invalidate();
    return S_OK;
}

} // namespace

HRESULT createControlPointItem(ITreeItem** out, std::shared_ptr<ControlPointListHost> host, std::uint32_t index)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The constructor calls the host straight away, so a null host must be turned down first. An
    // index without a point is not an error here: it gives an item that shows nothing.
    if (!host)
        return E_INVALIDARG;
    auto* item = new (std::nothrow) ControlPointItem(std::move(host), index);
    if (!item)
        return E_OUTOFMEMORY;
    // Takes the reference that the caller receives and has to release.
    item->AddRef();
    (void)item->invalidate();
    *out = item;
    return S_OK;
}

} // namespace vm
