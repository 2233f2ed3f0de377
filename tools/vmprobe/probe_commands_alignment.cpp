// The bundle adjuster and alignment checks: lens models, block systems,
// adjustments, estimators, detection, matching, the align run and its
// distortion models.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Entries keep this order in the joined list. There is no null entry at the end, because
// probeCommands() adds a single terminator after all tables; one placed here would cut the list
// short. Nothing ties a usage text to its function at compile time, so a change to an option,
// output field or exit status has to be made in both. Exit statuses differ between entries: a
// malformed input file exits 2 for ba-run but 1 for pair-estimate. A new entry needs its function
// declared in probe_command.h.
const ProbeCommand kAlignmentCommands[] = {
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
     "its own metric M and threshold T; they are copied to OUT. Rig records may stand between the\n"
     "camera lines and the metric: sensors S with S lines sensor r00..r22 t0 t1 t2, then mounts M\n"
     "with M lines mount CAM MASTER SENSOR (CAM rig-mounted and mounted once, MASTER an earlier\n"
     "camera, SENSOR < S; a sensor is shared by every camera mounted through it). A mounted\n"
     "camera's pose is its sensor's composed with its master's, masters first; OUT repeats the\n"
     "sensor lines as the adjuster left them. Measured depths may follow the mounts (or the\n"
     "cameras): depths N with N lines depth CAM WD K d0 .. dK-1 (CAM a depth model, one record\n"
     "per camera, WD its depth weight, d its depth table as floats); an obs line may then carry a\n"
     "fifth field, its depth index (absent: 4294967295, no depth). OUT repeats both.\n",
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
     "point factor), optionally followed by \"chain K\" and K node groups FLAGS R00..R22 T0 T1 T2\n"
     "(K 1..4, FLAGS hexadecimal 0x0..0x3; rig-mounted codes only): R and T are then the\n"
     "camera's pose relative to node 1, node j is relative to node j + 1 and node K carries its\n"
     "world pose (nodes 1..K-1 are 0x01000300 records mounted through sensor poses of their own,\n"
     "node K a 0x300 record); without it a rig code has no link. After the chain, when both are\n"
     "given, a depth model (0x2000300, 0x3000300) may take \"depth D WD I\": its depth table is the\n"
     "single float D, its depth weight WD and the observation's depth index I (decimal; I other\n"
     "than 0 has no depth); without it the camera has no depths. Calls each observation-kernel\n"
     "group of the model's descriptor once on\n"
     "zero-filled outputs (camera-block stride: the parameter count rounded up to even) and\n"
     "prints, numbers with %.17g:\n"
     "  n: N cost: C cost-out: C S point: C B00 B01 B02 B11 B12 B22 G0 G1 G2\n"
     "  camera-point: C <N(N+1)/2 camera block, upper triangle row by row> <N gradient>\n"
     "  <B00 B01 B02 B11 B12 B22> <G0 G1 G2> <3N cross rows> camera: C <N(N+1)/2> <N>\n"
     "  export: K R0 R1 J00 J01 J02 J03 J10 J11 J12 J13 (K 3 for the depth models: R0 R1 R2 and\n"
     "  12 Jacobian entries)\n"
     "on one line (N counts the chain's columns too). A malformed line, a metric or form out of\n"
     "range, a code without a descriptor, a bad chain or depth suffix (a depth on another code)\n"
     "or more listed parameters than the\n"
     "probe's 48 columns prints \"error: line L: reason\" on standard error and exits 2; an\n"
     "empty kernel slot the case needs exits 3.\n",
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
     "distortionModel as 0x and three hex digits. A store the engine refuses (a value\n"
     "outside its range) is named on stderr and the record shown is the one its reader\n"
     "forms (the engine made over an empty store). A bad argument exits 2.\n",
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
};
// Dividing the size of the array by that of one entry keeps the count right when entries are added
// or removed. With 8-byte pointers an entry takes 24 bytes, so the 38 entries above take 912 bytes
// and 912 / 24 gives 38. It must stay in this file, after the array, where the initialiser has
// completed the type. As a constant expression it is set before any dynamic initialisation runs,
// so an early call to probeCommands() still sees the right value.
const std::size_t kAlignmentCommandsCount = sizeof kAlignmentCommands / sizeof kAlignmentCommands[0];

} // namespace vmprobe
