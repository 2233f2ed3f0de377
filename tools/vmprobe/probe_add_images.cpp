// `vmprobe add-images`: the add-images task run in a context without a
// window over the program's own services, printing every addInput call,
// the task's result and count, each input's pose-prior flags and the
// notifications; optionally the "Undo Ignore" button pressed afterwards.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/services/standard_context_services.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_context_output.h"
#include "tools/vmprobe/probe_context_run.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Holds its own copy of the path, since the caller's pointer need not outlast the call.
struct AddCall {
    std::u16string path;
    HRESULT result;
};

// The front end with every addInput recorded in call order.
class RecordingFrontEnd final : public vm::ComObject<RecordingFrontEnd, vm::ISfmPipeline> {
public:
    // Holds a reference to the real pipeline for the life of the wrapper; a null one is answered
    // with E_INVALIDARG.
    HRESULT init(vm::ISfmPipeline* inner)
    {
        inner_.retain(inner);
        return inner ? S_OK : E_INVALIDARG;
    }
    // Forwards first and takes the lock only to record, so the wrapper does not serialise the real
    // work. An entry is added when the inner call returns, so with several threads the list
    // follows the order of completion.
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader* shared, std::uint32_t flags,
                     vm::ISfmInput** out) override
    {
        const HRESULT r = inner_->addInput(path, shared, flags, out);
        std::lock_guard<std::mutex> lock(mutex_);
        // A null path is recorded as an empty one, as a string cannot be built from null.
        calls_.push_back({path ? path : u"", r});
        return r;
    }
    // This and the other overrides below pass straight through to the inner pipeline and record
    // nothing, so the task meets its real behaviour and results.
    HRESULT getInput(std::uint32_t index, vm::ISfmInput** out) override { return inner_->getInput(index, out); }
    std::uint32_t getInputCount() override { return inner_->getInputCount(); }
    HRESULT addRigDefinition(vm::IRigDefinition* rig) override { return inner_->addRigDefinition(rig); }
    HRESULT getRigDefinition(std::uint32_t index, vm::IRigDefinition** out) override
    {
        return inner_->getRigDefinition(index, out);
    }
    HRESULT findRigDefinition(const GUID* id, vm::IRigDefinition** out) override
    {
        return inner_->findRigDefinition(id, out);
    }
    std::uint32_t getRigDefinitionCount() override { return inner_->getRigDefinitionCount(); }
    HRESULT addRigInstance(vm::IRigInstance* instance) override { return inner_->addRigInstance(instance); }
    HRESULT getRigInstance(std::uint32_t index, vm::IRigInstance** out) override
    {
        return inner_->getRigInstance(index, out);
    }
    HRESULT findRigInstance(const GUID* id, vm::IRigInstance** out) override
    {
        return inner_->findRigInstance(id, out);
    }
    HRESULT detectFeaturesInBackground(vm::IProgressReportCallback* progress) override
    {
        return inner_->detectFeaturesInBackground(progress);
    }
    HRESULT alignImages(vm::IProgressReportCallback* progress) override { return inner_->alignImages(progress); }
    HRESULT setSfmSettingsStore(vm::IPropertySet* settings) override { return inner_->setSfmSettingsStore(settings); }
    std::uint64_t getRunComponentCount() override { return inner_->getRunComponentCount(); }
    HRESULT getRunComponent(std::uint64_t index, vm::IComponent** out) override
    {
        return inner_->getRunComponent(index, out);
    }
    HRESULT resetRunComponents(std::uint64_t n) override { return inner_->resetRunComponents(n); }
    HRESULT setRunComponent(std::uint64_t index, vm::IComponent* component) override
    {
        return inner_->setRunComponent(index, component);
    }
    HRESULT realignToGroundControl(vm::IProgressReportCallback* progress) override
    {
        return inner_->realignToGroundControl(progress);
    }
    HRESULT createStandaloneComponent(vm::IComponent* component, std::uint32_t sourceCount, vm::IComponent** out,
                                      std::uint32_t count, const std::uint32_t* indices,
                                      vm::IProgressReportCallback* progress, IUnknown** extra) override
    {
        return inner_->createStandaloneComponent(component, sourceCount, out, count, indices, progress, extra);
    }
    HRESULT setControlPointStore(vm::IControlPointStore* store) override { return inner_->setControlPointStore(store); }

    // Returns a copy made under the lock, so the caller can walk it while further calls are
    // recorded.
    std::vector<AddCall> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    friend class vm::ComObject<RecordingFrontEnd, vm::ISfmPipeline>;
    // Private so that outside code cannot delete the object past its reference count; the friend
    // declaration gives the ComObject base access.
    ~RecordingFrontEnd() override = default;
    Holder<vm::ISfmPipeline> inner_;
    std::mutex mutex_;
    std::vector<AddCall> calls_;
};

// Replaces one factory of the standard services: the pipeline is still made by the base class but
// handed out inside a RecordingFrontEnd. Everything else is inherited unchanged.
class AddImagesServices final : public vm::StandardContextServices {
public:
    using StandardContextServices::StandardContextServices;
    HRESULT createSfmPipeline(vm::IPropertySet* settings, ICoordinateSystemTable* systems,
                              vm::IControlPointStore* controlPoints, vm::IDiskCache* cache,
                              vm::ISensorDatabase* sensors, vm::IMetadataCache* metadata,
                              vm::ISfmPipeline** out) override
    {
        Holder<vm::ISfmPipeline> inner;
        // A failure here returns at once and leaves frontEnd as it was, which is null on the first
        // attempt.
        VM_RETURN_IF_FAILED(StandardContextServices::createSfmPipeline(settings, systems, controlPoints, cache, sensors,
                                                                       metadata, inner.put()));
        Holder<RecordingFrontEnd> recording;
        VM_RETURN_IF_FAILED((vm::createObject<RecordingFrontEnd, RecordingFrontEnd>(recording.put(), inner.get())));
        // Keeps a reference of its own so that the recorded calls can be read after the run; the
        // caller gets a separate one through detach.
        frontEnd = recording;
        *out = Holder<vm::ISfmPipeline>(recording.get()).detach();
        return S_OK;
    }
    // Null until a pipeline has been made, which runAddImages uses to tell whether the project got
    // its front end.
    Holder<RecordingFrontEnd> frontEnd;
};

// Prints one line per input. A missing pipeline counts as no inputs, and an input that cannot give
// its prior is skipped without shifting the numbers of the others.
void printFlags(vm::ApplicationContext* context, const char* prefix)
{
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    const std::uint32_t count = frontEnd ? frontEnd->getInputCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<vm::ISfmInput> input;
        double pose[12] = {};
        std::uint32_t flags = 0;
        ICoordinateSystem* system = nullptr;
        if (FAILED(frontEnd->getInput(i, input.put())) || !input || FAILED(input->getPosePrior(pose, &flags, &system)))
            continue;
        // The coordinate system comes back with a reference to give up, even though only the flags
        // are printed.
        if (system)
            system->Release();
        std::printf("%sinput %u flags 0x%08X\n", prefix, i, flags);
    }
}

} // namespace

// Returns 2 for a bad command line, 1 when the context, a setting or the task cannot be set up,
// and 0 once the task has run. A failure of the task itself is printed in the result line and does
// not change the exit code.
int runAddImages(int argc, char** argv)
{
    std::vector<Setting> settings;
    std::vector<std::string> lists;
    std::string folder;
    std::string filter;
    bool subfolders = false;
    bool pressUndo = false;
    bool haveFilter = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value fails this test and ends up in the last branch as
        // unexpected.
        if (arg == "--set" && i + 1 < argc) {
            const std::string pair = argv[++i];
            // Splits at the first '=', so "A=b=c" stores "b=c" under A. An empty value is allowed,
            // an empty key is not.
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "vmprobe add-images: --set wants KEY=VALUE\n");
                return 2;
            }
            settings.push_back({vm::utf8ToUtf16(pair.substr(0, equals)), pair.substr(equals + 1)});
        } else if (arg == "--press-undo-ignore") {
            pressUndo = true;
        } else if (arg == "--list") {
            // Takes every argument up to the next one starting with "--", so a path with that
            // prefix cannot be listed.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                lists.emplace_back(argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--filter" && i + 1 < argc) {
            filter = argv[++i];
            // Remembered apart from the text, so that an empty filter given on purpose differs
            // from a missing one.
            haveFilter = true;
        } else if (arg == "--subfolders") {
            subfolders = true;
        } else {
            std::fprintf(stderr, "vmprobe add-images: unexpected '%s'\n", arg.c_str());
            return 2;
        }
    }
    // The first comparison is true when both sources are given or neither is, so exactly one must
    // be present. A folder also needs a filter, while a filter beside a list is accepted and not
    // used.
    if (lists.empty() == folder.empty() || (!folder.empty() && !haveFilter)) {
        std::fprintf(stderr, "usage: vmprobe add-images [--set KEY=VALUE]... [--press-undo-ignore] "
                             "(--list PATH... | --folder DIR --filter PATTERNS [--subfolders])\n");
        return 2;
    }

    // The options below take the addresses of these objects, so they are declared before the
    // context holder and destroyed after it.
    vm::HeadlessUiServices ui;
    vm::MemoryContextLog log;
    AddImagesServices services(&ui, &log);
    vm::ApplicationContext::Options options;
    options.ui = &ui;
    options.log = &log;
    options.services = vm::ContextServices::of(services);
    Holder<vm::IApplicationContext> holder;
    HRESULT hr = vm::createApplicationContext(holder.put(), options);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe add-images: no context (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());
    // The services have to exist before the context that uses them, so the link back is made here,
    // ahead of the project start.
    services.attachContext(context);
    hr = context->startNewProject();
    // Checks the wrapper as well as the result, because without it there would be no calls to
    // report. From here on every exit shuts the context down first.
    if (FAILED(hr) || !services.frontEnd) {
        std::fprintf(stderr, "vmprobe add-images: no front end (0x%08X)\n", static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // Stored before the task is made, so that it runs under these settings; the first one that
    // fails ends the command.
    for (const Setting& setting : settings) {
        if (FAILED(applySetting(context->userSettings(), setting))) {
            std::fprintf(stderr, "vmprobe add-images: the setting cannot be stored\n");
            (void)context->shutdownApplicationContext();
            return 1;
        }
    }

    Holder<vm::ITask> add;
    if (!lists.empty()) {
        // Builds a list in which each path ends in a zero and one more zero closes the list: "a"
        // and "b" become a, 0, b, 0, 0. The size passed on is 5 and includes the zeros.
        std::u16string paths;
        for (const std::string& list : lists) {
            paths += vm::utf8ToUtf16(list);
            paths.push_back(0);
        }
        paths.push_back(0);
        hr = vm::createAddImagesTask(add.put(), context, paths.data(), paths.size(), nullptr);
    } else {
        std::u16string base = vm::utf8ToUtf16(folder);
        // Makes sure the folder ends in a slash, so "photos" becomes "photos/". The test for empty
        // comes first because back() needs at least one character.
        if (base.empty() || base.back() != u'/')
            base.push_back(u'/');
        hr = vm::createAddFolderTask(add.put(), context, base.c_str(), vm::utf8ToUtf16(filter).c_str(), subfolders);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe add-images: the task cannot be made (0x%08X)\n", static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // Shared with the posted task, hence atomic; both must stay alive until the wait below has
    // ended.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{S_OK};
    if (!postObservedTask(context, add, done, result)) {
        std::fprintf(stderr, "vmprobe add-images: the task cannot be posted\n");
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // Has to finish before anything is printed, since the calls, result and flags are complete
    // only then.
    runUntilIdle(context, &done);

    std::uint32_t added = 0;
    const std::vector<AddCall> calls = services.frontEnd->calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        std::printf("add %zu 0x%08X %s\n", i, static_cast<unsigned>(calls[i].result),
                    vm::utf16ToUtf8(calls[i].path).c_str());
        // Counts S_OK alone: another success code such as S_FALSE is listed above but not counted
        // as added.
        if (calls[i].result == S_OK)
            ++added;
    }
    std::printf("result 0x%08X added %u\n", static_cast<unsigned>(result.load()), added);
    // The state before any undo, printed without a prefix so that it can be compared with the
    // "after-undo" lines.
    printFlags(context, "");
    auto* centre = static_cast<vm::NotificationCenter*>(context->notificationCenter());
    GUID ignored{};
    bool haveIgnored = false;
    // The call prints the notifications and also returns them; the loop only keeps the id of the
    // first one titled "GPS Ignored".
    for (const PrintedNotification& entry : printNotifications(context)) {
        if (entry.title == "GPS Ignored" && !haveIgnored) {
            ignored = entry.id;
            haveIgnored = true;
        }
    }
    if (pressUndo) {
        // Without such a notification nothing is pressed, yet the flags and the count are still
        // printed below.
        if (haveIgnored && centre)
            (void)centre->runNotificationAction(ignored);
        // There is no observed task to wait for this time, so no flag is passed. Work started by
        // the action has to settle before the flags are read again.
        runUntilIdle(context, nullptr);
        printFlags(context, "after-undo ");
        std::printf("notifications %llu\n", static_cast<unsigned long long>(centre ? centre->entryCount() : 0));
    }
    // Flushed ahead of the shutdown, so the report is written out even if the shutdown does not
    // return.
    std::fflush(stdout);
    (void)context->shutdownApplicationContext();
    return 0;
}

} // namespace vmprobe
