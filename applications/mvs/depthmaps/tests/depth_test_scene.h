// A small scene for the estimation tests: a textured fronto-parallel plane
// at depth kSceneDepth seen by a reference camera at the origin and by
// neighbours moved sideways, all with the same intrinsics, so that a
// neighbour's image is the reference's texture shifted by f b / Z pixels.
// The images are uploaded as the depth stage uploads them, together with the
// camera tables and the sampling pattern.
#pragma once

#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace vm::testing {

inline constexpr double kSceneDepth = 10.0;

// Images by index, handed out whole, of the entry kind `kind`.
class SceneImages final : public ComObject<SceneImages, IDepthMapPipeline> {
public:
    HRESULT nextView(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT runLoader(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT releaseView(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getEntryData(std::uint32_t image, IRasterImage** raster, const ViewWindow*) override
    {
        const auto it = images.find(image);
        return it == images.end() ? E_INVALIDARG : it->second.copyTo(raster);
    }
    HRESULT cancel() override { return S_OK; }
    std::uint32_t getEntryKind() override { return kind; }

    std::map<std::uint32_t, Holder<IRasterImage>> images;
    std::uint32_t kind = kDepthEntryRgba8;
};

// The plane's colour channel c at reference pixel coordinates (u, v).
inline double sceneTexture(int c, double u, double v)
{
    const double a = std::sin(0.9 * u + 0.35 * v + c) + 0.6 * std::sin(0.31 * u - 0.77 * v + 2.0 * c);
    const double b = 0.5 * std::sin(1.7 * u * (1 + 0.1 * c) + 1.3 * v);
    return 128.0 + 55.0 * a + 30.0 * b;
}

struct DepthTestScene {
    int width = 0;
    int height = 0;
    double focal = 0;
    std::vector<double> baselines; // x of each neighbour's centre
    MvsCamera reference;
    std::vector<MvsCamera> neighbours;
    Holder<SceneImages> images;
};

inline MvsCamera sceneCamera(std::uint32_t index, int width, int height, double focal, double centreX)
{
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{focal, 0, 0.5 * width, 0, focal, 0.5 * height, 0, 0, 1}};
    d.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    d.translation = {-centreX, 0, 0};
    d.intrinsics.focal = focal;
    d.width = std::uint32_t(width);
    d.height = std::uint32_t(height);
    MvsCamera record;
    const ImageSelectionRecord selection{1, 1, 0, 1.0f, 1.0f, 1};
    EXPECT_EQ(S_OK, setupDepthCamera(&record, index, d, selection, 1));
    return record;
}

// The image of the camera at centreX: the texture shifted by f b / Z.
inline Holder<IRasterImage> sceneImage(int width, int height, double shift)
{
    Holder<IRasterImage> raster;
    EXPECT_EQ(S_OK, makeRgba8Image(raster.put(), std::uint32_t(width), std::uint32_t(height)));
    auto* pixels = static_cast<std::uint8_t*>(raster->getPixels());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels + 4 * (std::size_t(y) * width + x);
            for (int c = 0; c < 3; ++c) {
                const double value = sceneTexture(c, x + 0.5 + shift, y + 0.5);
                p[c] = std::uint8_t(value < 0 ? 0 : (value > 255 ? 255 : value));
            }
            p[3] = 255;
        }
    return raster;
}

inline DepthTestScene makeDepthTestScene(int width, int height, double focal, std::vector<double> baselines)
{
    DepthTestScene scene;
    scene.width = width;
    scene.height = height;
    scene.focal = focal;
    scene.baselines = baselines;
    scene.images = Holder<SceneImages>(new SceneImages);
    scene.reference = sceneCamera(0, width, height, focal, 0.0);
    scene.images->images[0] = sceneImage(width, height, 0.0);
    for (std::size_t i = 0; i < baselines.size(); ++i) {
        scene.neighbours.push_back(sceneCamera(std::uint32_t(i + 1), width, height, focal, baselines[i]));
        scene.images->images[std::uint32_t(i + 1)] = sceneImage(width, height, focal * baselines[i] / kSceneDepth);
    }
    return scene;
}

// Texture defaults, then the scene's images and tables on device 0. Without
// the texture-scale pass (the slow part of the upload) every pixel has the
// colour scale 10.
inline HRESULT uploadDepthTestScene(const DepthTestScene& scene, GpuUploadContext& context,
                                    std::uint8_t textureScalePass = 0)
{
    VM_RETURN_IF_FAILED(applyTextureDefaults());
    DepthMapParams params = makeDepthMapParams(DepthMapParamsInput{});
    const int side = scene.width > scene.height ? scene.width : scene.height;
    if (params.maxWindowSide < side)
        params.maxWindowSide = side;
    return uploadImagesToGpu(&context, 1, textureScalePass, params, scene.reference, scene.neighbours.data(),
                             std::uint32_t(scene.neighbours.size()), scene.images.get(), nullptr);
}

// Estimation settings for the scene: depths searched in [5, 20] around
// kSceneDepth, one iteration with `randomSteps` random steps, a 1-degree
// apical angle and the tile value 80; everything else zero.
inline DepthEstimationParams sceneEstimationParams(std::int32_t randomSteps)
{
    DepthEstimationParams params;
    std::memset(&params, 0, sizeof params);
    params.similarity.minApicalAngleDeg = 1.0f;
    params.tileValue = 80.0f;
    params.depthMin = 5.0f;
    params.depthMax = 20.0f;
    params.scale = 1;
    params.iterationCount = 1;
    params.randomStepCount = randomSteps;
    return params;
}

} // namespace vm::testing
