// Entry point of the Veldmark program: -help describes the build; any
// other command line runs as a batch without a window (the desktop window
// arrives with the application shell).
#include "applications/app/program/headless_program.h"
#include "platform/wide_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Hybrid-graphics drivers read this exported value and run the program's GPU
// work on the discrete device; elsewhere it means nothing.
extern "C" {
// C linkage keeps the symbol name unmangled, default visibility lets it be exported even when the
// build hides symbols by default, and gnu::used makes the compiler emit it although nothing in
// this file reads it. A driver looks the value up by its exact name, so renaming it, making it
// static or moving it into a namespace without C linkage would break the lookup.
[[gnu::visibility("default"), gnu::used]] std::int32_t NvOptimusEnablementCuda = 1;
}

namespace {

// What this build does, one line group per library group under
// applications/ (a test checks that every group is named here).
constexpr const char* kUsage =
    "Veldmark 0.1 - photogrammetry from photographs and laser scans\n"
    "usage: Veldmark -help\n"
    "       Veldmark [project.vmproj] [-keyword [arguments]]...\n"
    "\n"
    "A command line other than -help runs as a batch without a window, one\n"
    "keyword after another: set NAME=VALUE, add IMAGE..., addFolder FOLDER,\n"
    "load PROJECT, save PROJECT, newScene, align, draft,\n"
    "selectMaximalComponent, minComponentSize N, disableOnlineCommunication,\n"
    "quit (implied at the end). Other keywords answer \"not implemented\".\n"
    "Exit status: 0 done, 1 bad command line, 2 a failed step or job; the run's\n"
    "log is Veldmark.log in the temporary folder.\n"
    "\n"
    "This build holds the tested libraries underneath the pipeline:\n"
    "  core      object model and result codes, strings, containers, tasks with\n"
    "            undo, worker pools, property sets, streams (file, memory,\n"
    "            compressed), XML, message templates, project entities and data\n"
    "            files, selections, small matrix and camera algebra, mesh geometry\n"
    "            and normals, the box split tree, the software triangle rasteriser\n"
    "            with its passes\n"
    "  coordsys  coordinate systems over PROJ\n"
    "  numerics  reproducible random samples of correspondences, polynomial\n"
    "            roots, singular value decompositions and null spaces, small\n"
    "            3 x 3 algebra, symmetric solves, planar Delaunay triangulation\n"
    "  imaging   JPEG, PNG, TIFF and BMP codecs with EXIF, GPS and XMP metadata;\n"
    "            camera models and lens projection, distortion-model conversion,\n"
    "            undistorted image sources and output, named images, camera image\n"
    "            sources and providers, raster images, the sensor database, image\n"
    "            inputs with their metadata cache, the disk cache of derived data,\n"
    "            laser-scan face files with their point and raster grids and the\n"
    "            laser-scan inputs of the \"Point clouds\" rig,\n"
    "            image-file sources, image lists and the missing-image resolver\n"
    "  document  reconstruction components and their binary stream, alignment\n"
    "            components with their feature data, the model document with its\n"
    "            data files and scene content, the ortho document, the stored\n"
    "            model: container, model objects, part meshes, colours, texture\n"
    "            maps and the texture page table\n"
    "  bundle    the bundle adjuster's camera-model descriptors for every model\n"
    "            code, lens models with exact derivatives, robust reweighting,\n"
    "            pose Jacobians and camera steps, the block-sparse reduced camera\n"
    "            system and its damped conjugate-gradient solve, the adjuster with\n"
    "            its point, camera and pose-set refiners, observation kernels of\n"
    "            the focal-only, division, principal-point, Brown and full pinhole\n"
    "            models and the full-K Brown model, camera priors, equal-parameter\n"
    "            ties and camera-pair constraints\n"
    "  alignment two-view, seed and absolute-orientation estimators, robust\n"
    "            pose and ray alignment, ground frame and point extent, the\n"
    "            scale-space feature detector, the feature detector with its cache\n"
    "            and background detection, the alignment front end with its\n"
    "            settings and align run, the engine object, bundle-adjustment\n"
    "            problem building, robust point triangulation, the camera-pair\n"
    "            match filter and pair geometry, feature tracks, the loading of\n"
    "            inputs into the engine, descriptor matching and the matching pass,\n"
    "            rigs, ground control, pose-prior groups, absolute orientation and\n"
    "            georeferencing, import of earlier run components, resection and\n"
    "            refinement of a new image, two-view seeds, component adjustment,\n"
    "            repair and splitting, the registration loop and component merges,\n"
    "            finalisation and written components, the ground-control re-run,\n"
    "            control-point placing and standalone components\n"
    "  mvs       GPU devices of the depth-map stage over the project's CUDA-shaped\n"
    "            layer (its backend runs kernels on the processor): selection,\n"
    "            reset, result codes, error check, streams, device-memory\n"
    "            accounting; depth-map camera records, work list, camera tables,\n"
    "            image upload, patch similarity, hypothesis volumes, scoring and\n"
    "            propagation sweeps, filtering, the propagation schedule and the\n"
    "            tiled depth estimation of one view, neighbour filter and merge\n"
    "            passes, image masks and GPU image operations, tie-point depth\n"
    "            priors, the neighbourhood cache and pipeline, the per-view depth\n"
    "            map with its stored result, neighbour selection, visibility grids\n"
    "            and adaptive tiling of the depth-map plan; depth samples, sample\n"
    "            fusion, the region's parts and their seams, Delaunay\n"
    "            tetrahedralisation, camera ray votes and the surface cut, part\n"
    "            smoothing and output, the model calculation in its four modes and\n"
    "            vertex colouring from the photographs\n"
    "  mesh      out-of-core operations on models stored as parts: the model\n"
    "            processor, the seam vertex registry and hole collectors, part\n"
    "            adjacency and group lists, joining parts into one mesh, topology\n"
    "            tests\n"
    "  app       the application context (task queues, threads, timers, events,\n"
    "            components, selection, project state), settings, program folders,\n"
    "            the progress tracker and log file, undoable commands and jobs,\n"
    "            notifications, the Import Selection command, the project file\n"
    "            (inputs, coordinate systems, rigs, components, named documents)\n"
    "            with a safe save, the two-phase open and the OpenScene command;\n"
    "            the command-line batch and its keywords, the add-images task\n"
    "            (lists, folders, shared metadata, calibration groups), GPS\n"
    "            ignore with undo, the alignment job and scene selection\n"
    "\n"
    "It aligns photographs from the command line (-addFolder DIR -align); it\n"
    "does not yet run the model calculation from a project or export, and has\n"
    "no desktop window.\n";

} // namespace

// Goes over the arguments twice: the first pass only looks for the help request, the second
// converts them for the batch. The exit status is 0 after help and otherwise whatever
// runHeadlessProgram returned, so the meanings listed in kUsage have to stay in step with that
// function.
int main(int argc, char** argv)
{
    // The whole command line is searched before anything runs, so a help request wins wherever it
    // stands: "Veldmark a.vmproj -align -help" prints the text and aligns nothing. This also holds
    // where the word was meant as the argument of another keyword. The search starts at 1 because
    // argv[0] conventionally holds the program name.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An empty argument has the terminating null as its first character, so the prefix test
        // fails and strcmp never gets a pointer past the end of the string. The match is exact and
        // case-sensitive: "-help" and "/help" leave "help" and match, while "--help" leaves
        // "-help" and "-Help" leaves "Help", so both go on to the batch as ordinary parameters.
        if ((arg[0] == '-' || arg[0] == '/') && std::strcmp(arg + 1, "help") == 0) {
            // Help that was asked for is the program's result and goes to standard output, where
            // it can be piped. fputs adds no newline, so kUsage has to end with its own.
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Leaves out the program name, so parameters[0] is argv[1]. With no arguments the vector stays
    // empty and is still handed to the batch.
    std::vector<std::u16string> parameters;
    // Order and count are kept, empty arguments included, because a keyword is followed by its own
    // arguments. For "Veldmark p.vmproj -add a.jpg" argc is 4 and three entries result.
    for (int i = 1; i < argc; ++i)
        parameters.push_back(vm::utf8ToUtf16(argv[i]));
    // Kept in a variable because it is needed twice, to decide on the usage text and as the exit
    // status.
    const int status = vm::runHeadlessProgram(parameters);
    // Only a bad command line brings up the usage text; after a failed step or job, status 2, the
    // long text would bury the messages about the failure. It goes to standard error so that
    // redirected output stays free of it.
    if (status == 1)
        std::fputs(kUsage, stderr);
    // The status is passed on unchanged, also after the usage text, so a calling script can tell 1
    // from 2. POSIX systems hand only the low eight bits to a waiting parent, so new codes should
    // stay between 0 and 255; 256 would read as 0, which means done.
    return status;
}
