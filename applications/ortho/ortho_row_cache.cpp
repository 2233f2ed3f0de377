#include "applications/ortho/ortho_row_cache.h"

#include "applications/core/containers/counted_buffer.h"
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
    l.partSide = std::max<std::uint32_t>(2, std::uint32_t(std::sqrt(double(maxPointsPerPart))));
    const double step = double(l.partSide) - 1;
    const double across = std::max(1.0, std::ceil(fx / step)), down = std::max(1.0, std::ceil(fy / step));
    if (across * down > double(std::numeric_limits<std::uint32_t>::max()))
        return E_INVALIDARG;
    l.partsAcross = std::uint32_t(across);
    l.partsDown = std::uint32_t(down);
    *out = l;
    return S_OK;
}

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
        if (width_ == 0 || height_ == 0 || std::uint64_t(width_) * 4 > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        return S_OK;
    }

    HRESULT GetColorRow(std::uint32_t part, std::uint32_t row, const std::uint32_t** out) override
    {
        if (!out)
            return E_POINTER;
        std::uint64_t at = 0;
        VM_RETURN_IF_FAILED(find(part, row, &at));
        *out = colours_.data() + at * width_;
        return S_OK;
    }
    HRESULT GetDepthRow(std::uint32_t part, std::uint32_t row, const float** out) override
    {
        if (!out)
            return E_POINTER;
        std::uint64_t at = 0;
        VM_RETURN_IF_FAILED(find(part, row, &at));
        *out = depths_.data() + at * width_;
        return S_OK;
    }
    std::mutex& rowLock() override { return lock_; }
    std::uint32_t loadCount() override { return loads_; }

private:
    HRESULT find(std::uint32_t part, std::uint32_t row, std::uint64_t* at)
    {
        if (part >= std::uint64_t(layout_.partsAcross) * layout_.partsDown)
            return E_INVALIDARG;
        const std::uint32_t partRow = part / layout_.partsAcross;
        if (!loaded_ || partRow != loadedRow_)
            VM_RETURN_IF_FAILED(load(partRow));
        const std::uint32_t* begin = rows_.data();
        const std::uint32_t* end = begin + rowCount_;
        const std::uint32_t* found = std::lower_bound(begin, end, row);
        if (found == end || *found != row)
            return E_FAIL;
        *at = std::uint64_t(found - begin);
        return S_OK;
    }

    // Every pixel row the sample rows of the row of parts read, in order.
    HRESULT load(std::uint32_t partRow)
    {
        loaded_ = false;
        rowCount_ = 0;
        const std::uint64_t first = std::uint64_t(partRow) * (layout_.partSide - 1);
        if (first >= layout_.samplesDown)
            return E_FAIL;
        const std::uint64_t last = std::min<std::uint64_t>(first + layout_.partSide - 1, layout_.samplesDown - 1);
        const std::uint64_t most = std::min<std::uint64_t>(2 * (last - first + 1), height_);
        if (rows_.size() < most)
            VM_RETURN_IF_FAILED(rows_.reallocate(most));
        std::uint32_t count = 0;
        for (std::uint64_t m = first; m <= last; ++m) {
            std::uint32_t upper = 0, lower = 0;
            double weight = 0;
            orthoSampleRows(double(m) * layout_.spacing + layout_.offsetY, height_, &upper, &lower, &weight);
            for (std::uint32_t r : {upper, lower})
                if (count == 0 || rows_.data()[count - 1] < r)
                    rows_.data()[count++] = r;
        }
        const std::uint64_t pixels = std::uint64_t(count) * width_;
        if (colours_.size() < pixels) {
            VM_RETURN_IF_FAILED(colours_.reallocate(pixels));
            VM_RETURN_IF_FAILED(depths_.reallocate(pixels));
        }
        const std::uint32_t stride = width_ * 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            const WICRect rect{0, std::int32_t(rows_.data()[i]), std::int32_t(width_), 1};
            VM_RETURN_IF_FAILED(colour_->CopyPixels(
                &rect, stride, stride, reinterpret_cast<std::uint8_t*>(colours_.data() + std::uint64_t(i) * width_)));
            VM_RETURN_IF_FAILED(depth_->CopyPixels(
                &rect, stride, stride, reinterpret_cast<std::uint8_t*>(depths_.data() + std::uint64_t(i) * width_)));
        }
        rowCount_ = count;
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
    CountedBuffer<std::uint32_t> rows_; // the loaded rows' numbers, ascending
    CountedBuffer<std::uint32_t> colours_;
    CountedBuffer<float> depths_;
    std::uint32_t rowCount_ = 0;
    std::uint32_t loadedRow_ = 0;
    bool loaded_ = false;
    std::uint32_t loads_ = 0;
};

} // namespace

HRESULT createOrthoRowCache(IOrthoRowCache** out, IOrthoProjection* projection, const OrthoPartLayout& layout)
{
    return createObject<IOrthoRowCache, OrthoRowCache>(out, projection, layout);
}

} // namespace vm
