// ImagingHelper: the one object through which the program opens, converts
// and writes images, and the program's vocabulary of pixel formats.
//
// A helper lives on the stack for one piece of imaging work on one thread:
// it enters the multithreaded apartment when constructed, obtains the
// imaging factory (CreateImagingFactory) when first needed and leaves the
// apartment when destroyed (or at endComScope). Sources, encoders and
// converters it hands out hold their own references and may outlive it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/frames/frame_decoding.h"

#include <cstdint>

namespace vm {

// The program's pixel type codes (see bytesPerPixelOfType).
enum PixelType : std::uint32_t {
    kPixelBgra8 = 0,
    kPixelRgba8 = 1,
    kPixelRgbaFloat = 2,
    kPixelGray8 = 3,
    kPixelGrayFloat = 4,
    kPixelType5 = 5,
    kPixelRgba16 = 6,
    kPixelRgb16 = 7,
    kPixelType8 = 8,
    kPixelRgbaHalf = 9,
    kPixelRgbHalf = 10,
};

// Receives the one progress call of encodeImageToStream.
struct IImageEncodeProgress : IUnknown {
    static constexpr IID IID_ = makeGuid("9E7835D8-90B8-4F40-BACE-5F59DEB4CD93");
    virtual HRESULT onProgress(std::uint32_t done, std::uint32_t total) = 0;
};

struct ImageEncoderEntry {
    GUID container;
    char16_t extension[32];
    char16_t description[512];
};

struct PixelFormatEntry {
    GUID format;
    char16_t name[512];
};

class ImagingHelper {
public:
    // beginImagingScope.
    ImagingHelper();
    // endComScope, if not done already.
    ~ImagingHelper();
    ImagingHelper(const ImagingHelper&) = delete;
    ImagingHelper& operator=(const ImagingHelper&) = delete;

    // Releases the factory, then leaves the apartment when entering it
    // succeeded. Idempotent.
    void endComScope();
    HRESULT comInit() const { return comInit_; }

    HRESULT ensureImagingFactory();
    HRESULT getImagingFactory(IWICImagingFactory** out);
    HRESULT createDecoderEnumerator(IEnumUnknown** out);
    HRESULT createBitmapScaler(IWICBitmapScaler** out);

    // Frame 0 of an image file; ".lsp" files open as laser scans.
    HRESULT openImageFrame(const char16_t* path, IWICBitmapSource** out);
    // Frame 0 of an image starting at the stream's current position.
    HRESULT decodeImageStream(IStream* stream, const GUID* vendor, IWICBitmapSource** out);
    HRESULT openImageConverted(const char16_t* path, const GUID& pixelFormat, IWICBitmapSource** out);
    HRESULT openImageStreamConverted(IStream* stream, const GUID* vendor, const GUID& pixelFormat,
                                     IWICBitmapSource** out);

    HRESULT createImageEncoder(IStream* stream, const GUID& container, IWICBitmapEncoder** out);
    // The file is written under a temporary name and replaces `path` when
    // the encoder commits.
    HRESULT createImageFileEncoder(const char16_t* path, const GUID& container, IWICBitmapEncoder** out);

    HRESULT writeBitmapToStream(IStream* stream, const GUID& container, const GUID& pixelFormat, std::uint32_t width,
                                std::uint32_t height, std::uint32_t stride, const void* pixels);
    HRESULT writeBitmapToStreamWithOptions(IStream* stream, const GUID& container, const GUID& pixelFormat,
                                           std::uint32_t optionCount, PROPBAG2* options, VARIANT* values,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                           const void* pixels);
    HRESULT writeImageFile(const char16_t* path, const GUID& container, const GUID& pixelFormat, std::uint32_t width,
                           std::uint32_t height, std::uint32_t stride, const void* pixels);
    HRESULT writeBgraImageFile(const char16_t* path, const GUID& container, const GUID* ignored,
                               std::uint32_t optionCount, PROPBAG2* options, VARIANT* values, std::uint32_t width,
                               std::uint32_t height, std::uint32_t stride, const void* pixels);

    HRESULT encodeImageToStream(IStream* stream, IWICBitmapSource* source, const GUID& container,
                                IImageEncodeProgress* progress, PROPBAG2* option, VARIANT* value);
    HRESULT encodeImageToFile(const char16_t* path, IWICBitmapSource* source, const GUID& container,
                              IImageEncodeProgress* progress, PROPBAG2* option, VARIANT* value);

private:
    HRESULT writeBuffer(IWICBitmapEncoder* encoder, const GUID& pixelFormat, std::uint32_t optionCount,
                        PROPBAG2* options, VARIANT* values, std::uint32_t width, std::uint32_t height,
                        std::uint32_t stride, const void* pixels);

    HRESULT comInit_;
    bool scopeOpen_ = true;
    Holder<IWICImagingFactory> factory_;
};

// The helper with one held raster image; the image goes first.
template <class Image>
struct ImagingHelperWithImage {
    ImagingHelper helper;
    Holder<Image> image;
    ~ImagingHelperWithImage()
    {
        image.reset();
        helper.endComScope();
    }
};

// openFirstFrame, convertToPixelFormat and createFormatConverterFor come
// with frames/frame_decoding.h, which this header includes.

// Sets the frame's size, offers the format and writes the rows; an
// encoder that answers 24bppBGR to a 4-byte offer gets three bytes per
// pixel in blue, green, red order, whichever order the offer had.
HRESULT writePixelsToFrame(IWICBitmapFrameEncode* frame, const GUID& pixelFormat, std::uint32_t width,
                           std::uint32_t height, std::uint32_t stride, const void* pixels);

// Writes one frame of 32-bit pixels (blue, green, red, fourth byte; rows of
// 4 x width bytes, top row first) through `encoder` and commits it: a new
// frame, JPEG's "ImageQuality" set to quality / 100 when `quality` is 0 or
// more, then the rows offered as 32-bit BGRA when `alpha` is set, else as
// 24-bit BGR. The rows go in the format the encoder takes: 24-bit BGR row by
// row, 32-bit BGRA in one write, any other E_UNEXPECTED. The frame and the
// encoder are committed once the frame exists, whatever the rows gave; the
// answer is the first failure of the rows and the two commits.
HRESULT writeBgrxFrame(IWICBitmapEncoder* encoder, const GUID& container, std::int32_t quality, bool alpha,
                       std::uint32_t width, std::uint32_t height, const void* pixels);

// Pixel-format vocabulary.
HRESULT pixelFormatDisplayName(const GUID& format, StringHolder& slot);
HRESULT bytesPerPixelOfFormat(const GUID& format, std::uint32_t* out);
bool isSavablePixelFormat(const GUID& format);
HRESULT pixelTypeOfFormat(const GUID& format, std::uint32_t* out);
std::uint32_t bytesPerPixelOfType(std::uint32_t type);
const char16_t* extensionForPixelType(std::uint32_t type);
// Writes one pixel of `format` for the colour word 0xAABBGGRR (red in the
// low byte) into `out` (at most 16 bytes).
HRESULT packColourForFormat(const GUID& format, std::uint32_t colour, void* out);
HRESULT undistortionFormatForPixelFormat(const GUID& format, GUID* outFormat, std::uint32_t* outType);

HRESULT listImageEncoders(GrowableArray<ImageEncoderEntry>& list);
HRESULT listEncoderPixelFormats(const GUID& container, GrowableArray<PixelFormatEntry>& list);

} // namespace vm
