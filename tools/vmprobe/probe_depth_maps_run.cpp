/*
 * Loads a scene, opens the result store and computes depth maps on several worker threads. The
 * steps share one DepthMapRun and depend on each other in this order: readDepthMapInputs,
 * openDepthMapStore, makeDepthMapWorkList, computeDepthMapItems. Names, images, cameras and
 * neighbour lists are parallel arrays with one index. While computing, a loader thread feeds a
 * pipeline, the workers draw views from it and store the results, and a failure cancels the
 * pipeline for all of them.
 */
#include "tools/vmprobe/probe_depth_maps_run.h"

#include "applications/mvs/depthmaps/depth_sim_map.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "applications/mvs/depthmaps/uploaded_image_cache.h"
#include "applications/mvs/depthmaps/whole_image_work_list.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vmprobe {
namespace {

// The run's identifier and identity value.
constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000001");
// Goes into both the parameters and the result key together with kRunId, so the two uses in
// openDepthMapStore must stay the same pair.
constexpr std::int32_t kRunIdentity = 1;
// 64 MiB, applied to the points file and the pairs file alike, since both go through readText.
constexpr std::uint64_t kPointsFileLimit = 64ull << 20;
constexpr std::uint32_t kMaxImageSide = 8192;

// Case-sensitive suffix test. The name must be longer than the extension, so a file called just
// ".png" is not taken as an image.
bool hasExtension(const std::string& name, const char* extension)
{
    const std::size_t n = std::strlen(extension);
    return name.size() > n && name.compare(name.size() - n, n, extension) == 0;
}

// Fills the names, rasters, paths and cameras in step, so that index i is the same image in each.
// On false the lists may be partly filled.
bool loadScene(const DepthMapRunInputs& in, std::vector<std::string>& names, SceneImageProvider& images,
               SceneCameraSource& cameras)
{
    // With an error code, a folder that cannot be opened gives an empty loop and a message below
    // in place of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(in.scene, error)) {
        const std::string name = entry.path().filename().string();
        if (hasExtension(name, ".png") || (in.jpeg && hasExtension(name, ".jpg")))
            names.push_back(name);
    }
    if (error || names.empty()) {
        std::fprintf(stderr, "vmprobe %s: no %s images in '%s'\n", in.command, in.jpeg ? "PNG or JPEG" : "PNG",
                     in.scene);
        return false;
    }
    // Directory order is unspecified, and an image's position is the item number its result is
    // stored under. Sorting makes that number the same from run to run as long as the set of
    // images is the same.
    std::sort(names.begin(), names.end());
    const std::string cameraFolder = in.cameras ? in.cameras : in.scene;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = std::string(in.scene) + "/" + names[i];
        vm::Holder<vm::IRasterImage> raster;
        // With decodeOnUse the raster stays null; SceneImageProvider::pixels then reads the file
        // when the image is asked for.
        if (!in.decodeOnUse) {
            const HRESULT hr = loadBgraImage(path, raster);
            if (FAILED(hr)) {
                reportFailure("reading", path.c_str(), hr);
                return false;
            }
        }
        const std::string cameraPath = cameraFolder + "/" + names[i] + ".camera";
        vm::MvsCamera camera;
        // Clears the record first, so that a field the camera reader does not set holds zero and
        // not stack contents.
        std::memset(&camera, 0, sizeof camera);
        if (!loadSceneCamera(in.command, cameraPath, std::uint32_t(i), raster.get(), camera))
            return false;
        // Without the pixels the camera's size is the image's: bounded as a
        // decoded image's is.
        if (!raster && (camera.source.width > kMaxImageSide || camera.source.height > kMaxImageSide)) {
            std::fprintf(stderr, "vmprobe %s: '%s' gives a side above %u\n", in.command, cameraPath.c_str(),
                         kMaxImageSide);
            return false;
        }
        // The source camera carries no intrinsics beyond its matrices.
        std::memset(&camera.source.intrinsics, 0, sizeof camera.source.intrinsics);
        camera.selection = vm::ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1};
        // One push per list and image, after the checks of this image; skipping one of them would
        // shift the indices of all later images.
        cameras.cameras.push_back(camera);
        images.images.push_back(raster);
        images.paths.push_back(path);
    }
    return true;
}

// Replaces `text` with the file's contents (the reader appends).
bool readText(const char* command, const char* path, std::string& text)
{
    text.clear();
    if (!readBoundedText(path, text, kPointsFileLimit)) {
        std::fprintf(stderr, "vmprobe %s: cannot read '%s'\n", command, path);
        return false;
    }
    return true;
}

} // namespace

// The point arguments are ignored. A negative index is turned down before the cast to std::size_t,
// which would make it a huge number; *out is written only on success.
HRESULT SceneCameraSource::GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t,
                                                vm::CameraDescription* out)
{
    if (index < 0 || std::size_t(index) >= cameras.size() || !out)
        return E_INVALIDARG;
    *out = cameras[std::size_t(index)].source;
    return S_OK;
}

// Hands out the selection record that loadScene gave to the camera, with the same index checks as
// GetCameraDescription.
HRESULT SceneCameraSource::GetCameraUsage(std::int32_t index, vm::CameraUsage* out)
{
    if (index < 0 || std::size_t(index) >= cameras.size() || !out)
        return E_INVALIDARG;
    *out = cameras[std::size_t(index)].selection;
    return S_OK;
}

// Gives the raster held since loading or, if that entry is null, decodes the file. The decoded
// image goes to the caller and is not put back into `images`, so the list stays unchanged during a
// run and another request decodes again. Formats other than 0 are refused.
HRESULT SceneImageProvider::pixels(std::uint32_t format, std::int32_t index, vm::Holder<vm::IRasterImage>& image)
{
    if (format != 0 || index < 0 || std::size_t(index) >= images.size())
        return E_INVALIDARG;
    image = images[std::size_t(index)];
    if (image)
        return S_OK;
    // Guards a provider whose paths were not filled along with its images.
    if (std::size_t(index) >= paths.size())
        return E_INVALIDARG;
    return loadBgraImage(paths[std::size_t(index)], image);
}

// detach hands the reference to the caller, who has to release it. On failure *out is left as it
// was.
HRESULT SceneImageProvider::CreateImage(std::uint32_t format, std::int32_t index, vm::IImageSource** out)
{
    if (!out)
        return E_POINTER;
    vm::Holder<vm::IRasterImage> image;
    VM_RETURN_IF_FAILED(pixels(format, index, image));
    *out = image.detach();
    return S_OK;
}

// Does no scaling: it succeeds only when the requested size is the image's own and otherwise
// returns E_INVALIDARG.
HRESULT SceneImageProvider::CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width,
                                              std::uint32_t height, vm::IImageSource** out)
{
    if (!out)
        return E_POINTER;
    vm::Holder<vm::IRasterImage> image;
    VM_RETURN_IF_FAILED(pixels(format, index, image));
    if (image->getWidth() != width || image->getHeight() != height)
        return E_INVALIDARG;
    *out = image.detach();
    return S_OK;
}

// Writes the bare floats in memory order, without a header, so a reader has to know the width and
// height from elsewhere.
HRESULT writeProbeFloats(const std::string& path, const float* values, std::size_t count)
{
    return writeFileSafely(path.c_str(), [&](IStream* out) {
        // Computed in 64 bits so that the limit is tested before the count is narrowed for Write.
        // 1073741824 floats make 4294967296 bytes and are refused; one float fewer still fits.
        const std::uint64_t bytes = std::uint64_t(count) * sizeof(float);
        if (bytes > 0xFFFFFFFFu)
            return E_INVALIDARG;
        std::uint32_t written = 0;
        const HRESULT w = out->Write(values, std::uint32_t(bytes), &written);
        // A write that reports success but stored fewer bytes counts as a failure.
        return FAILED(w) ? w : (written == bytes ? S_OK : E_FAIL);
    });
}

// The scene has to be loaded first, because both text files are resolved against its names.
// Problems are printed to stderr here, so callers just return on false.
bool readDepthMapInputs(const DepthMapRunInputs& in, DepthMapRun& run)
{
    if (!loadScene(in, run.names, *run.images.get(), *run.cameras.get()))
        return false;
    std::string text;
    if (!readText(in.command, in.points, text))
        return false;
    std::string error;
    if (!parseDepthMapPoints(text, run.names, run.points, error)) {
        std::fprintf(stderr, "vmprobe %s: %s: %s\n", in.command, in.points, error.c_str());
        return false;
    }
    run.neighbours.assign(run.names.size(), {});
    if (in.pairs) {
        if (!readText(in.command, in.pairs, text))
            return false;
        if (!parseDepthMapPairs(text, run.names, run.neighbours, error)) {
            std::fprintf(stderr, "vmprobe %s: %s: %s\n", in.command, in.pairs, error.c_str());
            return false;
        }
    } else {
        // Without a pairs file each image gets all the others in index order: three images give
        // {1,2}, {0,2}, {0,1}. The total grows with the square of the image count.
        for (std::uint32_t i = 0; i < run.names.size(); ++i)
            for (std::uint32_t j = 0; j < run.names.size(); ++j)
                if (j != i)
                    run.neighbours[i].push_back(j);
    }
    return true;
}

// Needs the loaded cameras, which go into the key. The steps build on each other (key, key text,
// cache, store view), and after a failure the rest are skipped and the first error is returned.
HRESULT openDepthMapStore(const DepthMapRunInputs& in, DepthMapRun& run)
{
    vm::DepthMapParamsInput& input = run.paramsInput;
    input.runId = kRunId;
    input.identity = kRunIdentity;
    input.quality = static_cast<std::int32_t>(in.quality);
    input.imageLevelFactor = 1;
    input.maxWindowSide = 3800;
    run.params = vm::makeDepthMapParams(input);

    // Uses quality and level factor from run.params, as makeDepthMapParams left them, so the key
    // describes the values the run computes with.
    HRESULT hr = vm::createDepthResultKey(run.key.put(), kRunId, kRunIdentity, run.params.quality,
                                          run.params.imageLevelFactor, run.cameras.get());
    char16_t keyText[vm::kDepthResultKeyChars];
    if (SUCCEEDED(hr))
        hr = run.key->FormatText(keyText, vm::kDepthResultKeyChars);
    // keyText is uninitialised until FormatText succeeds, so it must not be converted after a
    // failure.
    if (SUCCEEDED(hr))
        run.keyText = vm::utf16ToUtf8(keyText);
    if (SUCCEEDED(hr))
        hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(in.cache).c_str(), run.cache.put());
    if (SUCCEEDED(hr))
        hr = vm::createDepthResultStoreView(run.store.put(), run.cache.get(), run.key.get());
    return hr;
}

// The arrays are passed as raw pointers and counts into run.points, so the points must be
// completely parsed before this call.
HRESULT makeTiePointSource(DepthMapRun& run)
{
    DepthMapPoints& points = run.points;
    vm::TiePointArrays arrays{points.points.data(), static_cast<std::uint32_t>(points.points.size()),
                              points.indices.data(),  points.indices.size(),
                              points.records.data(),  static_cast<std::uint32_t>(points.records.size()),
                              points.tracks.data(),   points.trackImages.data(),
                              points.trackImages.size()};
    return vm::createTiePointSource(run.tiePoints.put(), arrays);
}

// Joins the neighbour lists into one array with start offsets. {1,2}, {0}, {} become flat 1 2 0
// and firsts 0 2 3 3, so the list of image i runs from firsts[i] up to firsts[i+1]. Needs
// run.params and run.cache from openDepthMapStore.
HRESULT makeDepthMapWorkList(DepthMapRun& run)
{
    HRESULT hr = makeTiePointSource(run);

    std::vector<std::uint32_t> flat;
    std::vector<std::uint32_t> firsts{0};
    for (const auto& list : run.neighbours) {
        flat.insert(flat.end(), list.begin(), list.end());
        firsts.push_back(static_cast<std::uint32_t>(flat.size()));
    }
    if (SUCCEEDED(hr))
        hr = vm::createWholeImageWorkList(run.params, run.cameras->cameras.data(),
                                          static_cast<std::uint32_t>(run.names.size()), flat.data(), firsts.data(),
                                          run.cache.get(), run.workList.put());
    return hr;
}

// `items` are work-list indices, and a part of the list is allowed. Results go to run.store as the
// views finish, so after a failure those saved earlier remain there.
HRESULT computeDepthMapItems(const char* command, DepthMapRun& run, const std::vector<std::uint32_t>& items,
                             std::uint64_t devices)
{
    if (items.empty())
        return S_OK;
    if (items.size() > UINT32_MAX)
        return E_INVALIDARG;
    vm::IDepthMapWorkList* workList = run.workList.get();
    vm::IPointCameraLists* tiePoints = run.tiePoints.get();
    vm::Holder<vm::IImageNeighbourhoodCache> imageCache;
    VM_RETURN_IF_FAILED(vm::createImagePriorCache(imageCache.put(), workList->getItemCount(), run.images.get(),
                                                  tiePoints, workList));
    vm::Holder<vm::IImagePriorPipeline> pipeline;
    VM_RETURN_IF_FAILED(vm::createImagePriorPipeline(pipeline.put(), items.data(), std::uint32_t(items.size()),
                                                     imageCache.get()));
    // A second interface of the same pipeline object: the workers take views through `pipeline`,
    // while the loader, the cancelling and the release of views go through this one.
    vm::Holder<vm::IDepthMapPipeline> loaderSide;
    VM_RETURN_IF_FAILED(
        pipeline->QueryInterface(iidOf<vm::IDepthMapPipeline>(), reinterpret_cast<void**>(loaderSide.put())));
    // The views' prepared images kept on each device as the stage keeps them.
    vm::UploadedImageCache uploads(~std::uint64_t{0});
    // Registers for each view its own image followed by its primary neighbours: image 4 with
    // neighbours 2 and 7 gives 4, 2, 7. This is done before any thread starts, so no worker meets
    // a view that is still to be registered.
    for (const std::uint32_t item : items) {
        const vm::WorkItem* work = workList->getItem(item);
        if (!work)
            continue;
        std::vector<std::uint32_t> images{static_cast<std::uint32_t>(work->camera.imageIndex)};
        const std::uint32_t primary = workList->getPrimaryNeighbourCount(item);
        for (std::uint32_t k = 0; k < primary; ++k)
            if (const vm::MvsCamera* camera = workList->getNeighbourCamera(item, k))
                images.push_back(static_cast<std::uint32_t>(camera->imageIndex));
        (void)uploads.addView(item, images.data(), static_cast<std::uint32_t>(images.size()));
    }

    // The callbacks capture locals of this function by reference. That holds because
    // runDeviceWorkers joins its threads before it returns.
    return runDeviceWorkers(
        devices, workList, [&] { (void)loaderSide->runLoader(nullptr); }, [&] { (void)loaderSide->cancel(); },
        [&](int device) -> HRESULT {
            // Lets go of the device's uploaded images on whichever return path the worker takes,
            // at the end of its work or after a failure.
            struct Release {
                vm::UploadedImageCache& uploads;
                int device;
                ~Release() { (void)uploads.releaseDevice(device); }
            } release{uploads, device};
            for (;;) {
                // The workers share one pipeline, so views are not assigned to devices beforehand;
                // a device that finishes sooner takes more of them.
                std::uint32_t view = 0;
                HRESULT hr = pipeline->nextView(&view, nullptr);
                // E_FAIL: nothing left (or cancelled); any other failure is
                // the load of a neighbourhood that the worker ran itself.
                if (hr == E_FAIL)
                    return S_OK;
                if (FAILED(hr)) {
                    std::fprintf(stderr, "vmprobe %s: loading a view: result 0x%08" PRIX32 "\n", command,
                                 static_cast<std::uint32_t>(hr));
                    return hr;
                }
                vm::Holder<vm::IRasterGrid> grid;
                vm::Holder<vm::IPointGrid> blocks;
                hr = vm::computeDepthSimMap(workList, vm::kStandardDepthStage, device, view, pipeline.get(),
                                            tiePoints, nullptr, grid.put(), blocks.put(), &uploads);
                // Called even when the computing failed, so that the upload cache can account for
                // the view. Its own error counts only if there was none before.
                const HRESULT finished = uploads.finishView(device, view);
                if (SUCCEEDED(hr))
                    hr = finished;
                // Success without a grid is not an error: nothing is stored and the worker goes
                // on.
                if (SUCCEEDED(hr) && grid)
                    hr = saveDepthMapResult(run, view, grid.get(), blocks.get());
                (void)loaderSide->releaseView(view);
                // Tested after releaseView, so a failed view is released from the pipeline as well
                // before the worker leaves.
                if (FAILED(hr)) {
                    std::fprintf(stderr, "vmprobe %s: view %u: result 0x%08" PRIX32 "\n", command, view,
                                 static_cast<std::uint32_t>(hr));
                    return hr;
                }
            }
        });
}

// Runs one loader thread and one thread per device and returns the first failure recorded.
// `cancel` is called only on failure, so after a good run `runLoader` must return by itself or the
// last join would wait forever.
HRESULT runDeviceWorkers(std::uint64_t devices, vm::IDepthMapWorkList* workList, const std::function<void()>& runLoader,
                         const std::function<void()>& cancel, const std::function<HRESULT(int device)>& work)
{
    // Guards `first` and is held while cancel runs. cancel may be called once per failing worker,
    // so it must bear repeats and must not wait for another worker to end.
    std::mutex lock;
    HRESULT first = S_OK;
    std::thread loader(runLoader);
    std::vector<std::thread> workers;
    // d is captured by value because the loop changes it while the threads are starting.
    for (std::uint64_t d = 0; d < devices; ++d)
        workers.emplace_back([&, d] {
            const int device = static_cast<int>(d);
            // Done on the worker's own thread before any work. If it fails, `work` is not run for
            // this device and the others are cancelled.
            HRESULT hr = workList->selectDeviceForTextures(device);
            if (SUCCEEDED(hr))
                hr = work(device);
            if (FAILED(hr)) {
                std::lock_guard<std::mutex> guard(lock);
                // Later failures are often just a result of the cancelling, so they do not replace
                // the first one.
                if (SUCCEEDED(first))
                    first = hr;
                cancel();
            }
        });
    // After these joins no thread writes `first` any more, so it can be returned without the lock.
    for (std::thread& t : workers)
        t.join();
    loader.join();
    return first;
}

// Stores the map and then, if there is one, the block grid under the same key and item number. If
// saving the map fails, its error is returned at once and no block entry is begun.
HRESULT saveDepthMapResult(DepthMapRun& run, std::uint32_t item, vm::IRasterGrid* grid, vm::IPointGrid* blocks)
{
    vm::IDepthResultStoreView* store = run.store.get();
    vm::IFileDiskCache* cache = run.cache.get();
    VM_RETURN_IF_FAILED(store->saveResult(item, grid));
    if (!blocks)
        return S_OK;
    // The block grid is the item's depth result beside the map.
    vm::Holder<IStream> stream;
    HRESULT hr = cache->createEntryStream(vm::kDepthResultCacheKind, store->key(), item, stream.put());
    if (SUCCEEDED(hr))
        hr = blocks->writePointGrid(stream.get());
    // A map whose blocks could not be written must not be found by a later read, so both entries
    // are removed. The outcome of the removal is ignored, and the caller gets the error that led
    // to it.
    if (FAILED(hr)) {
        (void)store->removeResult(item);
        (void)cache->removeEntry(vm::kDepthResultCacheKind, store->key(), item);
    }
    return hr;
}

} // namespace vmprobe
