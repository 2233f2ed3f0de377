// Stand-ins for tests of what reads undistorted sources and writes them:
// a spy that forwards to a real source and records every row request (and
// can fail a chosen one); the recording encoder comes with
// image/testing/recording_frame_encoder.h.
#pragma once

#include "applications/imaging/camera/undistorted_bitmap_source.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/image/testing/recording_frame_encoder.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vm::testing {

class SpyUndistortedSource final : public ComObject<SpyUndistortedSource, IUndistortedBitmapSource> {
public:
    HRESULT init(IUndistortedBitmapSource* inner)
    {
        target.retain(inner);
        return inner ? S_OK : E_INVALIDARG;
    }
    GUID GetPixelFormat() override { return target->GetPixelFormat(); }
    void SetScale(double scale) override { target->SetScale(scale); }
    void SetCutOut(double cutOut) override { target->SetCutOut(cutOut); }
    void SetMaxPixels(std::uint32_t maxPixels) override { target->SetMaxPixels(maxPixels); }
    void SetOutputSize(std::uint32_t width, std::uint32_t height) override { target->SetOutputSize(width, height); }
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override { return target->GetSize(width, height); }
    HRESULT GetWindowMatrix(double* matrix) override { return target->GetWindowMatrix(matrix); }
    HRESULT CopyRows(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer, const std::uint8_t* back) override
    {
        requests.push_back({first, count});
        if (failRequest >= 0 && int(requests.size()) - 1 == failRequest)
            return failure;
        return target->CopyRows(first, count, buffer, back);
    }

    Holder<IUndistortedBitmapSource> target;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests; // first row, count
    int failRequest = -1;
    HRESULT failure = E_FAIL;
};

} // namespace vm::testing
