/*
 * Turns a run of 32-bit frames into timed samples for a video encoder. `createVideoWriter` checks
 * the subtype, opens the H.264 encoder and passes it to `createVideoWriterOver`, which wraps it in
 * a sink. For a frame, the sink settles the input size, obtains a buffer, claims a time slot,
 * copies the pixels and submits the sample. The encoder, the running time and the last accepted
 * size are carried from frame to frame.
 */
#include "applications/imaging/image/video_writer.h"

#include "platform/wide_text.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

class VideoWriter final : public ComObject<VideoWriter, IFrameSink> {
public:
    // Takes the encoder and message by reference and moves them out, so the caller's variables are
    // emptied on success. A null encoder is refused before anything is moved.
    HRESULT init(std::unique_ptr<video::IVideoEncoder>& encoder, std::uint32_t fps, VideoWriterMessage& message)
    {
        if (!encoder)
            return E_INVALIDARG;
        encoder_ = std::move(encoder);
        duration_ = video::frameDuration(fps);
        message_ = std::move(message);
        return S_OK;
    }

    // S_FALSE is a success code, so it passes a SUCCEEDED test but not a comparison with S_OK.
    HRESULT isOpen() override { return encoder_ ? S_FALSE : E_UNEXPECTED; }

    HRESULT writeFrame(const std::uint32_t* pixels, std::uint64_t size) override
    {
        if (!encoder_)
            return E_UNEXPECTED;
        const std::uint32_t width = frameSizeWidth(size), height = frameSizeHeight(size);
        // An empty frame would pass for the size before the first frame.
        if (width == 0 || height == 0)
            return E_INVALIDARG;
        if (width != width_ || height != height_) {
            const HRESULT hr = changeInputSize(width, height);
            if (FAILED(hr))
                return hr;
        }
        std::unique_ptr<video::IVideoBuffer> buffer;
        // Widening the width first makes the whole product a size_t computation; 1920 x 1080 gives
        // 8294400 bytes.
        const std::size_t bytes = std::size_t(width) * height * 4;
        HRESULT hr = encoder_->createBuffer(bytes, buffer);
        if (FAILED(hr))
            return hr;
        if (!buffer)
            return E_FAIL;
        // The slot is claimed before the copy can fail. With a duration d, if frame 1 fails to
        // fill, frame 2 is still timed 2d. A failure to create the buffer returns earlier and
        // leaves the slot for the next frame.
        const std::int64_t time = time_;
        time_ += duration_;
        hr = fillBuffer(*buffer, pixels, bytes);
        if (FAILED(hr))
            return hr;
        return encoder_->writeSample(*buffer, time, duration_);
    }

    HRESULT finish() override { return encoder_ ? encoder_->finish() : E_UNEXPECTED; }

private:
    HRESULT changeInputSize(std::uint32_t width, std::uint32_t height)
    {
        HRESULT hr = encoder_->setInputSize(width, height);
        if (FAILED(hr)) {
            if (message_)
                message_(kVideoCodecRefusedTextId);
            return hr;
        }
        // Both are still zero until a first frame has been accepted. If `beginWriting` fails they
        // stay zero, so the next frame sets the size and tries to begin again.
        if (width_ == 0 && height_ == 0) {
            hr = encoder_->beginWriting();
            if (FAILED(hr))
                return hr;
        }
        width_ = width;
        height_ = height;
        return S_OK;
    }

    // Once the lock succeeds, every path reaches `unlock`, which is why the null pixel check sits
    // inside the locked part. An unlock failure is reported only when nothing failed before it,
    // and the length is set only on a buffer that was filled and unlocked.
    static HRESULT fillBuffer(video::IVideoBuffer& buffer, const std::uint32_t* pixels, std::size_t bytes)
    {
        std::uint8_t* data = nullptr;
        std::size_t capacity = 0;
        HRESULT hr = buffer.lock(&data, &capacity);
        if (FAILED(hr))
            return hr;
        if (!pixels)
            hr = E_POINTER;
        else if (!data || capacity < bytes)
            hr = E_UNEXPECTED;
        else
            std::memcpy(data, pixels, bytes);
        const HRESULT unlocked = buffer.unlock();
        if (SUCCEEDED(hr))
            hr = unlocked;
        if (SUCCEEDED(hr))
            hr = buffer.setLength(bytes);
        return hr;
    }

    std::unique_ptr<video::IVideoEncoder> encoder_;
    VideoWriterMessage message_;
    std::int64_t duration_ = 0;
    std::int64_t time_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

} // namespace

HRESULT createVideoWriterOver(IFrameSink** out, std::unique_ptr<video::IVideoEncoder> encoder, std::uint32_t fps,
                              VideoWriterMessage message)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // `encoder` and `message` are passed as named variables, not moved, because `init` binds them
    // to non-const references.
    return createObject<IFrameSink, VideoWriter>(out, encoder, fps, message);
}

HRESULT createVideoWriter(IFrameSink** out, const std::u16string& path, std::uint32_t bitRate, std::uint32_t fps,
                          std::uint32_t width, std::uint32_t height, VideoSubtype subtype, VideoWriterMessage message)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // No Windows Media Video encoder is built in; the caller says so.
    if (subtype == VideoSubtype::Wmv3)
        return E_NOTIMPL;
    // The subtype is settled before the encoder is opened, so a refused one never reaches the
    // output path.
    if (subtype != VideoSubtype::H264)
        return E_INVALIDARG;
    std::unique_ptr<video::IVideoEncoder> encoder;
    const HRESULT hr = video::openH264Mp4Encoder(utf16ToUtf8(path), video::VideoOutput{width, height, fps, bitRate},
                                                 encoder);
    if (FAILED(hr))
        return hr;
    return createVideoWriterOver(out, std::move(encoder), fps, std::move(message));
}

} // namespace vm
