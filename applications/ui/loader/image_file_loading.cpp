/*
 * Turns the first frame of a picture file into a 32-bit BGRA loader image, either whole or reduced
 * to a thumbnail. loadImageFile notes the start time, opens the frame and hands both to
 * decodeLoaderImage, which can also be called directly with a frame that is already open. That
 * method picks the source, converts it and either copies it as it is or passes it to
 * scaleToThumbnail. The start time travels along so that opening and decoding count towards the
 * time that decides whether a thumbnail is kept on eviction. Start and end must therefore be read
 * from the same clock.
 */
#include "applications/ui/loader/image_file_loading.h"

#include "applications/imaging/frames/frame_decoding.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/loader/thumbnail_bitmap.h"
#include "applications/ui/views2d/tiled_image.h"

#include <chrono>

namespace vm {

namespace {

std::uint64_t nowTicks(TileBuildClock* clock)
{
    if (clock)
        return clock->ticks();
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::uint64_t ticksPerSecond(TileBuildClock* clock)
{
    if (clock)
        return clock->ticksPerSecond();
    using Period = std::chrono::steady_clock::period;
    // A steady clock that counts nanoseconds has the period 1/1000000000, which gives 1000000000
    // ticks here.
    return static_cast<std::uint64_t>(Period::den / Period::num);
}

// The embedded thumbnail of a kind-1 load when the frame has one.
Holder<IWICBitmapSource> embeddedThumbnail(IWICBitmapSource* frame)
{
    Holder<IWICBitmapSource> thumbnail;
    Holder<IWICBitmapFrameDecode> decode;
    if (SUCCEEDED(frame->QueryInterface(IWICBitmapFrameDecode::IID_, reinterpret_cast<void**>(decode.put()))) &&
        decode) {
        // A frame without a thumbnail makes this call fail, which is no error here: the empty
        // holder leaves decodeLoaderImage with the full frame.
        if (FAILED(decode->GetThumbnail(thumbnail.put())))
            thumbnail.reset();
    }
    return thumbnail;
}

HRESULT scaleToThumbnail(ImagingHelper& helper, IWICBitmapSource* source, std::uint64_t startTicks,
                         TileBuildClock* clock, ILoaderImage** out)
{
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
    std::uint32_t tw = 0, th = 0;
    if (!thumbnailSize(w, h, &tw, &th))
        return E_FAIL;
    Holder<IWICBitmapScaler> scaler;
    VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
    if (!scaler)
        return E_FAIL;
    VM_RETURN_IF_FAILED(scaler->Initialize(source, tw, th, WICBitmapInterpolationModeCubic));
    Holder<ILoaderImage> thumbnail;
    VM_RETURN_IF_FAILED(createThumbnailBitmap(thumbnail.put(), tw, th));
    std::uint32_t* pixels = nullptr;
    VM_RETURN_IF_FAILED(thumbnail->getPixels(&pixels));
    const WICRect rect{0, 0, static_cast<std::int32_t>(tw), static_cast<std::int32_t>(th)};
    // Stride and buffer size are in bytes at four per pixel: a 160 x 120 thumbnail has rows of 640
    // bytes and 76800 bytes in all. WIC scalers work on demand, so the pixels are produced during
    // this call and the elapsed time can only be taken after it.
    VM_RETURN_IF_FAILED(scaler->CopyPixels(&rect, tw * 4, tw * th * 4, reinterpret_cast<std::uint8_t*>(pixels)));
    const std::uint64_t elapsed = nowTicks(clock) - startTicks;
    // Slower than a second: worth keeping in the disk cache when evicted.
    if (elapsed > ticksPerSecond(clock))
        setThumbnailSaveQuality(thumbnail.get(), kSlowThumbnailQuality);
    *out = thumbnail.detach();
    return S_OK;
}

} // namespace

HRESULT decodeLoaderImage(IWICBitmapSource* frame, std::uint32_t kind, TileBuildClock* clock, std::uint64_t startTicks,
                          ILoaderImage** out, ImageFileLoad* report)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!frame)
        return E_INVALIDARG;
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(frame->GetSize(&w, &h));
    Holder<IWICBitmapSource> source(frame);
    bool scale = false;
    if (kind == kImageKindThumbnail) {
        scale = true;
        if (Holder<IWICBitmapSource> embedded = embeddedThumbnail(frame)) {
            std::uint32_t ew = 0, eh = 0;
            // An embedded thumbnail whose size is unreadable or zero is ignored, and the full
            // frame stays the source, still to be scaled. One of 160 x 120 is used unscaled, while
            // one of 320 x 240 goes through the scaler.
            if (SUCCEEDED(embedded->GetSize(&ew, &eh)) && ew && eh) {
                source = embedded;
                scale = ew > kThumbnailWidth || eh > kThumbnailHeight;
            }
        }
    }
    Holder<IWICBitmapSource> bgra;
    // Both paths need this conversion first: the scaler keeps its source's format, and
    // scaleToThumbnail copies the result straight into 32-bit pixels.
    VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppBGRA, source.get(), bgra.put()));
    if (!scale)
        return bitmapSourceToTile(bgra.get(), out);
    if (report)
        report->scaled = true;
    ImagingHelper helper;
    return scaleToThumbnail(helper, bgra.get(), startTicks, clock, out);
}

HRESULT loadImageFile(const char16_t* name, std::uint32_t kind, TileBuildClock* clock, ILoaderImage** out,
                      ImageFileLoad* report)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!name)
        return E_INVALIDARG;
    if (name[0] == u'*')
        return kLoaderInvalidName;
    const std::uint64_t start = nowTicks(clock);
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(name, frame.put()));
    if (!frame)
        return E_FAIL;
    return decodeLoaderImage(frame.get(), kind, clock, start, out, report);
}

} // namespace vm
