// vmprobe: the test-support command that checks internals from outside.
// Each subcommand is one entry of the table in probe_commands.cpp; results
// go to standard output, diagnostics to standard error, failure exits
// non-zero.
#pragma once

namespace vmprobe {

// An entry is a plain aggregate of three non-owning pointers, so copying it is cheap:
// probeCommands() copies the entries of each table by value into one joined list. The copies point
// at the same texts and functions as the originals, so the strings must live as long as the
// program, which string literals do. The tables fill the members by position, so a change in their
// order or number has to be carried through to the tables and to the terminator in
// probe_commands.cpp.
struct ProbeCommand {
    // The word typed after `vmprobe`, such as "ba-lens". A null name marks the end of the joined
    // list, so a real entry must have one: a null name inside a table would hide all entries after
    // it from a reader that stops at the first null. The join does not compare names, so keeping
    // them unique is up to the tables.
    const char* name;
    // One string with its own line breaks; the tables build it from adjacent literals, each of
    // which has to end in \n where the printed text is to break. It is null in the terminating
    // entry.
    const char* usage; // printed by `vmprobe NAME --help`
    // Since the name takes slot 0, the subcommand's own arguments start at argv[1]: for `vmprobe
    // eigen FILE`, argv[0] is "eigen" and argv[1] is FILE. The pointer is null in the terminating
    // entry, so the name has to be tested before a call is made through it.
    int (*run)(int argc, char** argv); // argv[0] is the subcommand name
};

// The registered subcommands, terminated by an entry with a null name.
const ProbeCommand* probeCommands();

// These declarations let a table take the address of a function that is defined in another source
// file. Declaring a function does not make it callable from the command line; an entry in one of
// the joined tables does that. The signature has to match ProbeCommand::run exactly, because
// pointers to functions of different types do not convert to each other.
int runHash(int argc, char** argv);
int runModelFormats(int argc, char** argv);
int runModelExport(int argc, char** argv);
int runAddImages(int argc, char** argv);
int runRigAssign(int argc, char** argv);
int runRigDump(int argc, char** argv);
int runHelpSearch(int argc, char** argv);
int runProject(int argc, char** argv);
int runPool(int argc, char** argv);
int runMeshStats(int argc, char** argv);
int runRaster(int argc, char** argv);
int runBoxView(int argc, char** argv);
int runPropsetWrite(int argc, char** argv);
int runPropsetRead(int argc, char** argv);

int runCameraProject(int argc, char** argv);
int runCameraRay(int argc, char** argv);
int runUndistort(int argc, char** argv);
int runUndistortWrite(int argc, char** argv);
int runCameraSource(int argc, char** argv);

int runKeyedWrite(int argc, char** argv);
int runKeyedRead(int argc, char** argv);

int runCompress(int argc, char** argv);
int runDecompress(int argc, char** argv);

int runImageConvert(int argc, char** argv);
int runImageInfo(int argc, char** argv);
int runImageInput(int argc, char** argv);
int runImageCodecs(int argc, char** argv);
int runPanoSize(int argc, char** argv);
int runPanoCut(int argc, char** argv);
int runDzbmTile(int argc, char** argv);
int runPyramid(int argc, char** argv);
int runTileRender(int argc, char** argv);
int runLoaderGet(int argc, char** argv);
int runImageRaw(int argc, char** argv);
int runImageWriteRaw(int argc, char** argv);

int runCsTransform(int argc, char** argv);
int runSensorLoad(int argc, char** argv);

int runIdSet(int argc, char** argv);

int runTemplate(int argc, char** argv);

int runPixelDraw(int argc, char** argv);

int runComponentWrite(int argc, char** argv);
int runComponentDump(int argc, char** argv);
int runComponentCopy(int argc, char** argv);

int runContext(int argc, char** argv);
int runDiskCache(int argc, char** argv);
int runModelStore(int argc, char** argv);
int runModelParts(int argc, char** argv);
int runBlockCache(int argc, char** argv);
int runUvMap(int argc, char** argv);
int runTexelSet(int argc, char** argv);
int runUnwrapCharts(int argc, char** argv);
int runUvOverlap(int argc, char** argv);
int runUnwrap(int argc, char** argv);
int runModelOp(int argc, char** argv);
int runPointSample(int argc, char** argv);
int runFlyRender(int argc, char** argv);
int runModelSelect(int argc, char** argv);
int runModelMeasure(int argc, char** argv);
int runTypicalDepth(int argc, char** argv);

int runFuseRead(int argc, char** argv);
int runTetra(int argc, char** argv);
int runPartCut(int argc, char** argv);
int runMeshParts(int argc, char** argv);
int runMeshCut(int argc, char** argv);
int runBlockPartition(int argc, char** argv);
int runAtlasBlocks(int argc, char** argv);
int runLensWindow(int argc, char** argv);
int runFuse(int argc, char** argv);
int runRegion(int argc, char** argv);
int runPartList(int argc, char** argv);
int runPartPoints(int argc, char** argv);
int runProjectState(int argc, char** argv);
int runSceneScript(int argc, char** argv);
int runGlInfo(int argc, char** argv);
int runGlShot(int argc, char** argv);
int runGlPick(int argc, char** argv);
int runCrash(int argc, char** argv);

int runSettingsDefaults(int argc, char** argv);

// The blank-line groups here do not mirror the tables. This function and runDraws, for example,
// are registered in kAlignmentCommands between the ba- and sfm- entries, so search for the
// function name to find the entry that belongs to it.
int runNumeric(int argc, char** argv);
// According to its usage text a draw that ends in "fail" still exits 0, so a script has to read
// the printed word and not just the exit status. The results depend on the seed, which is set on
// the calling thread's generator before the task runs.
int runDraws(int argc, char** argv);
int runSettingsMigrate(int argc, char** argv);

int runProgress(int argc, char** argv);
int runJob(int argc, char** argv);

// Takes its cases from standard input, as ba-reweight and ba-kernel do, whereas ba-run, ba-pair
// and ba-poseset are given a file name.
int runBaLens(int argc, char** argv);

int runLspDump(int argc, char** argv);
int runDepthSamples(int argc, char** argv);
int runScanInputs(int argc, char** argv);
// One function serves the three forms write, dump and resave, which the word after the subcommand
// name tells apart. Its usage text sets its file kind apart from the one that runAlign saves with
// --out: that one lacks the run extension and is refused here.
int runAlignComponent(int argc, char** argv);
int runFeatureArray(int argc, char** argv);
int runRasterGrid(int argc, char** argv);
int runImageSource(int argc, char** argv);
int runDetect(int argc, char** argv);
int runMatchDescriptors(int argc, char** argv);
// Registered under the shorter name "match", not "match-images". It runs on image files, while
// runMatchDescriptors makes up its own descriptors from a seed and needs no input file.
int runMatchImages(int argc, char** argv);
int runFeatures(int argc, char** argv);
int runBackgroundDetect(int argc, char** argv);
int runGpuDevices(int argc, char** argv);
int runGpuRuntime(int argc, char** argv);
int runDepthInputs(int argc, char** argv);
int runDepthScore(int argc, char** argv);
int runDepthView(int argc, char** argv);
int runDepthMaps(int argc, char** argv);
int runDepthPasses(int argc, char** argv);
int runMvsFront(int argc, char** argv);
int runModelCalc(int argc, char** argv);
int runDepthStage(int argc, char** argv);
int runGpuImage(int argc, char** argv);
int runWorklist(int argc, char** argv);
int runBaReweight(int argc, char** argv);
int runBaBlocksys(int argc, char** argv);
// The refined problem is written in the same format as the one read, with %.17g, which is enough
// digits for a double to survive the trip through text. An output file can therefore serve as the
// input of another run.
int runBaRun(int argc, char** argv);
int runBaPair(int argc, char** argv);
int runBaPoseSet(int argc, char** argv);
int runBaKernel(int argc, char** argv);
int runTriangulate(int argc, char** argv);
int runPairFilter(int argc, char** argv);
int runLinkTracks(int argc, char** argv);
int runSfmStages(int argc, char** argv);
int runSfmRegister(int argc, char** argv);
int runSfmGeoref(int argc, char** argv);
int runSfmRoundtrip(int argc, char** argv);

// The KEY=TYPE:VALUE form described for this subcommand is also the one that sfm-load, match and
// the --set option of align refer to in their usage texts, so a change to the form concerns all
// four.
int runSfmSettings(int argc, char** argv);
int runSfmLoad(int argc, char** argv);
int runSfmRunTrace(int argc, char** argv);
// Follows the same convention for bad input as numeric and gp-solve: an unreadable line prints
// "error" in its place, the other lines are still answered and the exit status is 1. Blank lines
// give no output, so answers pair up with the non-blank input lines. The ba- readers differ: they
// report the line on standard error and exit 2.
int runEigen(int argc, char** argv);
int runGpSolve(int argc, char** argv);
int runPairEstimate(int argc, char** argv);
int runPoseEstimate(int argc, char** argv);
int runRayAlign(int argc, char** argv);
int runFocalFromF(int argc, char** argv);

int runGroundFrame(int argc, char** argv);
// The usage text of this subcommand defines how a component file is loaded over a folder of
// images, and those of cp-triangulate and standalone point back to it instead of repeating the
// rule.
int runSfmExtent(int argc, char** argv);
int runAlign(int argc, char** argv);
int runCpTriangulate(int argc, char** argv);
int runStandalone(int argc, char** argv);
// Its usage text takes a whole camera-model code and uses the low byte as the source distortion:
// 0x105 gives 5, which fit accepts, while a low byte of 6 is above the limit of 5 and exits 1. The
// target of fit is a bare index and not a code.
int runDistortion(int argc, char** argv);
// Unlike runDistortion, both the source and the target are distortion indices from 0 to 5 here,
// and the calibration comes as separate arguments instead of one comma-separated list.
int runDistortionConvert(int argc, char** argv);

// As with resolve-missing, exit status 0 means that the work ran, not that it succeeded: a list
// that cannot be read shows up as an "error 0x..." line in the output.
int runImageList(int argc, char** argv);
int runResolveMissing(int argc, char** argv);
int runProjectFile(int argc, char** argv);
int runModelDoc(int argc, char** argv);
int runProjectModel(int argc, char** argv);
int runComponentMetadata(int argc, char** argv);
int runReconRegion(int argc, char** argv);
int runOrthoDoc(int argc, char** argv);
int runOrthoFixture(int argc, char** argv);
int runOrthoRead(int argc, char** argv);
int runOrthoSampler(int argc, char** argv);
int runRegionFile(int argc, char** argv);
int runOrthoFrame(int argc, char** argv);
int runOrthoParams(int argc, char** argv);
int runModelScene(int argc, char** argv);

int runZipWrite(int argc, char** argv);
int runJsonRead(int argc, char** argv);
int runDegree(int argc, char** argv);
int runDelimited(int argc, char** argv);
int runFolderSearch(int argc, char** argv);

int runHttp(int argc, char** argv);
int runSensorQuery(int argc, char** argv);
int runCrashUpload(int argc, char** argv);
int runDstaKey(int argc, char** argv);
int runSettingsStore(int argc, char** argv);
int runUpdateCheck(int argc, char** argv);

} // namespace vmprobe
