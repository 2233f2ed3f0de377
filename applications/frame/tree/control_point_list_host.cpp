// The control-point list over the application: the store, the selection,
// the editor views and the commands; and the helpers the rows share.
#include "applications/app/context/member_interfaces.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/controlpoints/measurement_transfer.h"
#include "applications/app/jobs/controlpoints/tree_walk_requests.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/query_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/templates/template_value.h"
#include "applications/document/component/component.h"
#include "applications/frame/tree/control_point_list.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/ui/input_state.h"

#include <cstdio>

namespace vm {

// The result is a new holder on whatever the services give at this call, so nothing here keeps the
// store alive between calls. Callers keep the holder for as long as they use the store and test it
// for null first.
Holder<IControlPointStore> ControlPointListHost::store() const
{
    return Holder<IControlPointStore>(services_.stores ? services_.stores->controlPointStore() : nullptr);
}

// Goes from the selection holder to the object it holds, then asks that object for a set of the
// kind. A break anywhere on that path gives S_FALSE with a null result, which SUCCEEDED lets
// through, so callers must compare with S_OK or test the pointer. On S_OK the caller owns the
// reference that detach hands over.
HRESULT ControlPointListHost::selectedSet(const GUID& kind, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ISelectionHolder> holder;
    if (!services_.components || FAILED(services_.components->getSelectionHolder(holder.put())) || !holder)
        return S_FALSE;
    Holder<IUnknown> held;
    if (FAILED(holder->Get(held.put())) || !held)
        return S_FALSE;
    Holder<ISelectionSet> set;
    if (FAILED(queryHeldObject(held.get(), kind, reinterpret_cast<void**>(set.put()))) || !set)
        return S_FALSE;
    *out = set.detach();
    return S_OK;
}

// The queried interface serves only as proof that the object answers the kind; both references are
// dropped on return.
bool ControlPointListHost::highlightIs(const GUID& kind)
{
    Holder<IUnknown> held;
    Holder<IUnknown> part;
    return SUCCEEDED(getHeldSelectionObject(true, held.put())) && held &&
           SUCCEEDED(queryHeldObject(held.get(), kind, reinterpret_cast<void**>(part.put()))) && part;
}

bool anyControlPointGeoreferenced(IControlPointStore* store)
{
    if (!store)
        return false;
    // Held over the count and the whole loop, because the indices and the raw point pointers are
    // used across several store calls.
    ControlPointStoreLock lock(store);
    const std::uint32_t count = store->getControlPointCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        // An index without a point is skipped like a point of another type, so a gap does not end
        // the search.
        if (!point || (point->type != kControlPointGround && point->type != kControlPointTest))
            continue;
        Holder<ICoordinateSystem> system;
        if (SUCCEEDED(store->getControlPointCoordinateSystem(i, system.put())) && system)
            return true;
    }
    return false;
}

bool ControlPointListHost::componentGeoreferenced()
{
    Holder<IComponent> component;
    // Either of the two bits is enough: flags of 0x40000 or 0x80000 alone already give true.
    return services_.components && SUCCEEDED(services_.components->getCurrentComponentObject(component.put())) &&
           component && (component->getFlags() & 0xC0000u) != 0;
}

// With a null `out` this only tells whether a units name exists. A name object without text still
// counts as success and gives an empty string.
bool ControlPointListHost::workUnitsName(std::u16string* out)
{
    Holder<IControlPointStore> points = store();
    Holder<ICoordinateSystem> work;
    if (!points || FAILED(points->getDefaultCoordinateSystem(work.put())) || !work)
        return false;
    Holder<IString> name;
    if (FAILED(work->getUnitsShortName(name.put())) || !name)
        return false;
    if (out)
        *out = stringText(name.get()) ? stringText(name.get()) : u"";
    return true;
}

// Each slot is reset first, so a slot without a tool, or with a tool of another sort, reports
// 0xFFFFFFFF in all three fields. A tool that answers as a measurement set is never tried as a
// camera set, even when it is empty.
void ControlPointListHost::editorViews(CpEditorView out[4])
{
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        out[slot] = CpEditorView{};
        Holder<IUnknown> tool;
        if (!services_.views || FAILED(services_.views->getEditorTool(slot, tool.put())) || !tool)
            continue;
        Holder<IMeasurementSet> measurements;
        Holder<ICameraSet> cameras;
        if (SUCCEEDED(tool.queryTo(measurements)) && measurements) {
            // Only the first entry is shown. The key is the measurement id and the value is the
            // pair of image and point id: key 7 with value (3, 12) gives image 3, measurement 7,
            // point 12.
            MeasurementSetIterator it;
            if (measurements->begin(it).node)
                out[slot] = {it.node->value.first, it.node->key, it.node->value.second};
        } else if (SUCCEEDED(tool.queryTo(cameras)) && cameras && cameras->count() == 1) {
            IdSetIterator it;
            if (cameras->begin(it).node)
                out[slot].image = it.node->key;
        }
    }
}

// The vm:: prefix is needed because the member of the same name hides the free function.
std::uint32_t ControlPointListHost::heldDigitKey() { return vm::heldDigitKey(keys_); }

std::u16string ControlPointListHost::imageName(std::uint32_t input)
{
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    Holder<ISfmInput> item;
    if (!frontEnd || FAILED(frontEnd->getInput(input, item.put())) || !item || !item->getPath())
        return {};
    std::u16string path = item->getPath();
    // Cuts at the last separator of either style, so "a/b\c.jpg" gives "c.jpg"; a path without a
    // separator is returned whole.
    const std::size_t cut = path.find_last_of(u"/\\");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

ConstraintErrorLimits ControlPointListHost::loadLimits()
{
    // The limits are loaded again on every call, so nothing cached here has to be refreshed after
    // a settings change.
    return loadConstraintErrorLimits(services_.settings ? services_.settings->userSettings() : nullptr);
}

std::int32_t ControlPointListHost::evaluate(ConstraintGroupEvaluation& group)
{
    return evaluateConstraints(services_, group);
}

HRESULT ControlPointListHost::addControlPoint() { return postAddControlPoint(services_); }

HRESULT ControlPointListHost::addConstraint(const DistanceConstraint& record)
{
    return postAddConstraint(services_, record);
}

HRESULT ControlPointListHost::removeControlPoint(std::int32_t id) { return postRemoveControlPoint(services_, id); }

HRESULT ControlPointListHost::removeConstraint(std::int32_t id) { return postRemoveConstraint(services_, id); }

HRESULT ControlPointListHost::removeMeasurement(std::uint32_t image, std::int32_t measurementId, bool suggested)
{
    return postRemoveMeasurement(services_, image, measurementId, suggested);
}

// The edit command works on a set of points, so the single id is wrapped in a set of one.
HRESULT ControlPointListHost::setPointEnabled(std::int32_t id, bool enabled)
{
    Holder<IControlPointSet> ids;
    VM_RETURN_IF_FAILED(createSingleControlPointSet(ids.put(), static_cast<std::uint32_t>(id)));
    PropertyValue value;
    VM_RETURN_IF_FAILED(value.setBool(enabled ? 1 : 0));
    return postEditControlPoint(services_, ids.get(), kPointPropertyEnabled, value, nullptr);
}

namespace {

// Wraps one constraint id in the set form the edit commands take. `out` is assigned only after
// every step has succeeded, and it holds its own reference because `ids` releases its one on
// return.
HRESULT constraintSet(std::int32_t id, Holder<ISelectionSet>& out)
{
    Holder<IConstraintSet> ids;
    VM_RETURN_IF_FAILED(createEmptyLike(ids.put(), GUID{}));
    VM_RETURN_IF_FAILED(ids->add(static_cast<std::uint32_t>(id)));
    out = Holder<ISelectionSet>(ids.get());
    return S_OK;
}

} // namespace

HRESULT ControlPointListHost::setConstraintEnabled(std::int32_t id, bool enabled)
{
    Holder<ISelectionSet> ids;
    VM_RETURN_IF_FAILED(constraintSet(id, ids));
    PropertyValue value;
    VM_RETURN_IF_FAILED(value.setBool(enabled ? 1 : 0));
    return postEditConstraint(services_, ids.get(), 3, value);
}

// Collects the edits in one group and submits it once, so a single undo takes back both ends. Any
// failure returns before the submit, and then neither end changes.
HRESULT ControlPointListHost::setConstraintEnds(std::int32_t id, std::int32_t first, std::int32_t second)
{
    Holder<ISelectionSet> ids;
    VM_RETURN_IF_FAILED(constraintSet(id, ids));
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"d&d Control Points to Constraint"));
    const std::int32_t ends[2] = {first, second};
    for (std::int32_t j = 0; j < 2; ++j) {
        // A negative id leaves that end alone: (-1, 9) adds one edit, which sets property
        // kConstraintPropertyEndpoint + 1 to 9.
        if (ends[j] < 0)
            continue;
        PropertyValue value;
        VM_RETURN_IF_FAILED(value.setInt32(ends[j]));
        Holder<IUndoableCommand> edit;
        VM_RETURN_IF_FAILED(
            createEditConstraintCommand(edit.put(), services_, ids.get(), kConstraintPropertyEndpoint + j, value));
        VM_RETURN_IF_FAILED(group->Add(edit.get()));
    }
    return submitToMainQueue(services_.queues.get(), group.get());
}

HRESULT ControlPointListHost::validateSuggestion(std::int32_t pointId, std::uint32_t image, std::int32_t slot)
{
    Holder<IControlPointStore> points = store();
    ImageMeasurement record{};
    const HRESULT read = getSuggestedMeasurement(points.get(), &record, pointId, image);
    // Compared with S_OK rather than tested with FAILED: a success code such as S_FALSE also goes
    // straight back to the caller, and no command is built from a record that was not filled.
    if (read != S_OK)
        return read;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createValidateSuggestionCommand(command.put(), services_, pointId, image, record,
                                                        static_cast<std::uint32_t>(slot)));
    return submitToMainQueue(services_.queues.get(), command.get());
}

HRESULT ControlPointListHost::toggleEditorImage(std::uint32_t image, std::int32_t pointId, std::int32_t measurementId,
                                                std::uint32_t slot, bool toggle)
{
    // The casts turn an id of -1 into 0xFFFFFFFF, the value CpEditorView uses for "nothing".
    return toggleEditorToolTriple(services_, image, static_cast<std::uint32_t>(pointId),
                                  static_cast<std::uint32_t>(measurementId), slot, toggle);
}

HRESULT ControlPointListHost::transferMeasurements(IMeasurementSet* set, std::int32_t targetId)
{
    return vm::transferMeasurements(services_, set, targetId);
}

HRESULT ControlPointListHost::splitMeasurements(IMeasurementSet* set)
{
    return splitMeasurementsToNewPoints(services_, set);
}

HRESULT ControlPointListHost::createPointFromMeasurements(IMeasurementSet* set)
{
    return vm::createPointFromMeasurements(services_, set);
}

namespace {

// Unwraps in up to two steps: a drag object is replaced by the selection it carries, and a
// selection by its one member. What remains is asked for the set; a null holder means the drag has
// none to offer.
template <class Set>
Holder<Set> draggedSet(IUnknown* data)
{
    Holder<Set> set;
    if (!data)
        return set;
    // The main window's drags carry the selection inside a drag object.
    Holder<IObjectSelection> carried;
    // `carried` is declared outside this block because `data` points at its object from here on
    // and must stay valid until the function returns.
    if (IDragObject* drag = borrowInterface<IDragObject>(data)) {
        if (FAILED(drag->getDraggedSelection(carried.put())) || !carried)
            return set;
        data = carried.get();
    }
    Holder<IObjectSelection> selection;
    if (SUCCEEDED(data->QueryInterface(iidOf<IObjectSelection>(), reinterpret_cast<void**>(selection.put()))) &&
        selection) {
        Holder<IUnknown> member;
        // Two or more members give null, so a mixed or multiple selection is refused as a whole
        // instead of being reduced to its first member.
        if (selection->Count() != 1 || FAILED(selection->Item(0, member.put())) || !member)
            return set;
        (void)member->QueryInterface(iidOf<Set>(), reinterpret_cast<void**>(set.put()));
        return set;
    }
    (void)data->QueryInterface(iidOf<Set>(), reinterpret_cast<void**>(set.put()));
    return set;
}

} // namespace

Holder<IControlPointSet> draggedControlPoints(IUnknown* data) { return draggedSet<IControlPointSet>(data); }

Holder<IMeasurementSet> draggedMeasurements(IUnknown* data) { return draggedSet<IMeasurementSet>(data); }

namespace {

// Gives null both for a null task and for one that is no walk request, so the two callers need
// only one test.
Holder<ITreeWalkRequest> walkRequestOf(ITask* request)
{
    Holder<ITreeWalkRequest> walk;
    if (!request || FAILED(request->QueryInterface(iidOf<ITreeWalkRequest>(), reinterpret_cast<void**>(walk.put()))))
        walk.reset();
    return walk;
}

} // namespace

HRESULT treeWalkAction(ITask* request, ITreeItemAction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const Holder<ITreeWalkRequest> walk = walkRequestOf(request);
    return walk && walk->walkKind() == kTreeWalkExpandItem ? createRevealItemAction(out) : E_NOINTERFACE;
}

// The expand kind gets no filter here, just as the two row kinds get no action from
// treeWalkAction. For a point row the walk value is the id to match.
HRESULT treeWalkFilter(ITask* request, ITreeItemFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const Holder<ITreeWalkRequest> walk = walkRequestOf(request);
    if (walk && walk->walkKind() == kTreeWalkConstraintsRow)
        return createRevealMarkFilter(out);
    if (walk && walk->walkKind() == kTreeWalkPointRow)
        return createItemIdFilter(out, walk->walkValue());
    return E_NOINTERFACE;
}

// Fills three parallel lists in which one index means the same icon, so they must always change
// together. Pointers taken earlier from values() or flags() are no longer valid afterwards.
void CpIconCells::assign(const std::vector<CpIcon>& icons)
{
    values_.clear();
    flags_.clear();
    hints_.clear();
    for (const CpIcon& icon : icons) {
        values_.push_back(icon.image);
        flags_.push_back(icon.state);
        hints_.push_back(icon.tooltip);
    }
}

// A cell outside the list, such as -1 or count(), gives 0, the same as an icon without a tooltip.
std::uint32_t CpIconCells::hint(std::int32_t cell) const
{
    return cell >= 0 && static_cast<std::size_t>(cell) < hints_.size() ? hints_[static_cast<std::size_t>(cell)] : 0;
}

std::u16string cpText(std::uint32_t id)
{
    char16_t buffer[1024];
    const char16_t* text = messageTextById(id, buffer);
    // Copied into a string here, since the text may lie in the local buffer.
    return text ? text : u"";
}

// Only `many` is expanded as a template; the texts for 0 and 1 are used as they stand. The
// argument refers to `count` by address, and the expanded text is copied while its holder is still
// alive.
std::u16string cpCountText(std::uint32_t count, std::uint32_t zero, std::uint32_t one, std::uint32_t many)
{
    if (count == 0)
        return cpText(zero);
    if (count == 1)
        return cpText(one);
    const MessageArgument argument{"count", static_cast<std::uint32_t>(TemplateValueType::UInt32), &count};
    StringHolder text;
    const char16_t* expanded = formatMessageTemplate(many, 1, &argument, text);
    return expanded ? expanded : u"";
}

// `format` must have exactly one conversion, for a double. The number part is cut at 127
// characters and widened byte by byte, which suits ASCII only; the suffix is added afterwards and
// may hold any text. "%.2f" with 1.5 and " m" gives "1.50 m".
std::u16string cpFormat(const char* format, double value, const std::u16string& suffix)
{
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    std::u16string out;
    for (const char* c = text; *c; ++c)
        out.push_back(static_cast<char16_t>(*c));
    return out + suffix;
}

// The left edge comes from the measured width: with `right` 200 and a width of 30 the text starts
// at 170. The returned width lets a caller place the next text further left; it is 0 when nothing
// is drawn.
std::int32_t cpDrawRight(IPaintContext* paint, std::int32_t y, std::int32_t right, std::u16string_view text)
{
    if (!paint || text.empty())
        return 0;
    const PaintSize size = paint->measureText(text);
    paint->drawText({right - size.width, y, right, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
    return size.width;
}

} // namespace vm
