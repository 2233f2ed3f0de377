// The scenes of the depth probes: PNG images in one folder, each with a
// camera file beside it ("NAME.camera"), loaded as the depth stage's image
// source and camera records.
#pragma once

#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/mvs_camera.h"

#include <string>
#include <vector>

namespace vmprobe {

// The scene's images by index, handed out whole.
class SceneImages final : public vm::ComObject<SceneImages, vm::IDepthMapPipeline> {
public:
    HRESULT nextView(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT runLoader(vm::IProgressReportCallback*) override { return S_OK; }
    HRESULT releaseView(std::uint32_t) override { return S_OK; }
    HRESULT getEntryData(std::uint32_t image, vm::IRasterImage** raster, const vm::ViewWindow*) override
    {
        return image < images.size() ? images[image].copyTo(raster) : E_INVALIDARG;
    }
    HRESULT cancel() override { return S_OK; }
    std::uint32_t getEntryKind() override { return vm::kDepthEntryRgba8; }

    std::vector<vm::Holder<vm::IRasterImage>> images;
};

// The image as four 8-bit channels in the order blue, green, red, alpha;
// E_INVALIDARG for an empty image or a side above 8192.
HRESULT loadBgraImage(const std::string& path, vm::Holder<vm::IRasterImage>& raster);
// The camera file at `cameraPath` (camera point = R_file^T (X - C)) as the
// record of image `index`; its size must be the image's when one is given
// (may be null). False with a message naming `command`.
bool loadSceneCamera(const char* command, const std::string& cameraPath, std::uint32_t index,
                     const vm::IRasterImage* image, vm::MvsCamera& record);
// The reference (index 0) and the neighbours of SCENE: images into
// `images`, cameras into the records; false with a message.
bool loadDepthScene(const char* command, const char* scene, const std::string& reference,
                    const std::vector<std::string>& neighbourNames, SceneImages& images, vm::MvsCamera& referenceCamera,
                    std::vector<vm::MvsCamera>& neighbours);

} // namespace vmprobe
