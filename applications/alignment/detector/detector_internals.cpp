/*
 * Supplies the numeric parts of a feature detector: row smoothing in separate horizontal and
 * vertical passes, scaled row differences, octave and buffer sizes, integer filter tables, and a
 * descriptor for a 16 × 16 patch. The smoothing passes exist in SSE and scalar forms that add
 * their terms in the same order. The derivative, orientation and pooling tables are computed on
 * first use and handed out by reference; describePatch reads the pooling tables to turn diagonal
 * differences into normalised bytes.
 */
#include "applications/alignment/detector/detector_internals.h"

#include "applications/core/base/memory.h"

#include <cmath>
#include <emmintrin.h>

namespace vm::detector {

// Converting NaN or an out-of-range float to an integer is undefined, so these cases are settled
// first: NaN gives 0 and the rest saturate. In the default rounding mode halves go to the even
// neighbour, 2.5 to 2 and 3.5 to 4.
std::int32_t roundToInt(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0f)
        return 2147483647;
    // Exactly -2147483648 is representable and passes on to the conversion.
    if (v < -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(std::nearbyint(v));
}

// Kernels are symmetric and stored by half: the radius, the centre weight c[0], then c[i] for both
// samples at distance i.
const Kernel kPreFilter = {3, {0.33716777f, 0.23590703f, 0.08080260f, 0.01354876f}};
// The centre plus twice the other weights is 1 up to rounding, so flat input keeps its level. For
// the first stage, 0.51683044 + 2 × (0.22350778 + 0.01807700) = 1.
const Kernel kStage[5] = {
    {2, {0.51683044f, 0.22350778f, 0.01807700f}},
    {3, {0.43439814f, 0.24013856f, 0.04056801f, 0.00209437f}},
    {3, {0.36559394f, 0.24042037f, 0.06837355f, 0.00840910f}},
    {4, {0.30726430f, 0.22845416f, 0.09389879f, 0.02133511f, 0.00267981f}},
    {5, {0.25835300f, 0.20950754f, 0.11172698f, 0.03918220f, 0.00903632f, 0.00137046f}},
};

namespace {

// The margin must be at least the radius, so that interior taps stay inside the row, and a
// multiple of 4 for the vector loop. Radius 5 therefore takes 8.
int marginOf(const Kernel& k)
{
    return k.radius <= 4 ? 4 : 8;
}

// One output with its input columns clamped to 0 … columns − 1; the sum is
// formed in the same order as the full-kernel outputs.
float clampedTap(const Kernel& k, const float* in, std::int64_t x, std::int64_t columns)
{
    auto at = [&](std::int64_t c) { return in[c < 0 ? 0 : (c >= columns ? columns - 1 : c)]; };
    float acc = k.c[0] * at(x);
    for (int i = 1; i <= k.radius; ++i)
        acc = acc + k.c[i] * (at(x - i) + at(x + i));
    return acc;
}

// Below 2m + 1 columns there is no interior output for copyMargins to repeat. With a margin of 4,
// a row of 8 is narrow and a row of 16 is not.
bool narrowRow(const Kernel& k, std::uint32_t columns)
{
    return columns < static_cast<std::uint32_t>(2 * marginOf(k) + 1);
}

// Runs after the interior is filled. With 16 columns and a margin of 4, columns 0 to 3 repeat
// output 4, and columns 12 to 15 repeat output 11.
void copyMargins(const Kernel& k, float* out, std::uint32_t columns)
{
    const int m = marginOf(k);
    for (int i = 0; i < m; ++i) {
        out[i] = out[m];
        out[columns - 1 - i] = out[columns - m - 1];
    }
}

} // namespace

// The input and output must not overlap, because later columns still read unfiltered samples to
// their left.
void horizontalPassScalar(const Kernel& k, const float* in, float* out, std::uint32_t columns)
{
    if (narrowRow(k, columns)) {
        for (std::uint32_t x = 0; x < columns; ++x)
            out[x] = clampedTap(k, in, x, columns);
        return;
    }
    const std::uint32_t m = static_cast<std::uint32_t>(marginOf(k));
    for (std::uint32_t x = m; x < columns - m; ++x) {
        float acc = k.c[0] * in[x];
        for (int i = 1; i <= k.radius; ++i)
            acc = acc + k.c[i] * (in[x - i] + in[x + i]);
        out[x] = acc;
    }
    copyMargins(k, out, columns);
}

void horizontalPass(const Kernel& k, const float* in, float* out, std::uint32_t columns)
{
    if (narrowRow(k, columns)) {
        horizontalPassScalar(k, in, out, columns);
        return;
    }
    const std::uint32_t m = static_cast<std::uint32_t>(marginOf(k));
    // columns − 2m is a multiple of 4: columns is a multiple of 8, m is 4 or 8.
    for (std::uint32_t x = m; x < columns - m; x += 4) {
        // Unaligned loads are needed, as x - i and x + i fall on arbitrary columns. The last block
        // starts at columns - m - 4, so with the radius at most m its furthest read is still
        // inside the row.
        __m128 acc = _mm_mul_ps(_mm_set1_ps(k.c[0]), _mm_loadu_ps(in + x));
        for (int i = 1; i <= k.radius; ++i) {
            const __m128 pair = _mm_add_ps(_mm_loadu_ps(in + x - i), _mm_loadu_ps(in + x + i));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(k.c[i]), pair));
        }
        _mm_storeu_ps(out + x, acc);
    }
    copyMargins(k, out, columns);
}

// Expects 2r + 1 row pointers with the centre at rows[r]. Nothing is clamped here, so at the
// image's top and bottom the caller has to supply valid rows.
void verticalPassScalar(const Kernel& k, const float* const* rows, float* out, std::uint32_t columns)
{
    const int r = k.radius;
    for (std::uint32_t x = 0; x < columns; ++x) {
        float acc = k.c[0] * rows[r][x];
        for (int i = 1; i <= r; ++i)
            acc = acc + k.c[i] * (rows[r - i][x] + rows[r + i][x]);
        out[x] = acc;
    }
}

void verticalPass(const Kernel& k, const float* const* rows, float* out, std::uint32_t columns)
{
    const int r = k.radius;
    // There is no tail loop: columns has to be a multiple of 4, or the last block would touch
    // samples beyond it.
    for (std::uint32_t x = 0; x < columns; x += 4) {
        __m128 acc = _mm_mul_ps(_mm_set1_ps(k.c[0]), _mm_loadu_ps(rows[r] + x));
        for (int i = 1; i <= r; ++i) {
            const __m128 pair = _mm_add_ps(_mm_loadu_ps(rows[r - i] + x), _mm_loadu_ps(rows[r + i] + x));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(k.c[i]), pair));
        }
        _mm_storeu_ps(out + x, acc);
    }
}

// Covers the columns from up to but excluding to. The factor 8 keeps three fractional bits, so a
// difference of 1.5 is stored as 12.
void differenceRow(const float* a, const float* b, std::int16_t* out, std::uint32_t from, std::uint32_t to)
{
    for (std::uint32_t x = from; x < to; ++x)
        out[x] = roundTo16(8.0f * (a[x] - b[x]));
}

// Adds octaves while the halved shorter side stays above the minimum and at least eight padded
// columns remain. For 2000 × 1500, a minimum of 100 and a maximum of 8, the sides 750, 375 and 187
// pass and 93 fails, giving 4. The result is at least 1, even for an empty image.
std::uint32_t octaveCount(std::uint32_t width, std::uint32_t height, std::uint32_t minimumSide,
                          std::uint32_t maximumCount)
{
    const std::uint32_t m = width < height ? width : height;
    const std::uint64_t e = (static_cast<std::uint64_t>(width) + 7) & ~std::uint64_t{7};
    std::uint32_t n = 1;
    // The bound of 32 keeps the shift of the 32-bit side valid.
    while (n < maximumCount && n < 32 && (m >> n) > minimumSide && ((e >> n) >> 3) >= 1)
        ++n;
    return n;
}

std::size_t rowBufferBytes(std::uint32_t width)
{
    const std::uint64_t e = (static_cast<std::uint64_t>(width) + 7) & ~std::uint64_t{7};
    return saturatingBytes(e, 78);
}

// The width is padded to 8, halved per octave, then padded to 16. Width 1000 in octave 1 gives 500
// and so a stride of 512; if it is not the last, each column counts 1856 + 384 + 128 = 2368 bytes.
std::size_t octaveBytes(std::uint32_t width, std::uint32_t octave, bool last)
{
    const std::uint64_t e = (static_cast<std::uint64_t>(width) + 7) & ~std::uint64_t{7};
    const std::uint64_t stride = ((e >> octave) + 15) & ~std::uint64_t{15};
    const std::size_t perColumn = 1856 + 64 * (last ? 5 : 6) + (octave > 0 ? 128 : 0);
    return saturatingBytes(stride, perColumn);
}

// ---------------------------------------------------------------------------

namespace {

struct FilterBank {
    DerivativeFilters levels[5];
    FilterBank()
    {
        for (int k = 0; k < 5; ++k) {
            DerivativeFilters& out = levels[k];
            const int n = k <= 1 ? 2 : 3;
            out.radius = n;
            // The variance doubles every two levels: 1.44, 2.88 and 5.76 at levels 0, 2 and 4. The
            // gain below grows by the same factor.
            const double var = 1.44 * std::pow(2.0, k / 2.0);
            auto e = [&](int d) { return std::exp(-double(d) * d / (2.0 * var)); };
            // Moments of the sampled, cut-off Gaussian. Dividing by them, and not by the
            // continuous values, makes the filter responses exact before truncation to integers.
            double s0 = 0, s2 = 0, s4 = 0;
            for (int d = -n; d <= n; ++d) {
                s0 += e(d);
                s2 += double(d) * d * e(d);
                s4 += double(d) * d * d * d * e(d);
            }
            // The weighted mean of d squared. Subtracting it makes the second-derivative filters
            // give zero on a flat patch, up to truncation.
            const double s = s2 / s0;
            const double gain = std::pow(2.0, k / 2.0);
            for (int f = 0; f < 5; ++f)
                for (int i = 0; i < 7; ++i)
                    for (int j = 0; j < 8; ++j)
                        out.f[f][i][j] = 0;
            for (int y = -n; y <= n; ++y) {
                for (int x = -n; x <= n; ++x) {
                    const double g = e(x) * e(y);
                    // Order: x, y, xx, xy, yy. The pure second derivatives use 65536 because x
                    // squared has second derivative 2, which puts them on the same scale as the
                    // others.
                    const double v[5] = {
                        -gain * 32768.0 * x * g / (s2 * s0),
                        -gain * 32768.0 * y * g / (s2 * s0),
                        gain * 65536.0 * (double(x) * x - s) * g / ((s4 - s * s2) * s0),
                        gain * 32768.0 * x * y * g / (s2 * s2),
                        gain * 65536.0 * (double(y) * y - s) * g / ((s4 - s * s2) * s0),
                    };
                    // Rows are packed from index 0 while columns are centred on 3, so a radius of
                    // 2 fills rows 0 to 4 and columns 1 to 5. The rest keeps the zeros set above.
                    for (int f = 0; f < 5; ++f)
                        out.f[f][y + n][x + 3] = static_cast<std::int16_t>(static_cast<std::int32_t>(v[f]));
                }
            }
        }
    }
};

struct OrientationTable {
    std::int32_t w[15][15];
    OrientationTable()
    {
        for (int i = 0; i < 15; ++i)
            for (int j = 0; j < 15; ++j) {
                // Flat at 8192 up to 3 cells from the centre, then a Gaussian fall-off. An offset
                // of (3, 4) has squared distance 25 and gives 8192 × exp(-2.56), stored as 633.
                const double v = 8192.0 * std::exp(-0.16 * ((i - 7) * (i - 7) + (j - 7) * (j - 7) - 9));
                w[i][j] = static_cast<std::int32_t>(v < 8192.0 ? v : 8192.0);
            }
    }
};

constexpr float kPi = 3.141592f;
constexpr float kTwoPi = 6.283184f;

// Sectors are spaced pi / halfSectors apart, and a phase is a fraction of that spacing. Each entry
// adds a full circle of regions for one channel.
struct RingLayout {
    float halfSectors, sigmaTheta, wTheta, sigmaR, wR, r0;
    int entries;
    float entry[2][2]; // channel, phase
};
constexpr float kBaseWidth = 1.3f;
constexpr RingLayout kRings[3] = {
    {3, 0.2f, 0.5f, 1.0f, 0.5f, 2.3f, 2, {{0, 0}, {2, 0.5f}}},
    {4, 0.3f, 0.2f, 1.4f, 1.0f, 3.0f, 2, {{0, 0.25f}, {2, 0.75f}}},
    {4, 0.3f, 0.2f, 1.0f, 2.5f, 3.8f, 2, {{1, 0}, {3, 0.5f}}},
};

float flatTop(float d, float half)
{
    if (d < -half)
        return d + half;
    if (d > half)
        return d - half;
    return 0.0f;
}

struct Descriptor {
    PoolingRegion regions[kDescriptorBytes];
    std::int16_t weights[kDescriptorBytes][15][16];
    Descriptor()
    {
        int n = 0;
        // Central regions, one per channel, with radial widths 1.3, 2.6, 3.9 and 5.2. The angular
        // band of 100 exceeds any wrapped angle, so direction has no influence.
        for (int k = 0; k < 4; ++k)
            regions[n++] = {0.0f, 0.0f, 1.0f, kBaseWidth * float(k + 1), 100.0f, 0.0f, k};
        // The rings add 12, 16 and 16 regions to the 4 central ones. The total of 48 has to agree
        // with kDescriptorBytes, which sizes both arrays.
        for (const RingLayout& ring : kRings)
            for (int e = 0; e < ring.entries; ++e) {
                const int sectors = 2 * static_cast<int>(ring.halfSectors);
                for (int m = 0; m < sectors; ++m) {
                    // For 3 half sectors and phase 0.5 the angles run from -150 to 150 degrees in
                    // steps of 60.
                    const float theta =
                        (kPi / ring.halfSectors) * ring.entry[e][1] - kPi + float(m) * kPi / ring.halfSectors;
                    regions[n++] = {theta,
                                    ring.r0,
                                    ring.sigmaTheta,
                                    ring.sigmaR,
                                    ring.wTheta,
                                    ring.wR,
                                    static_cast<std::int32_t>(ring.entry[e][0])};
                }
            }
        for (int r = 0; r < kDescriptorBytes; ++r)
            buildWeights(regions[r], weights[r]);
    }

    // Weights fall off as Gaussians outside the region's angular and radial bands, then are scaled
    // to a total of 65536, so that a shift by 16 after summing yields a weighted mean.
    static void buildWeights(const PoolingRegion& p, std::int16_t (&out)[15][16])
    {
        float w[15][15];
        float sum = 0.0f;
        for (int i = 0; i < 15; ++i)
            for (int j = 0; j < 15; ++j) {
                const float dy = float(i - 7), dx = float(j - 7);
                const float rho = std::sqrt(dx * dx + dy * dy);
                float v = 0.0f;
                if (!(rho > 7.1f)) {
                    // Direction is undefined at the centre, so no angular penalty applies there.
                    // Elsewhere the difference is wrapped: 170 degrees against a sector at -180
                    // gives 350, which becomes -10.
                    float delta = rho >= 0.1f ? std::atan2(dy, dx) - p.theta0 : 0.0f;
                    if (delta > kPi)
                        delta -= kTwoPi;
                    else if (delta < -kPi)
                        delta += kTwoPi;
                    const float da = flatTop(delta, p.wTheta) / p.sigmaTheta;
                    const float a = da * da;
                    const float dr = flatTop(rho - p.r0, p.wR) / p.sigmaR;
                    const float b = dr * dr;
                    if (a < 30.0f && b < 30.0f)
                        v = std::exp(-a) * std::exp(-b);
                }
                w[i][j] = v;
                sum += v;
            }
        // Normalising twice is needed because the cut at 32, applied to the first scaling, removes
        // part of the total. The second factor restores it before the weights are truncated.
        const float first = 65536.0f / sum;
        float kept = 0.0f;
        for (auto& row : w)
            for (float& v : row) {
                v = v * first;
                if (v < 32.0f)
                    v = 0.0f;
                kept += v;
            }
        const float second = 65536.0f / kept;
        for (int i = 0; i < 15; ++i) {
            for (int j = 0; j < 15; ++j)
                out[i][j] = static_cast<std::int16_t>(static_cast<std::int32_t>(w[i][j] * second));
            out[i][15] = 0;
        }
    }
};

const FilterBank& filterBank()
{
    // Built on the first call and then shared, so later calls cost no table computation.
    static const FilterBank bank;
    return bank;
}
const OrientationTable& orientationTable()
{
    static const OrientationTable table;
    return table;
}
const Descriptor& descriptorTables()
{
    static const Descriptor d;
    return d;
}

} // namespace

// The level must be 0 to 4; it is not checked.
const DerivativeFilters& derivativeFilters(int level)
{
    return filterBank().levels[level];
}
const std::int32_t (&orientationWeights())[15][15]
{
    return orientationTable().w;
}
const PoolingRegion (&poolingRegions())[kDescriptorBytes]
{
    return descriptorTables().regions;
}
const std::int16_t (&poolingWeights())[kDescriptorBytes][15][16]
{
    return descriptorTables().weights;
}

// Expects 16 rows of 16 samples. Differences need a right and a lower neighbour, so 15 rows are
// formed, with the same row length of 16 as the weight tables.
void describePatch(const std::int16_t (&patch)[16][16], std::uint8_t (&bytes)[kDescriptorBytes])
{
    const std::int16_t* p = &patch[0][0];
    std::int16_t channel[4][240];
    for (int n = 0; n < 240; ++n) {
        // Column 15 carries no weight; its right-hand pair would reach past the
        // last row of the patch.
        if ((n & 15) == 15) {
            channel[0][n] = channel[1][n] = channel[2][n] = channel[3][n] = 0;
            continue;
        }
        // The two diagonals of a 2 × 2 cell: n = 0 compares [0][0] with [1][1], then [0][1] with
        // [1][0].
        const std::int16_t d1 = saturate16(std::int32_t(p[n]) - p[n + 17]);
        const std::int16_t d2 = saturate16(std::int32_t(p[n + 1]) - p[n + 16]);
        // Opposite signs go to separate channels so that they cannot cancel while pooling.
        // Channels 0 and 2 keep their negative sign, which is dropped when the bytes are formed.
        channel[0][n] = d1 < 0 ? d1 : 0;
        channel[1][n] = d1 > 0 ? d1 : 0;
        channel[2][n] = d2 < 0 ? d2 : 0;
        channel[3][n] = d2 > 0 ? d2 : 0;
    }
    const Descriptor& d = descriptorTables();
    std::int16_t values[kDescriptorBytes];
    float norm = 0.0f;
    for (int r = 0; r < kDescriptorBytes; ++r) {
        const std::int16_t* w = &d.weights[r][0][0];
        const std::int16_t* c = channel[d.regions[r].channel];
        // Starting at half of 65536 makes the shift round to nearest: a weighted sum of 98304, or
        // 1.5, becomes 2 and not 1.
        std::int32_t sum = 32768;
        for (int n = 0; n < 240; ++n)
            if (w[n] != 0)
                sum = wrapAdd32(sum, wrapMul32(w[n], c[n]));
        values[r] = wrap16(sum >> 16);
        norm += float(values[r]) * float(values[r]);
    }
    // N = 0 (a flat patch) gives zero bytes; 0 × ∞ is never formed.
    const float f = norm > 0.0f ? 768.0f * (1.0f / std::sqrt(norm)) : 0.0f;
    // Scaling to length 768 cancels overall contrast. If the 48 values are equal, each becomes 768
    // / sqrt(48), or 111, while one holding more than about a third of the length is capped at
    // 255.
    for (int r = 0; r < kDescriptorBytes; ++r) {
        // Widened before negating, because -32768 has no positive counterpart in 16 bits.
        const std::int32_t v = values[r] < 0 ? -std::int32_t(values[r]) : values[r];
        const std::int32_t q = roundToInt(float(v) * f);
        bytes[r] = static_cast<std::uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
    }
}

} // namespace vm::detector
