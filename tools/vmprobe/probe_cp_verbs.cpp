/*
 * Parses one script line of control-point verbs, runs it against the context's store and prints
 * the resulting state on request. Words are first turned into ids, sets or a constraint record,
 * and a command is built only after they have all been accepted. Commands for adding, removing and
 * selecting pass through runThroughQueue, which runs them on the main queue and reads back their
 * result, while measurements and highlights are applied directly. The dump reads the store under
 * its lock, then the selection and the highlight through their holders, and sorts ids so that its
 * output can be compared.
 */
#include "tools/vmprobe/probe_cp_verbs.h"

#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/text/guid_text.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

const char kControlPointVerbsHelp[] =
    "Control-point verbs: cp-add, store-measure POINT_INDEX INPUT X Y [suggested], cp-remove ID,\n"
    "constraint-add TYPE E1 E2 [E3 E4] [VALUE_A] [disabled], constraint-remove ID,\n"
    "select KIND ID... [KIND ID...]... (KIND cp, constraint, or measurement with ids INPUT:POINT_ID; one\n"
    "SetSelection of all groups), highlight KIND ID..., cp-dump (\"modified S project P\", per point,\n"
    "constraint and image set one line, \"selection KIND ID...\" per kind, \"highlight none\" or\n"
    "\"highlight KIND ID...\"); an id written @N is the id of the item of that kind at index N.\n";

namespace {

// The literal does not fit a signed 32-bit value, hence the cast to HRESULT.
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80070057);

// Accepts a word only if strtoll consumes it to the end: "12" gives 12, while "12x" and the empty
// word fail. Values beyond the long long range saturate, and callers that need a narrower range
// test it themselves.
bool parseInt(const std::string& text, long long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
}

// Applies the same whole-word rule as parseInt, so "1e3" gives 1000 and "1.5mm" fails.
bool parseFloat(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

// A point id, or @N for the point at index N.
bool pointId(vm::IControlPointStore* store, const std::string& text, std::int32_t& id)
{
    long long v = 0;
    // "@2" looks up the point at index 2 and yields its id. A lone "@" skips this branch and then
    // fails as a number, "@-1" fails the sign test, and an index without a point fails on the null
    // result.
    if (text.size() > 1 && text[0] == '@') {
        if (!parseInt(text.substr(1), v) || v < 0)
            return false;
        const vm::ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(v));
        if (!point)
            return false;
        id = point->id;
        return true;
    }
    // A plain number is taken as the id without asking the store, so whether such a point exists
    // is decided by whoever uses the id.
    if (!parseInt(text, v))
        return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// Follows the same rules as pointId, but resolves @N against the list of distance constraints.
bool constraintId(vm::IControlPointStore* store, const std::string& text, std::int32_t& id)
{
    long long v = 0;
    if (text.size() > 1 && text[0] == '@') {
        if (!parseInt(text.substr(1), v) || v < 0)
            return false;
        const vm::DistanceConstraint* c = store->getDistanceConstraint(static_cast<std::uint32_t>(v));
        if (!c)
            return false;
        id = c->id;
        return true;
    }
    if (!parseInt(text, v))
        return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// Runs the command through the main queue so that it joins the history,
// and keeps its result.
class ObservedTask final : public vm::UndoableCommandObject<ObservedTask> {
public:
    // Keeps a reference to the command, because the history can call Undo and Redo on this wrapper
    // long after runThroughQueue has returned.
    HRESULT init(vm::IUndoableCommand* command)
    {
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t worker, vm::IProgressReportCallback* sink) override
    {
        // The result is stored as well as returned, since runThroughQueue reads it from the object
        // and not from the queue.
        result = command_->Invoke(worker, sink);
        return result;
    }
    HRESULT Undo() override { return command_->Undo(); }
    HRESULT Redo() override { return command_->Redo(); }
    HRESULT GetName(vm::IString** out) override { return command_->GetName(out); }
    // Stays E_UNEXPECTED if the queue never invokes the task, so a command that did not run is not
    // reported as a success.
    HRESULT result = E_UNEXPECTED;

private:
    // The destructor is private, so the object cannot be put on the stack or deleted directly; the
    // reference-counting base needs this access to destroy it.
    friend class vm::ComObject<ObservedTask, vm::IUndoableCommand>;
    ~ObservedTask() override = default;
    vm::Holder<vm::IUndoableCommand> command_;
};

// Wraps the command, enqueues the wrapper and drains the queue before returning. The local holder
// keeps the wrapper alive so that its result can still be read after the queue has let go of it.
HRESULT runThroughQueue(vm::ITaskExecutor* main, vm::IUndoableCommand* command)
{
    vm::Holder<ObservedTask> observed;
    VM_RETURN_IF_FAILED((vm::createObject<ObservedTask, ObservedTask>(observed.put(), command)));
    VM_RETURN_IF_FAILED(main->Enqueue(observed.get()));
    (void)main->RunPending();
    // Meaningful only after RunPending, which is what gives the wrapper its turn.
    return observed->result;
}

std::string utf8(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

// Prints the label and then input:x:y entries joined by commas, such as " defined
// 2:10.5:20,5:3:4". A null or empty list leaves just the label, so the fields of the dump line
// keep their order.
void printList(const char* label, const vm::PointMeasurementList* list)
{
    std::printf(" %s ", label);
    for (std::uint32_t e = 0; list && e < list->count; ++e) {
        const vm::PointMeasurementEntry& entry = list->entries()[e];
        std::printf("%s%u:%.6g:%.6g", e ? "," : "", entry.inputId, entry.x, entry.y);
    }
}

// The sets a `select` or `highlight` line names, in the order of their
// kinds on the line. False for a bad kind or id.
bool parseSelectionGroups(vm::IControlPointStore* store, const std::vector<std::string>& words,
                          std::vector<vm::Holder<IUnknown>>& sets)
{
    // One set per kind, created when its keyword appears. A non-null holder therefore also records
    // that the kind has been used on this line.
    vm::Holder<vm::IControlPointSet> points;
    vm::Holder<vm::IConstraintSet> constraints;
    vm::Holder<vm::IMeasurementSet> measurements;
    std::string kind;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A keyword opens a new group. Each kind may open once: in "select cp 1 constraint 2 cp 3"
        // the second cp finds points already set and falls through to the final else, which fails
        // the line.
        if (w == "cp" || w == "constraint" || w == "measurement") {
            kind = w;
            vm::Holder<IUnknown> set;
            if (kind == "cp" && !points && SUCCEEDED(vm::createEmptyLike(points.put(), GUID_NULL)))
                set.retain(points.get());
            else if (kind == "constraint" && !constraints &&
                     SUCCEEDED(vm::createEmptyLike(constraints.put(), GUID_NULL)))
                set.retain(constraints.get());
            else if (kind == "measurement" && !measurements && SUCCEEDED(vm::createMeasurementSet(measurements.put())))
                set.retain(measurements.get());
            else
                return false;
            // The set is still empty when pushed. Ids that follow are added through points,
            // constraints or measurements, which refer to the same object, so they show up in this
            // entry too.
            sets.push_back(set);
            continue;
        }
        std::int32_t id = 0;
        if (kind == "cp") {
            // The id must be resolved before it is used as a key. Testing containsId first lets a
            // repeated id pass as a no-op, so "cp 4 4" gives a set holding 4 once.
            if (!pointId(store, w, id) || (!points->containsId(static_cast<std::uint32_t>(id)) &&
                                           FAILED(points->add(static_cast<std::uint32_t>(id)))))
                return false;
        } else if (kind == "constraint") {
            if (!constraintId(store, w, id) || (!constraints->containsId(static_cast<std::uint32_t>(id)) &&
                                                FAILED(constraints->add(static_cast<std::uint32_t>(id)))))
                return false;
        } else if (kind == "measurement") {
            // Splits at the first colon: "2:@0" means input 2 and the point at index 0. The input
            // must fit 32 unsigned bits because it is narrowed below.
            const std::size_t colon = w.find(':');
            long long input = 0;
            if (colon == std::string::npos || !parseInt(w.substr(0, colon), input) || input < 0 ||
                input > 0xFFFFFFFFll || !pointId(store, w.substr(colon + 1), id))
                return false;
            vm::ImageMeasurement m{};
            // The pair must name a stored measurement, because the set is keyed by the
            // measurement's own id and keeps the input and point as the value. Only S_OK counts as
            // found; other success codes are refused.
            if (vm::getImageMeasurement(store, &m, nullptr, id, static_cast<std::uint32_t>(input)) != S_OK)
                return false;
            if (!measurements->containsId(static_cast<std::uint32_t>(m.id)) &&
                FAILED(measurements->add(
                    static_cast<std::uint32_t>(m.id),
                    vm::MeasurementValues{static_cast<std::uint32_t>(input), static_cast<std::uint32_t>(id)})))
                return false;
        } else {
            // Reached when an id comes before any kind word, as in "select 5".
            return false;
        }
    }
    // Groups without ids are not refused here, so "select cp constraint 3" yields an empty point
    // set and a set with one constraint.
    return !sets.empty();
}

// Collects the keys of a point or constraint set in ascending order, so the output does not depend
// on the table's iteration order. Any other kind of set gives an empty list. Keys compare as
// unsigned, so an id of -1 sorts after all positive ids.
std::vector<std::uint32_t> sortedIds(vm::ISelectionSet* set)
{
    std::vector<std::uint32_t> ids;
    vm::IdSetIterator it;
    vm::IControlPointSet* points = vm::borrowInterface<vm::IControlPointSet>(set);
    vm::IConstraintSet* constraints = vm::borrowInterface<vm::IConstraintSet>(set);
    if (points)
        for (points->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
    else if (constraints)
        for (constraints->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// " KIND ID..." of one set; nothing for a kind the verbs do not name.
std::string describeSet(IUnknown* object)
{
    // Tries the kinds in turn and lets the first match decide. An empty set of a known kind still
    // returns its label, so callers can tell it from an unsupported object, which returns an empty
    // string.
    std::string out;
    if (vm::IMeasurementSet* m = vm::borrowInterface<vm::IMeasurementSet>(object)) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
        vm::MeasurementSetIterator it;
        for (m->begin(it); it.node; it.table->next(it))
            keys.emplace_back(it.node->value.first, it.node->value.second);
        // Pairs sort by input first and then by point, so (3,1) and (2,7) print as " measurement
        // 2:7 3:1".
        std::sort(keys.begin(), keys.end());
        out = " measurement";
        for (auto [input, point] : keys)
            out += " " + std::to_string(input) + ":" + std::to_string(static_cast<std::int32_t>(point));
        return out;
    }
    // Tie-point sets are described as " points", although parseSelectionGroups does not accept
    // that word as a kind.
    if (vm::IPointSet* tiePoints = vm::borrowInterface<vm::IPointSet>(object)) {
        std::vector<std::uint32_t> ids;
        vm::IdSetIterator it;
        for (tiePoints->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
        std::sort(ids.begin(), ids.end());
        out = " points";
        for (std::uint32_t id : ids)
            out += " " + std::to_string(id);
        return out;
    }
    const bool points = vm::borrowInterface<vm::IControlPointSet>(object) != nullptr;
    const bool constraints = vm::borrowInterface<vm::IConstraintSet>(object) != nullptr;
    if (!points && !constraints)
        return out;
    out = points ? " cp" : " constraint";
    for (std::uint32_t id : sortedIds(vm::borrowInterface<vm::ISelectionSet>(object)))
        out += " " + std::to_string(static_cast<std::int32_t>(id));
    return out;
}

} // namespace

bool isControlPointDump(const std::vector<std::string>& words) { return !words.empty() && words[0] == "cp-dump"; }

// The return value only says whether the verb belongs here; a known verb with bad arguments still
// returns true. Read `result` only in that case, because it is also overwritten for an unknown
// verb.
bool runControlPointVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main,
                         const std::vector<std::string>& words, HRESULT& result)
{
    if (words.empty())
        return false;
    const std::string& verb = words[0];
    vm::Holder<vm::IControlPointStore> store(context ? context->controlPointStore() : nullptr);
    const std::size_t n = words.size();
    // Set in advance so that each early return below, and each verb whose word count matches no
    // branch, reports a bad argument without further code.
    result = kBadArgument;
    if (verb == "cp-dump") {
        // The dump takes no arguments; any extra word leaves the bad-argument result in place.
        if (n == 1)
            result = S_OK;
        return true;
    }
    if (verb == "select" || verb == "highlight") {
        // The comma expression stores the failure and still returns true, since the verb was
        // recognised.
        if (!store || !main)
            return result = E_FAIL, true;
        std::vector<vm::Holder<IUnknown>> sets;
        // At least a kind and one more word are needed, which refuses a bare "select cp".
        if (n < 3 || !parseSelectionGroups(store.get(), words, sets))
            return true;
        if (verb == "highlight") {
            // The highlight holds the hot items themselves: one set.
            if (sets.size() != 1)
                return true;
            // The task is invoked here directly and does not pass through runThroughQueue, so a
            // highlight does not enter the undo history.
            vm::Holder<vm::ITask> task;
            if (SUCCEEDED(result = vm::createSetHighlightTask(task.put(), sets[0].get())))
                result = task->Invoke(0, nullptr);
            return true;
        }
        // These are plain pointers without references of their own; `sets` must stay alive until
        // the selection object has been created from them.
        std::vector<IUnknown*> members;
        for (auto& set : sets)
            members.push_back(set.get());
        vm::Holder<vm::IObjectSelection> selection;
        vm::Holder<vm::IUndoableCommand> command;
        // Each step assigns `result` before it is tested, so the first failure ends the chain and
        // becomes the line's result.
        if (SUCCEEDED(result = vm::createObjectSelection(selection.put(), members.size(), members.data())) &&
            SUCCEEDED(result = vm::createSetSelectionCommandChecked(command.put(), selection.get())))
            result = runThroughQueue(main, command.get());
        return true;
    }
    // Unknown verbs leave before the store is checked, otherwise a missing store would claim a
    // line that belongs to another handler.
    if (verb != "cp-add" && verb != "store-measure" && verb != "cp-remove" && verb != "constraint-add" &&
        verb != "constraint-remove")
        return false;
    if (!store || !main)
        return result = E_FAIL, true;
    vm::Holder<vm::IUndoableCommand> command;
    if (verb == "cp-add" && n == 1) {
        // The queue is used only if the command could be created; otherwise the creation error is
        // the result.
        if (SUCCEEDED(result = vm::createAddControlPointCommand(command.put(), context)))
            result = runThroughQueue(main, command.get());
    } else if (verb == "store-measure" && (n == 5 || (n == 6 && words[5] == "suggested"))) {
        long long point = 0, input = 0;
        double x = 0, y = 0;
        // The point is given as an index, not an id, and has no @ form: with three points 0 to 2
        // are valid. The range tests come before the narrowing casts below.
        if (parseInt(words[1], point) && parseInt(words[2], input) && input >= 0 && input <= 0xFFFFFFFFll &&
            parseFloat(words[3], x) && parseFloat(words[4], y) && point >= 0 && point < store->getControlPointCount()) {
            vm::ImageMeasurement m{
                static_cast<float>(x), static_cast<float>(y), {1, 1}, 0, static_cast<std::int32_t>(point), 0};
            // Goes straight to the store without a command wrapper. The sixth word can only be
            // "suggested" here, so n == 6 serves as the flag for the suggested list.
            result = store->addMeasurement(static_cast<std::uint32_t>(input), &m, nullptr, n == 6, -1);
        }
    } else if (verb == "cp-remove" && n == 2) {
        std::int32_t id = 0;
        vm::Holder<vm::ICommandGroup> group;
        // If the id cannot be resolved, the && stops before `result` is assigned, leaving the
        // bad-argument value.
        if (pointId(store.get(), words[1], id) &&
            SUCCEEDED(result = vm::createRemoveControlPointGroup(context, id, group.put())))
            result = runThroughQueue(main, group.get());
    } else if (verb == "constraint-remove" && n == 2) {
        std::int32_t id = 0;
        vm::Holder<vm::ICommandGroup> group;
        if (constraintId(store.get(), words[1], id) &&
            SUCCEEDED(result = vm::createRemoveConstraintGroup(context, id, true, group.put())))
            result = runThroughQueue(main, group.get());
    } else if (verb == "constraint-add" && n >= 2) {
        long long type = 0;
        if (!parseInt(words[1], type) || type < 0 || type > 0xFFFFF)
            return true;
        vm::DistanceConstraint record{};
        record.kind = static_cast<std::uint32_t>(type);
        // Endpoints the type does not use keep -1.
        record.endpoints[0] = record.endpoints[1] = record.endpoints[2] = record.endpoints[3] = -1;
        const int ends = vm::constraintEndpointCount(record.kind);
        std::size_t at = 2;
        // The type decides how many endpoint words must follow. Each is a point index or -1, and
        // `at` ends on the first optional word. For a type with two endpoints, "constraint-add T 0
        // 1 2.5 disabled" has n = 6: the endpoints leave `at` at 4, the value moves it to 5 and
        // "disabled" to 6.
        for (int j = 0; j < ends; ++j, ++at) {
            long long e = 0;
            if (at >= n || !parseInt(words[at], e) || e < -1 || e >= store->getControlPointCount())
                return true;
            record.endpoints[j] = static_cast<std::int32_t>(e);
        }
        // Both values start as unset. A value on the line clears only the first flag, as the verb
        // has no word for the second value.
        record.flags = vm::kConstraintFirstValueUnset | vm::kConstraintSecondValueUnset;
        double value = 0;
        // Any word here other than "disabled" has to be a number, so a misspelled keyword is
        // refused and not skipped.
        if (at < n && words[at] != "disabled") {
            if (!parseFloat(words[at], value))
                return true;
            record.value = value;
            record.flags &= ~vm::kConstraintFirstValueUnset;
            ++at;
        }
        // The disabled state is recorded twice, in the flags and in the kind, and both must be set
        // together.
        if (at < n && words[at] == "disabled") {
            record.flags |= vm::kConstraintDisabled;
            record.kind |= vm::kConstraintKindDisabled;
            ++at;
        }
        // Leftover or misordered words, such as a value after "disabled", leave `at` short of n
        // and refuse the line before a command exists.
        if (at != n)
            return true;
        if (SUCCEEDED(result = vm::createAddConstraintCommand(command.put(), context, record)))
            result = runThroughQueue(main, command.get());
    }
    return true;
}

void printControlPointDump(vm::ApplicationContext* context)
{
    vm::Holder<vm::IControlPointStore> store(context ? context->controlPointStore() : nullptr);
    // A null context gives a null store, so this return also guards the direct uses of `context`
    // below.
    if (!store)
        return;
    vm::Holder<vm::IControlPointStoreData> data;
    // If the store does not offer this interface, `data` stays null: the dump then reports
    // modified 0 and prints no image lines.
    const bool modified = SUCCEEDED(store->QueryInterface(vm::IControlPointStoreData::IID_,
                                                          reinterpret_cast<void**>(data.put()))) &&
                          data->isModified();
    std::printf("modified %d project %d\n", modified ? 1 : 0, context->isProjectModified() ? 1 : 0);
    // Held until the image lines are done, because the loops use indexes, counts and pointers
    // obtained from the store. A return added in between would have to unlock first.
    store->lock();
    for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i) {
        const vm::ControlPoint* p = store->controlPointAt(i);
        char guid[64] = {};
        // A GUID that cannot be formatted prints as empty text, so the line keeps its other
        // fields.
        if (FAILED(vm::formatGuid(p->guid, guid, sizeof guid)))
            guid[0] = 0;
        const std::string g = guid;
        // A point may have no measurement list; its four header numbers then print as 0 and it
        // counts as not enabled.
        std::printf(
            "point %u id %d name \"%s\" type %d guid %s pos %.6g %.6g %.6g header %.9g %.9g %.9g %.9g enabled %d "
            "triangulated %d",
            i, p->id, utf8(vm::stringText(p->name)).c_str(), p->type, g.c_str(), p->position[0], p->position[1],
            p->position[2], p->measurements ? p->measurements->position[0] : 0.0,
            p->measurements ? p->measurements->position[1] : 0.0, p->measurements ? p->measurements->position[2] : 0.0,
            p->measurements ? p->measurements->position[3] : 0.0,
            p->measurements && (p->measurements->flags & vm::kMeasurementListEnabled) ? 1 : 0, p->triangulated ? 1 : 0);
        printList("defined", p->measurements);
        printList("suggested", p->suggested);
        std::printf(" rejected ");
        // The suggestion state is looked up by index, like the point itself, and not by id.
        // Without a state nothing follows "rejected".
        if (const vm::PointSuggestionState* state = store->getSuggestionState(i))
            for (std::size_t k = 0; k < state->rejectedImages.size(); ++k)
                std::printf("%s%u", k ? "," : "", state->rejectedImages[k]);
        std::printf("\n");
    }
    for (std::uint32_t c = 0; c < store->getDistanceConstraintCount(); ++c) {
        const vm::DistanceConstraint* d = store->getDistanceConstraint(c);
        std::printf("constraint %u id %d kind 0x%08X ends %d %d %d %d values %.6g %.6g flags 0x%08X name \"%s\"\n", c,
                    d->id, d->kind, d->endpoints[0], d->endpoints[1], d->endpoints[2], d->endpoints[3], d->value,
                    d->secondValue, d->flags, utf8(vm::stringText(d->name)).c_str());
    }
    // Image sets in set order.
    std::vector<std::uint32_t> inputs;
    if (data) {
        // The first call passes no buffer and returns the number of inputs; the second fills the
        // buffer, and the vector is resized again to the number it returned.
        inputs.resize(data->getImageSetInputs(nullptr, 0));
        inputs.resize(data->getImageSetInputs(inputs.data(), static_cast<std::uint32_t>(inputs.size())));
    }
    for (std::uint32_t input : inputs) {
        std::printf("image %u", input);
        // Both lists print for each image even when empty, so each image line has the same two
        // labels.
        for (bool suggested : {false, true}) {
            std::uint32_t count = 0;
            const vm::ImageMeasurement* array = store->getImageMeasurements(input, &count, suggested);
            std::printf(" %s ", suggested ? "suggested" : "defined");
            for (std::uint32_t k = 0; k < count; ++k)
                std::printf("%s%d:%d:%.6g:%.6g", k ? "," : "", array[k].controlPoint, array[k].id, array[k].x,
                            array[k].y);
        }
        std::printf("\n");
    }
    store->unlock();
    vm::Holder<vm::ISelectionHolder> selectionHolder;
    vm::Holder<IUnknown> value;
    if (SUCCEEDED(context->GetSelectionHolder(selectionHolder.put())) && selectionHolder &&
        SUCCEEDED(selectionHolder->Get(value.put())) && value) {
        // The holder may contain a selection of several sets or a single bare object. In the
        // second case the count is 1 and the object itself stands in as the only member.
        vm::IObjectSelection* selection = vm::borrowInterface<vm::IObjectSelection>(value.get());
        const std::uint64_t count = selection ? selection->Count() : 1;
        for (std::uint64_t i = 0; i < count; ++i) {
            vm::Holder<IUnknown> member;
            if (!selection)
                member = value;
            else if (FAILED(selection->Item(i, member.put())))
                continue;
            // An empty description means a kind the dump does not know, and no line is printed for
            // it.
            const std::string line = describeSet(member.get());
            if (!line.empty())
                std::printf("selection%s\n", line.c_str());
        }
    }
    vm::Holder<vm::IHighlightHolder> highlightHolder;
    vm::Holder<IUnknown> hot;
    std::string line;
    // If the holder is missing, the call fails or nothing is highlighted, `line` stays empty and
    // prints as "none".
    if (SUCCEEDED(context->GetHighlightHolder(highlightHolder.put())) && highlightHolder &&
        SUCCEEDED(highlightHolder->Get(hot.put())) && hot)
        line = describeSet(hot.get());
    std::printf("highlight%s\n", line.empty() ? " none" : line.c_str());
}

} // namespace vmprobe
