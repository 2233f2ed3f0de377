/*
 * Turns ruler lines into pixels of a borrowed 32-bit buffer. The public draw calls convert the
 * device colour and pass their segments to one shared stepper. That stepper cuts the segment to
 * the buffer first, then walks the kept part one pixel at a time along its longer axis and
 * overwrites pixels without blending.
 */
#include "applications/ui/views2d/ortho_measure_tool_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vm {

namespace {

// Clips the segment a→b to [0, w − 1] × [0, h − 1] (Liang–Barsky); false
// when nothing is left. t0 and t1 are the kept part's parameters.
bool clipSegment(double ax, double ay, double bx, double by, double w, double h, double* t0, double* t1)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    // Each index is one border (left, right, top, bottom); a point at t is inside while p·t <= q.
    // For ax = -10, bx = 10, w = 5 the left border gives t = 0.5 and the right one 14 / 20 = 0.7,
    // which keeps x from 0 to 4.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax, w - 1.0 - ax, ay, h - 1.0 - ay};
    *t0 = 0.0;
    *t1 = 1.0;
    for (int i = 0; i < 4; ++i) {
        // Parallel to this border: the whole segment is on one side, and dividing by zero is
        // avoided.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            *t0 = std::max(*t0, t);
        else
            *t1 = std::min(*t1, t);
    }
    return *t0 <= *t1;
}

} // namespace

std::uint32_t overlayPixelOf(std::uint32_t deviceColour)
{
    // Red is the low byte of a device colour but the third byte of a pixel: 0x000000FF becomes
    // 0xFFFF0000.
    const std::uint32_t r = deviceColour & 0xFFu;
    const std::uint32_t g = (deviceColour >> 8) & 0xFFu;
    const std::uint32_t b = (deviceColour >> 16) & 0xFFu;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void OrthoMeasurePixelPainter::drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int)
{
    if (!points)
        return;
    const std::uint32_t pixel = overlayPixelOf(colour);
    for (int i = 1; i < count; ++i)
        drawLine(points[i - 1], points[i], pixel, false);
}

void OrthoMeasurePixelPainter::drawDottedLine(OverlayPoint from, OverlayPoint to, std::uint32_t colour)
{
    drawLine(from, to, overlayPixelOf(colour), true);
}

void OrthoMeasurePixelPainter::drawLine(OverlayPoint from, OverlayPoint to, std::uint32_t pixel, bool dotted)
{
    const std::int32_t w = target_.width;
    const std::int32_t h = target_.height;
    if (!target_.pixels || w <= 0 || h <= 0)
        return;
    const double ax = from.x;
    const double ay = from.y;
    const double dx = double(to.x) - ax;
    const double dy = double(to.y) - ay;
    // Zero when both ends coincide; such a line still lights one pixel.
    const double steps = std::max(std::fabs(dx), std::fabs(dy));
    double t0 = 0.0;
    double t1 = 1.0;
    if (!clipSegment(ax, ay, ax + dx, ay + dy, w, h, &t0, &t1))
        return;
    // Step along the major axis from the first pixel inside; the step count
    // from the real start keeps the dots where the whole line puts them.
    const std::int64_t first = steps > 0.0 ? static_cast<std::int64_t>(std::ceil(t0 * steps - 1e-9)) : 0;
    // The small tolerance keeps a border pixel that rounding in t would drop. With 20 steps and t
    // from 0.5 to 0.7, k runs from 10 to 14.
    const std::int64_t last = steps > 0.0 ? static_cast<std::int64_t>(std::floor(t1 * steps + 1e-9)) : 0;
    for (std::int64_t k = first; k <= last; ++k) {
        if (dotted && (k & 1))
            continue;
        const double t = steps > 0.0 ? double(k) / steps : 0.0;
        const std::int64_t x = std::llround(ax + t * dx);
        const std::int64_t y = std::llround(ay + t * dy);
        if (x >= 0 && x < w && y >= 0 && y < h)
            target_.pixels[static_cast<std::size_t>(x + std::int64_t(w) * y)] = pixel;
    }
}

} // namespace vm
