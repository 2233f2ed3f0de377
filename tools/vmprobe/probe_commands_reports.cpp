// HTML reports of a project.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Ties the report and snapshot commands to their help text and handlers. The two handlers are
// declared here by hand, outside any unnamed namespace, so the table can take their addresses and
// the linker joins them to definitions in vmprobe. A definition with other parameters would count
// as a different overload and leave this one unresolved at link time, so signatures have to change
// on both sides together.
int runReport(int argc, char** argv);
int runSnapshot(int argc, char** argv);

// Entries are positional: name, help, handler. The snapshot defaults depend on how the view is
// given: with a camera file the background is 0xFFFFFFFF and the colour type 1, with a camera
// index the background is 0 and the colour type the model's own. Change this text together with
// the handler, because the compiler cannot notice a difference.
const ProbeCommand kReportCommands[] = {
    {"report",
     "usage: vmprobe report PROJECT (--template INDEX | --format NAME) --out FILE [--descriptor PATH]\n"
     "Opens PROJECT without a window and runs the report export with format INDEX (or the format whose\n"
     "desc is NAME) of \"report.xml\" beside the program (or of the descriptor PATH, root \"Report\") into\n"
     "FILE, printing \"result 0xCODE\". A failing run leaves no FILE. \"open 0xCODE\" and exit 1 when the\n"
     "project cannot be opened.\n",
     runReport},
    {"snapshot",
     "usage: vmprobe snapshot PROJECT --model NAME (--view-camera FILE.json | --camera N) [--size W H]\n"
     "    [--type T] [--colour C] [--shading S] [--background 0xAARRGGBB] --out FILE.png|jpg\n"
     "Opens PROJECT without a window and renders the model NAME off screen as Render image does, seen from\n"
     "the 3-D view's camera file that vmwin's `camera PANE out` writes, or as the report's RenderMesh does,\n"
     "from camera N of the model's component (-1: the first fly-over viewpoint). Size 800 x 600, render\n"
     "type 2 and shading 0 unless given; colour type 1 for a camera file and the model's own for a camera;\n"
     "background 0xFFFFFFFF for a camera file and 0 for a camera. Prints \"snapshot W H FILE\", or\n"
     "\"result 0xCODE\" and exit 1.\n",
     runSnapshot},
};
// Whole array size over the size of one element, 2 here. It follows the table by itself but must
// stay below the initializer, where the array's bound is known.
const std::size_t kReportCommandsCount = sizeof kReportCommands / sizeof kReportCommands[0];

} // namespace vmprobe
