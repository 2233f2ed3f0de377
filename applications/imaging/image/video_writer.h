// The video writer: a frame sink that encodes 32-bit frames into a video
// file (H.264 in an MP4 container). Windows Media Video cannot be written
// by this build.
#pragma once

#include "applications/imaging/image/frame_sink.h"
#include "platform/video/video_encoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm {

enum class VideoSubtype : std::uint32_t { Wmv3 = 0, H264 = 1 };

// The text of a refused Windows Media Video output (caption 6000).
inline constexpr std::uint32_t kWmvNotWritableTextId = 6067;
// The text of an input type the encoder refuses (caption 6000).
inline constexpr std::uint32_t kVideoCodecRefusedTextId = 6063;

// Shows the message of a string id under the product's caption; called on
// the writer's thread, so a window's implementation posts to its own.
using VideoWriterMessage = std::function<void(std::uint32_t textId)>;

// Opens `path` (UTF-16; the container follows its extension) for frames of
// width x height at `fps` frames per second and `bitRate` bits per second.
// Wmv3 answers E_NOTIMPL and writes nothing.
HRESULT createVideoWriter(IFrameSink** out, const std::u16string& path, std::uint32_t bitRate, std::uint32_t fps,
                          std::uint32_t width, std::uint32_t height, VideoSubtype subtype,
                          VideoWriterMessage message = {});

// The writer over an encoder that is already open (createVideoWriter's
// H.264 one, or a test's). Its rules:
// - the first frame sets the input size and begins writing; a frame of
//   the same size does neither; a frame of another size sets the input
//   size again without beginning again. A refused input size shows text
//   6063 (once per frame) and answers the refusal;
// - frame k is timed k x frameDuration(fps) and lasts one duration; the
//   time advances for every frame whose buffer could be made, so a frame
//   that fails later leaves a gap rather than shifting the rest;
// - a frame whose buffer cannot be filled (a failed lock, a null pixel
//   pointer) is not written: its error is answered instead.
HRESULT createVideoWriterOver(IFrameSink** out, std::unique_ptr<video::IVideoEncoder> encoder, std::uint32_t fps,
                              VideoWriterMessage message = {});

} // namespace vm
