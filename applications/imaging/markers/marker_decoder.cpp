/*
 * Averages the pixels of one patch in bins laid out in target space and reads a code word from the
 * bin means. decodeMarker clears the bins, sample fills them with weighted sums, and read checks
 * the centre and quiet ring before readPhase tries the angular bins at both offsets. A patch that
 * cannot be read ends with S_OK and no call to the sink, while a missing sink is an error.
 */
#include "applications/imaging/markers/marker_decoder.h"

#include "applications/imaging/markers/marker_codes.h"

#include <cmath>
#include <cstring>

namespace vm {

// The smaller magnitude over the larger keeps t in 0 to 1 for the polynomial, and the three tests
// then unfold the angle to the full circle, in this order. For y = 1, x = -1 the polynomial gives
// about 0.7852 and the x test makes it 2.3564. The origin gives 0.
double markerArcTangent(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double hi = ax > ay ? ax : ay;
    const double lo = ax > ay ? ay : ax;
    const double t = hi > 0.0 ? lo / hi : 0.0;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t5 = t3 * t2;
    const double t7 = t5 * t2;
    double p = t - 0.327622764 * t3 + 0.15931422 * t5 - 0.0464964749 * t7;
    if (ay > ax)
        p = 1.57079637 - p;
    if (x < 0.0)
        p = 3.14159274 - p;
    if (y < 0.0)
        p = -p;
    return p;
}

namespace {

// Two bins per sector at the longest code, 2 x 20.
constexpr std::uint32_t kMaxBins = 40;

class MarkerDecoder final : public ComObject<MarkerDecoder, IMarkerDecoder> {
public:
    HRESULT init(std::int32_t type)
    {
        type_ = type;
        (void)markerCodeBits(type, &bits_);
        binsPerRing_ = type == kMarker2x12 ? 24 : 2 * bits_;
        return S_OK;
    }

    void setDetectionSink(IMarkerDetectionSink* sink) override { sink_.retain(sink); }

    HRESULT decodeMarker(const MarkerCandidate& candidate, const std::uint8_t* patch) override
    {
        if (!sink_)
            return kMarkerStageMissing;
        std::memset(bins_, 0, sizeof(bins_));
        sample(candidate, patch);
        std::uint32_t code = 0;
        if (!read(code))
            return S_OK;
        return sink_->onMarkerDetected({&candidate, std::int32_t(code)});
    }

private:
    struct Bin {
        double sum, weight;
    };

    // Splits a sample linearly between two neighbouring bins, so bin i is centred on angle -pi + i
    // 2pi/n. b = 5.25 gives three quarters of the weight to bin 5 and one quarter to bin 6.
    void addAngular(std::uint32_t ring, double x, double y, double w, double v)
    {
        const double n = binsPerRing_;
        double b = (markerArcTangent(y, x) + 3.14159274) * n / 6.28318531;
        // An angle of +pi lands at n, which is the direction of bin 0; unwrapped, the index would
        // run past this ring's bins.
        if (b < 0.0 || b >= n)
            b = 0.0;
        const double c = std::floor(b);
        const double f = b - c;
        const std::uint32_t i = std::uint32_t(c);
        Bin* base = bins_ + 2 + ring * binsPerRing_;
        base[i].sum += (1.0 - f) * w * v;
        base[i].weight += (1.0 - f) * w;
        Bin& next = base[(i + 1) % binsPerRing_];
        next.sum += f * w * v;
        next.weight += f * w;
    }

    void sample(const MarkerCandidate& c, const std::uint8_t* patch)
    {
        const Matrix3& h = c.toTarget;
        const std::int32_t width = c.right - c.left;
        const bool twoRings = type_ == kMarker2x12;
        for (std::int32_t row = c.top; row < c.bottom; ++row) {
            const std::uint8_t* line = patch + std::size_t(row - c.top) * std::size_t(width);
            for (std::int32_t col = c.left; col < c.right; ++col) {
                const double v = line[col - c.left];
                const double px = col, py = row;
                const double w = h.m[6] * px + h.m[7] * py + h.m[8];
                const double X = (h.m[0] * px + h.m[1] * py + h.m[2]) / w;
                const double Y = (h.m[3] * px + h.m[4] * py + h.m[5]) / w;
                const double r2 = X * X + Y * Y;
                if (r2 < 16.0) {
                    if (r2 < 4.0) {
                        bins_[0].sum += v;
                        bins_[0].weight += 1.0;
                    } else {
                        const double r = std::sqrt(r2);
                        // The weight is 1 in the middle of the ring and falls to 0 at its edges,
                        // where pixels mix two zones: r = 3.5 gives 0.75.
                        const double wq = 1.0 - (r - 3.0) * (r - 3.0);
                        if (wq > 0.0) {
                            bins_[1].sum += wq * v;
                            bins_[1].weight += wq;
                        }
                    }
                    continue;
                }
                if (!twoRings) {
                    if (r2 >= 36.0)
                        continue;
                    const double r = std::sqrt(r2);
                    // Single-ring types split the code ring at radius 5 into two halves, which
                    // readPhase requires to spell the same word.
                    const double wr = 1.0 - (r - 5.0) * (r - 5.0);
                    if (wr > 0.0)
                        addAngular(r2 < 25.0 ? 0 : 1, X, Y, wr, v);
                } else {
                    if (r2 >= 64.0)
                        continue;
                    const double r = std::sqrt(r2);
                    const bool inner = r2 < 36.0;
                    const double d = r - (inner ? 5.0 : 7.0);
                    const double wr = 1.0 - d * d;
                    if (wr > 0.0)
                        addAngular(inner ? 0 : 1, X, Y, wr, v);
                }
            }
        }
    }

    // Bit of one bin: 1 dark, 0 bright, -1 ambiguous.
    static int bitOf(double mean)
    {
        // The limits are 45% and 55% of 255.
        if (mean < 114.75)
            return 1;
        if (mean > 140.25)
            return 0;
        return -1;
    }

    // Takes every second bin starting at the phase, the first one as the highest bit; one
    // ambiguous bin fails the word.
    bool wordOf(std::uint32_t ring, std::uint32_t phase, std::uint32_t count, std::uint32_t& word) const
    {
        word = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const int bit = bitOf(means_[2 + ring * binsPerRing_ + phase + 2 * k]);
            if (bit < 0)
                return false;
            word = word * 2 + std::uint32_t(bit);
        }
        return true;
    }

    bool readPhase(std::uint32_t phase, std::uint32_t& code) const
    {
        if (type_ != kMarker2x12) {
            std::uint32_t a = 0, b = 0;
            if (!wordOf(0, phase, bits_, a) || !wordOf(1, phase, bits_, b))
                return false;
            if (a != b || codeParity(a))
                return false;
            code = minimalRotation(a, bits_);
            return code >= markerSmallestCode(type_);
        }
        std::uint32_t g = 0, a = 0;
        // The orientation ring must show eleven dark sectors and one bright one.
        if (!wordOf(1, phase, 12, g) || __builtin_popcount(g) != 11)
            return false;
        if (!wordOf(0, phase, 12, a))
            return false;
        // s is the bit position of the bright sector, and rotating right by s brings that sector's
        // code bit to bit 0. With s = 0 the left shift by 12 is masked away and the word stays as
        // it is.
        const std::uint32_t s = std::uint32_t(__builtin_ctz(~g & 0xFFFu));
        code = ((a >> s) | (a << (12 - s))) & 0xFFFu;
        return (code & 3u) == 1u;
    }

    bool read(std::uint32_t& code)
    {
        const std::uint32_t count = 2 + 2 * binsPerRing_;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A bin that no pixel reached has no mean, so a patch too small or cut off at the
            // image edge is dropped here.
            if (bins_[i].weight == 0.0)
                return false;
            means_[i] = bins_[i].sum / bins_[i].weight;
        }
        if (means_[0] > 18.0 || means_[1] < 216.75)
            return false;
        std::uint32_t c0 = 0, c1 = 0;
        // The target's rotation is unknown, so one phase may sit on sector borders; the other is
        // then half a sector away, near the middles.
        const bool ok0 = readPhase(0, c0);
        const bool ok1 = readPhase(1, c1);
        if (!ok0 && !ok1)
            return false;
        if (ok0 && ok1 && c0 != c1)
            return false;
        code = ok0 ? c0 : c1;
        return true;
    }

    std::int32_t type_ = 0;
    std::uint32_t bits_ = 12;
    std::uint32_t binsPerRing_ = 24;
    Bin bins_[2 + 2 * kMaxBins];
    double means_[2 + 2 * kMaxBins];
    Holder<IMarkerDetectionSink> sink_;
};

} // namespace

HRESULT createMarkerDecoder(std::int32_t type, IMarkerDecoder** out)
{
    if (type < 0 || type > 3)
        return E_NOTIMPL;
    return createObject<IMarkerDecoder, MarkerDecoder>(out, type);
}

} // namespace vm
