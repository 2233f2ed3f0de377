/*
 * Shrinks an image of four 8-bit channels by averaging square cells of factor x factor pixels,
 * taking one input row at a time. Init comes first; the caller then fills the buffer from
 * GetRowBuffer and calls PushRow once per input row. Row values gather in per-column sums, and a
 * finished band of rows becomes one output row. GetOutput and SampleBilinear read the result,
 * which is complete only after the last input row has been pushed.
 */
#include "applications/alignment/features/box_downsampler.h"

#include "applications/core/base/memory.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Mean of a cell, rounded to the nearest integer with ties to even whatever
// the caller's rounding mode, saturated to a byte.
std::uint32_t cellMean(std::uint64_t sum, std::uint64_t pixels)
{
    const float q = static_cast<float>(sum) / static_cast<float>(pixels);
    float r = std::floor(q);
    const float d = q - r;
    // Ties go to the even neighbour: 5 / 2 = 2.5 stays 2, while 7 / 2 = 3.5 becomes 4.
    if (d > 0.5f || (d == 0.5f && std::fmod(r, 2.0f) != 0.0f))
        r += 1.0f;
    return r >= 255.0f ? 255u : static_cast<std::uint32_t>(r);
}

class BoxDownsampler final : public ComObject<BoxDownsampler, IBoxDownsampler> {
public:
    ~BoxDownsampler() override { release(); }

    HRESULT Init(std::uint32_t width, std::uint32_t height, std::uint32_t factor) override
    {
        // The old buffers go first, so after a refused or failed Init the object is uninitialized
        // and PushRow, for one, answers E_UNEXPECTED.
        release();
        if (factor == 0)
            return E_INVALIDARG;
        // Pixels are padded to groups of four, 16 bytes each, and the output size rounds up so
        // that partial cells at the right and bottom edges count: width 10 with factor 4 gives 3
        // groups and 3 output columns.
        const std::uint64_t groups = (std::uint64_t(width) + 3) / 4;
        const std::uint64_t outWidth = (std::uint64_t(width) + factor - 1) / factor;
        const std::uint64_t outHeight = (std::uint64_t(height) + factor - 1) / factor;
        const std::uint64_t stride = outWidth + 3;
        // The limit keeps the stride in bytes, four times this value, within the 32 bits that
        // GetOutput returns.
        if (stride > 0x3FFFFFFFu)
            return E_OUTOFMEMORY;
        // Sizes of at least one group keep every block a real allocation.
        const std::uint64_t rowGroups = groups ? groups : 1;
        row_ = static_cast<std::uint8_t*>(allocateAlignedBlock(saturatingBytes(rowGroups, 16), 16));
        sums_ = static_cast<std::uint32_t*>(allocateAlignedBlock(saturatingBytes(4 * rowGroups, 16), 16));
        const std::uint64_t outputPixels = stride * (outHeight ? outHeight : 1);
        output_ = static_cast<std::uint32_t*>(allocateAlignedBlock(saturatingBytes(outputPixels, 4), 16));
        if (!row_ || !sums_ || !output_) {
            release();
            return E_OUTOFMEMORY;
        }
        std::memset(row_, 0, std::size_t(rowGroups) * 16);
        // PushRow only adds, so the sums must start at zero.
        std::memset(sums_, 0, std::size_t(rowGroups) * 64);
        width_ = width;
        height_ = height;
        factor_ = factor;
        groups_ = std::uint32_t(groups);
        outWidth_ = std::uint32_t(outWidth);
        outHeight_ = std::uint32_t(outHeight);
        stride_ = std::uint32_t(stride);
        pushed_ = 0;
        band_ = 0;
        nextOutputRow_ = 0;
        return S_OK;
    }

    // Hands out the same buffer for every row; it is not cleared between pushes, and a later Init
    // frees it.
    HRESULT GetRowBuffer(std::uint8_t** row, std::uint32_t* width) override
    {
        if (!row || !width)
            return E_POINTER;
        if (!row_)
            return E_UNEXPECTED;
        *row = row_;
        *width = width_;
        return S_OK;
    }

    HRESULT PushRow() override
    {
        if (!row_)
            return E_UNEXPECTED;
        if (pushed_ >= height_)
            return E_FAIL;
        // Every pixel of the buffer, the padding of the last group included.
        const std::size_t channels = std::size_t(groups_) * 16;
        for (std::size_t i = 0; i < channels; ++i)
            sums_[i] += row_[i];
        ++pushed_;
        ++band_;
        // The last band may be short: height 10 with factor 4 emits after rows 4, 8 and 10.
        if (band_ == factor_ || pushed_ == height_)
            emitBand();
        return S_OK;
    }

    std::uint32_t SampleBilinear(float u, float v) override
    {
        if (!output_)
            return 0;
        return detail::sampleBoxOutput(output_, stride_, outWidth_, outHeight_, u, v);
    }

    HRESULT GetOutput(std::uint32_t* strideBytes, const std::uint32_t** pixels) override
    {
        if (!strideBytes || !pixels)
            return E_POINTER;
        if (!output_)
            return E_UNEXPECTED;
        *strideBytes = stride_ * 4;
        *pixels = output_;
        return S_OK;
    }

private:
    void emitBand()
    {
        auto* out = reinterpret_cast<std::uint8_t*>(output_ + std::size_t(nextOutputRow_) * stride_);
        std::uint32_t remaining = width_;
        std::uint32_t column = 0;
        for (std::uint32_t cell = 0; remaining > 0; ++cell) {
            const std::uint32_t c = remaining < factor_ ? remaining : factor_;
            std::uint64_t total[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < c; ++k) {
                const std::uint32_t* entry = sums_ + std::size_t(column + k) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    total[ch] += entry[ch];
            }
            // Edge cells divide by the pixels they really cover: with a 10 x 10 input and factor
            // 4, the last corner cell averages 2 x 2 = 4 pixels.
            const std::uint64_t count = std::uint64_t(c) * band_;
            for (int ch = 0; ch < 4; ++ch)
                out[std::size_t(cell) * 4 + ch] = static_cast<std::uint8_t>(cellMean(total[ch], count));
            column += c;
            remaining -= c;
        }
        std::memset(sums_, 0, std::size_t(groups_) * 64);
        ++nextOutputRow_;
        band_ = 0;
    }

    // Nulling the pointers returns the object to its uninitialized state and keeps a second call,
    // such as the destructor's, from freeing a block twice.
    void release()
    {
        freeBlock(row_);
        freeBlock(sums_);
        freeBlock(output_);
        row_ = nullptr;
        sums_ = nullptr;
        output_ = nullptr;
        width_ = height_ = factor_ = groups_ = outWidth_ = outHeight_ = stride_ = 0;
        pushed_ = band_ = nextOutputRow_ = 0;
    }

    std::uint32_t width_ = 0, height_ = 0, factor_ = 0, groups_ = 0;
    std::uint32_t outWidth_ = 0, outHeight_ = 0, stride_ = 0;
    std::uint32_t pushed_ = 0, band_ = 0, nextOutputRow_ = 0;
    std::uint8_t* row_ = nullptr;
    std::uint32_t* sums_ = nullptr; // four channel sums per input column
    std::uint32_t* output_ = nullptr;
};

} // namespace

HRESULT createBoxDownsampler(IBoxDownsampler** out) { return createObject<IBoxDownsampler, BoxDownsampler>(out); }

} // namespace vm
