// The texture of a project's stored model: its coordinates and its pages.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runProjectTexture(int argc, char** argv);

const ProbeCommand kProjectTextureCommands[] = {
    {"project-texture",
     "usage: vmprobe project-texture PROJECT [--component K] [--model M] [--pages DIR]\n"
     "Opens PROJECT headless and reads model M (default 0) of component K (default the current\n"
     "one): prints \"model K M texturing S unwrapping U parts P\", per part \"part I untextured\" or\n"
     "\"part I uvs N outside O triangles T badindex B pages FIRST COUNT badpage D\" (O coordinates\n"
     "outside 0..1 or not finite; B corner indices past the coordinates; D triangles naming a page\n"
     "outside the part's), \"pages N layers L\" and per page of layer 0 \"page 0 P side W H opaque A\n"
     "checkerboard C\" (A texels of alpha 255, C texels still opaque black or white as the unwrap's\n"
     "placeholder). --pages writes page_0_P.png into DIR. Exits 0 when all was read, else 1 (2\n"
     "bad usage).\n",
     runProjectTexture},
};
const std::size_t kProjectTextureCommandsCount = sizeof kProjectTextureCommands / sizeof kProjectTextureCommands[0];

} // namespace vmprobe
