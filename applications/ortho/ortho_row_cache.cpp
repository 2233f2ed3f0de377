/*
 * Cuts a sample lattice into parts and serves the colour and depth pixel rows that those parts
 * interpolate from. layoutOrthoParts computes the layout, which the cache copies at creation. A
 * row request goes through ensure, which turns the part into its row of parts and calls load when
 * another one is held; the pixels are then looked up by row number. orthoSampleRows decides which
 * pixel rows load reads, so a reader of the cache has to pick its rows by the same rule. The
 * cache's methods do not take the lock themselves.
 */
#include "applications/ortho/ortho_row_cache.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/hash_table.h"
#include "applications/document/ortho/ortho_raster_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vm {

HRESULT layoutOrthoParts(double spacing, double offsetX, double offsetY, double realX, double realY,
                         std::uint32_t maxPointsPerPart, OrthoPartLayout* out)
{
    if (!out)
        return E_POINTER;
    const double limit = 2147483647.0;
    // The comparisons on spacing and the real counts are negated so that NaN fails as well. The
    // upper limit of 2^31 - 1 lets the sample counts below be cast and raised by 1 without
    // overflow.
    if (!std::isfinite(spacing) || !(spacing > 0) || !std::isfinite(realX) || !std::isfinite(realY) || !(realX >= 0) ||
        !(realY >= 0) || realX > limit || realY > limit || !std::isfinite(offsetX) || !std::isfinite(offsetY))
        return E_INVALIDARG;
    OrthoPartLayout l;
    l.spacing = spacing;
    l.offsetX = offsetX;
    l.offsetY = offsetY;
    l.realX = realX;
    l.realY = realY;
    const double fx = std::floor(realX), fy = std::floor(realY);
    l.samplesAcross = std::uint32_t(fx) + 1;
    l.samplesDown = std::uint32_t(fy) + 1;
    // 5000000 points give a side of 2236 samples. The floor of 2 keeps the step below at 1 or
    // more, so that it can divide; a maximum under 4 therefore still yields parts of up to 4
    // points.
    l.partSide = std::max<std::uint32_t>(2, std::uint32_t(std::sqrt(double(maxPointsPerPart))));
    const double step = double(l.partSide) - 1;
    // Neighbours share a border sample, so a part advances by side - 1. With fx = 10000 and a step
    // of 2235, 4.47 rounds up to 5 parts. A lattice with a single sample along an axis has fx = 0
    // and still needs one part.
    const double across = std::max(1.0, std::ceil(fx / step)), down = std::max(1.0, std::ceil(fy / step));
    if (across * down > double(std::numeric_limits<std::uint32_t>::max()))
        return E_INVALIDARG;
    l.partsAcross = std::uint32_t(across);
    l.partsDown = std::uint32_t(down);
    *out = l;
    return S_OK;
}

// For y = 2.75 the shifted position is 2.25: upper row 2, lower row 3, and weight 0.25 for the
// lower one. Positions above the first pixel centre take row 0 with weight 0. In a frame of 4
// rows, y = 3.75 gives row 3 twice with weight 0.
void orthoSampleRows(double y, std::uint32_t height, std::uint32_t* upper, std::uint32_t* lower, double* weight)
{
    const double shifted = y - 0.5;
    double base = std::floor(shifted);
    double w = shifted - base;
    const double last = height ? double(height) - 1 : 0;
    if (!(base >= 0)) {
        base = 0;
        w = 0;
    }
    if (base >= last) {
        base = last;
        w = 0;
    }
    *upper = std::uint32_t(base);
    *lower = std::uint32_t(std::min(base + 1, last));
    *weight = w;
}

namespace {

// Rows of one layer by row number: a chained table of row entries (in
// chunks, reused through the table's free list) onto slots of one pixel
// block. A reset empties the table but keeps its entries, buckets and the
// block, so that the next row of parts reuses them instead of allocating.
template <class T>
class PixelRowTable {
public:
    // Empty, with room for `rows` rows of `width` pixels.
    HRESULT reset(std::uint64_t rows, std::uint32_t width)
    {
        table_.clear();
        used_ = 0;
        width_ = width;
        const std::uint64_t pixels = rows * width;
        // The block only grows. After a large load it may hold more slots than the rows asked for,
        // hence slots_ is computed from its real size.
        if (pixels_.size() < pixels)
            VM_RETURN_IF_FAILED(pixels_.reallocate(pixels));
        slots_ = width ? pixels_.size() / width : 0;
        return S_OK;
    }
    T* find(std::uint32_t row)
    {
        const auto* node = table_.find(row);
        return node ? pixels_.data() + std::uint64_t(node->value) * width_ : nullptr;
    }
    // A new row's pixels, to be filled.
    HRESULT add(std::uint32_t row, T** out)
    {
        // The table does not grow here: reset must have been given enough rows. Nor does it look
        // for duplicates, so the caller calls find first.
        if (used_ >= slots_)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(table_.insert(row, std::uint32_t(used_)));
        *out = pixels_.data() + used_ * width_;
        ++used_;
        return S_OK;
    }

private:
    IdMap<std::uint32_t> table_; // row number to slot
    CountedBuffer<T> pixels_;
    std::uint64_t slots_ = 0;
    std::uint64_t used_ = 0;
    std::uint32_t width_ = 0;
};

class OrthoRowCache final : public ComObject<OrthoRowCache, IOrthoRowCache> {
public:
    HRESULT init(IOrthoProjection* projection, const OrthoPartLayout& layout)
    {
        if (!projection || layout.partSide < 2 || layout.partsAcross == 0 || layout.partsDown == 0)
            return E_INVALIDARG;
        layout_ = layout;
        VM_RETURN_IF_FAILED(createOrthoColorSource(projection, colour_.put()));
        VM_RETURN_IF_FAILED(createOrthoDepthSource(projection, depth_.put()));
        VM_RETURN_IF_FAILED(colour_->GetSize(&width_, &height_));
        // The stride in load is a 32-bit byte count of 4 bytes a pixel, so a wider frame is
        // refused here.
        if (width_ == 0 || height_ == 0 || std::uint64_t(width_) * 4 > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        return S_OK;
    }

    HRESULT GetColorRow(std::uint32_t part, std::uint32_t row, const std::uint32_t** out) override
    {
        if (!out)
            return E_POINTER;
        // May replace all the rows held, which ends the life of pointers handed out earlier. The
        // lock is not recursive, so taking it here would deadlock a caller that already holds it.
        VM_RETURN_IF_FAILED(ensure(part));
        const std::uint32_t* pixels = colours_.find(row);
        if (!pixels)
            return E_FAIL;
        *out = pixels;
        return S_OK;
    }
    HRESULT GetDepthRow(std::uint32_t part, std::uint32_t row, const float** out) override
    {
        if (!out)
            return E_POINTER;
        VM_RETURN_IF_FAILED(ensure(part));
        const float* pixels = depths_.find(row);
        if (!pixels)
            return E_FAIL;
        *out = pixels;
        return S_OK;
    }
    std::mutex& rowLock() override { return lock_; }
    std::uint32_t loadCount() override { return loads_; }

private:
    // The part's row of parts loaded.
    HRESULT ensure(std::uint32_t part)
    {
        if (part >= std::uint64_t(layout_.partsAcross) * layout_.partsDown)
            return E_INVALIDARG;
        // With 5 parts across, part 7 lies in row 1. Requesting the parts in index order thus
        // loads each row of parts once.
        const std::uint32_t partRow = part / layout_.partsAcross;
        if (!loaded_ || partRow != loadedRow_)
            VM_RETURN_IF_FAILED(load(partRow));
        return S_OK;
    }

    // Every pixel row the sample rows of the row of parts read, each read
    // once into both tables.
    HRESULT load(std::uint32_t partRow)
    {
        // Cleared first, so that a failure halfway leaves the cache marked empty and the next
        // request loads again instead of reading half-filled tables.
        loaded_ = false;
        const std::uint64_t first = std::uint64_t(partRow) * (layout_.partSide - 1);
        if (first >= layout_.samplesDown)
            return E_FAIL;
        const std::uint64_t last = std::min<std::uint64_t>(first + layout_.partSide - 1, layout_.samplesDown - 1);
        // A sample row reads at most two pixel rows, and there are no more distinct rows than the
        // frame has, so this bound is enough for the adds below.
        const std::uint64_t most = std::min<std::uint64_t>(2 * (last - first + 1), height_);
        VM_RETURN_IF_FAILED(colours_.reset(most, width_));
        VM_RETURN_IF_FAILED(depths_.reset(most, width_));
        const std::uint32_t stride = width_ * 4;
        for (std::uint64_t m = first; m <= last; ++m) {
            std::uint32_t upper = 0, lower = 0;
            double weight = 0;
            orthoSampleRows(double(m) * layout_.spacing + layout_.offsetY, height_, &upper, &lower, &weight);
            for (std::uint32_t r : {upper, lower}) {
                // Close samples share rows: at spacing 1 and offset 0.5, sample 3 reads rows 3 and
                // 4, and sample 4 reads 4 and 5. Checking the colour table suffices because both
                // tables receive the same rows.
                if (colours_.find(r))
                    continue;
                std::uint32_t* colour = nullptr;
                float* depth = nullptr;
                VM_RETURN_IF_FAILED(colours_.add(r, &colour));
                VM_RETURN_IF_FAILED(depths_.add(r, &depth));
                const WICRect rect{0, std::int32_t(r), std::int32_t(width_), 1};
                VM_RETURN_IF_FAILED(
                    colour_->CopyPixels(&rect, stride, stride, reinterpret_cast<std::uint8_t*>(colour)));
                VM_RETURN_IF_FAILED(depth_->CopyPixels(&rect, stride, stride, reinterpret_cast<std::uint8_t*>(depth)));
            }
        }
        loadedRow_ = partRow;
        loaded_ = true;
        ++loads_;
        return S_OK;
    }

    std::mutex lock_;
    OrthoPartLayout layout_;
    Holder<IWICBitmapSource> colour_;
    Holder<IWICBitmapSource> depth_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelRowTable<std::uint32_t> colours_;
    PixelRowTable<float> depths_;
    std::uint32_t loadedRow_ = 0;
    // Needed beside loadedRow_, whose initial 0 is also a real row of parts.
    bool loaded_ = false;
    std::uint32_t loads_ = 0;
};

} // namespace

HRESULT createOrthoRowCache(IOrthoRowCache** out, IOrthoProjection* projection, const OrthoPartLayout& layout)
{
    return createObject<IOrthoRowCache, OrthoRowCache>(out, projection, layout);
}

} // namespace vm
