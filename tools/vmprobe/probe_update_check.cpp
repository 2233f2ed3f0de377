// `vmprobe update-check`: one update check through its states on a headless
// context whose boxes answer as told; the quit it asks for is printed, not
// carried out, and the installer it keeps is not opened.
#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/app/settings/settings_store.h"
#include "applications/app/update/update_check.h"
#include "platform/registry.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_context_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

// Drives one update task from creation to its end and prints what it did. Options are parsed
// first; then the scripted answers are queued, the headless context is started and the settings
// are stored, all before the task is created and posted. The calling thread pumps the application
// until the task finishes or the time runs out. Quit requests collect in a vector that outlives
// the task, and the task is released before the context shuts down.
int usage()
{
    std::fputs("usage: vmprobe update-check --answer update|no|close [--command] [--set KEY=VALUE]...\n", stderr);
    return 2;
}

// `context` is the vector handed to setQuitRequester; the mode is appended and success returned,
// so requests keep their order.
HRESULT recordQuit(void* context, std::int32_t mode)
{
    static_cast<std::vector<std::int32_t>*>(context)->push_back(mode);
    return S_OK;
}

} // namespace

int runUpdateCheck(int argc, char** argv)
{
    std::int32_t answer = -1;
    bool command = false;
    std::vector<std::pair<std::string, std::string>> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--command") {
            command = true;
        } else if (option == "--answer" && i + 1 < argc) {
            const std::string value = argv[++i];
            // An unknown word gives -1, the same mark as a missing --answer, and ends in the usage
            // text.
            answer = value == "update" ? 6 : value == "no" ? 7 : value == "close" ? 2 : -1;
            if (answer < 0)
                return usage();
        } else if (option == "--set" && i + 1 < argc) {
            const std::string pair = argv[++i];
            // Splits at the first '=': `a=b=c` stores `b=c` under `a`. An empty key is refused, an
            // empty value is allowed.
            const std::size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0)
                return usage();
            settings.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        } else {
            return usage();
        }
    }
    if (answer < 0)
        return usage();

    using namespace vm;
    HeadlessContext probe;
    // The same answer is queued 16 times so that a check showing several boxes gets it for the
    // later ones too.
    for (int i = 0; i < 16; ++i)
        probe.ui.scriptAnswer(answer);
    if (!probe.start("update-check"))
        return 1;
    ApplicationContext* context = probe.context;
    for (const auto& [key, value] : settings)
        if (FAILED(
                setSettingsStoreText(context->userSettings(), utf8ToUtf16(key).c_str(), utf8ToUtf16(value).c_str()))) {
            std::fprintf(stderr, "vmprobe update-check: the setting cannot be stored\n");
            (void)context->shutdownApplicationContext();
            return 1;
        }

    std::vector<std::int32_t> quits;
    Holder<UpdateTask> task;
    // --command changes two things together: the flag given to the task and the queue it is posted
    // to, background with it and processing without.
    HRESULT hr = createObject<UpdateTask, UpdateTask>(task.put(), context, !command, nullptr);
    if (SUCCEEDED(hr)) {
        // Set before posting, so that a quit asked for early in the run is recorded too.
        task->setQuitRequester(recordQuit, &quits);
        hr = command ? context->postBackgroundTask(task.get()) : context->postProcessingTask(task.get());
    }
    // A steady clock keeps the 120 seconds independent of changes to the system time. The short
    // sleep keeps the loop from spinning between pumps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (SUCCEEDED(hr) && task->state() != UpdateTask::kUpdateFinished &&
           std::chrono::steady_clock::now() < deadline) {
        (void)context->pumpApplication();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The state is read again, so a task that finishes just as the deadline passes is not reported
    // as a timeout. Otherwise the result becomes 0x800705B4.
    if (SUCCEEDED(hr) && task->state() != UpdateTask::kUpdateFinished)
        hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

    // Runs after a timeout or a failed post as well, to show how far the task came; it is skipped
    // when no task was created.
    if (task) {
        std::printf("state 0 result 0x%08X kind %d installer %s\n", static_cast<unsigned>(task->queryResult()),
                    task->kind(), task->installerName().c_str());
        for (const auto& message : probe.ui.messages())
            std::printf("message %s | %s\n", utf16ToUtf8(message.title).c_str(), utf16ToUtf8(message.text).c_str());
        if (!task->installerPath().empty())
            std::printf("state 2 download 0x%08X verify 0x%08X\n", static_cast<unsigned>(task->downloadResult()),
                        static_cast<unsigned>(task->verifyResult()));
        const std::string pending = pendingInstaller();
        if (!pending.empty())
            std::printf("pending-installer %s\n", pending.c_str());
        for (const std::int32_t mode : quits)
            std::printf("quit-request %d\n", mode);
        // The task's own result is taken only if nothing failed before, so a timeout is not
        // overwritten.
        if (SUCCEEDED(hr))
            hr = task->result();
    }
    std::printf("filteringButtonState %d\n",
                readAppRegistryInt(u"filteringButtonState", -1, RegistryHive::CurrentUser));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    task.reset();
    (void)context->shutdownApplicationContext();
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
