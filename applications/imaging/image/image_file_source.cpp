/*
 * Chains bitmap sources, the file's frame, a scaler if needed and a BGRA converter, and wraps the
 * last one as an image source. Both public functions run through openImageFile and differ in the
 * `sized` flag and the size they pass.
 */
#include "applications/imaging/image/image_file_source.h"

#include "applications/imaging/codecs/bitmap_image_source.h"
#include "applications/imaging/image/imaging_helper.h"

namespace vm {

namespace {

// The file's first frame, scaled when asked to a size other than its own,
// converted to BGRA and handed out as an image source.
HRESULT openImageFile(IImageSource** out, const char16_t* path, bool sized, std::uint32_t width, std::uint32_t height)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    // Declared before the holders, so it is destroyed after them on every return path.
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(path, frame.put()));
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    VM_RETURN_IF_FAILED(frame->GetSize(&frameWidth, &frameHeight));
    WICPixelFormatGUID format;
    VM_RETURN_IF_FAILED(frame->GetPixelFormat(&format));
    // A 4000 x 3000 file asked for at 4000 x 3000 skips the scaler; at 2000 x 3000 it gets one,
    // and the proportions are not kept.
    if (sized && (width != frameWidth || height != frameHeight)) {
        Holder<IWICBitmapScaler> scaler;
        VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
        VM_RETURN_IF_FAILED(scaler->Initialize(frame.get(), width, height, WICBitmapInterpolationModeCubic));
        frame = Holder<IWICBitmapSource>(scaler.get());
    }
    Holder<IWICBitmapSource> bgra;
    // Conversion comes after scaling, so the scaler reads the file's own pixel format.
    VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppBGRA, frame.get(), bgra.put()));
    std::uint32_t bgraWidth = 0;
    std::uint32_t bgraHeight = 0;
    VM_RETURN_IF_FAILED(bgra->GetSize(&bgraWidth, &bgraHeight));
    return createBitmapImageSource(out, bgra.get(), bgraWidth, bgraHeight, kPixelBgra8);
}

} // namespace

HRESULT openImageAsBgra(IImageSource** out, const char16_t* path) { return openImageFile(out, path, false, 0u, 0u); }

HRESULT openImageAsBgraSized(IImageSource** out, const char16_t* path, std::uint32_t width, std::uint32_t height)
{
    // With `sized` true, a zero width or height is not taken as a request for the file's own size.
    return openImageFile(out, path, true, width, height);
}

} // namespace vm
