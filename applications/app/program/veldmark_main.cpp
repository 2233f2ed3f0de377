// Entry point of the Veldmark program: without parameters it opens the
// desktop window; -help teaches the command line; any other command line,
// or command files ("Veldmark job.vmcmd") in its place, runs as a batch
// without a window, and needs no display.
#include "applications/app/batch/application_batch_host.h"
#include "applications/app/batch/command_file.h"
#include "applications/app/crash/crash_record.h"
#include "applications/app/program/desktop_entry.h"
#include "applications/app/program/headless_program.h"
#include "applications/app/program/program_usage.h"
#include "platform/wide_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Hybrid-graphics drivers read this exported value and run the program's GPU
// work on the discrete device; elsewhere it means nothing.
extern "C" {
[[gnu::visibility("default"), gnu::used]] std::int32_t NvOptimusEnablementCuda = 1;
}

int main(int argc, char** argv)
{
    // A fault from here on leaves a dump and ends the program with code 3;
    // start-up fills in the version fields of the dump's name.
    (void)vm::installProgramCrashHandler();
    if (argc == 1)
        return vm::runDesktopEntry(argc, argv);
    // Command files stand for the whole command line: "-help" among them
    // is no request for the help.
    const bool commandFiles = argc > 1 && vm::isCommandFilePath(vm::utf8ToUtf16(argv[1]));
    for (int i = 1; i < argc && !commandFiles; ++i) {
        const char* arg = argv[i];
        if ((arg[0] == '-' || arg[0] == '/') && std::strcmp(arg + 1, "help") == 0) {
            std::fputs(vm::programUsage(&vm::ApplicationBatchHost::runsKeyword).c_str(), stdout);
            return 0;
        }
    }
    std::vector<std::u16string> parameters;
    for (int i = 1; i < argc; ++i)
        parameters.push_back(vm::utf8ToUtf16(argv[i]));
    return vm::runHeadlessProgram(parameters);
}
