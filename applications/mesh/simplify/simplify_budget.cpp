/*
 * Computes target triangle counts and memory estimates with arithmetic that clamps where it would
 * overflow. Real-valued products pass through toCount before they become integers, and integer
 * sums and products of sizes go through the saturating helpers. The estimate from parts just sums
 * the counts and hands over to the estimate from totals, which does the work.
 */
#include "applications/mesh/simplify/simplify_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vm {
namespace {

// Exactly representable as a double, unlike 2^64 - 1, which would round up to this value; that is
// why toCount compares with >=.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;

// trunc(x) for x in [0, 2^64), 0 below or for NaN, all ones above.
std::uint64_t toCount(double x)
{
    // Negated so that NaN, for which the comparison is false, also ends here.
    if (!(x > 0.0))
        return 0;
    if (x >= kTwoTo64)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t s = a + b;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand.
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    // Tested by division before multiplying; a = 0 is kept away from the divisor.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

double nonNegative(double factor) { return factor > 0.0 ? factor : 0.0; }

} // namespace

// With 1000 triangles, 0.25 and 100 this is max(250, 100) = 250.
std::uint64_t simplifyTargetCount(std::uint64_t total, double relative, std::uint64_t absolute)
{
    return std::max(toCount(static_cast<double>(total) * nonNegative(relative)), absolute);
}

// With 1000 triangles, 0.125 and 20 this is max(100, 500, 80) = 500.
std::uint64_t partsFirstTarget(std::uint64_t total, double relative, std::uint64_t absolute)
{
    const std::uint64_t byRelative = toCount(4.0 * static_cast<double>(total) * nonNegative(relative));
    return std::max({total / 10, byRelative, saturatingMul(4, absolute)});
}

// Truncation can leave the sum below the target: 10 shared by three equal parts gives 3, 3 and 3.
std::vector<std::uint32_t> sharePartTargets(std::uint64_t target, std::uint64_t modelTotal,
                                            const std::vector<std::uint64_t>& partTriangles)
{
    std::vector<std::uint32_t> shares(partTriangles.size(), 0);
    if (modelTotal == 0)
        return shares;
    for (std::size_t i = 0; i < partTriangles.size(); ++i) {
        const double share = static_cast<double>(target) *
                             (static_cast<double>(partTriangles[i]) / static_cast<double>(modelTotal));
        shares[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(toCount(share), kMaxU32));
    }
    return shares;
}

std::uint32_t partTarget(std::uint32_t seamTriangles, std::uint32_t ownTriangles, double ratio)
{
    const double r = std::min(nonNegative(ratio), 1.0);
    // Keeps the unsigned difference below from wrapping when the seam count exceeds the part's
    // own.
    const std::uint32_t s = std::min(seamTriangles, ownTriangles);
    const std::uint64_t target = s + toCount(static_cast<double>(ownTriangles - s) * r);
    // 20 seam triangles of 100 at ratio 0.5 give 20 + 40 = 60. A part of 4 triangles gets 10, more
    // than it has.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(target, 10, kMaxU32));
}

std::uint64_t partMemoryEstimate(const PartFigures& part)
{
    std::uint64_t bytes = saturatingMul(part.triangles, 185);
    bytes = saturatingAdd(bytes, saturatingMul(part.vertices, 94));
    bytes = saturatingAdd(bytes, part.geometryBytes);
    return saturatingAdd(bytes, part.colourBytes);
}

SimplifyMemoryEstimate estimateSimplifyMemoryFromParts(const std::vector<PartFigures>& parts, std::uint64_t target,
                                                       std::uint64_t budget, std::uint64_t physicalMemory)
{
    std::uint64_t n = 0;
    std::uint64_t v = 0;
    for (const PartFigures& part : parts) {
        n = saturatingAdd(n, part.triangles);
        v = saturatingAdd(v, part.vertices);
    }
    return estimateSimplifyMemoryFromTotals(n, v, parts, target, budget, physicalMemory);
}

SimplifyMemoryEstimate estimateSimplifyMemoryFromTotals(std::uint64_t n, std::uint64_t v,
                                                        const std::vector<PartFigures>& parts, std::uint64_t target,
                                                        std::uint64_t budget, std::uint64_t physicalMemory)
{
    std::uint64_t stored = 0;
    std::uint64_t largestPart = 0;
    for (const PartFigures& part : parts) {
        stored = saturatingAdd(stored, saturatingAdd(part.geometryBytes, part.colourBytes));
        largestPart = std::max(largestPart, partMemoryEstimate(part));
    }
    SimplifyMemoryEstimate out;
    // N is a divisor from here on; the defaults already describe an empty model.
    if (n == 0)
        return out;

    const double nd = static_cast<double>(n);
    const double td = static_cast<double>(target);
    const float eFloat = 1.2f * static_cast<float>(target);
    const double e = static_cast<double>(std::min<std::uint64_t>(toCount(eFloat), kMaxU32));
    const std::uint64_t kept = toCount(td / nd * static_cast<double>(stored));
    const std::uint64_t grown = toCount(e / nd * static_cast<double>(stored));
    // For a target of 100 out of 1000 triangles and 500 vertices, e is 120 and this is 185 x 120 +
    // 94 x 60 = 27840.
    const std::uint64_t working = saturatingAdd(toCount(185.0 * e),
                                                saturatingMul(94, toCount(static_cast<double>(v) * e / nd)));
    const std::uint64_t need = toCount(
        1.2 * static_cast<double>(saturatingAdd(saturatingAdd(kept, grown), std::max(largestPart, working))));
    // A need equal to the budget does not fit.
    out.fits = need < budget ? 1 : 0;

    // Without a target (or a need) there is no per-triangle need to divide
    // by: the largest target is then taken as not finite.
    const double perTriangle = target == 0 ? 0.0 : static_cast<double>(need) / td;
    // A need of 1000 for 10 triangles is 100 each, so 10000 bytes of memory allow 0.6 x 10000 /
    // 100 = 60.
    const double largest = perTriangle > 0.0 ? 0.6 * static_cast<double>(physicalMemory) / perTriangle
                                             : std::numeric_limits<double>::infinity();
    // The range is checked before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if (std::isfinite(largest) && largest >= 0.0 && largest <= static_cast<double>(kMaxU32))
        out.largest = static_cast<std::uint32_t>(largest);
    else
        out.largest = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kMaxU32));
    return out;
}

} // namespace vm
