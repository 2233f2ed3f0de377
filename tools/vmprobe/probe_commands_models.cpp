// The model exchange library's checks: format lists and exports.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Puts two commands of the model exchange library behind one table: the first lists formats with
// their version identifiers, the second streams a text scene through an exporter chosen by such an
// identifier. An ID printed by model-formats export is therefore what model-export expects after
// --version-id. The handlers are not declared in this source; they arrive through the tables
// header.
const ProbeCommand kModelsCommands[] = {
    {"model-formats",
     "usage: vmprobe model-formats export|import\n"
     "Prints the model exchange library's export or import list: per format\n"
     "\"format I EXT|DESCRIPTION|CAPS\" (CAPS the five capability flags as digits: file\n"
     "type, texturing, normals, cameras, number format), per version \"version I J\n"
     "NUMBER|NAME|DESCRIPTION|ID\", and last \"default ID\".\n",
     runModelFormats},
    {"model-export",
     "usage: vmprobe model-export SCENE OUTDIR NAME --version-id ID [--texture-base BASE] [--FIELD VALUE]...\n"
     "Fills the export settings with the program's initial values, versionId = ID and the\n"
     "given fields (binaryFormat, colorMode, exportNormals, exportTriangles,\n"
     "exportTexturing, constantColor, textureTileType, textureAlpha, textureOneFile,\n"
     "oneFileMaxResolution, oneFilePowerOfTwo, textureFormat, numberFormat), creates the\n"
     "exporter of the export list for folder OUTDIR, name NAME and texture base BASE\n"
     "(default NAME), streams the scene through it in the program's calling order and\n"
     "prints \"call OP 0xXXXXXXXX\" per call, \"file PATH\" and last \"result 0xXXXXXXXX\";\n"
     "exit 0 when the result is S_OK. SCENE lines: \"texture PATH\" (read as 32bppBGRA),\n"
     "\"v X Y Z R G B\", \"n X Y Z\" (normal of the last vertex), \"part\", \"uv U V\" (of the\n"
     "current part), \"t A B C T I J K\" (vertex indices, texture or -1, the part's\n"
     "coordinate indices) and \"camera NAME FOLDER EXT W H NORM CX CY CZ F PX PY R00 R01 R02\n"
     "R10 R11 R12 R20 R21 R22\" (a registered photograph: F, PX, PY divided by NORM, the\n"
     "rotation rows first; with camera lines WriteCameras gets a camera source of them,\n"
     "without an image writer). A part's textures are the range from its smallest to its\n"
     "largest texture index.\n",
     runModelExport},
};
// Two rows give 2. The count covers the commands only, not the export fields named in their texts.
const std::size_t kModelsCommandsCount = sizeof kModelsCommands / sizeof kModelsCommands[0];

} // namespace vmprobe
