// PartTextureMap: the texture mapping of one model part: texture
// coordinates and, per triangle, its page and three coordinate indices; its
// 'HTT\0' block is written in version 7 and read in versions 6 and 7. A
// version-6 block carries its page images inline; the object then keeps
// them in a list until the model collects them into its page table.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/image/image_source.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTextureMapTag = 0x00545448; // 'H', 'T', 'T', 0
inline constexpr std::uint32_t kTextureMapVersion = 7;

struct TextureMapLayout {
    std::uint32_t uvCount;
    std::uint32_t pageSize;
    std::uint32_t pageCount;
    std::uint32_t firstPage;
};
struct TextureUv {
    float u, v;
};
// The page of a triangle (model-wide numbers firstPage … firstPage +
// pageCount − 1) and its three coordinate indices.
struct TextureTriangle {
    std::uint32_t page;
    std::uint32_t uv[3];
};
static_assert(sizeof(TextureMapLayout) == 16 && sizeof(TextureUv) == 8 && sizeof(TextureTriangle) == 16);

// The texture map's primary interface. The identifier the vertex colours'
// primary interface carries is declared once, there; this one has its own.
struct IPartTextureMap : IUnknown {
    static constexpr IID IID_ = makeGuid("8C382440-547D-4541-9AA3-AE7B0A44E65E");
    virtual TextureMapLayout getLayout() = 0;
    virtual std::uint32_t getTexturePageSize() = 0;
    virtual std::uint32_t getTexturePageCount() = 0;
    virtual std::uint32_t getFirstPage() = 0;
    virtual HRESULT getUvs(std::uint32_t* count, TextureUv** out) = 0;
    virtual HRESULT getTriangleRecords(std::uint32_t* count, TextureTriangle** out) = 0;
    virtual HRESULT writeTextureMap(IStream* stream) = 0;
};

struct ITextureMapAccess : IUnknown {
    static constexpr IID IID_ = makeGuid("09F94B48-98EF-4D5C-91D3-51A252215630");
    virtual TextureMapLayout* layout() = 0;
    virtual InterfaceArray<IRasterImage>* pageImages() = 0;
};

struct ITextureMapLayout : IUnknown {
    static constexpr IID IID_ = makeGuid("1A99D8E1-9841-47D6-A5A8-BB56F0C78B3D");
    virtual HRESULT setLayout(const TextureMapLayout& layout) = 0;
};

class PartTextureMap final
    : public ComObject<PartTextureMap, IPartTextureMap, ITextureMapAccess, ITextureMapLayout, IByteSize> {
public:
    TextureMapLayout getLayout() override { return layout_; }
    std::uint32_t getTexturePageSize() override { return layout_.pageSize; }
    std::uint32_t getTexturePageCount() override { return layout_.pageCount; }
    std::uint32_t getFirstPage() override { return layout_.firstPage; }
    HRESULT getUvs(std::uint32_t* count, TextureUv** out) override;
    HRESULT getTriangleRecords(std::uint32_t* count, TextureTriangle** out) override;
    HRESULT writeTextureMap(IStream* stream) override;
    TextureMapLayout* layout() override { return &layout_; }
    InterfaceArray<IRasterImage>* pageImages() override { return &pageImages_; }
    HRESULT setLayout(const TextureMapLayout& layout) override
    {
        layout_ = layout;
        return S_OK;
    }
    std::uint64_t getByteSize() override;

    HRESULT init(std::uint32_t uvCount, const TextureUv* uvs, std::uint32_t triangleCount,
                 const TextureTriangle* records, std::uint32_t pageSize, std::uint32_t firstPage,
                 std::uint32_t pageCount);
    HRESULT read(IStream* stream, bool full);

private:
    HRESULT readInlinePages(IStream* stream, std::uint32_t count);

    TextureMapLayout layout_{};
    CountedBuffer<TextureUv> uvs_;
    CountedBuffer<TextureTriangle> triangles_;
    InterfaceArray<IRasterImage> pageImages_;
};

HRESULT createTextureMap(IPartTextureMap** out, std::uint32_t uvCount, std::uint32_t triangleCount,
                         std::uint32_t pageSize, std::uint32_t firstPage, std::uint32_t pageCount);
HRESULT createTextureMapFrom(IPartTextureMap** out, std::uint32_t uvCount, const TextureUv* uvs,
                             std::uint32_t triangleCount, const TextureTriangle* records, std::uint32_t pageSize,
                             std::uint32_t firstPage, std::uint32_t pageCount);
// The whole block. kTextureBlockUnknown for another tag or version;
// E_INVALIDARG for counts, sizes or indices the data cannot hold.
HRESULT readTextureMap(IPartTextureMap** out, IStream* stream);
// Only the header and layout; the arrays stay empty.
HRESULT readTextureMapHeader(IPartTextureMap** out, IStream* stream);

} // namespace vm
