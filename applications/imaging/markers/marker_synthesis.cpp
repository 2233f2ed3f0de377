/*
 * Makes synthetic camera images of marker targets: a random code is drawn flat, warped through a
 * random perspective view, then given uneven light, noise and blur. nextSample drives this; it
 * keeps a drawn target for several views and passes it to the distorter, which warps first and
 * spoils afterwards. Three random streams are involved: the Lehmer generator picks codes, the
 * distorter's twister supplies part of the view and the per-pixel noise, and runtimeRand supplies
 * the rest. The sampler's seed reaches the first two, so it does not by itself fix a whole image.
 */
#include "applications/imaging/markers/marker_synthesis.h"

#include "applications/core/math/vector3_products.h"
#include "platform/runtime_random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

// Rejects values above 30 bits instead of masking them, so accepted values keep the generator's
// own distribution. A zero from next() would wrap to the top of the range and be rejected too.
std::uint32_t LehmerUniform::draw30()
{
    for (;;) {
        const std::uint32_t v = next() - 1;
        if (v <= 0x3FFFFFFFu)
            return v;
    }
}

// Returns a value from lo to hi, both included; lo must not exceed hi. When they are equal, no
// draw is consumed.
std::uint32_t LehmerUniform::uniform(std::uint32_t lo, std::uint32_t hi)
{
    // Full 32-bit range: the cast keeps the low 2 bits of a and all 30 of b. Separate statements
    // fix the order of the two draws.
    if (lo == 0 && hi == 0xFFFFFFFFu) {
        const std::uint64_t a = draw30();
        const std::uint64_t b = draw30();
        return std::uint32_t((a << 30) | b);
    }
    const std::uint64_t n = std::uint64_t(hi) - lo + 1;
    // Collects 30-bit digits until bound, the largest value they can form, covers n - 1, then
    // redraws values from an incomplete last group so that no remainder is favoured. For n = 3,
    // bound is 1073741823 and that single value is redrawn; for n = 512, bound % n is 511 and
    // nothing is.
    for (;;) {
        std::uint64_t value = 0, bound = 0;
        while (bound < n - 1) {
            value = (value << 30) | draw30();
            bound = (bound << 30) | 0x3FFFFFFFu;
        }
        if (value / n < bound / n || bound % n == n - 1)
            return lo + std::uint32_t(value % n);
    }
}

HRESULT randomMarkerCode(std::int32_t type, LehmerUniform& random, std::uint32_t* code)
{
    if (!code)
        return E_POINTER;
    // This type takes codes 1, 5, 9 up to 2045 without the parity and rotation tests below.
    if (type == kMarker2x12) {
        *code = 4 * random.uniform(0, 511) + 1;
        return S_OK;
    }
    std::uint32_t bits = 0, first = 0, last = 0;
    if (FAILED(markerCodeBits(type, &bits)))
        return E_NOTIMPL;
    (void)markerIdRange(bits, type, &first, &last);
    for (;;) {
        // c ends in the bits 01, so adding 2 sets the second bit without a carry, for example 21
        // becomes 23.
        std::uint32_t c = 4 * random.uniform(first, last) + 1;
        if (codeParity(c))
            c += 2;
        // Accepts a code only if it is its own minimal rotation, so turned copies of one code are
        // not handed out as different codes. Other draws are repeated, so the id range must
        // contain at least one such code.
        if (minimalRotation(c, bits) == c) {
            *code = c;
            return S_OK;
        }
    }
}

// The size is odd so that the kernel has a centre tap: sigma 0.1 gives 3, sigma 2 gives 6 and then
// 7.
std::uint32_t gaussianKernelSize(float sigma)
{
    std::uint32_t n = 3u * std::uint32_t(std::ceil(sigma));
    if (n % 2 == 0)
        ++n;
    return n;
}

// Separable blur in place: rows go from image to temp, columns from temp back to image, so neither
// pass reads its own output. Both passes cut off the fraction rather than rounding.
HRESULT gaussianBlur(float sigma, std::int32_t width, std::int32_t height, std::uint8_t* image)
{
    const std::int64_t pixels = std::int64_t(width) * height;
    if (width < 0 || height < 0 || pixels < 0)
        return E_INVALIDARG;
    // An empty image succeeds even with a null pointer, since this test comes first.
    if (pixels == 0)
        return S_OK;
    if (!image)
        return E_POINTER;
    // Written as a negation so that NaN is refused as well. The upper limit keeps the kernel at
    // 3001 taps or fewer.
    if (!(sigma > 0.0f) || sigma > 1000.0f)
        return E_INVALIDARG;
    const std::int32_t n = std::int32_t(gaussianKernelSize(sigma));
    const std::int32_t c = n / 2;
    GrowableArray<float> kernel;
    GrowableArray<std::uint8_t> temp;
    if (FAILED(kernel.setSize(std::uint64_t(n))) || FAILED(temp.setSize(std::uint64_t(pixels))))
        return E_OUTOFMEMORY;
    float sum = 0.0f;
    for (std::int32_t k = 0; k < n; ++k) {
        const float d = float(k - c);
        kernel[k] = std::exp(-0.5f * d * d / (sigma * sigma)) / (std::sqrt(2.0f * 3.1415927f) * sigma);
        sum += kernel[k];
    }
    // The cut-off tails would leave the sum off 1 and shift the brightness; dividing by the actual
    // sum corrects that.
    for (std::int32_t k = 0; k < n; ++k)
        kernel[k] /= sum;
    // Before the first pixel: mirrored without the edge; after the last:
    // the last. Either way inside the line, however wide the kernel.
    const auto at = [](std::int32_t i, std::int32_t count) {
        // -1 reads pixel 1, not 0. In a line of one pixel that 1 is then clamped back to 0.
        if (i < 0)
            i = -i;
        return i >= count ? count - 1 : i;
    };
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = image + std::int64_t(y) * width;
        for (std::int32_t x = 0; x < width; ++x) {
            float v = 0.0f;
            for (std::int32_t k = 0; k < n; ++k)
                v += kernel[k] * row[at(x + k - c, width)];
            temp[std::uint64_t(y) * width + x] = std::uint8_t(v);
        }
    }
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            float v = 0.0f;
            for (std::int32_t k = 0; k < n; ++k)
                v += kernel[k] * temp[std::uint64_t(at(y + k - c, height)) * width + x];
            image[std::int64_t(y) * width + x] = std::uint8_t(v);
        }
    return S_OK;
}

namespace {

double randFraction() { return double(runtimeRand()) / 32767.0; }
float randFractionF() { return float(runtimeRand()) * 3.0518509e-05f; }

} // namespace

// Renders the source as a flat square seen by a random camera aimed at its centre, and returns the
// map from destination to source coordinates. Source and destination must not overlap, because the
// source is read while the destination is written.
Matrix3 RandomViewDistorter::warp(std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
                                  std::uint8_t* destination, ViewParams& view)
{
    const double u1 = twister_() / 4294967296.0;
    const double u2 = twister_() / 4294967296.0;
    const double u3 = twister_() / 4294967296.0;
    const double m = double(std::max(width, height));
    // The distance runs from 2.5 to 20 and the tilt from 0.001 to 80 degrees. Tilt never reaches 0
    // or 90, where the reference vector below would vanish and leave no up direction.
    view.distance = u1 * 17.5 + 2.5;
    view.tilt = u2 * 1.3962459483029437 + 1.7453292519943296e-05;
    view.focal = 0.1 * m + u3 * (0.4 * m - 0.1 * m);
    const double phi = randFraction() * 3.1415927410125732;
    const double st = std::sin(view.tilt) * view.distance;
    const Vector3 centre{std::cos(phi) * st, std::sin(phi) * st, std::cos(view.tilt) * view.distance};
    // Horizontal and perpendicular to the line of sight; the roll then turns it by up to 45
    // degrees either way about the z axis.
    const Vector3 reference{centre.y * centre.z, -centre.x * centre.z, 0.0};
    const double roll = (randFraction() - 0.5) * 1.5707963705062866;
    Matrix3 rotation;
    eulerToRotation(rotation, 0.0, 0.0, roll);
    Vector3 up;
    rotate3ByMatrix(reference, rotation, up);
    Vector3 f{-centre.x, -centre.y, -centre.z};
    normalize3(f);
    Vector3 s = cross3(up, f);
    normalize3(s);
    Vector3 t = cross3(f, s);
    normalize3(t);
    // Maps source coordinates 0 to m onto -1 to 1, so the target centre of a square image becomes
    // the origin.
    const Matrix3 n{{2.0 / m, 0, -1, 0, 2.0 / m, -1, 0, 0, 1}};
    // The target lies in the plane z = 0, so the z column is dropped and the camera translation
    // takes its place.
    const Matrix3 v{{t.x, t.y, -dot3(t, centre), s.x, s.y, -dot3(s, centre), f.x, f.y, -dot3(f, centre)}};
    // Multiplying by the distance cancels the division by depth at the centre, leaving focal / 2
    // pixels per unit there. The target is thus about focal pixels across, 40 to 160 for m = 400,
    // and distance changes just the strength of the perspective.
    const double k = view.distance * 0.5 * view.focal;
    const Matrix3 kk{{k, 0, width / 2.0, 0, k, width / 2.0, 0, 0, 1}};
    Matrix3 kv, h;
    multiplyMatrix3(kk, v, kv);
    multiplyMatrix3(kv, n, h);
    // Starts as zeros: if it stays so, w is 0, the coordinates are NaN and the pixels come out
    // white.
    Matrix3 inverse{};
    invertMatrix3(h, inverse);
    for (std::uint32_t j = 0; j < height; ++j)
        for (std::uint32_t i = 0; i < width; ++i) {
            // Walks the destination and looks up the source, so no holes appear. Coordinates refer
            // to pixel centres, hence 0.5 added before the map and taken off after.
            const double px = i + 0.5, py = j + 0.5;
            const double w = inverse.m[6] * px + inverse.m[7] * py + inverse.m[8];
            const double sx = (inverse.m[0] * px + inverse.m[1] * py + inverse.m[2]) / w - 0.5;
            const double sy = (inverse.m[3] * px + inverse.m[4] * py + inverse.m[5]) / w - 0.5;
            std::uint8_t out = 255;
            // Converting a non-finite or oversized double to an integer is undefined, so this test
            // has to precede the casts.
            if (std::isfinite(sx) && std::isfinite(sy) && std::fabs(sx) < 4e9 && std::fabs(sy) < 4e9) {
                const std::int64_t x0 = std::int64_t(sx), y0 = std::int64_t(sy);
                // A negative x0 or y0 turns huge as unsigned and fails. The limit is one short of
                // the edge because p[1] and p[width] are read too: at width 400, x0 goes up to
                // 398.
                if (std::uint64_t(x0) < std::uint64_t(width) - 1 && std::uint64_t(y0) < std::uint64_t(height) - 1) {
                    const double fx = sx - double(x0), fy = sy - double(y0);
                    const std::uint8_t* p = source + std::uint64_t(y0) * width + std::uint64_t(x0);
                    const double top = p[0] * (1 - fx) + p[1] * fx;
                    const double bottom = p[width] * (1 - fx) + p[width + 1] * fx;
                    out = std::uint8_t(top * (1 - fy) + bottom * fy);
                }
            }
            destination[std::uint64_t(j) * width + i] = out;
        }
    return inverse;
}

// Applies gain and bias, uneven light, noise and black or white specks, then blurs last so that
// the specks are smeared as well. The image must not be empty, as its first and last pixels are
// read.
HRESULT RandomViewDistorter::spoil(std::uint32_t width, std::uint32_t height, std::uint8_t* image)
{
    const float gain = randFractionF() * 2.0f + 0.3f;
    const float bias = float(std::uint8_t(randFractionF() * 100.0f));
    const float noise = randFractionF() * 0.1f;
    const float keep = randFractionF() * 0.003f + 0.997f;
    const std::uint64_t count = std::uint64_t(width) * height;
    // Zero is replaced by 1 because these values are divisors.
    const float first = image[0] ? float(image[0]) : 1.0f;
    const float last = image[count - 1] ? float(image[count - 1]) : 1.0f;
    const float wd = float(width > 1 ? width - 1 : 1), hd = float(height > 1 ? height - 1 : 1);
    const float gx0 = (randFractionF() * 205.0f + 80.0f) / first;
    // Chosen so that the factor gx0 + gx1 * x * x equals the second draw over last at the right
    // edge. Each draw is a level from 80 to 285, and the x and y factors are averaged by the 0.5
    // below.
    const float gx1 = ((randFractionF() * 205.0f + 80.0f) / last - gx0) / (wd * wd);
    const float gy0 = (randFractionF() * 205.0f + 80.0f) / first;
    const float gy1 = ((randFractionF() * 205.0f + 80.0f) / last - gy0) / (hd * hd);
    // From 0.1 up to 0.1 plus one percent of the shorter side; at the largest accepted size this
    // is about 655, within the limit of gaussianBlur.
    const float sigma = randFractionF() * (float(std::min(width, height)) * 0.01f) + 0.1f;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t& p = image[std::uint64_t(y) * width + x];
            const float l = std::clamp(float(p) * gain + bias, 0.0f, 255.0f);
            const float u = float(twister_()) / 4294967296.0f;
            const float fx = float(x), fy = float(y);
            float value = (2.0f * u - 1.0f) * noise * 255.0f + 0.5f * l * (gx0 + gx1 * fx * fx + gy0 + gy1 * fy * fy);
            value = std::clamp(value, 0.0f, 255.0f);
            // A second draw decides on specks, independent of the noise. With keep at 0.997 about
            // 0.15 percent of pixels turn black and as many white.
            const float w = 2.0f * (float(twister_()) / 4294967296.0f) - 1.0f;
            if (w < -keep)
                value = 0.0f;
            else if (w > keep)
                value = 255.0f;
            p = std::uint8_t(value);
        }
    return gaussianBlur(sigma, std::int32_t(width), std::int32_t(height), image);
}

HRESULT RandomViewDistorter::renderRandomView(std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
                                              std::uint8_t* destination, ViewParams* params)
{
    if (!source || !destination)
        return E_POINTER;
    // Two pixels a side is the least that the interpolation can work with.
    if (width < 2 || height < 2 || width > 65536 || height > 65536)
        return E_INVALIDARG;
    ViewParams view{};
    (void)warp(width, height, source, destination, view);
    // The view is reported before spoiling, so it is set even when the blur fails.
    if (params)
        *params = view;
    return spoil(width, height, destination);
}

HRESULT RandomViewDistorter::renderRandomViewWithClean(std::uint32_t width, std::uint32_t height,
                                                       const std::uint8_t* source, std::uint8_t* clean,
                                                       std::uint8_t* destination, Matrix3* matrix, ViewParams* params)
{
    if (!source || !clean || !destination || !matrix)
        return E_POINTER;
    if (width < 2 || height < 2 || width > 65536 || height > 65536)
        return E_INVALIDARG;
    ViewParams view{};
    *matrix = warp(width, height, source, clean, view);
    if (params)
        *params = view;
    // The warped image stays untouched in clean; the degradation works on the copy. The matrix
    // maps both back to the source.
    std::memcpy(destination, clean, std::size_t(width) * height);
    return spoil(width, height, destination);
}

HRESULT createRandomViewDistorter(IRandomViewDistorter** out, std::uint32_t seed)
{
    return createObject<IRandomViewDistorter, RandomViewDistorter>(out, seed);
}

HRESULT SyntheticMarkerSampler::initSampler(std::uint32_t seed)
{
    lehmer_ = LehmerUniform(seed);
    VM_RETURN_IF_FAILED(createMarkerRenderer(renderer_.put()));
    VM_RETURN_IF_FAILED(createRandomViewDistorter(distorter_.put(), seed));
    // Zero forces the first nextSample call to draw a target.
    left_ = 0;
    size_ = 0;
    return S_OK;
}

// Picks a new code and draws it at this size. Needs initSampler first, otherwise E_UNEXPECTED.
HRESULT SyntheticMarkerSampler::setSampleSize(std::uint32_t size)
{
    if (!renderer_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(randomMarkerCode(type_, lehmer_, &code_));
    VM_RETURN_IF_FAILED(target_.setSize(std::uint64_t(size) * size));
    VM_RETURN_IF_FAILED(renderer_->drawMarker(type_, size, code_, target_.data()));
    size_ = size;
    return S_OK;
}

HRESULT SyntheticMarkerSampler::nextSample(std::uint32_t size, std::uint8_t* destination, SyntheticSample* record)
{
    if (!destination)
        return E_POINTER;
    // One target serves four views; a different size discards the remaining ones and draws a new
    // code.
    if (left_ == 0 || size != size_) {
        VM_RETURN_IF_FAILED(setSampleSize(size));
        left_ = 4;
    }
    SyntheticSample sample{code_, {}};
    const HRESULT hr = distorter_->renderRandomView(size, size, target_.data(), destination, &sample.view);
    // A failed view also uses up one of the four, and the record is filled in either case.
    --left_;
    if (record)
        *record = sample;
    return hr;
}

} // namespace vm
