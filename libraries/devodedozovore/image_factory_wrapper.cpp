// The imaging factory of the library: the platform factory with OpenEXR
// added. It answers three methods itself (decoders for ".exr" names, the
// OpenEXR encoder, the component enumeration with the OpenEXR entry first)
// and hands every other call unchanged to the platform factory.
#include "applications/imaging/codecs/factory/bitmap_codec_objects.h"
#include "libraries/devodedozovore/exr_codec.h"

namespace vm::exr {

namespace {

constexpr const char16_t* kExrFriendlyName = u"EXR Decoder";
// Serves two purposes: it is the text GetFileExtensions reports and the pattern hasExrExtension
// compares against. It has to stay in lower case with its leading dot, because that comparison
// lowers the letters of the path only, not the letters of this constant.
constexpr const char16_t* kExrExtensions = u".exr";

// The constant answers of the OpenEXR codec information.
template <class Derived, class Primary, class... AtPrimary>
class ExrInfoBase : public LibraryObject<Derived, Primary, AtPrimary...> {
public:
    HRESULT GetComponentType(WICComponentType*) override { return E_NOTIMPL; }
    HRESULT GetCLSID(CLSID*) override { return E_NOTIMPL; }
    HRESULT GetSigningStatus(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetAuthor(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetVendorGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetVersion(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetSpecVersion(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetFriendlyName(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return imaging::answerText(kExrFriendlyName, capacity, text, actual);
    }
    HRESULT GetContainerFormat(GUID* format) override
    {
        // A null pointer gives E_POINTER here, whereas GetPixelFormats and DoesSupportMultiframe
        // answer E_INVALIDARG for theirs.
        if (!format)
            return E_POINTER;
        *format = GUID_ContainerFormatExr;
        return S_OK;
    }
    // Works in two steps for a caller that doesn't know the size: a call with capacity 0 and null
    // formats yields the full count, and a second call with an array of that size yields the
    // GUIDs. The count pointer is required in both steps.
    HRESULT GetPixelFormats(std::uint32_t capacity, GUID* formats, std::uint32_t* actual) override
    {
        if (!actual)
            return E_INVALIDARG;
        // Zero capacity is a size query only when formats is null. With an array given it means
        // there is no room, so the count is set to 0 and the call fails.
        if (capacity == 0) {
            *actual = formats ? 0 : kExrPixelFormatCount;
            return formats ? WINCODEC_ERR_INSUFFICIENTBUFFER : S_OK;
        }
        if (!formats)
            return E_INVALIDARG;
        // A short array is not an error: it receives the first entries of kExrPixelFormats in
        // table order, and actual tells how many. With capacity 2 and a longer table, two GUIDs
        // are written and actual is 2; with a capacity above the table size, the surplus elements
        // stay untouched.
        const std::uint32_t n = capacity < kExrPixelFormatCount ? capacity : kExrPixelFormatCount;
        for (std::uint32_t i = 0; i < n; ++i)
            formats[i] = kExrPixelFormats[i].format;
        *actual = n;
        return S_OK;
    }
    HRESULT GetColorManagementVersion(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetDeviceManufacturer(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetDeviceModels(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetMimeTypes(std::uint32_t, char16_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetFileExtensions(std::uint32_t capacity, char16_t* text, std::uint32_t* actual) override
    {
        return imaging::answerText(kExrExtensions, capacity, text, actual);
    }
    HRESULT DoesSupportAnimation(BOOL*) override { return E_NOTIMPL; }
    HRESULT DoesSupportChromakey(BOOL*) override { return E_NOTIMPL; }
    HRESULT DoesSupportLossless(BOOL*) override { return E_NOTIMPL; }
    // Answers "no" with success, unlike the neighbouring capability queries, which return
    // E_NOTIMPL and leave the caller's variable unwritten.
    HRESULT DoesSupportMultiframe(BOOL* answer) override
    {
        if (!answer)
            return E_INVALIDARG;
        *answer = 0;
        return S_OK;
    }
    HRESULT MatchesMimeType(const char16_t*, BOOL*) override { return E_NOTIMPL; }
};

class ExrCodecInfo final : public ExrInfoBase<ExrCodecInfo, IWICBitmapCodecInfo> {};

// Also answers IWICBitmapCodecInfo, at its own address with one count.
class ExrEncoderInfo final : public ExrInfoBase<ExrEncoderInfo, IWICBitmapEncoderInfo, IWICBitmapCodecInfo> {
public:
    // This information object does not make encoders; callers get one from the factory's
    // CreateEncoder with GUID_ContainerFormatExr.
    HRESULT CreateInstance(IWICBitmapEncoder**) override { return E_NOTIMPL; }
};

// The platform's enumeration with the OpenEXR entry in front, whatever
// component types were asked for.
class ExrComponentEnumerator final : public LibraryObject<ExrComponentEnumerator, IEnumUnknown> {
public:
    ~ExrComponentEnumerator() override { releaseInterface(platform_); }

    // Runs the platform's enumeration request once, at creation. The factory is used only during
    // this call and is not kept; what stays is the enumerator it returns, whose reference the
    // destructor releases.
    HRESULT init(IWICImagingFactory* factory, std::uint32_t types, std::uint32_t options)
    {
        return factory->CreateComponentEnumerator(types, options, &platform_);
    }

    // The OpenEXR entry comes alone, whatever count was asked for.
    HRESULT Next(std::uint32_t count, IUnknown** elements, std::uint32_t* fetched) override
    {
        // Once the OpenEXR entry is out, calls go straight through, including the platform's own
        // end-of-list result. For example, with count 10 the first call gives one element and
        // fetched 1, and the second asks the platform for its first 10.
        if (delivered_)
            return platform_->Next(count, elements, fetched);
        if (!elements)
            return E_POINTER;
        IWICBitmapCodecInfo* info = nullptr;
        VM_RETURN_IF_FAILED(createExrCodecInfo(&info));
        // Set only after the object exists, so a failed creation leaves the entry pending and the
        // next call tries again.
        delivered_ = true;
        // The reference obtained from createExrCodecInfo passes to the caller, who must release
        // it; hence there is no release here.
        elements[0] = info;
        if (fetched)
            *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Reset() override
    {
        // Cleared before the platform is asked, so the OpenEXR entry comes first again even if the
        // platform's Reset fails.
        delivered_ = false;
        return platform_->Reset();
    }
    HRESULT Clone(IEnumUnknown**) override { return E_NOTIMPL; }

private:
    IEnumUnknown* platform_ = nullptr;
    // False while the OpenEXR entry is still to be handed out; it alone decides whether Next
    // answers itself or forwards.
    bool delivered_ = false;
};

// The ".exr" test: the text from the last "." of the whole name, any case.
bool hasExrExtension(const char16_t* path)
{
    // Keeps the last dot seen, so "a.b.EXR" is judged by ".EXR" and "photo.exr.bak" by ".bak". A
    // name without a dot never matches.
    const char16_t* dot = nullptr;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (!dot)
        return false;
    const char16_t* expected = kExrExtensions;
    for (; *dot && *expected; ++dot, ++expected) {
        char16_t c = *dot;
        // Lowers A to Z only, which keeps the result independent of the locale.
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != *expected)
            return false;
    }
    // Both texts must end together. "x.ex" stops with "r" still expected, and "x.exrs" stops with
    // "s" left over; both are refused. A dot in a folder name does no harm either: "dir.exr/file"
    // leaves "/file" over.
    return *dot == 0 && *expected == 0;
}

class ImageFactoryWrapper final : public LibraryObject<ImageFactoryWrapper, IWICImagingFactory> {
public:
    ~ImageFactoryWrapper() override { releaseInterface(platform_); }

    HRESULT init(IWICImagingFactory* platform)
    {
        // The destructor releases platform_, so the wrapper has to hold a reference of its own for
        // as long as it lives.
        assignInterface(platform_, platform);
        return S_OK;
    }

    HRESULT CreateDecoderFromFilename(const char16_t* path, const GUID* vendor, std::uint32_t access,
                                      WICDecodeOptions options, IWICBitmapDecoder** out) override
    {
        // The name alone decides; the file's content is not looked at. On this path access and
        // options go unused, and a null path is left for the platform to answer.
        if (path && hasExrExtension(path))
            return createExrDecoder(path, vendor, out);
        return platform_->CreateDecoderFromFilename(path, vendor, access, options, out);
    }
    HRESULT CreateDecoderFromStream(::IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                    IWICBitmapDecoder** out) override
    {
        return platform_->CreateDecoderFromStream(stream, vendor, options, out);
    }
    HRESULT CreateDecoderFromFileHandle(std::uintptr_t file, const GUID* vendor, WICDecodeOptions options,
                                        IWICBitmapDecoder** out) override
    {
        return platform_->CreateDecoderFromFileHandle(file, vendor, options, out);
    }
    HRESULT CreateComponentInfo(const CLSID& component, IWICComponentInfo** out) override
    {
        return platform_->CreateComponentInfo(component, out);
    }
    HRESULT CreateDecoder(const GUID& container, const GUID* vendor, IWICBitmapDecoder** out) override
    {
        return platform_->CreateDecoder(container, vendor, out);
    }
    HRESULT CreateEncoder(const GUID& container, const GUID* vendor, IWICBitmapEncoder** out) override
    {
        // Only the OpenEXR container is handled here. Its vendor argument is not consulted, and
        // the out pointer is checked and cleared first so that a failed creation leaves null
        // behind.
        if (container != GUID_ContainerFormatExr)
            return platform_->CreateEncoder(container, vendor, out);
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        return createExrEncoder(out);
    }
    HRESULT CreatePalette(IWICPalette** out) override { return platform_->CreatePalette(out); }
    HRESULT CreateFormatConverter(IWICFormatConverter** out) override { return platform_->CreateFormatConverter(out); }
    HRESULT CreateBitmapScaler(IWICBitmapScaler** out) override { return platform_->CreateBitmapScaler(out); }
    HRESULT CreateBitmapClipper(IWICBitmapClipper** out) override { return platform_->CreateBitmapClipper(out); }
    HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator** out) override
    {
        return platform_->CreateBitmapFlipRotator(out);
    }
    HRESULT CreateStream(IWICStream** out) override { return platform_->CreateStream(out); }
    HRESULT CreateColorContext(IWICColorContext** out) override { return platform_->CreateColorContext(out); }
    HRESULT CreateColorTransformer(IWICColorTransform** out) override { return platform_->CreateColorTransformer(out); }
    HRESULT CreateBitmap(std::uint32_t width, std::uint32_t height, REFWICPixelFormatGUID format,
                         WICBitmapCreateCacheOption option, IWICBitmap** out) override
    {
        return platform_->CreateBitmap(width, height, format, option, out);
    }
    HRESULT CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                   IWICBitmap** out) override
    {
        return platform_->CreateBitmapFromSource(source, option, out);
    }
    HRESULT CreateBitmapFromSourceRect(IWICBitmapSource* source, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                       std::uint32_t height, IWICBitmap** out) override
    {
        return platform_->CreateBitmapFromSourceRect(source, x, y, width, height, out);
    }
    HRESULT CreateBitmapFromMemory(std::uint32_t width, std::uint32_t height, REFWICPixelFormatGUID format,
                                   std::uint32_t stride, std::uint32_t bufferSize, std::uint8_t* buffer,
                                   IWICBitmap** out) override
    {
        // Stride and buffer size are not checked on the way; as with the other forwarded calls,
        // the caller sees the platform's own checks and result codes.
        return platform_->CreateBitmapFromMemory(width, height, format, stride, bufferSize, buffer, out);
    }
    HRESULT CreateBitmapFromHBITMAP(WicHandle bitmap, WicHandle palette, WICBitmapAlphaChannelOption option,
                                    IWICBitmap** out) override
    {
        return platform_->CreateBitmapFromHBITMAP(bitmap, palette, option, out);
    }
    HRESULT CreateBitmapFromHICON(WicHandle icon, IWICBitmap** out) override
    {
        return platform_->CreateBitmapFromHICON(icon, out);
    }
    HRESULT CreateComponentEnumerator(std::uint32_t types, std::uint32_t options, IEnumUnknown** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // The arguments after out match ExrComponentEnumerator::init, which makes the platform
        // call; a failure there is a failure of this method.
        return createObject<IEnumUnknown, ExrComponentEnumerator>(out, platform_, types, options);
    }
    HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* decoder, IWICFastMetadataEncoder** out) override
    {
        return platform_->CreateFastMetadataEncoderFromDecoder(decoder, out);
    }
    HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* frame,
                                                     IWICFastMetadataEncoder** out) override
    {
        return platform_->CreateFastMetadataEncoderFromFrameDecode(frame, out);
    }
    HRESULT CreateQueryWriter(const GUID& format, const GUID* vendor, IWICMetadataQueryWriter** out) override
    {
        return platform_->CreateQueryWriter(format, vendor, out);
    }
    HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader* reader, const GUID* vendor,
                                        IWICMetadataQueryWriter** out) override
    {
        return platform_->CreateQueryWriterFromReader(reader, vendor, out);
    }

private:
    // Set once in init and used without a null check by the forwarding methods, so it must never
    // be null in a finished object.
    IWICImagingFactory* platform_ = nullptr;
};

} // namespace

HRESULT createExrCodecInfo(IWICBitmapCodecInfo** out) { return createObject<IWICBitmapCodecInfo, ExrCodecInfo>(out); }

// Reached from the encoder's GetEncoderInfo, which checks and clears out beforehand.
HRESULT createExrEncoderInfo(IWICBitmapEncoderInfo** out)
{
    return createObject<IWICBitmapEncoderInfo, ExrEncoderInfo>(out);
}

HRESULT createImageFactoryWrapper(IWICImagingFactory* platform, IWICImagingFactory** out)
{
    // Refused here because the forwarding methods dereference the platform factory unchecked.
    if (!platform)
        return E_INVALIDARG;
    return createObject<IWICImagingFactory, ImageFactoryWrapper>(out, platform);
}

} // namespace vm::exr
