// The interfaces of the imaging component in their stored slot order, so
// that objects made here and objects made by callers (raster images, laser
// scans, undistorted sources) can stand in for one another. Operations this
// component does not support still hold their slot and answer E_NOTIMPL.
#pragma once

#include "applications/imaging/codecs/wic_types.h"
#include "platform/stream.h"
#include "platform/unknown.h"

#include <cstdint>

// Pointers to these types are enough for the signatures below. Those left incomplete by this
// header can be passed along but not called or converted to a base: an IWICBitmap* will not pass
// as an IWICBitmapSource* on these declarations alone.
struct IWICPalette;
struct IWICColorContext;
struct IWICMetadataQueryReader;
struct IWICMetadataQueryWriter;
struct IWICBitmapDecoderInfo;
struct IWICBitmapEncoderInfo;
struct IWICComponentInfo;
struct IWICBitmapClipper;
struct IWICBitmapFlipRotator;
struct IWICColorTransform;
struct IWICBitmap;
struct IWICFastMetadataEncoder;
struct IErrorLog;

// Callers reach methods by position in the virtual table, after the three of IUnknown. Adding,
// removing or reordering a method in any interface here therefore changes what existing callers
// invoke, even when it still compiles.
struct IEnumUnknown : IUnknown {
    static constexpr IID IID_ = makeGuid("00000100-0000-0000-C000-000000000046");
    // By COM convention a short batch answers S_FALSE, which still passes a success test, so
    // callers must read fetched to know how many elements are set. The caller releases those it
    // received.
    virtual HRESULT Next(std::uint32_t count, IUnknown** elements, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** out) = 0;
};

// Carries encoder options: CreateNewFrame hands a bag out, the caller writes properties into it,
// and the frame's Initialize takes it back.
struct IPropertyBag2 : IUnknown {
    static constexpr IID IID_ = makeGuid("22F55882-280B-11D0-A8A9-00A0C90C2004");
    // properties, values and errors are parallel arrays of count entries, so one property can fail
    // with its own code beside others that were read.
    virtual HRESULT Read(std::uint32_t count, PROPBAG2* properties, IErrorLog* log, VARIANT* values,
                         HRESULT* errors) = 0;
    virtual HRESULT Write(std::uint32_t count, PROPBAG2* properties, VARIANT* values) = 0;
    virtual HRESULT CountProperties(std::uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(std::uint32_t first, std::uint32_t count, PROPBAG2* properties,
                                    std::uint32_t* fetched) = 0;
    virtual HRESULT LoadObject(const char16_t* name, std::uint32_t hint, IUnknown* object, IErrorLog* log) = 0;
};

// Frames, converters and scalers all derive from this, so each can be the source of the next in a
// chain. Its methods take slots 3 to 7 and derived interfaces start at slot 8, so a change here
// moves theirs too. In CopyPixels the last row needs no padding: 2 x 2 pixels of 4 bytes at stride
// 12 fit in 12 + 8 = 20 bytes.
struct IWICBitmapSource : IUnknown {
    static constexpr IID IID_ = makeGuid("00000120-A8F2-4877-BA0A-FD2B6645FB94");
    virtual HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT GetResolution(double* dpiX, double* dpiY) = 0;
    virtual HRESULT CopyPalette(IWICPalette* palette) = 0;
    // rect null: the whole image. Rows land `stride` bytes apart.
    virtual HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                               std::uint8_t* buffer) = 0;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
    // Hides the IID_ inherited from IWICBitmapSource. Without this line the name would still
    // compile, but would quietly give the base's identifier to code that looks it up by type.
    static constexpr IID IID_ = makeGuid("3B16811B-6A43-4EC9-A813-3D930C13B940");
    virtual HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** out) = 0;
    // Follows the WIC two-call pattern: count 0 with null contexts asks for the number in actual,
    // then a second call fills contexts the caller has already created.
    virtual HRESULT GetColorContexts(std::uint32_t count, IWICColorContext** contexts, std::uint32_t* actual) = 0;
    virtual HRESULT GetThumbnail(IWICBitmapSource** out) = 0;
};

// Initialize has to come before the inherited methods, which then describe and deliver the
// converted image rather than the source.
struct IWICFormatConverter : IWICBitmapSource {
    static constexpr IID IID_ = makeGuid("00000301-A8F2-4877-BA0A-FD2B6645FB94");
    // palette, alphaThreshold and paletteType concern indexed targets; for others the palette is
    // normally null.
    virtual HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID target, WICBitmapDitherType dither,
                               IWICPalette* palette, double alphaThreshold, WICBitmapPaletteType paletteType) = 0;
    // The answer is in can, while the HRESULT tells whether the question could be answered. A
    // success code alone does not mean the conversion exists.
    virtual HRESULT CanConvert(REFWICPixelFormatGUID from, REFWICPixelFormatGUID to, BOOL* can) = 0;
};

// The width and height given to Initialize are those of the output, and become what GetSize
// reports; the pixel format stays a matter for the converter.
struct IWICBitmapScaler : IWICBitmapSource {
    static constexpr IID IID_ = makeGuid("00000302-A8F2-4877-BA0A-FD2B6645FB94");
    virtual HRESULT Initialize(IWICBitmapSource* source, std::uint32_t width, std::uint32_t height,
                               WICBitmapInterpolationMode mode) = 0;
};

// A decoder is not itself a bitmap source: pixels come from its frames. Unless a factory call has
// already bound it to a stream, Initialize comes first.
struct IWICBitmapDecoder : IUnknown {
    static constexpr IID IID_ = makeGuid("9EDDE9E7-8DEE-47EA-99DF-E6FAF2ED44BF");
    virtual HRESULT QueryCapability(IStream* stream, std::uint32_t* capability) = 0;
    // With on-demand options, metadata and pixels may be read long after this returns, so the
    // stream has to stay usable as long as the decoder and its frames.
    virtual HRESULT Initialize(IStream* stream, WICDecodeOptions options) = 0;
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    virtual HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** out) = 0;
    virtual HRESULT CopyPalette(IWICPalette* palette) = 0;
    virtual HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** out) = 0;
    virtual HRESULT GetPreview(IWICBitmapSource** out) = 0;
    virtual HRESULT GetColorContexts(std::uint32_t count, IWICColorContext** contexts, std::uint32_t* actual) = 0;
    // This thumbnail belongs to the container as a whole; IWICBitmapFrameDecode has a separate one
    // for a single frame.
    virtual HRESULT GetThumbnail(IWICBitmapSource** out) = 0;
    virtual HRESULT GetFrameCount(std::uint32_t* count) = 0;
    // Indices start at 0, so the last frame is GetFrameCount's answer minus one.
    virtual HRESULT GetFrame(std::uint32_t index, IWICBitmapFrameDecode** out) = 0;
};

// The call order matters: Initialize, then size, resolution and pixel format, then the pixels,
// then Commit. SetPixelFormat may change the format it is given, so the caller must read it back
// and supply pixels in that one.
struct IWICBitmapFrameEncode : IUnknown {
    static constexpr IID IID_ = makeGuid("00000105-A8F2-4877-BA0A-FD2B6645FB94");
    virtual HRESULT Initialize(IPropertyBag2* options) = 0;
    virtual HRESULT SetSize(std::uint32_t width, std::uint32_t height) = 0;
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
    // In: the offered format; out: the format the encoder will write.
    virtual HRESULT SetPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT SetColorContexts(std::uint32_t count, IWICColorContext** contexts) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
    virtual HRESULT SetThumbnail(IWICBitmapSource* thumbnail) = 0;
    // Successive calls continue where the last one stopped, so a frame of 100 rows can be written
    // as two calls of 50. lineCount counts the rows of this call, not of the image.
    virtual HRESULT WritePixels(std::uint32_t lineCount, std::uint32_t stride, std::uint32_t bufferSize,
                                std::uint8_t* pixels) = 0;
    // Pulls the pixels from the source instead of taking a buffer; a null rect means the whole
    // source.
    virtual HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** out) = 0;
};

// Initialize binds the output stream before any frame is made. Each frame is then committed before
// the encoder's own Commit completes the container.
struct IWICBitmapEncoder : IUnknown {
    static constexpr IID IID_ = makeGuid("00000103-A8F2-4877-BA0A-FD2B6645FB94");
    virtual HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption cache) = 0;
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    virtual HRESULT GetEncoderInfo(IWICBitmapEncoderInfo** out) = 0;
    virtual HRESULT SetColorContexts(std::uint32_t count, IWICColorContext** contexts) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
    virtual HRESULT SetThumbnail(IWICBitmapSource* thumbnail) = 0;
    virtual HRESULT SetPreview(IWICBitmapSource* preview) = 0;
    // options receives the bag to fill in and pass to the new frame's Initialize; the frame is not
    // ready for pixels until that call.
    virtual HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** out) = 0;
};

// Deriving from IStream lets this object go straight to a decoder's or encoder's Initialize once
// one of its own initializers has given it something to read or write.
struct IWICStream : IStream {
    static constexpr IID IID_ = makeGuid("135FF860-22B7-4DDF-B0F6-218F4F299A43");
    virtual HRESULT InitializeFromIStream(IStream* stream) = 0;
    virtual HRESULT InitializeFromFilename(const char16_t* path, std::uint32_t access) = 0;
    // The stream works on the caller's buffer in place, so the buffer must outlive it. The size is
    // 32-bit, unlike the 64-bit region below.
    virtual HRESULT InitializeFromMemory(std::uint8_t* buffer, std::uint32_t size) = 0;
    // Positions in the new stream are relative to offset: with offset 100 and maxSize 50, position
    // 0 is byte 100 of the parent and the stream ends before byte 150.
    virtual HRESULT InitializeFromIStreamRegion(IStream* stream, std::uint64_t offset, std::uint64_t maxSize) = 0;
};

struct IWICComponentInfo : IUnknown {
    static constexpr IID IID_ = makeGuid("23BC3F0A-698B-4357-886B-F24D50671334");
    virtual HRESULT GetComponentType(WICComponentType* type) = 0;
    virtual HRESULT GetCLSID(CLSID* clsid) = 0;
    virtual HRESULT GetSigningStatus(std::uint32_t* status) = 0;
    // The text getters share one pattern: capacity counts characters, not bytes, and a first call
    // with capacity 0 and null text learns the length needed through actual.
    virtual HRESULT GetAuthor(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetVendorGUID(GUID* vendor) = 0;
    virtual HRESULT GetVersion(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetSpecVersion(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetFriendlyName(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
};

struct IWICBitmapCodecInfo : IWICComponentInfo {
    static constexpr IID IID_ = makeGuid("E87A44C4-B76E-4C47-8B09-298EB12A2714");
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    // capacity and actual count GUIDs, not bytes.
    virtual HRESULT GetPixelFormats(std::uint32_t capacity, GUID* formats, std::uint32_t* actual) = 0;
    virtual HRESULT GetColorManagementVersion(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetDeviceManufacturer(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetDeviceModels(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetMimeTypes(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT GetFileExtensions(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) = 0;
    virtual HRESULT DoesSupportAnimation(BOOL* answer) = 0;
    virtual HRESULT DoesSupportChromakey(BOOL* answer) = 0;
    virtual HRESULT DoesSupportLossless(BOOL* answer) = 0;
    virtual HRESULT DoesSupportMultiframe(BOOL* answer) = 0;
    virtual HRESULT MatchesMimeType(const char16_t* mimeType, BOOL* answer) = 0;
};

// Slots add up along the chain: 3 from IUnknown, 8 from IWICComponentInfo and 12 from
// IWICBitmapCodecInfo put CreateInstance at slot 23, counting from 0.
struct IWICBitmapEncoderInfo : IWICBitmapCodecInfo {
    static constexpr IID IID_ = makeGuid("94C9B4EE-A09F-4F92-8A1E-4A9BCE7E76FB");
    virtual HRESULT CreateInstance(IWICBitmapEncoder** out) = 0;
};

// GetPatterns takes slot 23, where the encoder info has CreateInstance. It must stay declared even
// though unsupported, or MatchesPattern at 24 and CreateInstance at 25 would move. The two info
// interfaces are therefore not interchangeable.
struct IWICBitmapDecoderInfo : IWICBitmapCodecInfo {
    static constexpr IID IID_ = makeGuid("D8CD007F-D08F-4191-9BFC-236EA7F0E4B5");
    // The pattern records are not modelled: the slot answers E_NOTIMPL.
    virtual HRESULT GetPatterns(std::uint32_t size, void* patterns, std::uint32_t* count, std::uint32_t* actual) = 0;
    virtual HRESULT MatchesPattern(IStream* stream, BOOL* matches) = 0;
    virtual HRESULT CreateInstance(IWICBitmapDecoder** out) = 0;
};

// Bitmap, palette and icon handles: the slots that take one are kept, but no
// caller here passes a handle.
using WicHandle = void*;

// Objects come back through out with a reference the caller must release. Those from
// CreateFormatConverter, CreateBitmapScaler and CreateStream still need their own Initialize call
// before use.
struct IWICImagingFactory : IUnknown {
    static constexpr IID IID_ = makeGuid("EC5EC8A9-C395-4314-9C77-54D7A935FF70");
    virtual HRESULT CreateDecoderFromFilename(const char16_t* path, const GUID* vendor, std::uint32_t access,
                                              WICDecodeOptions options, IWICBitmapDecoder** out) = 0;
    // Gives a decoder already bound to the stream, chosen from its content. CreateDecoder below
    // picks one by container format instead and leaves Initialize to the caller.
    virtual HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                            IWICBitmapDecoder** out) = 0;
    virtual HRESULT CreateDecoderFromFileHandle(std::uintptr_t file, const GUID* vendor, WICDecodeOptions options,
                                                IWICBitmapDecoder** out) = 0;
    virtual HRESULT CreateComponentInfo(const CLSID& component, IWICComponentInfo** out) = 0;
    virtual HRESULT CreateDecoder(const GUID& container, const GUID* vendor, IWICBitmapDecoder** out) = 0;
    virtual HRESULT CreateEncoder(const GUID& container, const GUID* vendor, IWICBitmapEncoder** out) = 0;
    virtual HRESULT CreatePalette(IWICPalette** out) = 0;
    virtual HRESULT CreateFormatConverter(IWICFormatConverter** out) = 0;
    virtual HRESULT CreateBitmapScaler(IWICBitmapScaler** out) = 0;
    virtual HRESULT CreateBitmapClipper(IWICBitmapClipper** out) = 0;
    virtual HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator** out) = 0;
    virtual HRESULT CreateStream(IWICStream** out) = 0;
    virtual HRESULT CreateColorContext(IWICColorContext** out) = 0;
    virtual HRESULT CreateColorTransformer(IWICColorTransform** out) = 0;
    virtual HRESULT CreateBitmap(std::uint32_t width, std::uint32_t height, REFWICPixelFormatGUID format,
                                 WICBitmapCreateCacheOption option, IWICBitmap** out) = 0;
    virtual HRESULT CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                           IWICBitmap** out) = 0;
    // The rectangle is passed as unsigned offsets and sizes, unlike the signed WICRect of
    // CopyPixels, so a negative origin would turn into a very large one.
    virtual HRESULT CreateBitmapFromSourceRect(IWICBitmapSource* source, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t width, std::uint32_t height, IWICBitmap** out) = 0;
    virtual HRESULT CreateBitmapFromMemory(std::uint32_t width, std::uint32_t height, REFWICPixelFormatGUID format,
                                           std::uint32_t stride, std::uint32_t bufferSize, std::uint8_t* buffer,
                                           IWICBitmap** out) = 0;
    virtual HRESULT CreateBitmapFromHBITMAP(WicHandle bitmap, WicHandle palette, WICBitmapAlphaChannelOption option,
                                            IWICBitmap** out) = 0;
    virtual HRESULT CreateBitmapFromHICON(WicHandle icon, IWICBitmap** out) = 0;
    // Elements arrive as IUnknown, so the caller has to query each for IWICComponentInfo or a more
    // specific info interface before using it.
    virtual HRESULT CreateComponentEnumerator(std::uint32_t types, std::uint32_t options, IEnumUnknown** out) = 0;
    virtual HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* decoder, IWICFastMetadataEncoder** out) = 0;
    virtual HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* frame,
                                                             IWICFastMetadataEncoder** out) = 0;
    virtual HRESULT CreateQueryWriter(const GUID& format, const GUID* vendor, IWICMetadataQueryWriter** out) = 0;
    virtual HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader* reader, const GUID* vendor,
                                                IWICMetadataQueryWriter** out) = 0;
};
