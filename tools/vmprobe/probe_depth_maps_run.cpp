#include "tools/vmprobe/probe_depth_maps_run.h"

#include "mvs/mvsdepthmaps/whole_image_work_list.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vmprobe {
namespace {

// The run's identifier and identity value.
constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000001");
constexpr std::int32_t kRunIdentity = 1;
constexpr std::uint64_t kPointsFileLimit = 64ull << 20;

bool loadScene(const char* command, const char* scene, std::vector<std::string>& names, SceneImageProvider& images,
               SceneCameraSource& cameras)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scene, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            names.push_back(name);
    }
    if (error || names.empty()) {
        std::fprintf(stderr, "vmprobe %s: no PNG images in '%s'\n", command, scene);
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
        if (!loadSceneCamera(command, path, std::uint32_t(i), *raster.get(), camera))
            return false;
        // The source camera carries no intrinsics beyond its matrices.
        std::memset(&camera.source.intrinsics, 0, sizeof camera.source.intrinsics);
        camera.selection = vm::ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1};
        cameras.cameras.push_back(camera);
        images.images.push_back(raster);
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

HRESULT SceneCameraSource::GetCameraDescription(std::int32_t index, const vm::Vector3*, std::uint32_t,
                                                vm::CameraDescription* out)
{
    if (index < 0 || std::size_t(index) >= cameras.size() || !out)
        return E_INVALIDARG;
    *out = cameras[std::size_t(index)].source;
    return S_OK;
}

HRESULT SceneCameraSource::GetCameraUsage(std::int32_t index, vm::CameraUsage* out)
{
    if (index < 0 || std::size_t(index) >= cameras.size() || !out)
        return E_INVALIDARG;
    *out = cameras[std::size_t(index)].selection;
    return S_OK;
}

HRESULT SceneImageProvider::CreateImage(std::uint32_t format, std::int32_t index, vm::IImageSource** out)
{
    if (index < 0 || std::size_t(index) >= images.size())
        return E_INVALIDARG;
    return CreateImageScaled(format, index, images[std::size_t(index)]->getWidth(),
                             images[std::size_t(index)]->getHeight(), out);
}

HRESULT SceneImageProvider::CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width,
                                              std::uint32_t height, vm::IImageSource** out)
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

HRESULT writeProbeFloats(const std::string& path, const float* values, std::size_t count)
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

bool readDepthMapInputs(const DepthMapRunInputs& in, DepthMapRun& run)
{
    if (!loadScene(in.command, in.scene, run.names, *run.images.get(), *run.cameras.get()))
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
        for (std::uint32_t i = 0; i < run.names.size(); ++i)
            for (std::uint32_t j = 0; j < run.names.size(); ++j)
                if (j != i)
                    run.neighbours[i].push_back(j);
    }
    return true;
}

HRESULT openDepthMapStore(const DepthMapRunInputs& in, DepthMapRun& run)
{
    vm::DepthMapParamsInput input;
    input.runId = kRunId;
    input.identity = kRunIdentity;
    input.quality = static_cast<std::int32_t>(in.quality);
    input.imageLevelFactor = 1;
    input.maxWindowSide = 3800;
    run.params = vm::makeDepthMapParams(input);

    HRESULT hr = vm::createDepthResultKey(run.key.put(), kRunId, kRunIdentity, run.params.quality,
                                          run.params.imageLevelFactor, run.cameras.get());
    char16_t keyText[vm::kDepthResultKeyChars];
    if (SUCCEEDED(hr))
        hr = run.key->FormatText(keyText, vm::kDepthResultKeyChars);
    if (SUCCEEDED(hr))
        run.keyText = vm::utf16ToUtf8(keyText);
    if (SUCCEEDED(hr))
        hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(in.cache).c_str(), run.cache.put());
    if (SUCCEEDED(hr))
        hr = vm::createDepthResultStoreView(run.store.put(), run.cache.get(), run.key.get());
    return hr;
}

HRESULT makeDepthMapWorkList(DepthMapRun& run)
{
    DepthMapPoints& points = run.points;
    vm::TiePointArrays arrays{points.points.data(), static_cast<std::uint32_t>(points.points.size()),
                              points.indices.data(),  points.indices.size(),
                              points.records.data(),  static_cast<std::uint32_t>(points.records.size()),
                              points.tracks.data(),   points.trackImages.data(),
                              points.trackImages.size()};
    HRESULT hr = vm::createTiePointSource(run.tiePoints.put(), arrays);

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

} // namespace vmprobe
