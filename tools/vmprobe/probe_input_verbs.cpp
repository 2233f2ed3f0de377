/*
 * Carries out text verbs on the inputs, cameras and tie points of an application context.
 * runInputVerb checks a verb's words and performs it; for a verb that prints, it only checks, and
 * printInputVerb writes the output, with isInputPrintVerb telling the two kinds apart. Most edits
 * become an undoable command that goes through the main queue inside a wrapper, because the
 * wrapper is where the command's result can be read afterwards. The distance verb instead starts
 * on the background queue and is waited for.
 */
#include "tools/vmprobe/probe_input_verbs.h"

#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/alignment/point_selection_expand.h"
#include "applications/app/jobs/controlpoints/distance_from_3d_command.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/set_selection_command.h"
#include "platform/wide_text.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vmprobe {

const char kInputVerbsHelp[] =
    "Input verbs: input-edit PROPERTY VALUE INDEX... [--cs TYPE DEFINITION] (VALUE b:true, i:N, u:N, d:X or\n"
    "t:TEXT), input-dump INDEX, lock-group CAMERA..., work-cs TYPE DEFINITION, setting KEY, select points\n"
    "INDEX..., expand-points, distance-3d ID_A ID_B XA YA ZA WA XB YB ZB WB (-1 creates a point), tiepoints (\"camera "
    "I input N flags F\" per camera, then \"tiepoint J cams\n"
    "C1,C2,...\").\n";

namespace {

using vm::Holder;

// The standard value of E_INVALIDARG, the result for a verb whose words are malformed or out of
// range.
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80070057);

// The whole text must be a decimal number; empty text or trailing characters fail. out is written
// even on failure, and no range is applied here.
bool parseInt(const std::string& text, long long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
}

std::u16string wide(const std::string& text) { return vm::utf8ToUtf16(text); }
std::string utf8(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

// Runs the command through the main queue so that it joins the history,
// and keeps its result.
class ObservedInputCommand final : public vm::UndoableCommandObject<ObservedInputCommand> {
public:
    // The wrapper takes its own reference, so the command stays alive while the wrapper sits in
    // the queue or the history.
    HRESULT init(vm::IUndoableCommand* command)
    {
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t worker, vm::IProgressReportCallback* sink) override
    {
        // The result is stored as well as returned, because runThroughQueue cannot get it from
        // Enqueue or RunPending.
        result = command_->Invoke(worker, sink);
        return result;
    }
    // Undo, Redo and the name are passed on, so the history entry behaves and reads like the
    // wrapped command.
    HRESULT Undo() override { return command_->Undo(); }
    HRESULT Redo() override { return command_->Redo(); }
    HRESULT GetName(vm::IString** out) override { return command_->GetName(out); }
    // Stays E_UNEXPECTED if the queue never invokes the command, so a command that did not run
    // cannot pass for a success.
    HRESULT result = E_UNEXPECTED;

private:
    friend class vm::ComObject<ObservedInputCommand, vm::IUndoableCommand>;
    ~ObservedInputCommand() override = default;
    Holder<vm::IUndoableCommand> command_;
};

HRESULT runThroughQueue(vm::ITaskExecutor* main, vm::IUndoableCommand* command)
{
    Holder<ObservedInputCommand> observed;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((vm::createObject<ObservedInputCommand, ObservedInputCommand>(observed.put(), command)));
    VM_RETURN_IF_FAILED(main->Enqueue(observed.get()));
    (void)main->RunPending();
    // The local holder keeps the wrapper alive here even if the queue has already released it.
    return observed->result;
}

std::uint32_t inputCount(vm::ApplicationContext* context)
{
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    // Without a front end the count is 0, which makes every input index out of range.
    return frontEnd ? frontEnd->getInputCount() : 0;
}

// Indices from words[first] on (up to `end`), each below `limit`.
bool indices(const std::vector<std::string>& words, std::size_t first, std::size_t end, std::uint32_t limit,
             std::vector<std::uint32_t>& out)
{
    // Numbers are appended as they are checked, so on failure out may hold the first few. Order
    // and duplicates are kept, and an empty list also fails, since the verbs that use it need at
    // least one index.
    for (std::size_t i = first; i < end; ++i) {
        long long v = 0;
        if (!parseInt(words[i], v) || v < 0 || v >= limit)
            return false;
        out.push_back(static_cast<std::uint32_t>(v));
    }
    return !out.empty();
}

// Reads a one-letter type, a colon and the value, as in "b:true" or "d:0.5". Booleans must be
// spelled exactly true or false, while "t:" alone is valid and gives an empty text.
bool typedValue(const std::string& text, vm::PropertyValue& value)
{
    if (text.size() < 2 || text[1] != ':')
        return false;
    const std::string body = text.substr(2);
    long long v = 0;
    switch (text[0]) {
    case 'b':
        if (body != "true" && body != "false")
            return false;
        return SUCCEEDED(value.setBool(body == "true" ? 1 : 0));
    case 'i':
        return parseInt(body, v) && SUCCEEDED(value.setInt32(static_cast<std::int32_t>(v)));
    case 'u':
        return parseInt(body, v) && v >= 0 && SUCCEEDED(value.setUInt32(static_cast<std::uint32_t>(v)));
    case 'd': {
        char* end = nullptr;
        const double x = std::strtod(body.c_str(), &end);
        // strtod consumes nothing from an empty body and stops at its terminator, which would look
        // like a complete number, so emptiness is tested too.
        return !body.empty() && end && *end == 0 && SUCCEEDED(value.setDouble(x));
    }
    case 't':
        return SUCCEEDED(value.setText(wide(body).c_str()));
    default:
        return false;
    }
}

HRESULT currentComponent(vm::ApplicationContext* context, Holder<vm::IComponent>& out)
{
    Holder<vm::IComponentEntry> entry;
    VM_RETURN_IF_FAILED(context->getComponent(-1, entry.put()));
    // A successful call may still leave no entry; that becomes E_FAIL so that callers see a
    // failure.
    if (!entry)
        return E_FAIL;
    return entry->getComponent(out.put());
}

HRESULT inputEdit(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words)
{
    std::size_t end = words.size();
    Holder<ICoordinateSystem> system;
    // --cs is recognised only as the third word from the end, and its three words are then cut
    // off. "input-edit P b:true 0 --cs T D" has 7 words and leaves 4, the fewest the test below
    // accepts: verb, property, value and one index.
    if (end >= 6 && words[end - 3] == "--cs") {
        ICoordinateSystemTable* table = context->coordinateSystemTable();
        if (!table)
            return E_FAIL;
        VM_RETURN_IF_FAILED(
            table->GetCoordinateSystem(wide(words[end - 2]).c_str(), wide(words[end - 1]).c_str(), system.put()));
        end -= 3;
    }
    if (end < 4)
        return kBadArgument;
    std::int32_t property = vm::inputPropertyId(wide(words[1]).c_str());
    long long number = 0;
    // The property is looked up by name first; only an unknown name is tried as a numeric id, and
    // a negative id is refused below.
    if (property < 0 && parseInt(words[1], number))
        property = static_cast<std::int32_t>(number);
    vm::PropertyValue value;
    std::vector<std::uint32_t> list;
    if (property < 0 || !typedValue(words[2], value) || !indices(words, 3, end, inputCount(context), list))
        return kBadArgument;
    Holder<vm::ICameraSet> set;
    VM_RETURN_IF_FAILED(vm::createIdSetFrom(set.put(), static_cast<std::uint32_t>(list.size()), list.data()));
    Holder<vm::IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        vm::createEditSfmInputCommand(command.put(), context, set.get(), property, value, system.get()));
    return runThroughQueue(main, command.get());
}

// The background half of a command run on the background queue, its result
// kept; the command queues its second half on the main queue itself.
class BackgroundRun final : public vm::ComObject<BackgroundRun, vm::ITask> {
public:
    HRESULT init(vm::IUndoableCommand* command)
    {
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t worker, vm::IProgressReportCallback* sink) override
    {
        // The result is stored before done is set. done is atomic, so the thread that sees it true
        // also sees the finished result.
        result = command_->Invoke(worker, sink);
        done = true;
        return result;
    }
    std::atomic<bool> done{false};
    HRESULT result = E_UNEXPECTED;

private:
    friend class vm::ComObject<BackgroundRun, vm::ITask>;
    ~BackgroundRun() override = default;
    Holder<vm::IUndoableCommand> command_;
};

HRESULT distanceFrom3D(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words)
{
    // The eleven words are the verb, two point ids and eight coordinates.
    if (words.size() != 11)
        return kBadArgument;
    long long ids[2] = {0, 0};
    float positions[2][4] = {};
    // An id is -1 or a value that fits a signed 32-bit integer, so the casts below keep it
    // unchanged.
    for (int k = 0; k < 2; ++k)
        if (!parseInt(words[1 + k], ids[k]) || ids[k] < -1 || ids[k] > 0x7FFFFFFF)
            return kBadArgument;
    for (int k = 0; k < 8; ++k) {
        char* end = nullptr;
        const std::string& w = words[3 + k];
        // Words 3 to 6 fill the first position and 7 to 10 the second: k = 5 reads word 8 into
        // positions[1][1], the YB of the help text.
        positions[k / 4][k % 4] = std::strtof(w.c_str(), &end);
        if (w.empty() || !end || *end)
            return kBadArgument;
    }
    // A fourth coordinate of zero is refused for either point; the comparison also catches -0.
    if (positions[0][3] == 0.0f || positions[1][3] == 0.0f)
        return kBadArgument;
    GUID id{};
    (void)context->getCurrentComponentId(&id);
    Holder<vm::IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        vm::createDistanceConstraintFrom3DCommand(command.put(), context, static_cast<std::int32_t>(ids[0]),
                                                  static_cast<std::int32_t>(ids[1]), positions[0], positions[1], &id));
    Holder<BackgroundRun> run;
    VM_RETURN_IF_FAILED((vm::createObject<BackgroundRun, BackgroundRun>(run.put(), command.get())));
    VM_RETURN_IF_FAILED(context->postBackgroundTask(run.get()));
    // Polls about once a millisecond, up to 120000 times, so the wait lasts two minutes or
    // somewhat more. If the task has not finished by then, the verb fails instead of hanging.
    for (int i = 0; i < 120000 && !run->done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!run->done)
        return E_FAIL;
    // The second half is queued on the main queue, which this thread has to run itself. Several
    // rounds leave room for work that queues further work. The value returned below is that of the
    // background half.
    for (int i = 0; i < 4; ++i)
        (void)main->RunPending();
    return run->result;
}

HRESULT selectPoints(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words)
{
    Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(currentComponent(context, component));
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getPointCount(&count));
    std::vector<std::uint32_t> list;
    // Indexes start at word 2, after "select points", and must lie below the component's point
    // count.
    if (!indices(words, 2, words.size(), static_cast<std::uint32_t>(count), list))
        return kBadArgument;
    GUID id{};
    VM_RETURN_IF_FAILED(component->getId(&id));
    Holder<vm::IPointSet> set;
    // Point indexes mean something only within one component, so its id goes into the selection
    // with them.
    VM_RETURN_IF_FAILED(vm::createPointSelection(set.put(), static_cast<std::uint32_t>(list.size()), list.data(), id));
    // A plain pointer without a reference of its own; set keeps the object alive while the
    // selection is made from this array of one.
    IUnknown* member = set.get();
    Holder<vm::IObjectSelection> selection;
    VM_RETURN_IF_FAILED(vm::createObjectSelection(selection.put(), 1, &member));
    Holder<vm::IUndoableCommand> command;
    VM_RETURN_IF_FAILED(vm::createSetSelectionCommandChecked(command.put(), selection.get()));
    return runThroughQueue(main, command.get());
}

// Prints nothing if there is no front end or no such input. The index is expected to be checked by
// the caller.
void dumpInput(vm::ApplicationContext* context, std::uint32_t index)
{
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    Holder<vm::ISfmInput> input;
    if (!frontEnd || FAILED(frontEnd->getInput(index, input.put())) || !input)
        return;
    std::uint64_t groups = 0;
    Holder<vm::IImageInputEdit> edit;
    if (SUCCEEDED(input->QueryInterface(vm::IImageInputEdit::IID_, reinterpret_cast<void**>(edit.put()))) && edit)
        (void)edit->getCalibrationGroups(&groups);
    double c[11] = {};
    std::uint32_t calibFlags = 0;
    std::int32_t model = 0;
    (void)input->getCalibrationPrior(c, &calibFlags, &model);
    double pose[12] = {};
    std::uint32_t poseFlags = 0;
    ICoordinateSystem* system = nullptr;
    (void)input->getPosePrior(pose, &poseFlags, &system);
    // getPosePrior hands over a reference with the pointer. adopt takes it without adding another,
    // so it is released exactly once.
    Holder<ICoordinateSystem> keep = Holder<ICoordinateSystem>::adopt(system);
    vm::StringHolder name;
    if (keep)
        (void)keep->getName(name.put());
    double relative[12] = {};
    std::uint32_t relFlags = 0;
    GUID component{};
    std::uint64_t reserved = 0;
    (void)input->getSidecarPose(relative, &relFlags, &component, &reserved);
    // %.17g is enough to read a double back exactly, so dumps can be compared for the smallest
    // change. The 64-bit groups value prints as its low half and then its high half:
    // 0x0000000200000001 appears as "1 2".
    std::printf("input %u flags 0x%08X groups %u %u colours %.17g depths %.17g downscale %d calib 0x%08X", index,
                input->getInputFlags(), static_cast<std::uint32_t>(groups), static_cast<std::uint32_t>(groups >> 32),
                static_cast<double>(input->getTexturingWeight()), static_cast<double>(input->getMeshingWeight()),
                input->getDepthMapDownscale(), calibFlags);
    for (double v : c)
        std::printf(" %.17g", v);
    std::printf(" model %d pose 0x%08X", model, poseFlags);
    for (double v : pose)
        std::printf(" %.17g", v);
    std::printf(" cs \"%s\" relflags 0x%08X group \"%s\"\n", utf8(vm::stringText(name)).c_str(), relFlags,
                utf8(input->getLabel()).c_str());
}

// Works on the current component and prints nothing when there is none. A camera whose record
// cannot be read is left out, and the numbers of the others do not change.
void dumpTiePoints(vm::ApplicationContext* context)
{
    Holder<vm::IComponent> component;
    if (FAILED(currentComponent(context, component)) || !component)
        return;
    // The cameras first, with their flags (bit 6: locked pose).
    for (std::uint32_t i = 0; i < component->getCameraCount(); ++i) {
        vm::CameraRecord camera{};
        if (SUCCEEDED(component->getCamera(i, &camera)))
            std::printf("camera %u input %u flags 0x%08X\n", i, camera.inputIndex, camera.cameraFlags);
    }
    vm::TrackPoint* points = nullptr;
    std::int32_t count = 0;
    if (FAILED(component->getPoints(&points, &count)) || !points)
        return;
    for (std::int32_t j = 0; j < count; ++j) {
        std::printf("tiepoint %d cams ", j);
        // A point with a null observation array gets an empty list. The comma comes before each
        // camera but the first, giving for example "tiepoint 3 cams 0,2".
        for (std::uint32_t k = 0; k < points[j].observationCount && points[j].observations; ++k)
            std::printf("%s%u", k ? "," : "", points[j].observations[k].cameraIndex);
        std::printf("\n");
    }
}

} // namespace

// Looks only at the first word; the number and range of the arguments are left to the other two
// functions.
bool isInputPrintVerb(const std::vector<std::string>& words)
{
    return !words.empty() && (words[0] == "input-dump" || words[0] == "setting" || words[0] == "tiepoints");
}

void printInputVerb(vm::ApplicationContext* context, const std::vector<std::string>& words)
{
    if (!context || words.empty())
        return;
    long long v = 0;
    // The same tests as in runInputVerb are made again, so a malformed verb prints nothing here.
    // The range test comes before the cast to 32 bits.
    if (words[0] == "input-dump" && words.size() == 2 && parseInt(words[1], v) && v >= 0 && v < inputCount(context)) {
        dumpInput(context, static_cast<std::uint32_t>(v));
    } else if (words[0] == "setting" && words.size() == 2) {
        vm::IPropertySet* settings = context->userSettings();
        // A missing setting and missing settings both give a null text, which prints as "".
        const char16_t* text = settings ? settings->GetString(wide(words[1]).c_str(), nullptr) : nullptr;
        std::printf("setting %s \"%s\"\n", words[1].c_str(), utf8(text).c_str());
    } else if (words[0] == "tiepoints" && words.size() == 1) {
        dumpTiePoints(context);
    }
}

// The return value tells whether the verb belongs to this group; how it went is in result. A known
// verb with bad words therefore returns true with a failure in result.
bool runInputVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words,
                  HRESULT& result)
{
    if (words.empty())
        return false;
    const std::string& verb = words[0];
    const std::size_t n = words.size();
    // Set first, so that the early returns below report a bad argument without naming it again.
    result = kBadArgument;
    long long v = 0;
    if (verb == "input-edit") {
        result = main ? inputEdit(context, main, words) : E_FAIL;
    } else if (verb == "input-dump") {
        // Only the check happens here; the text itself comes from printInputVerb.
        if (n == 2 && parseInt(words[1], v) && v >= 0 && v < inputCount(context))
            result = S_OK;
    } else if (verb == "lock-group") {
        // Camera indices of the current component, handed on as the ids of
        // their inputs, the form in which camera selections travel.
        Holder<vm::IComponent> component;
        if (FAILED(currentComponent(context, component)) || !component)
            return true;
        std::vector<std::uint32_t> list;
        if (!indices(words, 1, n, component->getCameraCount(), list))
            return true;
        // Each camera index is replaced in place by its input's id: if camera 2 was made from
        // input 5, the 2 becomes 5. The range check above is against the camera count, so it must
        // come before this.
        for (std::uint32_t& id : list) {
            vm::CameraRecord camera{};
            if (FAILED(component->getCamera(id, &camera)))
                return true;
            id = camera.inputIndex;
        }
        Holder<vm::ICameraSet> set;
        if (FAILED(result = vm::createIdSetFrom(set.put(), static_cast<std::uint32_t>(list.size()), list.data())))
            return true;
        // The outcome is that of the call itself. Running the main queue afterwards carries out
        // whatever is pending there and does not change result.
        result = vm::lockCameraSelection(context, set.get());
        if (main)
            (void)main->RunPending();
    } else if (verb == "work-cs") {
        if (n != 3 || !main)
            return true;
        Holder<vm::IUndoableCommand> command;
        if (SUCCEEDED(result = vm::createSetWorkCoordinateSystemCommand(command.put(), context, wide(words[1]).c_str(),
                                                                        wide(words[2]).c_str())))
            result = runThroughQueue(main, command.get());
    } else if (verb == "setting") {
        if (n == 2)
            result = S_OK;
    } else if (verb == "select" && n >= 2 && words[1] == "points") {
        // Only "select points" is taken here. "select" with another second word falls through to
        // the last branch and is reported as not an input verb.
        result = main ? selectPoints(context, main, words) : E_FAIL;
    } else if (verb == "distance-3d") {
        result = main ? distanceFrom3D(context, main, words) : E_FAIL;
    } else if (verb == "expand-points") {
        if (n != 1 || !main)
            return true;
        Holder<vm::IUndoableCommand> command;
        if (SUCCEEDED(result = vm::createExpandPointSelectionCommand(command.put(), context)))
            result = runThroughQueue(main, command.get());
    } else if (verb == "tiepoints") {
        if (n == 1)
            result = S_OK;
    } else {
        // Not one of these verbs. result still holds the bad-argument value set at the top, so the
        // caller should read it only when true is returned.
        return false;
    }
    return true;
}

} // namespace vmprobe
