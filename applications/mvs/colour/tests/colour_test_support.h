// Fixtures of the colouring tests: a camera table over given descriptions
// and usages, pinhole cameras looking at the plane z = 0, and a disk cache
// in a fresh folder.
#pragma once

#include "applications/imaging/camera/camera_image_source.h"
#include "applications/mvs/depthmaps/mvs_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vm::testing {

class ColourCameraTable final : public ComObject<ColourCameraTable, ICameraImageSource> {
public:
    std::vector<CameraDescription> cameras;
    std::vector<CameraUsage> usages;

    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= cameras.size() || downscale == 0)
            return E_INVALIDARG;
        *out = cameras[static_cast<std::size_t>(index)];
        out->width /= downscale;
        out->height /= downscale;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                out->undistortedMatrix(r, c) /= double(downscale);
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= usages.size())
            return E_INVALIDARG;
        *out = usages[static_cast<std::size_t>(index)];
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return CameraModelCode{}; }

    // A camera at (cx, cy, height) looking straight down (camera z along
    // world -z), focal f, principal point at the image centre.
    void addDownLookingCamera(double cx, double cy, double height, double f, std::uint32_t w, std::uint32_t h,
                              std::uint8_t colouring = 1)
    {
        CameraDescription d;
        std::memset(&d, 0, sizeof d);
        d.undistortedMatrix(0, 0) = f;
        d.undistortedMatrix(1, 1) = f;
        d.undistortedMatrix(0, 2) = w / 2.0;
        d.undistortedMatrix(1, 2) = h / 2.0;
        d.undistortedMatrix(2, 2) = 1.0;
        // R = diag(1, -1, -1): x right, y down the image, looking along -z.
        d.rotation(0, 0) = 1.0;
        d.rotation(1, 1) = -1.0;
        d.rotation(2, 2) = -1.0;
        // t = -R C
        d.translation = {-cx, cy, height};
        d.width = w;
        d.height = h;
        cameras.push_back(d);
        CameraUsage usage{};
        usage.imageMeshing = 1;
        usage.texturing = colouring;
        usage.colorsWeight = 1.0f;
        usage.depthMapDownscale = 1;
        usages.push_back(usage);
    }
};

} // namespace vm::testing

#include "applications/core/tasks/progress_report.h"

namespace vm::testing {

// Records the stages begun and ended; worker threads report into the same
// sink. Cancels on request.
class StageSink final : public ComObject<StageSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stages.push_back(code);
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled.load(); }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ends.push_back(outcome);
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        AddRef();
        *out = this;
        return S_OK;
    }

    std::vector<std::uint32_t> stages;
    std::vector<HRESULT> ends;
    std::atomic<bool> cancelled{false};

private:
    std::mutex mutex_;
};

} // namespace vm::testing
