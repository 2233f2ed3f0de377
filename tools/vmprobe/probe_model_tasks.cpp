// The model task probes: the batch process, the model checks and a script of
// undoable commands, each on a headless context with the program's
// services, scripted answers and a memory log.
#include "tools/vmprobe/probe_model_tasks.h"
#include "tools/vmprobe/probe_cp_verbs.h"
#include "tools/vmprobe/probe_input_verbs.h"
#include "tools/vmprobe/probe_measure_verbs.h"
#include "tools/vmprobe/probe_ortho_verbs.h"
#include "tools/vmprobe/probe_rig_dump.h"

#include "applications/app/batch/batch_handlers.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/jobs/model/batch_model_task.h"
#include "applications/app/jobs/model/model_check_tasks.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/app/settings/setting_name_translator.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/templates/message_template.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_context_run.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Runs model tasks and undoable commands without a window and prints what they did. The three
// entry points share one pattern: parse arguments, start a TaskSession, apply settings or open a
// project, do the work, pump the queues until idle, optionally save, stop. Work for the processing
// thread goes through TaskSession::onProcessing, which pumps the other queues while it waits. An
// EventRecorder collects what the context announces, under a mutex because announcements may come
// from another thread than the one that prints. Once a run has got as far as its work, a failure
// of that work is printed as a code and the exit code stays 0.
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80070057);

// The program's services, with the component selection of the views made
// the undoable select command, as the windowless program has them.
class TaskServices final : public vm::StandardContextServices, public vm::SceneService {
public:
    using StandardContextServices::StandardContextServices;
    // Answers S_FALSE, a success code, as long as `context` is unset, so a selection asked for
    // before TaskSession::start has finished wiring does nothing and is no error.
    HRESULT postSelectScene(vm::IComponentEntry* entry) override
    {
        return context ? vm::postSelectSceneCommand(entry, context, 1, 0, nullptr, nullptr) : S_FALSE;
    }
    // Borrowed from the session and not owned; start sets it.
    vm::ApplicationContext* context = nullptr;
};

// What the context announces: the stage codes begun, the sections ended
// and the other events, in order.
class EventRecorder final : public vm::ComObject<EventRecorder, vm::IAppEventListener> {
public:
    // Sorts an announcement into one of three lists, which different commands read: batch-process
    // the stages, model-check the ended sections and the script the remaining events. A begin or
    // end without data is dropped, since there is nothing to record.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (code == vm::kAppEventProcessingBegins) {
            if (data)
                stages.push_back(static_cast<const vm::ProcessingBeginRecord*>(data)->values[0]);
        } else if (code == vm::kAppEventProcessingEnds) {
            // Copies the record, so the list does not depend on the sender's data after this call
            // returns.
            if (data)
                ended.push_back(*static_cast<const vm::SectionResult*>(data));
        } else if (code != vm::kAppEventPumpTick && code != vm::kAppEventProgress) {
            // Pump ticks and progress reports are filtered out above, so the event lines of a
            // script are not swamped by the pumping itself.
            events.push_back(code);
        }
        return S_OK;
    }
    // Guards the three lists below. Readers hold it just around their access and release it before
    // more work is started, or an announcement made meanwhile would have to wait for them.
    std::mutex mutex;
    std::vector<std::uint32_t> stages;
    std::vector<vm::SectionResult> ended;
    std::vector<std::uint32_t> events;
};

// One headless program run: services, context and recorder. `services` takes the addresses of `ui`
// and `log`, so it has to stay declared after them, as members are built in declaration order.
// `context` is the same object as `holder`, without a reference of its own. Call start first, and
// stop before the session goes out of scope.
struct TaskSession {
    vm::HeadlessUiServices ui;
    vm::MemoryContextLog log;
    TaskServices services{&ui, &log};
    Holder<vm::IApplicationContext> holder;
    vm::ApplicationContext* context = nullptr;
    Holder<EventRecorder> recorder{new EventRecorder};
    std::size_t boxesShown = 0;

    bool start(const char* probe, std::int32_t answer)
    {
        // Every box answers N, the choice boxes through the scripted
        // answers (without them a choice box is closed).
        ui.defaultAnswer = answer >= 0 ? answer : 1;
        if (answer >= 0)
            for (int i = 0; i < 1000; ++i)
                ui.scriptAnswer(answer);
        vm::ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        options.services = vm::ContextServices::of(services);
        const HRESULT hr = vm::createApplicationContext(holder.put(), options);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe %s: no context (0x%08X)\n", probe, static_cast<unsigned>(hr));
            return false;
        }
        // Valid because createApplicationContext made the object. The concrete class is needed for
        // calls such as saveProjectToPath.
        context = static_cast<vm::ApplicationContext*>(holder.get());
        services.attachContext(context);
        services.context = context;
        (void)context->addAppEventListener(recorder.get());
        // The listener is in place before the new project starts, so events from that step are
        // recorded too; the commands clear the lists they need before the work they report on.
        return SUCCEEDED(context->startNewProject());
    }
    void stop()
    {
        // Makes a second call, or a call after a start that got no context, do nothing. The
        // pointer is cleared at the end for that purpose.
        if (!context)
            return;
        (void)context->removeAppEventListener(recorder.get());
        (void)context->shutdownApplicationContext();
        context = nullptr;
    }
    void idle() { runUntilIdle(context, nullptr); }
    // Runs `body` on the processing thread, the other queues pumped
    // meanwhile, and answers its result.
    HRESULT onProcessing(std::function<HRESULT()> body)
    {
        std::atomic<bool> done{false};
        // Starts as a failure, so a task that ends without delivering a result is not taken for a
        // success.
        std::atomic<HRESULT> result{E_FAIL};
        // Holds `body` by reference, and the task also writes to the two locals above. That works
        // because this call does not return after a successful post until the wait below is over.
        auto run = [&body]() -> HRESULT { return body(); };
        auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
        if (!call)
            return E_OUTOFMEMORY;
        if (!postObservedTask(context, Holder<vm::ITask>(static_cast<vm::ITask*>(call)), done, result))
            return E_FAIL;
        // Waits for the flag and pumps meanwhile. Blocking outright could hang, if the task needs
        // something answered by a queue that this thread serves.
        runUntilIdle(context, &done);
        return result.load();
    }
    // Parses one KEY=VALUE text and runs the set task on the calling thread. It then pumps until
    // idle, so follow-up work of the change is done before the next setting or the project open. A
    // refused key or value returns before any task is made.
    HRESULT applySetting(const std::string& assignment)
    {
        Holder<vm::ISettingNameTranslator> translator;
        VM_RETURN_IF_FAILED(vm::createSettingNameTranslator(translator.put()));
        std::u16string key;
        vm::SettingValue value;
        const std::u16string text = vm::utf8ToUtf16(assignment.c_str());
        VM_RETURN_IF_FAILED(vm::parseSettingAssignment(translator.get(), text.c_str(), key, value));
        Holder<vm::ITask> set;
        VM_RETURN_IF_FAILED(vm::createSetSettingTask(set.put(), context, key.c_str(), value, nullptr));
        VM_RETURN_IF_FAILED(set->Invoke(0, nullptr));
        idle();
        return S_OK;
    }
    HRESULT open(const char* path)
    {
        // Made absolute against the current directory here, so the later tasks do not depend on
        // it.
        const std::string absolute = std::filesystem::absolute(path).string();
        const std::u16string wide = vm::utf8ToUtf16(absolute.c_str());
        Holder<vm::ITask> open;
        VM_RETURN_IF_FAILED(vm::createOpenTask(context, &services.projectFiles(), wide.c_str(), open.put()));
        // The open task is run inside onProcessing and not posted by itself, so its own result
        // comes back. The idle call afterwards lets work it queued finish before the caller looks
        // at the project.
        const HRESULT hr = onProcessing([&] { return open->Invoke(0, nullptr); });
        idle();
        return hr;
    }
    HRESULT save(const char* path)
    {
        const std::string absolute = std::filesystem::absolute(path).string();
        const std::u16string wide = vm::utf8ToUtf16(absolute.c_str());
        return onProcessing([&] { return context->saveProjectToPath(wide.c_str()); });
    }
    // The message boxes shown since the last call: "box CAPTION_ID TEXT".
    void printBoxes()
    {
        // Message ids tried as captions. A box carries its title as text, so the id is found by
        // formatting each of these and comparing; a title that matches none is printed with
        // caption 0.
        static const std::uint32_t kCaptions[] = {6231, 6241, 6300, 6000, 6226, 6171, 6289, 6646, 6160, 6211};
        const std::vector<vm::HeadlessUiServices::Message> messages = ui.messages();
        for (std::size_t i = boxesShown; i < messages.size(); ++i) {
            std::uint32_t caption = 0;
            for (std::uint32_t id : kCaptions) {
                vm::StringHolder text;
                if (SUCCEEDED(vm::formatMessageById(text, id, 0)) && vm::stringText(text) &&
                    messages[i].title == vm::stringText(text))
                    caption = id;
            }
            std::string text = vm::utf16ToUtf8(messages[i].text.c_str());
            // Keeps a box on one output line. A carriage return followed by a line feed turns into
            // two blanks.
            for (char& c : text)
                if (c == '\n' || c == '\r')
                    c = ' ';
            std::printf("box %u %s\n", caption, text.c_str());
        }
        // Remembers how many were printed: after a first call with 3 messages and 5 in the list
        // later, the next call starts at index 3.
        boxesShown = messages.size();
    }
};

// E_FAIL gives "0x80004005", ten characters and the terminator, which fits the 16.
std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Moves `i` to the value when there is one. Otherwise neither `i` nor `out` changes, and the
// caller's chain of conditions goes on to its usage branch.
bool takeValue(int argc, char** argv, int& i, const char*& out)
{
    if (i + 1 >= argc)
        return false;
    out = argv[++i];
    return true;
}

// Takes a decimal number from 0 to 100 with nothing after it: "7" passes, "7x", "-1" and "101"
// fail. `out` keeps its old value on failure.
bool parseAnswer(const char* text, std::int32_t& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 0 || value > 100)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// ---------------------------------------------------------------------------
// batch-process

int batchUsage()
{
    std::fputs("usage: vmprobe batch-process (--project P | --folder DIR) [--set KEY=VALUE]... --out OUT.vmproj\n",
               stderr);
    return 2;
}

} // namespace

// Returns 2 for bad arguments or a refused setting, 1 when the session or the input cannot be
// opened, and 0 once the batch was attempted. Its outcome is then in the result line and not in
// the exit code.
int runBatchProcess(int argc, char** argv)
{
    const char* project = nullptr;
    const char* folder = nullptr;
    const char* out = nullptr;
    std::vector<std::string> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = nullptr;
        if (a == "--project" && takeValue(argc, argv, i, value))
            project = value;
        else if (a == "--folder" && takeValue(argc, argv, i, value))
            folder = value;
        else if (a == "--out" && takeValue(argc, argv, i, value))
            out = value;
        else if (a == "--set" && takeValue(argc, argv, i, value))
            settings.emplace_back(value);
        else
            return batchUsage();
    }
    // Both comparisons agree when neither or both of the inputs were given, so exactly one of
    // --project and --folder is let through.
    if (!out || (project == nullptr) == (folder == nullptr))
        return batchUsage();
    TaskSession session;
    if (!session.start("batch-process", 1))
        return 1;
    // Settings go in before the project or folder is opened, so they are already in force while it
    // loads.
    for (const std::string& s : settings) {
        const HRESULT hr = session.applySetting(s);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe batch-process: setting %s refused (%s)\n", s.c_str(), hex(hr).c_str());
            session.stop();
            return 2;
        }
    }
    vm::ApplicationContext* context = session.context;
    HRESULT hr = S_OK;
    if (project) {
        hr = session.open(project);
        if (FAILED(hr)) {
            std::printf("open %s\n", hex(hr).c_str());
            session.stop();
            return 1;
        }
    } else {
        const std::string absolute = std::filesystem::absolute(folder).string();
        const std::u16string wide = vm::utf8ToUtf16(absolute.c_str());
        Holder<vm::ITask> add;
        // A folder is added to the new project that start created, while --project opens an
        // existing one in its place.
        hr = vm::createAddFolderTask(add.put(), context, wide.c_str(), vm::imageFolderFilter().c_str(), false);
        if (SUCCEEDED(hr))
            hr = session.onProcessing([&] { return add->Invoke(0, nullptr); });
        if (FAILED(hr)) {
            std::printf("open %s\n", hex(hr).c_str());
            session.stop();
            return 1;
        }
    }
    {
        // Drops the stages begun by opening or importing, so the printed list holds the batch's
        // own. The braces release the lock before the batch starts and announces new ones.
        std::lock_guard<std::mutex> lock(session.recorder->mutex);
        session.recorder->stages.clear();
    }
    // Read after the input is in place; the batch task is told whether the project already has a
    // component.
    const bool present = context->getComponentCount() > 0;
    Holder<vm::ITask> batch;
    hr = vm::createBatchModelTask(batch.put(), context, context->userSettings(), present);
    if (SUCCEEDED(hr))
        hr = session.onProcessing([&] { return vm::runBatchModelTask(batch.get()); });
    session.idle();
    // Saved whatever the batch returned, so that a partial outcome can be looked at. A failing
    // save gets a line of its own and leaves `hr` as it was.
    const HRESULT saved = session.save(out);
    std::printf("stages");
    {
        std::lock_guard<std::mutex> lock(session.recorder->mutex);
        for (std::uint32_t code : session.recorder->stages)
            std::printf(" 0x%04X", code);
    }
    std::printf("\n");
    if (FAILED(saved))
        std::printf("save %s\n", hex(saved).c_str());
    std::printf("result %s\n", hex(hr).c_str());
    session.stop();
    return 0;
}

// ---------------------------------------------------------------------------
// model-check

namespace {

int checkUsage()
{
    std::fputs("usage: vmprobe model-check PROJECT (--integrity | --unwrap) [--answer N] [--out OUT.vmproj]\n", stderr);
    return 2;
}

} // namespace

// `kind` accepts one of the two switches: a second one no longer meets `!kind`, begins with two
// dashes and so ends at the usage text. The exit codes follow batch-process, with 0 once the check
// was attempted.
int runModelCheck(int argc, char** argv)
{
    const char* project = nullptr;
    const char* out = nullptr;
    int kind = 0; // 1 integrity, 2 unwrap
    std::int32_t answer = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = nullptr;
        if (a == "--integrity" && !kind)
            kind = 1;
        else if (a == "--unwrap" && !kind)
            kind = 2;
        else if (a == "--answer" && takeValue(argc, argv, i, value) && parseAnswer(value, answer))
            continue;
        else if (a == "--out" && takeValue(argc, argv, i, value))
            out = value;
        else if (a.rfind("--", 0) != 0 && !project)
            project = argv[i];
        else
            return checkUsage();
    }
    if (!project || !kind)
        return checkUsage();
    TaskSession session;
    if (!session.start("model-check", answer))
        return 1;
    HRESULT hr = session.open(project);
    if (FAILED(hr)) {
        std::printf("open %s\n", hex(hr).c_str());
        session.stop();
        return 1;
    }
    vm::ApplicationContext* context = session.context;
    // Model 0 of the current component becomes the active item.
    Holder<vm::IComponentEntry> entry;
    // Index -1 stands for the current component. The check task below is given just the context,
    // so the model it is to work on has to be made active beforehand.
    if (SUCCEEDED(context->getComponent(-1, entry.put())) && entry && entry->getModelCount() > 0) {
        Holder<vm::IComponentItem> item;
        if (SUCCEEDED(entry->getModel(0, item.put())) && item) {
            (void)context->setActiveItem(item.get());
            // The selected model is a property of the concrete entry class; for another
            // implementation the active item set above has to suffice.
            if (auto* known = dynamic_cast<vm::ComponentEntry*>(entry.get()))
                known->setSelectedModel(0);
        }
    } else {
        (void)context->setActiveItem(nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(session.recorder->mutex);
        // Forgets sections that ended while the project was opened, since their failures would
        // otherwise be read as those of the check.
        session.recorder->ended.clear();
    }
    Holder<vm::ITask> task;
    hr = kind == 1 ? vm::createIntegrityCheckTask(task.put(), context, nullptr)
                   : vm::createUnwrapCheckTask(task.put(), context, nullptr);
    if (SUCCEEDED(hr))
        hr = context->postBackgroundTask(task.get());
    session.idle();
    session.printBoxes();
    // The task's runs end their stages with their results; the first
    // failure among them is the task's.
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> lock(session.recorder->mutex);
        // The sections are visited in the order they ended, and the test of `hr` lets just the
        // first failure in. Results of S_OK, a failure and another failure report the first of the
        // two.
        for (const vm::SectionResult& r : session.recorder->ended)
            if ((r.stageCode == vm::kIntegrityCheckStage || r.stageCode == vm::kIntegrityRepairStage) &&
                FAILED(r.result) && SUCCEEDED(hr))
                hr = r.result;
    }
    if (out) {
        const HRESULT saved = session.save(out);
        if (FAILED(saved))
            std::printf("save %s\n", hex(saved).c_str());
    }
    std::printf("result %s\n", hex(hr).c_str());
    session.stop();
    return 0;
}

// ---------------------------------------------------------------------------
// commands

namespace {

int commandsUsage()
{
    std::fputs("usage: vmprobe commands PROJECT SCRIPT [--set KEY=VALUE]... [--answer N] [--out OUT.vmproj]\n", stderr);
    std::fputs(kMeasurementVerbsHelp, stderr);
    std::fputs(kInputVerbsHelp, stderr);
    std::fputs(kRigDumpVerbHelp, stderr);
    return 2;
}

// A command run by the main queue into its history, its Execute result
// kept: the history holds this wrapper, whose undo and redo are the
// command's.
class ObservedCommand final : public vm::UndoableCommandObject<ObservedCommand> {
public:
    // Takes a counted reference, so the wrapped command lives as long as the history keeps this
    // wrapper, after the caller's own holder is gone.
    HRESULT init(vm::IUndoableCommand* command)
    {
        if (!command)
            return E_INVALIDARG;
        command_.retain(command);
        return S_OK;
    }
    // Keeps the command's result and also returns it, so the queue decides about its history just
    // as it would for the bare command.
    HRESULT Invoke(std::uint32_t flags, vm::IProgressReportCallback* sink) override
    {
        result = command_->Invoke(flags, sink);
        return result;
    }
    HRESULT Undo() override { return command_->Undo(); }
    HRESULT Redo() override { return command_->Redo(); }
    HRESULT GetName(vm::IString** out) override { return command_->GetName(out); }
    // A failure until Invoke has run, so a wrapper that the queue never got to is reported as
    // failed. Undo and Redo do not touch it.
    HRESULT result = E_FAIL;

private:
    friend class vm::ComObject<ObservedCommand, vm::IUndoableCommand>;
    // Private, because the lifetime is governed by the reference count; the friend above is the
    // base that may destroy the object.
    ~ObservedCommand() override = default;
    Holder<vm::IUndoableCommand> command_;
};

// Splits a script line at blanks; double quotes group.
std::vector<std::string> splitLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // `any` tells a word that was begun from no word at all. It is what keeps an empty pair of
    // quotes as an argument while runs of blanks yield nothing.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // The script is read in binary, so lines with Windows endings still carry a carriage
            // return; treating it as a blank keeps it out of the last word.
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// A decimal index below `limit`.
bool indexBelow(const std::string& text, std::int64_t limit, std::int32_t& out)
{
    // At most nine digits, so the largest value is 999999999 and fits the 32-bit result. With a
    // limit of 3, "2" passes, while "3", "-1" and an empty text are refused; a limit of 0 refuses
    // everything.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const long long value = std::atoll(text.c_str());
    if (value >= limit)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// What the verbs work on: the session and the main queue, whose history undo and redo act on. The
// verb methods read words[1] and words[2] without a check, because runCommands compares the word
// count with the table first.
struct ScriptRun {
    TaskSession& session;
    Holder<vm::ITaskExecutor> main;

    vm::ApplicationContext* context() { return session.context; }

    // Wraps the command, queues it and runs the queue on the spot, so the command's own result can
    // be returned. Going through the queue, and not calling Invoke directly, is what makes the
    // command available to undo.
    HRESULT execute(vm::IUndoableCommand* command)
    {
        Holder<ObservedCommand> observed;
        // The doubled parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        VM_RETURN_IF_FAILED((vm::createObject<ObservedCommand, ObservedCommand>(observed.put(), command)));
        VM_RETURN_IF_FAILED(main->Enqueue(observed.get()));
        (void)main->RunPending();
        return observed->result;
    }
    HRESULT component(const std::string& text, std::int32_t& index)
    {
        // The index has to be written out: -1, which the context takes for the current component,
        // is refused because the minus sign is no digit.
        return indexBelow(text, context()->getComponentCount(), index) ? S_OK : kBadArgument;
    }
    HRESULT input(const std::string& text, std::uint32_t& index)
    {
        vm::ISfmPipeline* frontEnd = context()->sfmPipeline();
        std::int32_t i = 0;
        // Without a pipeline there are no inputs, so any index is a bad argument.
        if (!frontEnd || !indexBelow(text, frontEnd->getInputCount(), i))
            return kBadArgument;
        index = static_cast<std::uint32_t>(i);
        return S_OK;
    }

    HRESULT deleteModel(const std::vector<std::string>& words)
    {
        std::int32_t c = 0, m = 0;
        VM_RETURN_IF_FAILED(component(words[1], c));
        Holder<vm::IComponentEntry> entry;
        VM_RETURN_IF_FAILED(context()->getComponent(c, entry.put()));
        // The model document is offered by the concrete entry class, so an entry of another kind
        // is reported as a bad argument, as is a model index that is too high.
        auto* known = dynamic_cast<vm::ComponentEntry*>(entry.get());
        if (!known || !indexBelow(words[2], known->getModelCount(), m))
            return kBadArgument;
        Holder<vm::IModelDocument> model;
        VM_RETURN_IF_FAILED(known->getModelDocument(static_cast<std::uint32_t>(m), model.put()));
        Holder<vm::IUndoableCommand> command;
        VM_RETURN_IF_FAILED(vm::createDeleteModelCommand(command.put(), context(), model.get(), entry.get()));
        return execute(command.get());
    }
    HRESULT deleteComponent(const std::vector<std::string>& words)
    {
        std::int32_t c = 0;
        VM_RETURN_IF_FAILED(component(words[1], c));
        Holder<vm::IUndoableCommand> command;
        VM_RETURN_IF_FAILED(vm::createDeleteComponentCommand(command.put(), context(), c));
        return execute(command.get());
    }
    HRESULT setInputEnabled(const std::vector<std::string>& words, bool enable)
    {
        std::uint32_t i = 0;
        VM_RETURN_IF_FAILED(input(words[1], i));
        Holder<vm::IUndoableCommand> command;
        // One command serves both directions: the last argument is false for disable-input and
        // true for enable-input.
        VM_RETURN_IF_FAILED(vm::createDeleteImageCommand(command.put(), context(), i, enable));
        return execute(command.get());
    }
    HRESULT dump()
    {
        vm::ApplicationContext* c = context();
        // Stays zero when there is no active item or the call fails; the comparison further down
        // depends on that.
        GUID active{};
        (void)c->getActiveItemId(&active);
        const std::int32_t count = c->getComponentCount();
        std::printf("components %d current %d\n", count, c->currentComponentIndex());
        for (std::int32_t k = 0; k < count; ++k) {
            Holder<vm::IComponentEntry> entry;
            if (FAILED(c->getComponent(k, entry.put())) || !entry)
                continue;
            vm::StringHolder name;
            (void)entry->getName(name.put());
            bool holdsActive = false;
            for (std::uint32_t m = 0; m < entry->getModelCount(); ++m) {
                Holder<vm::IComponentItem> item;
                GUID id{};
                // The second condition stops an item whose id is zero from matching when nothing
                // is active.
                if (SUCCEEDED(entry->getModel(m, item.put())) && item && SUCCEEDED(item->getItemId(&id)))
                    holdsActive = holdsActive || (id == active && !(active == GUID{}));
            }
            std::printf("component %d name \"%s\" models %u active %d\n", k,
                        vm::stringText(name) ? vm::utf16ToUtf8(vm::stringText(name)).c_str() : "",
                        entry->getModelCount(), holdsActive ? 1 : 0);
        }
        if (vm::ISfmPipeline* frontEnd = c->sfmPipeline()) {
            for (std::uint32_t i = 0; i < frontEnd->getInputCount(); ++i) {
                Holder<vm::ISfmInput> input;
                if (SUCCEEDED(frontEnd->getInput(i, input.put())) && input)
                    std::printf("input %u flags 0x%08X\n", i, input->getInputFlags());
            }
        }
        return S_OK;
    }
};

// The verbs: name, the count of arguments, the work. Later verbs go here.
struct ScriptVerb {
    const char* name;
    std::size_t arguments;
    // A plain function pointer, so the lambdas of the table cannot capture anything and get their
    // state through `run`.
    HRESULT (*run)(ScriptRun& run, const std::vector<std::string>& words);
};

const ScriptVerb kVerbs[] = {
    {"delete-model", 2, [](ScriptRun& r, const std::vector<std::string>& w) { return r.deleteModel(w); }},
    {"delete-component", 1, [](ScriptRun& r, const std::vector<std::string>& w) { return r.deleteComponent(w); }},
    {"disable-input", 1, [](ScriptRun& r, const std::vector<std::string>& w) { return r.setInputEnabled(w, false); }},
    {"enable-input", 1, [](ScriptRun& r, const std::vector<std::string>& w) { return r.setInputEnabled(w, true); }},
    {"undo", 0, [](ScriptRun& r, const std::vector<std::string>&) { return r.main->Undo(); }},
    {"redo", 0, [](ScriptRun& r, const std::vector<std::string>&) { return r.main->Redo(); }},
    {"pump", 0,
     [](ScriptRun& r, const std::vector<std::string>&) {
         r.session.idle();
         return S_OK;
     }},
    {"dump", 0, [](ScriptRun& r, const std::vector<std::string>&) { return r.dump(); }},
};

} // namespace

// Runs the script line by line and reports each non-blank line, going on after a failing one.
// Returns 2 for bad arguments, an unreadable script or a refused setting, 1 when the session, the
// project or the main queue is not to be had, and 0 once the script has run.
int runCommands(int argc, char** argv)
{
    const char* project = nullptr;
    const char* script = nullptr;
    const char* out = nullptr;
    std::int32_t answer = -1;
    std::vector<std::string> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = nullptr;
        if (a == "--set" && takeValue(argc, argv, i, value))
            settings.emplace_back(value);
        else if (a == "--answer" && takeValue(argc, argv, i, value) && parseAnswer(value, answer))
            continue;
        else if (a == "--out" && takeValue(argc, argv, i, value))
            out = value;
        else if (a.rfind("--", 0) != 0 && !project)
            project = argv[i];
        else if (a.rfind("--", 0) != 0 && !script)
            script = argv[i];
        else
            return commandsUsage();
    }
    if (!project || !script)
        return commandsUsage();
    // Read completely before the session starts, so an unreadable script costs no context.
    std::ifstream file(script, std::ios::binary);
    if (!file)
        return commandsUsage();
    std::vector<std::string> lines;
    // Stops at 100000 lines; what follows in the file is ignored without a message.
    for (std::string line; std::getline(file, line) && lines.size() < 100000;)
        lines.push_back(line);

    TaskSession session;
    if (!session.start("commands", answer))
        return 1;
    for (const std::string& s : settings) {
        const HRESULT hr = session.applySetting(s);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe commands: setting %s refused (%s)\n", s.c_str(), hex(hr).c_str());
            session.stop();
            return 2;
        }
    }
    HRESULT hr = session.open(project);
    if (FAILED(hr)) {
        std::printf("open %s\n", hex(hr).c_str());
        session.stop();
        return 1;
    }
    vm::ApplicationContext* context = session.context;
    Holder<vm::IComponentEntry> current;
    // Makes the project's current component current through the regular call, so the script starts
    // from a selected component. A project without one just skips this.
    if (SUCCEEDED(context->getComponent(-1, current.put())) && current)
        (void)vm::makeComponentCurrent(context, current.get(), nullptr, true);
    ScriptRun run{session, {}};
    if (FAILED(context->getTaskExecutor(run.main.put())) || !run.main) {
        session.stop();
        return 1;
    }
    // Lets the work queued by opening and selecting finish, so that it does not run during the
    // first line and show up among its events.
    session.idle();
    // Lends the session's processing thread to the ortho verbs, which live outside this file and
    // know nothing of TaskSession.
    const ProcessingRunner onProcessing = [&session](std::function<HRESULT()> body) {
        return session.onProcessing(std::move(body));
    };
    std::size_t number = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = splitLine(line);
        if (words.empty())
            continue;
        // Counts lines with words, not lines of the file: after two blank lines, the third line is
        // reported as 1.
        ++number;
        {
            // Clears the events for this line. The lock ends with the block, before the verb runs,
            // because the recorder takes the same mutex for what the verb announces.
            std::lock_guard<std::mutex> lock(session.recorder->mutex);
            session.recorder->events.clear();
        }
        const ScriptVerb* verb = nullptr;
        for (const ScriptVerb& v : kVerbs)
            if (words[0] == v.name && words.size() == v.arguments + 1)
                verb = &v;
        // The dump prints after the line's own report.
        const bool dumps = verb && std::strcmp(verb->name, "dump") == 0;
        // The verb groups outside the table are asked in turn, and the first that returns true
        // ends the chain with its result in `r`. If none does, `r` is set again, whatever a
        // declining group may have left in it.
        HRESULT r = kBadArgument;
        if (verb)
            r = dumps ? S_OK : verb->run(run, words);
        else if (!runInputVerb(context, run.main.get(), words, r) &&
                 !runControlPointVerb(context, run.main.get(), words, r) &&
                 !runMeasurementVerb(context, run.main.get(), words, r) && !runRigDumpVerb(words, r) &&
                 !runOrthoVerb(context, run.main.get(), onProcessing, words, r))
            r = kBadArgument;
        // Pumps before the report, so follow-up work and its events belong to the line that caused
        // them and the dumps show the settled state.
        session.idle();
        std::printf("%zu %s r=%s\n", number, words[0].c_str(), hex(r).c_str());
        if (dumps)
            (void)run.dump();
        if (!verb && isControlPointDump(words))
            printControlPointDump(context);
        if (!verb && isOrthoDump(words))
            printOrthoDump(context);
        if (!verb && isInputPrintVerb(words))
            printInputVerb(context, words);
        if (!verb && isRigDumpVerb(words))
            printRigDump(context);
        // Held to the end of the loop body, that is, until the next line locks it again; nothing
        // after this point may pump the queues.
        std::lock_guard<std::mutex> lock(session.recorder->mutex);
        for (std::uint32_t code : session.recorder->events)
            std::printf("event 0x%04X\n", code);
    }
    // Saves the state after the last line, including the effect of any undo or redo. A failing
    // save is printed and does not change the exit code.
    if (out) {
        const HRESULT saved = session.save(out);
        if (FAILED(saved))
            std::printf("save %s\n", hex(saved).c_str());
    }
    session.stop();
    return 0;
}

} // namespace vmprobe
