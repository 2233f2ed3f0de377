// The frame sink: where a recording or a fly-through hands its frames, one
// after another, to be written as a video file or as numbered images. The
// video writer and the image-sequence writer implement it.
//
// A sink is used by one thread at a time.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IFrameSink : IUnknown {
    static constexpr IID IID_ = makeGuid("0ADF1F0F-8E3E-4BF0-BE68-AD59621D87C4");
    // 1 (S_FALSE) when frames can be written, else the failure that left
    // the sink closed (E_UNEXPECTED when nothing was opened).
    virtual HRESULT isOpen() = 0;
    // `pixels`: height rows of width 32-bit pixels in blue, green, red,
    // fourth-byte order, top row first; `size` packs the width (low 32
    // bits) and the height (high 32 bits), see packFrameSize.
    virtual HRESULT writeFrame(const std::uint32_t* pixels, std::uint64_t size) = 0;
    // Completes the output (a video's trailer); E_UNEXPECTED for a sink
    // that never opened.
    virtual HRESULT finish() = 0;
};

inline constexpr std::uint64_t packFrameSize(std::uint32_t width, std::uint32_t height)
{
    return std::uint64_t(width) | (std::uint64_t(height) << 32);
}
inline constexpr std::uint32_t frameSizeWidth(std::uint64_t size) { return std::uint32_t(size); }
inline constexpr std::uint32_t frameSizeHeight(std::uint64_t size) { return std::uint32_t(size >> 32); }

} // namespace vm
