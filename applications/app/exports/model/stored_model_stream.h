// A stored model (parts of the model store) as the export streaming reads
// it: per part its owned vertices, then its shared seam vertices with
// their keys as border records, its own triangles renumbered into that
// order, and its vertex colours. Everything is copied out of the stored
// part, so nothing the export does reaches the store.
#pragma once

#include "applications/app/exports/model/model_export_stream.h"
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
    // ranges or colours fewer than the vertices.
    HRESULT part(std::uint32_t index, ModelStreamPart* out) override;
    // Texture coordinates and pages are not streamed yet.
    ITextureSource* textures() override { return nullptr; }
    std::uint32_t textureSide() override { return 0; }

private:
    Holder<IReconstruction> model_;
    std::vector<ModelExportPoint> vertices_;
    std::vector<PartBorderRecord> borders_;
    std::vector<std::uint32_t> triangles_;
    std::vector<float> colours_;
};

} // namespace vm
