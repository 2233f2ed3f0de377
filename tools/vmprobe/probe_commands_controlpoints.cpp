// The control-point checks: the distance-constraint data of export
// templates over an opened project.
#include "tools/vmprobe/probe_command_tables.h"
#include "tools/vmprobe/probe_controlpoints.h"

namespace vmprobe {

// Offers a single command that expands an export template against an opened project and writes the
// text to a file. The entry joins the name, the help and the handler, which the included headers
// declare. The printed code tells apart a project that did not open (open) from a template run
// that finished with a code (result).
const ProbeCommand kControlPointsCommands[] = {
    {"template-export",
     "usage: vmprobe template-export PROJECT TEMPLATE OUT.txt [--set KEY=true|false]...\n"
     "Opens PROJECT, expands TEMPLATE (UTF-8) with the distance-constraint functions\n"
     "ExportDistanceConstraints and DistanceConstraintError registered for every constraint\n"
     "of its store, the input statistics (ExportImageResolutionStats, ExportCameraModels) and\n"
     "the project information (ExportProjectInfo, imagesWithGps), writes OUT.txt and prints\n"
     "\"result 0x%08X\". A project that does not open prints \"open 0x%08X\" and exits 1. The\n"
     "run's log is \"Veldmark.log\" in the temporary folder.\n",
     runTemplateExport},
};
// Stays correct for a one-row table as well: the whole array is then as large as its first
// element, which gives 1.
const std::size_t kControlPointsCommandsCount = sizeof kControlPointsCommands / sizeof kControlPointsCommands[0];

} // namespace vmprobe
