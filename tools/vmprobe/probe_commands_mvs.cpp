// The model-calculation checks: devices, depth inputs and maps, depth samples
// and passes, the model calculation, the work list and the project file.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Lists the commands that exercise the model calculation step by step, from the device table and
// single GPU operations through scoring, depth maps, neighbour passes and depth samples to the
// complete calculation and the project file. Each row connects a name to its help and to a handler
// from the tables header. The commands pass data on through files: scene folders, tie-point files
// and a disk cache that a later command reads. The table itself keeps no state, so such an order
// is set by the files alone.
const ProbeCommand kMvsCommands[] = {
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
     "--times prints each phase's wall and processor seconds on stderr as \"time 0xCODE depth D\n"
     "wall S cpu S\" (part jobs' phases summed: \"part time 0xCODE calls N wall S cpu S\") and\n"
     "the calculation's log lines as \"log S TEXT\" (S the seconds since the run began).\n"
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
};
// Subcommands such as alloc, rng and texture, or dispatch, create and resave, are told apart
// inside their handler and add nothing to this count; only the rows of the table do. A new row
// needs its handler declared before the table, either in the tables header or above the array, and
// no other change in this file.
const std::size_t kMvsCommandsCount = sizeof kMvsCommands / sizeof kMvsCommands[0];

} // namespace vmprobe
