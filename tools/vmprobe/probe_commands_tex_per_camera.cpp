// The texturing per-camera checks: one block coloured from one camera, one
// part's cameras scored and ordered.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Registers two texturing checks as data: each row pairs a command name with its help text and the
// address of the function to call. The runners are declared ahead of the table because its
// initialisers take their addresses, and the element count is then derived from the finished
// array.
int runTexAccumulate(int argc, char** argv);
int runTexRank(int argc, char** argv);

// The help text holds literal conversions such as %.9g and %.17g, so it must be printed as plain
// data, never passed as a format string. The 35 camera numbers are 9 for K, 9 for R, 3 for t, 11
// lens values and 3 for width, height and weight.
const ProbeCommand kTexPerCameraCommands[] = {
    {"tex-accumulate",
     "usage: vmprobe tex-accumulate CASE\n"
     "Runs the second pass's colouring of the camera-model instance of CASE's code over one\n"
     "block and prints \"texel I high B G R W middle B G R W low B G R W\" per texel of the\n"
     "block's list and \"samples N\" (%.9g). CASE lines: \"model CODE\" (hex); \"camera\" and 35\n"
     "numbers (K and R row by row, t, the 11 lens values, width, height, weight); \"origin X Y\n"
     "Z\"; \"crop X0 Y0 X1 Y1 FILE\" (raw BGRA, inclusive rectangle, FILE relative to CASE);\n"
     "\"pages SIDE N\" (one page, N candidate layers); per texel \"texel X Y Z NORMAL TX TY\"\n"
     "and N entries B:G:R:S (position relative to the origin, packed normal in hex, place on\n"
     "the page, candidates with support). Each texel is its own one-texel segment.\n",
     runTexAccumulate},
    {"tex-rank",
     "usage: vmprobe tex-rank CASE\n"
     "Scores the candidate cameras of one part and orders them by the block camera order;\n"
     "prints \"score C PRIMARY FALLBACK\" per candidate (before normalising, %.17g) and\n"
     "\"order C... kept K\". CASE lines: \"camera\" and 35 numbers per camera (index order);\n"
     "\"origin X Y Z\", \"frame\" (9 numbers), \"box X0 Y0 Z0 X1 Y1 Z1\", \"limit L\",\n"
     "\"candidates C...\"; \"point X Y Z\" per observed point; \"obs CAMERA OWNER P...\" (the\n"
     "camera's observation entry names OWNER); \"mesh FILE.obj\" (relative to the origin).\n",
     runTexRank},
};
// Total bytes over bytes per row, here 2.
const std::size_t kTexPerCameraCommandsCount = sizeof kTexPerCameraCommands / sizeof kTexPerCameraCommands[0];

} // namespace vmprobe
