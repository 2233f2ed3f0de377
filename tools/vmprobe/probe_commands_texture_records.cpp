// The texture-record checks: the colour-cluster accumulator of the two-pass
// mode.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Lists two commands that print texturing data as text: one for colour clusters per texel point,
// one for the work records of a whole mesh. Both handlers are only declared here and defined
// elsewhere, and both take the plain argc and argv pair, which is what lets them share one row
// type. The table and its count belong together, since the rows have no closing entry.
int runTexelClusters(int argc, char** argv);
int runTextureRecords(int argc, char** argv);

// The name at the start of a row is repeated in its usage line, so renaming a command means
// changing both. The option list in the help is plain text that nothing compares with the
// handler's parsing; keep the two in step by hand.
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
    {"texture-records",
     "usage: vmprobe texture-records SCENE MESH OUT --side S --texel T [--parts N] [--max-triangles M]\n"
     "                               [--batch BYTES] [--division K1]\n"
     "MESH is built and unwrapped as for `unwrap` (scratch cache under OUT) and given blank pages.\n"
     "The cameras of SCENE (NAME.camera, name order; code 0x100, or 0x101 with k1 = K1) are moved\n"
     "into the model frame with the depth range of the mesh box corners widened by a tenth. A\n"
     "one-layer page writer and the block split with the render block limits (maxBlockTriangles M\n"
     "when given) make the texturing parts; batches are filled within BYTES (default 1 GiB) and\n"
     "every block is prepared as an accumulating work record. Prints \"batch B parts I... memory E\"\n"
     "and \"part I memory M\" per part, \"record B K part P block I footprints F texels N inregion R\n"
     "memory E box X0 Y0 Z0 X1 Y1 Z1\" per record and \"frame\" with M's nine values; writes\n"
     "OUT/rec_B_K.txt (\"t X Y Z NORMAL AX AY MASK\" per texel point in layout order), the part\n"
     "files as `unwrap` does and OUT/origin.txt. Bad input or a failure exits non-zero.\n",
     runTextureRecords},
};
// Total bytes divided by the bytes of one row: two rows give 2.
const std::size_t kTextureRecordsCommandsCount = sizeof(kTextureRecordsCommands) / sizeof(kTextureRecordsCommands[0]);

} // namespace vmprobe
