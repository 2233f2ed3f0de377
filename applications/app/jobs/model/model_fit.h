// The size fit of a model before it is exported or uploaded under a byte
// budget: a closed-form estimate of the exported files (a text mesh file
// scaled by a geometry factor plus raw RGB texels scaled by a texture
// factor), the reduction loop that derives a smaller triangle count, fewer
// textures or a smaller texture side from it, and the limits a reduced
// copy of one model is made with.
//
// The limits and the flags belong to the caller and accumulate over
// several models: a fit only lowers the limits and only sets flags.
//
// Everything here is pure arithmetic and runs on any thread.
#pragma once

#include <cstdint>

namespace vm {

struct ModelLimits {
    std::uint32_t textureCount = 0;
    std::uint32_t textureSide = 0;
    std::uint64_t triangleTarget = 0;
    std::uint64_t sizeLimit = 0;
};

// Limit flags. kFitComputeLimits asks a caller to run the fit first; the
// others say what the fit found too large.
inline constexpr std::uint32_t kFitComputeLimits = 0x1;
inline constexpr std::uint32_t kFitReduceTriangles = 0x2;
inline constexpr std::uint32_t kFitReduceTextureCount = 0x4;
inline constexpr std::uint32_t kFitReduceTextureSide = 0x8;

// Triangle counts at or below this are never reduced by the fit.
inline constexpr std::uint64_t kFitMinimalReducedTriangles = 500000;
// Texture sides at or below this are never reduced by the fit.
inline constexpr std::uint32_t kFitMinimalReducedSide = 4096;

struct ExportSizeEstimate {
    bool textured = false;
    bool coloured = false;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    std::uint64_t texCoords = 0;
    std::uint32_t textureCount = 0;
    std::uint32_t textureSide = 0;
};

struct ExportBytes {
    std::uint64_t geometry = 0;
    std::uint64_t texture = 0;
};

// Decimal digits of `value`; 0 has none.
std::uint32_t decimalDigits(std::uint64_t value);

// The estimated bytes of the model's mesh file and textures. The counts'
// products are formed in 128 bits (large models and limits pass 64), the
// texel product in 64; each is scaled by its factor in single precision and
// truncated (saturating at the largest 64-bit value).
ExportBytes estimateExportBytes(const ExportSizeEstimate& estimate, float geometryFactor, float textureFactor);

// Runs the reduction loop over `estimate` (left at its reduced counts),
// sets the flags of what had to shrink and lowers `limits` to the result.
void fitEstimateToLimits(ExportSizeEstimate& estimate, ModelLimits& limits, std::uint32_t& flags, float geometryFactor,
                         float textureFactor);

// The largest power of two not above `side`; 0 stays 0. A side rounded up
// would let the copy exceed the budget the fit computed.
std::uint32_t powerOfTwoAtMost(std::uint32_t side);

// The limits a reduced copy of one model is made with: for a textured
// model the texture count and side no larger than the model's own (the
// side a power of two), and the model's own triangle count as target when
// the limit does not ask for fewer.
ModelLimits limitsForModelCopy(const ModelLimits& limits, const ExportSizeEstimate& model);

} // namespace vm
