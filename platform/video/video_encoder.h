// The video encoder under the video writer: a seam shaped like a media
// sink writer (an input size, a start, timed samples in buffers, a finish),
// so the writer's rules can be driven over a fake, and its one real form,
// H.264 in an MP4 file over the codec libraries (libavformat, libavcodec
// with libx264, libswscale).
//
// Frames are 32-bit pixels in blue, green, red, fourth-byte order, rows of
// 4 x width bytes, top row first; the fourth byte is ignored. Times and
// durations are in 100-nanosecond units.
//
// An encoder and its buffers are used by one thread at a time.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vm::video {

// One sample's memory: locked to fill it, then given its used length.
class IVideoBuffer {
public:
    virtual ~IVideoBuffer() = default;
    virtual HRESULT lock(std::uint8_t** data, std::size_t* capacity) = 0;
    virtual HRESULT unlock() = 0;
    virtual HRESULT setLength(std::size_t bytes) = 0;
};

class IVideoEncoder {
public:
    virtual ~IVideoEncoder() = default;
    // The size of the frames that follow; any size is scaled to the
    // output size. Refused sizes leave the previous input size in force.
    virtual HRESULT setInputSize(std::uint32_t width, std::uint32_t height) = 0;
    // Starts the file; called once, after the first input size.
    virtual HRESULT beginWriting() = 0;
    virtual HRESULT createBuffer(std::size_t bytes, std::unique_ptr<IVideoBuffer>& out) = 0;
    // One frame of the current input size, shown from `time` for `duration`.
    virtual HRESULT writeSample(IVideoBuffer& buffer, std::int64_t time, std::int64_t duration) = 0;
    // Flushes the encoder and completes the file; a second call is
    // E_UNEXPECTED.
    virtual HRESULT finish() = 0;
};

struct VideoOutput {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitRate = 0; // bits per second
};

// The largest side either the input or the output may have.
inline constexpr std::uint32_t kMaxVideoSide = 16384;

// The length of one frame at `fps` in 100-nanosecond units, rounded to
// the nearest unit (400000 at 25); 0 for 0.
std::int64_t frameDuration(std::uint32_t fps);

// Opens `path` (UTF-8; the container follows its extension) for H.264 at
// the output's size, rounded up to even sides (the extra row or column
// repeats the last one). The stream's time base is 1 / fps and a frame's
// presentation time is its index. E_INVALIDARG for a zero or oversized
// side or a zero rate, the file's error when it cannot be created,
// E_NOTIMPL when no H.264 encoder is present.
HRESULT openH264Mp4Encoder(const std::string& path, const VideoOutput& output, std::unique_ptr<IVideoEncoder>& out);

} // namespace vm::video
