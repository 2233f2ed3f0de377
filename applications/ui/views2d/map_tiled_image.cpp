/*
 * Describes a web map as one large square image without holding any of its pixels. init checks the
 * limits and fills storage_, from which the size, tile size and name are read later. The level,
 * pixel and codec methods give fixed answers: a refusal, an empty result or zero.
 */
#include "applications/ui/views2d/map_tiled_image.h"

#include <string>

namespace vm {

namespace {

class MapTiledImage final : public ComObject<MapTiledImage, ITiledImage, ILoaderImage> {
public:
    HRESULT init(const char16_t* providerName, std::uint32_t zoomLevels, std::uint32_t tileResolution)
    {
        // The lower limit also protects the shift below, where zero levels would make zoomLevels -
        // 1 wrap around.
        if (zoomLevels < kMapMinZoomLevels || zoomLevels > kMapMaxZoomLevels ||
            tileResolution < kMapMinTileResolution || tileResolution > kMapMaxTileResolution)
            return E_INVALIDARG;
        initTiledImageStorage(storage_);
        // A null provider name is accepted and leaves the name as the bare star.
        std::u16string name = u"*";
        if (providerName)
            name += providerName;
        VM_RETURN_IF_FAILED(setString(storage_.name, name.c_str()));
        const std::uint64_t side = std::uint64_t(tileResolution) << (zoomLevels - 1);
        storage_.width = std::uint32_t(side);
        storage_.height = std::uint32_t(side);
        storage_.tileSize = tileResolution;
        return S_OK;
    }

    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        *width = storage_.width;
        *height = storage_.height;
        return S_OK;
    }
    HRESULT unsupported() override { return E_NOTIMPL; }
    std::uint64_t getMemorySize() override { return 0; }
    HRESULT reserved() override { return S_OK; }
    HRESULT getLevels(TileLevel** levels) override
    {
        // Succeeds with a null list, in step with the level count of 0, so success alone does not
        // mean there are levels to read.
        if (!levels)
            return E_POINTER;
        *levels = nullptr;
        return S_OK;
    }
    std::uint64_t getLevelCount() override { return 0; }
    std::uint32_t getTileSize() override { return storage_.tileSize; }
    const char16_t* getSourceName() override { return stringText(storage_.name); }
    HRESULT assembleLevel(std::uint32_t, ILoaderImage** out) override
    {
        // The out is cleared before refusing, so the caller is not left with a stale pointer;
        // decodeTile and decodeFile do the same.
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    TileKind getKind() override { return kTileKindMapTile; }
    // Tiles arrive decoded from the loader: nothing is reduced, decoded or
    // encoded here.
    void downsample2x2(std::uint32_t, std::uint32_t, std::uint32_t, const void*, void*) override {}
    HRESULT decodeTile(IStream*, const GUID*, IWICBitmapSource** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT decodeFile(const char16_t*, IWICBitmapSource** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT encodeTile(IStream*, const TilePixels&, int, bool, std::uint64_t*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    // ILoaderImage: the size only, no pixels and no memory of its own.
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        if (pixels)
            *pixels = nullptr;
        return E_FAIL;
    }
    std::uint64_t getByteSize() override { return 0; }
    // S_FALSE passes a SUCCEEDED test, so having nothing to store does not look like a failure.
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_FALSE; }

private:
    // Filled by init and only read afterwards.
    TiledImageStorage storage_;
};

} // namespace

HRESULT createMapTiledImage(ITiledImage** out, const char16_t* providerName, std::uint32_t zoomLevels,
                            std::uint32_t tileResolution)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITiledImage, MapTiledImage>(out, providerName, zoomLevels, tileResolution);
}

} // namespace vm
