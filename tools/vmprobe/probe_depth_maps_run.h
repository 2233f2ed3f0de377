// What `vmprobe depth-maps`, `depth-stage` and the probes that work on
// their stored results share: the scene folder as the engine's image set and
// image provider, the run's settings, key, disk cache and store view, its tie
// points, its whole-image work list and the depth-map stage over a list of
// items.
#pragma once

#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "tools/vmprobe/probe_depth_maps_input.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vmprobe {

// The scene's cameras as the engine's image set: each image's description
// (its camera file's K, R and t, no further intrinsics, its size) and the
// selection record {1, 1, 0, 0, 1.0, 1.0, level 1}.
class SceneCameraSource final : public vm::ComObject<SceneCameraSource, vm::ICameraImageSource> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t,
                                 vm::CameraDescription* out) override;
    HRESULT GetCameraUsage(std::int32_t index, vm::CameraUsage* out) override;
    vm::CameraModelCode GetPixelModelCode() override { return vm::CameraModelCode{}; }

    std::vector<vm::MvsCamera> cameras;
};

// The scene's images, handed out whole at their own size. An image without
// pixels in `images` is decoded from its file in `paths` on every request, so
// that a file that cannot be decoded fails the caller that needs it.
class SceneImageProvider final : public vm::ComObject<SceneImageProvider, vm::ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT GetImageSize(std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT CreateImage(std::uint32_t format, std::int32_t index, vm::IImageSource** out) override;
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              vm::IImageSource** out) override;

    std::vector<vm::Holder<vm::IRasterImage>> images;
    std::vector<std::string> paths;

private:
    HRESULT pixels(std::uint32_t format, std::int32_t index, vm::Holder<vm::IRasterImage>& image);
};

struct DepthMapRunInputs {
    const char* command = "depth-maps"; // for messages
    const char* scene = nullptr;
    const char* points = nullptr;
    const char* pairs = nullptr; // may be null: every other image
    std::uint64_t quality = 2;
    const char* cache = nullptr;
    const char* cameras = nullptr; // the camera files' folder; null: the scene
    bool jpeg = false;             // *.jpg images beside the *.png ones
    bool decodeOnUse = false;      // images decoded when the stage asks for them
};

struct DepthMapRun {
    std::vector<std::string> names;
    vm::Holder<SceneImageProvider> images{new SceneImageProvider};
    vm::Holder<SceneCameraSource> cameras{new SceneCameraSource};
    DepthMapPoints points;
    std::vector<std::vector<std::uint32_t>> neighbours;
    vm::DepthMapParamsInput paramsInput{};
    vm::DepthMapParams params{};
    vm::Holder<vm::IGuidValue> key;
    std::string keyText;
    vm::Holder<vm::IFileDiskCache> cache;
    vm::Holder<vm::IDepthResultStoreView> store;
    vm::Holder<vm::IPointCameraLists> tiePoints;
    vm::Holder<vm::IDepthMapWorkList> workList;
};

// The scene, its points and pairs: false with a message on stderr.
bool readDepthMapInputs(const DepthMapRunInputs& in, DepthMapRun& run);
// The settings, key, disk cache and store view of the run.
HRESULT openDepthMapStore(const DepthMapRunInputs& in, DepthMapRun& run);
// The tie-point source.
HRESULT makeTiePointSource(DepthMapRun& run);
// The tie-point source and the whole-image work list.
HRESULT makeDepthMapWorkList(DepthMapRun& run);

// Runs `runLoader` on a thread of its own and `work(device)` on one thread
// per device, after selecting the device for textures. The first failure of
// a worker is kept and `cancel` called; it is answered once all threads are
// joined.
HRESULT runDeviceWorkers(std::uint64_t devices, vm::IDepthMapWorkList* workList, const std::function<void()>& runLoader,
                         const std::function<void()>& cancel, const std::function<HRESULT(int device)>& work);

// The depth-map stage over the work list's `items`, as the engine runs it:
// one worker per virtual device (the device table is the caller's), one
// loader over the image cache with tie-point priors, the prepared images
// kept on each device while a pending view reads them. Each item's map is
// stored under the run's key with its block grid beside it. A failing item
// cancels the stage; the first failure is answered.
HRESULT computeDepthMapItems(const char* command, DepthMapRun& run, const std::vector<std::uint32_t>& items,
                             std::uint64_t devices);
// Stores the item's map under the run's key and its block grid (may be null)
// beside it; when the block grid cannot be written neither stays.
HRESULT saveDepthMapResult(DepthMapRun& run, std::uint32_t item, vm::IRasterGrid* grid, vm::IPointGrid* blocks);

// Raw floats to PATH, written under a temporary name.
HRESULT writeProbeFloats(const std::string& path, const float* values, std::size_t count);

} // namespace vmprobe
