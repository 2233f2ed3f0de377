#include "tools/vmprobe/probe_command.h"

namespace vmprobe {

const ProbeCommand* probeCommands()
{
    static const ProbeCommand commands[] = {
        {"hash",
         "usage: vmprobe hash\n"
         "Reads UTF-8 lines from standard input and prints, for each line taken as UTF-16,\n"
         "hashString and hashStringText as unsigned decimals separated by one space.\n",
         runHash},
        {nullptr, nullptr, nullptr},
    };
    return commands;
}

} // namespace vmprobe
