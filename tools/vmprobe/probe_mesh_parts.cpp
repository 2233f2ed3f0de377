// `vmprobe mesh-parts SCENE --points POINTS --truth MESH.obj --cache DIR
// [--part-vertices N] [--threads T] [--preview] [--fail-first] --out DIR2`:
// the geometry of a model calculation by parts over a scene whose true
// surface is known.
//
// 1. The disk cache DIR is filled as a finished depth-map stage leaves it
//    (test support standing in for the depth estimation): the camera set of
//    whole-image items and, per item not yet stored, the depth map of MESH
//    drawn into the item's window by the rasteriser's depth pass (cost code
//    0, texture code 10, support code 16, spread code 255 wherever MESH
//    covers a pixel) with its depth result beside it, and the markers of
//    the enabled filter kinds.
// 2. The depth-sample stage gathers them into the depth-sample object.
// 3. The region is partitioned with the part vertex limit N and every part
//    prepared into a part sample store (a disk cache in DIR2/store).
// 4. T threads take the parts from the part list and mesh each one.
// With --preview, one sample set of the whole region is meshed instead.
// --fail-first makes the first part handed out fail at its seam-wait stage.
#include "applications/core/raster/raster_passes.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/depth_sim_map.h"
#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/model/depth_map_stage.h"
#include "applications/mvs/partition/mesh_part_list.h"
#include "applications/mvs/partition/region_partition.h"
#include "applications/mvs/partmesh/part_geometry.h"
#include "applications/mvs/records/calculation_context.h"
#include "applications/mvs/samples/depth_sample_stage.h"
#include "platform/cuda/cuda_runtime.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_part_store.h"
#include "tools/vmprobe/probe_truth_depth.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

const char kUsage[] =
    "usage: vmprobe mesh-parts SCENE --points POINTS --truth MESH.obj --cache DIR [--part-vertices N]\n"
    "                          [--threads T] [--preview] [--fail-first] --out DIR2\n";

constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000073");
constexpr std::uint64_t kDeviceBytes = 2ull << 30;
constexpr std::uint64_t kMaxMeshBytes = std::uint64_t(1) << 28;
constexpr float kFarDepth = 3.4028235e38f;
// The depth pass draws nothing beyond this depth.
constexpr float kMaxDrawDepth = 1e6f;
// The stage that --fail-first makes fail: the wait for the overlapping parts.
constexpr std::uint32_t kFailingStage = 0x1047;

struct Options {
    DepthMapRunInputs run;
    const char* truth = nullptr;
    const char* out = nullptr;
    std::uint64_t partVertices = 5000000;
    std::uint64_t threads = 4;
    bool preview = false;
    bool failFirst = false;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1 || argv[0][0] == '-')
        return false;
    o.run.command = "mesh-parts";
    o.run.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--truth") == 0 && more) {
            o.truth = argv[++i];
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.run.cache = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else if (std::strcmp(a, "--part-vertices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &o.partVertices) || o.partVertices < 1)
                return false;
        } else if (std::strcmp(a, "--threads") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 64, &o.threads) || o.threads < 1)
                return false;
        } else if (std::strcmp(a, "--preview") == 0) {
            o.preview = true;
        } else if (std::strcmp(a, "--fail-first") == 0) {
            o.failFirst = true;
        } else {
            return false;
        }
    }
    return o.run.points && o.run.cache && o.truth && o.out;
}

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe mesh-parts: %s failed: 0x%08" PRIX32 "\n", what, static_cast<std::uint32_t>(hr));
    return 1;
}

} // namespace

// The true surface: every face index must name a vertex.
bool loadTruth(const char* name, ObjMesh& mesh)
{
    std::string text;
    if (!readBoundedText(name, text, kMaxMeshBytes) || text.size() > kMaxMeshBytes) {
        std::fprintf(stderr, "vmprobe mesh-parts: cannot read '%s'\n", name);
        return false;
    }
    std::uint64_t badLine = 0;
    HRESULT hr = parseObjMesh(text.data(), text.size(), mesh, &badLine);
    if (SUCCEEDED(hr)) {
        const std::uint64_t n = mesh.positions.size();
        if (mesh.triangles.size() == 0 || mesh.triangles.size() > 0xFFFFFFFFu)
            hr = E_INVALIDARG;
        for (std::uint64_t t = 0; t < mesh.triangles.size() && SUCCEEDED(hr); ++t)
            for (std::uint32_t v : mesh.triangles[t].v)
                if (v >= n)
                    hr = E_INVALIDARG;
        for (std::uint64_t v = 0; v < n && SUCCEEDED(hr); ++v) {
            const vm::Vector4f& p = mesh.positions[v];
            if (!(std::abs(p.x) < 1e9f && std::abs(p.y) < 1e9f && std::abs(p.z) < 1e9f))
                hr = E_INVALIDARG;
        }
    }
    if (FAILED(hr)) {
        if (badLine)
            std::fprintf(stderr, "vmprobe mesh-parts: '%s' line %" PRIu64 "\n", name, badLine);
        reportFailure("reading mesh", name, hr);
        return false;
    }
    return true;
}

// The depth of MESH in the window of `camera` (camera z; pixel (x, y) of the
// window looks along K^-1 (x, y, 1)), as the depth-map stage's samples.
HRESULT drawTruthDepth(const vm::MvsCamera& camera, const ObjMesh& mesh, std::vector<vm::DepthSample>& samples)
{
    const std::uint32_t width = static_cast<std::uint32_t>(camera.windowWidth);
    const std::uint32_t height = static_cast<std::uint32_t>(camera.windowHeight);
    if (camera.windowWidth <= 0 || camera.windowHeight <= 0)
        return E_INVALIDARG;
    const vm::Matrix3& K = camera.working.intrinsic;
    const vm::Matrix3& R = camera.working.rotation;
    const vm::Vector3& t = camera.working.translation;
    // Row vectors: camera point = world point x view; clip = camera point x
    // projection, with clip w = clip z = the camera z. The rasteriser's
    // pixel column i spans [i, i + 1) after the division, so the projection
    // adds half a pixel to put the centre of pixel i at K's column i.
    vm::Matrix4f view{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            view.m[4 * j + i] = float(R(i, j));
    view.m[12] = float(t.x);
    view.m[13] = float(t.y);
    view.m[14] = float(t.z);
    view.m[15] = 1.0f;
    vm::Matrix4f projection{};
    projection.m[0] = float(K(0, 0));
    projection.m[4] = float(K(0, 1));
    projection.m[5] = float(K(1, 1));
    projection.m[8] = float(K(0, 2) + 0.5);
    projection.m[9] = float(K(1, 2) + 0.5);
    projection.m[10] = 1.0f;
    projection.m[11] = 1.0f;
    vm::RasterView raster;
    VM_RETURN_IF_FAILED(vm::initRasterView(raster, kMaxDrawDepth, view, projection, width, height, 0, nullptr));
    std::vector<float> depth(std::size_t(width) * height, kFarDepth);
    vm::MeshRecord record;
    record.vertices = mesh.positions.data();
    record.vertexCount = mesh.positions.size();
    record.triangles = mesh.triangles.data();
    record.triangleCount = static_cast<std::uint32_t>(mesh.triangles.size());
    VM_RETURN_IF_FAILED(vm::renderDepth(raster, record, depth.data()));
    samples.assign(depth.size(), vm::kEmptyDepthSample);
    for (std::size_t k = 0; k < depth.size(); ++k)
        if (depth[k] > 0.0f && depth[k] < kMaxDrawDepth)
            samples[k] = vm::DepthSample{depth[k], 0, 10, 16, 255};
    return S_OK;
}

// The camera set of the depth-maps probe (one whole-image item per image,
// every other image its neighbour) stored where the depth-map stage keeps
// its camera set, unless one is stored there already.
HRESULT storeWholeImageCameraSet(vm::CalculationContext& context, const vm::DepthMapSettings& settings,
                                 DepthMapRun& run)
{
    vm::IFileDiskCache* cache = context.cache.get();
    if (cache->exists(vm::kMvsCameraSetCode, context.depthMapKey.get(), vm::kMvsWholeCalculationItem) == S_OK)
        return S_OK;
    run.params = vm::makeDepthMapParams(vm::depthMapParamsInput(settings));
    VM_RETURN_IF_FAILED(makeDepthMapWorkList(run));
    Holder<IStream> stream;
    HRESULT hr = cache->createEntryStream(vm::kMvsCameraSetCode, context.depthMapKey.get(),
                                          vm::kMvsWholeCalculationItem, stream.put());
    if (SUCCEEDED(hr))
        hr = run.workList->save(stream.get());
    if (FAILED(hr)) {
        stream = nullptr;
        (void)cache->removeEntry(vm::kMvsCameraSetCode, context.depthMapKey.get(), vm::kMvsWholeCalculationItem);
    }
    return hr;
}

// Step 1 (with the camera set above): every item of the camera set without a stored map gets the map of
// the true surface and its depth result; the enabled filter kinds are marked
// as applied to every map.
HRESULT fillDepthCache(vm::CalculationContext& context, const ObjMesh& truth)
{
    vm::IDepthMapWorkList* cameraSet = context.cameraSet.get();
    vm::IFileDiskCache* cache = context.cache.get();
    for (std::uint32_t e = 0; e < cameraSet->getItemCount(); ++e) {
        if (vm::isDepthMapPresent(context, e))
            continue;
        const vm::WorkItem* item = cameraSet->getItem(e);
        const vm::MvsCamera* image =
            item ? cameraSet->getImageCamera(static_cast<std::uint32_t>(item->camera.imageIndex)) : nullptr;
        if (!item || !image)
            return E_INVALIDARG;
        vm::MvsCamera depthCamera;
        std::memset(&depthCamera, 0, sizeof depthCamera);
        VM_RETURN_IF_FAILED(vm::cropDepthCameraWindow(&depthCamera, vm::kDepthWindowMargin, item->camera.window,
                                                      *image, image->usable));
        std::vector<vm::DepthSample> samples;
        VM_RETURN_IF_FAILED(drawTruthDepth(depthCamera, truth, samples));
        Holder<vm::IRasterGrid> grid;
        Holder<vm::IPointGrid> blocks;
        VM_RETURN_IF_FAILED(vm::buildDepthMapResult(cameraSet, samples.data(), depthCamera, e, grid.put(),
                                                    blocks.put()));
        VM_RETURN_IF_FAILED(context.depthMaps->saveResult(e, grid.get()));
        Holder<IStream> stream;
        HRESULT hr = cache->createEntryStream(vm::kMvsDepthResultCode, context.depthMapKey.get(), e, stream.put());
        if (SUCCEEDED(hr))
            hr = blocks->writePointGrid(stream.get());
        if (FAILED(hr)) {
            stream = nullptr;
            (void)context.depthMaps->removeResult(e);
            (void)cache->removeEntry(vm::kMvsDepthResultCode, context.depthMapKey.get(), e);
            return hr;
        }
    }
    std::int32_t kinds[2] = {0, 0};
    const std::uint32_t m = vm::enabledFilterKinds(cameraSet, kinds);
    for (std::uint32_t k = 0; k < m; ++k) {
        const auto kind = static_cast<std::uint32_t>(kinds[k]);
        if (cache->exists(vm::kMvsFilterStateCode, context.depthMapKey.get(), kind) == S_OK)
            continue;
        Holder<IStream> marker;
        VM_RETURN_IF_FAILED(
            cache->createEntryStream(vm::kMvsFilterStateCode, context.depthMapKey.get(), kind, marker.put()));
    }
    return S_OK;
}

namespace {

// Hands out a view's stored depth map by its data key: the map of the
// view's camera-set entry (the view's key).
class StoredMapLoader final : public vm::ComObject<StoredMapLoader, vm::IResidentImageLoader> {
public:
    vm::IDepthSampleSource* object = nullptr;
    vm::IDepthResultStoreView* store = nullptr;
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<vm::IDepthResult> view;
        VM_RETURN_IF_FAILED(object->getDataObject(key, view.put()));
        Holder<vm::IRasterGrid> grid;
        VM_RETURN_IF_FAILED(store->getResult(view->getKey(), grid.put()));
        *out = grid.detach();
        return S_OK;
    }
};

struct PartStoreKey final : vm::ComObject<PartStoreKey, vm::IDiskCacheKey> {
    std::uint32_t GetKeyHash() override { return 0x70A73u; }
    std::uint32_t GetKind() override { return 0; }
    std::uint32_t GetIndex() override { return 0; }
};

// Step 3: the region partition with the part vertex limit and every part
// prepared into a part sample store over a disk cache in DIR2/store, then
// the part list over them.
HRESULT prepareParts(const Options& o, const vm::MvsGeometryParams& geometry, vm::IDepthSampleSource* object,
                     vm::IResidentImageLoader* loader, Holder<vm::IRegionStructure>& regions,
                     Holder<vm::IMeshPartList>& list)
{
    VM_RETURN_IF_FAILED(vm::createRegionStructure(regions.put(), nullptr, geometry, object, loader, nullptr));
    const std::filesystem::path storeDir = std::filesystem::path(o.out) / "store";
    std::error_code error;
    std::filesystem::create_directories(storeDir, error);
    Holder<vm::IFileDiskCache> storeCache;
    VM_RETURN_IF_FAILED(
        vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(storeDir.string() + "/").c_str(), storeCache.put()));
    Holder<vm::IDiskCacheKey> key(new PartStoreKey);
    Holder<vm::IPartSampleStore> store;
    VM_RETURN_IF_FAILED(vm::createPartSampleStore(store.put(), storeCache.get(), key.get(), regions.get()));
    Holder<vm::IResidentImageTable> table;
    VM_RETURN_IF_FAILED(vm::createResidentImageTable(table.put(), 16, loader));
    VM_RETURN_IF_FAILED(prepareRegionNodes(regions.get(), store.get(), table.get(), object, geometry));
    return vm::createMeshPartList(list.put(), nullptr, store.get(), regions.get(), object);
}

struct PartFigures {
    std::uint32_t vertices = 0;
    std::uint32_t triangles = 0;
};

// DIR2/part_K.ply: the interior and boundary vertices and the owned
// triangles, positions relative to the mesh's origin.
HRESULT writePartPly(const std::string& path, vm::PartMesh& mesh, PartFigures& figures)
{
    vm::Float4* positions = nullptr;
    vm::MeshTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(mesh.getPositions(&positions, &figures.vertices));
    VM_RETURN_IF_FAILED(mesh.getInteriorTriangles(&triangles, &figures.triangles));
    return writeTrianglePly(path.c_str(), positions, figures.vertices, triangles, figures.triangles);
}

struct PartOutcome {
    HRESULT result = E_FAIL;
    PartFigures figures;
};

// Step 4: T threads take parts until none is left.
HRESULT meshAllParts(const Options& o, vm::IMeshPartList* list, vm::IDepthSampleSource* object,
                     const vm::MvsGeometryParams& params, std::map<std::uint32_t, PartOutcome>& outcomes)
{
    std::mutex lock;
    std::atomic<bool> firstHandedOut{false};
    HRESULT writeFailure = S_OK;
    auto worker = [&] {
        for (;;) {
            Holder<vm::IMeshPart> part;
            if (FAILED(list->nextPart(0xFFFFFFFFu, part.put())) || !part)
                return;
            const std::uint32_t index = part->index();
            vm::PartPipelineContext context;
            if (o.failFirst && !firstHandedOut.exchange(true))
                context.failure = vm::PartGeometryFailure{kFailingStage, E_FAIL};
            vm::PartMesh mesh;
            PartOutcome outcome;
            outcome.result = vm::calculatePartGeometry(context, mesh, nullptr, &params, part.get(), object, nullptr);
            part = nullptr;
            HRESULT written = S_OK;
            if (SUCCEEDED(outcome.result)) {
                const std::string path =
                    (std::filesystem::path(o.out) / ("part_" + std::to_string(index) + ".ply")).string();
                written = writePartPly(path, mesh, outcome.figures);
                if (FAILED(written))
                    reportFailure("writing", path.c_str(), written);
            }
            std::lock_guard<std::mutex> guard(lock);
            outcomes[index] = outcome;
            if (FAILED(written) && SUCCEEDED(writeFailure))
                writeFailure = written;
        }
    };
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < o.threads; ++t)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    return writeFailure;
}

} // namespace

int runMeshParts(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Every image is opened before anything else is read.
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    ObjMesh truth;
    if (!loadTruth(o.truth, truth))
        return 1;
    std::error_code error;
    std::filesystem::create_directories(o.out, error);

    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(o.run.cache).c_str(), run.cache.put());
    if (SUCCEEDED(hr))
        hr = makeTiePointSource(run);
    if (FAILED(hr))
        return fail("opening the cache", hr);
    vm::cuda::setDeviceTable(
        std::vector<vm::cuda::DeviceDescription>(1, vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}));

    vm::DepthMapSettings settings{};
    settings.componentId = kRunId;
    settings.qualityLevel = 1;
    settings.depthMapQuality = static_cast<std::uint32_t>(o.run.quality);
    settings.downscaleFactor = 1;
    settings.maxWindowSide = 3800;
    settings.callerValue = 512;
    vm::MvsParameters parameters = vm::defaultMvsParameters();
    parameters.geometry.maxVertexCount = static_cast<std::uint32_t>(o.partVertices);
    vm::ModelCalculationInputs inputs{run.images.get(), run.cameras.get(), run.tiePoints.get(), run.cache.get(),
                                      nullptr,          &settings,         &parameters,         nullptr};
    vm::CalculationContext context;
    hr = vm::initCalculationContext(context, inputs);
    if (SUCCEEDED(hr))
        hr = storeWholeImageCameraSet(context, settings, run);
    if (SUCCEEDED(hr))
        hr = vm::prepareCameraSet(context, settings, nullptr);
    if (SUCCEEDED(hr))
        hr = fillDepthCache(context, truth);
    if (FAILED(hr)) {
        vm::destroyCalculationContext(context);
        return fail("filling the depth maps", hr);
    }
    hr = vm::runDepthSampleStage(context, 1.0f, nullptr);
    Holder<vm::IDepthSampleSource> object;
    if (SUCCEEDED(hr))
        hr = context.depthSamples ? context.depthSamples->QueryInterface(iidOf<vm::IDepthSampleSource>(),
                                                                         reinterpret_cast<void**>(object.put()))
                                  : E_FAIL;
    if (FAILED(hr)) {
        vm::destroyCalculationContext(context);
        return fail("the depth-sample stage", hr);
    }
    const double* origin = object->getOrigin();
    std::printf("origin %.17g %.17g %.17g\n", origin[0], origin[1], origin[2]);

    Holder<StoredMapLoader> loader(new StoredMapLoader);
    loader->object = object.get();
    loader->store = context.depthMaps.get();
    const vm::MvsGeometryParams& geometry = parameters.geometry;
    std::map<std::uint32_t, PartOutcome> outcomes;
    std::uint32_t partCount = 0;
    if (o.preview) {
        Holder<vm::IResidentImageTable> table;
        Holder<vm::ISampleSet> set;
        hr = vm::createResidentImageTable(table.put(), 50, loader.get());
        if (SUCCEEDED(hr))
            hr = vm::createSampleSet(set.put(), nullptr, nullptr, geometry, object.get(), table.get(), nullptr);
        if (FAILED(hr)) {
            vm::destroyCalculationContext(context);
            return fail("collecting the sample set", hr);
        }
        partCount = 1;
        vm::PartPipelineContext part;
        vm::PartMesh mesh;
        PartOutcome outcome;
        outcome.result =
            vm::calculatePreviewPartGeometry(part, mesh, nullptr, &geometry, set.get(), object.get(), nullptr);
        if (SUCCEEDED(outcome.result)) {
            const std::string path = (std::filesystem::path(o.out) / "part_0.ply").string();
            hr = writePartPly(path, mesh, outcome.figures);
            if (FAILED(hr)) {
                vm::destroyCalculationContext(context);
                return fail("writing the part", hr);
            }
        }
        outcomes[0] = outcome;
    } else {
        Holder<vm::IRegionStructure> regions;
        Holder<vm::IMeshPartList> list;
        hr = prepareParts(o, geometry, object.get(), loader.get(), regions, list);
        if (FAILED(hr)) {
            vm::destroyCalculationContext(context);
            return fail("preparing the parts", hr);
        }
        partCount = list->count();

        hr = meshAllParts(o, list.get(), object.get(), geometry, outcomes);
        if (FAILED(hr)) {
            vm::destroyCalculationContext(context);
            return fail("writing the parts", hr);
        }
    }
    std::uint32_t failed = 0;
    for (const auto& [index, outcome] : outcomes) {
        if (FAILED(outcome.result)) {
            ++failed;
            std::fprintf(stderr, "vmprobe mesh-parts: part %u: result 0x%08" PRIX32 "\n", index,
                         static_cast<std::uint32_t>(outcome.result));
            continue;
        }
        std::printf("part %u vertices %u triangles %u\n", index, outcome.figures.vertices, outcome.figures.triangles);
    }
    // A part the list never handed out counts as failed.
    if (outcomes.size() < partCount)
        failed += partCount - static_cast<std::uint32_t>(outcomes.size());
    std::printf("parts %u failed %u\n", partCount, failed);
    vm::destroyCalculationContext(context);
    return 0;
}

} // namespace vmprobe
