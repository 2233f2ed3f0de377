// The sensor database ("sensorsdb.xml"): sensor widths and GPS trust per
// camera name, and lens-distortion coefficients per camera-and-lens key,
// interpolated over the focal length of zoom lenses. Loaded once at start
// and read-only afterwards, so lookups take no lock.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// gpsMode values.
inline constexpr std::uint32_t kGpsModeNone = 0;
inline constexpr std::uint32_t kGpsModeIgnore = 1;
inline constexpr std::uint32_t kGpsModeDraft = 2;
inline constexpr std::uint32_t kGpsModeExact = 3;

// Distortion priors that getLens gives: the calibration's distortion bits.
inline constexpr std::uint32_t kLensPriorExact = 0x10;
inline constexpr std::uint32_t kLensPriorInitial = 0x20;

struct ISensorDatabase : IUnknown {
    static constexpr IID IID_ = makeGuid("A32C0774-46E0-44C1-BC23-DE8DC36DC653");

    // Sensor width in millimetres (the longer side). E_INVALIDARG for a
    // null out; E_FAIL when the camera is unknown or has no width.
    virtual HRESULT getSensorWidth(const char16_t* camera, float* width) = 0;
    // E_INVALIDARG for a null out; E_FAIL when unknown or without a mode.
    virtual HRESULT getGpsMode(const char16_t* camera, std::uint32_t* mode) = 0;
    // Lens key = camera name followed by lens name. `focal` is the
    // 35-mm-equivalent focal length / 35. Gives k1, k2, k3, k4, p1, p2, the
    // distortion model byte and the distortion prior. E_FAIL for an unknown
    // key; a null key is the empty text.
    virtual HRESULT getLens(const char16_t* key, const double* focal, double* coefficients,
                            std::uint32_t* distortionModel, std::uint32_t* prior) = 0;
    // Checksum of the file's bytes.
    virtual std::uint64_t getStamp() = 0;
};

// Opens and loads the file: the stream error when it does not open, the
// parse error when it is damaged, S_FALSE (with an empty database) when it
// holds no "cameras" element.
HRESULT loadSensorDatabase(const char16_t* path, ISensorDatabase** out);
// The same from a stream, read from its start.
HRESULT loadSensorDatabaseFromStream(IStream* stream, ISensorDatabase** out);

} // namespace vm
