// The core, imaging and raster checks: hashing, cameras, property sets, keyed
// blocks, images, compression, coordinate systems, sensors, id sets and
// templates.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Maps each subcommand name to its usage text and the run function that carries it out, so the
// checks are described as data and their code stays elsewhere. A row is filled by position: name,
// usage, function. The usage text is one string built from adjacent literals, so only the comma
// after its last line separates it from the function. Each usage line needs its own \n, since
// joining literals adds no break. Option names, defaults and exit codes appear here only as text,
// so a change in a run function must be repeated by hand in its row.
const ProbeCommand kBasicsCommands[] = {
    {"hash",
     "usage: vmprobe hash\n"
     "Reads UTF-8 lines from standard input and prints, for each line taken as UTF-16,\n"
     "hashString and hashStringText as unsigned decimals separated by one space.\n",
     runHash},
    {"project",
     "usage: vmprobe project FILE.camera X Y Z\n"
     "Reads a camera file (K, three zeros, R with the camera axes as columns, centre C,\n"
     "width and height), forms its projection matrix K [R^T | -R^T C] with the core\n"
     "camera operations and prints the pixel of the world point (X, Y, Z) as \"u v\"\n"
     "with 10 decimals. X, Y and Z are positional and may be negative.\n",
     runProject},
    {"pool",
     "usage: vmprobe pool [--threads N] [--budget B] [--tasks T] [--seed S] [--max-cost M]\n"
     "Runs T tasks (default 2000) of random cost, uniform in 1..M (default 1000, drawn\n"
     "from seed S), on a worker pool of N threads (default 0: one per processor) with\n"
     "budget B (default 1000). Each task measures the sum of the costs running beside\n"
     "it. Prints \"ran R max-granted G\", G being the largest such sum seen while more\n"
     "than one task ran; exits 0 only if all T ran and G never exceeded B.\n",
     runPool},
    {"mesh-stats",
     "usage: vmprobe mesh-stats FILE.obj\n"
     "Reads the triangle mesh of the `v` and `f` lines of an OBJ file (polygons split\n"
     "into fans) through the mesh adjacency and prints \"vertices V edges E faces F\n"
     "boundary-edges B non-manifold-edges N closed-manifold yes|no\" on one line; the\n"
     "mesh is a closed manifold when B = 0, N = 0 and every vertex is regular. A face\n"
     "index out of range or a malformed line exits 1 with a message.\n",
     runMeshStats},
    {"raster",
     "usage: vmprobe raster PASS VIEW MESH OUT [--uv FILE --page PNG] | raster normals MESH\n"
     "VIEW is a text file: W H MAXDEPTH, then 16 view and 16 projection floats, row-major;\n"
     "MESH an OBJ file (as for mesh-stats). Runs initRasterView (no limit) and one pass\n"
     "over the mesh. PASS depth writes W x H floats, depth-wide W x H 8-byte pixels whose\n"
     "second half starts as 0xA5A5A5A5; depths start at 3.4028235e38. PASS textured runs\n"
     "the plain texture mode without a sink: FILE holds `uv U V` lines (nan allowed) and\n"
     "one `rec PAGE A B C` line per triangle, PNG is page 0 of the part's one page (page\n"
     "size = its width); it writes W x H colour pixels (starting at 0) to OUT and the\n"
     "depths to OUT.depth. Buffers are raw little-endian, written under a temporary name.\n"
     "normals prints `v I x y z w` per vertex normal and `e A B x y z` per edge normal of\n"
     "the mesh's unique edges (%.9g). Bad input exits non-zero with a message.\n",
     runRaster},
    {"box-view",
     "usage: vmprobe box-view VIEW BOXES --footprint-scale S\n"
     "VIEW as for raster; BOXES holds one `x0 y0 z0 x1 y1 z1` box per line. Prints\n"
     "`box I visible V project P footprint F rect X0 Y0 X1 Y1` per box: V from\n"
     "testBoxInCameraView over the box's corners, the rest from projectBoxToCamera on a\n"
     "camera state with footprint scale S (%.9g). A refused view prints `result 0x...`\n"
     "and exits non-zero.\n",
     runBoxView},
    {"propset-write",
     "usage: vmprobe propset-write FILE\n"
     "Writes the binary form of a property set holding exactly a = Int32 -5,\n"
     "b = UInt32 4294967295, c = Bool true, d = Double 0.1 and e = Text \"ab\" to FILE\n"
     "(under a temporary name, then moved over FILE).\n",
     runPropsetWrite},
    {"propset-read",
     "usage: vmprobe propset-read FILE\n"
     "Reads the binary form of a property set from FILE and prints one line per entry,\n"
     "sorted by key: \"key type value\" with the type as its number (1 Int32, 2 UInt32,\n"
     "3 Bool, 4 Double, 5 Text); integers in decimal, Bool as 1 or 0, doubles with\n"
     "%.17g, keys and texts in UTF-8. A damaged or truncated file exits 1 with a message.\n",
     runPropsetRead},
    {"camera-project",
     "usage: vmprobe camera-project CODE P1 ... P11 X Y Z\n"
     "Projects the camera point (X, Y, Z) through the double-precision projector of the\n"
     "camera-model code CODE (hexadecimal, e.g. 0x102) with the intrinsics P1..P11 in record\n"
     "order (f, cx, cy, aspect, skew, k1, k2, k3, k4, p1, p2) and prints the normalised image\n"
     "point as \"u v\" with %.17g. A code without a projector exits non-zero. All numbers\n"
     "are positional and may be negative.\n",
     runCameraProject},
    {"camera-ray",
     "usage: vmprobe camera-ray CODE P1 ... P11 U V\n"
     "Turns the normalised image point (U, V), taken as single precision, into its viewing\n"
     "ray through the projector of camera-model code CODE with the intrinsics P1..P11 (as\n"
     "for camera-project) and prints \"x y z\" with %.17g. A code without a projector exits\n"
     "non-zero. All numbers are positional and may be negative.\n",
     runCameraRay},
    {"undistort",
     "usage: vmprobe undistort IN OUT --code HEX --intrinsics f,cx,cy,aspect,skew,k1,k2,k3,k4,p1,p2\n"
     "                         [--fit N] [--resolution N] [--principal N] [--format 0|2|6|7|9]\n"
     "                         [--source-size W H] [--size W H] [--cutout C] [--scale S]\n"
     "                         [--max-pixels N] [--back HEX]\n"
     "Decodes IN through the imaging factory (IN \"none\": a geometry-only object of\n"
     "--source-size W H) and creates the undistorted source of camera-model code HEX with\n"
     "the eleven intrinsics (NaN and infinities are passed on), fit, resolution and\n"
     "principal modes (defaults 2, 2, 1) and output pixel type (default 0, 32bppBGRA).\n"
     "Applies --size, --cutout, --scale and --max-pixels in that order and prints\n"
     "\"size W H\" and \"window K11 K12 K13 K21 K22 K23 K31 K32 K33\" (%.17g). Unless IN is\n"
     "none, writes the output rows, copied in strips of 32, to OUT as raw pixels of the\n"
     "output format with no header (under a temporary name, then moved). --back gives the\n"
     "back value as the hex bytes of one pixel (default zeros). An output geometry that\n"
     "is not usable exits 1 without printing.\n",
     runUndistort},
    {"undistort-write",
     "usage: vmprobe undistort-write IN OUT --code HEX --intrinsics f,cx,cy,aspect,skew,k1,k2,k3,k4,p1,p2\n"
     "                               --file-format NAME [the options of undistort]\n"
     "Decodes IN, creates the undistorted source of output pixel type --format (default 0) by\n"
     "format code with the options and defaults of undistort (--fit 2, --resolution 2,\n"
     "--principal 1, --back zeros), and writes it 32 rows at a time into the container of\n"
     "OUT's extension (png, tif, tiff, jpg, bmp) with the pixel format NAME (24bppBGR,\n"
     "32bppBGRA, 64bppRGBA, 48bppRGBHalf, ...). Prints \"size W H\". A source that cannot be\n"
     "written in that format exits 1 and leaves an existing OUT and its folder untouched.\n",
     runUndistortWrite},
    {"camera-source",
     "usage: vmprobe camera-source --gt-cameras DIR --images DIR --code HEX --camera I\n"
     "                             [--downscale G] [--offset X Y Z] [--image OUT --size W H]\n"
     "Builds a component of camera-model code HEX from the camera files of DIR (sorted;\n"
     "intrinsics normalised from K by the larger image side, R = R_file^T, t = -R_file^T C),\n"
     "camera i taking input i of an input list of the images of the --images folder (sorted),\n"
     "and prints camera I of the camera image source as one JSON line: count, pixelModelCode,\n"
     "K (the undistorted window matrix), R, t, intrinsics (11, in pixels), width, height at\n"
     "downscale G (default 1), imageSize ([w, h] or {error}) and usage {meshing, texturing,\n"
     "scanMeshing, colorsWeight, depthsWeight, depthMapDownscale}. --offset moves the origin.\n"
     "With --image, writes the BGRA bytes of the provider's CreateImageScaled(0, I, W, H),\n"
     "read through the named image, to OUT. A refused index or downscale exits 1.\n",
     runCameraSource},
    {"keyed-write",
     "usage: vmprobe keyed-write FILE\n"
     "Writes a keyed block \"ProbeBlock\" with its \"Header\" (magic 4344656, version 1) to\n"
     "FILE through the XML document writer (under a temporary name, then moved over FILE).\n"
     "Its verbatim text fields hold R&D, say \"hi\", a<b>c, U+00E9, U+65E5 U+672C and\n"
     "U+1F600; its double field holds 0.1 and its float field 1/3.\n",
     runKeyedWrite},
    {"keyed-read",
     "usage: vmprobe keyed-read FILE\n"
     "Reads the block that keyed-write writes through the keyed-block reader, checks its\n"
     "header and prints the six texts in UTF-8, then the double and the float widened to\n"
     "double with %.17g, one value per line. A damaged file exits 1 with a message.\n",
     runKeyedRead},
    {"image-convert",
     "usage: vmprobe image-convert IN OUT [--format GUIDNAME] [--quality Q] [--size WxH [--mode "
     "nearest|linear|cubic|fant]]\n"
     "Decodes IN through the imaging factory, converts it to the named pixel format (such as\n"
     "32bppBGRA or 48bppRGB; default: keep), scales it to WxH through the scaler (default mode\n"
     "fant) and encodes OUT by its extension (.png, .jpg, .tif, .bmp), with \"ImageQuality\" Q\n"
     "(0..1) where the encoder takes it. Failures print a message and exit non-zero.\n",
     runImageConvert},
    {"image-info",
     "usage: vmprobe image-info FILE\n"
     "Decodes FILE through the imaging factory and prints \"width height pixelformat-name\".\n",
     runImageInfo},
    {"image-input",
     "usage: vmprobe image-input [--cache] FILE...\n"
     "Opens each FILE as an image input and prints one JSON object per line.\n",
     runImageInput},
    {"image-codecs",
     "usage: vmprobe image-codecs\n"
     "Prints one line per element of the imaging factory's decoder enumeration (default\n"
     "options), in order: FRIENDLYNAME<TAB>EXTENSIONS.\n",
     runImageCodecs},
    {"image-raw",
     "usage: vmprobe image-raw FILE OUT [--rect X Y W H]\n"
     "Opens FILE with the factory's CreateDecoderFromFilename, prints \"W H FORMAT\" of frame 0\n"
     "(FORMAT named as image-info names it) and writes the rectangle (default: the whole\n"
     "frame) as CopyPixels copies it, rows of rectangle width x bytes per pixel, to OUT.\n"
     "Failures print \"vmprobe image-raw: STEP 0xXXXXXXXX\" and exit 1.\n",
     runImageRaw},
    {"image-write-raw",
     "usage: vmprobe image-write-raw RAW W H FORMAT OUT [--bands N]\n"
     "Encodes the packed rows of RAW (FORMAT, W x H) into OUT with the encoder of OUT's\n"
     "extension (.exr: the OpenEXR container), on a file stream without cache, one frame,\n"
     "written in N WritePixels calls over consecutive bands of rows (default 1), then both\n"
     "commits; prints \"written OUT\". Failures print \"vmprobe image-write-raw: STEP\n"
     "0xXXXXXXXX\" and exit 1.\n",
     runImageWriteRaw},
    {"pano-size",
     "usage: vmprobe pano-size TYPE W H\n"
     "Prints \"normalized W' H' face F\": the panorama cutter's canvas size of layout TYPE (0 to\n"
     "8) for a W x H source, and the side of the views cut from that canvas.\n",
     runPanoSize},
    {"pano-cut",
     "usage: vmprobe pano-cut --type T --mode nearest|bilinear --pixel CODE IN OUTDIR [--cancel-after K]\n"
     "Reads IN converted to the pixel code (0 BGRA, 1 RGBA, 2 RGBA float, 3 grey, 4 grey float),\n"
     "centres it on a zero canvas of the layout's size (prints \"source W' H'\" and \"face F padded\n"
     "P\") and cuts it into OUTDIR/view0 to view5 (.png, or .tiff for codes 2 and 4), printing\n"
     "\"progress D/6\" and \"error 0xXXXXXXXX TEXT\" for each report and last \"result 0xXXXXXXXX\".\n"
     "--cancel-after K refuses the (K + 1)-th report and later ones. Exit 0 on S_OK, else 1.\n",
     runPanoCut},
    {"dzbm-tile",
     "usage: vmprobe dzbm-tile FILE LEVEL ROW COLUMN [--kind colour|float] --raw OUT\n"
     "Reads one tile of a deep-zoom tile file (\"DZBM\") as the tile service does: the checked\n"
     "header, the checked index entry, the kind's decoder (colour, the default: JPEG to BGRA;\n"
     "float: 32-bit grey float) and, for colour, the alpha mode (0 clears, 1 sets, 2 copies the\n"
     "PNG plane). Prints \"header W H T L building B stamp S\" and \"tile W H alpha M length N\"\n"
     "and writes the tile's W x H pixels (4 bytes each, little-endian BGRA words or floats) to\n"
     "OUT, under a temporary name. Any failure prints \"result 0xXXXXXXXX\" and exits 1.\n",
     runDzbmTile},
    {"compress",
     "usage: vmprobe compress --item-size N IN OUT\n"
     "Writes the bytes of IN to OUT as one compressed block: a zlib stream (level 5) of the\n"
     "bytes grouped by byte plane of N (byte 0 of every N-byte record, then byte 1, ...).\n"
     "A length that is not a multiple of N is stored ungrouped; N = 1 is plain zlib. OUT is\n"
     "written under a temporary name and moved into place.\n",
     runCompress},
    {"decompress",
     "usage: vmprobe decompress --item-size N IN OUT\n"
     "Reads the compressed block of IN (as compress writes it) to its end, checks the end of\n"
     "the zlib stream and its checksum, ungroups the byte planes of N and writes OUT. A\n"
     "damaged or truncated block exits 1 with a message and writes no OUT.\n",
     runDecompress},
    {"cs-transform",
     "usage: vmprobe cs-transform SRC DST X Y Z\n"
     "Converts the point (X, Y, Z) from coordinate system SRC to DST (definition texts such\n"
     "as \"+proj=longlat +datum=WGS84\" or \"EPSG:32632\") through the earth-centred frame\n"
     "and prints \"x y z\" with 6 decimals. Geographic coordinates are degrees, longitude\n"
     "first. X, Y and Z are positional and may be negative. An invalid system or a point\n"
     "that cannot be converted exits 1 with a message.\n",
     runCsTransform},
    {"sensor-load",
     "usage: vmprobe sensor-load FILE [CAMERA]\n"
     "Loads a sensor database (sensorsdb.xml) and prints \"stamp N\", its checksum, then\n"
     "\"no cameras\" when it holds none; with CAMERA also \"width W\" and \"gps M\" when known.\n"
     "A damaged or truncated file exits 1 with a message.\n",
     runSensorLoad},
    {"idset",
     "usage: vmprobe idset union|intersect|diff|symdiff A B\n"
     "Builds camera id sets from A and B (comma-separated 32-bit decimal ids; an empty\n"
     "argument is the empty set; repeats count once), applies the set operation (diff is A\n"
     "minus B) and prints the resulting ids sorted ascending, comma-separated, on one line\n"
     "(an empty line for an empty result). A malformed list exits 1 with a message.\n",
     runIdSet},
    {"template",
     "usage: vmprobe template TEMPLATE [NAME=TYPE:VALUE ...]\n"
     "Expands the message template TEMPLATE with the given arguments and prints the result\n"
     "in UTF-8 on one line. TYPE is int (Int32), uint (UInt32), float, double, bool (true,\n"
     "false, 1, 0) or text (UTF-16 text); e.g. count=int:5 t=double:2.5. A failed\n"
     "expansion exits 1 with its result code; a malformed argument exits 2.\n",
     runTemplate},
    {"pixel-draw",
     "usage: vmprobe pixel-draw W H SCRIPT OUT.raw\n"
     "Runs SCRIPT's drawing calls, one a line, on a W x H pixel buffer of zeros and writes\n"
     "its W*H words little-endian to OUT.raw. Calls: texture TW TH (the source of quad, blit,\n"
     "blend: fmix32(0x9E3779B1*(x+TW*y)+1), alpha cleared where (x+2y) mod 3 = 0), clear C,\n"
     "shade X0 Y0 X1 Y1, line X0 Y0 X1 Y1 START C0 [C1 [C2 C3]] (prints \"counter N\"),\n"
     "hline X0 Y0 X1 Y1, dashed X0 Y0 X1 Y1 C0 C1 (prints \"pixels N\"), linef X0 Y0 X1 Y1 C,\n"
     "dashf X0 Y0 X1 Y1 C0 C1 START (prints \"counter N\"), para X0 Y0 X1 Y1 X2 Y2 C (prints\n"
     "\"corner X3 Y3\"), quad X0 Y0 X1 Y1 X2 Y2 SX0 SY0 SX1 SY1 opaque|veil, blit X Y, blend X Y,\n"
     "thick X0 Y0 X1 Y1 WIDTH C, quadline X0 Y0 X1 Y1 X2 Y2 X3 Y3 C, frame FLAGS X Y W H\n"
     "[A B C D E F], blendrgb A B T (prints \"rgb 0xXXXXXXXX\"). Integers are decimal, colours\n"
     "0x words, other numbers floats; empty lines and lines from # are skipped. An unknown\n"
     "call, a wrong argument count, a bad number or W*H above 2^24 exits 1 with a message.\n",
     runPixelDraw},
    {"pyramid",
     "usage: vmprobe pyramid SOURCE CACHEDIR [--kind colour|float] [--quality Q0 Q1] [--file]\n"
     "                       [--level L --raw OUT]\n"
     "Builds the tile pyramid of SOURCE with a disk cache in CACHEDIR: colour from the image\n"
     "file (stamped with its last-write time), float from a 32-bit float TIFF read into a\n"
     "bitmap (stamp 0). Q0 is the JPEG quality of level 0 and Q1 of the others (default 100\n"
     "and -1, the encoder's defaults). --file gives the builder a tile service whose allowance\n"
     "is 0, so the tiles go into a tile file; without it the build stays in memory. Prints\n"
     "\"size W H levels L tile 256 mode memory|file\", in file mode \"file PATH\" (the entry\n"
     "file), and with --level writes level L assembled as raw BGRA words or floats to OUT\n"
     "(memory mode only). A failure prints \"result 0xXXXXXXXX\" and exits 1; bad arguments\n"
     "exit 2.\n",
     runPyramid},
    {"loader-get",
     "usage: vmprobe loader-get NAME KIND [LEVEL X Y] --cache DIR [--raw OUT] [--timeout-ms T]\n"
     "Asks the view image loader (over a disk cache in DIR) for NAME as KIND (0 whole image,\n"
     "1 thumbnail, 2/3 deep-zoom map or, with LEVEL X Y, one of its tiles, 5 pinned image) and\n"
     "pumps the main queue until it answers or T ms (default 20000) have passed. Prints\n"
     "\"loaded W H kind K\" (with --raw the BGRA pixels go to OUT) and exits 0, or\n"
     "\"failed 0xXXXXXXXX\" (0x800705B4 for no answer in time) and exits 1; bad arguments\n"
     "exit 2.\n",
     runLoaderGet},
};
// The division gives the number of rows, because the size of the whole array is the row size times
// the row count: the 33 rows above yield 33, and adding a row raises the count without an edit
// here. It has to be computed where the initialiser is visible, since an array declared elsewhere
// without a bound is an incomplete type that sizeof rejects, and a pointer to the first row would
// give the pointer's size instead. The table has no terminating empty row, so a loop over it must
// stop at this count. Both names are const at namespace scope, which means internal linkage unless
// an earlier declaration says extern.
const std::size_t kBasicsCommandsCount = sizeof kBasicsCommands / sizeof kBasicsCommands[0];

} // namespace vmprobe
