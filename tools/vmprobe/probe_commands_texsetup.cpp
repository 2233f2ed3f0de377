// The texturing set-up checks: budget, read levels, block totals, depth
// image sizes, cache stores and per-vertex cameras of a one-part model.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Describes one set-up check as a single table row, joining the command word, its help and its
// runner, with a count taken from the array. A bare declaration of the runner is enough, since the
// row only stores its address.
int runTexSetup(int argc, char** argv);

// Adjacent literals join into one string, so a missing comma after the last piece would be a
// compile error or a wrong row, and each piece needs its own \n to end a line. The options and
// output lines named here must change together with runTexSetup.
const ProbeCommand kTexSetupCommands[] = {
    {"tex-setup",
     "usage: vmprobe tex-setup SCENE --points POINTS --model MODEL.obj [--style 1|2] [--downscale L]\n"
     "                         [--visibility K]\n"
     "Makes a one-part model of MODEL (OBJ with texture coordinates in one page of 512 texels,\n"
     "v = 0 at the page's bottom row) in a temporary cache, and the cameras of SCENE and POINTS\n"
     "as model-calc reads them (images NAME.png in name order, cameras NAME.png.camera, POINTS\n"
     "lines naming NAME.png; camera model 0x100 with the lens values of the file's K), with the\n"
     "depth ranges of the points. Runs the texturing set-up with the style (default 2) and the\n"
     "atlas downscale L (default 1) under VELDMARK_PHYSICAL_MEMORY and prints \"budget IMAGE DEPTH\n"
     "TOTAL RESERVED BLOCKS TEXELS LIMIT\", \"depthstep D\", \"level I L W H\" per image (its level\n"
     "and levelled size), \"depth I W H\" per image (the depth source's size) and \"stores NAME\n"
     "NAME\". With --visibility K the per-vertex cameras of the model's mesh follow: \"batches B\"\n"
     "and \"vertex V CAMERA:SCORE ...\" per vertex (MODEL's order, cameras in name order, lowest\n"
     "score first). Bad input or a failure (\"result 0x...\") exits non-zero.\n",
     runTexSetup},
};
// A compile-time constant, so it holds its value before any dynamic initialisation runs.
const std::size_t kTexSetupCommandsCount = sizeof kTexSetupCommands / sizeof kTexSetupCommands[0];

} // namespace vmprobe
