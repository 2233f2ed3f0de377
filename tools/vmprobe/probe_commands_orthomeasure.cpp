// The ortho measurement checks: volumes and areas of projections, the
// resolution estimate, sampling into points and the ortho report.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runOrthoMeasure(int argc, char** argv);
int runOrthoPoints(int argc, char** argv);

const ProbeCommand kOrthoMeasureCommands[] = {
    {"ortho-measure",
     "usage: vmprobe ortho-measure SOURCE [--levels A B]\n"
     "       vmprobe ortho-measure PROJECT --task [--levels A B] [--save]\n"
     "Measures one projection (SOURCE a folder written by `ortho-fixture` or a project file\n"
     "whose first ortho document is read) between the levels (default: the frame's depth\n"
     "range) and prints \"cut C fill F area2d A area3d S\" (%.17g). With --task runs the volume\n"
     "task over every ortho document of PROJECT with a listener and, without levels, a\n"
     "settings store; prints \"event C F A2 A3 UNIT\", one \"text KEY VALUE\" per written key\n"
     "and \"cached C F A2 A3\" of the first document, and saves the project with --save.\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoMeasure},
    {"ortho-points",
     "usage: vmprobe ortho-points SOURCE --distance D [--max-part N] --ply OUT.ply\n"
     "Loads a projection as ortho-measure does and samples it into the point cloud of sampling\n"
     "distance D with parts of at most N points (default 5000000), placed in a component with\n"
     "identity work frame and similarity, not georeferenced; prints \"spacing A offsets X0 Y0\n"
     "counts QX QY parts N points M\" (the pixel spacing, the first sample, the real sample\n"
     "counts, the part count and the points of all parts) and writes every part's points and\n"
     "colours one part after the other as the PLY of `model-calc --ply` (no faces).\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoPoints},
};
const std::size_t kOrthoMeasureCommandsCount = sizeof kOrthoMeasureCommands / sizeof kOrthoMeasureCommands[0];

} // namespace vmprobe
