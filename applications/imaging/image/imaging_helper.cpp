/*
 * Opens, converts and encodes images through the Windows Imaging Component, and answers questions
 * about pixel formats and installed encoders. An ImagingHelper opens a COM scope when constructed
 * and creates the imaging factory on first need, so its methods go through ensureImagingFactory
 * before they use factory_. Raw pixel buffers pass from the write methods through writeBuffer to
 * writePixelsToFrame, while encodeImageToStream lets the frame pull its pixels from a bitmap
 * source. The format functions share kFormatNames, whose savable flag also filters the encoder
 * lists. Objects taken from a helper's factory have to be released before the helper ends its COM
 * scope.
 */
#include "applications/imaging/image/imaging_helper.h"

#include "applications/core/base/memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/codecs/com_scope.h"
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/codecs/pixel_layout.h"
#include "applications/imaging/frames/frame_decoding.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "platform/file_io.h"

#include <cstring>
#include <string>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm {

namespace {

// Looks at the text after the last dot, ignoring ASCII case, so "A.LSP" matches and "a.lsp.png"
// does not. `path` must not be null.
bool endsWithLaserScanExtension(const char16_t* path)
{
    const char16_t* dot = nullptr;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (!dot)
        return false;
    const char16_t* want = u".lsp";
    // A shorter extension ends the loop at its terminator, so nothing past the end of the string
    // is read: ".ls" fails at i = 3.
    for (int i = 0; i < 4; ++i) {
        char16_t c = dot[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != want[i])
            return false;
    }
    // Rejects longer endings such as ".lspx", and a dot that belongs to a folder name, as in
    // "a.lsp/file".
    return dot[4] == 0;
}

// Hands back a source in the wanted format: the frame itself when it already has it, otherwise a
// format converter reading from the frame. `out` is written only on success.
HRESULT convertFrame(IWICImagingFactory* factory, IWICBitmapSource* frame, const GUID& pixelFormat,
                     IWICBitmapSource** out)
{
    GUID current;
    VM_RETURN_IF_FAILED(frame->GetPixelFormat(&current));
    if (current == pixelFormat) {
        // The caller receives a reference of its own in both cases, so the unconverted frame needs
        // one added here.
        frame->AddRef();
        *out = frame;
        return S_OK;
    }
    Holder<IWICFormatConverter> converter;
    VM_RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));
    if (!converter)
        return E_FAIL;
    VM_RETURN_IF_FAILED(
        converter->Initialize(frame, pixelFormat, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom));
    *out = converter.detach();
    return S_OK;
}

// True for the four-byte formats that store red first, where red and blue must change places on
// the way to BGR.
bool isRgbaOrdered4(const GUID& format)
{
    return format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPRGBA ||
           format == GUID_WICPixelFormat32bppRGB;
}

// Converts four-byte pixels to three and sends them one row at a time, so only a single row needs
// extra memory. The fourth byte is dropped. The frame's size and pixel format must be set
// beforehand.
HRESULT writePixelsAsBgr24(IWICBitmapFrameEncode* frame, const GUID& offered, std::uint32_t width, std::uint32_t height,
                           std::uint32_t stride, const std::uint8_t* pixels)
{
    const std::uint64_t rowBytes = std::uint64_t(width) * 3;
    // The row size is passed on as a 32-bit count, which limits the width to 1431655765 pixels.
    if (rowBytes > 0xFFFFFFFFu)
        return E_FAIL;
    // A width of zero still asks for one byte, so a null result can only mean that memory ran out.
    std::uint8_t* row = static_cast<std::uint8_t*>(allocateBlock(std::size_t(rowBytes ? rowBytes : 1)));
    if (!row)
        return E_OUTOFMEMORY;
    const bool swap = isRgbaOrdered4(offered);
    HRESULT hr = S_OK;
    // A failed row ends the loop instead of returning, so that the row buffer is freed below.
    for (std::uint32_t y = 0; y < height && SUCCEEDED(hr); ++y) {
        const std::uint8_t* in = pixels + std::size_t(y) * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            // An RGBA pixel 10, 20, 30, 255 becomes 30, 20, 10; a BGRA pixel keeps its first three
            // bytes in order.
            row[3 * x] = in[4 * x + (swap ? 2 : 0)];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x + (swap ? 0 : 2)];
        }
        hr = frame->WritePixels(1, std::uint32_t(rowBytes), std::uint32_t(rowBytes), row);
    }
    freeBlock(row);
    return hr;
}

// Copies at most capacity - 1 characters and terminates the result: 40 characters into a capacity
// of 32 leave 31 and the zero. `capacity` must be at least 1, or the subtraction wraps.
void copyText(char16_t* target, std::size_t capacity, const char16_t* text, std::size_t length)
{
    if (length >= capacity)
        length = capacity - 1;
    std::memcpy(target, text, length * sizeof(char16_t));
    target[length] = 0;
}

// What is known of one pixel format. A null name makes pixelFormatDisplayName answer "UNKNOWN",
// and zero bytes make bytesPerPixelOfFormat answer E_NOTIMPL, so a row may serve one question and
// not the other.
struct FormatName {
    GUID format;
    const char16_t* name;
    std::uint32_t bytes; // 0: none
    bool savable;
};

// A row marked savable needs a name too, since listEncoderPixelFormats shows the name of each
// savable format.
const FormatName kFormatNames[] = {
    {GUID_WICPixelFormat32bppBGRA, u"32-bit BGRA", 4, true},
    {GUID_WICPixelFormat24bppBGR, u"24-bit BGR", 3, true},
    {GUID_WICPixelFormat128bppRGBAFloat, u"128-bit RGBA ( float )", 16, true},
    {GUID_WICPixelFormat8bppGray, u"8-bit gray", 1, false},
    {GUID_WICPixelFormat32bppGrayFloat, u"32-bit gray ( float )", 4, false},
    {GUID_WICPixelFormat64bppBGRA, u"64-bit BGRA", 0, false},
    {GUID_WICPixelFormat48bppBGR, u"48-bit BGR", 0, false},
    {GUID_WICPixelFormat64bppRGBA, u"64-bit RGBA", 8, true},
    {GUID_WICPixelFormat48bppRGB, u"48-bit RGB", 0, false},
    {GUID_WICPixelFormat48bppRGBHalf, u"48-bit RGB ( half-float )", 6, true},
    {GUID_WICPixelFormat64bppRGBAHalf, u"64-bit RGBA ( half-float )", 8, true},
    {GUID_WICPixelFormat32bppBGR, nullptr, 4, false},
    {GUID_WICPixelFormat32bppPBGRA, nullptr, 4, false},
};

// Linear search; null for a format outside the table, which each caller has to handle.
const FormatName* findFormatName(const GUID& format)
{
    for (const FormatName& entry : kFormatNames)
        if (entry.format == format)
            return &entry;
    return nullptr;
}

// The array reference fixes the capacity at 32 at compile time, matching the count passed to the
// codec.
HRESULT readEncoderFormats(IWICBitmapCodecInfo* info, GUID (&formats)[32], std::uint32_t* count)
{
    *count = 0;
    return info->GetPixelFormats(32, formats, count);
}

} // namespace

// The result is kept because it decides whether endComScope owes a CoUninitialize.
ImagingHelper::ImagingHelper() : comInit_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

ImagingHelper::~ImagingHelper() { endComScope(); }

// Can be called early and again by the destructor; scopeOpen_ turns the second call into nothing.
void ImagingHelper::endComScope()
{
    if (!scopeOpen_)
        return;
    scopeOpen_ = false;
    // The factory is a COM object, so it must go before CoUninitialize may unload what implements
    // it.
    factory_.reset();
    // Only a successful CoInitializeEx may be balanced. S_FALSE, for a thread already initialised,
    // counts as success; RPC_E_CHANGED_MODE, for a thread in another apartment type, does not.
    if (SUCCEEDED(comInit_))
        CoUninitialize();
}

// Creates the factory on the first call and keeps it until endComScope, so later calls cost one
// test.
HRESULT ImagingHelper::ensureImagingFactory()
{
    if (factory_)
        return S_OK;
    return CreateImagingFactory(factory_.put());
}

// The factory is created before `out` is looked at, so a null `out` still leaves it ready, and
// gives E_POINTER even when the creation failed.
HRESULT ImagingHelper::getImagingFactory(IWICImagingFactory** out)
{
    const HRESULT hr = ensureImagingFactory();
    if (!out)
        return E_POINTER;
    VM_RETURN_IF_FAILED(hr);
    return factory_.copyTo(out);
}

HRESULT ImagingHelper::createDecoderEnumerator(IEnumUnknown** out)
{
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    return factory_->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, out);
}

// The scaler comes back uninitialised; the caller gives it a source, a size and an interpolation
// mode before reading pixels.
HRESULT ImagingHelper::createBitmapScaler(IWICBitmapScaler** out)
{
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    return factory_->CreateBitmapScaler(out);
}

// Opens the first frame of an image file. `out` is cleared before the other checks, so it is null
// when `path` is refused.
HRESULT ImagingHelper::openImageFrame(const char16_t* path, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    // A laser-scan file opens as its colour image.
    if (endsWithLaserScanExtension(path))
        return openLaserScanImage(path, out);
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    Holder<IWICBitmapDecoder> decoder;
    // Metadata is read only when asked for, which keeps opening cheap when just the pixels are
    // wanted.
    VM_RETURN_IF_FAILED(factory_->CreateDecoderFromFilename(path, nullptr, WIC_GENERIC_READ,
                                                            WICDecodeMetadataCacheOnDemand, decoder.put()));
    // A success code without a decoder is treated as a failure, because the pointer is used next.
    if (!decoder)
        return E_FAIL;
    return openFirstFrame(decoder.get(), out);
}

// The stream counterpart of openImageFrame, without its laser-scan branch since there is no file
// name to test.
HRESULT ImagingHelper::decodeImageStream(IStream* stream, const GUID* vendor, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    return decodeFirstFrame(factory_.get(), stream, vendor, out);
}

HRESULT ImagingHelper::openImageConverted(const char16_t* path, const GUID& pixelFormat, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(openImageFrame(path, frame.put()));
    // Needed even after a successful open: the laser-scan branch of openImageFrame returns before
    // the factory is created, and convertFrame calls through the pointer.
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    return convertFrame(factory_.get(), frame.get(), pixelFormat, out);
}

HRESULT ImagingHelper::openImageStreamConverted(IStream* stream, const GUID* vendor, const GUID& pixelFormat,
                                                IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(decodeImageStream(stream, vendor, frame.put()));
    // decodeImageStream succeeds only after creating the factory, so factory_ is set here without
    // another call.
    return convertFrame(factory_.get(), frame.get(), pixelFormat, out);
}

// Prepares an encoder that writes into the caller's stream through a WIC stream. The encoder has
// no frame yet; writeBuffer or encodeImageToStream adds it and commits.
HRESULT ImagingHelper::createImageEncoder(IStream* stream, const GUID& container, IWICBitmapEncoder** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    Holder<IWICStream> wrapped;
    VM_RETURN_IF_FAILED(factory_->CreateStream(wrapped.put()));
    VM_RETURN_IF_FAILED(wrapped->InitializeFromIStream(stream));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(factory_->CreateEncoder(container, nullptr, encoder.put()));
    if (!encoder)
        return E_FAIL;
    // The encoder must be bound to its stream before a frame can be created. It is detached only
    // afterwards, so a failure leaves `out` null.
    VM_RETURN_IF_FAILED(encoder->Initialize(wrapped.get(), WICBitmapEncoderNoCache));
    *out = encoder.detach();
    return S_OK;
}

// Works as createImageEncoder does but opens the file at `path` itself. The target is written
// directly, without the temporary file that encodeImageToFile uses.
HRESULT ImagingHelper::createImageFileEncoder(const char16_t* path, const GUID& container, IWICBitmapEncoder** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VM_RETURN_IF_FAILED(ensureImagingFactory());
    Holder<IWICStream> file;
    VM_RETURN_IF_FAILED(factory_->CreateStream(file.put()));
    VM_RETURN_IF_FAILED(file->InitializeFromFilename(path, WIC_GENERIC_WRITE));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(factory_->CreateEncoder(container, nullptr, encoder.put()));
    if (!encoder)
        return E_FAIL;
    VM_RETURN_IF_FAILED(encoder->Initialize(file.get(), WICBitmapEncoderNoCache));
    *out = encoder.detach();
    return S_OK;
}

// Writes one frame from memory and finishes the image, in the order WIC expects: create the frame,
// store its options, initialise it, write the pixels, commit the frame, commit the encoder. The
// encoder is finished afterwards and takes no further frame.
HRESULT ImagingHelper::writeBuffer(IWICBitmapEncoder* encoder, const GUID& pixelFormat, std::uint32_t optionCount,
                                   PROPBAG2* options, VARIANT* values, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t stride, const void* pixels)
{
    Holder<IWICBitmapFrameEncode> frame;
    Holder<IPropertyBag2> bag;
    // Without options no property bag is requested, and the null bag passed to Initialize selects
    // the encoder's defaults.
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), optionCount ? bag.put() : nullptr));
    if (optionCount)
        VM_RETURN_IF_FAILED(bag->Write(optionCount, options, values));
    VM_RETURN_IF_FAILED(frame->Initialize(bag.get()));
    // Both commits run even after a failed write; the first failure wins.
    HRESULT hr = writePixelsToFrame(frame.get(), pixelFormat, width, height, stride, pixels);
    const HRESULT frameCommit = frame->Commit();
    const HRESULT encoderCommit = encoder->Commit();
    // With a good write, a failed frame commit is reported ahead of a failed encoder commit.
    if (SUCCEEDED(hr))
        hr = FAILED(frameCommit) ? frameCommit : encoderCommit;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ImagingHelper::writeBitmapToStream(IStream* stream, const GUID& container, const GUID& pixelFormat,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                           const void* pixels)
{
    return writeBitmapToStreamWithOptions(stream, container, pixelFormat, 0, nullptr, nullptr, width, height, stride,
                                          pixels);
}

// `options` and `values` are parallel arrays of optionCount entries; with a count of zero both may
// be null.
HRESULT ImagingHelper::writeBitmapToStreamWithOptions(IStream* stream, const GUID& container, const GUID& pixelFormat,
                                                      std::uint32_t optionCount, PROPBAG2* options, VARIANT* values,
                                                      std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                                      const void* pixels)
{
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(createImageEncoder(stream, container, encoder.put()));
    return writeBuffer(encoder.get(), pixelFormat, optionCount, options, values, width, height, stride, pixels);
}

HRESULT ImagingHelper::writeImageFile(const char16_t* path, const GUID& container, const GUID& pixelFormat,
                                      std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                      const void* pixels)
{
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(createImageFileEncoder(path, container, encoder.put()));
    return writeBuffer(encoder.get(), pixelFormat, 0, nullptr, nullptr, width, height, stride, pixels);
}

// The unnamed format argument is ignored: the pixels are taken as 32bppBGRA whatever the caller
// passes there.
HRESULT ImagingHelper::writeBgraImageFile(const char16_t* path, const GUID& container, const GUID*,
                                          std::uint32_t optionCount, PROPBAG2* options, VARIANT* values,
                                          std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                          const void* pixels)
{
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(createImageFileEncoder(path, container, encoder.put()));
    return writeBuffer(encoder.get(), GUID_WICPixelFormat32bppBGRA, optionCount, options, values, width, height, stride,
                       pixels);
}

// Encodes a bitmap source as a single frame. No pixel format is set on the frame, so WriteSource
// works from the format of the source, and the rows are pulled from it during that call.
HRESULT ImagingHelper::encodeImageToStream(IStream* stream, IWICBitmapSource* source, const GUID& container,
                                           IImageEncodeProgress* progress, PROPBAG2* option, VARIANT* value)
{
    if (!source)
        return E_INVALIDARG;
    Holder<IWICBitmapSource> heldSource(source);
    Holder<IImageEncodeProgress> heldProgress(progress);
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(createImageEncoder(stream, container, encoder.put()));
    Holder<IWICBitmapFrameEncode> frame;
    Holder<IPropertyBag2> bag;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), bag.put()));
    // The one option is written for JPEG only; for other containers it is ignored without an
    // error.
    if (container == GUID_ContainerFormatJpeg && option && value && bag)
        VM_RETURN_IF_FAILED(bag->Write(1, option, value));
    VM_RETURN_IF_FAILED(frame->Initialize(bag.get()));
    VM_RETURN_IF_FAILED(frame->SetSize(width, height));
    WICRect whole{0, 0, std::int32_t(width), std::int32_t(height)};
    VM_RETURN_IF_FAILED(frame->WriteSource(source, &whole));
    // Reported once, after WriteSource has taken all the rows and before the commits; TIFF gets no
    // report.
    if (progress && container != GUID_ContainerFormatTiff)
        progress->onProgress(0, height);
    VM_RETURN_IF_FAILED(frame->Commit());
    return encoder->Commit();
}

// An existing file at `path` keeps its contents until the new image is complete, so a failed
// encode does not cost the old one.
HRESULT ImagingHelper::encodeImageToFile(const char16_t* path, IWICBitmapSource* source, const GUID& container,
                                         IImageEncodeProgress* progress, PROPBAG2* option, VARIANT* value)
{
    if (!path)
        return E_INVALIDARG;
    // Written beside the target and moved over it once complete.
    std::u16string temporary(path);
    // "out.png" is written as "out.png.vmtmp"; staying in the same folder lets the final move be a
    // rename.
    temporary += u".vmtmp";
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), temporary.c_str(), kFileStreamWrite | kFileStreamCreate));
    HRESULT hr = encodeImageToStream(file.get(), source, container, progress, option, value);
    // The stream must be closed before the move, since an open handle can block renaming the file.
    file.reset();
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), path);
    // Covers a failed encode and a failed move alike; the first error is returned, not the result
    // of the deletion.
    if (FAILED(hr))
        deleteFile(temporary.c_str());
    return hr;
}

// ---------------------------------------------------------------------------

HRESULT writePixelsToFrame(IWICBitmapFrameEncode* frame, const GUID& pixelFormat, std::uint32_t width,
                           std::uint32_t height, std::uint32_t stride, const void* pixels)
{
    // The steps below size the frame, offer the caller's format and then write according to the
    // encoder's answer. The frame must already be initialised, and committing it is left to the
    // caller.
    if (!frame)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(frame->SetSize(width, height));
    // SetPixelFormat overwrites its argument with the format the encoder will really take, so a
    // copy is offered and compared afterwards.
    GUID answer = pixelFormat;
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&answer));
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(pixels);
    if (answer == pixelFormat) {
        // The byte count is 32-bit: 40000 rows of 120000 bytes come to 4800000000 and are refused
        // rather than cut short.
        const std::uint64_t size = std::uint64_t(height) * stride;
        if (size > 0xFFFFFFFFu)
            return E_FAIL;
        return frame->WritePixels(height, stride, std::uint32_t(size), const_cast<std::uint8_t*>(bytes));
    }
    // The one conversion offered here, for encoders that take three-byte BGR where the caller has
    // four-byte pixels.
    if (answer == GUID_WICPixelFormat24bppBGR && imaging::bytesPerPixelOf(pixelFormat) == 4)
        return writePixelsAsBgr24(frame, pixelFormat, width, height, stride, bytes);
    return E_NOTIMPL;
}

namespace {

// Writes tightly packed four-byte rows, blue first. Without `alpha` it asks for 24bppBGR, which
// drops the fourth byte; an encoder with no alpha may give the same answer when asked for BGRA,
// and then takes the same path.
HRESULT writeBgrxRows(IWICBitmapFrameEncode* frame, bool alpha, std::uint32_t width, std::uint32_t height,
                      const std::uint8_t* pixels)
{
    GUID format = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&format));
    const std::uint64_t stride = std::uint64_t(width) * 4;
    if (format == GUID_WICPixelFormat24bppBGR)
        return writePixelsAsBgr24(frame, GUID_WICPixelFormat32bppBGRA, width, height, std::uint32_t(stride), pixels);
    // Any other answer would make the encoder misread the rows, so it ends the write.
    if (format != GUID_WICPixelFormat32bppBGRA)
        return E_UNEXPECTED;
    return frame->WritePixels(height, std::uint32_t(stride), std::uint32_t(stride * height),
                              const_cast<std::uint8_t*>(pixels));
}

} // namespace

// Adds one frame of packed BGRX or BGRA pixels to an initialised encoder and commits both. A
// negative `quality` keeps the encoder's default, and for containers other than JPEG it is
// ignored.
HRESULT writeBgrxFrame(IWICBitmapEncoder* encoder, const GUID& container, std::int32_t quality, bool alpha,
                       std::uint32_t width, std::uint32_t height, const void* pixels)
{
    if (!encoder || !pixels)
        return E_INVALIDARG;
    // 32768 x 32768 pixels need exactly 2^32 bytes, one more than a 32-bit count can hold, and are
    // refused; one row fewer passes.
    if (std::uint64_t(width) * 4 * height > 0xFFFFFFFFu)
        return E_INVALIDARG;
    Holder<IWICBitmapFrameEncode> frame;
    Holder<IPropertyBag2> options;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), options.put()));
    if (!frame)
        return E_FAIL;
    if (quality >= 0 && container == GUID_ContainerFormatJpeg && options) {
        PROPBAG2 option{};
        option.pstrName = const_cast<char16_t*>(u"ImageQuality");
        VARIANT value{};
        // The encoder expects a float from 0 to 1, so a quality of 85 is stored as 0.85.
        value.vt = VT_R4;
        value.fltVal = float(quality) / 100.0f;
        VM_RETURN_IF_FAILED(options->Write(1, &option, &value));
    }
    // A frame that refuses its options or its size refuses its rows too,
    // which the rows' result reports.
    frame->Initialize(options.get());
    frame->SetSize(width, height);
    const HRESULT rows = writeBgrxRows(frame.get(), alpha, width, height, static_cast<const std::uint8_t*>(pixels));
    // Both commits run whatever became of the rows; the results are then examined in the order of
    // the steps, so the earliest failure is returned.
    const HRESULT frameCommit = frame->Commit();
    const HRESULT encoderCommit = encoder->Commit();
    if (FAILED(rows))
        return rows;
    if (FAILED(frameCommit))
        return frameCommit;
    return FAILED(encoderCommit) ? encoderCommit : S_OK;
}

// An unknown or unnamed format gives the text "UNKNOWN" with S_FALSE, which SUCCEEDED accepts; a
// caller that cares must compare with S_OK.
HRESULT pixelFormatDisplayName(const GUID& format, StringHolder& slot)
{
    const FormatName* entry = findFormatName(format);
    if (!entry || !entry->name) {
        VM_RETURN_IF_FAILED(setString(slot, u"UNKNOWN"));
        return S_FALSE;
    }
    VM_RETURN_IF_FAILED(setString(slot, entry->name));
    return S_OK;
}

// `out` is left alone on failure. 64bppBGRA has a display name but no size, so it gives E_NOTIMPL
// just like an unlisted format.
HRESULT bytesPerPixelOfFormat(const GUID& format, std::uint32_t* out)
{
    if (!out)
        return E_POINTER;
    const FormatName* entry = findFormatName(format);
    if (!entry || entry->bytes == 0)
        return E_NOTIMPL;
    *out = entry->bytes;
    return S_OK;
}

// False for a format outside the table.
bool isSavablePixelFormat(const GUID& format)
{
    const FormatName* entry = findFormatName(format);
    return entry && entry->savable;
}

// Maps a format to the pixel type number used elsewhere. Formats missing from the table, 32bppBGRA
// among them, give E_FAIL and leave `out` alone.
HRESULT pixelTypeOfFormat(const GUID& format, std::uint32_t* out)
{
    if (!out)
        return E_POINTER;
    static const struct {
        GUID format;
        std::uint32_t type;
    } kTypes[] = {
        {GUID_WICPixelFormat32bppRGBA, kPixelRgba8},        {GUID_WICPixelFormat128bppRGBAFloat, kPixelRgbaFloat},
        {GUID_WICPixelFormat8bppGray, kPixelGray8},         {GUID_WICPixelFormat32bppGrayFloat, kPixelGrayFloat},
        {GUID_WICPixelFormat64bppRGBA, kPixelRgba16},       {GUID_WICPixelFormat48bppRGB, kPixelRgb16},
        {GUID_WICPixelFormat64bppRGBAHalf, kPixelRgbaHalf}, {GUID_WICPixelFormat48bppRGBHalf, kPixelRgbHalf},
    };
    for (const auto& entry : kTypes)
        if (entry.format == format) {
            *out = entry.type;
            return S_OK;
        }
    return E_FAIL;
}

std::uint32_t bytesPerPixelOfType(std::uint32_t type)
{
    // Indexed by the type number, so the order must follow the values of the kPixel constants.
    // Type 2 gives 16; type 11 lies past the end and gives 0.
    static const std::uint32_t kBytes[] = {4, 4, 16, 1, 4, 8, 8, 6, 12, 8, 6};
    return type < sizeof(kBytes) / sizeof(kBytes[0]) ? kBytes[type] : 0;
}

// Float and half-float types go to JPEG XR, which can store them where PNG cannot. Unknown types
// fall to PNG with the rest.
const char16_t* extensionForPixelType(std::uint32_t type)
{
    switch (type) {
    case kPixelRgbaFloat:
    case kPixelGrayFloat:
    case kPixelType8:
    case kPixelRgbaHalf:
    case kPixelRgbHalf:
        return u".jxr";
    case kPixelRgba16:
        return u".tiff";
    default:
        return u".png";
    }
}

// Writes one pixel of the given format, from 1 byte for 8bppGray to 16 for 128bppRGBAFloat, so
// `out` must have room for it. Colour 0x80112233 has blue 0x11, green 0x22, red 0x33 and alpha
// 0x80, and becomes the bytes 11 22 33 80 in BGRA.
HRESULT packColourForFormat(const GUID& format, std::uint32_t colour, void* out)
{
    if (!out)
        return E_POINTER;
    // c0 is blue, c1 green, c2 red, c3 alpha.
    const std::uint32_t c0 = (colour >> 16) & 0xFF, c1 = (colour >> 8) & 0xFF, c2 = colour & 0xFF, c3 = colour >> 24;
    std::uint8_t* bytes = static_cast<std::uint8_t*>(out);
    if (format == GUID_WICPixelFormat32bppBGRA) {
        const std::uint8_t pixel[4] = {std::uint8_t(c0), std::uint8_t(c1), std::uint8_t(c2), std::uint8_t(c3)};
        std::memcpy(bytes, pixel, 4);
    } else if (format == GUID_WICPixelFormat24bppBGR) {
        const std::uint8_t pixel[3] = {std::uint8_t(c0), std::uint8_t(c1), std::uint8_t(c2)};
        std::memcpy(bytes, pixel, 3);
    } else if (format == GUID_WICPixelFormat128bppRGBAFloat) {
        const float pixel[4] = {float(c2) / 255.0f, float(c1) / 255.0f, float(c0) / 255.0f, float(c3) / 255.0f};
        std::memcpy(bytes, pixel, 16);
    } else if (format == GUID_WICPixelFormat64bppRGBAHalf || format == GUID_WICPixelFormat48bppRGBHalf) {
        const std::uint16_t pixel[4] = {
            imaging::floatToHalf(float(c2) / 255.0f), imaging::floatToHalf(float(c1) / 255.0f),
            imaging::floatToHalf(float(c0) / 255.0f), imaging::floatToHalf(float(c3) / 255.0f)};
        // Alpha comes last, so copying 6 bytes instead of 8 leaves it out for the format with
        // three channels.
        std::memcpy(bytes, pixel, format == GUID_WICPixelFormat64bppRGBAHalf ? 8 : 6);
    } else if (format == GUID_WICPixelFormat8bppGray) {
        // A plain mean without channel weights, cut to a whole number: 10, 20 and 31 give 20.33
        // and store 20. Alpha plays no part.
        const float mean = float(c0 + c1 + c2) / 3.0f;
        bytes[0] = std::uint8_t(mean);
    } else if (format == GUID_WICPixelFormat32bppGrayFloat) {
        const float value = float(c0 + c1 + c2) / 3.0f / 255.0f;
        std::memcpy(bytes, &value, 4);
    } else if (format == GUID_WICPixelFormat64bppRGBA) {
        // (c / 255) x 65535 is exactly c x 257; integer arithmetic keeps the
        // truncation from dropping a unit through rounding error.
        const std::uint16_t pixel[4] = {std::uint16_t(c2 * 257), std::uint16_t(c1 * 257), std::uint16_t(c0 * 257),
                                        std::uint16_t(c3 * 257)};
        std::memcpy(bytes, pixel, 8);
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Chooses the format and matching type number to convert an image to before undistortion.
// Three-channel 8-bit RGB and half-float inputs are widened to four channels, while 48bppRGB stays
// as it is.
HRESULT undistortionFormatForPixelFormat(const GUID& format, GUID* outFormat, std::uint32_t* outType)
{
    if (!outFormat || !outType)
        return E_POINTER;
    // The default for whatever is not listed below, so 8bppGray, for example, is answered with
    // 32bppBGRA and not with an error.
    GUID chosen = GUID_WICPixelFormat32bppBGRA;
    std::uint32_t type = kPixelBgra8;
    if (format == GUID_WICPixelFormat24bppRGB || format == GUID_WICPixelFormat32bppRGBA ||
        format == GUID_WICPixelFormat32bppPRGBA) {
        chosen = GUID_WICPixelFormat32bppRGBA;
        type = kPixelRgba8;
    } else if (format == GUID_WICPixelFormat64bppRGBA) {
        chosen = format;
        type = kPixelRgba16;
    } else if (format == GUID_WICPixelFormat48bppRGB) {
        chosen = format;
        type = kPixelRgb16;
    } else if (format == GUID_WICPixelFormat128bppRGBAFloat) {
        chosen = format;
        type = kPixelRgbaFloat;
    } else if (format == GUID_WICPixelFormat64bppRGBAHalf || format == GUID_WICPixelFormat48bppRGBHalf) {
        chosen = GUID_WICPixelFormat64bppRGBAHalf;
        type = kPixelRgbaHalf;
    }
    *outFormat = chosen;
    *outType = type;
    return S_OK;
}

// Appends one entry per file extension for each installed encoder that takes at least one savable
// format. Entries added before a failure stay in the list.
HRESULT listImageEncoders(GrowableArray<ImageEncoderEntry>& list)
{
    // Declared first so that the factory, the enumerator and the codec objects are released before
    // COM is closed.
    ImagingHelper scope;
    Holder<IWICImagingFactory> factory;
    HRESULT hr = scope.getImagingFactory(factory.put());
    VM_RETURN_IF_FAILED(hr);
    Holder<IEnumUnknown> components;
    VM_RETURN_IF_FAILED(factory->CreateComponentEnumerator(WICEncoder, WICComponentEnumerateDefault, components.put()));
    for (;;) {
        IUnknown* item = nullptr;
        std::uint32_t fetched = 0;
        hr = components->Next(1, &item, &fetched);
        // The enumerator answers S_FALSE at its end, which is a success code, so the test is
        // against S_OK.
        if (hr != S_OK || !item)
            break;
        // Next hands over a reference; adopting it without adding another frees the item on every
        // way out of the iteration.
        Holder<IUnknown> held = Holder<IUnknown>::adopt(item);
        Holder<IWICBitmapCodecInfo> info;
        if (FAILED(held.queryTo(info)))
            continue;
        GUID container;
        GUID formats[32];
        std::uint32_t count = 0;
        // A codec that cannot describe itself is skipped, so it does not hide the others.
        if (FAILED(info->GetContainerFormat(&container)) || FAILED(readEncoderFormats(info.get(), formats, &count)))
            continue;
        bool savable = false;
        for (std::uint32_t i = 0; i < count && !savable; ++i)
            savable = isSavablePixelFormat(formats[i]);
        if (!savable)
            continue;
        char16_t extensions[1024];
        std::uint32_t length = 0;
        // Here a failure ends the whole listing, unlike the queries above.
        hr = info->GetFileExtensions(1024, extensions, &length);
        if (FAILED(hr))
            return hr;
        const char16_t* start = extensions;
        // Splits at commas and treats the terminator as a last comma, so ".jpg,.jpeg" gives "jpg"
        // and then "jpeg".
        for (const char16_t* p = extensions;; ++p) {
            if (*p != u',' && *p != 0)
                continue;
            const std::size_t n = std::size_t(p - start);
            // Empty pieces are skipped, and so are pieces of 32 characters or more, counted with
            // their dot.
            if (n > 0 && n < 32) {
                ImageEncoderEntry entry{};
                entry.container = container;
                const char16_t* text = start[0] == u'.' ? start + 1 : start;
                const std::size_t textLength = std::size_t(p - text);
                copyText(entry.extension, 32, text, textLength);
                copyText(entry.description, 512, text, textLength);
                VM_RETURN_IF_FAILED(list.push(entry));
            }
            if (*p == 0)
                break;
            start = p + 1;
        }
        hr = S_OK;
    }
    // Turns the S_FALSE that ended the enumeration into S_OK and passes a real failure on.
    return SUCCEEDED(hr) ? S_OK : hr;
}

// Lists the savable formats of one container's encoder. The encoder is created only to ask for its
// information and is never bound to a stream.
HRESULT listEncoderPixelFormats(const GUID& container, GrowableArray<PixelFormatEntry>& list)
{
    // Must outlive the factory, encoder and information objects below, hence its place at the top.
    ImagingHelper scope;
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(scope.getImagingFactory(factory.put()));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(factory->CreateEncoder(container, nullptr, encoder.put()));
    Holder<IWICBitmapEncoderInfo> info;
    VM_RETURN_IF_FAILED(encoder->GetEncoderInfo(info.put()));
    GUID formats[32];
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(info->GetPixelFormats(32, formats, &count));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!isSavablePixelFormat(formats[i]))
            continue;
        PixelFormatEntry entry{};
        entry.format = formats[i];
        StringHolder name;
        // The result may be ignored: every savable row of the table has a name, and if storing it
        // fails the null test below copes with a missing text.
        pixelFormatDisplayName(formats[i], name);
        const char16_t* text = stringText(name);
        std::size_t n = 0;
        while (text && text[n])
            ++n;
        copyText(entry.name, 512, text ? text : u"", n);
        VM_RETURN_IF_FAILED(list.push(entry));
    }
    return S_OK;
}

} // namespace vm
