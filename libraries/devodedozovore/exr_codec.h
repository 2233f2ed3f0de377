// What the OpenEXR codec's objects share: the three pixel formats it reads
// and writes, the object base of the library, the stream adapters that let
// the OpenEXR library read and write an IStream, the holder that owns an
// open file, and the mapping of the OpenEXR library's failures onto result
// codes.
//
// Failures inside the OpenEXR library are exceptions; they never leave a
// method of ours. A failing or short read or write of the stream throws
// as well, and the adapter remembers the first failing stream call, which
// is reported in place of the exception (the library swallows failures
// while it completes a file in its destructor).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <ImfForward.h>
#include <ImfIO.h>

#include <cstdint>
#include <memory>

namespace vm::exr {

// One pixel format of the codec: channels "R", "G", "B"[, "A"], in this
// order in a pixel, of one OpenEXR pixel type.
struct ExrPixelFormat {
    GUID format;
    std::uint8_t channels;
    std::uint8_t bytesPerChannel;
    std::int32_t pixelType; // the OpenEXR library's HALF (1) or FLOAT (2)

    std::uint32_t bytesPerPixel() const { return std::uint32_t(channels) * bytesPerChannel; }
};

inline constexpr std::uint32_t kExrPixelFormatCount = 3;
// 48bppRGBHalf, 64bppRGBAHalf, 128bppRGBAFloat: the order in which codec
// information lists them and the decoder and encoder search them.
extern const ExrPixelFormat kExrPixelFormats[kExrPixelFormatCount];
inline constexpr const char* kExrChannelNames[4] = {"R", "G", "B", "A"};

// Null for a format the codec does not handle.
const ExrPixelFormat* findExrPixelFormat(const GUID& format);

// The objects of the library answer QueryInterface with a null out pointer
// with E_POINTER and add no reference; `AtPrimary` are further interfaces
// answered with the primary's address (bases of the primary).
template <class Derived, class Primary, class... AtPrimary>
class LibraryObject : public ComObject<Derived, Primary> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return queryInterfaces<Primary, AtPrimary...>(static_cast<Derived*>(this), iid, out);
    }
};

// Reads an IStream for the OpenEXR library. A failing or short read throws
// the library's input exception; `read` answers false only when the read
// took the stream's last byte.
class ExrStreamReader final : public Imf::IStream {
public:
    // Holds a reference to `stream`; reads from its current position.
    explicit ExrStreamReader(::IStream* stream);
    ~ExrStreamReader() override;

    bool read(char c[], int n) override;
    std::uint64_t tellg() override;
    void seekg(std::uint64_t position) override;

    // The first failing stream call's code, S_OK while there was none.
    HRESULT streamFailure() const { return failure_; }
    // Bytes from the position to the stream's end.
    std::uint64_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }

private:
    ::IStream* stream_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    HRESULT failure_ = S_OK;
};

// Writes an IStream for the OpenEXR library. A failing or short write
// throws the library's I/O exception (so does a failing seek).
class ExrStreamWriter final : public Imf::OStream {
public:
    explicit ExrStreamWriter(::IStream* stream);
    ~ExrStreamWriter() override;

    void write(const char c[], int n) override;
    std::uint64_t tellp() override;
    void seekp(std::uint64_t position) override;

    HRESULT streamFailure() const { return failure_; }

private:
    ::IStream* stream_;
    HRESULT failure_ = S_OK;
};

// Owns one open OpenEXR file and its stream adapter. The file goes first
// when the last reference goes: destroying an output file completes it
// through the adapter.
class ExrFileHolder final : public LibraryObject<ExrFileHolder, IUnknown> {
public:
    ExrFileHolder();
    ~ExrFileHolder() override;

    // Take ownership; the adapter must outlive the file, which it does here.
    void setInput(std::unique_ptr<ExrStreamReader> reader, std::unique_ptr<Imf::InputFile> file);
    void setOutput(std::unique_ptr<ExrStreamWriter> writer, std::unique_ptr<Imf::OutputFile> file);

    Imf::InputFile* input() const { return input_.get(); }
    Imf::OutputFile* output() const { return output_.get(); }
    HRESULT streamFailure() const;

    // Completes an output file now (destroys it) and answers the first
    // stream failure, also one the library swallowed while completing.
    HRESULT closeOutput();

private:
    std::unique_ptr<ExrStreamReader> reader_;
    std::unique_ptr<ExrStreamWriter> writer_;
    std::unique_ptr<Imf::InputFile> input_;
    std::unique_ptr<Imf::OutputFile> output_;
};

// The result code of the exception being handled (call inside a catch
// block): input and format failures WINCODEC_ERR_BADIMAGE, std::bad_alloc
// E_OUTOFMEMORY, anything else E_FAIL. A remembered stream failure wins.
HRESULT currentExrFailure(HRESULT streamFailure);

// The decoder over an open stream (the file-name path opens the file and
// comes here). Reads and checks the header: a side above the imaging
// layer's limit, or line buffers beyond the decode limit, give
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE; an unreadable file
// WINCODEC_ERR_BADIMAGE or the stream's failure.
HRESULT createExrDecoderOnStream(::IStream* stream, IWICBitmapDecoder** out);
// For a ".exr" name: E_INVALIDARG with a vendor; the file's open failure.
HRESULT createExrDecoder(const char16_t* path, const GUID* vendor, IWICBitmapDecoder** out);

HRESULT createExrEncoder(IWICBitmapEncoder** out);

// Codec information: "EXR Decoder", ".exr", the three pixel formats. The
// encoder's form also answers IWICBitmapEncoderInfo.
HRESULT createExrCodecInfo(IWICBitmapCodecInfo** out);
HRESULT createExrEncoderInfo(IWICBitmapEncoderInfo** out);

// The wrapper over a platform factory (one reference taken).
HRESULT createImageFactoryWrapper(IWICImagingFactory* platform, IWICImagingFactory** out);

} // namespace vm::exr
