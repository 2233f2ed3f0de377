// `vmprobe depth-maps SCENE --points POINTS [--pairs FILE] [--quality Q]
// [--devices N] --cache DIR --out DIR [--priors DIR] [--read-only]`: the
// depth-map stage over every image of a scene, run as the engine runs it
// (one worker per virtual device, one loader, the image cache with tie-point
// priors and its pipeline), with the results stored in a disk cache under
// the run's key and read back.
#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "mvs/gpu/gpu_devices.h"
#include "mvs/mvsdepthmaps/depth_map_pipeline.h"
#include "mvs/mvsdepthmaps/depth_result_store.h"
#include "mvs/mvsdepthmaps/depth_sim_map.h"
#include "mvs/mvsdepthmaps/neighbourhood_cache.h"
#include "mvs/mvsdepthmaps/whole_image_work_list.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_input.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {
namespace {

const char kUsage[] = "usage: vmprobe depth-maps SCENE --points POINTS [--pairs FILE] [--quality Q] [--devices N]\n"
                      "                          --cache DIR --out DIR [--priors DIR] [--read-only]\n";

// The run's identifier and identity value.
constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000001");
constexpr std::int32_t kRunIdentity = 1;
constexpr std::uint64_t kPointsFileLimit = 64ull << 20;
constexpr std::uint64_t kDeviceBytes = 2ull << 30;

struct Options {
    const char* scene = nullptr;
    const char* points = nullptr;
    const char* pairs = nullptr;
    std::uint64_t quality = 2;
    std::uint64_t devices = 2;
    const char* cache = nullptr;
    const char* out = nullptr;
    const char* priors = nullptr;
    bool readOnly = false;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1)
        return false;
    o.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.points = argv[++i];
        } else if (std::strcmp(a, "--pairs") == 0 && more) {
            o.pairs = argv[++i];
        } else if (std::strcmp(a, "--quality") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 4, &o.quality) || o.quality < 1)
                return false;
        } else if (std::strcmp(a, "--devices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 16, &o.devices) || o.devices < 1)
                return false;
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.cache = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else if (std::strcmp(a, "--priors") == 0 && more) {
            o.priors = argv[++i];
        } else if (std::strcmp(a, "--read-only") == 0) {
            o.readOnly = true;
        } else {
            return false;
        }
    }
    return o.points && o.cache && o.out;
}

// The scene's cameras as the engine's image set: each image's description
// (its camera file's K, R and t, no further intrinsics, its size) and the
// selection record {1, 1, 0, 0, 1.0, 1.0, level 1}.
class SceneCameraSource final : public vm::ComObject<SceneCameraSource, vm::ICameraImageSource> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t,
                                 vm::CameraDescription* out) override
    {
        if (index < 0 || std::size_t(index) >= cameras.size() || !out)
            return E_INVALIDARG;
        *out = cameras[std::size_t(index)].source;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, vm::CameraUsage* out) override
    {
        if (index < 0 || std::size_t(index) >= cameras.size() || !out)
            return E_INVALIDARG;
        *out = cameras[std::size_t(index)].selection;
        return S_OK;
    }
    vm::CameraModelCode GetPixelModelCode() override { return vm::CameraModelCode{}; }

    std::vector<vm::MvsCamera> cameras;
};

// The scene's images, handed out whole at their own size.
class SceneImageProvider final : public vm::ComObject<SceneImageProvider, vm::ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT GetImageSize(std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT CreateImage(std::uint32_t format, std::int32_t index, vm::IImageSource** out) override
    {
        if (index < 0 || std::size_t(index) >= images.size())
            return E_INVALIDARG;
        return CreateImageScaled(format, index, images[std::size_t(index)]->getWidth(),
                                 images[std::size_t(index)]->getHeight(), out);
    }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              vm::IImageSource** out) override
    {
        if (!out)
            return E_POINTER;
        if (format != 0 || index < 0 || std::size_t(index) >= images.size())
            return E_INVALIDARG;
        vm::IRasterImage* image = images[std::size_t(index)].get();
        if (image->getWidth() != width || image->getHeight() != height)
            return E_INVALIDARG;
        image->AddRef();
        *out = image;
        return S_OK;
    }

    std::vector<vm::Holder<vm::IRasterImage>> images;
};

bool loadScene(const char* scene, std::vector<std::string>& names, SceneImageProvider& images,
               SceneCameraSource& cameras)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scene, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            names.push_back(name);
    }
    if (error || names.empty()) {
        std::fprintf(stderr, "vmprobe depth-maps: no PNG images in '%s'\n", scene);
        return false;
    }
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = std::string(scene) + "/" + names[i];
        vm::Holder<vm::IRasterImage> raster;
        const HRESULT hr = loadBgraImage(path, raster);
        if (FAILED(hr)) {
            reportFailure("reading", path.c_str(), hr);
            return false;
        }
        vm::MvsCamera camera;
        std::memset(&camera, 0, sizeof camera);
        if (!loadSceneCamera("depth-maps", path, std::uint32_t(i), *raster.get(), camera))
            return false;
        // The source camera carries no intrinsics beyond its matrices.
        std::memset(&camera.source.intrinsics, 0, sizeof camera.source.intrinsics);
        camera.selection = vm::ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1};
        cameras.cameras.push_back(camera);
        images.images.push_back(raster);
    }
    return true;
}

bool readText(const char* path, std::string& text)
{
    if (!readBoundedText(path, text, kPointsFileLimit)) {
        std::fprintf(stderr, "vmprobe depth-maps: cannot read '%s'\n", path);
        return false;
    }
    return true;
}

HRESULT writeFloats(const std::string& path, const float* values, std::size_t count)
{
    return writeFileSafely(path.c_str(), [&](IStream* out) {
        const std::uint64_t bytes = std::uint64_t(count) * sizeof(float);
        if (bytes > 0xFFFFFFFFu)
            return E_INVALIDARG;
        std::uint32_t written = 0;
        const HRESULT w = out->Write(values, std::uint32_t(bytes), &written);
        return FAILED(w) ? w : (written == bytes ? S_OK : E_FAIL);
    });
}

// The stage over every image: one worker per device, one loader.
HRESULT computeAll(const Options& o, vm::IDepthMapWorkList* workList, SceneImageProvider* images,
                   vm::ITiePointSource* tiePoints, vm::IDepthResultStoreView* store, vm::IFileDiskCache* cache)
{
    const std::uint32_t count = workList->getItemCount();
    vm::Holder<vm::IImageNeighbourhoodCache> imageCache;
    VM_RETURN_IF_FAILED(vm::createImagePriorCache(imageCache.put(), count, images, tiePoints, workList));
    std::vector<std::uint32_t> views(count);
    for (std::uint32_t i = 0; i < count; ++i)
        views[i] = i;
    vm::Holder<vm::IImagePriorPipeline> pipeline;
    VM_RETURN_IF_FAILED(vm::createImagePriorPipeline(pipeline.put(), views.data(), count, imageCache.get()));
    vm::Holder<vm::IDepthMapPipeline> loaderSide;
    VM_RETURN_IF_FAILED(
        pipeline->QueryInterface(iidOf<vm::IDepthMapPipeline>(), reinterpret_cast<void**>(loaderSide.put())));

    std::mutex lock;
    HRESULT first = S_OK;
    auto fail = [&](HRESULT hr) {
        std::lock_guard<std::mutex> guard(lock);
        if (SUCCEEDED(first))
            first = hr;
        (void)loaderSide->cancel();
    };
    std::thread loader([&] { (void)loaderSide->runLoader(nullptr); });
    std::vector<std::thread> workers;
    for (std::uint64_t d = 0; d < o.devices; ++d)
        workers.emplace_back([&, d] {
            const int device = static_cast<int>(d);
            HRESULT hr = workList->selectDeviceForTextures(device);
            if (FAILED(hr))
                return fail(hr);
            for (;;) {
                std::uint32_t view = 0;
                if (FAILED(pipeline->nextView(&view, nullptr)))
                    return;
                vm::Holder<vm::IRasterGrid> grid;
                vm::Holder<vm::IPointGrid> blocks;
                hr = vm::computeDepthSimMap(workList, vm::kStandardDepthStage, device, view, pipeline.get(),
                                            tiePoints, nullptr, grid.put(), blocks.put());
                if (SUCCEEDED(hr) && grid)
                    hr = store->saveResult(view, grid.get());
                // The block grid is the view's depth result beside the map.
                if (SUCCEEDED(hr) && blocks) {
                    vm::Holder<IStream> stream;
                    hr = cache->createEntryStream(vm::kDepthResultCacheKind, store->key(), view, stream.put());
                    if (SUCCEEDED(hr))
                        hr = blocks->writePointGrid(stream.get());
                    if (FAILED(hr)) {
                        (void)store->removeResult(view);
                        (void)cache->removeEntry(vm::kDepthResultCacheKind, store->key(), view);
                    }
                }
                (void)loaderSide->releaseView(view);
                if (FAILED(hr)) {
                    std::fprintf(stderr, "vmprobe depth-maps: view %u: result 0x%08" PRIX32 "\n", view,
                                 static_cast<std::uint32_t>(hr));
                    return fail(hr);
                }
            }
        });
    for (std::thread& t : workers)
        t.join();
    loader.join();
    return first;
}

} // namespace

int runDepthMaps(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<std::string> names;
    vm::Holder<SceneImageProvider> images(new SceneImageProvider);
    vm::Holder<SceneCameraSource> cameras(new SceneCameraSource);
    if (!loadScene(o.scene, names, *images.get(), *cameras.get()))
        return 1;
    std::string text;
    if (!readText(o.points, text))
        return 1;
    DepthMapPoints points;
    std::string error;
    if (!parseDepthMapPoints(text, names, points, error)) {
        std::fprintf(stderr, "vmprobe depth-maps: %s: %s\n", o.points, error.c_str());
        return 1;
    }
    std::vector<std::vector<std::uint32_t>> neighbours(names.size());
    if (o.pairs) {
        if (!readText(o.pairs, text))
            return 1;
        if (!parseDepthMapPairs(text, names, neighbours, error)) {
            std::fprintf(stderr, "vmprobe depth-maps: %s: %s\n", o.pairs, error.c_str());
            return 1;
        }
    } else {
        for (std::uint32_t i = 0; i < names.size(); ++i)
            for (std::uint32_t j = 0; j < names.size(); ++j)
                if (j != i)
                    neighbours[i].push_back(j);
    }

    vm::DepthMapParamsInput input;
    input.runId = kRunId;
    input.identity = kRunIdentity;
    input.quality = static_cast<std::int32_t>(o.quality);
    input.imageLevelFactor = 1;
    input.maxWindowSide = 3800;
    const vm::DepthMapParams params = vm::makeDepthMapParams(input);

    vm::Holder<vm::IGuidValue> key;
    HRESULT hr = vm::createDepthResultKey(key.put(), kRunId, kRunIdentity, params.quality, params.imageLevelFactor,
                                          cameras.get());
    char16_t keyText[vm::kDepthResultKeyChars];
    if (SUCCEEDED(hr))
        hr = key->FormatText(keyText, vm::kDepthResultKeyChars);
    vm::Holder<vm::IFileDiskCache> cache;
    if (SUCCEEDED(hr))
        hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(o.cache).c_str(), cache.put());
    vm::Holder<vm::IDepthResultStoreView> store;
    if (SUCCEEDED(hr))
        hr = vm::createDepthResultStoreView(store.put(), cache.get(), key.get());
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    std::printf("key %s\n", vm::utf16ToUtf8(keyText).c_str());

    vm::Holder<vm::ITiePointSource> tiePoints;
    vm::TiePointArrays arrays{points.points.data(), static_cast<std::uint32_t>(points.points.size()),
                              points.indices.data(),  points.indices.size(),
                              points.records.data(),  static_cast<std::uint32_t>(points.records.size()),
                              points.tracks.data(),   points.trackImages.data(),
                              points.trackImages.size()};
    hr = vm::createTiePointSource(tiePoints.put(), arrays);

    std::vector<std::uint32_t> flat;
    std::vector<std::uint32_t> firsts{0};
    for (const auto& list : neighbours) {
        flat.insert(flat.end(), list.begin(), list.end());
        firsts.push_back(static_cast<std::uint32_t>(flat.size()));
    }
    vm::Holder<vm::IDepthMapWorkList> workList;
    if (SUCCEEDED(hr))
        hr = vm::createWholeImageWorkList(params, cameras->cameras.data(), static_cast<std::uint32_t>(names.size()),
                                          flat.data(), firsts.data(), cache.get(), workList.put());
    if (SUCCEEDED(hr) && !o.readOnly) {
        vm::cuda::setDeviceTable(std::vector<vm::cuda::DeviceDescription>(
            o.devices, vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}));
        hr = computeAll(o, workList.get(), images.get(), tiePoints.get(), store.get(), cache.get());
    }
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }

    for (std::uint32_t i = 0; i < names.size(); ++i) {
        const std::uint32_t width = images->images[i]->getWidth();
        const std::uint32_t height = images->images[i]->getHeight();
        vm::Holder<vm::IRasterGrid> grid;
        std::uint32_t w = 0, h = 0;
        vm::RasterSample* samples = nullptr;
        HRESULT read = store->getResult(i, grid.put());
        if (SUCCEEDED(read) && (grid->getWidth() != width || grid->getHeight() != height))
            read = E_INVALIDARG;
        if (SUCCEEDED(read))
            read = grid->loadAllTiles();
        if (SUCCEEDED(read))
            read = grid->getSamples(&w, &h, &samples);
        if (FAILED(read)) {
            // A result that cannot be read whole is not offered again.
            if (grid)
                (void)store->removeResult(i);
            std::printf("view %s missing\n", names[i].c_str());
            continue;
        }
        std::vector<float> depth(std::size_t(w) * h);
        std::uint64_t valid = 0;
        for (std::size_t k = 0; k < depth.size(); ++k) {
            depth[k] = samples[k].depth;
            valid += depth[k] > 0.0f;
        }
        const std::string path = std::string(o.out) + "/" + names[i] + ".depth";
        if (FAILED(hr = writeFloats(path, depth.data(), depth.size()))) {
            reportFailure("writing", path.c_str(), hr);
            return 1;
        }
        std::printf("view %s %u %u valid %" PRIu64 "\n", names[i].c_str(), w, h, valid);
    }

    if (o.priors) {
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            const vm::MvsCamera& camera = cameras->cameras[i];
            vm::Holder<vm::IRasterImage> prior;
            vm::PinholeCamera pinhole;
            std::memcpy(&pinhole, &camera.source, sizeof pinhole);
            hr = vm::createRasterImage(prior.put());
            if (SUCCEEDED(hr))
                hr = vm::renderTiePointDepth(prior.get(), i, std::int32_t(camera.source.width),
                                             std::int32_t(camera.source.height), pinhole,
                                             std::uint32_t(params.priorMinTrackLength), tiePoints.get(), nullptr);
            const std::string path = std::string(o.priors) + "/" + names[i] + ".prior";
            if (SUCCEEDED(hr))
                hr = writeFloats(path, static_cast<const float*>(prior->getPixels()),
                                 std::size_t(camera.source.width) * camera.source.height);
            if (FAILED(hr)) {
                reportFailure("writing", path.c_str(), hr);
                return 1;
            }
        }
    }
    return 0;
}

} // namespace vmprobe
