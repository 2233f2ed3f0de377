// The set-up of a sample collection before any sample is read: the bounds
// of the selected leaves (snapped to the region's grid anchor when there is
// one) with the finest level cell, the coarse collector grid of about 2048
// samples a cell, and the size buckets of about 32768 samples each. Runs in
// the caller's rounding mode, which is to nearest for these steps; the
// conversions to integers are explicit and range-checked.
#pragma once

#include "applications/mvs/fusion/collector_grid.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/fusion/sample_size_function.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct GridAnchor {
    Vector4f origin;   // A
    Vector4f baseCell; // G in lane 0
};

struct CollectorBoundsInput {
    const DepthSampleLeaf* const* leaves = nullptr; // the selected leaves
    std::uint32_t leafCount = 0;
    SampleSizeFunction sizeFunction;
    float decimation = 1.0f;
    float minimalSampleDistance = 0.0f;
    Vector4f boxMin{};
    Vector4f boxMax{};
    bool boxFixed = false;
    const GridAnchor* anchor = nullptr;
};

struct CollectorBounds {
    Vector4f lo{};
    Vector4f hi{};
    std::uint64_t sampleCount = 0; // n, the leaves' samples
    float smallestSize = 0;        // smin
    float largestSize = 0;         // smax
    float finestCell = 0;          // C
};

// E_INVALIDARG when the smallest size or max(smallest size, minimal sample
// distance) is not finite and positive (damaged data with a zero size would
// make an infinite cell), or when the anchor's base cell is not.
HRESULT computeCollectorBounds(const CollectorBoundsInput& in, CollectorBounds& out);

// The coarse grid over lo..hi for n samples at the decimation. E_INVALIDARG
// when its cell is not finite and positive or its cell count does not fit
// 32 bits.
HRESULT buildCollectorGrid(const CollectorBounds& bounds, float decimation, CollectorGrid& grid);

// Sizes from smin to smax in B + 1 buckets.
struct ScaleBuckets {
    std::uint32_t last = 0; // B
    float lowest = 0;
    float factor = 0;

    // The integer part of (s - lowest) * factor, clamped to 0 .. B.
    std::uint32_t bucketOf(float s) const;
};

ScaleBuckets makeScaleBuckets(const CollectorBounds& bounds, float decimation);

} // namespace vm
