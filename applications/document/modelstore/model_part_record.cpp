/*
 * Keeps a model part in memory and answers for it. init gives it an identifier, index, nominal box
 * and origin; the store methods then retain the mesh, colours and texture map. Each store method
 * also raises a flag and records a byte size in the shared info_, which the readers consult
 * without asking the components again. A component and its fields in info_ therefore have to
 * change together.
 */
#include "applications/document/modelstore/model_part_record.h"

#include "platform/random_guid.h"

#include <cstring>

namespace vm {

HRESULT ModelPartRecord::init(std::int32_t kind, const PartBox& nominalBox, const double translation[3])
{
    VM_RETURN_IF_FAILED(createRandomGuid(&id_));
    info_ = ModelPartInfo{};
    info_.partIndex = kind;
    info_.partBoxMin = nominalBox.min;
    info_.partBoxMax = nominalBox.max;
    // A null translation is allowed and leaves the origin as a default ModelPartInfo has it.
    if (translation)
        std::memcpy(info_.origin, translation, sizeof(info_.origin));
    return S_OK;
}

ModelPartRecord::~ModelPartRecord()
{
    textureMap_.reset();
    colours_.reset();
    mesh_.reset();
}

// A part without a texture map answers a default layout and S_OK, so the result code alone does
// not tell whether a map exists.
HRESULT ModelPartRecord::getTextureMapHeader(TextureMapLayout* out)
{
    if (!out)
        return E_POINTER;
    *out = textureMap_ ? textureMap_->getLayout() : TextureMapLayout{};
    return S_OK;
}

void ModelPartRecord::getOrigin(double out[3])
{
    std::memcpy(out, info_.origin, sizeof(info_.origin));
}

void ModelPartRecord::getPartBox(PartBox* out)
{
    *out = PartBox{info_.partBoxMin, info_.partBoxMax};
}

void ModelPartRecord::getBounds(PartBox* out)
{
    const Float4& lo = info_.boundsMin;
    const Float4& hi = info_.boundsMax;
    // An upper corner below the lower one on one axis, w included, discards the whole box: lo.x =
    // 1 with hi.x = 0 answers the nominal box. Equal corners are accepted, so a flat part keeps
    // its own bounds.
    if (!info_.hasMesh || hi.x < lo.x || hi.y < lo.y || hi.z < lo.z || hi.w < lo.w)
        getPartBox(out);
    else
        *out = PartBox{lo, hi};
}

HRESULT ModelPartRecord::storeMesh(const PartBox& bounds, IPartMesh* mesh)
{
    if (!mesh)
        return E_INVALIDARG;
    info_.boundsMin = bounds.min;
    info_.boundsMax = bounds.max;
    mesh_.retain(mesh);
    info_.hasMesh = 1;
    VertexLayout v{};
    TriangleLayout t{};
    MeshTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(nullptr, nullptr, &v));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &t));
    info_.triangleCount = t.words[2];
    info_.triangleSlack = t.words[4];
    // Interior plus boundary, without spare slots: 100 slots with 60 interior and 30 boundary
    // vertices give a count of 90, a boundary count of 30 and a slack of 10.
    info_.vertexCount = v.words[2] + v.words[4];
    info_.boundaryVertexCount = v.words[4];
    info_.vertexSlack = v.words[6];
    info_.meshMemoryBytes = queryByteSize(mesh);
    return S_OK;
}

HRESULT ModelPartRecord::storeColours(IPartVertexColours* colours)
{
    // Null is a successful no-op that keeps earlier colours, whereas storeMesh refuses a null
    // mesh.
    if (!colours)
        return S_OK;
    colours_.retain(colours);
    info_.hasColours = 1;
    info_.colourMemoryBytes = queryByteSize(colours);
    return S_OK;
}

HRESULT ModelPartRecord::storeTextureMap(IPartTextureMap* map)
{
    if (!map)
        return S_OK;
    textureMap_.retain(map);
    info_.hasTextureMap = 1;
    info_.textureMapMemoryBytes = queryByteSize(map);
    return S_OK;
}

HRESULT createModelPartRecord(IModelObject** out, std::int32_t kind, const PartBox& nominalBox,
                              const double translation[3])
{
    return createObject<IModelObject, ModelPartRecord>(out, kind, nominalBox, translation);
}

} // namespace vm
