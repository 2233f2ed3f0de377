/*
 * Streams a stored model to an export one part at a time. The constructor settles once whether the
 * export is textured; part() then loads a mesh, renumbers its vertices with the part's own first
 * and the shared ones after, and fills member buffers. The returned description points into those
 * buffers and the next call clears them, so a part must be used up before another is requested.
 */
#include "applications/app/exports/model/stored_model_stream.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mesh/structures/mesh_description.h"

#include <new>

namespace vm {

// False as well for a null model, a model without parts or a part without info.
bool allStoredPartsColoured(IReconstruction* model)
{
    const std::uint32_t n = model ? model->getModelCount() : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info || !info->hasColours)
            return false;
    }
    return n > 0;
}

StoredModelStreamSource::StoredModelStreamSource(IReconstruction* model) : model_(model)
{
    Holder<ITexturePageTable> table;
    // If there are no textures, or the table or list can't be had, the source simply stays
    // untextured; no error is kept.
    if (!storedModelHasTextures(model) || FAILED(model->getTexturePageTable(table.put())) ||
        FAILED(createStoredPageTextures(table.get(), textures_.put())))
        return;
    textureSide_ = table->getPageSize();
}

std::uint32_t StoredModelStreamSource::partCount() { return model_ ? model_->getModelCount() : 0; }

HRESULT StoredModelStreamSource::part(std::uint32_t index, ModelStreamPart* out)
{
    if (!out)
        return E_POINTER;
    *out = ModelStreamPart{};
    if (!model_ || index >= model_->getModelCount())
        return E_INVALIDARG;
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(model_->getModel(index, part.put()));
    vertices_.clear();
    borders_.clear();
    triangles_.clear();
    colours_.clear();
    texCoords_.reset();
    if (!part->hasMesh()) {
        // A textured export hands every part's triangles a coordinate source.
        if (textures_) {
            // Zero triangles give no records, so the page count of 0 is never compared with a
            // page.
            VM_RETURN_IF_FAILED(storedPartTexCoords(part.get(), 0, 0, 0, texCoords_.put()));
            out->hasTexCoords = true;
            out->texCoords = texCoords_.get();
        }
        return S_OK;
    }
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
    // The range ends are computed in 64 bits, so a start plus count past 32 bits can't wrap below
    // the vertex total.
    const std::uint64_t ownEnd = std::uint64_t(d.owned.start) + d.owned.count;
    const std::uint64_t sharedEnd = std::uint64_t(d.shared.start) + d.shared.count;
    if (ownEnd > d.vertexTotal || sharedEnd > d.vertexTotal)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Stored index -> streamed index; ~0 for the vertices not streamed.
        std::vector<std::uint32_t> order(d.vertexTotal, ~0u);
        // Lists stored indices in streamed order. Own vertices 10 to 12 and shared vertices 0 to 1
        // give 10, 11, 12, 0, 1, so stored vertex 0 becomes streamed vertex 3.
        std::vector<std::uint32_t> stored;
        stored.reserve(std::size_t(d.owned.count) + d.shared.count);
        for (std::uint32_t v = 0; v < d.owned.count; ++v)
            stored.push_back(d.owned.start + v);
        for (std::uint32_t v = 0; v < d.shared.count; ++v)
            stored.push_back(d.shared.start + v);
        for (std::uint32_t k = 0; k < stored.size(); ++k) {
            const std::uint32_t s = stored[k];
            // A second visit means that the own and shared ranges overlap, which would give one
            // vertex two streamed indices.
            if (order[s] != ~0u)
                return E_UNEXPECTED;
            order[s] = k;
            const Float4& p = d.positions[s];
            // A stored position's fourth value is unused; the export
            // frame divides by w.
            vertices_.push_back({p.x, p.y, p.z, 1.0f});
            // Only shared vertices get a border key, so border i belongs to streamed vertex
            // owned.count + i.
            if (k >= d.owned.count)
                borders_.push_back({d.keys[s].space, d.keys[s].index, std::uint32_t(d.keys[s].value)});
        }
        const std::uint64_t triangleEnd = std::uint64_t(d.ownTriangles.start) + d.ownTriangles.count;
        if (triangleEnd > d.triangleTotal)
            return E_UNEXPECTED;
        for (std::uint64_t t = d.ownTriangles.start; t < triangleEnd; ++t)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t s = d.triangles[3 * t + k];
                // The range test comes first because it guards the lookup. A triangle may use only
                // vertices from the two streamed ranges.
                if (s >= d.vertexTotal || order[s] == ~0u)
                    return E_UNEXPECTED;
                triangles_.push_back(order[s]);
            }
        const ModelPartInfo* info = model_->getModelInfo(index);
        out->hasColours = info && info->hasColours;
        if (out->hasColours) {
            Holder<IPartVertexColours> buffer;
            VM_RETURN_IF_FAILED(part->loadColours(buffer.put()));
            Float4* data = nullptr;
            std::uint32_t n = 0;
            if (buffer && SUCCEEDED(buffer->getColours(&data, &n)) && data) {
                // Colours are looked up by stored index, so the buffer has to cover every stored
                // vertex, not just the streamed ones.
                if (n < d.vertexTotal)
                    return E_FAIL;
                // Follows the same order as the positions, so colour k belongs to vertex k.
                for (std::uint32_t s : stored)
                    colours_.insert(colours_.end(), {data[s].x, data[s].y, data[s].z, data[s].w});
            }
        }
        return S_OK;
    }));
    if (textures_) {
        // Takes the same triangle range as the loop above, so record i describes streamed triangle
        // i.
        VM_RETURN_IF_FAILED(storedPartTexCoords(part.get(), d.ownTriangles.start, d.ownTriangles.count,
                                                textures_->GetTextureCount(), texCoords_.put()));
        const float* coordinates = nullptr;
        // Only the count is used here; the coordinates are reached through the source, which
        // texCoords_ keeps alive.
        VM_RETURN_IF_FAILED(texCoords_->GetTexCoords(&out->texCoordCount, &coordinates));
        out->hasTexCoords = true;
        out->texCoords = texCoords_.get();
    }
    const double* partOrigin = mesh->getOrigin();
    for (int k = 0; k < 3; ++k)
        out->origin[k] = partOrigin ? partOrigin[k] : 0.0;
    // The pointers are taken once the arrays have stopped growing; taken earlier, a reallocation
    // would leave them dangling.
    out->vertices = vertices_.data();
    out->ownVertexCount = d.owned.count;
    out->borderVertexCount = d.shared.count;
    out->borders = borders_.data();
    out->triangles = triangles_.data();
    out->triangleCount = static_cast<std::uint32_t>(triangles_.size() / 3);
    out->colours = colours_.empty() ? nullptr : colours_.data();
    out->colourCount = static_cast<std::uint32_t>(colours_.size() / 4);
    return S_OK;
}

} // namespace vm
