// `vmprobe crash-upload`: the crash-report upload task for one dump, with
// the note as the crash-description dialog's result, run on the processing
// queue of a context without a window whose questions answer as told (its
// save dialog cancels); then the questions asked and the upload's result.
#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/crash/crash_upload.h"
#include "applications/app/services/standard_context_services.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_context_output.h"
#include "tools/vmprobe/probe_context_run.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

int usage()
{
    std::fputs("usage: vmprobe crash-upload DUMP --note TEXT --answer yes|no [--set KEY=VALUE]...\n", stderr);
    return 2;
}

} // namespace

int runCrashUpload(int argc, char** argv)
{
    std::string dump;
    std::string note;
    bool noteGiven = false;
    // Zero means no answer yet; the check after the loop relies on it.
    std::int32_t answer = 0;
    std::vector<Setting> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--note" && i + 1 < argc) {
            note = argv[++i];
            noteGiven = true;
        } else if (arg == "--answer" && i + 1 < argc) {
            const std::string value = argv[++i];
            // An unknown word maps to 0 and is refused at once.
            answer = value == "yes" ? vm::kQuestionAnswerYes : value == "no" ? 7 : 0;
            if (answer == 0)
                return usage();
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string pair = argv[++i];
            // Splits at the first equals sign: "a=b=c" stores "b=c" under "a". An empty value is
            // allowed, an empty key is not.
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0)
                return usage();
            settings.push_back({vm::utf8ToUtf16(pair.substr(0, equals)), pair.substr(equals + 1)});
        } else if (arg.rfind("--", 0) == 0 || arg.empty() || !dump.empty()) {
            // Takes unknown options, options lacking their value, empty arguments and a second
            // dump path.
            return usage();
        } else {
            dump = arg;
        }
    }
    // The note must be given but may be empty, hence the separate flag.
    if (dump.empty() || !noteGiven || answer == 0)
        return usage();

    HeadlessContext probe;
    // Queues the same answer four times, before the context starts and can ask anything.
    for (int i = 0; i < 4; ++i)
        probe.ui.scriptAnswer(answer);
    if (!probe.start("crash-upload"))
        return 1;
    vm::ApplicationContext* context = probe.context;
    // Settings go in before the task is created, so that it runs with them. From here on each exit
    // has to shut the context down.
    for (const Setting& setting : settings) {
        if (FAILED(applySetting(context->userSettings(), setting))) {
            std::fprintf(stderr, "vmprobe crash-upload: the setting cannot be stored\n");
            (void)context->shutdownApplicationContext();
            return 1;
        }
    }

    Holder<vm::ITask> task;
    HRESULT hr = vm::createCrashUploadTask(task.put(), context, vm::utf8ToUtf16(dump).c_str(), note.c_str(), nullptr);
    // Both are handed to the posted task and must outlive it; the wait below ensures that on the
    // normal path.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{S_OK};
    if (FAILED(hr) || !postObservedTask(context, task, done, result)) {
        std::fprintf(stderr, "vmprobe crash-upload: the upload cannot be started (0x%08X)\n",
                     static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    runUntilIdle(context, &done);
    for (const vm::HeadlessUiServices::Message& message : probe.ui.messages())
        std::printf("message %s | %s\n", vm::utf16ToUtf8(message.title).c_str(), vm::utf16ToUtf8(message.text).c_str());
    // Printed after the wait, when the task has stored its result.
    std::printf("result 0x%08X\n", static_cast<unsigned>(result.load()));
    std::fflush(stdout);
    // Drops this reference to the task while its context is still running.
    task.reset();
    (void)context->shutdownApplicationContext();
    // Zero means the upload task ran; whether it succeeded is told by the printed result.
    return 0;
}

} // namespace vmprobe
