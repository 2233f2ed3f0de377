/*
 * Turns raw unwrap settings into clamped values, picks a page side and count for a texel demand,
 * and finds a texel size whose charts fit that count. The searches rest on one relation: larger
 * texels mean fewer texels to place and so fewer pages. fitTexelSizeToTextureCount runs one probe,
 * lets searchTexelSize narrow the size, and reruns a fitting size if the search ended on one with
 * too many pages. The legacy functions choose a start and then retry with a wider side or larger
 * texels. Nothing is kept between calls, and a cancel seen after a successful run becomes E_ABORT.
 */
#include "applications/app/jobs/model/unwrap_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vm {
namespace {

std::uint32_t readClamped(IPropertySet* settings, const char16_t* key, const char* name, std::int32_t fallback,
                          const std::int32_t (&range)[2], std::vector<std::string>* notes)
{
    // Clamping has to come before the cast to unsigned, where a negative value would turn huge.
    // With unwrapGutter at 100 and the range 1..64, 64 is returned and one note is added; -5
    // becomes 1.
    const std::int32_t value = settings->GetInt32(key, fallback);
    const std::int32_t used = std::clamp(value, range[0], range[1]);
    if (used != value && notes != nullptr) {
        char line[160];
        std::snprintf(line, sizeof line, "Unwrap setting %s = %d is outside %d..%d; %d is used.", name, value, range[0],
                      range[1], used);
        notes->emplace_back(line);
    }
    return static_cast<std::uint32_t>(used);
}

// A power of two shares no bit with its predecessor: 8192 & 8191 is 0, while 6000 & 5999 is not.
// fitTextureLayout relies on this so that halving lands exactly on 512.
bool isLayoutSide(std::uint32_t side) { return side >= 512 && side <= 16384 && (side & (side - 1)) == 0; }

} // namespace

HRESULT readUnwrapSettingValues(IPropertySet* settings, UnwrapSettings* out, std::vector<std::string>* notes)
{
    if (settings == nullptr || out == nullptr)
        return E_POINTER;
    UnwrapSettings s;
    s.largeTriangleFactor = static_cast<float>(readClamped(
        settings, u"unwrapLargeTriangleRemovalThr", "unwrapLargeTriangleRemovalThr", 10, kUnwrapThresholdRange, notes));
    s.gutter = readClamped(settings, u"unwrapGutter", "unwrapGutter", 2, kUnwrapGutterRange, notes);
    // The style is not clamped here; a value above UWS_ADAPTIVE_TEXEL_SIZE, or a negative one
    // turned large by the cast, is refused later by runUnwrapStyle with E_INVALIDARG.
    s.style = static_cast<std::uint32_t>(settings->GetInt32(u"unwrapStyle", 0));
    s.maxTextureSide = readClamped(settings, u"unwrapMaxTexResolution", "unwrapMaxTexResolution", 8192,
                                   kUnwrapSideRange, notes);
    s.maxTextureCount = readClamped(settings, u"unwrapMaximalTexCount", "unwrapMaximalTexCount", 1, kUnwrapCountRange,
                                    notes);
    // Unknown size types pass through unchanged, because texelSizeOfChoice treats them as optimal.
    s.fixedTexelSizeType = settings->GetUInt32(u"unwrapFixedTexelSizeType", UWFTST_OPTIMAL);
    s.minTexelSizeType = settings->GetUInt32(u"unwrapMinTexelSizeType", UWFTST_OPTIMAL);
    s.maxTexelSizeType = settings->GetUInt32(u"unwrapMaxTexelSizeType", UWFTST_100X_OPTIMAL);
    // The factor applies to the fallback sizes too. A stored size of 0.5 with a factor of 0.001
    // gives 0.0005.
    const double toMeter = settings->GetDouble(u"modelToolUnitsToMeter", 1.0);
    s.fixedTexelSize = static_cast<double>(settings->GetFloat(u"unwrapFixedTexelSize", 0.01f)) * toMeter;
    s.minTexelSize = static_cast<double>(settings->GetFloat(u"unwrapMinTexelSize", 0.01f)) * toMeter;
    s.maxTexelSize = static_cast<double>(settings->GetFloat(u"unwrapMaxTexelSize", 1.0f)) * toMeter;
    *out = s;
    return S_OK;
}

double texelSizeOfChoice(std::uint32_t choice, double optimalTexelSize, double customTexelSize)
{
    switch (choice) {
    case UWFTST_2X_OPTIMAL:
        return 2.0 * optimalTexelSize;
    case UWFTST_4X_OPTIMAL:
        return 4.0 * optimalTexelSize;
    case UWFTST_10X_OPTIMAL:
        return 10.0 * optimalTexelSize;
    case UWFTST_100X_OPTIMAL:
        return 100.0 * optimalTexelSize;
    case UWFTST_CUSTOM:
        return customTexelSize;
    default:
        return optimalTexelSize;
    }
}

TextureLayout fitTextureLayout(double texelsNeeded, std::uint32_t maxSide, std::uint32_t maxCount)
{
    // These starting values are also the answer when no side can hold the texels within maxCount
    // pages.
    std::uint32_t bestCount = maxCount;
    std::uint32_t bestSide = maxSide;
    if (isLayoutSide(maxSide)) {
        // For 5,000,000 texels, maxSide 4096 and maxCount 4: side 4096 needs 1 page (16,777,216
        // texels), 2048 needs 2 (8,388,608), and 1024 would need 5, which is over the limit. The
        // result is 2 pages of 2048.
        double bestTexels = static_cast<double>(maxCount) * maxSide * maxSide;
        for (std::uint32_t side = maxSide; side >= 512; side /= 2) {
            const double page = static_cast<double>(side) * side;
            const double count = std::ceil(std::max(texelsNeeded, 0.0) / page);
            if (count <= maxCount && count * page < bestTexels) {
                bestTexels = count * page;
                bestCount = static_cast<std::uint32_t>(count);
                bestSide = side;
            }
        }
    }
    // A demand of zero or less gives a count of 0 in the loop, so it is raised to one page here.
    return {std::max(bestCount, 1u), bestSide};
}

HRESULT searchTexelSize(IUnwrapProbe& probe, std::uint32_t countLimit, std::uint32_t steps, double lo, double x,
                        double hi, double* best, bool* lastTooMany, double* lastSize)
{
    const double range = hi - lo;
    double b = 0.0;
    for (std::uint32_t i = 0; i < steps; ++i) {
        UnwrapProbeOutcome outcome;
        // The divisor is one more than the step count, so the probes never use up the whole
        // progress share: with 3 steps each gets a quarter.
        HRESULT hr = probe.probe(x, steps + 1, &outcome);
        if (SUCCEEDED(hr) && probe.cancelRequested())
            hr = E_ABORT;
        // On failure or cancel, lastSize and lastTooMany still describe the previous completed
        // probe, or stay untouched if there was none.
        if (FAILED(hr)) {
            *best = b;
            return hr;
        }
        *lastSize = x;
        *lastTooMany = outcome.textures > countLimit;
        if (*lastTooMany) {
            // The upper bound is within 1% of a size that is too small and a fitting size is
            // known, so further probes would gain little.
            if (hi / x < 1.01 && b > 0.0)
                break;
            lo = x;
            double m = (x + hi) / 2.0;
            // When the midpoint comes close to hi, the bound is pushed out so the next probe moves
            // further. With lo 1, hi 2 and x 1.8 the midpoint 1.9 is only 0.1 from hi, so hi
            // becomes 2.2 and x becomes 2.0.
            if ((hi - m) / range <= 0.15) {
                hi += 0.2 * range;
                m = (x + hi) / 2.0;
            }
            x = m;
        } else {
            if (b > 0.0 && b != x && std::max(x / b, b / x) < 1.01)
                break;
            b = x;
            // With several pages allowed, a last page occupied to 95% leaves almost no room for a
            // denser fit, so the search stops.
            if (countLimit > 1 && outcome.lastOccupiedFill >= 0.95f)
                break;
            const double m = (x + lo) / 2.0;
            if ((m - lo) / range > 0.15) {
                lo = x;
                x = m;
            } else {
                hi = x;
                lo -= 0.2 * range;
                x = (x + lo) / 2.0;
            }
        }
    }
    *best = b;
    return S_OK;
}

HRESULT fitTexelSizeToTextureCount(IUnwrapProbe& probe, double area, TextureLayout layout, double x0,
                                   double* finalTexelSize)
{
    const double capacity = static_cast<double>(layout.count) * layout.side * layout.side;
    // Follows the size of the latest completed probe, because that run is the one the caller
    // keeps.
    double last = x0;
    // A step in its own stage; a cancel turns its success into E_ABORT.
    auto staged = [&](std::uint32_t code, float weight, auto step) {
        // The stage is closed on success, failure and cancel alike, so begin and end calls stay
        // paired.
        probe.beginStage(code, weight);
        HRESULT hr = step();
        if (SUCCEEDED(hr) && probe.cancelRequested())
            hr = E_ABORT;
        probe.endStage(hr);
        return hr;
    };
    auto single = [&](double size) {
        UnwrapProbeOutcome outcome;
        HRESULT hr = probe.probe(size, 1, &outcome);
        if (SUCCEEDED(hr) && probe.cancelRequested())
            hr = E_ABORT;
        if (SUCCEEDED(hr))
            last = size;
        return hr;
    };
    UnwrapProbeOutcome first;
    VM_RETURN_IF_FAILED(staged(kUnwrapFirstProbeStage, 0.2f, [&] { return probe.probe(x0, 1, &first); }));
    double best = 0.0;
    bool tooMany = false;
    HRESULT hr = S_OK;
    if (first.textures <= layout.count) {
        const std::uint32_t n = first.textures;
        // Mean fill of the pages before the last, which may be part empty without the layout being
        // wasteful. For 3 pages with mean 0.8 and last 0.5 this is (2.4 - 0.5) / 2 = 0.95, which
        // accepts x0 at once.
        const double rest = n <= 1 ? first.lastFill : (n * first.meanFill - first.lastFill) / (n - 1.0);
        if (rest >= 0.9) {
            *finalTexelSize = x0;
            return S_OK;
        }
        // The size at which the charts would fill 90% of all pages, used as the dense end of the
        // search; x0 already fits and is the coarse end.
        const double lo = std::sqrt(area / (0.9 * capacity));
        VM_RETURN_IF_FAILED(staged(kUnwrapSearchStage, 0.6f, [&] {
            return searchTexelSize(probe, layout.count, 3, lo, 0.7 * x0 + 0.3 * lo, x0, &best, &tooMany, &last);
        }));
        // A search that ended on too many pages needs a rerun at a fitting size. The search may
        // widen its upper bound beyond x0, so best is capped at x0, which the first probe showed
        // to fit.
        hr = staged(kUnwrapSearchStage, 0.2f,
                    [&] { return tooMany ? single(best > 0.0 ? std::min(x0, best) : x0) : S_OK; });
    } else {
        // A poor mean fill means the charts pack badly, so a much coarser end is tried. If x0
        // assumed 60% fill, 0.4 puts d at about 1.22 times x0 and 0.05 at about 3.46 times.
        const double f = first.meanFill < 0.4f ? 0.05 : 0.4;
        const double d = std::sqrt(area / (f * capacity));
        VM_RETURN_IF_FAILED(staged(kUnwrapSearchStage, 0.6f, [&] {
            return searchTexelSize(probe, layout.count, 4, x0, 0.6 * d + 0.4 * x0, d, &best, &tooMany, &last);
        }));
        hr = staged(kUnwrapSearchStage, 0.2f, [&]() -> HRESULT {
            if (!tooMany)
                return S_OK;
            if (best > 0.0)
                return single(best);
            const double hi = std::sqrt(area / (0.05 * capacity));
            VM_RETURN_IF_FAILED(
                searchTexelSize(probe, layout.count, 3, d, 0.6 * hi + 0.4 * d, hi, &best, &tooMany, &last));
            if (!tooMany)
                return S_OK;
            return best > 0.0 ? single(best) : E_UNEXPECTED;
        });
    }
    if (FAILED(hr))
        return hr;
    *finalTexelSize = last;
    return S_OK;
}

void legacyUnwrapStart(double area, double optimalTexelSize, std::uint32_t maxSide, std::uint32_t maxCount,
                       std::uint32_t* side, double* texelSize)
{
    const double s = maxSide;
    // The size that fills maxCount pages to 60%, enlarged by 0.1%.
    double c = 1.001 * std::sqrt(area) / std::sqrt(0.6 * maxCount * s * s);
    std::uint32_t pageSide = maxSide;
    if (c <= optimalTexelSize) {
        c = optimalTexelSize;
        const double t2 = optimalTexelSize * optimalTexelSize;
        // True when the charts at the optimal size need less than 60% of one full page. For
        // 1,500,000 texels, needed is 1581 and the side becomes 2048.
        if (std::floor(area / t2 / (0.6 * s * s)) + 1.0 == 1.0) {
            const double needed = std::floor(std::sqrt(area / (t2 * 0.6)));
            std::uint32_t p = 1024;
            while (p < needed && p < (1u << 30))
                p *= 2;
            pageSide = p;
        }
    }
    *side = pageSide;
    *texelSize = c;
}

HRESULT runLegacyUnwrapAttempts(ILegacyUnwrapAttempt& attempts, double area, double optimalTexelSize,
                                std::uint32_t maxSide, std::uint32_t maxCount, std::uint32_t* sideOut,
                                double* texelSizeOut)
{
    static constexpr double kGrowth[9] = {1.1, 1.3, 1.5, 1.7, 2.0, 2.3, 2.6, 2.9, 3.1};
    std::uint32_t side = 0;
    double c0 = 0.0;
    legacyUnwrapStart(area, optimalTexelSize, maxSide, maxCount, &side, &c0);
    double c = c0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Written before the attempt so that a failing or cancelled attempt also reports its side
        // and size.
        if (sideOut != nullptr)
            *sideOut = side;
        if (texelSizeOut != nullptr)
            *texelSizeOut = c;
        std::uint32_t textures = 0;
        const HRESULT hr = attempts.attempt(side, c, &textures);
        if (FAILED(hr))
            return hr;
        if (attempts.cancelRequested())
            return E_ABORT;
        if (textures <= maxCount)
            return S_OK;
        // kGrowth has nine entries, so the tenth attempt must leave before index 9 is read.
        if (attempt == 9)
            break;
        // Widening the side uses up an attempt at the same texel size. Starting at 2048 with
        // maxSide 8192, the second attempt runs at 8192 with c0 and the third at 1.3 times c0.
        // Factors apply to c0 and do not compound.
        if (side < maxSide)
            side = maxSide;
        else
            c = c0 * kGrowth[attempt];
    }
    return S_OK;
}

} // namespace vm
