/*
 * Blurs a grey image through a chain of levels one row at a time and reports keypoints as soon as
 * enough rows around them exist. A pushed row is pre-filtered, enters level 0 of octave 0 and runs
 * through cascade(), where each stage trails the one before it; feed() then halves levels 4 and 5
 * into the next octave at every second result row. From the cascade, handleRow() forms difference
 * rows, search() flags extrema in them and refine() filters, measures and delivers them. The rows
 * live in rings indexed by the low bits of the row number, so the fixed lags between steps keep a
 * row valid while it is read. The call order is beginImage, getRowBuffer and pushRow for each row,
 * then finishImage, which pushes the delayed rows out.
 */
#include "applications/alignment/detector/scale_space_detector.h"

#include "applications/alignment/detector/detector_internals.h"
#include "applications/core/base/memory.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace vm {

using namespace detector;

namespace {

constexpr std::uint32_t kNoImage = 0xFFFFFFFFu;
// Enough for 32-bit sides even when the count parameter is 1024: a side shifted right by 29 is at
// most 7, and the octave plan stops before an octave with fewer than 8 columns.
constexpr int kMaxOctaves = 32;
// Larger than any photograph needs (a 100000-pixel-wide image takes about
// 300 MB); a size beyond it is answered E_OUTOFMEMORY before allocating.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 32;
constexpr float kMinimumEigenRatio = 0.08f;
// Compared with a squared distance, so the two offsets may lie about 0.45 octave pixels apart.
constexpr float kLargestOffsetDisagreement = 0.2f;
constexpr std::int16_t kCandidateMargin = 10;
constexpr float kInvSqrt2 = 0.70710678f;

// A 16-byte aligned block filled with 0xDD, the raw pointer kept for freeing.
struct AlignedBlock {
    void* raw = nullptr;
    std::uint8_t* data = nullptr;
    // The block must be empty on entry, because raw is overwritten without being freed. The 16
    // extra bytes cover the at most 15 that rounding the address up can skip.
    bool make(std::size_t bytes)
    {
        if (bytes > std::size_t(kMaxImageBytes))
            return false;
        raw = allocateBlock(bytes + 16);
        if (!raw)
            return false;
        data = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + 15) & ~std::uintptr_t{15});
        std::memset(data, 0xDD, bytes);
        return true;
    }
    void free()
    {
        freeBlock(raw);
        raw = nullptr;
        data = nullptr;
    }
};

// Ring buffers and progress counters of one octave, all carved from a single block. Row r of a
// ring is overwritten by row r + 64 (gauss, supp), r + 32 (diff) or r + 16 (horiz).
struct Octave {
    AlignedBlock block;
    float* gauss = nullptr;        // 6 levels x 64 rows
    // Sixteen rows are exactly enough for the largest kernel: radius 7 needs 15 rows, and
    // cascade() has already stored one newer row when it reads them.
    float* horiz = nullptr;        // 5 stages x 16 rows
    std::int16_t* diff = nullptr;  // S levels x 32 rows
    std::uint16_t* supp = nullptr; // 64 rows (octaves 1 and up)
    std::uint32_t groups = 0;
    std::uint32_t stride = 0; // floats (and 16-bit values) per row
    std::int32_t rows = 0;    // rows entered into the cascade
    std::uint32_t width = 0, height = 0;
    float half = 0.0f;
    std::int32_t index = 0;
    // Last row number cascade() gave back. INT_MIN means no row has entered yet; negative values
    // mean the later stages are still filling.
    std::int32_t returned = INT_MIN;
    // Newest row written to each Gaussian level, -1 for none; heldRow() derives the readable range
    // from it.
    std::int32_t newest[6] = {-1, -1, -1, -1, -1, -1};

    std::uint32_t columns() const { return 8 * groups; }
    float* G(int k, std::int32_t r) { return gauss + (std::size_t(k) * 64 + std::uint32_t(r & 63)) * stride; }
    float* H(int s, std::int32_t r) { return horiz + (std::size_t(s) * 16 + std::uint32_t(r & 15)) * stride; }
    std::int16_t* D(int k, std::int32_t r) { return diff + (std::size_t(k) * 32 + std::uint32_t(r & 31)) * stride; }
    std::uint16_t* S(std::int32_t r) { return supp + std::size_t(std::uint32_t(r & 63)) * stride; }

    // The nearest row of level k the ring still holds.
    std::int32_t heldRow(int k, std::int32_t r) const
    {
        const std::int32_t top = newest[k] - 63 > 0 ? newest[k] - 63 : 0;
        return r < top ? top : (r > newest[k] ? newest[k] : r);
    }
    std::int32_t heldColumn(std::int32_t x) const
    {
        const std::int32_t last = std::int32_t(columns()) - 1;
        return x < 0 ? 0 : (x > last ? last : x);
    }
    void reset()
    {
        rows = 0;
        returned = INT_MIN;
        for (auto& n : newest)
            n = -1;
    }
};

class ScaleSpaceDetector final : public ComObject<ScaleSpaceDetector, IScaleSpaceDetector> {
public:
    HRESULT init(IKeypointSink* sink)
    {
        assignInterface(sink_, sink);
        return S_OK;
    }
    ~ScaleSpaceDetector() override
    {
        freeBuffers();
        releaseInterface(sink_);
    }

    // The two octave settings are read when makeBuffers() runs, while the sensitivity is read for
    // every candidate.
    HRESULT setDetectorParameter(std::int32_t id, std::int32_t value) override
    {
        switch (id) {
        case kMinimumOctaveSide:
            if (value < 0 || value > 16777215)
                return E_INVALIDARG;
            minimumSide_ = std::uint32_t(value);
            return S_OK;
        case kMaximumOctaveCount:
            if (value < 1 || value > 1024)
                return E_INVALIDARG;
            maximumCount_ = std::uint32_t(value);
            return S_OK;
        case kSensitivityThousandths:
            if (value < 10000 || value > 10240000)
                return E_INVALIDARG;
            sensitivity_ = float(value) * 0.001f;
            return S_OK;
        default:
            return E_INVALIDARG;
        }
    }

    HRESULT beginImage(std::uint32_t width, std::uint32_t height) override
    {
        if (width == 0 || height == 0)
            return E_INVALIDARG;
        // Closed first, so that a failure below leaves no image open.
        rowsPushed_ = kNoImage;
        // Buffers are kept for a further image of the same size; then only the counters are reset,
        // and old ring contents stay until they are overwritten.
        if (width != width_ || height != height_ || !rowBlock_.data) {
            freeBuffers();
            const HRESULT hr = makeBuffers(width, height);
            if (FAILED(hr)) {
                freeBuffers();
                return hr;
            }
        }
        for (std::uint32_t o = 0; o < count_; ++o)
            octaves_[o].reset();
        rowsPushed_ = 0;
        return S_OK;
    }

    HRESULT getRowBuffer(float** row, std::uint32_t* width) override
    {
        // State is tested before the pointers, so a call with no open image gives E_UNEXPECTED
        // even for null arguments.
        if (rowsPushed_ == kNoImage || rowsPushed_ >= height_)
            return E_UNEXPECTED;
        if (!row || !width)
            return E_POINTER;
        *row = input_;
        *width = width_;
        return S_OK;
    }

    HRESULT pushRow() override
    {
        if (rowsPushed_ == kNoImage || rowsPushed_ >= height_)
            return E_UNEXPECTED;
        const std::int32_t y = std::int32_t(rowsPushed_);
        // Repeats the last pixel up to the padded width, since horizontalPass() works on multiples
        // of 8 columns. With width 1001, columns 1001 to 1007 are filled.
        const float last = input_[width_ - 1];
        for (std::uint32_t x = width_; x < padded_; ++x)
            input_[x] = last;
        horizontalPass(kPreFilter, input_, preRow(y), padded_);
        // Level-0 row c needs pre-filtered rows up to c + 3, so it trails the input by three rows.
        // The last three rows are entered by drain().
        if (y >= 3)
            enterLevelZero(y - 3);
        ++rowsPushed_;
        return S_OK;
    }

    HRESULT finishImage() override
    {
        // An image closed early is not drained: keypoints already delivered stand, and the delayed
        // rows are dropped.
        if (rowsPushed_ != kNoImage && rowsPushed_ == height_)
            drain();
        rowsPushed_ = kNoImage;
        return S_OK;
    }

private:
    float* preRow(std::int32_t y) { return pre_ + std::size_t(y & 7) * padded_; }

    void freeBuffers()
    {
        // Walks the whole array rather than count_ entries, because makeBuffers() sets count_ only
        // on success and may have failed after making some blocks.
        for (auto& o : octaves_) {
            o.block.free();
            o = Octave{};
        }
        rowBlock_.free();
        count_ = 0;
        width_ = height_ = 0;
    }

    HRESULT makeBuffers(std::uint32_t width, std::uint32_t height)
    {
        const std::uint32_t n = octaveCount(width, height, minimumSide_, maximumCount_);
        std::uint64_t total = rowBufferBytes(width);
        // Stops adding once the limit is passed, so the 64-bit total cannot wrap.
        for (std::uint32_t o = 0; o < n && total <= kMaxImageBytes; ++o)
            total += octaveBytes(width, o, o + 1 == n);
        if (total > kMaxImageBytes)
            return E_OUTOFMEMORY;
        if (!rowBlock_.make(rowBufferBytes(width)))
            return E_OUTOFMEMORY;
        padded_ = std::uint32_t((std::uint64_t(width) + 7) & ~std::uint64_t{7});
        scratch_ = rowBlock_.data;
        // The row block holds 42 bytes per padded column for scratch, 4 for the input row and 32
        // for eight pre-filtered rows, 78 together. As padded_ is a multiple of 8, 42 * padded_ is
        // a multiple of 16 and input_ stays aligned.
        input_ = reinterpret_cast<float*>(rowBlock_.data + 42 * std::size_t(padded_));
        pre_ = input_ + padded_;
        for (std::uint32_t o = 0; o < n; ++o) {
            Octave& oct = octaves_[o];
            const bool last = o + 1 == n;
            if (!oct.block.make(octaveBytes(width, o, last)))
                return E_OUTOFMEMORY;
            // Columns are filtered in groups of 8 while the stride is rounded up to 16. For width
            // 1001, padded to 1008, octave 3 has eo = 126, 15 groups (120 columns) and a stride of
            // 128.
            const std::uint32_t eo = padded_ >> o;
            oct.groups = eo >> 3;
            oct.stride = (eo + 15) & ~15u;
            oct.width = width >> o;
            oct.height = height >> o;
            oct.half = std::ldexp(1.0f, int(o) - 1);
            oct.index = std::int32_t(o);
            oct.gauss = reinterpret_cast<float*>(oct.block.data);
            oct.horiz = oct.gauss + std::size_t(6 * 64) * oct.stride;
            oct.diff = reinterpret_cast<std::int16_t*>(oct.horiz + std::size_t(5 * 16) * oct.stride);
            // Octaves with a successor keep a sixth difference level, which handleRow() fills from
            // that successor; the last octave has five, so supp starts earlier.
            oct.supp = o > 0
                           ? reinterpret_cast<std::uint16_t*>(oct.diff + std::size_t(32) * (last ? 5 : 6) * oct.stride)
                           : nullptr;
        }
        // Set last: until here count_ and width_ are zero, so a partly built set is never taken
        // for a usable one.
        count_ = n;
        width_ = width;
        height_ = height;
        return S_OK;
    }

    // Level-0 row c of octave 0 from the pre-filtered rows c − 3 … c + 3,
    // rows outside 0 … height − 1 replaced by the nearest edge row.
    void enterLevelZero(std::int32_t c)
    {
        const float* rows[7];
        const std::int32_t lastRow = std::int32_t(height_) - 1;
        for (int i = 0; i < 7; ++i) {
            std::int32_t r = c - 3 + i;
            r = r < 0 ? 0 : (r > lastRow ? lastRow : r);
            rows[i] = preRow(r);
        }
        Octave& oct = octaves_[0];
        verticalPass(kPreFilter, rows, oct.G(0, c), oct.columns());
        oct.newest[0] = c;
        feed(0, c);
    }

    // Runs octave o's cascade for row R and every octave above it that the
    // returned rows reach.
    void feed(std::uint32_t o, std::int32_t R)
    {
        for (;;) {
            const std::int32_t done = cascade(o, R);
            // Rows are halved in pairs, so only an odd result row completes one: done = 7 joins
            // rows 6 and 7 into row 3 of the next octave. Level 4 is ahead of level 5, so both
            // rows exist in both levels.
            if (done < 1 || (done & 1) == 0 || o + 1 >= count_)
                return;
            Octave& low = octaves_[o];
            Octave& up = octaves_[o + 1];
            const std::int32_t next = (done - 1) / 2;
            const std::uint32_t outColumns = 4 * low.groups;
            // Levels 4 and 5 become levels 0 and 1 of the next octave, each output pixel the mean
            // of a 2 x 2 block.
            for (int k = 0; k < 2; ++k) {
                const float* a = low.G(4 + k, done - 1);
                const float* b = low.G(4 + k, done);
                float* out = up.G(k, next);
                for (std::uint32_t j = 0; j < outColumns; ++j)
                    out[j] = ((a[2 * j] + a[2 * j + 1]) + (b[2 * j] + b[2 * j + 1])) * 0.25f;
                up.newest[k] = next;
            }
            ++o;
            R = next;
        }
    }

    // Takes the new row R of the first level to be filtered and returns the row reached at level
    // 5, or a negative number while some stage still lacks rows.
    std::int32_t cascade(std::uint32_t o, std::int32_t R)
    {
        Octave& oct = octaves_[o];
        const std::uint32_t columns = oct.columns();
        // Above octave 0, level 1 was already supplied by feed(), so the first stage is skipped.
        for (int s = o == 0 ? 0 : 1; s < 5; ++s) {
            const Kernel& k = kStage[s];
            horizontalPass(k, oct.G(s, R), oct.H(s, R), columns);
            // The centre lies radius + 1 rows back, so the newest row used is the one before the
            // row just filtered. With radius 3 and R = 20 the output row is 16, built from rows 13
            // to 19.
            R -= k.radius + 1;
            if (R < 0)
                break;
            const float* rows[15];
            for (int i = 0; i <= 2 * k.radius; ++i) {
                const std::int32_t r = R - k.radius + i;
                // Rows above the image repeat row 0. The bottom needs no clamp here, because
                // drain() feeds extra rows instead.
                rows[i] = oct.H(s, r < 0 ? 0 : r);
            }
            verticalPass(k, rows, oct.G(s + 1, R), columns);
            oct.newest[s + 1] = R;
        }
        // Also reached after the early break, with a negative R that handleRow() ignores.
        handleRow(o, R);
        ++oct.rows;
        oct.returned = R;
        return R;
    }

    // Pushes repeated edge rows in until each octave's result reaches its last image row. Octaves
    // go in ascending order because draining one still feeds the next.
    void drain()
    {
        Octave& first = octaves_[0];
        const std::int32_t lastRow = std::int32_t(height_) - 1;
        // rows equals the next level-0 row to enter. Beyond the bottom, enterLevelZero() clamps to
        // the last pre-filtered row.
        while (first.returned < lastRow)
            enterLevelZero(first.rows);
        for (std::uint32_t o = 1; o < count_; ++o) {
            Octave& oct = octaves_[o];
            const std::int32_t last = std::int32_t(oct.height) - 1;
            // With rows at 0 nothing ever entered this octave, and there is no previous row to
            // copy.
            while (oct.returned < last && oct.rows > 0) {
                const std::int32_t R = oct.rows;
                for (int k = 0; k < 2; ++k) {
                    std::memcpy(oct.G(k, R), oct.G(k, R - 1), sizeof(float) * oct.columns());
                    oct.newest[k] = R;
                }
                feed(o, R);
            }
        }
    }

    // ----- detection -------------------------------------------------------

    void handleRow(std::uint32_t o, std::int32_t R)
    {
        if (R < 26)
            return;
        Octave& oct = octaves_[o];
        // Differences trail the cascade by 15 rows because the sixth level reads row y / 2 of the
        // next octave, which is fed only after this call returns. The first difference row is 11.
        const std::int32_t y = R - 15;
        const std::uint32_t columns = oct.columns();
        for (int k = 0; k < 5; ++k)
            differenceRow(oct.G(k, y), oct.G(k + 1, y), oct.D(k, y), 8, columns - 8);
        const bool hasNext = o + 1 < count_;
        // Level 5 of this octave is level 1 of the next, so the sixth difference is taken there
        // and each value spread over 2 x 2 pixels: columns 20 and 21 both read column 10, and rows
        // y and y + 1 are written together.
        if (hasNext && (y & 1) == 0) {
            Octave& up = octaves_[o + 1];
            const float* g1 = up.G(1, y / 2);
            const float* g2 = up.G(2, y / 2);
            std::int16_t* d0 = oct.D(5, y);
            std::int16_t* d1 = oct.D(5, y + 1);
            for (std::uint32_t x = 8; x < columns - 8; ++x)
                d0[x] = d1[x] = roundTo16(8.0f * (g1[x >> 1] - g2[x >> 1]));
        }
        // Four rows behind the newest difference row, which covers the three rows below r that the
        // derivative filters read. At R = 34, r is 15, rows 11 to 19 exist and the widest filter
        // uses 12 to 18.
        if (R >= 34)
            search(o, R - 19);
    }

    // Flags extrema of row r per level (1 for a maximum, 2 for a minimum) and then refines them by
    // column and, within a column, by level. The scratch flags are shared by all octaves, which
    // works because a search ends before the next octave runs.
    void search(std::uint32_t o, std::int32_t r)
    {
        Octave& oct = octaves_[o];
        const bool hasNext = o + 1 < count_;
        const int topLevel = hasNext ? 4 : 3;
        const std::uint32_t columns = oct.columns();
        std::uint16_t* flags = reinterpret_cast<std::uint16_t*>(scratch_);
        std::memset(flags, 0, sizeof(std::uint16_t) * 5 * columns);
        const std::int32_t from = 16;
        const std::int32_t to = std::int32_t(columns) - 16; // exclusive
        // Column 15 is never read: at x = 16 the left column of the window repeats the middle one,
        // in the box sum as well.
        auto col = [](std::int32_t x) { return x == 15 ? 16 : x; };
        for (int L = 1; L <= topLevel; ++L) {
            std::uint16_t* f = flags + std::size_t(L) * columns;
            const std::int16_t* rowsOf[3][3];
            for (int l = 0; l < 3; ++l)
                for (int i = 0; i < 3; ++i)
                    rowsOf[l][i] = oct.D(L - 1 + l, r - 1 + i);
            for (std::int32_t x = from; x < to; ++x) {
                const std::int16_t c = rowsOf[1][1][x];
                std::int16_t belowMin = 32767, belowMax = -32768, sameMin = 32767, sameMax = -32768;
                std::int16_t aboveMin = 32767, aboveMax = -32768;
                std::int16_t box = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = -1; j <= 1; ++j) {
                        const std::int32_t xx = col(x + j);
                        const std::int16_t b = rowsOf[0][i][xx], s = rowsOf[1][i][xx], a = rowsOf[2][i][xx];
                        belowMin = b < belowMin ? b : belowMin;
                        belowMax = b > belowMax ? b : belowMax;
                        aboveMin = a < aboveMin ? a : aboveMin;
                        aboveMax = a > aboveMax ? a : aboveMax;
                        // Sums an eighth of each of the nine values, so the threshold is 9/8 of
                        // their mean plus the margin. A centre of 400 among neighbours of 200
                        // gives 8 * 25 + 50 = 250, and 400 passes 260; a flat 80 gives 90 and
                        // fails. Nine extreme values exceed 16 bits, hence the explicit wrap.
                        box = wrap16(box + (s >> 3));
                        if (i != 1 || j != 0) {
                            sameMin = s < sameMin ? s : sameMin;
                            sameMax = s > sameMax ? s : sameMax;
                        }
                    }
                std::uint16_t flag = 0;
                // Ties are allowed against the finer and the same level but not against the
                // coarser one, so of two equal values in adjacent levels the coarser one is
                // flagged.
                if (c > saturate16(box + kCandidateMargin) && c >= belowMax && c >= sameMax && c > aboveMax)
                    flag |= 1;
                if (c < saturate16(box - kCandidateMargin) && c <= belowMin && c <= sameMin && c < aboveMin)
                    flag |= 2;
                f[x] = flag;
            }
            // Drops candidates that the finer octave already flagged at its level 4 with the same
            // polarity; the opposite bit survives.
            if (L == 1 && o > 0) {
                const std::uint16_t* sup = oct.S(r);
                for (std::int32_t x = from; x < to; ++x)
                    f[x] = std::uint16_t(f[x] & ~sup[x]);
            }
        }
        // Merges each 2 x 2 block of level-4 flags into one flag for the next octave. An even row
        // overwrites what the ring held and the odd row adds to it, so writing has to start on an
        // even row. Rows 30 and 31 give row 15, the first one searched there.
        if (hasNext && r >= 28) {
            const std::uint16_t* f4 = flags + std::size_t(4) * columns;
            std::uint16_t* out = octaves_[o + 1].S(r >> 1);
            for (std::uint32_t j = 8; j < 4 * oct.groups; ++j) {
                const std::uint16_t v = std::uint16_t(f4[2 * j] | f4[2 * j + 1]);
                out[j] = (r & 1) == 0 ? v : std::uint16_t(out[j] | v);
            }
        }
        for (std::int32_t x = from; x < to; ++x)
            for (int L = 1; L <= topLevel; ++L)
                if (flags[std::size_t(L) * columns + x] != 0)
                    refine(oct, L, x, r);
    }

    struct Derivatives {
        float a, b, xx, xy, yy;
    };

    // Applies the five filters chosen by filterLevel to a window of another level's differences,
    // over columns x - 3 to x + 4. The search margin of 16 keeps these inside the columns that
    // differenceRow() wrote. Sums wrap at 32 bits and are scaled back by 2^15.
    static Derivatives derivatives(Octave& oct, int filterLevel, int level, std::int32_t x, std::int32_t r)
    {
        const DerivativeFilters& bank = derivativeFilters(filterLevel);
        const int n = bank.radius;
        std::int32_t sums[5] = {0, 0, 0, 0, 0};
        for (int i = -n; i <= n; ++i) {
            const std::int16_t* row = oct.D(level, r + i) + x - 3;
            for (int f = 0; f < 5; ++f) {
                const std::int16_t* coef = bank.f[f][i + n];
                std::int32_t s = sums[f];
                for (int j = 0; j < 8; ++j)
                    s = wrapAdd32(s, std::int32_t(coef[j]) * row[j]);
                sums[f] = s;
            }
        }
        constexpr float kScale = 1.0f / 32768.0f;
        return {float(sums[0]) * kScale, float(sums[1]) * kScale, float(sums[2]) * kScale, float(sums[3]) * kScale,
                float(sums[4]) * kScale};
    }

    void refine(Octave& oct, int L, std::int32_t x, std::int32_t r)
    {
        const Derivatives d = derivatives(oct, L, L, x, r);
        const float det = d.xx * d.yy - d.xy * d.xy;
        // A positive determinant means both curvatures have the same sign, so saddles stop here;
        // the negated test also rejects NaN.
        if (!(det > 0.0f))
            return;
        const float T = std::fabs(d.xx + d.yy);
        // Q is the difference of the eigenvalue magnitudes and T their sum. For 300 and 150, T =
        // 450, Q = 150, the response is 300 and the ratio 300 / 600 = 0.5. If rounding makes the
        // root's argument negative, Q is NaN and the test below rejects the point.
        const float Q = std::sqrt(T * T - 4.0f * det);
        const float response = T - Q;
        if (!(sensitivity_ < response && kMinimumEigenRatio < response / (T + Q)))
            return;
        auto clampOffset = [](float v) { return v >= -0.8f ? (v <= 0.8f ? v : 0.8f) : -0.8f; };
        const float dx = clampOffset((d.a * d.yy - d.b * d.xy) / det);
        const float dy = clampOffset((d.b * d.xx - d.a * d.xy) / det);
        // Same filters on the next finer level; a point whose offset moves too much between the
        // two levels is dropped.
        const Derivatives e = derivatives(oct, L, L - 1, x, r);
        const float det2 = e.xx * e.yy - e.xy * e.xy;
        const float ex = (e.a * e.yy - e.b * e.xy) / det2;
        const float ey = (e.b * e.xx - e.a * e.xy) / det2;
        const float disagreement = (dx - ex) * (dx - ex) + (dy - ey) * (dy - ey);
        // A singular finer level gives no offset to compare: not a keypoint.
        if (!(disagreement <= kLargestOffsetDisagreement))
            return;
        const std::int32_t l = oct.D(L - 1, r)[x], v = oct.D(L, r)[x], m = oct.D(L + 1, r)[x];
        const std::int32_t den = 2 * (l - 2 * v + m);
        // Vertex of the parabola through the three levels. For l = 100, v = 200, m = 140 it is -40
        // / -320 = 0.125, so L = 2 gives t = 2^(2.125 / 4), about 1.445. At an extremum u stays
        // within half a level.
        const float u = den != 0 ? float(l - m) / float(den) : 0.0f;
        const float t = std::exp2((float(L) + u) * 0.25f);

        std::int16_t patch[16][16];
        float cs = 0.0f, sn = 0.0f;
        orientation(oct, L, x, r, t, patch, cs, sn);

        std::int16_t samples[16][16];
        samplePatch(oct, L - 1, x, r, dx, dy, t, cs, sn, samples);
        std::uint8_t bytes[kDescriptorBytes];
        describePatch(samples, bytes);

        const float scale = std::ldexp(1.0f, oct.index);
        KeypointRecord record;
        // half is half of scale, which puts the position at the pixel's centre: in octave 2, x =
        // 20 and dx = 0.25 give 20.25 * 4 + 2 = 83.
        record.x = (float(x) + dx) * scale + oct.half;
        record.y = (float(r) + dy) * scale + oct.half;
        record.scale = scale * t;
        record.response = response;
        record.angle = std::atan2(sn, cs);
        record.descriptorLength = kDescriptorBytes;
        // All three pointers refer to locals of this call, so a sink must copy whatever it wants
        // to keep.
        if (sink_)
            sink_->addKeypoint(&record, bytes, &patch[0][0]);
    }

    static void orientation(Octave& oct, int L, std::int32_t x, std::int32_t r, float t, std::int16_t (&patch)[16][16],
                            float& cs, float& sn)
    {
        const std::int32_t s = roundToInt(t * 256.0f);
        std::int32_t offset[16];
        // Sample positions are t pixels apart, rounded to whole pixels in 1/512 steps. For t = 1
        // the offsets run from -7 to 8.
        for (int i = 0; i < 16; ++i)
            offset[i] = wrap16(wrap16((2 * i - 15) * s) + 256) >> 9;
        for (int i = 0; i < 16; ++i) {
            const float* row = oct.G(L, oct.heldRow(L, r + offset[i]));
            for (int j = 0; j < 16; ++j)
                patch[i][j] = roundTo16(row[oct.heldColumn(x + offset[j])]);
        }
        const std::int16_t* p = &patch[0][0];
        const auto& w = orientationWeights();
        // The equal non-zero start values give a flat patch a defined direction: A = B leads to cs
        // = 1 and sn = 0, angle 0.
        std::int32_t A = 32768, B = 32768;
        for (int n = 0; n < 240; ++n) {
            const int j = n & 15;
            // Each step uses a 2 x 2 cell, and in column 15 the index n + 1 would run into the
            // next row.
            if (j == 15)
                continue;
            const std::int32_t weight = w[n >> 4][j];
            A = wrapAdd32(A, wrapMul32(weight, saturate16(std::int32_t(p[n + 1]) - p[n + 16])));
            B = wrapAdd32(B, wrapMul32(weight, saturate16(std::int32_t(p[n]) - p[n + 17])));
        }
        const float fa = float(A), fb = float(B);
        const float norm = fa * fa + fb * fb;
        const float rs = norm > 0.0f ? 1.0f / std::sqrt(norm) : 0.0f;
        // A and B are differences along the two diagonals; turning them by 45 degrees makes cs
        // follow upper minus lower brightness and sn right minus left.
        cs = (fa + fb) * kInvSqrt2 * rs;
        sn = (fa - fb) * kInvSqrt2 * rs;
    }

    // Samples a rotated 16 x 16 grid with a spacing of 1.5 * t pixels around the refined point, in
    // 1/512 pixel units. With cs = 1 and sn = 0 the first index runs along x and the second along
    // y.
    static void samplePatch(Octave& oct, int level, std::int32_t x, std::int32_t r, float dx, float dy, float t,
                            float cs, float sn, std::int16_t (&out)[16][16])
    {
        const std::int32_t m0 = wrap16(roundToInt(384.0f * t * cs));
        const std::int32_t m1 = wrap16(roundToInt(384.0f * t * sn));
        const std::int32_t ox = wrap16(roundToInt(512.0f * dx));
        const std::int32_t oy = wrap16(roundToInt(512.0f * dy));
        auto sample = [&](std::int32_t row, std::int32_t column) -> std::uint32_t {
            const float* g = oct.G(level, oct.heldRow(level, row));
            return std::uint16_t(roundTo16(g[oct.heldColumn(column)]));
        };
        for (int i = 0; i < 16; ++i) {
            const std::int32_t ki = 2 * i - 15;
            for (int j = 0; j < 16; ++j) {
                const std::int32_t kj = 2 * j - 15;
                // For t = 1, cs = 1 and zero offsets, i = 15 gives 15 * 384 = 5760, that is column
                // 11 and fraction 128 / 512, or 11.25 pixels.
                const std::int16_t X9 = wrap16(ox + ki * m0 - kj * m1);
                const std::int16_t Y9 = wrap16(oy + ki * m1 + kj * m0);
                const std::uint32_t fx = std::uint32_t(X9 & 511) * 128;
                const std::uint32_t fy = std::uint32_t(Y9 & 511) * 128;
                const std::int32_t row = r + (Y9 >> 9);
                const std::int32_t column = x + (X9 >> 9);
                // Samples are taken as unsigned 16-bit values so that each product fits 32 bits.
                // Every product is truncated and the weights sum to 65535, so a flat area of 100
                // at fraction 0 yields 99 after the first step and 98 after the second.
                const std::uint32_t h0 =
                    ((sample(row, column) * (65535 - fx)) >> 16) + ((sample(row, column + 1) * fx) >> 16);
                const std::uint32_t h1 =
                    ((sample(row + 1, column) * (65535 - fx)) >> 16) + ((sample(row + 1, column + 1) * fx) >> 16);
                out[i][j] = wrap16(std::int32_t(((h0 * (65535 - fy)) >> 16) + ((h1 * fy) >> 16)));
            }
        }
    }

    IKeypointSink* sink_ = nullptr;
    std::uint32_t minimumSide_ = 160;
    std::uint32_t maximumCount_ = 6;
    float sensitivity_ = 200.0f;

    std::uint32_t width_ = 0, height_ = 0, padded_ = 0;
    std::uint32_t rowsPushed_ = kNoImage;
    std::uint32_t count_ = 0;
    AlignedBlock rowBlock_;
    std::uint8_t* scratch_ = nullptr;
    float* input_ = nullptr;
    float* pre_ = nullptr;
    Octave octaves_[kMaxOctaves];
};

} // namespace

HRESULT createScaleSpaceDetector(IScaleSpaceDetector** out, IKeypointSink* sink)
{
    return createObject<IScaleSpaceDetector, ScaleSpaceDetector>(out, sink);
}

} // namespace vm
