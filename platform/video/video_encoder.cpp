/*
 * Encodes BGRA frames to H.264 and muxes them into a file whose container follows the path's
 * extension. The factory builds an encoder and opens it, handing it out only if the codec, the
 * frame and the output file are all ready. After that the caller sets an input size, writes the
 * header, and sends samples; each is scaled into one reused YUV frame, given a frame index as its
 * timestamp and sent to the codec, and whatever packets are ready go to the muxer. Finishing
 * flushes the codec, writes the trailer and closes the file. Library errors are turned into
 * HRESULTs on the way out.
 */
#include "platform/video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace vm::video {

namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;

// The codec libraries answer a system failure as the negated errno.
HRESULT hresultFromAv(int error)
{
    if (error >= 0)
        return S_OK;
    if (error == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    // Negated errno values are small, while the library's own codes are tags of far larger
    // magnitude; those have no system meaning and fall through to E_FAIL.
    if (error > -4096)
        return hresultFromErrno(-error);
    return E_FAIL;
}

// Owns its memory and releases it with free(), so the pointer passed in must come from malloc().
// The lock is only a flag that catches unpaired calls; data() and length() do not consult it.
class HeapBuffer final : public IVideoBuffer {
public:
    explicit HeapBuffer(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
    ~HeapBuffer() override { std::free(data_); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    HRESULT lock(std::uint8_t** data, std::size_t* capacity) override
    {
        if (!data)
            return E_POINTER;
        if (locked_)
            return E_UNEXPECTED;
        locked_ = true;
        *data = data_;
        if (capacity)
            *capacity = capacity_;
        return S_OK;
    }
    HRESULT unlock() override
    {
        if (!locked_)
            return E_UNEXPECTED;
        locked_ = false;
        return S_OK;
    }
    HRESULT setLength(std::size_t bytes) override
    {
        if (bytes > capacity_)
            return E_INVALIDARG;
        length_ = bytes;
        return S_OK;
    }
    const std::uint8_t* data() const { return data_; }
    std::size_t length() const { return length_; }

private:
    std::uint8_t* data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool locked_ = false;
};

// The codec libraries print every encoder's statistics by default; only
// errors reach the standard error.
void quietCodecLog()
{
    static std::once_flag once;
    // The log level is global to the process, so it is set once and not per encoder.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::uint32_t roundUpToEven(std::uint32_t n) { return n + (n & 1u); }

bool validSide(std::uint32_t n) { return n > 0 && n <= kMaxVideoSide; }

class Mp4Encoder final : public IVideoEncoder {
public:
    ~Mp4Encoder() override { release(); }

    HRESULT open(const std::string& path, const VideoOutput& output);

    HRESULT setInputSize(std::uint32_t width, std::uint32_t height) override
    {
        if (!validSide(width) || !validSide(height))
            return E_INVALIDARG;
        // The scaler targets the requested output size, not the even one; fillFrame() adds the
        // missing column or row. An unchanged size reuses the existing context, and a new one may
        // be set between samples because the output side stays the same.
        SwsContext* scaler = sws_getCachedContext(scaler_, int(width), int(height), AV_PIX_FMT_BGRA, int(output_.width),
                                                  int(output_.height), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                                  nullptr, nullptr);
        if (!scaler)
            return E_FAIL;
        scaler_ = scaler;
        inputWidth_ = width;
        inputHeight_ = height;
        return S_OK;
    }

    HRESULT beginWriting() override
    {
        if (!format_ || headerWritten_)
            return E_UNEXPECTED;
        const int error = avformat_write_header(format_, nullptr);
        if (error < 0)
            return hresultFromAv(error);
        headerWritten_ = true;
        return S_OK;
    }

    HRESULT createBuffer(std::size_t bytes, std::unique_ptr<IVideoBuffer>& out) override
    {
        // malloc(0) may return null, which would look like a lack of memory, so an empty request
        // takes one byte while its capacity stays 0.
        auto* data = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
        if (!data)
            return E_OUTOFMEMORY;
        out.reset(new (std::nothrow) HeapBuffer(data, bytes));
        if (!out) {
            // When the object could not be allocated nothing owns the memory yet, so it is freed
            // here.
            std::free(data);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT writeSample(IVideoBuffer& buffer, std::int64_t time, std::int64_t) override;
    HRESULT finish() override;

private:
    HRESULT fillFrame(const std::uint8_t* pixels);
    HRESULT drainPackets();
    void release();

    VideoOutput output_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    // Belongs to format_ and is freed with it, so release() does not free it separately.
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::uint32_t inputWidth_ = 0;
    std::uint32_t inputHeight_ = 0;
    bool headerWritten_ = false;
    bool finished_ = false;
};

const AVCodec* findH264Encoder()
{
    // libx264 is preferred by name; otherwise the library's default H.264 encoder is taken, if
    // there is one.
    if (const AVCodec* codec = avcodec_find_encoder_by_name("libx264"))
        return codec;
    return avcodec_find_encoder(AV_CODEC_ID_H264);
}

HRESULT Mp4Encoder::open(const std::string& path, const VideoOutput& output)
{
    quietCodecLog();
    if (!validSide(output.width) || !validSide(output.height) || output.fps == 0 || output.fps > 1000)
        return E_INVALIDARG;
    // Keeps the size as requested, before rounding, because fillFrame() tells from its odd sides
    // whether padding is needed.
    output_ = output;
    if (avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()) < 0 || !format_)
        return E_INVALIDARG;
    const AVCodec* codec = findH264Encoder();
    if (!codec)
        return E_NOTIMPL;
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !codec_ || !frame_ || !packet_)
        return E_OUTOFMEMORY;
    // The 4:2:0 format stores one chroma sample for every 2 x 2 pixels, hence the even sides: 33 x
    // 17 becomes 34 x 18.
    codec_->width = int(roundUpToEven(output.width));
    codec_->height = int(roundUpToEven(output.height));
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = AVRational{1, int(output.fps)};
    codec_->framerate = AVRational{int(output.fps), 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    codec_->bit_rate = output.bitRate;
    // Sets the longest distance between key frames to two seconds, for instance 50 frames at 25
    // fps.
    codec_->gop_size = int(output.fps) * 2;
    // Containers such as MP4 keep the codec's parameter sets in the file header and not in the
    // stream. The flag must be set before the codec is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The result is ignored on purpose of flow: an encoder without this option simply keeps its
    // defaults.
    av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
    int error = avcodec_open2(codec_, codec, nullptr);
    if (error < 0)
        return hresultFromAv(error);
    // Must follow avcodec_open2(), which produces the header data that is copied to the stream
    // here.
    error = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (error < 0)
        return hresultFromAv(error);
    stream_->time_base = codec_->time_base;
    stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
    frame_->format = codec_->pix_fmt;
    frame_->width = codec_->width;
    frame_->height = codec_->height;
    error = av_frame_get_buffer(frame_, 0);
    if (error < 0)
        return hresultFromAv(error);
    if (!(format_->oformat->flags & AVFMT_NOFILE)) {
        // Comes last so that a failure in any earlier step leaves no file behind.
        error = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (error < 0)
            return hresultFromAv(error);
    }
    return S_OK;
}

HRESULT Mp4Encoder::fillFrame(const std::uint8_t* pixels)
{
    // The codec may still hold a reference to the previous picture; this gives the frame its own
    // memory again, so that picture is not overwritten.
    const int error = av_frame_make_writable(frame_);
    if (error < 0)
        return hresultFromAv(error);
    const std::uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(inputWidth_ * 4), 0, 0, 0};
    if (sws_scale(scaler_, source, sourceStride, 0, int(inputHeight_), frame_->data, frame_->linesize) !=
        int(output_.height))
        return E_FAIL;
    // An odd side is padded by repeating the last luma column or row; the
    // chroma planes already cover the rounded-up size.
    std::uint8_t* luma = frame_->data[0];
    const int pitch = frame_->linesize[0];
    // The column goes before the row, so the copied last row already includes its padded pixel and
    // the corner is filled too. For 33 x 17, column 32 is repeated into column 33, then row 16
    // into row 17.
    if (output_.width & 1u)
        for (std::uint32_t y = 0; y < output_.height; ++y)
            luma[std::size_t(y) * pitch + output_.width] = luma[std::size_t(y) * pitch + output_.width - 1];
    if (output_.height & 1u)
        std::memcpy(luma + std::size_t(output_.height) * pitch, luma + std::size_t(output_.height - 1) * pitch,
                    std::size_t(frame_->width));
    return S_OK;
}

HRESULT Mp4Encoder::drainPackets()
{
    for (;;) {
        int error = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the codec wants more input, and end of file means a flush is complete; both
        // end the loop normally.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return S_OK;
        if (error < 0)
            return hresultFromAv(error);
        // Without a duration the muxer gives the last frame none, and
        // players drop it.
        if (packet_->duration <= 0)
            packet_->duration = 1;
        // Writing the header may change the stream's time base, so timestamps are converted from
        // the codec's units. The duration of 1 set above is one frame in those units, which is why
        // it precedes this step.
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        error = av_interleaved_write_frame(format_, packet_);
        av_packet_unref(packet_);
        if (error < 0)
            return hresultFromAv(error);
    }
}

HRESULT Mp4Encoder::writeSample(IVideoBuffer& buffer, std::int64_t time, std::int64_t)
{
    // A scaler exists only once an input size has been accepted, so it stands for that condition
    // here.
    if (!headerWritten_ || finished_ || !scaler_)
        return E_UNEXPECTED;
    // The interface offers no way to read the pixels, so only buffers of the kind createBuffer()
    // makes are accepted.
    auto* heap = dynamic_cast<HeapBuffer*>(&buffer);
    if (!heap)
        return E_INVALIDARG;
    if (heap->length() < std::size_t(inputWidth_) * inputHeight_ * 4)
        return E_INVALIDARG;
    const HRESULT filled = fillFrame(heap->data());
    if (FAILED(filled))
        return filled;
    // Rounds to the nearest frame index, which absorbs the rounding in frameDuration(): at 30 fps
    // a time of 333333 is 0.999999 frames and becomes 1. The sample's own duration is not used.
    frame_->pts = av_rescale_q(time, AVRational{1, int(kUnitsPerSecond)}, codec_->time_base);
    const int error = avcodec_send_frame(codec_, frame_);
    if (error < 0)
        return hresultFromAv(error);
    return drainPackets();
}

HRESULT Mp4Encoder::finish()
{
    if (!format_ || finished_)
        return E_UNEXPECTED;
    // Set before any work, so a finish that fails cannot be repeated and no more samples are
    // accepted.
    finished_ = true;
    // A recording that got no frame still ends as a complete, empty file.
    HRESULT hr = headerWritten_ ? S_OK : hresultFromAv(avformat_write_header(format_, nullptr));
    if (SUCCEEDED(hr)) {
        headerWritten_ = true;
        // A null frame tells the codec that input has ended, and the drain then collects the
        // packets it was holding back.
        const int error = avcodec_send_frame(codec_, nullptr);
        hr = error < 0 ? hresultFromAv(error) : drainPackets();
    }
    if (SUCCEEDED(hr))
        hr = hresultFromAv(av_write_trailer(format_));
    if (format_->pb) {
        // Buffered bytes may meet a full disk only now. The error is read before closing because
        // the close frees the context, and the file is closed even after an earlier failure, whose
        // code is the one returned.
        avio_flush(format_->pb);
        const HRESULT written = hresultFromAv(format_->pb->error);
        const HRESULT closed = hresultFromAv(avio_closep(&format_->pb));
        if (SUCCEEDED(hr))
            hr = FAILED(written) ? written : closed;
    }
    return hr;
}

void Mp4Encoder::release()
{
    // Reached with the file still open when finish() was not called or opening failed; the file is
    // closed without a trailer. The free calls accept null, so a partly opened encoder can be
    // released too.
    if (format_ && format_->pb)
        avio_closep(&format_->pb);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_free_context(format_);
    format_ = nullptr;
}

} // namespace

std::int64_t frameDuration(std::uint32_t fps)
{
    if (fps == 0)
        return 0;
    // Adding half the divisor rounds to nearest: at 7 fps, 10000003 / 7 gives 1428571.
    return (kUnitsPerSecond + fps / 2) / fps;
}

HRESULT openH264Mp4Encoder(const std::string& path, const VideoOutput& output, std::unique_ptr<IVideoEncoder>& out)
{
    // Cleared first, so the caller holds null after any failure; the local pointer then destroys
    // the partly opened encoder.
    out.reset();
    std::unique_ptr<Mp4Encoder> encoder(new (std::nothrow) Mp4Encoder());
    if (!encoder)
        return E_OUTOFMEMORY;
    const HRESULT hr = encoder->open(path, output);
    if (FAILED(hr))
        return hr;
    out = std::move(encoder);
    return S_OK;
}

} // namespace vm::video
