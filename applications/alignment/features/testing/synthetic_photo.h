// Synthetic photographs for the feature tests: a smooth coloured background
// with soft blobs of many sizes and contrasts, opaque RGBA bytes, the same
// for the same seed. Blobs give the scale-space detector keypoints at many
// scales.
#pragma once

#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/codecs/wic_types.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vm::testing {

// One generator feeds the draws in a fixed order (centre, radius, three amplitudes), so adding or
// moving a draw changes the photo behind every seed.
inline std::vector<std::uint8_t> syntheticPhoto(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Blob {
        double x, y, r, a[3];
    };
    std::vector<Blob> blobs;
    // The blob count grows with the area: 240 x 160 gives 8 + 38400 / 120 = 328, and even a 1 x 1
    // image gets 8.
    const std::uint32_t count = 8 + w * h / 120;
    for (std::uint32_t i = 0; i < count; ++i) {
        Blob b;
        b.x = unit(random) * w;
        b.y = unit(random) * h;
        // The product of two draws favours small blobs: radii run from 1.2 to below 7.2 with a
        // mean of 2.7.
        b.r = 1.2 + 6.0 * unit(random) * unit(random);
        for (double& a : b.a)
            a = (unit(random) - 0.5) * 400.0;
        blobs.push_back(b);
    }
    std::vector<double> plane(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                plane[(std::size_t(y) * w + x) * 3 + c] = 90.0 + 40.0 * std::sin(0.01 * x + c) + 30.0 * std::cos(0.013 * y);
    for (const Blob& b : blobs) {
        // Beyond three radii the Gaussian is below exp(-4.5), about 0.011, so the largest
        // amplitude of 200 leaves out little more than two grey levels.
        const int r = int(3 * b.r) + 1;
        for (int y = int(b.y) - r; y <= int(b.y) + r; ++y)
            for (int x = int(b.x) - r; x <= int(b.x) + r; ++x) {
                // Centres may lie near the border, so the part of a blob outside the image is
                // skipped.
                if (x < 0 || y < 0 || x >= int(w) || y >= int(h))
                    continue;
                const double d2 = (x + 0.5 - b.x) * (x + 0.5 - b.x) + (y + 0.5 - b.y) * (y + 0.5 - b.y);
                const double g = std::exp(-d2 / (2 * b.r * b.r));
                for (int c = 0; c < 3; ++c)
                    plane[(std::size_t(y) * w + x) * 3 + c] += b.a[c] * g;
            }
    }
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Overlapping blobs can push the sum far outside a byte, and converting such a double
            // to uint8_t would be undefined, hence the clamp before the cast.
            const double v = std::round(plane[i * 3 + c]);
            rgba[i * 4 + c] = std::uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

// The photo as a bitmap source in 32bppRGBA.
inline Holder<IWICBitmapSource> photoSource(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba)
{
    Holder<IWICBitmapSource> source;
    (void)createObject<IWICBitmapSource, MemoryBitmapSource>(source.put(), GUID_WICPixelFormat32bppRGBA, w, h, 4u,
                                                             std::move(rgba));
    return source;
}

} // namespace vm::testing
