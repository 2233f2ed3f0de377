/*
 * Estimates how many bytes an exported model takes and shrinks its counts until the estimate meets
 * a size limit. The fit loop cuts triangles first, then the number of textures, then their side,
 * and estimates again after each step. The outcome goes into the caller's flags and limits, which
 * can then be narrowed to a single model. Products are formed in 128 bits and clamped to 64, so
 * huge counts saturate instead of wrapping.
 */
#include "applications/app/jobs/model/model_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vm {

namespace {

using Wide = unsigned __int128;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// A safety bound on the loop: each geometry or side step moves its target a
// quarter of the way and lands on the budget after three, so real models
// converge in a few dozen rounds; no input may spin it for longer.
constexpr int kMaxFitRounds = 512;

// Converting a float outside the 64-bit range is undefined, so both ends are handled first. The
// negated test also sends NaN to 0.
std::uint64_t truncateToU64(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 18446744073709551616.0f)
        return kMaxU64;
    return static_cast<std::uint64_t>(value);
}

// The clamped value rounds up to 2^64 as a float, which truncateToU64 catches with its >= test.
float wideToFloat(Wide value) { return value > Wide(kMaxU64) ? float(kMaxU64) : float(std::uint64_t(value)); }

std::uint64_t narrow(Wide value) { return value > Wide(kMaxU64) ? kMaxU64 : std::uint64_t(value); }

Wide totalBytes(const ExportBytes& bytes) { return Wide(bytes.geometry) + bytes.texture; }

// Drops textures one at a time until the estimate fits or one is left; the
// texture bytes grow with the count, so the first count that fits is found
// by bisection instead of a step per texture.
void dropTextures(ExportSizeEstimate& estimate, std::uint64_t limit, float geometryFactor, float textureFactor)
{
    auto fits = [&](std::uint32_t count) {
        ExportSizeEstimate probe = estimate;
        probe.textureCount = count;
        return totalBytes(estimateExportBytes(probe, geometryFactor, textureFactor)) <= limit;
    };
    // The caller ensures more than one texture, so high is at least 1 and at least one texture is
    // dropped. If 5 of 8 fit, the range 1..7 narrows to 4..7, 4..5 and then 5.
    std::uint32_t low = 1, high = estimate.textureCount - 1;
    if (!fits(low)) {
        estimate.textureCount = 1;
        return;
    }
    while (low < high) {
        // Rounds up on purpose: with low 4 and high 5, rounding down would try 4 again and again
        // and never finish.
        const std::uint32_t mid = low + (high - low + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    estimate.textureCount = low;
}

// Keeps a quarter of the excess over the budget for three steps, then returns the budget itself.
// From 1000 with budget 500 the targets are 625, 531, 507 and 500.
std::uint64_t moveTowards(std::uint64_t target, std::uint64_t budget, int steps)
{
    return target > budget && steps < 3 ? budget + (target - budget) / 4 : budget;
}

} // namespace

// Zero has no digits here: 0 gives 0, 999 gives 3 and 1000 gives 4.
std::uint32_t decimalDigits(std::uint64_t value)
{
    std::uint32_t digits = 0;
    for (; value; value /= 10)
        ++digits;
    return digits;
}

ExportBytes estimateExportBytes(const ExportSizeEstimate& estimate, float geometryFactor, float textureFactor)
{
    const std::uint64_t bytesPerVertex = estimate.coloured && !estimate.textured ? 103 : 76;
    const std::uint64_t digits = decimalDigits(estimate.vertices) +
                                 (estimate.textured ? decimalDigits(estimate.texCoords) : 0);
    // With factor 1, 1000 triangles and 500 vertices without colour or texture give 13 * 1000 + 76
    // * 500 + 512 = 51512 bytes.
    const Wide geometry = Wide(digits * 3 + 4) * estimate.triangles + Wide(estimate.texCoords) * 32 +
                          Wide(bytesPerVertex) * estimate.vertices + 512;
    const std::uint64_t texels = std::uint64_t(estimate.textureCount) * estimate.textureSide * estimate.textureSide * 3;
    ExportBytes bytes;
    bytes.geometry = truncateToU64(wideToFloat(geometry) * geometryFactor);
    bytes.texture = truncateToU64(float(texels) * textureFactor);
    return bytes;
}

void fitEstimateToLimits(ExportSizeEstimate& estimate, ModelLimits& limits, std::uint32_t& flags, float geometryFactor,
                         float textureFactor)
{
    const std::uint64_t startTriangles = estimate.triangles;
    const std::uint32_t startCount = estimate.textureCount;
    const std::uint32_t startSide = estimate.textureSide;
    ExportBytes bytes = estimateExportBytes(estimate, geometryFactor, textureFactor);

    const std::uint64_t limit = limits.sizeLimit;
    std::uint64_t geometryBudget = 0, textureBudget = 0;
    if (estimate.textured) {
        // A textured model splits the limit evenly, and the subtraction gives an odd byte to the
        // textures. Otherwise geometry gets nine tenths: 900 of 1000.
        geometryBudget = std::uint64_t(std::trunc(double(limit) * 0.5));
        textureBudget = limit - geometryBudget;
    } else {
        geometryBudget = std::uint64_t(Wide(limit) * 9 / 10);
    }
    // Both targets start at the whole limit and close in on their budgets, so the first cuts are
    // the mildest.
    std::uint64_t geometryTarget = limit, textureTarget = limit;
    int geometrySteps = 0, textureSteps = 0;
    for (int round = 0; round < kMaxFitRounds && Wide(limit) < totalBytes(bytes); ++round) {
        if (estimate.triangles > kFitMinimalReducedTriangles && bytes.geometry > geometryBudget) {
            // Triangles and texture coordinates shrink by the same ratio, so both must use the
            // byte count from before the cut. The budget test above ensures that the divisor is
            // not zero. Vertices are then set to half the triangles, whatever their earlier ratio.
            estimate.triangles = narrow(Wide(estimate.triangles) * geometryTarget / bytes.geometry);
            estimate.texCoords = narrow(Wide(estimate.texCoords) * geometryTarget / bytes.geometry);
            estimate.vertices = estimate.triangles / 2;
            geometryTarget = moveTowards(geometryTarget, geometryBudget, geometrySteps);
            ++geometrySteps;
        } else if (estimate.textureCount > 1) {
            dropTextures(estimate, limit, geometryFactor, textureFactor);
        } else if (estimate.textureSide <= kFitMinimalReducedSide || bytes.texture == 0) {
            // Nothing is left to reduce, so the loop ends even if the estimate is still over the
            // limit. The zero test also protects the division below.
            break;
        } else {
            // Texture bytes grow with the square of the side, hence the root: a target of a
            // quarter of the bytes turns side 4096 into 2048.
            const float scale = std::sqrt(float(textureTarget) / float(bytes.texture));
            const float side = float(estimate.textureSide) * scale;
            estimate.textureSide = side >= 4294967296.0f ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(side);
            textureTarget = moveTowards(textureTarget, textureBudget, textureSteps);
            ++textureSteps;
        }
        bytes = estimateExportBytes(estimate, geometryFactor, textureFactor);
    }
    if (estimate.textureCount < startCount)
        flags |= kFitReduceTextureCount;
    // Set only when the side fell below half its start: from 4096, 2047 sets the flag and 2048
    // does not. The product is widened so that doubling cannot overflow.
    if (std::uint64_t(estimate.textureSide) * 2 < startSide)
        flags |= kFitReduceTextureSide;
    if (estimate.triangles < startTriangles)
        flags |= kFitReduceTriangles;
    // Limits are only ever tightened, and this happens even when the loop never ran.
    limits.textureCount = std::min(limits.textureCount, estimate.textureCount);
    limits.textureSide = std::min(limits.textureSide, estimate.textureSide);
    limits.triangleTarget = std::min(limits.triangleTarget, estimate.triangles);
}

// 3000 gives 2048, 4096 stays 4096 and 0 stays 0.
std::uint32_t powerOfTwoAtMost(std::uint32_t side) { return std::bit_floor(side); }

ModelLimits limitsForModelCopy(const ModelLimits& limits, const ExportSizeEstimate& model)
{
    ModelLimits copy = limits;
    // An untextured model keeps the texture limits it was given. For a textured one the smaller
    // side is chosen first and then rounded down, so the result exceeds neither the limit nor the
    // model's own side.
    if (model.textured) {
        copy.textureCount = std::min(limits.textureCount, model.textureCount);
        copy.textureSide = powerOfTwoAtMost(std::min(limits.textureSide, model.textureSide));
    }
    if (copy.triangleTarget >= model.triangles)
        copy.triangleTarget = model.triangles;
    return copy;
}

} // namespace vm
