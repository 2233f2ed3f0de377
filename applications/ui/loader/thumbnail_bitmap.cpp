/*
 * Keeps a thumbnail's pixels in a shared array holder and, on persist, encodes them as a JPEG into
 * the disk cache. createThumbnailBitmap makes the object with save quality 0, so persist writes
 * nothing until setThumbnailSaveQuality has raised it. That setter finds out whether an image is a
 * thumbnail by asking for a class id private to this code, then casts down to the class.
 */
#include "applications/ui/loader/thumbnail_bitmap.h"

#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/views2d/tile_objects.h"

namespace vm {

namespace {

// Answers its own class id so the loader can tell it from other images.
inline constexpr IID kThumbnailBitmapIid = makeGuid("5D2A7C1E-8B4F-4E36-A9D0-3C6F1B2E7A48");

// The pixels live in a plain holder; the thumbnail adds its save quality.
class ThumbnailBitmap final : public ComObject<ThumbnailBitmap, ILoaderImage> {
public:
    HRESULT init(std::uint32_t width, std::uint32_t height)
    {
        // The getters below use pixels_ unchecked, so the object is usable only after this has
        // succeeded.
        return createSharedArrayHolder(pixels_.put(), width, height);
    }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == kThumbnailBitmapIid) {
            if (!out)
                return E_POINTER;
            // The reference handed out belongs to the caller; setThumbnailSaveQuality drops it
            // through its Holder.
            AddRef();
            *out = static_cast<ILoaderImage*>(this);
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override { return pixels_->getSize(width, height); }
    HRESULT getPixels(std::uint32_t** pixels) override { return pixels_->getPixels(pixels); }
    std::uint64_t getByteSize() override { return pixels_->getByteSize(); }
    // Writes the JPEG into the cache's tile-file area; failures are not
    // reported, eviction goes on either way.
    HRESULT persist(IFileDiskCache* cache, IUnknown* key) override
    {
        std::uint32_t width = 0, height = 0;
        std::uint32_t* pixels = nullptr;
        if (quality_ <= 0 || !cache || !key || FAILED(pixels_->getSize(&width, &height)) || !width || !height ||
            FAILED(pixels_->getPixels(&pixels)))
            return S_OK;
        Holder<IStream> stream;
        if (FAILED(cache->createEntryStream(3, key, kDiskCacheNoSubKey, stream.put())) || !stream)
            return S_OK;
        ImagingHelper helper;
        PROPBAG2 option{};
        // pstrName points to non-const characters, hence the cast on the literal.
        option.pstrName = const_cast<char16_t*>(u"ImageQuality");
        VARIANT value{};
        value.vt = VT_R4;
        // The JPEG encoder takes its quality as a float from 0 to 1, so 60 percent becomes 0.6.
        value.fltVal = float(quality_) / 100.0f;
        // The row stride is four bytes per BGRA pixel: 640 for a width of 160.
        helper.writeBitmapToStreamWithOptions(stream.get(), GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppBGRA, 1,
                                              &option, &value, width, height, width * 4, pixels);
        return S_OK;
    }
    void setQuality(std::int32_t quality) { quality_ = quality; }

private:
    friend class ComObject<ThumbnailBitmap, ILoaderImage>;
    ~ThumbnailBitmap() override = default;
    std::int32_t quality_ = 0;
    Holder<ILoaderImage> pixels_;
};

} // namespace

bool thumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t* outWidth, std::uint32_t* outHeight)
{
    if (!width || !height)
        return false;
    // 64 bits keep the product from overflowing before the division. 4000 x 3000 gives 160 x 120,
    // 3000 x 4000 gives 90 x 120, and a square takes the else branch. 10000 x 20 computes a height
    // of 0, which is raised to 1.
    std::uint64_t w, h;
    if (width > height) {
        w = kThumbnailWidth;
        h = std::uint64_t(height) * kThumbnailWidth / width;
    } else {
        w = std::uint64_t(width) * kThumbnailHeight / height;
        h = kThumbnailHeight;
    }
    *outWidth = static_cast<std::uint32_t>(w ? w : 1);
    *outHeight = static_cast<std::uint32_t>(h ? h : 1);
    return true;
}

HRESULT createThumbnailBitmap(ILoaderImage** out, std::uint32_t width, std::uint32_t height)
{
    return createObject<ILoaderImage, ThumbnailBitmap>(out, width, height);
}

HRESULT setThumbnailSaveQuality(ILoaderImage* thumbnail, std::int32_t quality)
{
    if (!thumbnail)
        return E_INVALIDARG;
    Holder<ILoaderImage> self;
    if (FAILED(thumbnail->QueryInterface(kThumbnailBitmapIid, reinterpret_cast<void**>(self.put()))) || !self)
        return E_INVALIDARG;
    static_cast<ThumbnailBitmap*>(self.get())->setQuality(quality);
    return S_OK;
}

} // namespace vm
