// The texturing task check: a model textured from a scene's photographs
// and recoloured from its texture.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Binds the command name texture-model to its help text and its handler, and puts that row in a
// table with a count beside it. The handler is only declared here, so a change to its signature
// has to be made at its definition too, or the program no longer links.
int runTextureModel(int argc, char** argv);

// Each row holds the name, the help and the handler, in that order. The adjacent string literals
// join into one help text, so each output line needs its own \n.
const ProbeCommand kTextureModelCommands[] = {
    {"texture-model",
     "usage: vmprobe texture-model SCENE --points POINTS --model MESH OUT [--style 1|2] [--page-side S]\n"
     "                             [--camera-model CODE] [--no-recolour] [--no-fill-in] [--cancel-at CODE]\n"
     "Makes a one-part model of MESH in a temporary cache: an OBJ with texture coordinates on one\n"
     "blank page of S texels (default 512, v = 0 at the page's bottom row), or a PLY without them,\n"
     "unwrapped by the default unwrap. The cameras of SCENE and POINTS are read as model-calc reads\n"
     "them (images NAME.png in name order, cameras NAME.png.camera, POINTS lines naming NAME.png),\n"
     "camera model CODE (default 0x100) with the lens values of the file's K. Runs the texturing\n"
     "task with the style (default 2) and atlas downscale 1, then the recolouring with fill-in\n"
     "unless switched off; --cancel-at cancels from the stage CODE on. Prints \"stages CODE ...\"\n"
     "(every stage begun, hex), \"result 0x...\", \"duration S\" and \"recolour 0x...\" when the\n"
     "recolouring ran, and writes OUT/part_I.uv, .trec, .hdr, .obj, OUT/page_0_P.png (RGBA) and\n"
     "OUT/model.ply (MESH's vertices in order, their colours as RGB and coverage). Bad input exits\n"
     "non-zero.\n",
     runTextureModel},
};
// Derived from the array, so a new row is counted without an edit here; one row gives 1.
const std::size_t kTextureModelCommandsCount = sizeof kTextureModelCommands / sizeof kTextureModelCommands[0];

} // namespace vmprobe
