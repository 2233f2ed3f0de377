// The texturing-pass check: a model textured from its photographs.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Binds the command word for the full texturing pass to its runner and to the help that documents
// its options, printed lines and dump files. The table holds one row, and its length is computed
// from the array so that the two stay in step.
int runTexture(int argc, char** argv);

// The pass launchers are the documented default, and --serial selects the block-by-block driver.
// An image of 4000 by 3000 gets a depth grid of 2000 by 1500 in style 2 (e = 2) and 1000 by 750 in
// style 1 (e = 4). A depth_C.bin cell is a 4-byte float, three quality bytes and a zero byte, 8 in
// all. Budgets are given in bytes, so 256 MiB is 268435456. A camera line in cameras.txt carries
// an index before its 35 numbers, which the tex-accumulate camera line does not have.
const ProbeCommand kTextureColoursCommands[] = {
    {"texture",
     "usage: vmprobe texture SCENE MESH OUT --side S --texel T [--serial] [--gutter G] [--parts N]\n"
     "                       [--style 1|2] [--first-pass] [--division K1] [--quality Q0 Q1 Q2]\n"
     "                       [--levels L] [--fill] [--dump DIR] [--budget IMAGE DEPTH WAVE BATCH]\n"
     "                       [--work-total N] [--cancel-at N]\n"
     "MESH is built, unwrapped and cut into blocks as for `texture-records` (gutter G, default 2),\n"
     "with one blank page per page used. SCENE holds the photographs NAME.png and cameras\n"
     "NAME.png.camera (name order; code 0x100, or 0x101 with k1 = K1), every image read at level\n"
     "L (default 1) through the downscaled image and scaled camera sets. The depth grids are drawn\n"
     "at the image size / e (e = 2 in style 2, 4 in style 1) through K / e with quality bytes\n"
     "Q0 Q1 Q2 (default 0 255 255); colour and depth are read through two block caches of 256 MiB.\n"
     "Every block ranks its cameras by the mesh vertices they observe (in front, inside the image\n"
     "and facing the camera) and keeps the best. The serial driver prepares every block of a batch\n"
     "as a record of the pass (style 2, default: the single pass, one page layer; style 1: the two-\n"
     "pass mode, three layers, its first pass and then its second pass into layer 0, or the first\n"
     "pass alone with --first-pass), adds every kept footprint's colour and depth windows, finishes\n"
     "and releases it.\n"
     "Prints \"result 0x...\", \"blocks B\" (of one pass) and \"statistics S0 ... S7\" (summed over\n"
     "the passes); writes OUT/page_L_P.png\n"
     "for every layer and page (RGBA), the part files and, with --fill, the model's textures after\n"
     "the empty texels are filled as OUT/final_P.png. --dump DIR writes rec_B_K.txt (\"origin X Y Z\",\n"
     "\"t X Y Z NORMAL AX AY MASK\" per texel point in layout order, then \"cam C colour X0 Y0 X1 Y1\n"
     "depth X0 Y0 X1 Y1\" per camera added, windows inclusive), cameras.txt (\"camera I\" and 35\n"
     "numbers: K, R, t, f cx cy aspect skew k1-k4 p1 p2, W, H, weight) and depth_C.bin (the whole\n"
     "grid, 8 bytes a cell: float depth, q0, q1, q2, 0); the second pass's records go to\n"
     "second_B_K.txt. Bad input or a failure exits non-zero.\n"
     "Without --serial the pass launchers run instead (style 2: the single pass; style 1: the first\n"
     "pass, the page references counted again, then the second), on the same model, caches and\n"
     "cameras, with a sink that prints \"stage 0xCODE W\" per stage begun and \"end 0xRESULT\" per\n"
     "stage ended; from its N-th progress report on (--cancel-at N) it is cancelled. --budget sets\n"
     "the bytes of the image cache, the depth cache, a wave and a batch (default 256 MiB, 256 MiB,\n"
     "1 GiB, 1 GiB); the work total is the block count unless --work-total gives it. Only the\n"
     "photographs' headers are read before a pass; their pixels are decoded when first asked for.\n",
     runTexture},
};
// Gives 1 for the single row and follows the table when rows are added. It relies on the operand
// being a real array with a known bound: applied to a pointer, the same division would compare the
// size of the pointer with that of a row.
const std::size_t kTextureColoursCommandsCount = sizeof(kTextureColoursCommands) / sizeof(kTextureColoursCommands[0]);

} // namespace vmprobe
