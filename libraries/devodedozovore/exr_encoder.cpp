// The OpenEXR encoder: one frame written by the library as a ZIP-compressed
// scanline file with channels R, G, B[, A] of the chosen format's type, in
// one or more bands of rows. The file is complete when the frame commits:
// the library then writes the table of block offsets back near the start,
// and a write or seek that failed on the way is the commit's result.
#include "applications/imaging/codecs/codec_support.h"
#include "libraries/devodedozovore/exr_codec.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

namespace vm::exr {

namespace {

class ExrFrameEncode final : public LibraryObject<ExrFrameEncode, IWICBitmapFrameEncode> {
public:
    ~ExrFrameEncode() override
    {
        releaseInterface(holder_);
        releaseInterface(stream_);
    }

    HRESULT init(::IStream* stream)
    {
        assignInterface(stream_, stream);
        return S_OK;
    }

    HRESULT Initialize(IPropertyBag2* options) override { return options ? E_NOTIMPL : S_OK; }

    HRESULT SetSize(std::uint32_t width, std::uint32_t height) override
    {
        if (holder_)
            return WINCODEC_ERR_WRONGSTATE;
        // The library keeps sizes in 32-bit signed boxes; the imaging
        // layer's side limit keeps every product in range.
        if (width > imaging::kMaxImageSide || height > imaging::kMaxImageSide)
            return E_INVALIDARG;
        width_ = width;
        height_ = height;
        return S_OK;
    }

    HRESULT SetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        if (holder_)
            return WINCODEC_ERR_WRONGSTATE;
        chosen_ = findExrPixelFormat(*format);
        return chosen_ ? S_OK : E_NOTIMPL;
    }

    HRESULT WritePixels(std::uint32_t lineCount, std::uint32_t stride, std::uint32_t bufferSize,
                        std::uint8_t* pixels) override
    {
        if (width_ == 0 || height_ == 0 || !chosen_)
            return WINCODEC_ERR_WRONGSTATE;
        if (lineCount == 0 || std::uint64_t(rowsWritten_) + lineCount > height_ || !pixels)
            return E_INVALIDARG;
        const std::uint64_t pixelBytes = chosen_->bytesPerPixel();
        const std::uint64_t rowBytes = std::uint64_t(width_) * pixelBytes;
        if (bufferSize < std::uint64_t(lineCount) * rowBytes ||
            bufferSize < std::uint64_t(stride) * (lineCount - 1) + rowBytes)
            return E_INVALIDARG;
        if (chosen_->channels > 4)
            return E_NOTIMPL;
        if (!holder_)
            VM_RETURN_IF_FAILED(startFile());
        try {
            // The slices start rowsWritten rows before the band, so that the
            // library's row rowsWritten lands on its first line; the address
            // is formed in integer arithmetic, since it lies outside it.
            const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(pixels) -
                                          std::uintptr_t(std::uint64_t(rowsWritten_) * stride);
            Imf::FrameBuffer frame;
            for (std::uint32_t c = 0; c < chosen_->channels; ++c)
                frame.insert(kExrChannelNames[c],
                             Imf::Slice(Imf::PixelType(chosen_->pixelType),
                                        reinterpret_cast<char*>(origin + c * chosen_->bytesPerChannel),
                                        std::size_t(pixelBytes), stride, 1, 1, 0.0));
            holder_->output()->setFrameBuffer(frame);
            holder_->output()->writePixels(int(lineCount));
        } catch (...) {
            return currentExrFailure(holder_->streamFailure());
        }
        rowsWritten_ += lineCount;
        return S_OK;
    }

    HRESULT Commit() override
    {
        if (!holder_ || rowsWritten_ != height_)
            return WINCODEC_ERR_WRONGSTATE;
        const HRESULT hr = holder_->closeOutput();
        releaseInterface(holder_);
        committed_ = true;
        return hr;
    }

    HRESULT SetResolution(double, double) override { return E_NOTIMPL; }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT WriteSource(IWICBitmapSource*, WICRect*) override { return E_NOTIMPL; }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    // The header and the output file; the library writes the header here.
    // A failure leaves no holder, so the next call tries again.
    HRESULT startFile()
    {
        if (committed_)
            return WINCODEC_ERR_WRONGSTATE;
        Holder<ExrFileHolder> holder;
        VM_RETURN_IF_FAILED((createObject<ExrFileHolder, ExrFileHolder>(holder.put())));
        std::unique_ptr<ExrStreamWriter> writer;
        try {
            Imf::Header header(int(width_), int(height_), 1.0f, IMATH_NAMESPACE::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                               Imf::ZIP_COMPRESSION);
            for (std::uint32_t c = 0; c < chosen_->channels; ++c)
                header.channels().insert(kExrChannelNames[c], Imf::Channel(Imf::PixelType(chosen_->pixelType)));
            writer = std::make_unique<ExrStreamWriter>(stream_);
            auto file = std::make_unique<Imf::OutputFile>(*writer, header, Imf::globalThreadCount());
            holder->setOutput(std::move(writer), std::move(file));
        } catch (...) {
            return currentExrFailure(writer ? writer->streamFailure() : S_OK);
        }
        holder_ = holder.detach();
        return S_OK;
    }

    ::IStream* stream_ = nullptr;
    ExrFileHolder* holder_ = nullptr;
    const ExrPixelFormat* chosen_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t rowsWritten_ = 0;
    bool committed_ = false;
};

class ExrEncoder final : public LibraryObject<ExrEncoder, IWICBitmapEncoder> {
public:
    ~ExrEncoder() override { releaseInterface(stream_); }

    HRESULT Initialize(::IStream* stream, WICBitmapEncoderCacheOption cache) override
    {
        if (!stream || cache != WICBitmapEncoderNoCache)
            return E_INVALIDARG;
        assignInterface(stream_, stream);
        return S_OK;
    }
    HRESULT GetContainerFormat(GUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = GUID_ContainerFormatExr;
        return S_OK;
    }
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        return createExrEncoderInfo(out);
    }
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override
    {
        if (options)
            return E_NOTIMPL;
        if (!frame || !stream_)
            return E_INVALIDARG;
        *frame = nullptr;
        return createObject<IWICBitmapFrameEncode, ExrFrameEncode>(frame, stream_);
    }
    // The frame's Commit has completed the file; committing the stream lets
    // a file stream written under a temporary name take its place.
    HRESULT Commit() override
    {
        if (!stream_)
            return S_OK;
        const HRESULT hr = stream_->Commit(0);
        return hr == E_NOTIMPL ? S_OK : hr;
    }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT SetPreview(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    ::IStream* stream_ = nullptr;
};

} // namespace

HRESULT createExrEncoder(IWICBitmapEncoder** out) { return createObject<IWICBitmapEncoder, ExrEncoder>(out); }

} // namespace vm::exr
