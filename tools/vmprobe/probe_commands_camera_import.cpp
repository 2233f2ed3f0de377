// The camera-import checks: cameras, points and control points of opened
// projects, Bundler files and protocols, component imports, the drop
// classification and the image list export.
#include "tools/vmprobe/probe_camera_import.h"
#include "tools/vmprobe/probe_command_tables.h"
#include "tools/vmprobe/probe_pick_ray.h"

namespace vmprobe {

// Binds four command names to their usage text and handler, so that a caller can pick an entry by
// name, print its text or run it. The handlers are not defined here: they come in through the
// included headers, and each takes the argument vector and returns an exit code. project-cameras,
// image-list-export and pick-ray each open a project or import file first, while drop-classify
// works on the paths given to it. The table is constant and holds no state between runs.
const ProbeCommand kCameraImportCommands[] = {
    {"project-cameras",
     "usage: vmprobe project-cameras FILE [--points] [--control-points] [--import-component PATH]...\n"
     "Opens FILE through the program's open dispatch (project, Bundler file or protocol) on a context\n"
     "without a window, imports each component file in order and prints \"input I PATH\", per\n"
     "component \"component K id {GUID} name NAME cameras C points P model 0xCODE transform S R T\",\n"
     "per camera \"camera K I input N flags 0xF f F px PX py PY aspect A skew S k K1 K2 K3 K4\n"
     "t1 T1 t2 T2 R r00 .. r22 t T0 T1 T2\"; with --points \"point K J X Y Z W colour 0xRRGGBB flags 0xF\" and\n"
     "\"obs K J CAMERA X Y\"; with --control-points \"cp ID NAME X Y Z SYSTEM\" and \"meas ID INPUT X Y\".\n"
     "A failed open prints \"open failed 0xCODE\" and exits 1.\n",
     runProjectCameras},
    {"drop-classify",
     "usage: vmprobe drop-classify PATH...\n"
     "Prints \"file CATEGORY PATH\" per path (-1, 1 to 5 or sidecar) and \"drop accept CATEGORY\" or\n"
     "\"drop refuse\" for the drop of all paths.\n",
     runDropClassify},
    {"image-list-export",
     "usage: vmprobe image-list-export FILE OUT [--component K] [--selection I,J,...]\n"
     "Opens FILE and writes the image list of the selection, of component K's cameras or of the\n"
     "enabled inputs to OUT; prints \"result 0xCODE\".\n",
     runImageListExport},
    {"pick-ray",
     "usage: vmprobe pick-ray PROJECT --camera CAM.json --rays N --seed S\n"
     "Opens PROJECT headless and builds the render scene's graph with the tie points of the component\n"
     "with the most cameras (W != 0, as X/W, Y/W, Z/W, value its index) as\n"
     "reconstruction\\geometry\\sparsePointCloud; picks N pixels drawn uniformly over the camera file's\n"
     "viewport (x, y = splitmix64 of seed S, top 53 bits over 2^53, times width and height) and prints\n"
     "\"points P\", per ray \"ray I X Y hit ID depth D at PX PY PZ\" or \"ray I X Y plane at PX PY PZ\"\n"
     "(the pick plane's point), then \"rays N hits H\". A bad camera file or project exits 1 with a\n"
     "message.\n",
     runPickRay},
};
// Has to stand where the array's initialiser is visible: sizeof cannot be applied to an array
// declared without its bound. Four entries give 4, and an added entry is counted without a change
// here.
const std::size_t kCameraImportCommandsCount = sizeof kCameraImportCommands / sizeof kCameraImportCommands[0];

} // namespace vmprobe
