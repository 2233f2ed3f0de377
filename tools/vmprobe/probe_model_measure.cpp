// `vmprobe model-measure MODEL CACHEDIR [--put ...]... --edge-limit L`: the
// bounds, mean edge length and surface area of a stored model.
// `vmprobe typical-depth SCENE --points POINTS [--region C H]`: the typical
// depth at which the scene's cameras see the tie points.
#include "applications/mesh/measures/model_measures.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// errno is cleared first because strtod sets it on overflow but does not reset it on success.
// "1e999" is refused through errno, "nan" and "inf" through isfinite, and "" or "2mm" through end.
// *out changes only on success.
bool parseFinite(const char* text, double* out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// The code goes to stdout with the other results and the message to stderr. The fixed return value
// lets callers write return fail(...).
int fail(const char* command, HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    std::fprintf(stderr, "vmprobe %s: failed\n", command);
    return 1;
}

} // namespace

int runModelMeasure(int argc, char** argv)
{
    // argv[1] is the model and argv[2] the cache directory, so options start at index 3.
    if (argc < 3) {
        std::fprintf(stderr, "vmprobe model-measure: bad arguments (see vmprobe model-measure --help)\n");
        return 2;
    }
    std::vector<ModelPut> puts;
    double limit = 0;
    bool haveLimit = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, puts))
                return 2;
        } else if (option == "--edge-limit" && i + 1 < argc && parseFinite(argv[i + 1], &limit) && limit >= 0) {
            // The value was already parsed and range-checked in the condition, so the index only
            // has to step over it.
            haveLimit = true;
            ++i;
        } else {
            // A missing, unreadable or negative edge limit also lands here. The index has not
            // moved by then, so the message names --edge-limit and not the value.
            std::fprintf(stderr, "vmprobe model-measure: bad argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!haveLimit) {
        std::fprintf(stderr, "vmprobe model-measure: --edge-limit is required\n");
        return 2;
    }
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(argv[1], argv[2], puts, cache, model);
    // Zeroed so that the values are defined even if a step below is skipped. The three
    // measurements form a chain in which a failure skips the rest and its code survives to the
    // end.
    vm::PartBox box{};
    double mean = 0, area = 0;
    if (SUCCEEDED(hr))
        hr = vm::computeModelBounds(model.get(), &box);
    if (SUCCEEDED(hr))
        hr = vm::meanEdgeLength(model.get(), nullptr, &mean);
    // The limit is narrowed to float for this call, so a value such as 0.1 arrives rounded to the
    // nearest float.
    if (SUCCEEDED(hr))
        hr = vm::measureSurfaceArea(static_cast<float>(limit), model.get(), nullptr, &area);
    // The model is let go before its cache is closed. This runs ahead of the failure test so that
    // both outcomes release the model and close the cache; the holder is tested because opening
    // may have failed before a cache existed.
    model.reset();
    if (cache)
        (void)cache->close();
    if (FAILED(hr))
        return fail("model-measure", hr);
    // Nothing is printed until all three measurements have succeeded, so a failed run shows no
    // partial figures.
    std::printf("bounds %.9g %.9g %.9g %.9g %.9g %.9g\n", box.min.x, box.min.y, box.min.z, box.max.x, box.max.y,
                box.max.z);
    std::printf("mean-edge %.17g\n", mean);
    std::printf("area %.17g\n", area);
    std::fflush(stdout);
    return 0;
}

int runTypicalDepth(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "vmprobe typical-depth: bad arguments (see vmprobe typical-depth --help)\n");
        return 2;
    }
    DepthMapRunInputs in;
    in.command = "typical-depth";
    in.scene = argv[1];
    in.decodeOnUse = true;
    bool haveRegion = false;
    // Starts with zero centre and half extents around an identity matrix. --region fills in the
    // two outer parts and leaves the matrix alone.
    vm::ReconstructionRegionBox region{{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--points" && i + 1 < argc) {
            in.points = argv[++i];
        } else if (option == "--region" && i + 6 < argc) {
            // All six numbers are parsed before the region is touched. "--region 1 2 3 4 5 6"
            // gives centre (1, 2, 3) and half extents (4, 5, 6).
            double v[6];
            for (int k = 0; k < 6; ++k)
                if (!parseFinite(argv[i + 1 + k], &v[k])) {
                    std::fprintf(stderr, "vmprobe typical-depth: bad region\n");
                    return 2;
                }
            for (int k = 0; k < 3; ++k) {
                region.centre[k] = v[k];
                region.halfExtents[k] = static_cast<float>(v[3 + k]);
            }
            haveRegion = true;
            // Steps over the six values; the loop's own increment then moves past the option.
            i += 6;
        } else {
            std::fprintf(stderr, "vmprobe typical-depth: bad argument '%s'\n", argv[i]);
            return 2;
        }
    }
    // Tested after the loop because --points may stand anywhere among the options.
    if (!in.points) {
        std::fprintf(stderr, "vmprobe typical-depth: --points is required\n");
        return 2;
    }
    DepthMapRun run;
    if (!readDepthMapInputs(in, run))
        return 1;
    // Depth in camera c: the third row of R X + t.
    std::vector<vm::DepthCamera> cameras(run.cameras->cameras.size());
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        const vm::PinholeCamera& p = run.cameras->cameras[c].working;
        vm::Matrix4& m = cameras[c].worldToView;
        // Only the last row is filled in; the others keep what a default Matrix4 holds. That row
        // times (x, y, z, 1) is the depth: with a third rotation row of (0, 0, 1) and
        // translation.z of 5, the point (1, 2, 3) has depth 8.
        m = vm::Matrix4{};
        for (int k = 0; k < 3; ++k)
            m(3, k) = p.rotation(2, k);
        m(3, 3) = p.translation.z;
        cameras[c].depthScale = 1.0;
    }
    // The fourth component is 1 so that the translation in the matrix row counts once per point.
    std::vector<vm::Float4> points;
    for (const vm::TiePoint& p : run.points.points)
        points.push_back(vm::Float4{p.x, p.y, p.z, 1});
    // A list names its camera by image index and its points as a run of count entries from first
    // in the shared index array. Cameras must therefore stay in the order of run.cameras.
    std::vector<vm::CameraPointList> lists;
    for (const vm::TiePointObservations& r : run.points.records)
        lists.push_back(vm::CameraPointList{r.imageIndex, r.first, r.count});
    // Borrows the storage of the vectors above and of run. None of them may grow or go away before
    // the estimate returns, or these pointers would dangle.
    vm::DepthPointLists o;
    o.points = points.data();
    o.pointCount = static_cast<std::uint32_t>(points.size());
    o.indices = run.points.indices.data();
    o.indexCount = run.points.indices.size();
    o.lists = lists.data();
    o.listCount = static_cast<std::uint32_t>(lists.size());
    float depth = 0;
    // A null region tells the estimate that none was given, which differs from passing the
    // zero-sized default box.
    const HRESULT hr = vm::estimateTypicalDepth(cameras.data(), static_cast<std::uint32_t>(cameras.size()), &o,
                                                haveRegion ? &region : nullptr, &depth);
    if (FAILED(hr))
        return fail("typical-depth", hr);
    std::printf("typical-depth %.9g\n", depth);
    std::fflush(stdout);
    return 0;
}

} // namespace vmprobe
