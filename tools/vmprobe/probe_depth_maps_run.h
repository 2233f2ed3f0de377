// What `vmprobe depth-maps` and the probes that work on its stored results
// share: the scene folder as the engine's image set and image provider, the
// run's settings, key, disk cache and store view, its tie points and its
// whole-image work list.
#pragma once

#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "mvs/mvsdepthmaps/depth_map_work_list.h"
#include "mvs/mvsdepthmaps/depth_result_store.h"
#include "mvs/mvsdepthmaps/mvs_camera.h"
#include "mvs/mvsdepthmaps/tie_point_depth.h"
#include "tools/vmprobe/probe_depth_maps_input.h"

#include <cstdint>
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

// The scene's images, handed out whole at their own size.
class SceneImageProvider final : public vm::ComObject<SceneImageProvider, vm::ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT GetImageSize(std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT CreateImage(std::uint32_t format, std::int32_t index, vm::IImageSource** out) override;
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              vm::IImageSource** out) override;

    std::vector<vm::Holder<vm::IRasterImage>> images;
};

struct DepthMapRunInputs {
    const char* command = "depth-maps"; // for messages
    const char* scene = nullptr;
    const char* points = nullptr;
    const char* pairs = nullptr; // may be null: every other image
    std::uint64_t quality = 2;
    const char* cache = nullptr;
};

struct DepthMapRun {
    std::vector<std::string> names;
    vm::Holder<SceneImageProvider> images{new SceneImageProvider};
    vm::Holder<SceneCameraSource> cameras{new SceneCameraSource};
    DepthMapPoints points;
    std::vector<std::vector<std::uint32_t>> neighbours;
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
// The tie-point source and the whole-image work list.
HRESULT makeDepthMapWorkList(DepthMapRun& run);

// Raw floats to PATH, written under a temporary name.
HRESULT writeProbeFloats(const std::string& path, const float* values, std::size_t count);

} // namespace vmprobe
