/*
 * Fills a parallelogram in a pixel buffer from a rectangle of a source image, in a masked copy or
 * a veiled variant. Both fills derive corner texture coordinates and sample limits from the same
 * rectangle and hand scanParallelogram a callback for its row spans. The callback passes each span
 * to sampleSpan, which steps through the source and leaves the write itself to a small lambda. The
 * scan also overwrites corners[6..7] of the caller's array.
 */
#include "applications/ui/views2d/parallelogram_fill.h"

#include <cmath>

namespace vm {
namespace {

// The source rectangle as inclusive sample limits: float drift along a
// long span may carry a position past sx1 − 0.01, and the rectangle's last
// row may be the last of the source.
struct SampleLimits {
    int columnMin = 0;
    int columnMax = 0;
    int rowMin = 0;
    int rowMax = 0;

    // A fractional far edge still includes its partly covered column: sx1 = 10.5 gives ceil 11 and
    // columnMax 10, while sx1 = 10 gives 9.
    SampleLimits(float sx0, float sy0, float sx1, float sy1)
        : columnMin(truncateToPixel(sx0)), columnMax(truncateToPixel(std::ceil(sx1)) - 1), rowMin(truncateToPixel(sy0)),
          rowMax(truncateToPixel(std::ceil(sy1)) - 1)
    {
        // An empty rectangle such as sx0 = sx1 = 4 would give columnMax 3 below columnMin 4;
        // widening it to one column keeps the clamp's range valid.
        if (columnMax < columnMin) {
            columnMax = columnMin;
        }
        if (rowMax < rowMin) {
            rowMax = rowMin;
        }
    }

    int column(float u) const
    {
        const int c = truncateToPixel(u);
        return c < columnMin ? columnMin : (c > columnMax ? columnMax : c);
    }

    int row(float v) const
    {
        const int r = truncateToPixel(v);
        return r < rowMin ? rowMin : (r > rowMax ? rowMax : r);
    }
};

// Entries follow the corner order P0 to P3, so index 3 is the bottom-right corner that the scan
// derives.
CornerTexture cornerTexture(float sx0, float sy0, float sx1, float sy1)
{
    // The inset keeps every truncated sample index below sx1 and sy1.
    const float right = sx1 - 0.01f;
    const float bottom = sy1 - 0.01f;
    return CornerTexture{{sx0, right, sx0, right}, {sy0, sy0, bottom, bottom}};
}

// Runs `write(destination pixel, sampled pixel)` over a span, four pixels
// per round while four are left; the additions happen in the same order
// as one by one.
template <typename Write>
void sampleSpan(const std::uint32_t* source, std::int64_t stride, const SampleLimits& limits, std::uint32_t* row,
                int begin, int end, const SpanTexture& texture, Write&& write)
{
    float u = texture.u;
    float v = texture.v;
    const auto sample = [&]() {
        // The 64-bit stride keeps the product with the row index from overflowing an int. The
        // steps follow the read, so the first pixel uses the span's own start.
        const std::uint32_t pixel = source[stride * limits.row(v) + limits.column(u)];
        u += texture.du;
        v += texture.dv;
        return pixel;
    };
    // x is an absolute column, because row points at column 0 of the destination row and not at
    // begin.
    int x = begin;
    for (; end - x >= 4; x += 4) {
        write(row[x], sample());
        write(row[x + 1], sample());
        write(row[x + 2], sample());
        write(row[x + 3], sample());
    }
    for (; x < end; ++x) {
        write(row[x], sample());
    }
}

} // namespace

void fillQuadScanline(const std::uint32_t* source, int stride, float sx0, float sy0, float sx1, float sy1,
                      std::uint32_t* destination, BufferSize size, float (&corners)[8], std::uint32_t orMask)
{
    const CornerTexture texture = cornerTexture(sx0, sy0, sx1, sy1);
    const SampleLimits limits(sx0, sy0, sx1, sy1);
    scanParallelogram(destination, size, corners, ParallelogramNeighbours::ByX, &texture,
                      [&](std::uint32_t* row, int begin, int end, const SpanTexture& span) {
                          sampleSpan(source, stride, limits, row, begin, end, span,
                                     [orMask](std::uint32_t& out, std::uint32_t pixel) { out = pixel | orMask; });
                      });
}

void fillQuadScanlineVeiled(const std::uint32_t* source, int stride, float sx0, float sy0, float sx1, float sy1,
                            std::uint32_t* destination, BufferSize size, float (&corners)[8], std::uint8_t greyLevel)
{
    const CornerTexture texture = cornerTexture(sx0, sy0, sx1, sy1);
    const SampleLimits limits(sx0, sy0, sx1, sy1);
    const std::uint32_t grey = greyLevel;
    scanParallelogram(destination, size, corners, ParallelogramNeighbours::ByX, &texture,
                      [&](std::uint32_t* row, int begin, int end, const SpanTexture& span) {
                          sampleSpan(source, stride, limits, row, begin, end, span,
                                     [grey](std::uint32_t& out, std::uint32_t pixel) {
                                         if ((pixel >> 24) != 0) {
                                             out = pixel;
                                             return;
                                         }
                                         std::uint32_t veiled = out & 0xFF000000u;
                                         for (int shift = 0; shift < 24; shift += 8) {
                                             // The sum needs at most nine bits and is halved
                                             // before it is shifted back, so nothing carries into
                                             // the next byte. With grey 128, a destination of
                                             // 0x80402010 becomes 0x80604850.
                                             veiled |= ((((out >> shift) & 0xFFu) + grey) >> 1) << shift;
                                         }
                                         out = veiled;
                                     });
                      });
}

} // namespace vm
