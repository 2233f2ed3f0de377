// ModelObject: one stored part of a model: an identifier, a record of
// counts, memory sizes, boxes, origin and part index, and up to three
// disk-cache entries under the part's key: the mesh (0x3003), the vertex
// colours (0x3005) and the texture map (0x3006). Its 'HPM\0' block (the
// record only) is written in version 5 and read in versions 3 to 5.
//
// Entries are written under a scratch key and renamed over their own, so a
// failed store or copy leaves the old entry and the record as they were.
// The object answers IGuidValue with its key text and so serves as the key
// of its own entries.
#pragma once

#include "applications/core/text/guid_value.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kModelObjectTag = 0x004D5048; // 'H', 'P', 'M', 0
inline constexpr std::uint32_t kModelObjectVersion = 5;
// A count that is not known until the mesh is looked at.
inline constexpr std::uint32_t kUnknownCount = 0xFFFFFFFFu;

struct ModelPartInfo {
    std::uint8_t hasMesh;
    std::uint8_t hasTextureMap;
    std::uint8_t hasColours;
    std::uint8_t reserved;
    std::uint32_t triangleCount;
    std::uint32_t triangleSlack;
    std::uint32_t vertexCount;
    std::uint32_t boundaryVertexCount;
    std::uint32_t vertexSlack;
    std::uint64_t meshMemoryBytes;
    std::uint64_t colourMemoryBytes;
    std::uint64_t textureMapMemoryBytes;
    Float4 partBoxMin;
    Float4 partBoxMax;
    Float4 boundsMin;
    Float4 boundsMax;
    double origin[3];
    std::int32_t partIndex;
    std::uint32_t reserved2;
};
static_assert(sizeof(ModelPartInfo) == 144);
static_assert(offsetof(ModelPartInfo, triangleCount) == 4 && offsetof(ModelPartInfo, vertexSlack) == 20);
static_assert(offsetof(ModelPartInfo, meshMemoryBytes) == 24 && offsetof(ModelPartInfo, textureMapMemoryBytes) == 40);
static_assert(offsetof(ModelPartInfo, partBoxMin) == 48 && offsetof(ModelPartInfo, boundsMin) == 80);
static_assert(offsetof(ModelPartInfo, boundsMax) == 96 && offsetof(ModelPartInfo, origin) == 112);
static_assert(offsetof(ModelPartInfo, partIndex) == 136 && offsetof(ModelPartInfo, reserved2) == 140);

// A box as two corners of four floats.
struct PartBox {
    Float4 min;
    Float4 max;
};
static_assert(sizeof(PartBox) == 32);

// Reading a part. Model objects and model part records answer it.
struct IModelObject : IUnknown {
    static constexpr IID IID_ = makeGuid("5C455864-FE75-4971-8B86-49C3FE8CA73F");
    virtual HRESULT getKeyText(char16_t* buffer, std::uint64_t size) = 0;
    virtual GUID getModelId() = 0;
    // Null out and S_OK when there is no mesh. kPartEntryUndecodable when
    // the entry exists but cannot be read.
    virtual HRESULT loadMeshShape(IPartMesh** out) = 0;
    virtual HRESULT loadMesh(IPartMesh** out) = 0;
    virtual HRESULT loadColours(IPartVertexColours** out) = 0;
    virtual HRESULT loadTextureMap(IPartTextureMap** out) = 0;
    virtual HRESULT loadTextureMapAgain(IPartTextureMap** out) = 0;
    // 16 zero bytes without a texture map.
    virtual HRESULT getTextureMapHeader(TextureMapLayout* out) = 0;
    virtual const ModelPartInfo* getPartInfo() = 0;
    virtual std::uint32_t getVertexCount() = 0;
    virtual std::uint8_t hasMesh() = 0;
    virtual std::uint8_t hasTextureMap() = 0;
    virtual std::uint8_t hasColours() = 0;
    virtual void getOrigin(double out[3]) = 0;
    virtual void getPartBox(PartBox* out) = 0;
    // The bounds, or the part box while they are empty.
    virtual void getBounds(PartBox* out) = 0;
    virtual std::int32_t getPartIndex() = 0;
    virtual HRESULT writeModelObject(IStream* stream) = 0;
};

// Filling a part.
struct IModelPart : IUnknown {
    static constexpr IID IID_ = makeGuid("6C8016CB-4973-416C-AED9-CB078F15FFE6");
    virtual HRESULT getStore(IFileDiskCache** out) = 0;
    virtual HRESULT setModelId(const GUID& id) = 0;
    virtual HRESULT setPartIndex(std::int32_t index) = 0;
    virtual HRESULT storeMesh(const PartBox& bounds, IPartMesh* mesh) = 0;
    virtual HRESULT storeColours(IPartVertexColours* colours) = 0;
    virtual HRESULT storeTextureMap(IPartTextureMap* map) = 0;
    virtual HRESULT moveAllFrom(IModelObject* other) = 0;
    virtual HRESULT moveColoursFrom(IModelObject* other) = 0;
    virtual HRESULT moveTextureMapFrom(IModelObject* other) = 0;
    virtual HRESULT copyMeshFrom(IModelObject* other) = 0;
    virtual HRESULT copyColoursFrom(IModelObject* other) = 0;
    virtual HRESULT copyTextureMapFrom(IModelObject* other) = 0;
    virtual HRESULT removeMesh() = 0;
    virtual HRESULT removeColours() = 0;
    virtual HRESULT removeTextureMap() = 0;
};

class ModelObject final : public ComObject<ModelObject, IModelObject, IModelPart, IStoreBinding, IGuidValue> {
public:
    HRESULT getKeyText(char16_t* buffer, std::uint64_t size) override;
    GUID getModelId() override { return id_; }
    HRESULT loadMeshShape(IPartMesh** out) override;
    HRESULT loadMesh(IPartMesh** out) override;
    HRESULT loadColours(IPartVertexColours** out) override;
    HRESULT loadTextureMap(IPartTextureMap** out) override;
    HRESULT loadTextureMapAgain(IPartTextureMap** out) override { return loadTextureMap(out); }
    HRESULT getTextureMapHeader(TextureMapLayout* out) override;
    const ModelPartInfo* getPartInfo() override;
    std::uint32_t getVertexCount() override { return info_.vertexCount; }
    std::uint8_t hasMesh() override { return info_.hasMesh; }
    std::uint8_t hasTextureMap() override { return info_.hasTextureMap; }
    std::uint8_t hasColours() override { return info_.hasColours; }
    void getOrigin(double out[3]) override;
    void getPartBox(PartBox* out) override;
    void getBounds(PartBox* out) override;
    std::int32_t getPartIndex() override { return info_.partIndex; }
    HRESULT writeModelObject(IStream* stream) override;

    HRESULT getStore(IFileDiskCache** out) override { return store_.copyTo(out); }
    HRESULT setModelId(const GUID& id) override
    {
        id_ = id;
        return S_OK;
    }
    HRESULT setPartIndex(std::int32_t index) override
    {
        info_.partIndex = index;
        return S_OK;
    }
    HRESULT storeMesh(const PartBox& bounds, IPartMesh* mesh) override;
    HRESULT storeColours(IPartVertexColours* colours) override;
    HRESULT storeTextureMap(IPartTextureMap* map) override;
    HRESULT moveAllFrom(IModelObject* other) override;
    HRESULT moveColoursFrom(IModelObject* other) override;
    HRESULT moveTextureMapFrom(IModelObject* other) override;
    HRESULT copyMeshFrom(IModelObject* other) override;
    HRESULT copyColoursFrom(IModelObject* other) override;
    HRESULT copyTextureMapFrom(IModelObject* other) override;
    HRESULT removeMesh() override;
    HRESULT removeColours() override;
    HRESULT removeTextureMap() override;

    HRESULT setStore(IFileDiskCache* store) override
    {
        store_.retain(store);
        return S_OK;
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override { return getKeyText(buffer, size); }

    HRESULT init(std::int32_t partIndex, const PartBox& partBox, const double origin[3], IFileDiskCache* store);
    HRESULT read(const GUID& id, IStream* stream, IFileDiskCache* store);
    ModelPartInfo& info() { return info_; }

private:
    HRESULT openEntry(std::uint32_t code, IStream** out);
    HRESULT sameStore(IModelObject* other, ModelObject** otherObject);
    HRESULT moveEntry(std::uint32_t code, ModelObject* other);
    HRESULT copyEntry(std::uint32_t code, ModelObject* other);
    // Moves entry `code` when `from` has it (its flag set), then carries the
    // flag and byte size over and clears them on `from`.
    HRESULT moveFlaggedEntry(std::uint32_t code, ModelObject* from, std::uint8_t ModelPartInfo::*flag,
                             std::uint64_t ModelPartInfo::*bytes);
    HRESULT readBlock(IStream* stream);

    GUID id_{};
    ModelPartInfo info_{};
    Holder<IFileDiskCache> store_;
    Holder<IGuidValue> key_;
};

// A new part with a new identifier and an empty record.
HRESULT createModelObject(std::int32_t partIndex, const PartBox& partBox, const double origin[3],
                          IFileDiskCache* store, IModelObject** out);
// A part read from an 'HPM\0' block with the identifier given.
HRESULT loadModelObject(const GUID& id, IStream* stream, IFileDiskCache* store, IModelObject** out);

} // namespace vm
