// Texture coordinates and texture images of a model export: the
// coordinates of one part as the exporters read them (a copy, so nothing
// the export does reaches the store), the model's texture pages (layer 0
// of its page table) as the texture list, a list of images held in
// memory, and a list made of several lists one after the other.
#pragma once

#include "applications/core/image/image_source.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "libraries/importexport/include/importexport.h"

#include <cstdint>
#include <vector>

namespace vm {

using Orvanta::ModelExport::ITexCoordSource;
using Orvanta::ModelExport::ITextureSource;

// The page of a texture record that names no page (a triangle no chart
// holds).
inline constexpr std::uint32_t kNoTexturePage = 0xFFFFFFFFu;

// One part's coordinates: pairs (u, v), and per triangle a record of four
// int32 (texture or -1, three coordinate indices). The texture range is
// the lowest to the highest texture the records name (0, 0 for none).
class PartTexCoords final : public ComObject<PartTexCoords, ITexCoordSource> {
public:
    std::uint32_t GetTextureCount() override { return textureCount_; }
    std::uint32_t GetFirstTexture() override { return firstTexture_; }
    HRESULT GetTexCoords(std::uint32_t* count, const float** coordinates) override;
    HRESULT GetTexCoordTriangles(std::uint32_t* count, const std::int32_t** triangles) override;

    // Takes the arrays; E_INVALIDARG for a record whose texture is below -1
    // or whose textured corner is outside the coordinates.
    HRESULT init(std::vector<float> coordinates, std::vector<std::int32_t> records);

private:
    std::vector<float> coordinates_;
    std::vector<std::int32_t> records_;
    std::uint32_t firstTexture_ = 0;
    std::uint32_t textureCount_ = 0;
};

// The coordinates of the stored triangles [first, first + count) of a part
// from its texture map: every coordinate of the map (one that triangles of
// several pages share gets a copy per further page, so that each
// coordinate belongs to one page), and per triangle its page as the
// texture (kNoTexturePage and a part without a map give -1).
// E_UNEXPECTED for fewer records than triangles, a corner outside the
// coordinates or a page at or past `pageCount`.
HRESULT storedPartTexCoords(IModelObject* part, std::uint32_t firstTriangle, std::uint32_t triangleCount,
                            std::uint32_t pageCount, ITexCoordSource** out);

// Whether the model has texture pages that its parts' coordinates can
// name: a page table with a page size, at least one layer and one page,
// and a part with a texture map.
bool storedModelHasTextures(IReconstruction* model);

// Layer 0 of the page table: texture i is page i as a BGRA image of its
// own.
HRESULT createStoredPageTextures(ITexturePageTable* table, ITextureSource** out);

// Images held in memory, each handed out as a reference to the image; the
// caller must not change a handed-out image.
HRESULT createImageTextureList(const std::vector<Holder<IRasterImage>>& images, ITextureSource** out);

// Several texture lists as one: the textures of the first, then those of
// the second, and so on; null lists count as empty.
class CombinedTextureList final : public ComObject<CombinedTextureList, ITextureSource> {
public:
    std::uint32_t GetTextureCount() override;
    HRESULT GetTexture(std::uint32_t kind, std::uint32_t index, IRasterImage** out) override;

    // E_INVALIDARG when the lists together hold 2^32 textures or more.
    HRESULT init(const std::vector<ITextureSource*>& lists);
    // The index in the combined list of the first texture of list `list`.
    std::uint32_t firstOf(std::size_t list) const { return list < firsts_.size() ? firsts_[list] : total_; }

private:
    std::vector<Holder<ITextureSource>> lists_;
    std::vector<std::uint32_t> firsts_;
    std::uint32_t total_ = 0;
};

} // namespace vm
