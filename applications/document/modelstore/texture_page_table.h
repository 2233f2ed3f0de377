// TexturePageTable: the index of a model's texture pages, square PNG images
// kept in the disk cache as entries (0x3015, the owner's key, layer + page
// × 256): the layers' descriptors, the common page size and the number of
// pages per layer. Its 'PTT\0' block is version 1.
//
// Pages are written under a scratch entry and renamed over their own, so a
// failed write leaves the old page (and, on a project-opened model, the
// project's data file) as it was. Layers are below 256 and pages below
// 2^24, so that every (layer, page) names its own entry.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/image/image_source.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTexturePageTableTag = 0x00545450; // 'P', 'T', 'T', 0
inline constexpr std::uint32_t kTexturePageTableVersion = 1;
inline constexpr std::uint32_t kMaxTextureLayers = 256;
inline constexpr std::uint32_t kMaxTexturePageCount = 1u << 24;
inline constexpr std::uint32_t kMaxTexturePageSize = 16384;

struct ITexturePageTable : IUnknown {
    static constexpr IID IID_ = makeGuid("A040B43F-C063-4F7A-A0B9-5BDB92B4B853");
    virtual std::uint32_t getPageSize() = 0;
    virtual std::uint32_t getPageCount() = 0;
    // E_INVALIDARG for an index past the layers.
    virtual HRESULT getLayer(std::uint32_t index, std::uint64_t* out) = 0;
    virtual std::uint32_t getLayerCount() = 0;
    // The page as a new BGRA raster image (null out: only checked).
    virtual HRESULT loadPage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) = 0;
    virtual HRESULT writeTexturePageTable(IStream* stream) = 0;
};

struct ITexturePageWriter : IUnknown {
    static constexpr IID IID_ = makeGuid("C6908E97-FF35-474A-86AF-6F196A4F41D9");
    // E_INVALIDARG for a 257th layer.
    virtual HRESULT addLayer(std::uint64_t descriptor) = 0;
    virtual HRESULT storePage(std::uint32_t layer, std::uint32_t page, IRasterImage* image) = 0;
    virtual HRESULT deletePage(std::uint32_t layer, std::uint32_t page) = 0;
    virtual HRESULT clearPages() = 0;
    virtual HRESULT copyPageFrom(std::uint32_t layer, std::uint32_t page, std::uint32_t sourceLayer,
                                 std::uint32_t sourcePage, ITexturePageTable* source) = 0;
    virtual HRESULT copyAllFrom(ITexturePageTable* source) = 0;
    virtual HRESULT copyLayersFrom(ITexturePageTable* source) = 0;
};

class TexturePageTable final : public ComObject<TexturePageTable, ITexturePageTable, ITexturePageWriter,
                                                IGuidValue, IStoreBinding> {
public:
    std::uint32_t getPageSize() override { return pageSize_; }
    std::uint32_t getPageCount() override { return pageCount_; }
    HRESULT getLayer(std::uint32_t index, std::uint64_t* out) override;
    std::uint32_t getLayerCount() override { return static_cast<std::uint32_t>(layers_.size()); }
    HRESULT loadPage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) override;
    HRESULT writeTexturePageTable(IStream* stream) override;

    HRESULT addLayer(std::uint64_t descriptor) override;
    HRESULT storePage(std::uint32_t layer, std::uint32_t page, IRasterImage* image) override;
    HRESULT deletePage(std::uint32_t layer, std::uint32_t page) override;
    HRESULT clearPages() override;
    HRESULT copyPageFrom(std::uint32_t layer, std::uint32_t page, std::uint32_t sourceLayer,
                         std::uint32_t sourcePage, ITexturePageTable* source) override;
    HRESULT copyAllFrom(ITexturePageTable* source) override;
    HRESULT copyLayersFrom(ITexturePageTable* source) override;

    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override;
    HRESULT setStore(IFileDiskCache* store) override;

    HRESULT init(IFileDiskCache* store, IGuidValue* key);
    HRESULT read(IStream* stream);

private:
    HRESULT checkPage(std::uint32_t layer, std::uint32_t page) const;

    Holder<IFileDiskCache> store_;
    Holder<IGuidValue> key_;
    GrowableArray<std::uint64_t> layers_;
    std::uint32_t pageSize_ = 0;
    std::uint32_t pageCount_ = 0;
};

HRESULT createTexturePageTable(ITexturePageTable** out, IFileDiskCache* store, IGuidValue* key);
// The page writer of a texture set, borrowed: no reference is kept, so the
// pointer lives as long as the set does. Null for a null set or one
// without the writer.
ITexturePageWriter* borrowTexturePageWriter(IUnknown* textureSet);
// kTextureBlockUnknown for another tag or version; E_INVALIDARG for a page
// count above 2^24, more than 256 layers or a count past the stream.
HRESULT readTexturePageTable(ITexturePageTable** out, IFileDiskCache* store, IGuidValue* key, IStream* stream);

// The entry sub-index of a page.
inline std::uint32_t texturePageSubIndex(std::uint32_t layer, std::uint32_t page)
{
    return layer + (page << 8);
}

} // namespace vm
