// vmprobe match: the matching pass over photographs. The images are opened
// without sensor database, metadata cache or side files, their features are
// detected into a cache in a fresh temporary folder (removed afterwards),
// fed and loaded into an engine, matched by the matching pass and every pair
// is filtered; the kept matches are printed in full-resolution pixels.
#include "applications/core/tasks/parallel.h"
#include "applications/alignment/inputs/input_loading.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_image_front_end.h"
#include "tools/vmprobe/probe_sfm_settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;
using Clock = std::chrono::steady_clock;

constexpr char kUsage[] = "usage: vmprobe match [KEY=TYPE:VALUE ...] [--threads N] IMAGE...\n";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Full-resolution pixel position of a normalised feature position.
void pixelOf(const vm::SfmCamera& camera, const vm::SfmFeature& f, double* x, double* y)
{
    // Positions are centred on the image and scaled by its longer side on both axes, so the aspect
    // ratio is kept. In a 4000 x 3000 image, x = 0.5 gives 0.5 * 4000 + 2000 = 4000, the right
    // edge, and y = 0.375 gives 0.375 * 4000 + 1500 = 3000, the bottom.
    const double L = std::max(camera.width, camera.height);
    *x = double(f.x) * L + camera.width / 2.0;
    *y = double(f.y) * L + camera.height / 2.0;
}

// Returns 0 after printing, 1 when a step of the run fails and 2 when the command words are wrong.
int matchAndPrint(int argc, char** argv, const std::string& folder)
{
    Holder<vm::IPropertySet> settings;
    HRESULT hr = vm::createPropertySet(settings.put());
    if (FAILED(hr))
        return 1;
    std::vector<const char*> images;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            if (i + 1 >= argc) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // The whole word must be a number: "8x" leaves end on the x. An empty word parses as 0
            // and is caught by the lower bound.
            if (!end || *end || n < 1 || n > 256) {
                std::fputs("vmprobe match: --threads takes 1 ... 256\n", stderr);
                return 2;
            }
            vm::setParallelMaxThreads(int(n));
        } else if (std::strchr(argv[i], '=') && std::strchr(argv[i], ':') && images.empty()) {
            if (!storeSfmSettingArgument(settings.get(), argv[i]))
                return 2;
        } else {
            images.push_back(argv[i]);
        }
    }
    if (images.size() < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    ProbeImageFrontEnd opened;
    if (openImageFrontEnd("match", settings.get(), folder, images, opened) != 0)
        return 1;
    Holder<vm::ISfmEngine> engineHolder;
    hr = vm::createSfmEngine(engineHolder.put(), static_cast<std::uint32_t>(opened.inputs.size()),
                             opened.frontEnd.get(), settings.get(), nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe match: cannot make the engine: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // The steps below read the inputs, the pair graph and the pair contexts directly, which needs
    // the concrete class.
    auto* engine = static_cast<vm::SfmEngine*>(engineHolder.get());

    const Clock::time_point detectStart = Clock::now();
    hr = vm::feedInputs(opened.frontEnd.get(), engine, static_cast<std::uint32_t>(opened.list.size()),
                        opened.list.data(), nullptr, opened.cache.get());
    if (SUCCEEDED(hr))
        hr = engine->loadAlignmentInputs();
    const double detectSeconds = secondsSince(detectStart);
    // A partly loaded set is refused, because n below serves both as the number of cameras and as
    // the bound of the input ids.
    if (FAILED(hr) || engine->inputs.cameraCount != opened.inputs.size()) {
        std::fprintf(stderr, "vmprobe match: loading failed: 0x%08X (%u of %zu images loaded)\n", unsigned(hr),
                     engine->inputs.cameraCount, opened.inputs.size());
        return 1;
    }

    const Clock::time_point matchStart = Clock::now();
    hr = engine->runMatchingPass(false);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe match: the matching pass failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // Input index of every camera.
    const std::uint32_t n = engine->inputs.cameraCount;
    // Inverse of the cameras' inputId: cameras with input ids 2, 0, 1 give the table {1, 2, 0}.
    // The range check below guards the write into it.
    std::vector<std::uint32_t> cameraOfInput(n, UINT32_MAX);
    for (std::uint32_t c = 0; c < n; ++c) {
        if (engine->inputs.cameras[c].inputId >= n) {
            std::fprintf(stderr, "vmprobe match: camera %u has input id %u\n", c, engine->inputs.cameras[c].inputId);
            return 1;
        }
        cameraOfInput[engine->inputs.cameras[c].inputId] = c;
    }
    // xy holds four numbers a match: x and y in image i, then x and y in image j.
    struct Kept {
        std::uint32_t i, j, forward, reverse;
        std::vector<double> xy;
    };
    std::vector<Kept> kept;
    // Going by input index with i < j meets each pair once and prints the pairs in command line
    // order, whatever order the engine gave its cameras.
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i + 1; j < n; ++j) {
            vm::SfmCameraPair* pair = engine->pairGraph.findPair(cameraOfInput[i], cameraOfInput[j]);
            // The dead pair marker is a shared sentinel known by its address. It stands for no
            // real pair and must not reach the filter.
            if (!pair || pair == &engine->pairGraph.deadPairMarker)
                continue;
            // The filter has to run before keptCount and the match list are read. The loop is
            // serial, so one pair context serves all pairs.
            vm::filterPairMatches(engine->pairContexts[0], *pair);
            if (pair->keptCount == 0)
                continue;
            const vm::SfmCamera& a = *pair->cameras[0];
            const vm::SfmCamera& b = *pair->cameras[1];
            // The pair may hold its cameras in the other order. If cameras[0] is input 1 while i
            // is 0, the two points are exchanged below so that the first two columns belong to
            // image i.
            const bool swapped = a.inputId != i;
            Kept k{i, j, pair->forwardCount, pair->reverseCount, {}};
            std::uint32_t taken = 0;
            // The first keptCount entries of the list are the ones taken; the null test also ends
            // the walk if the list is shorter.
            for (const vm::FeatureMatch* m = pair->matches[0]; m && taken < pair->keptCount; m = m->next, ++taken) {
                double x1, y1, x2, y2;
                pixelOf(a, a.features[m->first], &x1, &y1);
                pixelOf(b, b.features[m->second], &x2, &y2);
                if (swapped) {
                    std::swap(x1, x2);
                    std::swap(y1, y2);
                }
                k.xy.insert(k.xy.end(), {x1, y1, x2, y2});
            }
            kept.push_back(std::move(k));
        }
    }
    // Taken before the printing, so the match time covers the pass, the filter and the conversion
    // to pixels but no output.
    const double matchSeconds = secondsSince(matchStart);
    for (const Kept& k : kept) {
        std::printf("pair %u %u forward %u reverse %u kept %zu\n", k.i, k.j, k.forward, k.reverse, k.xy.size() / 4);
        for (std::size_t m = 0; m < k.xy.size(); m += 4)
            std::printf("%.3f %.3f %.3f %.3f\n", k.xy[m], k.xy[m + 1], k.xy[m + 2], k.xy[m + 3]);
    }
    std::printf("seconds detect %.3f match %.3f\n", detectSeconds, matchSeconds);
    // The order matters: the engine was made with the front end and fed from the cache, so it goes
    // first, and the cache is closed last.
    engineHolder.reset();
    opened.frontEnd.reset();
    (void)opened.cache->close();
    return 0;
}

} // namespace

int runMatchImages(int argc, char** argv)
{
    // The objects using the folder are locals of matchAndPrint, so they are gone by the time
    // withTemporaryFolder gets control back.
    return withTemporaryFolder("match", "vmprobe-match",
                               [&](const std::string& folder) { return matchAndPrint(argc, argv, folder); });
}

} // namespace vmprobe
