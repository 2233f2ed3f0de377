// ModelPartRecord: a new model part held in memory: a new identifier, its
// kind (part index), translation (origin) and nominal box, and the mesh,
// colours and texture map it is given, with their counts and memory costs.
// It answers the model object's reading and filling interfaces, so code
// that consumes parts need not know which of the two it has; the slots
// that only a stored part can serve answer E_NOTIMPL.
#pragma once

#include "applications/document/modelstore/model_object.h"

#include <cstdint>

namespace vm {

class ModelPartRecord final : public ComObject<ModelPartRecord, IModelObject, IModelPart> {
public:
    HRESULT getKeyText(char16_t*, std::uint64_t) override { return E_NOTIMPL; }
    GUID getModelId() override { return id_; }
    HRESULT loadMeshShape(IPartMesh** out) override { return mesh_.copyTo(out); }
    HRESULT loadMesh(IPartMesh** out) override { return mesh_.copyTo(out); }
    HRESULT loadColours(IPartVertexColours** out) override { return colours_.copyTo(out); }
    HRESULT loadTextureMap(IPartTextureMap** out) override { return textureMap_.copyTo(out); }
    HRESULT loadTextureMapAgain(IPartTextureMap** out) override { return textureMap_.copyTo(out); }
    HRESULT getTextureMapHeader(TextureMapLayout* out) override;
    const ModelPartInfo* getPartInfo() override { return &info_; }
    std::uint32_t getVertexCount() override { return info_.vertexCount; }
    std::uint8_t hasMesh() override { return info_.hasMesh; }
    std::uint8_t hasTextureMap() override { return info_.hasTextureMap; }
    std::uint8_t hasColours() override { return info_.hasColours; }
    void getOrigin(double out[3]) override;
    void getPartBox(PartBox* out) override;
    void getBounds(PartBox* out) override;
    std::int32_t getPartIndex() override { return info_.partIndex; }
    HRESULT writeModelObject(IStream*) override { return E_NOTIMPL; }

    HRESULT getStore(IFileDiskCache**) override { return E_NOTIMPL; }
    HRESULT setModelId(const GUID& id) override
    {
        id_ = id;
        return S_OK;
    }
    HRESULT setPartIndex(std::int32_t kind) override
    {
        info_.partIndex = kind;
        return S_OK;
    }
    HRESULT storeMesh(const PartBox& bounds, IPartMesh* mesh) override;
    HRESULT storeColours(IPartVertexColours* colours) override;
    HRESULT storeTextureMap(IPartTextureMap* map) override;
    HRESULT moveAllFrom(IModelObject*) override { return E_NOTIMPL; }
    HRESULT moveColoursFrom(IModelObject*) override { return E_NOTIMPL; }
    HRESULT moveTextureMapFrom(IModelObject*) override { return E_NOTIMPL; }
    HRESULT copyMeshFrom(IModelObject*) override { return E_NOTIMPL; }
    HRESULT copyColoursFrom(IModelObject*) override { return E_NOTIMPL; }
    HRESULT copyTextureMapFrom(IModelObject*) override { return E_NOTIMPL; }
    HRESULT removeMesh() override { return E_NOTIMPL; }
    HRESULT removeColours() override { return E_NOTIMPL; }
    HRESULT removeTextureMap() override { return E_NOTIMPL; }

    HRESULT init(std::int32_t kind, const PartBox& nominalBox, const double translation[3]);
    ~ModelPartRecord() override;

private:
    GUID id_{};
    ModelPartInfo info_{};
    Holder<IPartMesh> mesh_;
    Holder<IPartVertexColours> colours_;
    Holder<IPartTextureMap> textureMap_;
};

// A new record with a new identifier; out receives its IModelObject.
HRESULT createModelPartRecord(IModelObject** out, std::int32_t kind, const PartBox& nominalBox,
                              const double translation[3]);

} // namespace vm
