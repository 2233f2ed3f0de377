// The settings of one vertex colouring, as the colouring job fills them,
// and the memory budgets derived from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

enum ColouringFlags : std::uint32_t {
    kColouringFillIn = 1u << 0,
    kColouringSkipCounts = 1u << 1,
    kColouringSkipMasks = 1u << 2,
};

struct ColouringParams {
    float lightDirections[4][4];
    float lightColours[4][4];
    float ambientColour[4];
    std::int32_t bandMode;              // 0 single band, else two bands
    std::int32_t photoConsistencyStyle; // 1 rejects pixels above the threshold
    float photoConsistencyBias;
    std::int32_t colourReferenceIndex;
    std::int32_t imagesDownscale;
    std::uint8_t preview;
    std::uint8_t gap[3];
    std::uint32_t flags;
    std::int32_t maxTileSide;
    std::int32_t visibilityDownscale;
    std::int32_t gpuDeviceMask;
    std::uint8_t reserved[8];
};
static_assert(std::is_trivially_copyable_v<ColouringParams>);
static_assert(offsetof(ColouringParams, bandMode) == 144 && offsetof(ColouringParams, preview) == 164);
static_assert(offsetof(ColouringParams, flags) == 168 && offsetof(ColouringParams, gpuDeviceMask) == 180);

// The defaults: two bands, style 2, bias 0.25, images at downscale 2, fill
// in, tiles of 3800, visibility at downscale 2, every GPU; the light set of
// the shading view.
ColouringParams defaultColouringParams();

// Budgets of one colouring from the installed memory P: B = 0.75 P, parts
// within 0.8 B, each of the two image-chunk budgets min(0.1 B, threads x
// maxTileSide^2 x 8).
struct ColouringBudgets {
    std::uint64_t partBudget;
    std::uint64_t chunkBudgetA;
    std::uint64_t chunkBudgetB;
};
ColouringBudgets colouringBudgets(std::uint64_t physicalBytes, std::uint32_t threads, std::int32_t maxTileSide);

// Budgets of the visibility maps: M = 0.75 P in MB as a float; groups of
// 0.2 M (masks on) or 0.5 M; masks 0.3 M or 0; parts within 0.5 M MB.
struct VisibilityBudgets {
    float memoryMB;
    float groupBudgetMB;
    float maskBudgetMB;
    std::uint64_t partBudget;
};
VisibilityBudgets visibilityBudgets(std::uint64_t physicalBytes, bool masksOn);

// The budget handed to the mask pass, which keeps max(20, budget / the
// largest image's MB at 4 bytes a pixel) images resident: computed in
// floating point and lowered so that the count never passes max(20, the
// model's image count) however small the images are.
float maskCacheBudgetMB(float maskBudgetMB, std::uint64_t largestImagePixels, std::uint32_t imageCount);

} // namespace vm
