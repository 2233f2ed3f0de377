// The figures that size a simplification: the target triangle count from the
// user's factors, the per-part shares of a model's target, the target of one
// loaded part, the per-part working-memory estimate and the estimate of
// whether simplifying a whole model as one mesh fits in memory. All of them
// are plain arithmetic over the parts' recorded counts and byte sizes, and
// every one is defined for an empty model and for factors out of range:
// nothing divides by zero and no non-finite value is converted to an integer.
#pragma once

#include <cstdint>
#include <vector>

namespace vm {

// What the model record says about one part.
struct PartFigures {
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    std::uint64_t geometryBytes = 0;
    std::uint64_t colourBytes = 0;
};

// max(trunc(total x relative), absolute); a relative factor below 0 (or not
// a number) counts as 0, and a product beyond 2^64 - 1 is clamped.
std::uint64_t simplifyTargetCount(std::uint64_t total, double relative, std::uint64_t absolute);

// The target of the first pass, when every part is reduced alone:
// max(N / 10, 4 N x relative, 4 x absolute), with the same clamping.
std::uint64_t partsFirstTarget(std::uint64_t total, double relative, std::uint64_t absolute);

// Part i's share trunc(target x t_i / T) of the model's target, in double,
// clamped to 2^32 - 1; every share is 0 when the model total T is 0.
std::vector<std::uint32_t> sharePartTargets(std::uint64_t target, std::uint64_t modelTotal,
                                            const std::vector<std::uint64_t>& partTriangles);

// The target of one loaded part with t own triangles of which s touch its
// seam: s + trunc((t - s) x ratio), at least 10. A ratio below 0 counts as
// 0 and one above 1 as 1.
std::uint32_t partTarget(std::uint32_t seamTriangles, std::uint32_t ownTriangles, double ratio);

// 185 bytes a triangle and 94 a vertex of working memory plus the part's
// stored geometry and colour bytes (saturating).
std::uint64_t partMemoryEstimate(const PartFigures& part);

struct SimplifyMemoryEstimate {
    std::uint8_t fits = 1;
    std::uint32_t largest = 0;
};

// Whether reducing the whole model to `target` triangles as one mesh fits
// in `budget` bytes (the working fraction of `physicalMemory`), and the
// largest target that would fit. With N the model's triangles, V its
// vertices, S the sum of the parts' stored bytes, B the largest part
// estimate and e = 1.2 T in single precision:
//   need = 1.2 ((T / N) S + (e / N) S + max(B, 185 e + 94 V e / N)),
//   largest = 0.6 physicalMemory / (need / T).
// A model without triangles fits with largest 0; a largest that is not
// finite (T = 0 or need = 0 among them) or beyond 2^32 - 1 becomes
// min(N, 2^32 - 1).
SimplifyMemoryEstimate estimateSimplifyMemoryFromParts(const std::vector<PartFigures>& parts, std::uint64_t target,
                                                       std::uint64_t budget, std::uint64_t physicalMemory);
// The same with the model's own totals N and V (its header's counts) in
// place of the sums over the parts.
SimplifyMemoryEstimate estimateSimplifyMemoryFromTotals(std::uint64_t modelTriangles, std::uint64_t modelVertices,
                                                        const std::vector<PartFigures>& parts, std::uint64_t target,
                                                        std::uint64_t budget, std::uint64_t physicalMemory);

} // namespace vm
