/*
 * Copies a Qt window into a 32-bit pixel buffer for the recorder and draws an arrow at the
 * pointer. globalPointer supplies the position, from the pointer function if one is set and from
 * Qt otherwise, to both captureFrame and cursorPosition, so the two use the same source. Frame
 * sizes are in device pixels, while cursorPosition reports Qt's global coordinates.
 */
#include "applications/ui/qt/recording_window.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>

#include <cstring>
#include <iterator>

namespace vm {

namespace {

// The arrow, tip at the top left: 'X' its outline, '.' its body.
constexpr const char* kArrow[] = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ", "X.....X     ",
    "X......X    ", "X.......X   ", "X........X  ", "X.........X ", "X..........X", "X......XXXXX", "X...X..X    ",
    "X..XX..X    ", "X.X  X..X   ", "XX   X..X   ", "X     X..X  ", "      X..X  ", "       XX   ",
};
// Opaque black and white in the 0xAARRGGBB layout of Format_RGB32.
constexpr std::uint32_t kOutline = 0xFF000000u;
constexpr std::uint32_t kBody = 0xFFFFFFFFu;

} // namespace

void drawCursorSprite(std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y)
{
    if (!pixels ||
        !cursorSpriteReaches(0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), x, y))
        return;
    const auto rows = static_cast<std::int32_t>(std::size(kArrow));
    for (std::int32_t r = 0; r < rows; ++r) {
        // The sum is 64-bit so that it cannot overflow before the clip test. With y = -3, rows 0
        // to 2 are skipped and row 3 lands on the frame's top row.
        const std::int64_t py = std::int64_t(y) + r;
        if (py < 0 || py >= height)
            continue;
        const char* row = kArrow[r];
        const auto columns = static_cast<std::int32_t>(std::strlen(row));
        for (std::int32_t c = 0; c < columns; ++c) {
            const std::int64_t px = std::int64_t(x) + c;
            if (px < 0 || px >= width || row[c] == ' ')
                continue;
            pixels[std::size_t(py) * width + std::size_t(px)] = row[c] == 'X' ? kOutline : kBody;
        }
    }
}

QPoint QtRecordingWindow::globalPointer() const { return pointer ? pointer() : QCursor::pos(); }

HRESULT QtRecordingWindow::captureFrame(bool withCursor, std::vector<std::uint32_t>& pixels, std::uint32_t& width,
                                        std::uint32_t& height)
{
    width = 0;
    height = 0;
    if (!window_)
        return E_UNEXPECTED;
    const QImage image = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return E_FAIL;
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    const std::size_t count = std::size_t(w) * h;
    // The buffer only grows, so one reused between frames is not reallocated for a smaller window.
    // It may be larger than the frame; width and height say how much is valid.
    if (pixels.size() < count)
        pixels.resize(count);
    // Going row by row packs the result at w pixels a row, whatever stride the image has.
    for (std::uint32_t row = 0; row < h; ++row)
        std::memcpy(pixels.data() + std::size_t(row) * w, image.constScanLine(static_cast<int>(row)),
                    std::size_t(w) * sizeof(std::uint32_t));
    if (withCursor) {
        // Qt maps the pointer in logical pixels: at ratio 1.5 a local (100, 40) is drawn at (150,
        // 60).
        const qreal ratio = window_->devicePixelRatioF();
        const QPoint local = window_->mapFromGlobal(globalPointer());
        drawCursorSprite(pixels.data(), w, h, static_cast<std::int32_t>(local.x() * ratio),
                         static_cast<std::int32_t>(local.y() * ratio));
    }
    width = w;
    height = h;
    return S_OK;
}

void QtRecordingWindow::windowSize(std::uint32_t& width, std::uint32_t& height)
{
    width = 0;
    height = 0;
    if (!window_)
        return;
    const qreal ratio = window_->devicePixelRatioF();
    width = static_cast<std::uint32_t>(window_->width() * ratio);
    height = static_cast<std::uint32_t>(window_->height() * ratio);
}

bool QtRecordingWindow::cursorPosition(std::int32_t& x, std::int32_t& y)
{
    // The position is written even when the result is false.
    const QPoint global = globalPointer();
    x = global.x();
    y = global.y();
    return window_ && window_->rect().contains(window_->mapFromGlobal(global));
}

} // namespace vm
