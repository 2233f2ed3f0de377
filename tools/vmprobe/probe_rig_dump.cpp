// `vmprobe rig-dump PROJECT`: opens the project on a context without a
// window and prints every input's rig, then every rig of the front end
// with its cameras' poses.
#include "tools/vmprobe/probe_rig_dump.h"

#include "tools/vmprobe/probe_command.h"

#include "applications/app/context/application_context.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/core/tasks/closures.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_context_run.h"
#include "tools/vmprobe/probe_project_session.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

// Opens a project file as a task on a windowless context and prints the rigs found in its
// pipeline. The open task is invoked inside a posted closure, which stores its result and then
// raises a flag; the opening function waits for that flag, because the closure refers to its local
// variables. The printing is separate and needs just a context, so the subcommand and the verb
// share it. The verb function itself prints nothing: it recognises the word and sets the result,
// and its caller has to print afterwards.
HRESULT openProject(HeadlessContext& session, const std::u16string& path)
{
    vm::ApplicationContext* context = session.context;
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{E_FAIL};
    auto run = [&]() -> HRESULT {
        Holder<vm::ITask> open;
        HRESULT r = vm::createOpenTask(context, &session.services.projectFiles(), path.c_str(), open.put());
        if (SUCCEEDED(r))
            r = open->Invoke(0, nullptr);
        // The result is stored before the flag is raised, so whoever sees done as true also reads
        // the final result.
        result.store(r);
        done.store(true);
        return r;
    };
    auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
    if (!call)
        return E_OUTOFMEMORY;
    Holder<vm::ITask> task(static_cast<vm::ITask*>(call));
    const HRESULT posted = context->postProcessingTask(task.get());
    // A task that was not accepted would not raise the flag, so the wait is skipped here.
    if (FAILED(posted))
        return posted;
    runUntilIdle(context, &done);
    return result.load();
}

void printInputs(vm::ISfmPipeline* frontEnd)
{
    const std::uint32_t count = frontEnd->getInputCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<vm::ISfmInput> input;
        GUID rig{};
        GUID instance{};
        std::int32_t camera = 0;
        // Inputs that cannot be read and inputs with an all-zero rig id are left out; the printed
        // number is still the pipeline's index, so gaps can appear.
        if (FAILED(frontEnd->getInput(i, input.put())) || FAILED(input->getRig(&rig, &instance, &camera)) ||
            rig == GUID{})
            continue;
        std::printf("input %u rig %s instance %s camera %d\n", i, guidText(rig).c_str(), guidText(instance).c_str(),
                    camera);
    }
}

void printRig(vm::IRigDefinition* rig)
{
    GUID id{};
    (void)rig->getRigId(&id);
    const std::string text = guidText(id);
    const char16_t* name = rig->getRigName();
    const std::uint32_t cameras = rig->getRigCameraCount();
    // The converted name is a temporary that lives until the end of this statement, long enough
    // for printf. A null name prints as an empty one.
    std::printf("rig %s name \"%s\" cameras %u\n", text.c_str(), name ? vm::utf16ToUtf8(name).c_str() : "", cameras);
    for (std::uint32_t k = 0; k < cameras; ++k) {
        vm::RigCamera camera{};
        // An unreadable camera loses its pose line, but the others keep their own index k.
        if (FAILED(rig->getRigCamera(k, &camera)))
            continue;
        std::printf("pose %s %u flags 0x%08X R", text.c_str(), k, static_cast<unsigned>(camera.priorFlags));
        // Seventeen significant digits are enough to read back exactly the same double.
        for (double r : camera.rotation)
            std::printf(" %.17g", r);
        std::printf(" t %.17g %.17g %.17g\n", camera.translation[0], camera.translation[1], camera.translation[2]);
    }
}

} // namespace

const char kRigDumpVerbHelp[] = "Rig verb: rig-dump (prints every input's rig and every rig's camera poses).\n";

void printRigDump(vm::ApplicationContext* context)
{
    // A null context or one without a pipeline prints nothing, so the caller need not check first.
    vm::ISfmPipeline* frontEnd = context ? context->sfmPipeline() : nullptr;
    if (!frontEnd)
        return;
    printInputs(frontEnd);
    const std::uint32_t rigs = frontEnd->getRigDefinitionCount();
    for (std::uint32_t i = 0; i < rigs; ++i) {
        Holder<vm::IRigDefinition> rig;
        if (SUCCEEDED(frontEnd->getRigDefinition(i, rig.put())) && rig)
            printRig(rig.get());
    }
}

bool isRigDumpVerb(const std::vector<std::string>& words) { return words.size() == 1 && words[0] == "rig-dump"; }

bool runRigDumpVerb(const std::vector<std::string>& words, HRESULT& result)
{
    // For any other words the result is left untouched, so the caller can offer them to another
    // verb.
    if (!isRigDumpVerb(words))
        return false;
    result = S_OK;
    return true;
}

int runRigDump(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe rig-dump PROJECT\n", stderr);
        return 2;
    }
    HeadlessContext session;
    if (!session.start("rig-dump"))
        return 2;
    vm::ApplicationContext* context = session.context;
    // Declared after the session and therefore destroyed before it, on each return below.
    ContextShutdown shutdown{context};
    if (FAILED(context->startNewProject()))
        return 1;
    // The path is made absolute first, so the open does not depend on the working directory at the
    // time the task runs.
    const HRESULT opened = openProject(session, vm::utf8ToUtf16(std::filesystem::absolute(argv[1]).string()));
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    // The failure line goes to standard output, where the rig lines would be, and the exit code is
    // 1; code 2 stands for wrong usage or a context that did not start.
    if (FAILED(opened) || !frontEnd) {
        std::printf("open failed 0x%08X\n", static_cast<unsigned>(opened));
        return 1;
    }
    printRigDump(context);
    return 0;
}

} // namespace vmprobe
