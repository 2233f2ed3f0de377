// The texture-record checks: the colour-cluster accumulator of the two-pass
// mode.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runTexelClusters(int argc, char** argv);

const ProbeCommand kTextureRecordsCommands[] = {
    {"texel-clusters",
     "usage: vmprobe texel-clusters SCENE POINTS --k K [--depth]\n"
     "The colour-cluster accumulator of camera code 0x100 over the texel points of POINTS (one\n"
     "\"x y z nx ny nz\" a line, model origin 0, each normal component packed as the byte whose\n"
     "byte x 2/255 - 1 is nearest) and the cameras of SCENE (PNG images NAME with NAME.camera,\n"
     "name order, K as the file gives it). Every camera is applied with its whole image as colour\n"
     "and depth window, depth downscale 1 and, with --depth, the depths of NAME.png.depth\n"
     "(float32 W x H, row after row). Prints \"point I\" and K groups \"Y CB CR N\" per point.\n"
     "Bad input or a failure (\"result 0x...\") exits non-zero.\n",
     runTexelClusters},
};
const std::size_t kTextureRecordsCommandsCount = sizeof(kTextureRecordsCommands) / sizeof(kTextureRecordsCommands[0]);

} // namespace vmprobe
