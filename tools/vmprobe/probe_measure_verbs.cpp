/*
 * Carries out one line of measurement or suggestion words against an application context. The
 * entry point looks the first word up in a table and passes a known line to run, which checks and
 * converts the words before it builds anything. Edits become undoable commands that go through the
 * main task queue on the calling thread, and the command's own result is handed back. The suggest
 * verbs start background work instead, wait for it and then run what it posted to the main queue.
 * An id is resolved against the control point store at the moment its line runs.
 */
#include "tools/vmprobe/probe_measure_verbs.h"

#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"
#include "applications/app/members/notification_center.h"
#include "applications/document/component/component.h"
#include "platform/wide_text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vmprobe {

const char kMeasurementVerbsHelp[] =
    "Measurement verbs: measure INPUT POINT_ID X Y, measure-list [suggested] INPUT:NAME:X:Y..., measure-remove\n"
    "INPUT POINT_ID [suggested], measure-move INPUT POINT_ID X Y [suggested], cp-edit PROPERTY TEXT ID...,\n"
    "constraint-edit PROPERTY TEXT ID..., camera-edit PROPERTY true|false INDEX..., ban POINT_ID INPUT,\n"
    "validate POINT_ID INPUT [X Y], clear-suggested [ID...], suggest [ID...], suggest-position X Y Z,\n"
    "commit [POINT_ID], camera-flags.\n";

namespace {

using vm::Holder;

// The same value as E_INVALIDARG, so a caller cannot tell malformed words from the missing
// measurement that measure-remove reports.
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80070057);

// The whole text must be a decimal number, so "12a" fails. Empty text is refused first because
// strtoll would read it as 0 with nothing left over. A number too large for long long comes back
// clamped to the limit, so a caller that needs a range checks it itself.
bool parseInt(const std::string& text, long long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
}

// Same whole-text rule as parseInt: leading blanks pass, as strtod skips them, while trailing ones
// fail.
bool parseFloat(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

// An id, or @N for the id of the item at index N.
bool itemId(vm::IControlPointStore* store, const std::string& text, bool constraint, std::int32_t& id)
{
    long long v = 0;
    // "@2" means the third item. A lone "@" falls through to the plain number parse and fails
    // there.
    if (text.size() > 1 && text[0] == '@') {
        if (!parseInt(text.substr(1), v) || v < 0)
            return false;
        if (constraint) {
            const vm::DistanceConstraint* c = store->getDistanceConstraint(static_cast<std::uint32_t>(v));
            // The comma expression stores the id and yields true, so a missing item gives false
            // and leaves id alone.
            return c && (id = c->id, true);
        }
        const vm::ControlPoint* p = store->controlPointAt(static_cast<std::uint32_t>(v));
        return p && (id = p->id, true);
    }
    // A plain id is only checked for range, not looked up in the store. -1 passes here and is left
    // to the single-point verbs; idSet refuses it.
    if (!parseInt(text, v) || v < -1 || v > 0x7FFFFFFF)
        return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// An image is named by its input index, checked against the number of inputs the context has now:
// with 3 inputs, 0 to 2 pass.
bool input(vm::ApplicationContext* context, const std::string& text, std::uint32_t& out)
{
    long long v = 0;
    if (!parseInt(text, v) || v < 0 || v >= static_cast<long long>(context->alignmentInputCount()))
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Stands in for a command on the queue to catch what its Invoke returns, since Enqueue can only
// tell whether the command was queued. The other calls are forwarded, so undo, redo and the name
// behave as those of the wrapped command.
class ObservedTask final : public vm::UndoableCommandObject<ObservedTask> {
public:
    HRESULT init(vm::IUndoableCommand* command)
    {
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t worker, vm::IProgressReportCallback* sink) override
    {
        result = command_->Invoke(worker, sink);
        return result;
    }
    HRESULT Undo() override { return command_->Undo(); }
    HRESULT Redo() override { return command_->Redo(); }
    HRESULT GetName(vm::IString** out) override { return command_->GetName(out); }
    // Starts as a failure, so a command the queue never ran is not reported as a success.
    HRESULT result = E_UNEXPECTED;

private:
    friend class vm::ComObject<ObservedTask, vm::IUndoableCommand>;
    // Private, with the ComObject base as a friend, so the object ends through its reference count
    // and cannot be deleted directly or put on the stack.
    ~ObservedTask() override = default;
    Holder<vm::IUndoableCommand> command_;
};

// Queues the command and runs the queue at once on this thread, so the result is there on return.
// Queue failures are returned as they are; otherwise the answer is what Invoke gave.
HRESULT runThroughQueue(vm::ITaskExecutor* main, vm::IUndoableCommand* command)
{
    Holder<ObservedTask> observed;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    VM_RETURN_IF_FAILED((vm::createObject<ObservedTask, ObservedTask>(observed.put(), command)));
    VM_RETURN_IF_FAILED(main->Enqueue(observed.get()));
    (void)main->RunPending();
    // The local holder keeps the wrapper alive up to here, even if the queue has already let go of
    // it.
    return observed->result;
}

// The engines on the background queue, then what they posted.
void waitForSuggestions(vm::ApplicationContext* context, vm::ITaskExecutor* main)
{
    // Polls up to 60000 times with a sleep of at least 1 ms, so it gives up after a minute or
    // somewhat more and goes on with whatever has been posted.
    for (int i = 0; i < 60000 && vm::pendingSuggestionRuns(context) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Several passes, so that a task which itself posts another task can have that one run too.
    for (int i = 0; i < 4; ++i)
        (void)main->RunPending();
}

// A string without text gives an empty result, which keeps a null pointer out of the conversion.
std::string utf8(vm::IString* s)
{
    const char16_t* t = vm::stringText(s);
    return t ? vm::utf16ToUtf8(t) : std::string();
}

// Serves as a bookmark: taken before an action, it is the index of the first entry the action
// adds. Without a notification centre it is 0.
std::uint64_t notificationCount(vm::ApplicationContext* context)
{
    auto* centre = static_cast<vm::NotificationCenter*>(context->notificationCenter());
    return centre ? centre->entryCount() : 0;
}

// Prints the entries from the bookmark on. An entry whose texts cannot be read is skipped, and the
// button text is fetched only because entryTexts returns the three together.
void printNotifications(vm::ApplicationContext* context, std::uint64_t from)
{
    auto* centre = static_cast<vm::NotificationCenter*>(context->notificationCenter());
    for (std::uint64_t i = from; centre && i < centre->entryCount(); ++i) {
        Holder<vm::IString> title, text, button;
        if (SUCCEEDED(centre->entryTexts(i, title.put(), text.put(), button.put())))
            std::printf("notification title=\"%s\" text=\"%s\"\n", utf8(title.get()).c_str(), utf8(text.get()).c_str());
    }
}

HRESULT currentComponent(vm::ApplicationContext* context, vm::IComponentEntry** entry, vm::IComponent** component)
{
    VM_RETURN_IF_FAILED(context->getCurrentComponent(entry));
    // A successful call may still leave no entry, when there is no current component. That becomes
    // a failure here, before the pointer is used.
    if (!*entry)
        return E_FAIL;
    return (*entry)->getComponent(component);
}

HRESULT editValue(const std::string& text, vm::PropertyValue& value)
{
    const std::u16string wide = vm::utf8ToUtf16(text);
    return value.setText(wide.c_str());
}

// Collects the ids from word `from` to the end, for control points or constraints depending on Set
// and the flag. The first bad word stops it with the set partly filled, so a caller must drop the
// set on failure.
template <class Set>
HRESULT idSet(vm::IControlPointStore* store, const std::vector<std::string>& words, std::size_t from, bool constraint,
              Holder<Set>& set)
{
    VM_RETURN_IF_FAILED(vm::createEmptyLike(set.put(), GUID_NULL));
    for (std::size_t k = from; k < words.size(); ++k) {
        std::int32_t id = 0;
        // The set takes unsigned ids, so -1, which itemId lets through, would turn into
        // 0xFFFFFFFF.
        if (!itemId(store, words[k], constraint, id) || id < 0)
            return kBadArgument;
        VM_RETURN_IF_FAILED(set->add(static_cast<std::uint32_t>(id)));
    }
    return S_OK;
}

// Expects at least one word and non-null store and main, which runMeasurementVerb has checked. n
// counts the verb itself, so a verb with four arguments has n == 5.
HRESULT run(vm::ApplicationContext* context, vm::ITaskExecutor* main, vm::IControlPointStore* store,
            const std::vector<std::string>& w)
{
    const std::string& verb = w[0];
    const std::size_t n = w.size();
    Holder<vm::IUndoableCommand> command;
    std::uint32_t image = 0;
    std::int32_t point = 0;
    double x = 0, y = 0;
    if (verb == "measure") {
        // The helpers fill image, point, x and y as the condition is evaluated. The count must be
        // tested first, since the later tests index into w.
        if (n != 5 || !input(context, w[1], image) || !itemId(store, w[2], false, point) || !parseFloat(w[3], x) ||
            !parseFloat(w[4], y))
            return kBadArgument;
        vm::ImageMeasurement record{static_cast<float>(x), static_cast<float>(y), {1, 1}, 0, -1, -1};
        VM_RETURN_IF_FAILED(vm::createAddMeasurementsCommand(command.put(), context, image, &record, point));
        return runThroughQueue(main, command.get());
    }
    if (verb == "measure-list") {
        const bool suggested = n > 1 && w[1] == "suggested";
        Holder<vm::IMeasurementList> list;
        VM_RETURN_IF_FAILED(vm::createMeasurementList(list.put()));
        for (std::size_t k = suggested ? 2 : 1; k < n; ++k) {
            const std::string& item = w[k];
            // Splits from both ends so that NAME may contain colons. "3:a:b:10:20" has a at 1, b
            // at 5 and c at 8, which gives image 3, name "a:b", x 10 and y 20.
            const std::size_t a = item.find(':'), c = item.rfind(':');
            // With the last colon at position 0, c - 1 would wrap round to npos and search the
            // whole string, so that case is excluded.
            const std::size_t b = c == std::string::npos || c == 0 ? std::string::npos : item.rfind(':', c - 1);
            // "3:10:20" has only two colons, so b lands on a and the item is refused. "3::10:20"
            // passes with an empty name.
            if (a == std::string::npos || b == std::string::npos || b <= a ||
                !input(context, item.substr(0, a), image) || !parseFloat(item.substr(b + 1, c - b - 1), x) ||
                !parseFloat(item.substr(c + 1), y))
                return kBadArgument;
            vm::StringHolder name;
            const std::u16string wide = vm::utf8ToUtf16(item.substr(a + 1, b - a - 1));
            VM_RETURN_IF_FAILED(vm::setString(name, wide.c_str()));
            // The point is given by its name here, so the id is passed as -1.
            VM_RETURN_IF_FAILED(
                vm::appendMeasurement(list.get(), image, -1, static_cast<float>(x), static_cast<float>(y), name.get()));
        }
        VM_RETURN_IF_FAILED(
            vm::createAddMeasurementsListCommand(command.put(), context, list.get(), true, suggested, nullptr));
        return runThroughQueue(main, command.get());
    }
    if (verb == "measure-remove") {
        const bool suggested = n == 4 && w[3] == "suggested";
        // A fourth word other than "suggested" is an error, since n is then not 3 and the flag is
        // false.
        if ((n != 3 && !suggested) || !input(context, w[1], image) || !itemId(store, w[2], false, point))
            return kBadArgument;
        // Removing and banning work on the id of the measurement, not of the point, so the point
        // is first looked up in this image. A negative id means it has none there of the wanted
        // kind.
        const std::int32_t id = vm::measurementIdOfPoint(store, point, image, suggested);
        if (id < 0)
            return E_INVALIDARG;
        Holder<vm::ICommandGroup> group;
        VM_RETURN_IF_FAILED(vm::createRemoveMeasurementGroup(context, image, id, suggested, group.put()));
        return runThroughQueue(main, group.get());
    }
    if (verb == "measure-move") {
        const bool suggested = n == 6 && w[5] == "suggested";
        if ((n != 5 && !suggested) || !input(context, w[1], image) || !itemId(store, w[2], false, point) ||
            !parseFloat(w[3], x) || !parseFloat(w[4], y))
            return kBadArgument;
        // Moving takes the point id directly, so no lookup of the measurement is needed.
        VM_RETURN_IF_FAILED(suggested ? vm::createMoveSuggestionCommand(command.put(), context, image, point,
                                                                        static_cast<float>(x), static_cast<float>(y))
                                      : vm::createMoveMeasurementCommand(command.put(), context, image, point,
                                                                         static_cast<float>(x), static_cast<float>(y)));
        return runThroughQueue(main, command.get());
    }
    if (verb == "cp-edit" || verb == "constraint-edit") {
        long long property = 0;
        // At least one id must follow the property and its value. The property is given by number
        // and goes to the command without a check against known ones.
        if (n < 4 || !parseInt(w[1], property))
            return kBadArgument;
        vm::PropertyValue value;
        // The value is handed over as text for either verb, while camera-edit below sets a real
        // bool.
        VM_RETURN_IF_FAILED(editValue(w[2], value));
        if (verb == "cp-edit") {
            Holder<vm::IControlPointSet> set;
            VM_RETURN_IF_FAILED(idSet(store, w, 3, false, set));
            VM_RETURN_IF_FAILED(vm::createEditControlPointCommand(command.put(), context, set.get(),
                                                                  static_cast<std::int32_t>(property), value,
                                                                  context->workCoordinateSystem()));
        } else {
            Holder<vm::IConstraintSet> set;
            VM_RETURN_IF_FAILED(idSet(store, w, 3, true, set));
            VM_RETURN_IF_FAILED(vm::createEditConstraintCommand(command.put(), context, set.get(),
                                                                static_cast<std::int32_t>(property), value));
        }
        return runThroughQueue(main, command.get());
    }
    if (verb == "camera-edit") {
        long long property = 0;
        if (n < 4 || !parseInt(w[1], property) || (w[2] != "true" && w[2] != "false"))
            return kBadArgument;
        Holder<vm::ICameraSet> set;
        VM_RETURN_IF_FAILED(vm::createCameraSet(set.put()));
        for (std::size_t k = 3; k < n; ++k) {
            long long index = 0;
            // The upper bound keeps the cast to 32 bits from wrapping. The index is not compared
            // with the number of cameras here.
            if (!parseInt(w[k], index) || index < 0 || index > 0xFFFFFFFFll)
                return kBadArgument;
            VM_RETURN_IF_FAILED(set->add(static_cast<std::uint32_t>(index)));
        }
        vm::PropertyValue value;
        VM_RETURN_IF_FAILED(value.setBool(w[2] == "true" ? 1 : 0));
        Holder<vm::IComponentEntry> entry;
        Holder<vm::IComponent> component;
        // The command needs only the entry. Fetching the component as well makes the verb fail
        // early when there is none to edit.
        VM_RETURN_IF_FAILED(currentComponent(context, entry.put(), component.put()));
        VM_RETURN_IF_FAILED(vm::createEditCameraPropertiesCommand(command.put(), context, entry.get(), set.get(),
                                                                  static_cast<std::int32_t>(property), value));
        return runThroughQueue(main, command.get());
    }
    if (verb == "ban") {
        // The point comes before the image here and in validate, the reverse of the measure verbs.
        if (n != 3 || !itemId(store, w[1], false, point) || !input(context, w[2], image))
            return kBadArgument;
        const std::int32_t id = vm::measurementIdOfPoint(store, point, image, true);
        // Nothing to ban counts as a success with S_FALSE, whereas measure-remove treats a missing
        // measurement as an error.
        if (id < 0)
            return S_FALSE;
        VM_RETURN_IF_FAILED(vm::createBanSuggestionCommand(command.put(), context, image, id));
        return runThroughQueue(main, command.get());
    }
    if (verb == "validate") {
        // X and Y come together or not at all, so four words are refused.
        if ((n != 3 && n != 5) || !itemId(store, w[1], false, point) || !input(context, w[2], image))
            return kBadArgument;
        if (n == 5 && (!parseFloat(w[3], x) || !parseFloat(w[4], y)))
            return kBadArgument;
        vm::ImageMeasurement record{};
        // The suggestion must be readable first, as the command is built from its record. X and Y
        // are passed in either case, and n == 5 tells the command whether they were given.
        VM_RETURN_IF_FAILED(vm::getSuggestedMeasurement(store, &record, point, image));
        VM_RETURN_IF_FAILED(vm::createValidateSuggestionCommandAt(command.put(), context, point, image, record,
                                                                  0xFFFFFFFFu, n == 5, static_cast<float>(x),
                                                                  static_cast<float>(y)));
        return runThroughQueue(main, command.get());
    }
    if (verb == "clear-suggested") {
        Holder<vm::IControlPointSet> set;
        // Without ids the set stays null, and null is what the builder gets, not an empty set.
        if (n > 1)
            VM_RETURN_IF_FAILED(idSet(store, w, 1, false, set));
        Holder<vm::ICommandGroup> group;
        VM_RETURN_IF_FAILED(vm::buildClearSuggestedMeasurementsCommand(context, set.get(), group.put()));
        return runThroughQueue(main, group.get());
    }
    if (verb == "suggest") {
        Holder<vm::IControlPointSet> set;
        if (n > 1)
            VM_RETURN_IF_FAILED(idSet(store, w, 1, false, set));
        // Must be read before the run starts, or entries posted early would be missed.
        const std::uint64_t before = notificationCount(context);
        const HRESULT hr = vm::suggestForControlPoints(context, set.get(), true);
        // Waiting and printing happen even when the start failed, so a notification that explains
        // the failure is still shown. The result is that of the start, not of the engines.
        waitForSuggestions(context, main);
        printNotifications(context, before);
        return hr;
    }
    if (verb == "suggest-position") {
        double p[3];
        if (n != 4 || !parseFloat(w[1], p[0]) || !parseFloat(w[2], p[1]) || !parseFloat(w[3], p[2]))
            return kBadArgument;
        const float at[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        // Stays GUID_NULL unless the lookup fills it in; the lookup's own result does not stop the
        // verb.
        GUID component = GUID_NULL;
        (void)context->getCurrentComponentId(&component);
        store->setSuggestionPoint(at, &component);
        vm::PointMeasurementList* list = nullptr;
        if (!store->getSuggestionPoint(&list, nullptr) || !list)
            return E_FAIL;
        // The position is taken back from the store's list, with its fourth component, instead of
        // from the words, and copied before the run starts.
        double position[4];
        for (int k = 0; k < 4; ++k)
            position[k] = list->position[k];
        const HRESULT hr = vm::suggestForPosition(context, position, nullptr);
        waitForSuggestions(context, main);
        return hr;
    }
    if (verb == "commit") {
        if (n > 2 || (n == 2 && !itemId(store, w[1], false, point)))
            return kBadArgument;
        // Without an id the call gets a null pointer and a count of 0. The passes after it run
        // what the commit posted to the main queue.
        const HRESULT hr = vm::commitSuggestedPoint(context, n == 2 ? &point : nullptr, n == 2 ? 1u : 0u);
        for (int i = 0; i < 4; ++i)
            (void)main->RunPending();
        return hr;
    }
    if (verb == "camera-flags") {
        if (n != 1)
            return kBadArgument;
        Holder<vm::IComponentEntry> entry;
        Holder<vm::IComponent> component;
        VM_RETURN_IF_FAILED(currentComponent(context, entry.put(), component.put()));
        // Reads only, so nothing goes through the queue. A camera that cannot be read is left out,
        // which shows as a gap in the printed indices.
        for (std::uint32_t j = 0; j < component->getCameraCount(); ++j) {
            vm::CameraRecord camera{};
            if (SUCCEEDED(component->getCamera(j, &camera)))
                std::printf("camera %u input %u flags 0x%08X\n", j, camera.inputIndex, camera.cameraFlags);
        }
        return S_OK;
    }
    // Reached only by a verb that is in kVerbs but has no branch above.
    return kBadArgument;
}

} // namespace

bool runMeasurementVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words,
                        HRESULT& result)
{
    // Must list the same verbs as the branches of run: a verb missing here is reported as unknown
    // and never gets there.
    static const char* const kVerbs[] = {"measure",  "measure-list",    "measure-remove", "measure-move",
                                         "cp-edit",  "constraint-edit", "camera-edit",    "ban",
                                         "validate", "clear-suggested", "suggest",        "suggest-position",
                                         "commit",   "camera-flags"};
    if (words.empty())
        return false;
    bool known = false;
    for (const char* v : kVerbs)
        known = known || words[0] == v;
    // result is left untouched, so the caller can offer the line to another set of verbs.
    if (!known)
        return false;
    Holder<vm::IControlPointStore> store(context ? context->controlPointStore() : nullptr);
    // Without a context, a store or a main queue a known verb still counts as handled, with E_FAIL
    // as its result.
    result = store && main ? run(context, main, store.get(), words) : E_FAIL;
    return true;
}

} // namespace vmprobe
