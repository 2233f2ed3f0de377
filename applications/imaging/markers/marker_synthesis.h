// Synthetic photographs of coded targets with a known answer: a random
// valid code, its target drawn, seen through a random perspective camera
// and spoilt with uneven lighting, noise, salt and pepper and blur. They
// exercise the detector and decoder; no command of the program uses them.
//
// Random sources: std::mt19937 for the camera, the noise and the salt and
// pepper; std::minstd_rand (48271, modulus 2^31 - 1) behind a uniform
// integer draw of 30-bit pieces for the codes; the per-thread runtimeRand
// for azimuth, roll and the photometric values.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/markers/marker_codes.h"

#include <cstdint>
#include <random>

namespace vm {

// The Lehmer generator seeded as the codes need it (seed mod 2^31 - 1, 0
// taken as 1) with its uniform integer draw in [lo, hi].
class LehmerUniform {
public:
    explicit LehmerUniform(std::uint32_t seed = 1) : engine_(seed % 2147483647u ? seed % 2147483647u : 1u) {}
    std::uint32_t next() { return std::uint32_t(engine_()); }
    std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi);

private:
    std::uint32_t draw30();
    std::minstd_rand engine_;
};

// A random valid code of the type: E_NOTIMPL for other types.
HRESULT randomMarkerCode(std::int32_t type, LehmerUniform& random, std::uint32_t* code);

struct ViewParams {
    double tilt; // radians
    double distance; // target units
    double focal; // pixels
};

// Taps of the blur kernel for sigma: 3 ceil(sigma), made odd.
std::uint32_t gaussianKernelSize(float sigma);
// Separable Gaussian blur in place; positions past the edges take mirrored
// (before the first pixel) or last pixels, always inside the image.
HRESULT gaussianBlur(float sigma, std::int32_t width, std::int32_t height, std::uint8_t* image);

struct IRandomViewDistorter : IUnknown {
    static constexpr IID IID_ = makeGuid("6D1B9BA1-A53E-485C-B9A0-51E64EBBFA4C");
    virtual HRESULT renderRandomView(std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
                                     std::uint8_t* destination, ViewParams* params) = 0;
    // As renderRandomView, the unspoilt view kept in `clean` and the
    // output-to-source matrix in `matrix`.
    virtual HRESULT renderRandomViewWithClean(std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
                                              std::uint8_t* clean, std::uint8_t* destination, Matrix3* matrix,
                                              ViewParams* params) = 0;
};

class RandomViewDistorter final : public ComObject<RandomViewDistorter, IRandomViewDistorter> {
public:
    HRESULT init(std::uint32_t seed)
    {
        twister_.seed(seed);
        return S_OK;
    }
    HRESULT renderRandomView(std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
                             std::uint8_t* destination, ViewParams* params) override;
    HRESULT renderRandomViewWithClean(std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
                                      std::uint8_t* clean, std::uint8_t* destination, Matrix3* matrix,
                                      ViewParams* params) override;

private:
    // The random camera's warp into destination; returns output-to-source.
    Matrix3 warp(std::uint32_t width, std::uint32_t height, const std::uint8_t* source, std::uint8_t* destination,
                 ViewParams& view);
    HRESULT spoil(std::uint32_t width, std::uint32_t height, std::uint8_t* image);

    std::mt19937 twister_;
};

HRESULT createRandomViewDistorter(IRandomViewDistorter** out, std::uint32_t seed = 5489);

struct SyntheticSample {
    std::uint32_t code;
    ViewParams view;
};

class SyntheticMarkerSampler {
public:
    explicit SyntheticMarkerSampler(std::int32_t type) : type_(type) {}
    HRESULT initSampler(std::uint32_t seed);
    HRESULT setSampleSize(std::uint32_t size);
    // One size x size view; the code changes every fourth sample and with
    // the size.
    HRESULT nextSample(std::uint32_t size, std::uint8_t* destination, SyntheticSample* record);

private:
    std::int32_t type_;
    Holder<IRandomViewDistorter> distorter_;
    Holder<IMarkerRenderer> renderer_;
    GrowableArray<std::uint8_t> target_;
    std::uint32_t left_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t code_ = 0;
    LehmerUniform lehmer_;
};

} // namespace vm
