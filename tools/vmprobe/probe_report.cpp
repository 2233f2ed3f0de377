// The report probe: opens a project on a windowless context and runs the
// report export with one format of the report descriptor file.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/reports/report_export.h"
#include "applications/app/jobs/reports/report_statistics.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/core/streams/file_stream.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_context_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

int usage()
{
    std::fputs("usage: vmprobe report PROJECT (--template INDEX | --format NAME) --out FILE [--descriptor PATH]\n",
               stderr);
    return 2;
}

// Holds the windowless context with all it depends on, and gives runReport blocking calls for work
// that belongs on the processing thread. The order is start, open, onProcessing, then stop.
// Members are destroyed in reverse order, so the context reference goes before the services, log
// and interface it was given.
struct ReportSession {
    vm::HeadlessUiServices ui;
    vm::MemoryContextLog log;
    // Takes pointers to the two members above, so it has to be declared after them.
    vm::StandardContextServices services{&ui, &log};
    Holder<vm::IApplicationContext> holder;
    // A plain view of the object in holder. It is null before start and after stop.
    vm::ApplicationContext* context = nullptr;

    // Creates the context from the members, attaches it to the services and starts an empty
    // project. The context pointer is set before the later steps can fail, so stop can still shut
    // the context down after such a failure.
    HRESULT start()
    {
        vm::ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        options.services = vm::ContextServices::of(services);
        VM_RETURN_IF_FAILED(vm::createApplicationContext(holder.put(), options));
        context = static_cast<vm::ApplicationContext*>(holder.get());
        services.attachContext(context);
        return context->startNewProject();
    }
    // Posts the body as a task and runs the queue on this thread with the done flag to watch. The
    // body is captured by reference and both flags live on this stack, so the method must not
    // return while the task can still run.
    HRESULT onProcessing(std::function<HRESULT()> body)
    {
        std::atomic<bool> done{false};
        // Starts as E_FAIL, so a task that ends without storing a result counts as failed.
        std::atomic<HRESULT> result{E_FAIL};
        auto run = [&body]() -> HRESULT { return body(); };
        auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
        if (!call)
            return E_OUTOFMEMORY;
        if (!postObservedTask(context, Holder<vm::ITask>(static_cast<vm::ITask*>(call)), done, result))
            return E_FAIL;
        runUntilIdle(context, &done);
        return result.load();
    }
    HRESULT open(const char* path)
    {
        const std::u16string wide = vm::utf8ToUtf16(std::filesystem::absolute(path).string().c_str());
        Holder<vm::ITask> task;
        VM_RETURN_IF_FAILED(vm::createOpenTask(context, &services.projectFiles(), wide.c_str(), task.put()));
        const HRESULT hr = onProcessing([&] { return task->Invoke(0, nullptr); });
        // A second run without a flag handles work the opening left in the queue. The result
        // returned is still that of the open task.
        runUntilIdle(context, nullptr);
        return hr;
    }
    // Clears the pointer after the shutdown, so a second call, or one after a start that created
    // no context, does nothing.
    void stop()
    {
        if (context)
            (void)context->shutdownApplicationContext();
        context = nullptr;
    }
};

// Without a path the list comes from the standard report descriptor, otherwise from the given
// file. Both use the same root name.
HRESULT readDescriptor(const char* path, vm::IExportFormatList** out)
{
    if (!path)
        return vm::openExportFormatList(vm::kReportDescriptorFile, vm::kReportDescriptorRoot, out);
    const std::u16string wide = vm::utf8ToUtf16(path);
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), wide.c_str(), 0));
    VM_RETURN_IF_FAILED(vm::createExportFormatList(stream.get(), vm::kReportDescriptorRoot, out));
    // A success code with no list is turned into a failure, because callers use the list without
    // checking it for null.
    return *out ? S_OK : E_FAIL;
}

// The index of the format named `name`; E_FAIL for none.
HRESULT formatIndex(vm::IExportFormatList* list, const char* name, std::uint32_t* index)
{
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        vm::ExportFormat format;
        // The description is tested for null before it is compared. The match is exact, including
        // case, and the first one wins.
        if (SUCCEEDED(list->GetFormat(i, &format)) && format.desc && std::strcmp(format.desc, name) == 0)
            return *index = i, S_OK;
    }
    return E_FAIL;
}

} // namespace

// Checks the arguments, opens the project and runs one export. Wrong usage returns 2 and a project
// that doesn't open returns 1.
int runReport(int argc, char** argv)
{
    const char* project = nullptr;
    const char* out = nullptr;
    const char* descriptor = nullptr;
    const char* name = nullptr;
    // Negative means that no --template was given. The parser rejects negative values, so the two
    // can't be confused.
    long index = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--template" && i + 1 < argc) {
            char* end = nullptr;
            index = std::strtol(argv[++i], &end, 10);
            // Rejects trailing characters as in "3x" as well as negative numbers.
            if (!end || *end || index < 0)
                return usage();
        } else if (arg == "--format" && i + 1 < argc) {
            name = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "--descriptor" && i + 1 < argc) {
            descriptor = argv[++i];
        } else if (!project && arg.rfind("--", 0) != 0) {
            // The first argument without a leading "--" is the project. A second one ends in the
            // usage text.
            project = argv[i];
        } else {
            return usage();
        }
    }
    // Exactly one of --template and --format must be given. With neither, both sides are true;
    // with both, both are false; each case is refused.
    if (!project || !out || (index < 0) == (name == nullptr))
        return usage();
    ReportSession session;
    HRESULT hr = session.start();
    if (SUCCEEDED(hr))
        hr = session.open(project);
    if (FAILED(hr)) {
        std::printf("open 0x%08X\n", static_cast<unsigned>(hr));
        session.stop();
        return 1;
    }
    Holder<vm::IExportFormatList> list;
    hr = readDescriptor(descriptor, list.put());
    // With --format the index is still -1, which would become a huge unsigned value. It starts at
    // 0 instead, and formatIndex replaces it.
    std::uint32_t selected = static_cast<std::uint32_t>(index < 0 ? 0 : index);
    if (SUCCEEDED(hr) && name)
        hr = formatIndex(list.get(), name, &selected);
    Holder<vm::IReportExportTask> task;
    const std::u16string output = vm::utf8ToUtf16(std::filesystem::absolute(out).string().c_str());
    if (SUCCEEDED(hr))
        hr = vm::createReportExportTask(task.put(), output.c_str(), list.get(), session.context);
    if (SUCCEEDED(hr)) {
        task->setOpenAfter(false); // never a browser from the probe
        task->setSelectedIndex(selected);
        hr = session.onProcessing([&] { return task->Invoke(0, nullptr); });
    }
    // Reports the first failure of any step since the project was opened, or the export's own
    // result. The exit code is 0 either way, so callers have to read this line.
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    session.stop();
    return 0;
}

} // namespace vmprobe
