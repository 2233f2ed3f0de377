// Drawing into plain 32-bit pixel buffers in main memory, as the 2-D views,
// the dark overlays and the tool buttons do before presenting the buffer in
// one call. A pixel is a 0xAARRGGBB word (bytes B, G, R, A in memory), rows
// run top first with a stride of exactly the width, and colours are taken
// as already multiplied by alpha. Every function clips to the buffer,
// allocates nothing and never fails: where nothing is left after clipping
// nothing is drawn.
//
// Lines never draw their end point, so the segments of a polyline do not
// draw a shared vertex twice. Every float that becomes a pixel index is
// first held to ±2^30 (NaN counts as 0), so extreme zooms and degenerate
// input draw something bounded instead of converting out of range; results
// of in-range input are unaffected.
#pragma once

#include <array>
#include <cstdint>

namespace vm {

// A buffer's pixels and size; pixel (x, y) is pixels[x + width * y].
struct PixelBuffer {
    std::uint32_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A buffer's size handed on as one word (width and height).
struct BufferSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

inline constexpr std::uint32_t kHighlightColour = 0xFFFFA155u;
inline constexpr std::uint32_t kPlaceholderGrey = 0xFF808080u;
inline constexpr std::uint32_t kShadeColour = 0x80000000u;

// The float → int conversion of every pixel index and row here: toward
// zero after holding the value to ±2^30; NaN gives 0.
int truncateToPixel(float value);
int truncateToPixel(double value);

// The 40-byte top-down 32-bit bitmap description a device receives with
// the pixels (rows top first: height is the negated buffer height).
struct PixelBitmapHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 32;
    std::uint32_t compression = 0; // uncompressed RGB
    std::uint32_t imageSize = 0;
    std::int32_t xPixelsPerMetre = 0;
    std::int32_t yPixelsPerMetre = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t coloursImportant = 0;
};
static_assert(sizeof(PixelBitmapHeader) == 40);

// Where a buffer is presented: a window's drawing surface, which stretches
// the whole source (colour-on-colour, plain copy) to the destination.
class PixelDevice {
public:
    virtual ~PixelDevice() = default;
    virtual void stretchPixels(const PixelBitmapHeader& header, const std::uint32_t* pixels, int left, int top,
                               int width, int height) = 0;
};

// Presents the buffer stretched to (left, top)–(right, bottom); nothing when
// the buffer is empty.
void drawPixelBuffer(PixelDevice& device, const std::uint32_t* pixels, int width, int height, int left, int top,
                     int right, int bottom);

// Writes kShadeColour into x0 ≤ x < x1, y0 ≤ y < y1, clamped to the buffer.
void shadeRectangle(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1);

// A line between integer points in pattern[counter & (patternLength − 1)]
// (a power of two), the counter incremented per pixel. A negative start
// counts from the first major coordinate after clipping, so dashes of
// separate lines line up. Returns the counter after the last pixel, the
// start unchanged when the line is clipped away.
int drawLineClipped(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1,
                    const std::uint32_t* pattern, int patternLength, int startCounter);

// A solid line in kHighlightColour.
void drawHighlightLine(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1);

// A line alternating colour0 and colour1 from colour0; returns the number
// of pixels drawn.
int drawDashedLine(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1, std::uint32_t colour0,
                   std::uint32_t colour1);

// Lines between float points, clipped and stepped in single precision.
void drawLineF(std::uint32_t* pixels, int width, int height, float x0, float y0, float x1, float y1,
               std::uint32_t colour);
// Colour (counter & 1) per pixel from startCounter; returns the counter
// after the last pixel.
int drawDashedLineF(std::uint32_t* pixels, int width, int height, float x0, float y0, float x1, float y1,
                    std::uint32_t colour0, std::uint32_t colour1, int startCounter);

// Other parts of the window name the solid float line this way.
inline void drawCanvasLine(std::uint32_t* pixels, int width, int height, float x0, float y0, float x1, float y1,
                           std::uint32_t colour)
{
    drawLineF(pixels, width, height, x0, y0, x1, y1, colour);
}

// A view's screen transform: screen x = m00·x + m01·y + tx, screen
// y = m10·x + m11·y + ty, then the origin subtracted after truncation.
struct ViewScreenTransform {
    double m00 = 1.0;
    double m10 = 0.0;
    double m01 = 0.0;
    double m11 = 1.0;
    double tx = 0.0;
    double ty = 0.0;
    int originX = 0;
    int originY = 0;
};

// Maps a world point (x, y, 1) to image coordinates (u, v), lens included.
using PointProjector = std::array<float, 2> (*)(void* context, const double point[3]);

// The world segment start → end sampled at `samples` evenly spaced points,
// each projected and mapped to the screen, joined by patterned lines with one
// counter from 0, so a straight segment follows the lens. Nothing for fewer
// than 2 samples.
void drawProjectedSegment(std::uint32_t* pixels, int width, int height, const ViewScreenTransform& view, double startX,
                          double startY, double endX, double endY, int samples, const std::uint32_t (&pattern)[4],
                          PointProjector projector, void* projectorContext);

// The per-byte mix b·t + a·(1 − t) of two pixel words, alpha included, in
// single precision, truncated to the byte's low 8 bits.
std::uint32_t blendRgb(std::uint32_t a, std::uint32_t b, float t);

// Copies the source pixels whose alpha is not 0 to (x, y), clipped. The
// source is w × h with a stride of w.
void blitPixelsClipped(const std::uint32_t* source, int w, int h, int x, int y, std::uint32_t* destination,
                       BufferSize destinationSize);
// Premultiplied "over": each byte becomes s + ((d · (255 − source alpha)) >> 8).
void blendPixelsClipped(const std::uint32_t* source, int w, int h, int x, int y, std::uint32_t* destination,
                        BufferSize destinationSize);

// Fills the parallelogram of the corners P0, P1, P2 (corners[0..5]) and
// P3 = (P1 + P2) − P0, written to corners[6..7]. Only the orientation in
// which P1 − P0 turns clockwise (y down) to P2 − P0 is filled; the mirrored
// one draws nothing.
void fillParallelogram(std::uint32_t* pixels, BufferSize size, float (&corners)[8], std::uint32_t colour);

// Other parts of the window name the solid fill this way.
inline void fillQuad(std::uint32_t* pixels, BufferSize size, float (&corners)[8], std::uint32_t colour)
{
    fillParallelogram(pixels, size, corners, colour);
}

// The closed outline c0 → c1 → c2 → c3 → c0 of 1-pixel float lines.
void drawQuadOutline(std::uint32_t* pixels, int width, int height, const float (&corners)[8], std::uint32_t colour);

// A band of the given width along (x0, y0) → (x1, y1); nothing for a line of
// length 0.
void drawThickLine(float x0, float y0, float x1, float y1, std::uint32_t* pixels, BufferSize size, float lineWidth,
                   std::uint32_t colour);

// An item's frame in the 2-D map view: the rectangle grown by `margin`
// (and by half a pixel on the right and bottom), corners top-left,
// top-right, bottom-right, bottom-left, through the optional view transform
// (a, b, c, d, e, f: x' = a·u + c·v + e, y' = b·u + d·v + f).
void computeItemFrame(float x, float y, float itemWidth, float itemHeight, float margin, const float* viewTransform,
                      float (&corners)[8]);

// The item state flags of the map view: bit 0 highlighted, bit 1 light
// colour, bits 4 and up the colour class (1 … 4; 0 and others are grey).
// Flags above 1 draw the selection frame (2-pixel sides at margin 2); bit 0
// draws the highlight outline at margin 5.
void drawItemFrame(std::uint32_t* pixels, BufferSize size, const float* viewTransform, std::uint32_t flags, float x,
                   float y, float itemWidth, float itemHeight);

} // namespace vm
