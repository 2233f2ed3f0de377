// The alignment stages, the stored documents and models, fusion and part
// meshes, and the core file formats.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Maps command names to help text and handlers for feature tracks, camera registration, stored
// models, orthos, meshing, texturing and file formats. It holds no logic; each entry is
// positional: name, help, handler. Some commands form chains through files: ortho-read loads the
// folder ortho-fixture writes, and part-points reads what region wrote, so a format change touches
// both texts. Help lines are adjacent literals joined without a separator, so the \n inside them
// makes the breaks; project-model splits one printed line over two literals. Several texts contain
// %.17g or %.9g literally and must be printed as data, not as a format.
const ProbeCommand kStagesCommands[] = {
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
     "                         [--without-item 12293] [--map-ids N] [--mesh MESH.ply]\n"
     "       vmprobe model-doc add-mesh PROJECT --obj MESH.obj --parts N --name TEXT [--colours]\n"
     "       vmprobe model-doc dump PROJECT\n"
     "       vmprobe model-doc resave PROJECT\n"
     "       vmprobe model-doc attach PROJECT MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --name NAME\n"
     "       vmprobe model-doc ply PROJECT C I OUT.ply\n"
     "       vmprobe model-doc duplicate PROJECT C I [--set-double KEY VALUE]... [--cancel]\n"
     "PROJECT is a project file with at least one component (make one with `project-file\n"
     "create PROJECT --component C:P:S`), opened with both phases of the open command in a\n"
     "headless session with a cache folder of its own. `add` attaches a model to component 0: a\n"
     "document around a container of two parts, each one triangle with its mesh entry (12291);\n"
     "the first also with colours (12293, none with --without-item 12293) and a texture map\n"
     "(12294), the second with them only with --complete (without it the container passes\n"
     "neither completeness test); P x Q 8 x 8 PNG pages (12309, pixel i of page p, image q:\n"
     "blue i + s, green 3i, red s, s = 16p + q). It sets its \"sm_\" values, with --map-ids adds a\n"
     "\"map\" of N random ids named by the container's id, saves and prints \"model-doc added\n"
     "id {GUID} models G0 G1\" and the map's ids one per line. With --mesh the container is\n"
     "instead one part made of MESH as ortho-calc makes it, its similarity the component's (the\n"
     "mesh lies in the component's frame), and \"similarity\" with those 13 values is printed\n"
     "too. `add-mesh` instead cuts the OBJ's mesh into N parts along x (vertices on a cut\n"
     "shared with equal keys; --colours: the bytes of \"v X Y Z R G B\" lines) and stores it the\n"
     "same way.\n"
     "`dump` prints one JSON line per model document of every component and then\n"
     "{\"maps\": {NAME: [ids]}} from the\n"
     "project's \"entities\" document. `resave` opens and saves again in place. `attach` copies\n"
     "the stored model MODEL (puts imported as model-parts does) into component 0 as a model\n"
     "document (the component's id in its header, clean mark 1) and saves; `ply` writes model I\n"
     "of component C joined as model-calc --ply does and prints \"model NAME parts P triangles T\n"
     "vertices V cleanmark M\". `duplicate` makes model I of component C the active item, sets\n"
     "the doubles on it and runs the duplicate job (model tool job 29) on the processing queue\n"
     "(--cancel: the first progress report cancels); it prints \"stages C...\" (hex) and\n"
     "\"result 0x...\", for the copy \"index J\", the model line as `ply` does and \"prop KEY\n"
     "VALUE\" per property, \"source-prop\" lines for the source, \"source-entry\" and\n"
     "\"copy-entry CODE {GUID} SUB\" per stored entry and \"store-entries BEFORE AFTER\" (files\n"
     "of the model store), and saves the project.\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runModelDoc},
    {"project-model",
     "usage: vmprobe project-model PROJECT [--component K] [--model M] [--ply OUT.ply] [--cameras]\n"
     "                             [--export-frame]\n"
     "Opens PROJECT headless (both phases of the open, a cache folder of its own) and prints\n"
     "\"component K name \"NAME\" cameras C models N current 0|1\" per component and \"model K M\n"
     "name \"NAME\" parts P vertices V triangles T coloured 0|1 textured 0|1 cleanmark X\" per model,\n"
     "then \"region none\" or \"region\" and the header's 15 values (centre, 3 unit axes, 3\n"
     "half-extents); a component without models prints instead the region it keeps in its\n"
     "metadata in the same form, or \"region none\". --cameras prints \"camera K J INPUT X Y Z FILE\" per camera of "
     "component K\n"
     "(default the current one): the centre in the frame of the PLY and the image's base name.\n"
     "--ply writes model M (default 0) of component K, its parts joined, as binary\n"
     "little-endian PLY (float x, y, z; uchar red, green, blue, 128 when uncoloured; faces\n"
     "list uchar int). --export-frame carries the PLY's vertices (with each part's origin) and\n"
     "the camera centres through the frame of a project-frame model export without move or\n"
     "scale, so that both share the frame of an exported model's vertices; a frame that cannot\n"
     "be made prints \"frame result 0xXXXXXXXX\" and exits 1.\n"
     "Exits 0 when the project opened, else 1 (2 bad usage).\n",
     runProjectModel},
    {"component-metadata",
     "usage: vmprobe component-metadata PROJECT\n"
     "Opens PROJECT headless (both phases of the open, a cache folder of its own) and prints,\n"
     "per component K (0-based, in file order), \"component K metadata KEY m00 ... m33\" for\n"
     "every transform of its metadata (the 16 values row by row, %.9g; keys in code-unit\n"
     "order; entries of other kinds are left out), then \"component K sparsePointsVisible 0|1\".\n"
     "Exits 0 when the project opened, else 1 with \"result 0xXXXXXXXX\" (2 bad usage).\n",
     runComponentMetadata},
    {"recon-region",
     "usage: vmprobe recon-region gps [--orient] IMAGE...\n"
     "Adds the images headless, runs the region task of their GPS positions (inputs whose\n"
     "pose prior is a position only; --orient turns the box onto the positions' principal\n"
     "axes) and prints \"result 0x%08X\", \"inputs N\" (those with a GPS prior), \"origin X Y Z\"\n"
     "(earth-centred metres) and \"box\" with the 16 floats of the box matrix (rows: three\n"
     "half-axes, then the centre). Exits 0 when the task succeeded (2 bad usage).\n",
     runReconRegion},
    {"ortho-doc",
     "usage: vmprobe ortho-doc add PROJECT --name TEXT [--projection SOURCE] [--volumes C,F,A2,A3]\n"
     "                             [--unprocessed]\n"
     "       vmprobe ortho-doc add-raster PROJECT --name N --size W H --origin X Y --pixel P\n"
     "                                    --cs DEFINITION [--rotation DEG] [--holes] [--georeferenced]\n"
     "       vmprobe ortho-doc edit PROJECT [--name TEXT] [--orientation N]\n"
     "       vmprobe ortho-doc dump PROJECT\n"
     "PROJECT is a project file (one made with `project-file create`); each run has a cache\n"
     "folder of its own. `add` opens PROJECT, adds to component 0 an ortho document around\n"
     "the projection loaded from SOURCE (a folder written by `ortho-fixture`; its layer\n"
     "entries 12304 and 12305 are imported into the project's cache) or, without it, around\n"
     "a projection of 1 x 1 pixels without layers, with the default export settings\n"
     "(orientation 21, sizes 0.05 and 0.05) under the name, a region of box scales (2, 3, 5)\n"
     "and the volumes (-1 when not given), saves and prints \"ortho-doc added id {GUID}\";\n"
     "--unprocessed records it as one not rendered yet (bEmpty).\n"
     "`edit` changes the first ortho document's name and orientation and saves. `dump`\n"
     "prints one JSON line per ortho document: name, id, volumes, unprocessed (bEmpty, null\n"
     "without export settings) and regionExtents (or {\"error\": CODE}). `add-raster` adds\n"
     "to component 0 a georeferenced projection of W x H\n"
     "pixels in the system DEFINITION whose colour at pixel (x, y) is (R, G, B, A) = (x mod 256,\n"
     "y mod 256, (x + y) mod 256, 255) and whose altitude is 100 + 0.01 x - 0.02 y metres (with\n"
     "--holes no data where |x - y| < 6), the corner of pixel (0, 0) at (X, Y), square pixels\n"
     "of P units, north up; its region (W P x H P x 5, the roll DEG, default 0) and its export\n"
     "settings (W x H pixels) give the document P units per pixel; --georeferenced sets the\n"
     "component's flag 0x20000. It saves and prints \"ortho-doc added id {GUID}\".\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoDoc},
    {"ortho-fixture",
     "usage: vmprobe ortho-fixture OUT --size W H --tile TW TH [--block BW BH]\n"
     "                             [--pattern checker|noise|flat] [--centre X Y Z] [--pixel P] [--depth D]\n"
     "Builds, without a model, a projection of W x H pixels in tiles of TW x TH whose colour\n"
     "and depth layers the layer builder encodes from blocks of BW x BH (default 2048 x 1024),\n"
     "each tile's render frame covering that tile only. The frame is centred on (X, Y, Z)\n"
     "(default 0) with rows (1, 0, 0), (0, -1, 0), (0, 0, 1), pixel size P (1) and depth D\n"
     "(10); not georeferenced, identity local frame and similarity, the texts\n"
     "\"+proj=geocent +ellps=WGS84 +no_defs\" and \"local:1 - Euclidean\", trailing value\n"
     "0xFFFFFFFF. Pixel (x, y): checker B = x mod 256, G = y mod 256, R = (x div 256 +\n"
     "16 (y div 256)) mod 256, A = 255; noise the colour word fmix32(0x9E3779B1 (x + W y));\n"
     "depth float32(0.001 x - 0.002 y + 0.25); holes where (x div 97 + y div 61) mod 7 = 3\n"
     "have colour 0 and depth -3.4028235e38; flat: depth 0 and colour (128, 128, 128, 255)\n"
     "everywhere, without holes. Saves OUT/projection.dat with its cache in\n"
     "OUT/cache and prints \"projection {GUID} tiles TA TD tile TW TH\" and one\n"
     "\"entry CODE PATH\" per layer entry (0x3010 colour, 0x3011 depth).\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoFixture},
    {"ortho-read",
     "usage: vmprobe ortho-read SOURCE colour|depth [--rect X Y W H] [--document NAME] --raw FILE\n"
     "Loads a projection (SOURCE a folder written by `ortho-fixture`, or a project file whose\n"
     "first ortho document is read; with --document the first one named NAME, a project\n"
     "without one failing with \"the project has no ortho document named \"NAME\"\" on\n"
     "standard error), creates the layer's raster source and writes the\n"
     "rectangle (default: all) to FILE, rows 4 W bytes apart; prints \"size W H format\n"
     "bgra|float resolution RX RY\" with the raster's size and pixels per world unit.\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoRead},
    {"ortho-sampler",
     "usage: vmprobe ortho-sampler SOURCE geotransform C A | matrix C A | pixel-to-world X Y Z |\n"
     "                             world-to-pixel X Y Z | pixel-size\n"
     "Loads a projection as ortho-read does and prints, with %.17g, the six world-file\n"
     "numbers or the 16 export-matrix elements of centre choice C and axes choice A, the\n"
     "world point of a pixel position, the pixel position of a world point, or the world\n"
     "size of a pixel along x and y. A failure prints \"result 0xXXXXXXXX\" and exits\n"
     "non-zero.\n",
     runOrthoSampler},
    {"region-file",
     "usage: vmprobe region-file export FILE --centre X Y Z --size W H D --angles YAW PITCH ROLL\n"
     "                           [--similarity 13 numbers] [--georef DEFINITION NAME --latlon]\n"
     "       vmprobe region-file import FILE [--component-similarity 13 numbers]\n"
     "       vmprobe region-file settings KEY=VALUE...\n"
     "       vmprobe region-file from-ortho SOURCE\n"
     "`export` writes a region file (similarity R row by row, t, s; identity by default;\n"
     "with --latlon the centre's x, y are longitude and latitude in radians) and prints\n"
     "\"exported FILE\". `import` loads one and prints \"header MAGIC VERSION\", then, like\n"
     "`settings` (a region built from a store of those mvsRR keys, identity similarity) and\n"
     "`from-ortho` (the default region of a projection as ortho-read loads it): \"block\n"
     "GEOREF LATLON YAW PITCH ROLL W H D\", \"definition\", \"name\", \"centre\", \"similarity\"\n"
     "and 13 numbers, \"box\" and 16 numbers on a non-georeferenced component of the\n"
     "given similarity (or \"box result 0xXXXXXXXX\"), one \"setting KEY VALUE\" per key the\n"
     "settings writer writes, in its order, and \"rebased\" with the box of the rebased\n"
     "region. Numbers with %.17g. A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runRegionFile},
    {"ortho-frame",
     "usage: vmprobe ortho-frame (--box 16 numbers | --region FILE) --direction D [--pixel P]\n"
     "Prints the view frame of direction D (0 to 23) of a box (rows the half-axes, row 3\n"
     "the centre) or of a region file: \"u\", \"v\", \"w\" (three numbers each) and \"sizes\n"
     "SU SV SW\"; with --pixel also \"raster W H\" and \"frame\" with the 16 numbers of the\n"
     "projection frame (or \"frame result 0xXXXXXXXX\"). A failure prints \"result\n"
     "0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoFrame},
    {"ortho-params",
     "usage: vmprobe ortho-params settings [KEY=VALUE...] [--field FIELD=VALUE...] [--region FILE]\n"
     "                            [--out FILE]\n"
     "       vmprobe ortho-params read FILE\n"
     "`settings` reads the ortho parameters from a store of those keys (unsigned values,\n"
     "MvsExportOrtoPhotoShow a boolean), sets the named fields (name, modelName,\n"
     "boxSideConerIndex, bEmpty) and prints one \"FIELD VALUE\" line per field (colours\n"
     "0x%08X) and \"result 0xXXXXXXXX\"; with --out it writes the parameters block and the\n"
     "region block (FILE's region, else a default one) to FILE. `read` reads both back from\n"
     "FILE and prints the same lines. A failure prints \"result 0xXXXXXXXX\" and exits\n"
     "non-zero.\n",
     runOrthoParams},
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
    {"model-op",
     "usage: vmprobe model-op close-holes MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --max N\n"
     "       [--commit OUT] [--ply OUT.ply]\n"
     "Imports the puts and loads MODEL as model-parts does, closes the holes of the whole model\n"
     "below N edges through the model calculation's hole closing and prints \"result 0x...\",\n"
     "\"corrupted C\" and \"model parts P triangles T vertices V\". --commit writes the new model\n"
     "block to OUT and prints \"entry CODE {GUID} SUB PATH\" per stored entry; --ply writes the new\n"
     "model joined (world x, y, z, colour) as model-calc --ply does. Exits 0 only on success.\n"
     "       vmprobe model-op estimate MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --target T\n"
     "Prints \"result 0x...\" and \"fits F largest L\": whether simplifying the whole model as one\n"
     "mesh to T triangles fits in memory, and the largest target that does.\n"
     "       vmprobe model-op simplify MODEL CACHEDIR [--put ...]... [--rel F] [--abs N]\n"
     "       [--min-edge L] [--preserve 0|1] [--commit OUT] [--ply OUT.ply]\n"
     "Reduces the model to max(F x its triangles, N) (edges shorter than L only, when given) and\n"
     "prints as close-holes does.\n"
     "       vmprobe model-op recut MODEL CACHEDIR [--put ...]... [--commit OUT] [--ply OUT.ply]\n"
     "Cuts every part to its region box (turned frame) and prints as close-holes does.\n"
     "       vmprobe model-op topology MODEL CACHEDIR [--put ...]...\n"
     "Prints \"topology nme A nmv B keys C isolated D merged M cnme E cnmv F ckeys G cisolated H\n"
     "holes N largest L\": the parts with non-manifold edges, non-manifold vertices, repeated keys\n"
     "and isolated vertices, whether every part stayed loaded, the same four defects (0 or 1) of\n"
     "the joined model when it did (else of the part counts), the holes and the vertex count of\n"
     "the largest.\n"
     "       vmprobe model-op integrity MODEL CACHEDIR [--put ...]... [--repair [--commit OUT]]\n"
     "Prints \"integrity geometry G colours C texture T\": the parts whose records cannot be read.\n"
     "--repair builds the repaired model (unreadable geometry dropped, unreadable colours shaded\n"
     "with base (20, 20, 20) and one light +z of (200, 200, 200)) and prints its counts; --commit\n"
     "writes its block to OUT and prints its entries.\n"
     "       vmprobe model-op clean MODEL CACHEDIR [--put ...]... [--in-place] [--commit OUT]\n"
     "       [--ply OUT.ply]\n"
     "Renumbers the vertex keys, splits vertices of several fans (also across seams) and closes\n"
     "the holes below 1024 edges, into a new model, or with --in-place into the source model,\n"
     "which --commit then writes to OUT; prints as close-holes does.\n"
     "       vmprobe model-op crop|remove MODEL CACHEDIR [--put ...]... --select ROWS [--commit OUT]\n"
     "       [--ply OUT.ply]\n"
     "crop keeps the own triangles with at least two vertices selected in ROWS (vertex rows as\n"
     "model-select writes them), remove the others, into a new model of the parts that keep a\n"
     "triangle; prints as close-holes does. A damaged ROWS file exits non-zero.\n"
     "       vmprobe model-op post-step MODEL CACHEDIR [--put ...]... --order O --filter F --weight W\n"
     "       --iterations N --shade 0|1 [--base R G B --light X Y Z R G B] [--commit OUT] [--ply OUT.ply]\n"
     "Smooths every part (order 0 second, 1 first; filter 0 all, 1 inner, 2 border vertices; N\n"
     "below 0 counts as 0) with its seam vertices fixed and, with --shade 1, recolours it from\n"
     "its vertex normals under the base colour and the one light; prints as close-holes does.\n"
     "--select ROWS given to post-step, close-holes or simplify works on the selected region only:\n"
     "it is cut out with its cut line fixed, processed and welded back into the source's parts;\n"
     "the triangles outside it stay as they were.\n",
     runModelOp},
    {"point-sample",
     "usage: vmprobe point-sample MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --max R\n"
     "       [--write OUT.drm] [--read IN.drm] [--volumes FILE] [--small T]\n"
     "Builds the display point sample of at most R points of the model (or reads the one in\n"
     "IN.drm) and prints \"step S samples N components K\" and \"part I first F count C\" per\n"
     "part. --small flags the samples of components below T triangles, --volumes the volumes of\n"
     "FILE (one a line: 16 floats, the origin row then the three axis rows, and the mode 1-4);\n"
     "either prints \"flagged X\". --write stores the sample block in OUT.drm. Prints \"result\n"
     "0x...\" last and exits non-zero when a step fails.\n",
     runPointSample},
    {"fly-render",
     "usage: vmprobe fly-render MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --keys KEYS --size W H\n"
     "       --fps F --duration D --layers SVTP [--shading 0|1|2] [--clear 0xAARRGGBB] [--layout]\n"
     "       --frames PREFIX [--depth]\n"
     "Renders a fly-through of the model along the camera path through the key frames of KEYS\n"
     "(one a line: R by rows (9), T (3), camera = R world + T, and the focal length f in pixels;\n"
     "the projection maps a camera point to the pixel (f x / z + W / 2, f y / z + H / 2) with the\n"
     "depth z, near plane 0.01). The layers asked (S shaded, V vertex-coloured, T textured, P\n"
     "points; clear value 0xFF000000 unless given) are numbered in the order S, V, T, P. Frames\n"
     "k = 0 ... F D - 1 at t = k / F go through a frame compositor into slot 0, which starts black:\n"
     "layer 0 scaled over the frame, or with --layout the shaded layer into the top-left quarter\n"
     "and the vertex-coloured one into the bottom-right (layout clips from working slots). Writes\n"
     "PREFIX_k.png and with --depth PREFIX_k.depth (W x H floats, camera z, the largest float\n"
     "where nothing was drawn); prints \"layers L shaded S coloured V textured T points P\",\n"
     "\"frames N loads K\" and \"result 0x...\", non-zero exit on failure.\n",
     runFlyRender},
    {"model-select",
     "usage: vmprobe model-select OP MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... [--threshold X]\n"
     "       [--mode M] [--box X0 Y0 Z0 X1 Y1 Z1] [--input ROWS] [--input2 ROWS] [--seed S]\n"
     "       [--rows OUT] [--ply OUT.ply]\n"
     "OP is components, largest, marginal, edge-length, grow, triangles, union, intersection,\n"
     "difference, symdiff, invert, box, colour or inverted. box selects through the part masks of the\n"
     "world axis box (point and box tests) and prints \"loaded I\" for every part it read.\n"
     "components prints \"part I keys K sizes S... global G...\" per part (-1: no global key)\n"
     "and \"global N sizes S...\". The selecting operations print \"selection kind K selected N\n"
     "items M\" and \"row I length L selected S\" per part;\n"
     "grow, triangles and invert take --input, the set operations --input as this selection and\n"
     "--input2 as the argument (difference: input2 minus input). ROWS files hold per part a line\n"
     "\"part I L\" and a line of L characters 0/1; --rows writes that form. colour paints the\n"
     "components in place with --seed and writes --ply of the model.\n"
     "inverted [--twice] [--input2 ROWS --combine union|intersection|difference|symdiff|contains]\n"
     "[--ids PART I,J,...] wraps --input in the inverted selection (twice with --twice) and prints\n"
     "through the view's own faces \"selection kind K selected N items M\", \"row I length L\n"
     "selected S\", \"box-test yes|no\" and for --ids \"flags B...\"; with --combine it prints\n"
     "\"contains 0|1\" or the combination as a selection. Any failure exits non-zero.\n",
     runModelSelect},
    {"model-measure",
     "usage: vmprobe model-measure MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --edge-limit L\n"
     "Prints \"bounds X0 Y0 Z0 X1 Y1 Z1\" (the union of the parts' geometry boxes), \"mean-edge E\"\n"
     "(every triangle's three edges, shared edges counted per triangle) and \"area A\": the area\n"
     "of each triangle in the model's frame projected onto the plane it faces most, without\n"
     "triangles with an edge longer than L and border triangles. Any failure exits non-zero.\n",
     runModelMeasure},
    {"typical-depth",
     "usage: vmprobe typical-depth SCENE --points POINTS [--region CX CY CZ HX HY HZ]\n"
     "SCENE and POINTS are as for `depth-maps`. Per image the depths of the points it sees (only\n"
     "those strictly inside the region box with the world axes, when given) give the k-th\n"
     "smallest, k = max(1, floor(n / 4)) of the n kept; prints \"typical-depth D\", the mean of\n"
     "these weighted by n (0 when no image keeps a point). Bad input exits non-zero.\n",
     runTypicalDepth},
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
    {"mesh-cut",
     "usage: vmprobe mesh-cut crop|cut MESH.obj OUT.obj --box X0 Y0 Z0 X1 Y1 Z1 [--rotation R00 .. R22]\n"
     "                        [--label L] [--shared-from K] [--uv UV.txt]\n"
     "Makes one part mesh of the OBJ file (read as for mesh-stats): vertices below K (default\n"
     "all) owned, the rest shared, every face an own triangle, vertex i keyed {100, i, 0},\n"
     "tags the identity. crop keeps what lies inside the box (turned by R: the box is\n"
     "axis-aligned in the frame of R p), with the UV map of UV.txt (one `uv U V` line per\n"
     "vertex, UV index = vertex index); cut splits the mesh at the box faces and keeps both\n"
     "sides, its new vertices keyed {L, k, 0}, always with a matrix (the identity without\n"
     "--rotation). Prints \"result 0x...\" and \"mesh vertices V triangles T\" and writes OUT.obj:\n"
     "v (%.9g), vt, f a b c or f a/ta b/tb c/tc, then \"# groups G0 G1 G2 T0 T1\", \"# rec I A B C\"\n"
     "per vertex and \"# src T S\" per face (-1: no source). Exits 0 only on success.\n",
     runMeshCut},
    {"block-partition",
     "usage: vmprobe block-partition MESH.obj BOXES SRC PREFIX [--counts C0,C1,...]\n"
     "Makes the part mesh of MESH.obj as mesh-cut does (all vertices owned) tagged with SRC\n"
     "(one source index per face, -1 allowed), builds the box split tree over BOXES (one\n"
     "`x0 y0 z0 x1 y1 z1` line per block; one box is the root leaf ~0) with their union as\n"
     "root cell, and runs the block partition with the counts (default all 0) until its end.\n"
     "Prints \"block I cell X0 Y0 Z0 X1 Y1 Z1 faces F groups NI NB NE\" per block, then \"end\",\n"
     "and writes each sub-mesh as PREFIX_I.obj in the mesh-cut format (# src: the source\n"
     "mesh's face). Bad input exits non-zero.\n",
     runBlockPartition},
    {"atlas-blocks",
     "usage: vmprobe atlas-blocks MESH.obj SCENE [--uv UV.txt] [--triangles N] [--pixel-bytes B] [--side S]\n"
     "                            [--texel-area A] [--margin M] [--pages] [--dump FILE]\n"
     "Makes the part mesh of MESH.obj as block-partition does and reads the cameras of SCENE\n"
     "(NAME.camera files as depth-maps reads them, in name order; pinhole, full K, model code\n"
     "0x200, depth range 0.01 to 100, 4 bytes a pixel); UV.txt holds one `uv U V` line per\n"
     "vertex. The options set maxBlockTriangles, maxFootprintBytes, maxFootprintSide,\n"
     "maxBlockTexelArea and pixelMargin (also the gutter); the rest take the import path's\n"
     "values. Plans the atlas block set over the mesh's bounding box and hands out every block,\n"
     "printing \"block I cell X0 Y0 Z0 X1 Y1 Z1 expanded ... tight ... owned O faces F\" and per\n"
     "record \"record I CAM SCALE VX0 VY0 VX1 VY1 SX0 SY0 SX1 SY1\" (view, then source rectangle;\n"
     "%.9g). --dump writes \"owned I F...\" and \"extra I F...\" per block (source face\n"
     "indices). --pages runs the atlas builder and prints \"page I box ... records R\". Ends with\n"
     "\"end\"; bad input or a failure exits non-zero.\n",
     runAtlasBlocks},
    {"uv-map",
     "usage: vmprobe uv-map UV.txt OUT\n"
     "Reads `uv U V` lines, then `tri A B C` lines (indices below the uv count), makes the UV\n"
     "map object and writes its 'HNU\\0' block (version 2) to OUT. Prints \"uv-map points P\n"
     "triangles T bytes B r=0x...\"; bad input or a failure exits non-zero.\n",
     runUvMap},
    {"texel-set",
     "usage: vmprobe texel-set MESH.obj UV.txt BLOCKS PREFIX --texels-per-unit R\n"
     "Makes the part mesh of MESH.obj (all vertices and faces its own), the UV map of UV.txt\n"
     "(as uv-map reads it, one tri a mesh triangle) and the block layout of BLOCKS (one line\n"
     "of triangle indices a block), builds the texel sample set with R texels a UV unit and\n"
     "prints \"texels N runs R rows W blocks B\", then \"block I x X y Y w W h H firstRow F\n"
     "rows N\" per block. Writes PREFIX.texels (x, y, z floats and the packed normal, 16 bytes\n"
     "each), PREFIX.runs (12) and PREFIX.rows (8). Bad input exits non-zero.\n",
     runTexelSet},
    {"unwrap-charts",
     "usage: vmprobe unwrap-charts MESH OUT --chart W [--island A] [--max-edge E] [--box X0 Y0 Z0 X1 Y1 Z1]\n"
     "MESH an OBJ file (read as for mesh-stats), one part mesh; with --box every vertex record's\n"
     "second field is -1 (shared). Cuts it into cube-projection charts of at most W x W (islands\n"
     "of area A, default 0, and 8 triangles absorbed), writes OUT/cube.hnu and prints \"cube uvs U\n"
     "triangles T charts C\" (charts joined by UV edges); then splits them by flags and seams (the\n"
     "box, or the mesh's bounds widened by 1; edges longer than E, default 1e30, flagged; flagged\n"
     "charts shrunk to 3), writes OUT/split.hnu and prints \"split uvs U triangles T charts C\n"
     "flagged F\". A failure prints \"result 0x...\" and exits non-zero.\n",
     runUnwrapCharts},
    {"uv-overlap",
     "usage: vmprobe uv-overlap FILE [--atlas K OUT.hnu] [--split K OUT.txt]\n"
     "FILE holds `pages P side S`, then per part a `part` line, `uv U V` lines (nan and inf\n"
     "allowed) and `tri PAGE A B C` lines (indices below the part's uv count). Stores a model of\n"
     "these texture maps (one mesh triangle each) with P blank pages in a scratch cache, runs the\n"
     "UV overlap check and prints \"count N inter I intra J\". --atlas writes part K's atlas map\n"
     "as an 'HNU' block; --split writes that map split back into pages as text: \"first F pages\n"
     "C\", `uv U V` and `tri PAGE A B C` lines (model-wide pages). Bad input or a failure\n"
     "(\"result 0x...\") exits non-zero.\n",
     runUvOverlap},
    {"unwrap",
     "usage: vmprobe unwrap MESH OUT --side S --gutter G --texel T [--legacy] [--parts N] [--max-edge E]\n"
     "                     [--adaptive MIN MAX --scene DIR --points FILE] [--cancel-after K]\n"
     "MESH an OBJ file (read as for mesh-stats) cut into N parts (default 1) by the slice of\n"
     "each triangle's centroid along x, each with the mesh box centre as its origin, in a\n"
     "scratch cache under OUT. Runs the default unwrap (pages of S texels, gutter G, texel size\n"
     "T, edges above E, default 1e30, shrunk) and prints \"result 0x...\", \"fill MC MO LC LO\",\n"
     "\"pages P\" and \"time T\". --adaptive sizes each chart by the finest camera seeing it,\n"
     "clamped to [MIN, MAX] (T still sets the chart width), over the cameras of DIR (as model-calc\n"
     "reads SCENE) with the tie points of FILE (its POINTS format) as the component; without it the\n"
     "component is empty and the camera set has no cameras. With --cancel-after the\n"
     "cancellation query answers yes from its K-th call on and \"textured N\" follows. On\n"
     "success the model gets P blank pages and checkerboards, \"overlaps N INTER INTRA\" is\n"
     "printed and OUT/part_I.uv, .trec, .hdr and .obj are written per part. Bad input or a\n"
     "failure exits non-zero.\n"
     "With --legacy the legacy unwrap runs instead on the model with one grey page of side S and\n"
     "prints \"result 0x...\", \"shares COVERED USED\", \"pages P\" (its page list), \"time T\" and\n"
     "\"textures N\" (the model's pages after the run); on success \"overlaps N INTER INTRA\" and\n"
     "the part files; the model's pages are written as OUT/texture_P.png, also after a failure.\n",
     runUnwrap},
    {"block-cache",
     "usage: vmprobe block-cache --images WxH,... --format F --budget BYTES\n"
     "                           (--script FILE | --stress THREADS READS SEED) [--dump FILE]\n"
     "The keyed block cache of image tiles (pixel format F, a byte budget, 4 workers) over\n"
     "formula images: byte k of pixel (x, y) of image i is the low byte of (i * 73856093 ^\n"
     "x * 19349663 ^ y * 83492791) >> 8k in 64-bit unsigned arithmetic, bytes 8 to 15 are 0.\n"
     "Script lines \"hold|release|read|readrel|resident|readifres I X0 Y0 X1 Y1\" and\n"
     "\"anyheld\" each print \"NAME r=0x%08X ms=MS\"; --dump appends the bytes of every\n"
     "successful read. --stress runs random reads, holds with releases and async holds of at\n"
     "most 300 x 300 pixels on threads and prints \"reads N mismatches M errors E anyheld H\"\n"
     "(E: failures other than 0x89500002). A cache that cannot be made prints \"create\n"
     "r=0x...\" and exits 1; a bad script line exits 1.\n",
     runBlockCache},
    {"lens-window",
     "usage: vmprobe lens-window CODE W H M0 .. M8 F CX CY A S K1 K2 K3 K4 P1 P2 X0 Y0 X1 Y1\n"
     "The source window of the rectangle (X0, Y0)-(X1, Y1) of the window plane of matrix M (by\n"
     "rows) for camera-model CODE (0x... accepted) with the given intrinsics in pixels, on a W x H\n"
     "image: prints \"window X0 Y0 X1 Y1\" (%.9g). A code without a projector exits 1.\n",
     runLensWindow},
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
};
// Total array size divided by the size of one entry, so commands can be added or removed above
// without editing a number. The trailing comma after the last entry adds no element. The line has
// to follow the initializer in this file, because that is where the array gets its bound; there is
// no end marker in the table, so a loop over it depends on this count.
const std::size_t kStagesCommandsCount = sizeof kStagesCommands / sizeof kStagesCommands[0];

} // namespace vmprobe
