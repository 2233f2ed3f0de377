// The ortho export checks: GeoTIFF, KML/KMZ and layer images of a projection.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runOrthoExport(int argc, char** argv);

const ProbeCommand kOrthoExportCommands[] = {
    {"ortho-export",
     "usage: vmprobe ortho-export SOURCE geotiff colour|elevation|elevation-world OUT.tif\n"
     "                            [--compression none|lzw|deflate] [--bigtiff]\n"
     "       vmprobe ortho-export SOURCE kml|kmz OUT [--tile N] [--format jpg|png] [--quality Q]\n"
     "                            [--layer colour|depth] [--gcp LON LAT ALT NAME]...\n"
     "       vmprobe ortho-export SOURCE image colour|depth|altitude OUT --box W H\n"
     "Loads a projection as ortho-read does (SOURCE a fixture folder or a project file) and\n"
     "runs one writer on it: the GeoTIFF of the colour layer or of the elevation along the\n"
     "projection's axes or in world axes (default compression LZW); the tile pyramid (tile\n"
     "256, JPEG tiles at the encoder's quality unless --quality, the colour layer or the\n"
     "coloured depth layer) as a folder beside OUT or one KMZ archive, with placemarks at\n"
     "the given longitudes and latitudes in degrees; or the layer image scaled into the box.\n"
     "Prints \"result 0xXXXXXXXX\" (after \"georeferenced 0|1\" for GeoTIFF) and exits 0 on\n"
     "success.\n",
     runOrthoExport},
};
const std::size_t kOrthoExportCommandsCount = sizeof kOrthoExportCommands / sizeof kOrthoExportCommands[0];

} // namespace vmprobe
