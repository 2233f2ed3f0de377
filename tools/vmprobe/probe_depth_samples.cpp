// `vmprobe depth-samples build RESULTS --out FILE` and `depth-samples load
// FILE RESULTS`: builds the depth-sample object over stored depth results
// (or loads a stored one over them), so that the tree, its stored form and
// the checks of a damaged block can be compared with an independent reader.
//
// RESULTS holds NAME.tbth (the stored block grid of a view) and optionally
// NAME.tbdm (its depth map), taken in name order.
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/samples/depth_result.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_samples.h"
#include "tools/vmprobe/probe_depth_views.h"
#include "tools/vmprobe/probe_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

constexpr const char* kUsage = "usage: vmprobe depth-samples build RESULTS --out FILE [--pieces TEXT]\n"
                               "       vmprobe depth-samples load FILE RESULTS\n";

// Gives the exit status 2, so that callers can return it directly and bad usage stays distinct
// from a failed run, which gives 1.
int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// For failures of building or loading the object itself: the code goes to stdout as the command's
// result. Failures to write a file go through reportFailure instead.
int result(HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

// The views of RESULTS in name order, each with its NAME.tbdm when there is
// one; false (reported) on any failure.
bool readViews(const char* folder, DepthViews& views)
{
    // The callback runs once per view with its path less the extension, and a false from it makes
    // the whole read fail.
    return readDepthViews("depth-samples", folder, views, [](const std::string& base, vm::IDepthResult* view) {
        const std::string map = base + ".tbdm";
        // With the error code argument, exists() does not throw; a path that cannot be checked
        // reads as absent, and the view then simply goes without a depth map.
        std::error_code error;
        if (!std::filesystem::exists(map, error))
            return true;
        vm::Holder<IStream> mapStream;
        if (!openForReading(map.c_str(), mapStream))
            return false;
        vm::Holder<vm::IRasterGrid> samples;
        HRESULT hr = vm::readRasterGrid(samples.put(), mapStream.get());
        if (SUCCEEDED(hr))
            hr = view->setSampleGrid(samples.get());
        if (FAILED(hr)) {
            reportFailure("reading", map.c_str(), hr);
            return false;
        }
        return true;
    });
}

void printSummary(vm::IDepthSampleSource* object)
{
    // Pieces are summed over the blocks and samples over the leaves, in 64 bits so that the totals
    // may pass what a 32-bit count holds.
    std::uint64_t pieces = 0, samples = 0;
    for (std::uint32_t b = 0; b < object->getBlockCount(); ++b)
        pieces += object->getBlock(b)->pieceCount;
    for (std::uint32_t l = 0; l < object->getLeafCount(); ++l)
        samples += object->getLeaf(l)->sampleCount;
    std::printf("leaves %u nodes %u blocks %u pieces %" PRIu64 " samples %" PRIu64 "\n", object->getLeafCount(),
                object->getNodeCount(), object->getBlockCount(), pieces, samples);
}

// Treats a short write as a failure. The length is narrowed to 32 bits, so the text of one call
// has to stay below 4 GiB; writeDepthSamplePieces passes the text of one data object at a time.
HRESULT writeText(IStream* stream, const std::string& text)
{
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    return written == text.size() ? S_OK : E_FAIL;
}

} // namespace

HRESULT writeDepthSamplePieces(vm::IDepthSampleSource* object, const char* path)
{
    if (!object || !path)
        return E_INVALIDARG;
    // Any failure inside the callback is returned to writeFileSafely, so a listing that breaks off
    // at a later camera is answered as a failure and not as a shorter file.
    return writeFileSafely(path, [&](IStream* stream) -> HRESULT {
        // Enough for the longest line: four 32-bit numbers of up to 10 digits and two %.9g values
        // with their separators stay below 100 characters.
        char line[160];
        for (std::uint32_t i = 0; i < object->getCameraCount(); ++i) {
            const vm::DepthSampleCamera* camera = object->getCamera(i);
            vm::Holder<vm::IDepthResult> result;
            VM_RETURN_IF_FAILED(object->getDataObject(camera->key, result.put()));
            std::uint32_t w = 0, h = 0;
            const vm::DepthPiece* pieces = nullptr;
            VM_RETURN_IF_FAILED(result->getPieceGrid(&w, &h, &pieces));
            float pw = 0.0f, ph = 0.0f;
            result->getPieceSize(&pw, &ph);
            // Starts empty for each camera and gathers the header and all its pieces, so the
            // stream gets one write per data object and not one per line.
            std::string text;
            std::snprintf(line, sizeof line, "result %u %u %u %u %.9g %.9g\n", camera->key, camera->cameraIndex, w,
                          h, double(pw), double(ph));
            text += line;
            // The product is taken in 64 bits: a 65536 x 65536 grid would wrap to 0 in 32 bits and
            // list no pieces.
            for (std::uint64_t p = 0; p < std::uint64_t(w) * h; ++p) {
                // Nine significant digits are enough to get the same float back when the text is
                // read; 0.1f, for example, prints as 0.100000001.
                std::snprintf(line, sizeof line, "%.9g %.9g %u\n", double(pieces[p].minDepth),
                              double(pieces[p].maxDepth), pieces[p].count);
                text += line;
            }
            VM_RETURN_IF_FAILED(writeText(stream, text));
        }
        return S_OK;
    });
}

// Both modes read the views first, end with a filled `object` and print the same summary, so a
// built tree and a loaded one can be compared by that line.
int runDepthSamples(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const bool build = std::strcmp(argv[1], "build") == 0;
    const bool load = std::strcmp(argv[1], "load") == 0;
    const char* results = nullptr;
    const char* file = nullptr;
    const char* piecesFile = nullptr;
    // The arguments have fixed places: with the command name counted, build takes 5, or 7 with
    // --pieces. The count is tested first, so argv[3] and argv[5] are read only when they exist.
    // Note that build names RESULTS before FILE and load the other way round.
    if (build && (argc == 5 || (argc == 7 && std::strcmp(argv[5], "--pieces") == 0)) &&
        std::strcmp(argv[3], "--out") == 0) {
        results = argv[2];
        file = argv[4];
        piecesFile = argc == 7 ? argv[6] : nullptr;
    } else if (load && argc == 4) {
        file = argv[2];
        results = argv[3];
    } else {
        return usage();
    }
    // Declared before `object`, so it is destroyed after it and the views behind the raw pointers
    // outlast the object built over them.
    DepthViews views;
    if (!readViews(results, views))
        return 1;
    const auto count = static_cast<std::uint32_t>(views.raw.size());
    vm::Holder<vm::IDepthSampleSource> object;
    if (build) {
        HRESULT hr = vm::buildDepthSampleObject(object.put(), views.raw.data(), count, nullptr, nullptr);
        if (FAILED(hr))
            return result(hr);
        hr = writeFileSafely(file, [&](IStream* stream) { return object->writeDepthSamples(stream); });
        if (FAILED(hr)) {
            reportFailure("writing", file, hr);
            return 1;
        }
        // The listing comes after FILE is finished; if it fails, the exit status is 1 although
        // FILE has been written.
        if (piecesFile) {
            hr = writeDepthSamplePieces(object.get(), piecesFile);
            if (FAILED(hr)) {
                reportFailure("writing", piecesFile, hr);
                return 1;
            }
        }
    } else {
        vm::Holder<IStream> stream;
        if (!openForReading(file, stream))
            return 1;
        const HRESULT hr = vm::loadDepthSampleObject(object.put(), views.raw.data(), count, stream.get());
        if (FAILED(hr))
            return result(hr);
    }
    // Reached only when every step succeeded, so a printed summary also means that the files asked
    // for were written.
    printSummary(object.get());
    return 0;
}

} // namespace vmprobe
