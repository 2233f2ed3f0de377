// Scan conversion of parallelograms into a pixel buffer: the screen
// footprint of an image rectangle under an affine view transform, filled by
// nearest-neighbour lookup in a rectangle of a source pixel array (or, in
// pixel_drawing.h, with one colour).
//
// Numeric rules, which keep the filled pixels identical on every build:
// corner, edge and span values and their slopes are floats; each
// reciprocal (of an edge's height, of a span's width) is a double, 1 where
// the difference is 0, and a slope is float(double(b − a) · r). An edge is
// evaluated at the centre of its own first row and then advanced by its
// slope once per row; a span starts at the centre of its first pixel.
#pragma once

#include "applications/ui/views2d/pixel_drawing.h"

#include <cstdint>

namespace vm {

// Fills the parallelogram P0, P1, P2 (corners[0..5], destination pixels,
// P3 = (P1 + P2) − P0 written to corners[6..7]) with the source rectangle
// sx0, sy0 – sx1, sy1 (exclusive) of `source` (row stride `stride` pixels):
// P0 shows its top-left corner, P1 its top-right, P2 its bottom-left. Any
// rotation or mirroring is filled. Writes the sampled pixel OR orMask
// (callers pass 0xFF000000 to make every pixel opaque). The caller keeps
// the rectangle inside the source; samples are held to it as well, so
// float drift along long spans never reads past it.
void fillQuadScanline(const std::uint32_t* source, int stride, float sx0, float sy0, float sx1, float sy1,
                      std::uint32_t* destination, BufferSize size, float (&corners)[8], std::uint32_t orMask);

// The same with the veiled copy: a sampled pixel whose alpha is not 0 is
// written as it is; under a transparent one the destination keeps its alpha
// and each colour byte c becomes (c + greyLevel) >> 1, half-way to grey.
void fillQuadScanlineVeiled(const std::uint32_t* source, int stride, float sx0, float sy0, float sx1, float sy1,
                            std::uint32_t* destination, BufferSize size, float (&corners)[8], std::uint8_t greyLevel);

// The shared scan of the solid and the textured fills.

// How the two corners next to the top bound the sides: as the corner roles
// list them (the solid fill, which leaves the mirrored orientation empty),
// or ordered by x (the textured fills, which fill both orientations).
enum class ParallelogramNeighbours { AsListed, ByX };

// The source position at a span's first pixel centre and its steps.
struct SpanTexture {
    float u = 0.0f;
    float v = 0.0f;
    float du = 0.0f;
    float dv = 0.0f;
};

// Texture coordinates of the four corners, or null for a solid fill.
struct CornerTexture {
    float u[4];
    float v[4];
};

namespace parallelogram_scan {

struct Edge {
    float x = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    float kx = 0.0f;
    float ku = 0.0f;
    float kv = 0.0f;

    void advance()
    {
        x += kx;
        u += ku;
        v += kv;
    }
};

inline double reciprocal(float difference) { return difference == 0.0f ? 1.0 : 1.0 / static_cast<double>(difference); }

inline float slope(float a, float b, double r) { return static_cast<float>(static_cast<double>(b - a) * r); }

inline Edge makeEdge(const float (&corners)[8], const CornerTexture* texture, int a, int b)
{
    const float xa = corners[2 * a];
    const float ya = corners[2 * a + 1];
    const double r = reciprocal(corners[2 * b + 1] - ya);
    int row0 = truncateToPixel(ya + 0.5f);
    if (row0 < 0) {
        row0 = 0;
    }
    const float offset = (static_cast<float>(row0) + 0.5f) - ya;
    Edge edge;
    edge.kx = slope(xa, corners[2 * b], r);
    edge.x = xa + edge.kx * offset;
    if (texture != nullptr) {
        edge.ku = slope(texture->u[a], texture->u[b], r);
        edge.kv = slope(texture->v[a], texture->v[b], r);
        edge.u = texture->u[a] + edge.ku * offset;
        edge.v = texture->v[a] + edge.kv * offset;
    }
    return edge;
}

inline int rowLimit(float y, int height)
{
    const int row = truncateToPixel(y + 0.5f);
    return row > height ? height : row;
}

} // namespace parallelogram_scan

// Computes P3, picks the top corner, its neighbours and the bottom corner
// from the y values, and calls span(row pixels, first column, end column,
// texture) for every row span that is not empty.
template <typename SpanOp>
void scanParallelogram(std::uint32_t* pixels, BufferSize size, float (&corners)[8], ParallelogramNeighbours neighbours,
                       const CornerTexture* texture, SpanOp&& span)
{
    using namespace parallelogram_scan;
    corners[6] = (corners[2] + corners[4]) - corners[0];
    corners[7] = (corners[3] + corners[5]) - corners[1];
    if (pixels == nullptr || size.width <= 0 || size.height <= 0) {
        return;
    }
    const float y0 = corners[1];
    const float y1 = corners[3];
    const float y2 = corners[5];
    const float y3 = corners[7];
    int top, left, right, bottom;
    if (y0 < y1) {
        if (y0 < y2) {
            top = 0, left = 2, right = 1, bottom = 3;
        } else {
            top = 2, left = 3, right = 0, bottom = 1;
        }
    } else {
        if (y1 < y3) {
            top = 1, left = 0, right = 3, bottom = 2;
        } else {
            top = 3, left = 1, right = 2, bottom = 0;
        }
    }
    if (neighbours == ParallelogramNeighbours::ByX && corners[2 * left] > corners[2 * right]) {
        const int swapped = left;
        left = right;
        right = swapped;
    }
    const int width = size.width;
    const int height = size.height;
    Edge leftEdge = makeEdge(corners, texture, top, left);
    Edge rightEdge = makeEdge(corners, texture, top, right);
    int row = truncateToPixel(corners[2 * top + 1] + 0.5f);
    if (row < 0) {
        row = 0;
    }
    const auto runRows = [&](int end) {
        for (; row < end; ++row) {
            int begin = truncateToPixel(leftEdge.x + 0.5f);
            if (begin < 0) {
                begin = 0;
            }
            int stop = truncateToPixel(rightEdge.x + 0.5f);
            if (stop > width) {
                stop = width;
            }
            if (begin < stop) {
                SpanTexture spanTexture;
                if (texture != nullptr) {
                    const double q = reciprocal(rightEdge.x - leftEdge.x);
                    spanTexture.du = slope(leftEdge.u, rightEdge.u, q);
                    spanTexture.dv = slope(leftEdge.v, rightEdge.v, q);
                    const float offset = (static_cast<float>(begin) + 0.5f) - leftEdge.x;
                    spanTexture.u = leftEdge.u + offset * spanTexture.du;
                    spanTexture.v = leftEdge.v + offset * spanTexture.dv;
                }
                span(pixels + static_cast<std::int64_t>(row) * width, begin, stop, spanTexture);
            }
            leftEdge.advance();
            rightEdge.advance();
        }
    };
    const bool leftFirst = corners[2 * left + 1] < corners[2 * right + 1];
    const int first = leftFirst ? left : right;
    const int second = leftFirst ? right : left;
    runRows(rowLimit(corners[2 * first + 1], height));
    (leftFirst ? leftEdge : rightEdge) = makeEdge(corners, texture, first, bottom);
    runRows(rowLimit(corners[2 * second + 1], height));
    (leftFirst ? rightEdge : leftEdge) = makeEdge(corners, texture, second, bottom);
    runRows(rowLimit(corners[2 * bottom + 1], height));
}

} // namespace vm
