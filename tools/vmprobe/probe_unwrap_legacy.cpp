// unwrap --legacy: the legacy unwrap of the model `unwrap` builds, which
// first gets one uniform grey page; prints the shares, the page list's and
// the model's page counts, checks the result for overlaps and writes the
// parts and every model page (also after a failure) as PNG files.

#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/charts/uv_overlap.h"
#include "applications/texturing/unwrap/legacy_unwrap.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_unwrap_model.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace vmprobe {

namespace {

// Builds a reconstruction in a scratch disk cache, runs the unwrap on it and reports the outcome
// on standard output. The helpers convert a float option, seed the model with a page, count its
// pages and write them out, and runUnwrapLegacy uses them in that order around the unwrap. Two
// results travel through the run: `hr` for building and unwrapping, `written` for the checks and
// files that follow; exit code 0 needs both to succeed. The model lives in the cache, so it is
// released before the cache is closed and its folder removed.
constexpr std::uint64_t kPageLayer = 0x100000000ull;

// The range is tested while the value is still a double, because converting one beyond the float
// range is undefined: 1e39 is refused, as FLT_MAX is about 3.4e38. A refused text leaves `out` as
// it was.
bool parseFloatOption(const char* text, float& out)
{
    double value = 0;
    if (!parseFiniteNumber(text, value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

HRESULT addGreyPage(vm::IReconstruction* model, std::uint32_t side)
{
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    vm::Holder<vm::ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    VM_RETURN_IF_FAILED(writer->addLayer(kPageLayer));
    vm::Holder<vm::IRasterImage> image;
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(image.put(), side, side));
    auto* pixels = static_cast<std::uint32_t*>(image->getPixels());
    // Counter and product are 64-bit because of large sides: 65536 squared is 4294967296, which
    // would wrap to 0 in 32 bits and fill nothing. The three colour bytes are equal, so their
    // order within the pixel does not matter.
    for (std::uint64_t k = 0; k < std::uint64_t{side} * side; ++k)
        pixels[k] = 0xFF808080u;
    return writer->storePage(0, 0, image.get());
}

// A table that cannot be had counts as 0 pages instead of an error, so the caller can print the
// number after a failed unwrap too.
std::uint32_t modelPageCount(vm::IReconstruction* model)
{
    vm::Holder<vm::ITexturePageTable> table;
    if (FAILED(model->getTexturePageTable(table.put())) || !table)
        return 0;
    return table->getPageCount();
}

// Stops at the first page that cannot be loaded or written; the files of earlier pages stay.
HRESULT writeTextures(const std::string& out, vm::IReconstruction* model)
{
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    for (std::uint32_t k = 0; k < table->getPageCount(); ++k) {
        vm::Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(table->loadPage(0, k, image.put()));
        const std::string name = out + "/texture_" + std::to_string(k) + ".png";
        VM_RETURN_IF_FAILED(writeFileSafely(name.c_str(), [&](IStream* stream) {
            vm::ImagingHelper helper;
            const std::uint32_t w = image->getWidth();
            return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w,
                                              image->getHeight(), w * 4, image->getPixels());
        }));
    }
    return S_OK;
}

} // namespace

// The mesh is argv[1] and the output folder argv[2], so options start at index 3. Returns 2 for
// bad arguments and 1 when the run is refused or fails.
int runUnwrapLegacy(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "vmprobe unwrap: bad arguments (see vmprobe help)\n");
        return 2;
    }
    vm::UnwrapParameters parameters{1e30f, 0, 0, 0.0f, 0.0f, 0.0f, false};
    std::uint64_t parts = 1, cancelAfter = 0;
    bool haveSide = false, haveGutter = false, haveTexel = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        std::uint64_t value = 0;
        // Stays false for an unknown option and for one whose value is missing: a trailing
        // `--side` fails the `i + 1 < argc` test, matches no later branch and is reported as bad.
        bool ok = false;
        if (a == "--legacy") {
            ok = true;
        } else if (a == "--side" && i + 1 < argc) {
            ok = haveSide = parseDecimalCount(argv[++i], 1u << 16, &value);
            parameters.textureSide = static_cast<std::uint32_t>(value);
        } else if (a == "--gutter" && i + 1 < argc) {
            ok = haveGutter = parseDecimalCount(argv[++i], 1024, &value);
            parameters.gutter = static_cast<std::int32_t>(value);
        } else if (a == "--texel" && i + 1 < argc) {
            ok = haveTexel = parseFloatOption(argv[++i], parameters.texelSize);
        } else if (a == "--parts" && i + 1 < argc) {
            ok = parseDecimalCount(argv[++i], 4096, &parts) && parts > 0;
        } else if (a == "--max-edge" && i + 1 < argc) {
            ok = parseFloatOption(argv[++i], parameters.maxEdgeLength);
        } else if (a == "--adaptive" && i + 2 < argc) {
            parameters.adaptiveTexelSize = true;
            // The && fixes the order: the minimum is read first, then the maximum from the
            // argument after it.
            ok = parseFloatOption(argv[++i], parameters.minTexelSize) &&
                 parseFloatOption(argv[++i], parameters.maxTexelSize);
        } else if ((a == "--scene" || a == "--points") && i + 1 < argc) {
            // Steps over the value, which would otherwise be taken for an option in the next turn.
            ++i;
            ok = true;
        } else if (a == "--cancel-after" && i + 1 < argc) {
            // Zero is refused because a `cancelAfter` of 0 means further down that no cancel sink
            // is made.
            ok = parseDecimalCount(argv[++i], UINT32_MAX, &cancelAfter) && cancelAfter > 0;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe unwrap: bad option '%s'\n", a.c_str());
            return 2;
        }
    }
    if (!haveSide || !haveGutter || !haveTexel) {
        std::fprintf(stderr, "vmprobe unwrap: --side, --gutter and --texel are needed\n");
        return 2;
    }
    if (parameters.adaptiveTexelSize) {
        std::fprintf(stderr, "vmprobe unwrap: the adaptive mode's camera field is not available here yet\n");
        return 1;
    }
    const std::string out = argv[2];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    const std::string cacheFolder = out + "/scratch-cache";
    // Clears what an earlier run into the same folder may have left, so the cache starts empty.
    // The error_code overloads report through `error` instead of throwing.
    std::filesystem::remove_all(cacheFolder, error);
    vm::Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(cacheFolder).c_str(), cache.put());
    vm::Holder<vm::IReconstruction> model;
    int code = 1;
    // A false return means the mesh was unreadable and the message is already out, so this path
    // just cleans up. A storing failure comes back in `hr` instead and ends at the plain result
    // line below.
    if (SUCCEEDED(hr) && !readUnwrapMesh(argv[1], cache.get(), static_cast<std::uint32_t>(parts), model, &hr)) {
        model.reset();
        (void)cache->close();
        cache.reset();
        std::filesystem::remove_all(cacheFolder, error);
        return 1;
    }
    if (SUCCEEDED(hr))
        hr = addGreyPage(model.get(), parameters.textureSide);
    if (SUCCEEDED(hr)) {
        // Stays empty without --cancel-after, and the unwrap then gets a null callback.
        vm::Holder<vm::IProgressReportCallback> sink;
        if (cancelAfter)
            hr = createUnwrapCancelSink(sink.put(), cancelAfter);
        // Zeroed so that the lines below print zeros if the sink cannot be created and the unwrap
        // is not reached.
        vm::LegacyUnwrapResult run{};
        if (SUCCEEDED(hr))
            hr = vm::unwrapLegacyFromParameters(parameters, model.get(), nullptr, sink.get(), &run);
        std::uint32_t textured = 0;
        for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
            vm::Holder<vm::IModelObject> part;
            if (SUCCEEDED(model->getModel(i, part.put())) && part->hasTextureMap())
                ++textured;
        }
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        std::printf("shares %.17g %.17g\n", run.coveredTexelShare, run.usedTileShare);
        std::printf("pages %u\n", run.pageCount);
        std::printf("time %.6f\n", run.seconds);
        std::printf("textures %u\n", modelPageCount(model.get()));
        if (cancelAfter)
            std::printf("textured %u\n", textured);
        // Kept apart from `hr`: after a failed unwrap it is still S_OK, so the overlap check and
        // the parts are skipped but the pages are written.
        HRESULT written = S_OK;
        if (SUCCEEDED(hr)) {
            vm::UvOverlapCounts counts{};
            written = vm::checkUvOverlaps(model.get(), &counts);
            if (SUCCEEDED(written))
                std::printf("overlaps %llu %llu %llu\n", static_cast<unsigned long long>(counts.count),
                            static_cast<unsigned long long>(counts.interCount),
                            static_cast<unsigned long long>(counts.intraCount));
            for (std::uint32_t i = 0; SUCCEEDED(written) && i < model->getModelCount(); ++i) {
                vm::Holder<vm::IModelObject> part;
                written = model->getModel(i, part.put());
                if (SUCCEEDED(written))
                    written = writeUnwrapPart(out, i, part.get());
            }
        }
        if (SUCCEEDED(written))
            written = writeTextures(out, model.get());
        if (FAILED(written))
            std::printf("written 0x%08X\n", static_cast<unsigned>(written));
        code = FAILED(hr) || FAILED(written) ? 1 : 0;
    } else {
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    }
    // Also reached when the cache could not be created, hence the test before closing it.
    model.reset();
    if (cache)
        (void)cache->close();
    cache.reset();
    std::filesystem::remove_all(cacheFolder, error);
    std::fflush(stdout);
    return code;
}

} // namespace vmprobe
