// `vmprobe model-op close-holes MODEL CACHEDIR [--put CODE {GUID} SUB FILE]...
// --max N [--commit OUT] [--ply OUT.ply]`: closes the holes of a stored
// model through the model calculation's entry (whole model, no selection)
// and prints the result, the corrupted-part count and the new model's
// counts; the new model block and its entries, and the model joined as a
// PLY file, on request. The model is opened as `model-parts` opens it.
// `clean` renumbers the keys, repairs non-manifold places and closes small
// holes, into a new model or (`--in-place`) into the source. `--select
// ROWS` (vertex rows as `model-select` writes them) makes crop, remove,
// post-step, close-holes and simplify work on the selected region only.
#include "applications/core/text/guid_text.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/checks/integrity_check.h"
#include "applications/mesh/checks/topology_check.h"
#include "applications/mesh/clean/clean_model.h"
#include "applications/mesh/operations/model_operations.h"
#include "applications/mesh/recut/recut_model.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/region/region_crop.h"
#include "applications/mesh/simplify/simplify_groups.h"
#include "applications/mesh/simplify/simplify_model.h"
#include "applications/mesh/smoothing/mesh_smoothing.h"
#include "tools/vmprobe/probe_arguments.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_selection_rows.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The parsed command line. The char pointers point into argv and are not owned; null means the
// option was absent. The have flags exist for numbers where 0 is a valid input and can't serve as
// "absent".
struct Options {
    std::string operation;
    const char* model = nullptr;
    const char* cache = nullptr;
    const char* commit = nullptr;
    const char* ply = nullptr;
    const char* select = nullptr;
    std::int32_t maximum = 0;
    bool haveMaximum = false;
    std::uint64_t target = 0;
    bool haveTarget = false;
    bool repair = false;
    bool inPlace = false;
    vm::SimplificationParams simplify;
    // Empty braces zero the parameters, so post-step options left out reach the operation as
    // zeros.
    vm::ModelPostStepParams post{};
    bool haveShade = false;
    std::vector<ModelPut> puts;
};

// Since empty text is refused up front, testing *end is enough to catch "abc" as well as "12x".
// errno catches numbers too large for long long, and the range test those that don't fit 32 bits.
// *out is set only on success.
bool parseI32(const char* text, std::int32_t* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (*end || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// Goes through the signed parser, so the accepted range is 0 to 2147483647; "3000000000" is
// refused although it would fit the type.
bool parseU32(const char* text, std::uint32_t* out)
{
    std::int32_t v = 0;
    if (!parseI32(text, &v) || v < 0)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// The first character must be a digit because strtoull accepts a minus sign and wraps: "-1" would
// come back as 18446744073709551615 without an error. The same test refuses an empty string, a
// leading space and a plus sign.
bool parseU64(const char* text, std::uint64_t* out)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || errno)
        return false;
    *out = v;
    return true;
}

// Works in two stages: the loop stores options, tying most of them to the operation they belong
// to, and the tests at the end check that the operation has what it needs. False means bad
// arguments, and o may then be partly filled.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 4)
        return false;
    o.operation = argv[1];
    // A new operation has to be added here as well as in run(), whose last branch treats any name
    // it has not matched as close-holes.
    if (o.operation != "close-holes" && o.operation != "estimate" && o.operation != "simplify" &&
        o.operation != "recut" && o.operation != "topology" && o.operation != "integrity" && o.operation != "clean" &&
        o.operation != "crop" && o.operation != "remove" && o.operation != "post-step")
        return false;
    o.model = argv[2];
    o.cache = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, o.puts))
                return false;
        } else if (option == "--max" && i + 1 < argc) {
            if (!parseI32(argv[++i], &o.maximum))
                return false;
            o.haveMaximum = true;
        } else if (option == "--target" && i + 1 < argc && o.operation == "estimate") {
            if (!parseU64(argv[++i], &o.target))
                return false;
            o.haveTarget = true;
        } else if (o.operation == "simplify" && option == "--rel" && i + 1 < argc) {
            if (!parseDoubleArgument(argv[++i], &o.simplify.relative))
                return false;
        } else if (o.operation == "simplify" && option == "--abs" && i + 1 < argc) {
            if (!parseU64(argv[++i], &o.simplify.absolute))
                return false;
        } else if (o.operation == "simplify" && option == "--min-edge" && i + 1 < argc) {
            // Zero is allowed and a negative length is not; the value has already been stored when
            // the sign is tested, which does no harm because false ends the command.
            if (!parseDoubleArgument(argv[++i], &o.simplify.edgeLengthLimit) || o.simplify.edgeLengthLimit < 0)
                return false;
        } else if (o.operation == "simplify" && option == "--preserve" && i + 1 < argc) {
            // Compared as text, so "01" or "true" is refused where a numeric parse might let it
            // through.
            const std::string v = argv[++i];
            if (v != "0" && v != "1")
                return false;
            o.simplify.preserveParts = v == "1" ? 1 : 0;
        } else if (option == "--repair" && o.operation == "integrity") {
            o.repair = true;
        } else if (o.operation == "clean" && option == "--in-place") {
            o.inPlace = true;
        } else if (o.operation == "post-step" && option == "--order" && i + 1 < argc) {
            if (!parseU32(argv[++i], &o.post.order))
                return false;
        } else if (o.operation == "post-step" && option == "--filter" && i + 1 < argc) {
            if (!parseU32(argv[++i], &o.post.filter))
                return false;
        } else if (o.operation == "post-step" && option == "--weight" && i + 1 < argc) {
            double w = 0;
            if (!parseDoubleArgument(argv[++i], &w))
                return false;
            // Parsed as double by the shared helper and then narrowed to the float the parameters
            // hold.
            o.post.weight = static_cast<float>(w);
        } else if (o.operation == "post-step" && option == "--iterations" && i + 1 < argc) {
            std::int32_t n = 0;
            if (!parseI32(argv[++i], &n))
                return false;
            // The number typed is a setting, not the iteration count itself; the smoothing code
            // converts it.
            o.post.iterations = vm::smoothingIterationsFromSetting(n);
        } else if (o.operation == "post-step" && option == "--shade" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v != "0" && v != "1")
                return false;
            o.post.shading = v == "1" ? 1 : 0;
            // Remembered separately because shading 0 is a valid choice, and post-step insists
            // that the choice is made explicitly.
            o.haveShade = true;
        } else if (o.operation == "post-step" && option == "--base" && i + 3 < argc) {
            // The bound i + 3 < argc guarantees three values, so the loop can advance i without
            // checking again. The fourth component is fixed at 255, whereas the light vectors
            // below use 0.
            double c[3];
            for (double& x : c)
                if (!parseDoubleArgument(argv[++i], &x))
                    return false;
            o.post.baseColour = vm::Float4{float(c[0]), float(c[1]), float(c[2]), 255};
        } else if (o.operation == "post-step" && option == "--light" && i + 6 < argc) {
            // Six numbers describe one light, stored in slot 0: "--light 0 0 1 200 200 200" gives
            // direction (0, 0, 1) and colour (200, 200, 200).
            double c[6];
            for (double& x : c)
                if (!parseDoubleArgument(argv[++i], &x))
                    return false;
            o.post.lightDirections[0] = vm::Float4{float(c[0]), float(c[1]), float(c[2]), 0};
            o.post.lightColours[0] = vm::Float4{float(c[3]), float(c[4]), float(c[5]), 0};
        } else if ((o.operation == "crop" || o.operation == "remove" || o.operation == "post-step" ||
                    o.operation == "close-holes" || o.operation == "simplify") &&
                   option == "--select" && i + 1 < argc) {
            o.select = argv[++i];
        } else if (option == "--commit" && i + 1 < argc) {
            o.commit = argv[++i];
        } else if (option == "--ply" && i + 1 < argc) {
            o.ply = argv[++i];
        } else {
            // Also reached by an option that belongs to another operation, such as --target with
            // simplify, and by one whose value is missing.
            return false;
        }
    }
    // An integrity check produces a model to write only when it repairs, so --commit without
    // --repair is refused.
    if (o.operation == "integrity")
        return !o.commit || o.repair;
    // run() hands the selection to crop and remove without testing it, and relies on this rule to
    // have a file to read it from.
    if (o.operation == "crop" || o.operation == "remove")
        return o.select != nullptr;
    if (o.operation == "post-step")
        return o.haveShade;
    if (o.operation == "simplify" || o.operation == "recut" || o.operation == "topology" || o.operation == "clean")
        return true;
    // Just estimate and close-holes are left at this point: the first needs --target, the second
    // --max.
    return o.operation == "estimate" ? o.haveTarget : o.haveMaximum;
}

int runEstimate(const Options& o)
{
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    // Both outputs get defined values first and are printed only if the estimate succeeded, while
    // the result line appears either way.
    std::uint8_t fits = 0;
    std::uint32_t largest = 0;
    if (SUCCEEDED(hr))
        hr = vm::estimateSimplifyMemory(model.get(), o.target, &fits, &largest);
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    if (SUCCEEDED(hr))
        std::printf("fits %u largest %" PRIu32 "\n", fits, largest);
    // The model goes before the cache it was opened with, as in the other operations here. Closing
    // is skipped if opening never produced a cache, and its result does not change the exit code.
    model.reset();
    if (cache)
        (void)cache->close();
    return FAILED(hr) ? 1 : 0;
}

int runTopology(const Options& o)
{
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    // Zeroed before the check; after a failure the fields are not printed, so zeros can't be
    // mistaken for a model without defects.
    vm::TopologyCheckResult r{};
    if (SUCCEEDED(hr))
        hr = vm::checkTopology(model.get(), nullptr, &r);
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    if (SUCCEEDED(hr))
        std::printf("topology nme %u nmv %u keys %u isolated %u merged %u cnme %u cnmv %u ckeys %u cisolated %u "
                    "holes %u largest %u\n",
                    r.partsWithNonManifoldEdges, r.partsWithNonManifoldVertices, r.partsWithNonUniqueKeys,
                    r.partsWithIsolatedVertices, r.mergedChecked, r.containsNonManifoldEdges,
                    r.containsNonManifoldVertices, r.containsNonUniqueKeys, r.containsIsolatedVertices, r.holeCount,
                    r.largestHoleSize);
    model.reset();
    if (cache)
        (void)cache->close();
    return FAILED(hr) ? 1 : 0;
}

// Base (20, 20, 20) and one light along +z of (200, 200, 200).
vm::RepairShading repairShading()
{
    // Zeroed first so that any light slots other than 0 contribute no direction or colour.
    vm::RepairShading s{};
    s.ambient = vm::Float4{20, 20, 20, 0};
    s.directions[0] = vm::Float4{0, 0, 1, 0};
    s.colours[0] = vm::Float4{200, 200, 200, 0};
    return s;
}

int runIntegrity(const Options& o)
{
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    Holder<vm::IModelIntegrityCheck> check;
    // The check needs the shading even when nothing is repaired, because it is handed over at
    // creation, before createRepairedModel is called.
    if (SUCCEEDED(hr))
        hr = vm::createIntegrityCheck(check.put(), model.get(), repairShading(), nullptr);
    Holder<vm::IReconstruction> repaired;
    if (SUCCEEDED(hr) && o.repair)
        hr = check->createRepairedModel(nullptr, repaired.put());
    // One line covers opening, checking and the optional repair. If the repair fails, the counts
    // below are not printed, even though the check itself succeeded.
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    if (SUCCEEDED(hr)) {
        // The counts are reached through a pointer obtained from the check, so they are read
        // before check is reset below.
        const vm::IntegrityCounts* c = check->counts();
        std::printf("integrity geometry %u colours %u texture %u\n", c->geometry, c->colours, c->textureCoordinates);
    }
    // repaired is empty without --repair, and the command then ends after the counts.
    if (SUCCEEDED(hr) && repaired) {
        const vm::ReconstructionHeader* header = repaired->getHeader();
        std::printf("model parts %u triangles %" PRIu64 " vertices %" PRIu64 "\n", repaired->getModelCount(),
                    header->totalTriangles, header->totalVertices);
        if (o.commit) {
            // The lambda writes the model into the stream that writeFileSafely supplies. Its
            // result replaces hr, so a failed write also turns the exit code into 1.
            hr = writeFileSafely(o.commit, [&](IStream* stream) { return repaired->writeReconstruction(stream); });
            if (SUCCEEDED(hr))
                printModelEntries(cache.get(), repaired.get());
            else
                std::printf("output 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        }
    }
    // Objects are let go in the reverse order of their creation, with the cache last.
    repaired.reset();
    check.reset();
    model.reset();
    if (cache)
        (void)cache->close();
    return FAILED(hr) ? 1 : 0;
}

int run(const Options& o)
{
    // These three operations report figures in their own format and open the model themselves, so
    // they branch off before anything is opened here.
    if (o.operation == "estimate")
        return runEstimate(o);
    if (o.operation == "topology")
        return runTopology(o);
    if (o.operation == "integrity")
        return runIntegrity(o);
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    // Receives the resulting model whichever operation ran, which lets the printing and writing
    // below be shared.
    Holder<vm::IReconstruction> closed;
    // Crop, remove and post-step have no such output, so for them the line below prints this 0.
    std::uint32_t corrupted = 0;
    // The vertex rows of --select, read for every operation that takes them.
    Holder<vm::ISelectionSet> selection;
    // Reading the rows needs the opened model. A failure here is carried in hr and skips the
    // operation.
    if (SUCCEEDED(hr) && o.select)
        hr = readRows(o.select, model.get(), selection);
    // The empty branch keeps the earlier failure code: without it, the chain would run an
    // operation on a missing model or selection and overwrite hr.
    if (FAILED(hr)) {
    } else if (o.operation == "simplify" && selection)
        hr = vm::simplifySelection(model.get(), o.simplify, selection.get(), nullptr, closed.put(), &corrupted);
    else if (o.operation == "simplify")
        hr = vm::simplifyModel(model.get(), o.simplify, closed.put(), &corrupted);
    else if (o.operation == "crop" || o.operation == "remove") {
        // Both calls take the same rows and differ in what becomes of them: crop works towards the
        // selection, remove drops the selected triangles.
        hr = o.operation == "crop" ? vm::cropToSelection(model.get(), selection.get(), nullptr, closed.put())
                                   : vm::removeSelectedTriangles(model.get(), selection.get(), nullptr, closed.put());
    } else if (o.operation == "post-step" && selection) {
        hr = vm::runPostStepOnSelection(model.get(), &o.post, selection.get(), nullptr, closed.put());
    } else if (o.operation == "post-step") {
        hr = vm::runPostStepOnModel(model.get(), &o.post, nullptr, closed.put());
    } else if (o.operation == "recut")
        hr = vm::recutModel(model.get(), nullptr, closed.put(), &corrupted);
    else if (o.operation == "clean" && o.inPlace) {
        // The source itself changes and is what gets written.
        hr = vm::cleanModelInPlace(model.get(), nullptr, &corrupted);
        // Makes the changed source the result as well, so it passes through the same printing and
        // writing as a new model. Both holders then refer to one object and are reset separately
        // below.
        if (SUCCEEDED(hr))
            closed = model;
    } else if (o.operation == "clean")
        hr = vm::cleanModelToNew(model.get(), nullptr, closed.put(), &corrupted);
    else
        hr = vm::closeModelHoles(o.maximum, model.get(), selection.get(), nullptr, closed.put(), &corrupted);
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    // A success code does not guarantee a model. Turning that case into a failure keeps the code
    // below from reading a header through an empty holder and makes the exit code 1; the result
    // line already printed still shows the operation's own code.
    if (SUCCEEDED(hr) && !closed)
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        std::printf("corrupted %u\n", corrupted);
        const vm::ReconstructionHeader* header = closed->getHeader();
        std::printf("model parts %u triangles %" PRIu64 " vertices %" PRIu64 "\n", closed->getModelCount(),
                    header->totalTriangles, header->totalVertices);
        if (o.commit) {
            // Written first, and the entries are listed only after the write succeeded. The
            // listing needs the cache, which is therefore still open here.
            hr = writeFileSafely(o.commit, [&](IStream* stream) { return closed->writeReconstruction(stream); });
            if (SUCCEEDED(hr))
                printModelEntries(cache.get(), closed.get());
        }
        // Skipped if the commit failed, and for a model with no parts, which has nothing to join.
        // An empty result with --ply is thus still a success, but no PLY file is written.
        if (SUCCEEDED(hr) && o.ply && closed->getModelCount() > 0)
            hr = writeJoinedModelPly(closed.get(), o.ply);
        // Tells a failed write apart from a failed operation: the result line above then shows
        // success and this one the write's code.
        if (FAILED(hr))
            std::printf("output 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    }
    // The result and the selection are dropped before the source model, and all three before the
    // cache is closed. The sequence also runs after a failure, where some of the holders may be
    // empty.
    closed.reset();
    selection.reset();
    model.reset();
    if (cache)
        (void)cache->close();
    return FAILED(hr) ? 1 : 0;
}

} // namespace

int runModelOp(int argc, char** argv)
{
    // Exit code 2 is for bad arguments, found before any file is opened; 0 and 1 come from run().
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "vmprobe model-op: bad arguments (see vmprobe model-op --help)\n");
        return 2;
    }
    const int code = run(o);
    // Pushes the buffered results out before returning, so they don't depend on how the caller
    // ends the process.
    std::fflush(stdout);
    return code;
}

} // namespace vmprobe
