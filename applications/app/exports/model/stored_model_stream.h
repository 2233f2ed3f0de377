// A stored model (parts of the model store) as the export streaming reads
// it: per part its owned vertices, then its shared seam vertices with
// their keys as border records, its own triangles renumbered into that
// order, its vertex colours and, on a model with texture pages, its
// texture coordinates (every part then has a coordinate source; a part
// without a texture map gives untextured records) with the pages of layer
// 0 as the textures. Everything is copied out of the stored part, so
// nothing the export does reaches the store.
#pragma once

#include "applications/app/exports/model/model_export_stream.h"
#include "applications/app/exports/model/model_texture_stream.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <vector>

namespace vm {

// Whether the model has parts and every part has vertex colours.
bool allStoredPartsColoured(IReconstruction* model);

class StoredModelStreamSource final : public ModelStreamSource {
public:
    explicit StoredModelStreamSource(IReconstruction* model);

    std::uint32_t partCount() override;
    // E_UNEXPECTED for a triangle on a vertex outside the owned and shared
    // ranges, colours fewer than the vertices or texture records that do not
    // fit the part or the pages.
    HRESULT part(std::uint32_t index, ModelStreamPart* out) override;
    // Null for a model without texture pages.
    ITextureSource* textures() override { return textures_.get(); }
    std::uint32_t textureSide() override { return textures_ ? textureSide_ : 0; }

private:
    Holder<IReconstruction> model_;
    Holder<ITextureSource> textures_;
    Holder<ITexCoordSource> texCoords_;
    std::uint32_t textureSide_ = 0;
    std::vector<ModelExportPoint> vertices_;
    std::vector<PartBorderRecord> borders_;
    std::vector<std::uint32_t> triangles_;
    std::vector<float> colours_;
};

} // namespace vm
