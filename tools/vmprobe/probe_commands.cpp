#include "tools/vmprobe/probe_command.h"

namespace vmprobe {

const ProbeCommand* probeCommands()
{
    static const ProbeCommand commands[] = {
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
        {"component-write",
         "usage: vmprobe component-write FILE [--cameras C] [--points P] [--observations O]\n"
         "                                [--references R] [--seed S]\n"
         "Writes a synthetic reconstruction component (defaults: 5 cameras, 1000 points, 3000\n"
         "observations, no reference points, seed 1) as a component file, under a temporary\n"
         "name moved into place. Observations need cameras and points.\n",
         runComponentWrite},
        {"add-images",
         "usage: vmprobe add-images [--set KEY=VALUE]... [--press-undo-ignore]\n"
         "                          (--list PATH... | --folder DIR --filter PATTERNS [--subfolders])\n"
         "Starts a context without a window (VALUE true/false a boolean, an integer a 32-bit\n"
         "integer, else text), runs the add-images task on the paths (no base folder) or the\n"
         "folder scan on the processing queue and waits for it and the main queue. Prints\n"
         "\"add N 0x%08X PATH\" per addInput in call order, \"result 0x%08X added COUNT\",\n"
         "\"input INDEX flags 0x%08X\" per input and one \"notification kind=K title=...\n"
         "text=... button=...\" per notification; with --press-undo-ignore then presses \"GPS\n"
         "Ignored\"'s button and prints \"after-undo input ...\" and \"notifications COUNT\".\n"
         "Exits 0 once the task ran (2 bad usage, 1 no context).\n",
         runAddImages},
        {"rig-assign",
         "usage: vmprobe rig-assign [--rig GUID:N]... [--rule TEXT=RIG:INSTANCE:INDEX]... IMAGE...\n"
         "Starts a context without a window, adds the images as inputs in order and runs the\n"
         "rig assignment task on the processing queue with a rig store of the rigs (camera k\n"
         "turned by 10*k degrees about z, at (k, 0.5*k, 0), flags 0x100, 0x600, 0 for k mod 3\n"
         "= 0, 1, 2; no placements) and a matcher giving an image whose path contains TEXT\n"
         "(first rule that matches) that rig, placement and index. Waits for it and the main\n"
         "queue, then prints \"input I rig {GUID} instance {GUID} index K\" per input with a\n"
         "rig, \"event 0x5100\" when the event came, \"modified 1|0\" and \"result 0x%08X\".\n"
         "Exits 0 once the task ran (2 bad usage, 1 no context or an image not added).\n",
         runRigAssign},
        {"component-dump",
         "usage: vmprobe component-dump FILE\n"
         "Opens the component file of any stored version, loads it fully and prints\n"
         "\"version V cameras C points P observations O references R\" and \"checksum X\", a\n"
         "64-bit FNV-1a hash (16 hex digits) of every camera record, stored point (reference\n"
         "points last) and observation. A damaged or truncated file exits 1 with a message.\n",
         runComponentDump},
        {"component-copy",
         "usage: vmprobe component-copy IN OUT\n"
         "Loads the component file IN fully and saves it as OUT in the current version, under\n"
         "a temporary name moved into place; a failure exits 1 with a message.\n",
         runComponentCopy},
        {"context",
         "usage: vmprobe context [--post processing:N] [--post background:N] [--timers D1,D2,...] [--listeners L]\n"
         "Starts an application context without a window, registers L listeners (numbered 1..L\n"
         "in registration order), posts N numbered tasks to each named worker queue, schedules\n"
         "one main-queue timer per delay D in seconds (cut to whole seconds toward zero; values\n"
         "may be negative), broadcasts event 0x7F00, pumps until all posted work has run and\n"
         "shuts down. Prints one line per observation, in the order observed: \"task QUEUE N\n"
         "thread T\" (T numbers threads by first appearance, the main thread being 0), \"timer K\n"
         "fired\" (K the delay's position), \"broadcast 0x7F00 listener K\", \"shutdown\n"
         "announced\" (heard by the listeners) and \"shutdown complete\". Bad options exit 2.\n",
         runContext},
        {"settings-defaults",
         "usage: vmprobe settings-defaults FILE\n"
         "Starts an application context over an empty registry in a temporary folder, saves\n"
         "the per-user settings store (central defaults filled, \"appVersion\" stamped) and\n"
         "writes it to FILE in the property set's binary form (through a temporary file).\n"
         "Prints \"entries N\". A failure exits 1 with a message.\n",
         runSettingsDefaults},
        {"settings-migrate",
         "usage: vmprobe settings-migrate IN OUT\n"
         "Stores the property-set binary IN as the per-user settings in a temporary registry,\n"
         "starts an application context over it (defaults filled, settings of older versions\n"
         "migrated by their \"appVersion\") and writes the per-user store to OUT. Prints\n"
         "\"cache clears N\". A truncated or damaged IN exits 1 with a message.\n",
         runSettingsMigrate},
        {"disk-cache",
         "usage: vmprobe disk-cache --folder DIR [--create N] [--rename R] [--export E] [--lookup L] [--close]\n"
         "Opens the disk cache in DIR (created when missing; a damaged index starts a new one)\n"
         "and creates N entries (kind 1, sub-keys 0..N-1, each file holding \"entry I\\n\"),\n"
         "renames the first R to kind 2, exports the last E into DIR/exported/entry_I.bin, counts\n"
         "how many of the sub-keys 0..L-1 resolve to an existing file of either kind, and with\n"
         "--close writes the index before returning. Prints \"folder F\", \"created N\", \"renamed\n"
         "R\", \"exported E\", \"found K\" (with --lookup) and \"closed\". Bad options exit 2, a\n"
         "failing cache operation exits 1 with a message.\n",
         runDiskCache},
        {"progress",
         "usage: vmprobe progress SCRIPT\n"
         "Starts a context without a window with the program's progress tracker and its log\n"
         "(\"Veldmark.log\" in the temporary folder) and runs SCRIPT's lines on this thread\n"
         "against the context's progress interface, printing after each \"N OP r=0x%08X\n"
         "depth=D combined=%.6f\" (N from 1, r the result or 0 where there is none). Lines:\n"
         "\"begin CODE WEIGHT\", \"report DONE TOTAL\", \"event CODE [N]\" (an intermediate\n"
         "result with a pointer to N, or null; code 0x10001 gets a null input), \"end HRESULT\n"
         "[COUNT]\" (no count: null), \"error HRESULT TEXT\" (\"-\": no message; no detail),\n"
         "\"log TEXT\", \"abort\" (the abort request), \"child DONE TOTAL\" (progress on one\n"
         "child sink), \"pump\" (the main queue run empty), \"set KEY=VALUE\" (into the\n"
         "per-user store: true/false, an integer, a number with a point, else text). Empty\n"
         "lines and lines starting with # are skipped. Then runs until the three queues are\n"
         "empty and prints \"final code=0x%08X message=TEXT detail=TEXT\" (\"-\" when empty).\n"
         "Exits 0 once all has run, 2 for bad usage or a bad line, 1 without a context.\n",
         runProgress},
        {"job",
         "usage: vmprobe job [--code CODE] KIND:WEIGHT[:MODE]...\n"
         "Runs a job command (process code CODE, default 0) on the processing queue of a\n"
         "context without a window, one step per argument: KIND ok, sfalse, fail or abort is\n"
         "the step's result, MODE 0 main queue, 1 inline (default), 2 background queue. Prints\n"
         "in order \"begin 0x%x %.3f\" and \"end 0x%x 0x%08X\" for each call the job makes on\n"
         "the progress interface, \"run I THREAD\" when step I runs (main, processing or\n"
         "background), \"main I\" when the marker that a step with a non-negative result\n"
         "posts to the main queue has run (it waits 20 ms first), then \"result 0x%08X\".\n"
         "Exits 0 once all has run, 2 for bad usage, 1 without a context.\n",
         runJob},
        {"project-state",
         "usage: vmprobe project-state [--new] [--modify] [--save-path PATH] --title [--dump-scene]\n"
         "Runs an application context with a main-window stand-in that records its title and\n"
         "starts a new project as the program does at start-up (--new runs the new-scene\n"
         "command once more). --modify marks the project modified; --save-path saves it to PATH\n"
         "on the processing queue with a project writer that only succeeds. --title prints\n"
         "\"title: TEXT\", the last title the window received. --dump-scene prints each node path\n"
         "of the render scene, and after each light \"light N DX DY DZ 0xAARRGGBB\" (directions to\n"
         "6 decimals). Bad options exit 2, failures exit 1.\n",
         runProjectState},
        {"ba-lens",
         "usage: vmprobe ba-lens\n"
         "Reads lines \"CODE FLAGS f cx cy a s k1 k2 k3 k4 p1 p2 X Y Z\" (CODE and FLAGS hexadecimal\n"
         "with 0x, X Y Z a camera-space point) from standard input and prints per line \"u v J00\n"
         "J01 J02 J10 J11 J12 n c0u c0v ...\" with %.17g: the image point, the 2 x 3 point Jacobian\n"
         "of the code's lens model, the number n of free intrinsic columns under FLAGS and the\n"
         "columns in the order focal, skew, aspect, cx, cy, distortion. Codes: 0x001, 0x301,\n"
         "0x100..0x105, 0x200, 0x201, 0x400..0x405 and 0x01000102. Another code, a wrong field\n"
         "count or an unreadable or non-finite number prints \"error: line L: reason\" on\n"
         "standard error and exits 2.\n",
         runBaLens},
        {"ba-reweight",
         "usage: vmprobe ba-reweight\n"
         "Reads lines \"METRIC T W r1 r2 [r3]\" (METRIC 1 Euclidean, 2 Huber, 3 Cauchy, 4\n"
         "Geman-McClure; T the threshold the metric's parameters are set up from, in single\n"
         "precision; W the weight) from standard input and prints per line the reweighted\n"
         "residual and the row-major matrix M[i][j] = d r'_i / d r_j (n + n^2 numbers) with %.17g.\n"
         "Another metric, a missing component or bytes that are not text print \"error: line L:\n"
         "reason\" on standard error and exit 2.\n",
         runBaReweight},
        {"ba-blocksys",
         "usage: vmprobe ba-blocksys [--blocks B] [--cameras C] [--residuals R] [--band W] [--lambda L]\n"
         "                           [--threads T] [--seed S] --out DIR\n"
         "Generates from seed S a random reduced camera problem (B system blocks of 1..12 scalars,\n"
         "C cameras of at most 20 parameters in full and partial pieces, R residuals of 2 rows on\n"
         "1..3 cameras), orders the blocks by reverse Cuthill-McKee, builds the block-sparse system\n"
         "with band W, assembles it on T threads through the row accumulators and solves it with\n"
         "multiplier 1 + L and addend L. Writes DIR/layout.txt, residuals.txt, A.txt (stored scalars\n"
         "i <= j before damping), b.txt and x.txt, and prints \"blocksys blocks B scalars N stored E\n"
         "in-band K hashed H width L iterations I\". Defaults: 150 60 1200 10 0.1 1 1.\n",
         runBaBlocksys},
        {"ba-run",
         "usage: vmprobe ba-run PROBLEM OUT [--iterations N] [--threads T] [--decrease-threshold D]\n"
         "Reads a problem file (vmba 1; cameras N; camera CODE FLAGS L r00..r22 t0 t1 t2 f cx cy a s\n"
         "k1 k2 k3 k4 p1 p2; metric M T; points P; point FIXED X Y Z W K; K lines obs CAM x y; end),\n"
         "runs one bundle adjustment in the engine's calling order (point refinement 10/150, N\n"
         "iterations, default 100, outlier guard 4/4, the decrease threshold only when D is given)\n"
         "on T OpenMP threads, writes the refined problem to OUT in the same format (%.17g) and\n"
         "prints \"stop S iterations K accepted A initial-cost C0 final-cost C1\". A malformed file\n"
         "prints \"error: line L: reason\" on standard error and exits 2. Camera priors may follow the\n"
         "points: position CAM M T Px Py Pz wx wy wz and orientation CAM M T q00..q22 w, each with\n"
         "its own metric M and threshold T; they are copied to OUT.\n",
         runBaRun},
        {"ba-pair",
         "usage: vmprobe ba-pair FILE [--run N]\n"
         "Reads a camera-pair file (vmpair 1; camera KIND FLAGS RIG r00..r22 t0 t1 t2 per camera,\n"
         "KIND 0 or 1, FLAGS the fixed pose parts, RIG an earlier camera or -1; pair A B M T WR WP\n"
         "per constraint; end). For each pair prints \"add 0xHHHHHHHH\" and on success \"type W0 W1\n"
         "W2\", \"layout CAM N\" per camera, \"linearize 0xHHHHHHHH cost C\", \"cost C\", \"h CAMA I\n"
         "CAMB J V\" per block entry, \"g CAM I V\" per right-hand-side entry and \"stray K\" (values\n"
         "written outside the segments). With --run N the adjuster then runs on the cameras alone\n"
         "and prints \"stop S\" and \"camera I r00..r22 t0 t1 t2\" (%.17g). A malformed file prints\n"
         "\"error: line L: reason\" on standard error and exits 2.\n",
         runBaPair},
        {"ba-poseset",
         "usage: vmprobe ba-poseset FILE [--iterations N]\n"
         "Reads a pose-set file (vmposeset 1; kind similarity|rigid; metric M T; start r00..r22 t0 t1\n"
         "t2 s; cameras N with N camera lines as in ba-run; set1 K1 and set2 K2, each followed by its\n"
         "lines item X Y Z W CAM x y; priors Q with Q lines prior CAM Px Py Pz wx wy wz; end), runs\n"
         "the rigid or similarity pose-set refiner from the start transform with the camera-centre\n"
         "priors and prints \"rotation r00..r22 translation t0 t1 t2 scale s cost C iterations K\n"
         "accepted A\" (%.17g). A malformed file prints \"error: line L: reason\" on standard error\n"
         "and exits 2.\n",
         runBaPoseSet},
        {"ba-kernel",
         "usage: vmprobe ba-kernel < CASES\n"
         "Reads one case per line of standard input, 40 blank-separated fields:\n"
         "  MODEL METRIC FORM FLAGS WEIGHT R00 R01 R02 R10 R11 R12 R20 R21 R22 T0 T1 T2 F CX CY ASPECT\n"
         "  SKEW K1 K2 K3 K4 P1 P2 OBSX OBSY X Y Z W M0 M1 M2 M3 TAU SIGMA\n"
         "(MODEL and FLAGS hexadecimal with 0x, METRIC 0..6, FORM the held point coordinate 0..3,\n"
         "WEIGHT the residual scale, M0..M3 the metric parameters, TAU the point weight, SIGMA the\n"
         "point factor), calls each observation-kernel group of the model's descriptor once on\n"
         "zero-filled outputs (camera-block stride: the parameter count rounded up to even) and\n"
         "prints, numbers with %.17g:\n"
         "  n: N cost: C cost-out: C S point: C B00 B01 B02 B11 B12 B22 G0 G1 G2\n"
         "  camera-point: C <N(N+1)/2 camera block, upper triangle row by row> <N gradient>\n"
         "  <B00 B01 B02 B11 B12 B22> <G0 G1 G2> <3N cross rows> camera: C <N(N+1)/2> <N>\n"
         "  export: K R0 R1 J00 J01 J02 J03 J10 J11 J12 J13\n"
         "on one line. A malformed line, a metric or form out of range or a code without a\n"
         "descriptor prints \"error: line L: reason\" on standard error and exits 2; an empty kernel\n"
         "slot the case needs exits 3.\n",
         runBaKernel},
        {"numeric",
         "usage: vmprobe numeric FILE\n"
         "Runs one numerical task per line of FILE and prints one line per task, numbers with\n"
         "%.17g separated by single blanks; numbers are read as doubles, nan and inf included:\n"
         "  sturm N c0 .. cN            -> sturm K r1 .. rK   (real roots, no bounds, 32 halvings)\n"
         "  sturm-in LO HI N c0 .. cN   -> sturm-in K r..     (roots in (LO, HI], 50 halvings)\n"
         "  quadratic a b c | cubic a b c d | quartic a b c d e -> the name, K and the roots\n"
         "  radius k1 k2 k3             -> radius R           (largest monotonic radius)\n"
         "  svd M a00 .. a(M-1)8        -> svd 1 w0..w8 V00..V88 U00..U(M-1)8, or svd 0\n"
         "  svd3 a00 .. a22             -> svd3 RANK s0 s1 s2 U00..U22 V00..V22\n"
         "  lq R C a..                  -> lq FLAG Q00..Q(C-1)(C-1)\n"
         "  ldlt N A00 .. b0 .. b(N-1)  -> ldlt x0 .. x(N-1)\n"
         "Matrices are row-major; column k of U and V belongs to w[k]. Blank lines are skipped.\n"
         "A line that cannot be read prints \"error\"; the other lines are answered and the exit\n"
         "status is 1.\n",
         runNumeric},
        {"draws",
         "usage: vmprobe draws [--seed S] TASK\n"
         "Sets the calling thread's runtime generator to S (as srand would) and runs TASK; FILE\n"
         "holds lines \"x1 y1 x2 y2\" (possibly none):\n"
         "  rand K, shuffle N             print the K values or the permutation on one line;\n"
         "  six FILE                      prints \"ok\" and six indices, or \"fail\";\n"
         "  corr K [--already A] FILE     records 0..A-1 fill the sample first, then K are drawn\n"
         "                                from all records: \"ok\" and the K new indices, or \"fail\";\n"
         "  index LEN [--calls C] FILE    C calls (default 1) over one pool 0..P-1 kept between\n"
         "                                them, a line per call (\"ok\" and the indices, or \"fail\"),\n"
         "                                then \"pool p0 .. p(P-1)\" as the calls left it.\n"
         "A \"fail\" exits 0; bad arguments or an unreadable FILE exit non-zero with a message.\n",
         runDraws},
        {"sfm-settings",
         "usage: vmprobe sfm-settings [KEY=TYPE:VALUE ...]\n"
         "Fills a property set (TYPE int, uint, float, double or bool; VALUE decimal or a\n"
         "floating-point literal, nan, inf and -inf accepted), creates an alignment engine for 0\n"
         "inputs with it and prints one \"name value\" line per field: ratioFactor mainLimit\n"
         "matcherLimit guidedLimit projectionLimit leafBudget cellSize startMinScore\n"
         "startGrowthFloor queryBatch secondBatch cameraBatch requiredInliers requiredInliersScan\n"
         "squaredError squaredDoubleError maxError doubleError controlLoss tieLoss octupleError\n"
         "downscale finalOptimisation cameraPrior distortionModel f001 f002 f003 f004\n"
         "cameraCapacity inputMapBuckets. Integers in decimal, floats %.9g, booleans 0/1,\n"
         "distortionModel as 0x and three hex digits. A bad argument exits 2.\n",
         runSfmSettings},
        {"sfm-load",
         "usage: vmprobe sfm-load [KEY=TYPE:VALUE ...] [--features-from FILE] IMAGE...\n"
         "Makes a front end with the images (no sensor database, metadata cache or side files),\n"
         "a feature cache in a fresh temporary folder and an engine from the settings (as for\n"
         "sfm-settings), feeds and loads the inputs and prints one line per camera in camera\n"
         "order: \"camera C input I size W H bounds XMIN XMAX YMIN YMAX features N scale S focal F\n"
         "pp CX CY aspect A skew K k1 D flags 0xCCCC prior 0xPPPP fixed 0xXXXX\" (current, prior\n"
         "and fixed flags), then \"spares M\". With --features-from the first image takes its\n"
         "arrays from the 'MIBT' file and is added directly; a refused input exits 1.\n",
         runSfmLoad},
        {"sfm-run-trace",
         "usage: vmprobe sfm-run-trace [--gc] [--preset N] [--components F,F,...] [--inputs N]\n"
         "                             [NAME=CODE[;CODE...] ...]\n"
         "Runs alignImages (--gc: realignToGroundControl) on a front end with N inputs and run\n"
         "components with the given flags, through a scripted engine: each call NAME answers\n"
         "its CODEs in turn (decimal or 0x hex; the last repeats; 0 by default; getters return\n"
         "the value). Component inputs are all N inputs in index order. Prints \"begin 0xCODE W\",\n"
         "\"call NAME[ I] -> 0xRESULT\" (I the component or input index, or the matching pass's\n"
         "flag), \"end 0xRESULT\" in order, then \"result 0xRESULT\". NAME is one of\n"
         "collectRunInputs createSfmEngine feedInputs loadAlignmentInputs addRunComponentCameras\n"
         "warnConflictingGroupPriors addAlignmentConstraints getControlPointCount\n"
         "getDistanceConstraintCount importComponentMatches markComponentCameras getMergeFirst\n"
         "runMatchingPass registerImages finalizeComponents finishRun collectComponentInputs\n"
         "addInputWithoutFeatures alignComponentsToGroundControl.\n",
         runSfmRunTrace},
        {"eigen",
         "usage: vmprobe eigen FILE\n"
         "Reads one matrix per line of FILE, \"n a00 a01 .. a(n-1)(n-1)\" (1 <= n <= 16, row-major,\n"
         "numbers read as doubles, nan and inf included), and prints its eigen-decomposition\n"
         "with normalisation: \"eigen wr0 .. wr(n-1) wi0 .. wi(n-1) v00 .. v(n-1)(n-1)\" with %.17g,\n"
         "eigenvectors as rows (a complex pair at i, i+1 with wi[i] > 0: row i the real part,\n"
         "row i+1 the imaginary part), or \"eigen fail\" for a non-finite or non-converging\n"
         "matrix. Blank lines are skipped; a line that cannot be read prints \"error\", the other\n"
         "lines are answered and the exit status is 1.\n",
         runEigen},
        {"gp-solve",
         "usage: vmprobe gp-solve rigid|similarity FILE\n"
         "Reads one sample per line of FILE: four records \"cx cy cz dx dy dz X Y Z\" (ray origin,\n"
         "ray direction of any length, scene point with W = 1; numbers read as doubles, nan and inf\n"
         "included) and solves it with the generalized three-point rigid or four-point similarity\n"
         "solver. Prints \"ok r00 .. r22 t0 t1 t2 s\" (%.17g; the transform maps a scene point X to\n"
         "s R X + t in the frame of the rays) or \"none\". Blank lines are skipped; a line that\n"
         "cannot be read prints \"error\", the other lines are answered and the exit status is 1.\n",
         runGpSolve},
        {"lsp-dump",
         "usage: vmprobe lsp-dump FILE\n"
         "Opens FILE as a laser-scan face file and prints one JSON line: version, scanId (braced\n"
         "upper-case GUID), face, poseKind, angularStepBits (8 lower-case hex digits), scanValue,\n"
         "imageSide, pose (12 numbers, %.17g), texts ([first, second], null when both are empty),\n"
         "records {count, sum of the bytes read}, blocks [{points, sum of the bytes after the\n"
         "point copy, first [x, y, z, byte 12, byte 13]}], grid {width, height, cellWidth,\n"
         "cellHeight, first point} and image {width, height, first [B, G, R, A] decoded}. A part\n"
         "that fails to read prints {\"error\": \"0x...\"} in its place; only a file refused at\n"
         "opening exits non-zero.\n",
         runLspDump},
        {"scan-inputs",
         "usage: vmprobe scan-inputs FILE.lsp... [--threshold T] [--cap N]\n"
         "Adds each face file, in order, to a front end's input list, loads every input's\n"
         "features with the threshold and cap, and prints one JSON line per input {face, size,\n"
         "scale, classId, rigId, instanceId, instanceName, poseWord, priorA, priorB, rotation [9],\n"
         "translation [3], cameraIndex, intrinsicsFlags, features {count, kinds, keys (the kind-2\n"
         "values as floats)}}, then {rigs, instances}. A face that cannot be added exits non-zero.\n",
         runScanInputs},
        {"align-component",
         "usage: vmprobe align-component write FILE [--cameras N] [--points N] [--observations N]\n"
         "         [--texts N] [--pairs N] [--control-points N] [--keypoints N] [--descriptor-size S]\n"
         "         [--seed S]\n"
         "       vmprobe align-component dump FILE | align-component resave FILE\n"
         "FILE is an alignment component file (.vmalign): the component stream with its run\n"
         "extension and feature data. The run component that align --out writes (.vmcomp) has\n"
         "no run extension and is refused here; component-dump reads both.\n"
         "write: a synthetic alignment component with a random run key and feature data, saved\n"
         "under a temporary name and moved over FILE. dump: loads FILE as a component file and\n"
         "prints {tbre {version, runKey (32 hex), runKeyText, texts, pairs, controlPoints,\n"
         "groupRecords, tailPosition}, tbrd {version, descriptorSize, keypoints, sum (byte sum of\n"
         "keypoints and descriptors read back)}}. resave: loads FILE and saves it back over itself\n"
         "through a temporary file. A refused file exits non-zero.\n",
         runAlignComponent},
        {"feature-array",
         "usage: vmprobe feature-array read FILE\n"
         "Reads one 'SFBT' block into a new array and prints {kind, count, elementSize, sum (byte\n"
         "sum of the elements)}; a refused block exits non-zero.\n",
         runFeatureArray},
        {"raster-grid",
         "usage: vmprobe raster-grid write OUT W H CW CH | raster-grid read IN\n"
         "write: a W x H raster grid cut into CW x CH tiles, sample (x, y) being the float32\n"
         "x + y/1024 followed by the u32 x*65536 + y, written to OUT (under a temporary name).\n"
         "read: reads every tile one by one, then loads the whole grid, and prints one JSON line\n"
         "{width, height, tilesX, tilesY, tiles [[count, x0, y0, x1, y1] ...], sum (byte sum of\n"
         "the loaded samples), tileSum (of the tiles read one by one)}. A refused file exits\n"
         "non-zero.\n",
         runRasterGrid},
        {"image-source",
         "usage: vmprobe image-source FILE OUT [--size W H] [--rect L T R B]\n"
         "Opens FILE as an image-file source of BGRA pixels (scaled to W x H with --size; a\n"
         "\".lsp\" file gives its colour image), prints \"size W H\" and writes the BGRA bytes of\n"
         "the inclusive rectangle (the whole image without --rect) to OUT.\n",
         runImageSource},
        {"pair-estimate",
         "usage: vmprobe pair-estimate --estimator seven|known|ten|five|five-distorted|homography\n"
         "       --iterations N --seed S [--pose] FILE\n"
         "Sets the calling thread's runtime generator to S and runs the named two-view estimator\n"
         "once with the engine's settings (inlier threshold 4 px, second threshold 24 px, 16 px for\n"
         "five, five-distorted and homography; 50 hypotheses per iteration, 100 for ten, 10 for\n"
         "homography; blocks of 50, N iterations, default 25), with FILE's correspondences as\n"
         "sampling and scoring set. FILE: \"scale SA SB SPLIT\", then \"lensA\" and \"lensB\" each\n"
         "with the eleven intrinsics (f cx cy aspect skew k1 k2 k3 k4 p1 p2), then one\n"
         "\"x1 y1 x2 y2\" per line (normalised, w = 1). Prints \"status S\" (0, 1 or the failure\n"
         "code in hex), \"inliers N\", \"model\" with nine values, \"lensA\" and \"lensB\" with\n"
         "eleven each (%.17g) and \"flags FA FB\"; with --pose also \"pose r00 .. r22 t0 t1 t2\", the\n"
         "rotation and baseline direction of one decomposition of the model's SVD (\"pose none\"\n"
         "below rank 2). A malformed FILE exits 1 with a message.\n",
         runPairEstimate},
        {"pose-estimate",
         "usage: vmprobe pose-estimate --seed S FILE\n"
         "Sets the calling thread's runtime generator to S and runs the pose estimator with\n"
         "unknown focal length and distortion once without observer (T1 4 px, T2 16 px, 25\n"
         "rounds, 50 hypotheses, blocks of 50), FILE's correspondences serving as sample and\n"
         "scoring list. FILE: \"prior SCALE F K1 WF WK1 PRIMARY\", then one \"X Y Z x y\" per line\n"
         "(normalised image coordinates, W = w = 1). Prints \"status S\" (0, 1 or the failure\n"
         "code in hex), \"inliers N\", \"cost C\", \"pose\" with r00 .. r22 t0 t1 t2 and\n"
         "\"intrinsics\" with f cx cy aspect skew k1 k2 k3 k4 p1 p2 (%.17g). A malformed FILE exits\n"
         "1 with a message.\n",
         runPoseEstimate},
        {"ray-align",
         "usage: vmprobe ray-align rigid|similarity|scale --seed S FILE\n"
         "Sets the calling thread's runtime generator to S and runs the rigid or similarity\n"
         "ray-to-point estimator (20 hypotheses per round, thresholds 1 - cos 1 and 1 - cos 3\n"
         "degrees) or the scale-about-camera estimator (thresholds 16 and 64) once, FILE's\n"
         "records serving as sample and scoring list. FILE: \"group G1 K1 K2\"; for scale then\n"
         "\"rigid r00 .. r22 t0 t1 t2 C0 C1 C2\" and one \"camera r00 .. r22 t0 t1 t2 f k1 sigma\"\n"
         "per camera (index = order); then one record per line \"cx cy cz dx dy dz X Y Z W\n"
         "CAMERA x y\". Prints \"status S\", \"inliers N\", \"cost C\" and \"transform\" with\n"
         "r00 .. r22 t0 t1 t2 s (%.17g). A malformed FILE exits 1 with a message.\n",
         runRayAlign},
        {"focal-from-f",
         "usage: vmprobe focal-from-f epipoles|shared|semi m00 m01 m02 m10 m11 m12 m20 m21 m22\n"
         "Focal lengths from the fundamental matrix M (x_B^T M x_A = 0, zero principal points,\n"
         "square pixels): epipoles prints \"ok FA FB\" (both cameras independently), shared\n"
         "prints \"ok F\" (one focal length for both), semi prints \"ok F\" for the camera on M's\n"
         "row side when the other camera's K is already applied (pass F K_A or F^T K_B); \"fail\"\n"
         "when the formula has no answer (%.17g). An unknown mode, a missing value or a\n"
         "non-number exits 2.\n",
         runFocalFromF},
        {"detect",
         "usage: vmprobe detect IMAGE [--sensitivity X] [--bench N]\n"
         "Decodes IMAGE, streams its grey rows 38*R + 75*G + 15*B (8-bit RGB) through a scale-space\n"
         "detector of sensitivity X (default 200) and prints \"image W H keypoints N\", then one\n"
         "line per keypoint in delivery order: \"x y scale response angle DESCRIPTOR\" (x, y in\n"
         "full-resolution pixels, floats with %.9g, the 48-byte descriptor as 96 hex digits).\n"
         "With --bench N it runs N times on one thread, decoding included, and prints only\n"
         "\"seconds S keypoints N\" for the fastest run. An unreadable image exits non-zero.\n",
         runDetect},
        {"features",
         "usage: vmprobe features IMAGE [--per-mpx N] [--per-image N] [--downscale F] [--sensitivity X]\n"
         "                       [--feature-scale S] [--write-mibt FILE | --read-mibt FILE]\n"
         "Runs the feature detector with those settings (defaults 10000, 40000, 1, 100.0) and feature\n"
         "scale S (default 1.0) on IMAGE and prints \"image W H kinds 0x17 count N keypoints K hash\n"
         "0xHHHHHHHH\" (W and H of the image the detector saw), then one line per feature in array\n"
         "order: \"x y scale RRGGBBAA DESCRIPTOR\" (position and scale with %.9g, the colour bytes in\n"
         "memory order, the descriptor as 96 hex digits). --write-mibt stores the arrays in an image\n"
         "input of IMAGE and writes its feature block to FILE (under a temporary name, then moved);\n"
         "--read-mibt detects nothing, reads FILE into an image input of IMAGE and lists its arrays\n"
         "(keypoints and hash 0). A refused file or an unreadable image exits 1 with a message.\n",
         runFeatures},
        {"match-descriptors",
         "usage: vmprobe match-descriptors --synthetic N --cameras C --seed S [--leaf-budget L] [--threads T]\n"
         "Makes N scene points with random descriptor bytes (generator seeded with S) and gives every\n"
         "camera c < C one feature per point, feature I = c*N + p: the point's bytes plus integer noise\n"
         "in -8 .. 8 per byte, clamped to 0 .. 255. Builds the descriptor index over the C*N features\n"
         "(distance limit 85275), matches every feature with leaf budget L (default 25; 0 unlimited) on\n"
         "T threads (default all) and prints \"feature I camera C HEX\" per feature (96 hex digits),\n"
         "then per query \"query I\" and its touched list as \"touched CAMERA FEATURE BEST SECOND\".\n"
         "Bad options exit 2.\n",
         runMatchDescriptors},
        {"match",
         "usage: vmprobe match [KEY=TYPE:VALUE ...] [--threads N] IMAGE...\n"
         "Detects the features of every image with the run's settings (as for sfm-settings; no sensor\n"
         "database, metadata cache or side files; the cache in a fresh temporary folder), feeds and loads\n"
         "them into an engine, runs the matching pass and filters every pair. Prints per pair with kept\n"
         "matches, inputs I < J: \"pair I J forward F reverse R kept K\" and K lines \"x1 y1 x2 y2\" in\n"
         "full-resolution pixels, then \"seconds detect D match M\". A bad option exits 2, an image that\n"
         "cannot be read or loaded exits 1 with a message.\n",
         runMatchImages},
        {"background-detect",
         "usage: vmprobe background-detect --cache DIR IMAGE...\n"
         "Runs background feature detection on a front end holding the images, with a disk cache in\n"
         "DIR and background detection switched on, and prints \"detected D cached C\" (C inputs whose\n"
         "cache entry existed before, D whose entry the run wrote); then, for each input, makes sure\n"
         "it holds its features and prints \"input I source cache|detected count N\". A failure exits\n"
         "1 with a message.\n",
         runBackgroundDetect},
        {"image-list",
         "usage: vmprobe image-list LIST [--inputs PATH...]\n"
         "Reads the image list LIST as every list reader does (8-bit, or UTF-16 after FF FE;\n"
         "trimmed, blank lines left out) and prints \"path P\" for the path each line names\n"
         "(relative lines joined to LIST's folder), or \"error 0x%08X\" when the read fails.\n"
         "With --inputs, a front end holding the PATHs as inputs 0, 1, ... is searched as\n"
         "Import Selection does and \"selected I\" is printed per input it selects, in\n"
         "increasing order. Runs headless; exits 0 once the work ran, 2 for bad usage, 1 when\n"
         "the application context cannot start.\n",
         runImageList},
        {"resolve-missing",
         "usage: vmprobe resolve-missing --answers A,B,... PATH...\n"
         "Runs one missing-image resolver over the PATHs in order, answering questions and\n"
         "Locate dialogs from the list (yes, no, cancel, locate=FILE; a missing answer is\n"
         "cancel), and prints \"question \"TITLE\" \"TEXT\"\", \"dialog \"TITLE\"\" and\n"
         "\"resolved 0x%08X PATH-AFTER\" as they happen. Placeholders go to \"Veldmark/\" in\n"
         "the temporary folder (VELDMARK_TEMP_DIR). Runs headless; exits 0 once the work ran,\n"
         "2 for bad usage, 1 when the application context cannot start.\n",
         runResolveMissing},
        {"ground-frame",
         "usage: vmprobe ground-frame CAMERAS POINTS [--flags N]\n"
         "Builds an in-memory component and an input list whose inputs report an image\n"
         "orientation. CAMERAS: one camera per line, \"r00 ... r22 t0 t1 t2 orientation\" (the\n"
         "camera maps X to R X + t); POINTS: one tie point per line, \"X Y Z W observations\n"
         "flags\". Runs the ground-frame estimate with flags N (default 0) and prints \"up\" (three\n"
         "values), \"rotation\" (nine), \"translation\" (three), then \"extent\" with the minima and\n"
         "maxima along rotation rows 0, 1 and 2 (axes kept), %.17g. Unreadable lines exit 1.\n",
         runGroundFrame},
        {"align",
         "usage: vmprobe align DIR [--same-camera] [--set KEY=TYPE:VALUE]... [--out FILE] [--times]\n"
         "Adds the images of DIR (files ending in .jpg, .jpeg, .png, .tif or .tiff in any case,\n"
         "sorted by name; a file that cannot be opened is left out) to a front end, stores the\n"
         "--set alignment settings (internal keys, as sfm-settings takes them) as its settings\n"
         "store and runs its align run. --same-camera puts every image into one intrinsics and\n"
         "one distortion calibration group. Messages reported on the way are printed as \"message\n"
         "TEXT\"; then \"NAME CX CY CZ\" per camera of the largest component (the image's file\n"
         "name, the centre in the component's stored frame). --out saves that component as the\n"
         "run made it: a plain component stream without a run extension, as a project keeps a\n"
         "component's data file (name it FILE.vmcomp). It is not an alignment component file\n"
         "(.vmalign, which standalone and align-component write and align-component reads).\n"
         "--times then prints \"stage NAME SECONDS\" per stage of the run in a fixed order (loading,\n"
         "detection, preparation, descriptor-search, pair-geometry, scheduling, seeds, resection,\n"
         "triangulation, adjustment, guided-matching, merging, finalisation, writing): the wall\n"
         "time of each, every instant counted once, so that the lines add up to the run's wall\n"
         "time; the probe's own work before and after the run counts as loading and writing.\n"
         "A failed run exits 1.\n",
         runAlign},
        {"sfm-extent",
         "usage: vmprobe sfm-extent FILE DIR\n"
         "Loads the component file FILE over the images of DIR (files ending in .jpg, .jpeg, .png,\n"
         ".tif or .tiff in any case, sorted by name, one input each), estimates the sparse-point\n"
         "extent with up (0, 0, 1) of the stored frame and the horizontal axes estimated, and\n"
         "prints \"axes XX XY XZ YX YY YZ UX UY UZ\" and \"extent MINX MINY MINU MAXX MAXY MAXU\".\n"
         "A failure exits 1.\n",
         runSfmExtent},
        {"cp-triangulate",
         "usage: vmprobe cp-triangulate FILE DIR --gcp GCP\n"
         "Loads FILE over DIR's images (as sfm-extent), reads GCP (\"mark K NAME X Y\" lines: control\n"
         "point K measured in image NAME at pixel (X, Y), origin at the top-left corner of the\n"
         "top-left pixel), places each control point with the control-point triangulator and\n"
         "prints \"point K X Y Z W error E\" (\"point K none\" when it cannot be placed) and\n"
         "\"residual K NAME D\" per mark. A line it cannot read exits 1.\n",
         runCpTriangulate},
        {"standalone",
         "usage: vmprobe standalone FILE DIR --images NAME,NAME... --out OUT\n"
         "Loads FILE over DIR's images (as sfm-extent), extracts the cameras of the named images\n"
         "into a standalone component (no source components: every feature is detected again\n"
         "and checked), saves it to OUT and prints \"standalone cameras C points P observations O\n"
         "filled F\". Messages reported on the way are printed as \"message TEXT\". A failure\n"
         "exits 1.\n",
         runStandalone},
        {"distortion",
         "usage: vmprobe distortion fit CODE f,cx,cy,aspect,skew,k1,k2,k3,k4,p1,p2 TARGET\n"
         "       vmprobe distortion grid CODE f,cx,cy,aspect,skew,k1,k2,k3,k4,p1,p2 X0 Y0 X1 Y1\n"
         "CODE is a camera-model code (decimal or 0x hex) whose low byte names the source\n"
         "distortion. fit: samples the source with its principal point zeroed on (-0.5, -0.5) to\n"
         "(0.5, 0.5), clears the six distortion values and fits them for the distortion index\n"
         "TARGET; prints the eleven resulting intrinsics on one line. A source above 5 or a\n"
         "target above 5 exits 1. grid: prints the 98 grid points of the rectangle, the 49\n"
         "undistorted then the 49 distorted ones, one \"x y\" per line. Numbers with %.17g.\n",
         runDistortion},
        {"distortion-convert",
         "usage: vmprobe distortion-convert SRC TGT F CX CY A S K1 K2 K3 K4 P1 P2\n"
         "Converts the calibration (focal, principal point, aspect, skew, k1..k4, p1, p2) from\n"
         "the distortion index SRC to TGT as the alignment engine does when it loads priors and\n"
         "finalises cameras, and prints the six resulting coefficients k1 k2 k3 k4 p1 p2 with\n"
         "%.17g. A source or target above 5 exits 1 with the result code.\n",
         runDistortionConvert},
        {"gpu-devices",
         "usage: vmprobe gpu-devices [--mask M]\n"
         "Over the device table of VELDMARK_CUDA_DEVICES (none, or NAME:MAJOR.MINOR:BYTES,...; the\n"
         "default table without it) prints the report text of the device enumeration (maximum\n"
         "32) as built, then \"status S usable U list D...\", \"select 0xRRRRRRRR D...\" (the\n"
         "result and list of the selection for mask M, default 0xFFFFFFFF), \"availability\n"
         "0xRRRRRRRR\" and \"reset 0xRRRRRRRR\". A malformed table exits non-zero.\n",
         runGpuDevices},
        {"gpu-runtime",
         "usage: vmprobe gpu-runtime alloc KIND ELEM W H D\n"
         "       vmprobe gpu-runtime rng SEED N [SKIP]\n"
         "       vmprobe gpu-runtime texture FILE W H L MODE X Y LAYER...\n"
         "alloc: makes device 0 current, allocates KIND (pitched, array, layered or volume) of\n"
         "ELEM-byte elements through the accounted allocation and prints \"request BYTES pitch P\n"
         "accounted A live C B\" (bytes per row asked of the runtime, the device's live count\n"
         "and bytes), then \"released C B\" after the release. A refusal prints \"result\n"
         "0xXXXXXXXX live C B\" and one \"message TEXT\" line per notice (line feeds as spaces).\n"
         "rng: N draws (%.9g) of the XORWOW generator of SEED, subsequence 0, offset 0, after\n"
         "skipping SKIP draws.\n"
         "texture: binds a layered uchar4 array of FILE's W*H*L*4 bytes to Stor01 with MODE point\n"
         "or linear and prints the four normalised channels (%.7g) fetched at each (X, Y, LAYER).\n"
         "A short FILE exits non-zero.\n",
         runGpuRuntime},
        {"depth-inputs",
         "usage: vmprobe depth-inputs tables CAMERA...\n"
         "Reads camera files as `project` does; the first is the reference, the rest its\n"
         "neighbours in order, each with R = R_file^T and t = -R_file^T C. Uploads the\n"
         "depth-map camera tables and the sampling pattern on device 0 and prints, for every\n"
         "table (g_P, g_iP, g_R, g_RT, g_K, g_iK, g_t, g_C, g_xax, g_yax, g_zax, g_focal,\n"
         "g_ifocal) and slot 0 to 19, \"TABLE SLOT v...\", then \"pattern I dx dy t w\" for the\n"
         "88 entries, all with %.9g. More than 20 cameras prints \"result 0x83330FF3\" and\n"
         "exits non-zero.\n"
         "usage: vmprobe depth-inputs upload IMAGE OUT [--window X0 Y0 X1 Y1] [--scale-pass]\n"
         "                                    [--stage 1|2|3]\n"
         "Uploads the image's window (inclusive; the whole image by default) as the reference\n"
         "of a pass without neighbours on device 0, with a plain camera (focal length = image\n"
         "width, principal point at the centre), and writes layer 0 (W*H*4 bytes: Y, Cb, Cr,\n"
         "colourScale) to OUT. --stage 1 stops after the luma/chroma conversion, --stage 2\n"
         "after the smoothing; the default runs every pass asked for (--scale-pass adds the\n"
         "texture scale). A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
         runDepthInputs},
        {"depth-score",
         "usage: vmprobe depth-score SCENE --ref NAME --neighbours N1,N2,... [--range MIN MAX]\n"
         "                           [--threshold T] [--sweep DIR --out FILE]\n"
         "SCENE holds the images NAME with their camera files NAME.camera (as `depth-inputs\n"
         "tables` reads them; the size must be the image's). Uploads the reference and its\n"
         "neighbours on device 0 as the depth stage does (texture-scale pass on) and allocates\n"
         "a tile of the reference image's size with the depth range MIN to MAX (default 0.1\n"
         "1000), full-scale sampling and a minimum apical angle of 1 degree. Each line \"X Y\n"
         "DEPTH RX RY\" of standard input sets the hypothesis of cell (X, Y) in slice 0; every\n"
         "other cell is invalid. Without --sweep the hypotheses are evaluated (threshold T,\n"
         "default 1.0) and one line \"pairs SIM1 WEIGHT1 SIM2 WEIGHT2 ... cost C\" is printed\n"
         "per input line (%.9g). With --sweep DIR (1 top to bottom, 2 bottom to top, 3 left to\n"
         "right, 4 right to left) they are evaluated, copied to slice DIR, swept and kept\n"
         "where better in slice 0, whose depths (float32, W*H, -1 for none) go to FILE. A cell\n"
         "outside the image or a line that is not five numbers exits non-zero; a failure\n"
         "prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
         runDepthScore},
        {"depth-view",
         "usage: vmprobe depth-view SCENE --ref NAME --neighbours N1,N2,... --prior PRIOR\n"
         "                          --range MIN MAX [--iterations I] [--steps S] --out OUT\n"
         "                          [--codes CODES]\n"
         "SCENE is as for `depth-score`. PRIOR holds the reference's prior depths (float32,\n"
         "W*H, little-endian; a value > 0 is a prior with cost code 0, anything else none).\n"
         "Uploads the reference and its neighbours on device 0 as the depth stage does and\n"
         "runs the tiled depth estimation with the standard tile routine, the depth range\n"
         "MIN to MAX, I iterations and S random steps (default 3 and 3) and a minimum apical\n"
         "angle of 1 degree. Writes the final depths (float32, W*H, -1 for none) to OUT and,\n"
         "with --codes, the codes cost, texture, support and spread (4 bytes a pixel) to\n"
         "CODES, then prints \"tiles T valid N\". A prior of the wrong size or a missing image\n"
         "exits non-zero; a failure, a device memory leak included, prints \"result\n"
         "0xXXXXXXXX\" and exits non-zero.\n",
         runDepthView},
        {"depth-maps",
         "usage: vmprobe depth-maps SCENE --points POINTS [--pairs FILE] [--quality Q] [--devices N]\n"
         "                          --cache DIR --out DIR [--priors DIR] [--read-only]\n"
         "SCENE is as for `depth-score`; its PNG images, sorted by name, are the images 0, 1, ...\n"
         "POINTS holds tie points, one a line: \"X Y Z NAME NAME...\", the images observing the\n"
         "point (at least two). FILE lists neighbours, \"REF N1 N2...\" (default: every other\n"
         "image, all primary). Runs the depth-map stage over one whole-image view per image\n"
         "with quality Q (default 2) on N virtual devices (default 2): one worker per device\n"
         "and one loader over the image cache with tie-point priors; each result is stored in\n"
         "the disk cache at DIR under the run's key, which is printed as \"key TEXT\". Then\n"
         "every stored result is read back and written to OUT/NAME.depth (float32, W*H, <= 0\n"
         "none) with \"view NAME W H valid N\", or \"view NAME missing\". --priors writes each\n"
         "image's tie-point depth image to DIR/NAME.prior (float32, 0 none); --read-only only\n"
         "reads back. Bad input exits non-zero; a failure prints \"result 0xXXXXXXXX\".\n",
         runDepthMaps},
        {"depth-samples",
         "usage: vmprobe depth-samples build RESULTS --out FILE [--pieces TEXT]\n"
         "       vmprobe depth-samples load FILE RESULTS\n"
         "RESULTS holds NAME.tbth per view (the stored block grid of its depth result) and\n"
         "optionally NAME.tbdm (its depth map, one tile per piece), taken in name order. build\n"
         "makes the depth-sample object over them (identity rotation) and writes its stored\n"
         "form ('TBDS') to FILE and, with --pieces, per result in camera order \"result KEY\n"
         "CAMERA NX NY PW PH\" and its NX*NY pieces \"MIN MAX COUNT\" to TEXT; load reads\n"
         "FILE over them. Both print \"leaves L nodes N\n"
         "blocks B pieces P samples S\" (P piece ids, S the leaves' samples). Refused input\n"
         "prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
         runDepthSamples},
        {"depth-passes",
         "usage: vmprobe depth-passes SCENE --points POINTS [--quality Q] --cache DIR --view NAME\n"
         "                            (--pass merge|filter [--corrupt F --seed S] [--plant OTHER] | --masks)\n"
         "                            --out DIR\n"
         "Works on what `depth-maps` stored in DIR for the same SCENE, POINTS and quality Q\n"
         "(default 2). --pass first applies --corrupt (a fraction F of the view's valid stored\n"
         "depths, chosen with seed S, multiplied by factors from [1.15, 1.6), stored again) and\n"
         "--plant (OTHER's stored result saved under the view's entry), then runs the merge or\n"
         "filter pass of view NAME on device 0 over the stored-result cache and pipeline, with\n"
         "its stored-result neighbourhood less its last entry. Writes OUT/NAME.before (float32,\n"
         "W*H, the map the pass reads) and OUT/NAME.depth (after the pass) and prints \"pass\n"
         "neighbours K valid N\" (K neighbour maps used) or \"pass none\". --masks runs the\n"
         "image masks on the view's stored samples and writes OUT/NAME.before and OUT/NAME.masks\n"
         "(W*H*3 bytes: photo-consistency, distance, focus). A failure prints \"result 0xXXXXXXXX\".\n",
         runDepthPasses},
        {"mvs-front",
         "usage: vmprobe mvs-front SCENE --points POINTS --cache DIR --out OUT [--quality Q] [--devices N]\n"
         "                         [--mask M] [--stop-after K] [--decimation D] [--drop NAME]\n"
         "SCENE and POINTS are as for `depth-maps`. Sets up a model calculation with the\n"
         "depth-map settings (run GUID, 1, Q (default 2), 1, 3800, 512), the default parameters\n"
         "with decimation D (default 1) and device mask M (default all), on N virtual devices\n"
         "(default 2), and prints \"params HEX\" (the 320-byte record), per camera taking part\n"
         "\"camera J HEX\" (its 264-byte record) and \"keys DEPTHMAPKEY REGIONKEY GRIDKEY\". --drop\n"
         "deletes the stored maps and results of view NAME. Then prints \"to-compute N\", runs the\n"
         "depth-map stage over the disk cache at DIR (--stop-after cancels once K maps are\n"
         "done), prints \"stage 0xXXXXXXXX\", per entry \"entry E image I present 0|1 kinds K\"\n"
         "(the filter kinds applied to it, or -) and \"markers K...\" (or -). After a successful\n"
         "stage it runs the depth-sample stage, prints \"samples built|loaded 0xXXXXXXXX\", copies\n"
         "the stored depth-sample object to OUT/samples.tbds and writes OUT/pieces.txt as\n"
         "`depth-samples build --pieces` does. Exits non-zero unless both stages succeed; bad\n"
         "input exits non-zero.\n",
         runMvsFront},
        {"model-calc",
         "usage: vmprobe model-calc SCENE --points POINTS --cache DIR [--mode 0|1|2|3] [--part-vertices N]\n"
         "                          [--max-vertices V] [--intermediate DIR2] [--cancel-at CODE] [--ply OUT.ply]\n"
         "SCENE and POINTS are as for `depth-maps`; a POINTS line may end with #RRGGBB, the tie\n"
         "point's colour (default #808080). Runs the model calculation of mode 0 (full), 1\n"
         "(preview mesh within V vertices, default 10000000), 2 (preview from the tie points) or\n"
         "3 (depth maps only) over the disk cache at DIR with maximal part vertex count N (default\n"
         "5000000); --intermediate sets the folder of the part meshes, --cancel-at cancels from\n"
         "the first call after phase CODE began. Prints \"stages C...\" (the phases begun, in hex),\n"
         "\"result 0xXXXXXXXX\" and \"model none\" or \"model parts P failed F models M vertices V\n"
         "triangles T\"; --ply writes the joined model (world x, y, z, colour) as binary PLY.\n"
         "Exits 0 only for a successful result; bad input exits non-zero.\n",
         runModelCalc},
        {"depth-stage",
         "usage: vmprobe depth-stage --images DIR [--cameras DIR] --points FILE [--views NAME,...]\n"
         "                           [--quality Q] [--devices N] --cache DIR --out DIR\n"
         "Every *.png and *.jpg in DIR, sorted by name, is one image, decoded when the stage\n"
         "needs it; its camera file is NAME.camera in the cameras folder (default DIR). POINTS\n"
         "is as for `depth-maps`. Builds the tiled work list of the depth-map stage with\n"
         "quality Q (default 1) and prints \"worklist items K neighbours G\", then runs the stage\n"
         "on N virtual devices (default 2) over the items of the images named in --views\n"
         "(default all), storing the results in the disk cache at DIR under the run's key, and\n"
         "on those items the neighbour passes the quality switches on (merge, then filter).\n"
         "Each view is composed from its items' final maps over their windows and written to\n"
         "OUT/NAME.depth (float32, W*H, <= 0 none) with \"view NAME W H items K valid N\".\n"
         "Unreadable cameras or points exit non-zero before any work; an image that cannot be\n"
         "decoded fails the stage, which is cancelled (\"result 0xXXXXXXXX\", non-zero exit).\n",
         runDepthStage},
        {"gpu-image",
         "usage: vmprobe gpu-image downscale FACTOR IN.png... --out DIR\n"
         "       vmprobe gpu-image compare A.png B.png OUT\n"
         "Reads the images as four 8-bit channels in the file's order (alpha 255 for files\n"
         "without one). downscale runs the GPU batch downscaling by the integer FACTOR on device\n"
         "0 and writes each output (floor(w/FACTOR) x floor(h/FACTOR), 4 bytes per pixel) raw as\n"
         "DIR/NAME.rgba, NAME the input's file name without its extension. compare writes the\n"
         "correlation map of A and B (same size), 4 bytes per pixel, raw to OUT. A file that\n"
         "cannot be read as an image, or a failure, exits non-zero (\"result 0xXXXXXXXX\").\n",
         runGpuImage},
        {"worklist",
         "usage: vmprobe worklist IN [--save OUT]\n"
         "Loads a depth-map work-list stream ('RPM\\0') and prints \"params QUALITY NEIGHBOURS\n"
         "ITERATIONS STEPS KIND0 KIND1\", \"images N\", per item \"item K image I window X0 Y0\n"
         "X1 Y1 neighbours C primary P\" and per image \"image I items K...\". With --save it\n"
         "writes the list again to OUT. A refused stream prints \"result 0xXXXXXXXX\" and\n"
         "exits non-zero.\n",
         runWorklist},
        {"project-file",
         "usage: vmprobe project-file dispatch PATH\n"
         "       vmprobe project-file create PROJECT [--work-cs DEFINITION]\n"
         "                                   [--component CAMERAS:POINTS:SEED]... IMAGE...\n"
         "       vmprobe project-file resave PATH...\n"
         "dispatch prints \"bundler PATH\" or \"tritop PATH\" for the camera imports the open\n"
         "chooses by the text from the path's last dot, else \"project FILE\", FILE being the\n"
         "file the project open reads (\".vmproj\" appended to a file name without a dot).\n"
         "create adds the images to a new project with synthetic components, applies the\n"
         "work coordinate system, saves it and prints \"saved PROJECT inputs N components M\".\n"
         "resave opens each PATH with both runs of the open (\"open PATH ok inputs N\n"
         "components M\" or \"open PATH failed 0xXXXXXXXX\"), then saves the current project\n"
         "to its own path (\"save PATH ok\" or \"save PATH failed 0x...\"); it exits 0 only\n"
         "when that save succeeded. Questions are answered No.\n",
         runProjectFile},
        {"triangulate",
         "usage: vmprobe triangulate CAMERA... < OBSERVATIONS\n"
         "Reads each CAMERA file as `project` does and makes one camera block of the engine's\n"
         "form (rotation R^T, translation -R^T C, model 0x200 with focal fx / max(w, h), principal\n"
         "point 0, aspect 1, skew 0, no distortion, pixel scale max(w, h)). Each input line\n"
         "\"n c1 x1 y1 ... cn xn yn\" gives one point's observations: camera index (position\n"
         "among the CAMERA arguments) and pixel x, y; each becomes (f x^, f y^) with\n"
         "(x^, y^, 1) = K^-1 (x, y, 1). The point is triangulated afresh (flag 0x4000) with the\n"
         "squared threshold 4 and printed as \"X Y Z W flags 0xFFFFFFFF error E\" (%.17g, the\n"
         "flags as 8 hex digits). A bad line prints \"error\" with a message on standard error\n"
         "and the command exits 1; an unreadable camera file exits 2.\n",
         runTriangulate},
        {"pair-filter",
         "usage: vmprobe pair-filter < CASES\n"
         "Runs the engine's match filter with the default settings (ratio factor 1137) on one\n"
         "pair context for all cases, in order. A case is \"case NA NB FWD REV CONTROL STATE1\n"
         "STATE2 REQUIRED\", FWD lines \"fwd a b d\" (the nodes of the pair's match list in list\n"
         "order: feature a of the first camera found feature b of the second at distance d), REV\n"
         "lines \"rev b a d\" (the reverse list), \"min1\" with the NA minDistance values of the\n"
         "first camera's features, \"min2\" with the NB values of the second's, and \"end\".\n"
         "Prints \"kept K score S keptFraction F expectedFraction E\" (%.9g) per case and its K\n"
         "kept nodes as \"a b\" lines in list order. A feature index not below NA or NB, or a\n"
         "case shorter than its counts, exits 1 with a message.\n",
         runPairFilter},
        {"link-tracks",
         "usage: vmprobe link-tracks < FILE\n"
         "Reads \"cameras c0 c1 ...\" (the camera of each feature 0, 1, ...) and correspondence\n"
         "lines \"A B\" (flags 0), links them into tracks in one pass over fresh features and\n"
         "prints \"f point P\" per feature, P being none, rejected or the smallest feature index\n"
         "of its point, then \"points M\" (live points) and \"changed K\" (changed-list entries\n"
         "that are not the rejected-point marker). A feature outside the cameras line, or the\n"
         "same feature twice in one correspondence, exits 1 with a message.\n",
         runLinkTracks},
        {"sfm-stages",
         "usage: vmprobe sfm-stages SCENE\n"
         "Reads a synthetic scene (\"image W H F\", \"obs I P X Y\", \"seed A B\", \"start I F R11..R33\n"
         "T1 T2 T3\", \"homography H11..H33\"; '#' starts a comment), initialises the seed pair and\n"
         "prints \"seed CODE N\"; on code 0 registers every other image in index order (\"register I\n"
         "CODE\"), adjusts the component with outlier trimming (\"adjust CODE\") and prints \"centre I\n"
         "CX CY CZ\" per registered image. A line it cannot read exits 1 with a message.\n",
         runSfmStages},
        {"sfm-register",
         "usage: vmprobe sfm-register SCENE\n"
         "Reads a synthetic image set (\"image W H F\": W x H pixels, exact focal F pixels; \"feature I X Y\n"
         "S D\": a feature of image I at pixel (X, Y) from the top-left corner, keypoint scale S and its\n"
         "48-byte descriptor as 96 hexadecimal digits; '#' starts a comment), loads it into an engine with\n"
         "every image its own component, runs the matching pass, the registration loop and the closing\n"
         "component passes, and prints \"components C\", \"merges M\" and \"centre I CX CY CZ\" for every\n"
         "image of the largest component. A line it cannot read exits 1 with a message.\n"
         "       vmprobe sfm-register --images IMAGE...\n"
         "Detects the photographs' features (no sensor database, metadata cache or side files; the cache\n"
         "in a fresh temporary folder) and registers them the same way; prints the same lines.\n",
         runSfmRegister},
        {"sfm-georef",
         "usage: vmprobe sfm-georef SCENE\n"
         "Reads a synthetic image set as sfm-register does and, in any order, \"crs DEFINITION\" (the\n"
         "work coordinate system as cs-transform takes it), \"gcp K TYPE X Y Z\" (control point K, from 0\n"
         "in order; TYPE 1 known position, 0 tie point, 2 not used for alignment), \"mark K I X Y\" (point\n"
         "K seen in image I at pixel (X, Y)), \"distance A B VALUE\" (between store points A and B, in\n"
         "work units) and \"prior I X Y Z\" (a camera position prior of image I); coordinates may be nan\n"
         "or inf. Runs loading, the constraint set-up with that store and those priors, the linking of\n"
         "control measurements, the matching pass, the registration loop, the closing passes and the\n"
         "georeferencing of components from ground control, and prints \"components C\", \"oriented O\"\n"
         "(1 when the largest component is oriented), \"centre I X Y Z\" for its images and \"gcp K DX DY\n"
         "DZ\" (triangulated from the marks less the known position) for its known control points, all\n"
         "in earth-centred metres. Reported messages print as \"message TEXT\"; a failing run exits 1.\n",
         runSfmGeoref},
        {"sfm-roundtrip",
         "usage: vmprobe sfm-roundtrip --cameras N --points P --seed S [--finalize] [--drop-feature I:F]\n"
         "                             [--from FILE [--gcp GCP]] DIR\n"
         "Makes N synthetic 2000 x 1500 inputs seeing P points in a box from an arc (prints \"truth\n"
         "camera\", \"truth point\" and \"colour I F RRGGBBAA\" lines). Engine 1 holds every camera at its\n"
         "true pose in one component, finalises it with --finalize, writes it to DIR/component.bin and\n"
         "prints \"component ...\", \"camera I X Y Z\", \"point K colour C flags W obs I:F ...\", \"record\n"
         "HEX\" and \"log TEXT\". Engine 2 loads the inputs (without feature F of input I), takes the\n"
         "file (or FILE with --from) as its run component, imports its matches, readies it for\n"
         "registration and prints \"import R\" and \"pair A B inliers N flags F\". With --gcp, the front\n"
         "end's ground-control re-run over FILE with GCP's \"crs DEFINITION\", \"gcp K TYPE X Y Z\" and\n"
         "\"mark K I X Y\" lines (any order) prints \"realigned I X Y Z\" (earth-centred metres) and\n"
         "\"message TEXT\"; a line it cannot read exits 1.\n",
         runSfmRoundtrip},
        {"model-doc",
         "usage: vmprobe model-doc add PROJECT --name TEXT [--pages P --images Q] [--complete]\n"
         "                         [--without-item 12293] [--map-ids N]\n"
         "       vmprobe model-doc dump PROJECT\n"
         "       vmprobe model-doc resave PROJECT\n"
         "PROJECT is a project file with at least one component (make one with `project-file\n"
         "create PROJECT --component C:P:S`), opened with both phases of the open command in a\n"
         "headless session with a cache folder of its own. `add` attaches a model to component 0: a\n"
         "document around a container of two parts, each one triangle with its mesh entry (12291);\n"
         "the first also with colours (12293, none with --without-item 12293) and a texture map\n"
         "(12294), the second with them only with --complete (without it the container passes\n"
         "neither completeness test); P x Q 8 x 8 PNG pages (12309, pixel i of page p, image q:\n"
         "blue i + s, green 3i, red s, s = 16p + q). It sets its \"sm_\" values, with --map-ids adds a\n"
         "\"map\" of N random ids named by the container's id, saves and prints \"model-doc added\n"
         "id {GUID} models G0 G1\" and the map's ids one per line. `dump` prints one JSON line\n"
         "per model document of every component and then {\"maps\": {NAME: [ids]}} from the\n"
         "project's \"entities\" document. `resave` opens and saves again in place.\n"
         "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
         runModelDoc},
        {"ortho-doc",
         "usage: vmprobe ortho-doc add PROJECT --name TEXT [--layers N] [--volumes C,F,A2,A3]\n"
         "       vmprobe ortho-doc edit PROJECT [--name TEXT] [--orientation N]\n"
         "       vmprobe ortho-doc dump PROJECT\n"
         "PROJECT is a document list of its own (a \"documents\" element with \"orthoprojection\"\n"
         "elements and one \"entities\" element) beside its data folder, PROJECT without its\n"
         "extension, until the project file carries ortho documents; each run has a cache folder\n"
         "of its own. `add` opens PROJECT (or starts it), adds an\n"
         "ortho document around a stand-in projection (raster values 0.05 and 0.05, identity\n"
         "similarity, N = 0, 1 or 2 layer items 12304 and 12305 holding \"layer C\\n\" 64 times)\n"
         "with the default export settings (orientation 21) under the name, a region of box\n"
         "scales (2, 3, 5) and the volumes (-1 when not given), saves and prints \"ortho-doc added\n"
         "id {GUID}\". `edit` changes the first ortho document's name and orientation and saves.\n"
         "`dump` prints one JSON line per ortho document: name, id, volumes and regionExtents\n"
         "(or {\"error\": CODE}). A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
         runOrthoDoc},
        {"model-scene",
         "usage: vmprobe model-scene PROJECT --mode M [--clip 16 floats, row-major] [--hide I]\n"
         "                           [--points-out FILE]\n"
         "Opens the project file PROJECT headless, shows the first model document of component 0\n"
         "(from model-doc add) in the recording render scene with the view's display mode M\n"
         "(1 points, 2 solid, 3 sweet,\n"
         "4 automatic), model I hidden: setInScene(true), updateScene with the clip matrix, then\n"
         "the posted tasks. Prints \"node PATH points N\" per point node and \"node PATH\" for\n"
         "other nodes of the document's group, \"scene-matrix\" and its 16 numbers, and\n"
         "\"mode M\" after the update. --points-out writes every sample point offered as four\n"
         "float64 (model index, x, y, z) in sample order.\n",
         runModelScene},
        {"model-store",
         "usage: vmprobe model-store dump MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... [--arrays OUT]\n"
         "       vmprobe model-store copy MODEL CACHEDIR OUT [--put CODE {GUID} SUB FILE]...\n"
         "Opens the disk cache in CACHEDIR, imports each FILE as the entry (CODE, GUID, SUB) and loads\n"
         "the model block MODEL. `dump` prints \"model id ... component ... parts N textured A coloured\n"
         "B triangles T vertices V root R nodes K\", \"header quality Q depthq D down F normal N\n"
         "hasregion H region\" (15 values) \"transform\" (13), one \"node K axis A split S below B\n"
         "above C\" line per tree node, \"pages size S count P layers L\" and one \"part I id ... index\n"
         "K flags MESH TEX COL tri .. slack .. vtx .. bnd .. vslack .. bytes MB CB TB bounds (6) tex U\n"
         "S P F\" line per part; it then loads every part and page, writing them raw under OUT with\n"
         "--arrays (I.pos, I.rec, I.tri, I.cam, I.idx, I.col, I.uv, I.trec, page_L_P.bgra). `copy`\n"
         "builds a new model on the same cache (the page table, every part re-stored, the part\n"
         "tree), writes it to OUT and prints \"model {GUID}\", \"part I {GUID}\" and \"entry CODE\n"
         "{GUID} SUB PATH\" per entry. A failed load prints \"result 0x...\", a failed part \"load I\n"
         "0x...\", a failed page \"page L P 0x...\"; any of them exits non-zero.\n",
         runModelStore},
        {"model-parts",
         "usage: vmprobe model-parts MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... [--budget BYTES]\n"
         "       [--repair] [--join PREFIX] [--commit OUT --clear K]\n"
         "Imports each FILE as the entry (CODE, GUID, SUB), loads MODEL, opens a model processor\n"
         "(colours; a quarter of the memory or BYTES) and collects every part with a boundary\n"
         "collector. Prints \"result 0x...\", \"parts N corrupted C\", \"pair A B\" per pair of parts\n"
         "sharing seam vertices, \"hole SIZE parts P...\" per hole, \"group P...\" per hole part group\n"
         "and \"topology I unique U unreferenced R nmedges E nmvertices F\" per part. --repair collects\n"
         "again with the repair collector and a key-space allocator and prints \"repair SPACE INDEX\n"
         "parts P...\" per vertex to repair, \"flagged P...\" and \"keyspace S\" (the next free key\n"
         "space). --join joins the\n"
         "parts, prints \"joined V T\" and \"topology joined ...\" and writes PREFIX.pos, .tri, .key,\n"
         ".col, .cam and .idx raw (a failed join prints \"join 0x...\"). --commit clears part K,\n"
         "commits the result as a new model written to OUT and prints \"entry CODE {GUID} SUB PATH\"\n"
         "per entry. Any failure exits non-zero.\n",
         runModelParts},
        {"fuse-read",
         "usage: vmprobe fuse-read FILE [--box X0 Y0 Z0 X1 Y1 Z1] [--level L]\n"
         "Reads a stored form of collected samples, chosen by the file's tag. A cell grid\n"
         "(TBCS) is read whole as a sample chunk: \"chunk points N pairs Q lists L\"; with --box\n"
         "it is also queried for the box: \"query points N\" and one line \"x y z scale radius\n"
         "index ref...\" per point (%.9g, the references as list indices). A sample pyramid\n"
         "(TBLS): \"positions P pairs Q lists R\" of level L (default 0). A sample set (TBSS):\n"
         "\"points N pairs Q lists L\". Refused input prints the failure on standard error and\n"
         "exits non-zero.\n",
         runFuseRead},
        {"tetra",
         "usage: vmprobe tetra POINTS --grid OX OY OZ C --box X0 Y0 Z0 X1 Y1 Z1 --out FILE\n"
         "Tetrahedralises the little-endian float32 x y z triples of POINTS inside the box K:\n"
         "the base lattice on the grid (O, C) over K, the points as chunk samples (code = index,\n"
         "level 0), one block pass over K and the block merge. FILE holds u32 V and V records\n"
         "{x y z w float32, code u32, level u32}, u32 T and T records {4 vertex indices, 4\n"
         "neighbour references}, u32 levels and per level, finest first, u32 gx gy gz and its\n"
         "(gx + 1)(gy + 1)(gz + 1) u32 cells. Prints \"vertices V tetrahedra T\". A file that is\n"
         "not a multiple of 12 bytes or a point that is not finite or not inside [X0, X1) ...\n"
         "exits non-zero.\n",
         runTetra},
        {"part-cut",
         "usage: vmprobe part-cut SAMPLES CAMERAS [--min-component N] [--graph FILE] --out SURFACE.ply\n"
         "SAMPLES: a line \"grid OX OY OZ C\", then one sample per line \"X Y Z SIZE NAME:WEIGHT...\".\n"
         "CAMERAS: a folder with NAME.camera for every camera named. Runs the preview chain of the\n"
         "part geometry without smoothing over a sample set of the samples and a sparse camera\n"
         "source (box: the samples' bounds): tetrahedralisation, ray votes, facet weights, graph\n"
         "cut with the clean-up minimum N (default 100), surface extraction, non-manifold repair.\n"
         "Writes a binary little-endian PLY (float x y z; list uchar int vertex_indices) and prints\n"
         "\"tetrahedra T flow F inside I surface V F passes P\". With --graph, FILE holds u64 T, per\n"
         "tetrahedron 64 bytes {u32 neighbour[4], i64 capacity[4], i64 terminal capacity, u8 side,\n"
         "u8 label after the flow, u8 label after the clean-up, 5 zero bytes}, then the i64 flow.\n"
         "A camera without a file, a short line or a number that is not finite exits non-zero.\n",
         runPartCut},
        {"mesh-parts",
         "usage: vmprobe mesh-parts SCENE --points POINTS --truth MESH.obj --cache DIR [--part-vertices N]\n"
         "                          [--threads T] [--preview] [--fail-first] --out DIR2\n"
         "SCENE and POINTS as for depth-maps; MESH an OBJ triangle mesh, the true surface. Fills\n"
         "the cache DIR as a finished depth-map stage leaves it (test support: MESH drawn by the\n"
         "depth pass into every whole-image item not yet stored, filter kinds marked), runs the\n"
         "depth-sample stage, partitions the region with the part vertex limit N (default\n"
         "5000000) into a part sample store in DIR2/store, and meshes every part on T threads\n"
         "(default 4). --preview meshes one sample set of the whole region instead; --fail-first\n"
         "makes the first part handed out fail at stage 0x1047 with E_FAIL. Prints \"origin X Y Z\"\n"
         "(%.17g), per meshed part \"part K vertices V triangles F\" (interior + boundary\n"
         "vertices, owned triangles) with DIR2/part_K.ply (binary little-endian; float x y z\n"
         "relative to the origin; list uchar int vertex_indices), then \"parts P failed N\".\n"
         "An unreadable image, mesh or points file exits non-zero.\n",
         runMeshParts},
        {"fuse",
         "usage: vmprobe fuse RESULTS --anchor OX OY OZ B --out DIR [--box X0 Y0 Z0 X1 Y1 Z1]\n"
         "       [--strength S]\n"
         "Builds the depth-sample object over the views of RESULTS (NAME.tbth, taken in name\n"
         "order) and a resident image table (limit 50) that loads NAME.tbdm by key. Collects the\n"
         "cell grid of one node (the box, by default the tree's root box; the anchor origin O and\n"
         "base cell B in the object's frame; every block; index 0) into DIR/cells.tbcs and\n"
         "DIR/levels.tbls, and the sample set of everything into DIR/set.tbss, read back and\n"
         "written again as DIR/set2.tbss. Prints \"grid points N lists L cells C compressed K\"\n"
         "and \"set points N lists L\". S sets \"MvsGeometryFilteringStrength\". Any failure\n"
         "exits non-zero.\n",
         runFuse},
        {"region",
         "usage: vmprobe region RESULTS --out DIR [--max-points P]\n"
         "Builds the depth-sample object over RESULTS (NAME.tbth with NAME.tbdm, in name\n"
         "order) and partitions the region with the part point limit P (default 5000000),\n"
         "writing DIR/region.ovsl and DIR/samples.tbds; prepares every node into a part sample\n"
         "store over a disk cache in DIR/cache and writes DIR/store.slsd, DIR/parts/I.tbcs and\n"
         "DIR/images/KEY.bin. Prints \"parts N splits S\", then per part \"part I estimate E\n"
         "points P cameras C blocks B\". Any failure exits non-zero.\n",
         runRegion},
        {"part-list",
         "usage: vmprobe part-list REGION STORE --script FILE\n"
         "Reads a region structure (ovsl) and a part sample store index (slsd) over an empty\n"
         "disk cache and drives the part list by the script, one part per thread: \"next B\"\n"
         "prints \"next CELL\" or \"next none\"; \"wait CELL\" prints \"wait CELL list a b ...\"\n"
         "(ascending) or \"wait CELL blocked\"; \"release CELL\" stores a boundary block and\n"
         "releases the part, \"fail CELL\" releases it without one; both print \"VERB CELL woke\n"
         "x ...\" and \"list X a ...\" per woken part (ascending); \"cancel CELL\" cancels its\n"
         "wait and prints \"cancel CELL 0xXXXXXXXX\"; \"read CELL\" reads the boundary blocks of\n"
         "its list: \"read CELL ok N\" or the failing code. A damaged block exits non-zero.\n",
         runPartList},
        {"part-points",
         "usage: vmprobe part-points DIR RESULTS --part I --out FILE\n"
         "Reads DIR/region.ovsl, DIR/store.slsd over the disk cache DIR/cache and\n"
         "DIR/samples.tbds over the views of RESULTS, as `vmprobe region` wrote them; takes part I\n"
         "from a part list over them, makes its boxes (working box W, reach box K), lays the base\n"
         "lattice over K and assembles the part's point set with its chunk samples inside W.\n"
         "FILE holds one record per sample {x y z w float32, code u32, level u32, radius\n"
         "float32}. Prints \"boxes W x0 y0 z0 x1 y1 z1 K x0 y0 z0 x1 y1 z1\". Any failure exits\n"
         "non-zero.\n",
         runPartPoints},
        {"zip-write",
         "usage: vmprobe zip-write OUT --mode M [--many N] [NAME=PATH[:release]]...\n"
         "Writes the archive OUT through a file stream and the ZIP writer in ZIP64 mode M (0, 1\n"
         "or 2): first N empty entries \"e000000\", ..., then per NAME (UTF-8) an entry holding\n"
         "the bytes of PATH, committed, or only released with \":release\"; then closes the\n"
         "archive. Prints \"result 0xXXXXXXXX\", the first failure or the close's result.\n",
         runZipWrite},
        {"json-read",
         "usage: vmprobe json-read [--memory] FILE PATH...\n"
         "Reads one JSON value of FILE (stream reader, or the memory reader over its bytes),\n"
         "prints \"read 0xXXXXXXXX\" and, when a value was read, per PATH \"PATH = KIND\" from its\n"
         "lookup: \"object N\", \"array N\" (members or items), \"null\", \"bool 0|1\", \"number\n"
         "%.17g\", \"text \"...\"\" (the bytes, JSON-quoted) or \"fail 0xXXXXXXXX\".\n",
         runJsonRead},
        {"degree",
         "usage: vmprobe degree parse TEXT... | degree lat|lon RADIANS...\n"
         "parse prints \"parse TEXT = %.17g\" (degrees) or \"parse TEXT = fail 0xXXXXXXXX\" per\n"
         "TEXT; lat and lon print \"lat R = TEXT\" with the degrees-minutes-seconds text of the\n"
         "angle R in radians.\n",
         runDegree},
        {"delimited",
         "usage: vmprobe delimited FILE --delimiters SET --skip SET --field TYPE:COLUMN...\n"
         "Reads FILE record by record with the delimited-record reader (SET may hold \\n, \\t,\n"
         "\\s for a space): per call that does not fail \"record 0xXXXXXXXX F1 | F2 | ...\"\n"
         "(numbers and angles %.17g, texts as read), then \"end 0xXXXXXXXX\" with the failure\n"
         "that ended the reading. TYPE 0-8 as the reader's field types.\n",
         runDelimited},
        {"folder-search",
         "usage: vmprobe folder-search DIR PATTERN [--recursive]\n"
         "Prints the name of every entry of a flat (or recursive) folder search of DIR for\n"
         "PATTERN, one a line (UTF-8).\n",
         runFolderSearch},
        {nullptr, nullptr, nullptr},
    };
    return commands;
}

} // namespace vmprobe
