// The model exchange library's import and raster checks: OBJ import and
// the GeoTIFF ortho writer.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Binds an importer check and a GeoTIFF writer check to handlers declared here and defined in
// another translation unit. model-import reads a file and lists each element it produced, while
// geotiff-write makes its raster from formulas, so it needs no input image and its pixels can be
// worked out by hand. Both end with a result code and exit 0 on success.
int runModelImport(int argc, char** argv);
int runGeoTiffWrite(int argc, char** argv);

// In mode 0 the pixel (3, 4) has B = 3, G = 4 and R = 3 ^ 4 = 7, and A = 0 because 3 + 4 is
// divisible by 7. In modes 1 and 2 the same pixel is (3 - 4) * 0.25 - 10 = -10.25, and (1, 3) is
// NaN because 1 * 3 mod 97 is 3. For model-import just two spellings of the extension select OBJ,
// so a file ending in ".Obj" goes to the FBX importer.
const ProbeCommand kModelImportCommands[] = {
    {"model-import",
     "usage: vmprobe model-import FILE\n"
     "Creates the importer the program uses for FILE (\".obj\" or \".OBJ\": OBJ, else FBX)\n"
     "without a progress sink and prints every element of the result: \"v X Y Z\" (%.17g),\n"
     "\"c B G R A\" (%.9g), \"n X Y Z W\" (%.9g), \"uv U V\" (%.17g), \"tri A B C\", \"ttri M A B C\",\n"
     "\"ntri A B C\", \"texture NAME\", and last \"result 0xXXXXXXXX\"; exit 0 on success.\n",
     runModelImport},
    {"geotiff-write",
     "usage: vmprobe geotiff-write OUT --mode M --size W H [--compression C] [--bigtiff]\n"
     "       [--rows-per-strip R] [--geo G0 .. G5] [--proj4 TEXT] [--sampling DEPTH] [--matrix M00 .. M33]\n"
     "Calls ExportOrthoProjectionToTiff with stand-ins (a later option replaces an earlier one;\n"
     "rows per strip 256, depth 8 and the identity matrix by default): a projection\n"
     "georeferenced when --proj4 is given, with that definition and frame depth DEPTH; a\n"
     "raster whose pixel (x, y) is B = x & 255, G = y & 255, R = (x ^ y) & 255, A = 0 where\n"
     "(x + y) mod 7 = 0 else 255 (mode 0), or the float (x - y) * 0.25 - 10, NaN where\n"
     "x * y mod 97 = 3 (modes 1, 2); a sampler answering the matrix (rows first) that prints\n"
     "\"transform kind K\" when asked. Prints \"georeferenced true|false\" and\n"
     "\"result 0xXXXXXXXX\"; exit 0 on success.\n",
     runGeoTiffWrite},
};
// Follows the array because its size is known only once the initialiser has been read.
const std::size_t kModelImportCommandsCount = sizeof kModelImportCommands / sizeof kModelImportCommands[0];

} // namespace vmprobe
