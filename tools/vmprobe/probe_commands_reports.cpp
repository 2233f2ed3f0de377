// HTML reports of a project.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runReport(int argc, char** argv);

const ProbeCommand kReportCommands[] = {
    {"report",
     "usage: vmprobe report PROJECT (--template INDEX | --format NAME) --out FILE [--descriptor PATH]\n"
     "Opens PROJECT without a window and runs the report export with format INDEX (or the format whose\n"
     "desc is NAME) of \"report.xml\" beside the program (or of the descriptor PATH, root \"Report\") into\n"
     "FILE, printing \"result 0xCODE\". A failing run leaves no FILE. \"open 0xCODE\" and exit 1 when the\n"
     "project cannot be opened.\n",
     runReport},
};
const std::size_t kReportCommandsCount = sizeof kReportCommands / sizeof kReportCommands[0];

} // namespace vmprobe
