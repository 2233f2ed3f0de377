// A build without the desktop window: a bare `Veldmark` teaches the
// command line.
#include "applications/app/batch/application_batch_host.h"
#include "applications/app/program/desktop_entry.h"
#include "applications/app/program/program_usage.h"

#include <cstdio>

namespace vm {

int runDesktopEntry(int, char**)
{
    std::fputs(programUsage(&ApplicationBatchHost::runsKeyword).c_str(), stdout);
    return 0;
}

} // namespace vm
