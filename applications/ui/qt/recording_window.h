// The recorder's view of a Qt window: a frame is the window as it paints
// itself (QWidget::grab, in device pixels), with the cursor drawn from the
// program's own arrow sprite at the pointer's position, since the pixels
// of other programs and of the window system's cursor cannot be had.
//
// User-interface thread only; the window may go first (a frame of a window
// that has gone fails).
#pragma once

#include "applications/ui/window_recorder.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vm {

class QtRecordingWindow final : public IRecordingWindow {
public:
    explicit QtRecordingWindow(QWidget* window) : window_(window) {}

    HRESULT captureFrame(bool withCursor, std::vector<std::uint32_t>& pixels, std::uint32_t& width,
                         std::uint32_t& height) override;
    void windowSize(std::uint32_t& width, std::uint32_t& height) override;
    bool cursorPosition(std::int32_t& x, std::int32_t& y) override;
    bool processing() override { return processingState ? processingState() : false; }
    double progress() override { return progressState ? progressState() : 0.0; }

    // The pointer in global coordinates; empty: QCursor::pos.
    std::function<QPoint()> pointer;
    // Whether a job runs, and the combined progress; empty: none, 0.
    std::function<bool()> processingState;
    std::function<double()> progressState;

private:
    QPoint globalPointer() const;

    QPointer<QWidget> window_;
};

// Draws the arrow sprite into `pixels` (width x height, 32-bit, top row
// first) with its tip at (x, y), clipped to the frame; nothing when the
// tip lies more than 64 pixels outside.
void drawCursorSprite(std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y);

} // namespace vm
