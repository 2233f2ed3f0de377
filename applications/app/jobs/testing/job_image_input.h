// An image input for the job tests: the fake input's pose prior and path,
// with calibration groups and camera metadata.
#pragma once

#include "applications/imaging/input/image_input.h"
#include "applications/imaging/input/testing/fake_image_input.h"

#include <cstdint>
#include <string>

namespace vm::testing {

// Stands in for an image input whose calibration groups can be written and read back, with camera
// metadata taken from public fields that a test fills in. FakeImageInputBase supplies the rest of
// the input. The calibration prior, orientation and capture time answer E_NOTIMPL.
class JobImageInput final : public FakeImageInputBase<JobImageInput, IImageInputEdit, IImageMetadata> {
public:
    // IImageInputEdit
    HRESULT setCalibrationGroups(const std::uint64_t* g) override
    {
        if (!g)
            return E_INVALIDARG;
        groups = *g;
        return S_OK;
    }
    HRESULT getCalibrationGroups(std::uint64_t* g) override
    {
        if (!g)
            return E_INVALIDARG;
        *g = groups;
        return S_OK;
    }
    HRESULT setCalibrationPrior(const double*, std::uint32_t, std::int32_t) override { return E_NOTIMPL; }

    // IImageMetadata
    GUID getPixelFormat() override { return GUID{}; }
    float getFocalLengthMm() override { return focal; }
    // An unset string is reported as null, not as an empty name. Otherwise the pointer belongs to
    // the field and lasts only until that string changes or the input is destroyed.
    const char16_t* getCameraName() override { return camera.empty() ? nullptr : camera.c_str(); }
    const char16_t* getSerialNumber() override { return serial.empty() ? nullptr : serial.c_str(); }
    const char16_t* getLensName() override { return lens.empty() ? nullptr : lens.c_str(); }
    const char16_t* getLensSerialNumber() override { return lensSerial.empty() ? nullptr : lensSerial.c_str(); }
    HRESULT getOrientation(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getCaptureTime(FILETIME*) override { return E_NOTIMPL; }

    // Starts with all 64 bits set, so an untouched input differs from one given groups 0.
    std::uint64_t groups = ~0ull;
    float focal = 0.0f;
    std::u16string camera;
    std::u16string serial;
    std::u16string lens;
    std::u16string lensSerial;
};

} // namespace vm::testing
