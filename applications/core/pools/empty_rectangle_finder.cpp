/*
 * Finds the largest free rectangles in an occupancy grid, one after another. Creation turns the
 * bits into a table of column heights; each search scans that table with a stack, and the
 * rectangle it returns is entered as occupied only when the next search starts. FindMany repeats
 * FindLargest, so both draw on the same table and continue where the other stopped.
 */
#include "applications/core/pools/empty_rectangle_finder.h"

#include "applications/core/containers/counted_buffer.h"

#include <chrono>
#include <cmath>

namespace vm {

namespace {

// One step of the rising heights in the current row; start is the leftmost column the height
// reaches back to.
struct OpenColumn {
    std::uint32_t start;
    std::uint32_t below; // the height under this entry on the stack
};

class EmptyRectangleFinder final : public ComObject<EmptyRectangleFinder, IEmptyRectangleFinder> {
public:
    HRESULT init(std::uint32_t width, std::uint32_t height, const std::uint8_t* bits)
    {
        if (!bits || width == 0 || height == 0)
            return E_INVALIDARG;
        width_ = width;
        height_ = height;
        // The extra column stays 0 and forces the stack to empty at the end of each row.
        const std::uint64_t stride = std::uint64_t{width} + 1;
        VM_RETURN_IF_FAILED(heights_.reallocateFilled(saturatingCount(stride, height), 0));
        // One push per column at most: the stack never needs more.
        VM_RETURN_IF_FAILED(stack_.reallocate(width));
        for (std::uint32_t r = 0; r < height; ++r) {
            std::uint32_t* row = heights_.data() + r * stride;
            const std::uint32_t* above = r ? row - stride : nullptr;
            for (std::uint32_t c = 0; c < width; ++c) {
                const std::uint64_t k = std::uint64_t{r} * width + c;
                // With width 10, row 1 and column 3 give k = 13, which is bit 5 of byte 1.
                const bool occupied = (bits[k >> 3] >> (k & 7)) & 1;
                row[c] = occupied ? 0 : (above ? above[c] + 1 : 1);
            }
        }
        return S_OK;
    }

    HRESULT FindMany(std::uint32_t minWidth, std::uint32_t minHeight, double timeLimit, std::uint32_t maxCount,
                     std::uint32_t* count, const EmptyRectangle** rectangles) override
    {
        // The limit is tested in negated form because NaN fails each comparison and would pass a
        // plain "< 0".
        if (minWidth == 0 || minHeight == 0 || !count || !rectangles || !(timeLimit >= 0.0))
            return E_INVALIDARG;
        *count = 0;
        *rectangles = nullptr;
        VM_RETURN_IF_FAILED(found_.reallocate(maxCount));
        std::uint32_t n = 0;
        double spent = 0.0;
        HRESULT last = S_OK;
        // Time is checked only between searches, so the last search may run past the limit.
        while (n < maxCount && last == S_OK && spent < timeLimit) {
            const auto started = std::chrono::steady_clock::now();
            last = FindLargest(&found_[n], minWidth, minHeight);
            spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (FAILED(last))
                return last;
            if (last == S_OK)
                ++n;
        }
        *count = n;
        *rectangles = found_.data();
        return S_OK;
    }

    HRESULT FindLargest(EmptyRectangle* out, std::uint32_t minWidth, std::uint32_t minHeight) override
    {
        if (!out)
            return E_INVALIDARG;
        // Must come before the scan, or the previous rectangle would be found again.
        if (pending_) {
            markOccupied(last_);
            pending_ = false;
        }
        const std::uint64_t stride = std::uint64_t{width_} + 1;
        std::uint64_t best = 0;
        EmptyRectangle found{};
        for (std::uint32_t i = 0; i < height_; ++i) {
            const std::uint32_t* row = heights_.data() + i * stride;
            std::uint32_t depth = 0;
            std::uint32_t h = 0;
            for (std::uint32_t j = 0; j <= width_; ++j) {
                const std::uint32_t r = row[j];
                if (r > h) {
                    stack_[depth++] = {j, h};
                } else if (r < h) {
                    OpenColumn popped{};
                    // Heights 2, 3, 1, 0: at column 2 the 3 closes with area 1 x 3, then the 2
                    // with 2 x 2 = 4. The height 1 goes back on the stack from column 0 and closes
                    // at column 3 with area 3, so the 4 wins.
                    while (h > r) {
                        popped = stack_[--depth];
                        const std::uint64_t w = j - popped.start;
                        const std::uint64_t area = w * h;
                        if (area > best && w >= minWidth && h >= minHeight) {
                            best = area;
                            // The height counts upwards from row i: row 4 with height 3 covers
                            // rows 2 to 4, so y0 = 2 and y1 = 5.
                            found = {popped.start, i + 1 - h, j, i + 1, 1};
                        }
                        h = popped.below;
                    }
                    // The column run goes on at the lower height.
                    if (r > 0 && r > h)
                        stack_[depth++] = {popped.start, h};
                }
                h = r;
            }
        }
        if (best == 0)
            return S_FALSE;
        last_ = found;
        pending_ = true;
        *out = found;
        return S_OK;
    }

private:
    void markOccupied(const EmptyRectangle& r)
    {
        const std::uint64_t stride = std::uint64_t{width_} + 1;
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            for (std::uint32_t x = r.x0; x < r.x1; ++x)
                heights_[y * stride + x] = 0;
        // Free cells below the rectangle counted through it and must restart at 1. Rows go from
        // top to bottom since each needs the corrected row above; occupied cells stay 0.
        for (std::uint32_t y = r.y1; y < height_; ++y) {
            std::uint32_t* row = heights_.data() + y * stride;
            for (std::uint32_t x = r.x0; x < r.x1; ++x)
                if (row[x] != 0)
                    row[x] = y == r.y1 ? 1 : (row - stride)[x] + 1;
        }
    }

    static std::uint64_t saturatingCount(std::uint64_t a, std::uint64_t b)
    {
        // Stops at the largest value, as a wrapped product would ask for too small a table.
        return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
    }

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    CountedBuffer<std::uint32_t> heights_;
    CountedBuffer<OpenColumn> stack_;
    CountedBuffer<EmptyRectangle> found_;
    EmptyRectangle last_{};
    bool pending_ = false;
};

} // namespace

HRESULT createEmptyRectangleFinder(IEmptyRectangleFinder** out, std::uint32_t width, std::uint32_t height,
                                   const std::uint8_t* bits)
{
    return createObject<IEmptyRectangleFinder, EmptyRectangleFinder>(out, width, height, bits);
}

} // namespace vm
