// The ortho calculation checks: projections calculated from a mesh made
// into a stored model.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runOrthoCalc(int argc, char** argv);

const ProbeCommand kOrthoCalcCommands[] = {
    {"ortho-calc",
     "usage: vmprobe ortho-calc MESH OUT --box 16 numbers --direction D --pixel P\n"
     "                          [--colour texturing|coloring] [--texture PAGE.png]\n"
     "                          [--back-face none|fixed 0xAARRGGBB]\n"
     "                          [--georef DEFINITION NAME --work-frame OX OY OZ M00 ... M22]\n"
     "                          [--cancel-after N]\n"
     "Makes a one-part stored model of MESH (binary little-endian PLY with vertex colours, as\n"
     "model-calc --ply writes it, or OBJ with texture coordinates, v = 0 at the page's bottom\n"
     "row, and --texture as its single page) on a component with identity similarities\n"
     "(georeferenced in the given system with the work origin and rotation), the view frame\n"
     "of direction D of the box (rows: half-axes, centre) with the raster floor(size / P),\n"
     "the calculation input of that frame (colouring asked for with --colour coloring) and\n"
     "calculates the projection with the memory of VELDMARK_PHYSICAL_MEMORY. --cancel-after N\n"
     "cancels at the N-th progress report. Prints \"stages\" with the stage codes begun (hex),\n"
     "\"result 0xXXXXXXXX\" and, on success, saves OUT/projection.dat with its cache in\n"
     "OUT/cache as ortho-fixture does and prints \"tiles TA TD tile TW TH\". Exits 0 on success.\n",
     runOrthoCalc},
};
const std::size_t kOrthoCalcCommandsCount = sizeof kOrthoCalcCommands / sizeof kOrthoCalcCommands[0];

} // namespace vmprobe
