// Small fixtures for the imaging tests: a bitmap source over a vector,
// deterministic test pictures, and encode/decode through the factory.
#pragma once

#include "applications/core/base/object_model.h"
#include "libraries/devodedozovore/include/devodedozovore.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vm::imaging::testing {

using Orvanta::DevodEdozoVore::CreateImagingFactory;

// Stands in for a decoder frame wherever the library takes an IWICBitmapSource. Here bpp counts
// bytes per pixel, not bits, and rows lie in the vector without padding.
class VectorSource final : public ComObject<VectorSource, IWICBitmapSource> {
public:
    // The vector must hold at least width * height * bpp bytes, because CopyPixels computes its
    // offsets from these three numbers alone.
    HRESULT init(std::uint32_t width, std::uint32_t height, GUID format, std::uint32_t bpp,
                 std::vector<std::uint8_t> pixels)
    {
        width_ = width;
        height_ = height;
        format_ = format;
        bpp_ = bpp;
        pixels_ = std::move(pixels);
        return S_OK;
    }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width_;
        *h = height_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override
    {
        *f = format_;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override
    {
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override
    {
        // A null rectangle means the whole picture.
        WICRect r = rect ? *rect : WICRect{0, 0, std::int32_t(width_), std::int32_t(height_)};
        if (r.X < 0 || r.Y < 0 || r.X + r.Width > std::int32_t(width_) || r.Y + r.Height > std::int32_t(height_))
            return E_INVALIDARG;
        // The last row needs only its pixels, not a full stride: two rows of 12 bytes at stride 16
        // need 16 + 12 = 28 bytes, not 32. The sum is done in 64 bits so that a large stride
        // cannot wrap, and the height test keeps Height - 1 from going negative.
        if (r.Height > 0 && std::uint64_t(stride) * (r.Height - 1) + std::uint64_t(r.Width) * bpp_ > size)
            return E_INVALIDARG;
        // Counted after the checks, so refused calls do not show up in the number.
        ++copies;
        // Only the destination uses the caller's stride. With a width of 4, 3 bytes a pixel and a
        // rectangle at (1, 1), the first row is read from (1 * 4 + 1) * 3 = 15.
        for (std::int32_t y = 0; y < r.Height; ++y)
            std::memcpy(buffer + std::size_t(y) * stride, pixels_.data() + (std::size_t(r.Y + y) * width_ + r.X) * bpp_,
                        std::size_t(r.Width) * bpp_);
        return S_OK;
    }
    // Public so that a test can see how often the pixels were really fetched.
    int copies = 0;

private:
    std::uint32_t width_ = 0, height_ = 0, bpp_ = 0;
    GUID format_{};
    std::vector<std::uint8_t> pixels_;
};

// The pixels are moved on to the object, not copied. The result is typed as the interface, so a
// test that wants the copies counter has to create a VectorSource itself.
inline Holder<IWICBitmapSource> makeSource(std::uint32_t w, std::uint32_t h, GUID format, std::uint32_t bpp,
                                           std::vector<std::uint8_t> pixels)
{
    Holder<IWICBitmapSource> out;
    createObject<IWICBitmapSource, VectorSource>(out.put(), w, h, format, bpp, std::move(pixels));
    return out;
}

// Bytes that vary in every position and channel, reproducible.
inline std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> bytes(count);
    // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on every platform.
    // The top byte of the state is used because the low bits of such a generator repeat after
    // short periods.
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(state >> 24);
    }
    return bytes;
}

// The same name gives the same file each time, so tests that may run side by side need different
// names. Characters are widened one by one, which suits ASCII names.
inline std::u16string tempPath(const char* name)
{
    std::string path = std::string("/tmp/vm_imaging_") + name;
    return std::u16string(path.begin(), path.end());
}

// Encodes one frame into a new file and stops at the first failure. The order matters: options go
// in before the frame is initialized, size and format come before the pixels, and the frame is
// committed before the encoder.
inline HRESULT writeFile(const std::u16string& path, const GUID& container, IWICBitmapSource* source,
                         GUID* written = nullptr, float quality = -1.0f)
{
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(CreateImagingFactory(factory.put()));
    Holder<IWICStream> stream;
    VM_RETURN_IF_FAILED(factory->CreateStream(stream.put()));
    VM_RETURN_IF_FAILED(stream->InitializeFromFilename(path.c_str(), WIC_GENERIC_WRITE));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(factory->CreateEncoder(container, nullptr, encoder.put()));
    VM_RETURN_IF_FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache));
    Holder<IWICBitmapFrameEncode> frame;
    Holder<IPropertyBag2> bag;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), bag.put()));
    // A negative quality leaves the option unset, so the codec's default applies. Zero is a real
    // setting and is written.
    if (quality >= 0.0f) {
        PROPBAG2 option{};
        option.pstrName = const_cast<char16_t*>(u"ImageQuality");
        VARIANT value{};
        value.vt = VT_R4;
        value.fltVal = quality;
        VM_RETURN_IF_FAILED(bag->Write(1, &option, &value));
    }
    VM_RETURN_IF_FAILED(frame->Initialize(bag.get()));
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
    VM_RETURN_IF_FAILED(frame->SetSize(w, h));
    GUID format;
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    // The format is passed in and out: the encoder may replace it by one it can store, and
    // `written` reports that result, not the source's format.
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&format));
    if (written)
        *written = format;
    VM_RETURN_IF_FAILED(frame->WriteSource(source, nullptr));
    VM_RETURN_IF_FAILED(frame->Commit());
    return encoder->Commit();
}

// The factory and the decoder are released on return, so the frame has to live on without the
// caller holding them. The caller owns the reference in `out`.
inline HRESULT readFrame(const std::u16string& path, IWICBitmapFrameDecode** out)
{
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(CreateImagingFactory(factory.put()));
    Holder<IWICBitmapDecoder> decoder;
    VM_RETURN_IF_FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, WIC_GENERIC_READ,
                                                           WICDecodeMetadataCacheOnDemand, decoder.put()));
    return decoder->GetFrame(0, out);
}

// Here too bpp is in bytes and must match the source's format. Rows come back without padding, and
// an empty vector stands for a failed copy.
inline std::vector<std::uint8_t> allPixels(IWICBitmapSource* source, std::uint32_t bpp)
{
    std::uint32_t w = 0, h = 0;
    source->GetSize(&w, &h);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * bpp);
    if (FAILED(source->CopyPixels(nullptr, w * bpp, std::uint32_t(pixels.size()), pixels.data())))
        pixels.clear();
    return pixels;
}

inline std::vector<std::uint8_t> fileBytes(const std::u16string& path)
{
    std::string p(path.begin(), path.end());
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        // An int, since fgetc returns EOF outside the byte range; in a char, the byte 0xFF could
        // pass for the end of the file.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(std::uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// Replaces the whole file, so no tail of a longer earlier one is left behind. Together with
// fileBytes it lets a test alter a written file and read it again.
inline void putFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string p(path.begin(), path.end());
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

} // namespace vm::imaging::testing
