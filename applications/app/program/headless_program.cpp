#include "applications/app/program/headless_program.h"

#include "applications/alignment/engine/engine_parallel.h"
#include "applications/app/batch/application_batch_host.h"
#include "applications/app/batch/command_line_batch.h"
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/quit_command.h"
#include "applications/app/jobs/select_scene_command.h"
#include "applications/app/members/log_file.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/core/templates/message_template.h"
#include "platform/wide_text.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace vm {

namespace {

constexpr std::uint32_t kAppEventApplicationStarted = 0x5032;
constexpr std::uint32_t kUsingCpuCores = 7503;
constexpr const char16_t* kStartBanner = u"Veldmark 0.1.0 release";

std::atomic<bool> gSignalled{false};

extern "C" void onQuitSignal(int) { gSignalled.store(true); }

// Messages to standard error; questions are answered No.
class ProgramUiServices final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t* title, const char16_t* text, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "%s: %s\n", utf16ToUtf8(title ? title : u"").c_str(),
                     utf16ToUtf8(text ? text : u"").c_str());
        return 7; // No
    }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override { closed.store(true); }
    void quitWithoutAsking() override
    {
        failed.store(true);
        closed.store(true);
    }

    std::atomic<bool> closed{false};
    std::atomic<bool> failed{false};

private:
    std::mutex mutex_;
};

// The program's services, with the component selection of the views
// made an undoable command.
class ProgramServices final : public StandardContextServices, public SceneService {
public:
    using StandardContextServices::StandardContextServices;
    HRESULT postSelectScene(IComponentEntry* entry) override
    {
        return context ? postSelectSceneCommand(entry, context, 1, 0, nullptr, nullptr) : S_FALSE;
    }
    ApplicationContext* context = nullptr;
};

bool namesQuit(const std::u16string& parameter)
{
    return parameter == u"-quit" || parameter == u"/quit";
}

// The first parameter written as a keyword that names none.
const std::u16string* unknownKeyword(const std::vector<std::u16string>& parameters)
{
    for (const std::u16string& p : parameters)
        if (!p.empty() && p[0] == u'-' && !isBatchKeyword(std::u16string_view(p).substr(1)))
            return &p;
    return nullptr;
}

void pumpUntil(ApplicationContext* context, const std::function<bool()>& done)
{
    while (!done()) {
        (void)context->pumpApplication();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int runHeadlessProgram(const std::vector<std::u16string>& given)
{
    if (const std::u16string* unknown = unknownKeyword(given)) {
        StringHolder text;
        if (SUCCEEDED(formatMessageById(text, 6066, 0)))
            std::fprintf(stderr, "%s\n", utf16ToUtf8(stringText(text)).c_str());
        std::fprintf(stderr, "Veldmark: unknown parameter '%s'\n", utf16ToUtf8(*unknown).c_str());
        return 1;
    }
    std::vector<std::u16string> parameters = given;
    bool hasQuit = false;
    for (const std::u16string& p : parameters)
        hasQuit = hasQuit || namesQuit(p);
    if (!hasQuit)
        parameters.emplace_back(u"-quit");

    Holder<ILogFile> log;
    if (FAILED(createLogFile(log.put()))) {
        std::fputs("Veldmark: the log file cannot be made\n", stderr);
        return 2;
    }
    ProgramUiServices ui;
    ProgramServices services(&ui, static_cast<LogFile*>(log.get()));
    ApplicationContext::Options options;
    options.ui = &ui;
    options.log = static_cast<LogFile*>(log.get());
    options.services = ContextServices::of(services);
    options.quitOnError = true;
    Holder<IApplicationContext> holder;
    const HRESULT started = createApplicationContext(holder.put(), options);
    if (FAILED(started)) {
        std::fprintf(stderr, "Veldmark: start-up failed (0x%08X)\n", static_cast<unsigned>(started));
        return 2;
    }
    auto* context = static_cast<ApplicationContext*>(holder.get());
    services.attachContext(context);
    services.context = context;

    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);

    (void)context->writeLogText(kStartBanner);
    const std::int32_t cores = parallelMaxThreads();
    const MessageArgument coreCount{"count", static_cast<std::uint32_t>(TemplateValueType::Int32), &cores};
    (void)context->writeLogMessage(kUsingCpuCores, 1, &coreCount);

    // runPostStart: the start announced, a new project, then the batch.
    context->broadcastAppEvent(kAppEventApplicationStarted, nullptr);
    (void)context->startNewProject();

    ApplicationBatchHost host(context, &services.projectFiles());
    host.setFailureObserver([&](HRESULT) {
        ui.failed.store(true);
        ui.closed.store(true);
    });
    resetQuitForTesting();
    int status = 0;
    {
        CommandLineBatch batch(&host);
        batch.parseParameters(parameters);
        if (batch.badCommandLine()) {
            status = 1;
        } else if (FAILED(batch.status())) {
            status = 2;
        } else if (FAILED(batch.submitBatchCommands())) {
            status = 2;
        }
    }
    if (status == 0) {
        bool quitRequested = false;
        pumpUntil(context, [&] {
            if (gSignalled.load() && !quitRequested) {
                quitRequested = true;
                host.stop();
                ui.failed.store(true);
                (void)requestQuit(context, 0);
            }
            return ui.closed.load();
        });
        // The batch reached its end when its quit closed the run and
        // nothing failed on the way.
        status = quitClosing() && !ui.failed.load() ? 0 : 2;
    }
    host.stop();
    (void)context->shutdownApplicationContext();
    holder.reset();
    return status;
}

} // namespace vm
