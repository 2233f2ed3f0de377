// The texturing-input checks: texel-use textures, the texel density
// histogram and the block split of large models.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Lists three commands that look at what goes into texturing: which texels are used, how densely
// images cover them, and how a model is cut into blocks. The handlers are declared here without
// bodies, and each row joins one of them to its name and help. The array and its count are the
// file's whole result, and no code here runs the commands.
int runTexelUse(int argc, char** argv);
int runTexelDensity(int argc, char** argv);
int runSplitModel(int argc, char** argv);

// The help texts lean on one another and on `unwrap` for the way a mesh is cut and stored and for
// the files written, so a change of that behaviour in one command can make the help of another
// wrong.
const ProbeCommand kTexturingCommands[] = {
    {"texel-use",
     "usage: vmprobe texel-use MESH OUT --side S --texel T [--parts N]\n"
     "MESH an OBJ file cut into N slices along x (default 1) as `unwrap` cuts it, unwrapped\n"
     "with pages of S texels, gutter 2 and texel size T, and given P blank pages (P the highest\n"
     "page + 1). Makes the model's texel-use textures, writes OUT/page_0_K.png (RGBA) for every\n"
     "page K and OUT/part_I.uv, .trec, .hdr and .obj as `unwrap` does, and prints \"textures P\".\n"
     "Bad input or a failure (\"result 0x...\") exits non-zero.\n",
     runTexelUse},
    {"texel-density",
     "usage: vmprobe texel-density SCENE MESH --side S --texel T [--parts N]\n"
     "SCENE holds PNG images NAME with their camera files NAME.camera (name order; every image\n"
     "decoded and its size checked; K as the file gives it). MESH is built and unwrapped as for\n"
     "`texel-use` in a temporary folder. Per camera the raster camera (clip bounds -0.01 to\n"
     "W - 0.99, near half the mesh's nearest depth, far twice its farthest) measures every part\n"
     "and \"camera NAME B0 B1 B2 B3 B4 B5\" is printed: the fan pieces of 0, 1, 2, 3, 4 and 5 or\n"
     "more image pixels per texel. Bad input or a failure exits non-zero.\n",
     runTexelDensity},
    {"split-model",
     "usage: vmprobe split-model MESH OUT --cap N\n"
     "MESH an OBJ file (v, vt and f lines; every f corner with a vt index or none) stored in a\n"
     "scratch cache under OUT as one part whose vt lines form a one-page texture map of 256\n"
     "texels (none without vt lines), in a model turned 20 degrees about z. Runs the import's\n"
     "block split with the triangle cap N and no cameras, prints \"parts P\" and writes for every\n"
     "block part I OUT/part_I.obj (world coordinates), .uv, .trec and .hdr as `unwrap` does, and\n"
     "OUT/part_I.owned (the triangles the block owns). Bad input or a failure exits non-zero.\n",
     runSplitModel},
};
// The array has no end marker, so this number is its bound; with three rows the division gives 3.
const std::size_t kTexturingCommandsCount = sizeof(kTexturingCommands) / sizeof(kTexturingCommands[0]);

} // namespace vmprobe
