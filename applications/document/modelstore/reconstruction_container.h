// Reconstruction: a model: a 264-byte header (component, identifier,
// counts, reconstruction region, the component's similarity transform, the
// part tree's root), the calculation record, the ordered model objects, the
// part tree over their boxes and the texture page table, with the disk
// cache their entries live in. Its 'DHM\0' block is written in version 14
// and read in versions 9 to 14.
//
// Readers check the part tree (every child above its node and below the
// node count, so that no descent can loop) and recount the parts' totals
// instead of trusting the stored header. Pages of old blocks are collected
// into the page table on first use, and each part's texture map is stored
// back with its pages numbered where they landed.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/entities/entity.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/texture_page_table.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vm {

inline constexpr std::uint32_t kReconstructionBlockTag = 0x004D4844; // 'D', 'H', 'M', 0
inline constexpr std::uint32_t kReconstructionBlockVersion = 14;
inline constexpr std::uint32_t kOldestReconstructionVersion = 9;
// treeRoot when the tree must be rebuilt; -1 when there is none.
inline constexpr std::int32_t kPartTreeStale = 0x7FFFFFFF;
inline constexpr std::int32_t kNoPartTree = -1;

struct ReconstructionRegionBox {
    double centre[3];
    float axes[9]; // one axis per row
    float halfExtents[3];
};
static_assert(sizeof(ReconstructionRegionBox) == 72);

struct ReconstructionHeader {
    GUID componentId;
    std::uint32_t qualityLevel;
    std::uint32_t depthMapQuality;
    std::uint32_t downscaleFactor;
    GUID id;
    std::uint32_t modelCount;
    std::uint8_t normalDetail;
    std::uint8_t hasRegion;
    std::uint8_t reserved[6];
    ReconstructionRegionBox region;
    std::uint32_t texturedModelCount;
    std::uint32_t colouredModelCount;
    std::uint64_t totalTriangles;
    std::uint64_t totalVertices;
    double transform[13]; // rotation (row-major), translation, scale
    std::int32_t treeRoot;
    std::uint32_t reserved2;
};
static_assert(sizeof(ReconstructionHeader) == 264);
static_assert(offsetof(ReconstructionHeader, qualityLevel) == 16 && offsetof(ReconstructionHeader, id) == 28);
static_assert(offsetof(ReconstructionHeader, modelCount) == 44 && offsetof(ReconstructionHeader, normalDetail) == 48);
static_assert(offsetof(ReconstructionHeader, region) == 56 &&
              offsetof(ReconstructionHeader, texturedModelCount) == 128);
static_assert(offsetof(ReconstructionHeader, totalTriangles) == 136 &&
              offsetof(ReconstructionHeader, transform) == 152);
static_assert(offsetof(ReconstructionHeader, treeRoot) == 256);

// The calculation's statistics, stored verbatim.
struct CalculationRecord {
    double durations[10];
    std::uint8_t unused[112];
};
static_assert(sizeof(CalculationRecord) == 192);

// A child ≥ 0 is a node; a negative child c is the leaf of part index ~c.
struct PartTreeNode {
    std::uint32_t axis;
    float split;
    std::int32_t below;
    std::int32_t above;
};
static_assert(sizeof(PartTreeNode) == 16);

struct IReconstruction : IUnknown {
    static constexpr IID IID_ = makeGuid("166696F0-5CDC-402B-84EB-6574AFB1FA45");
    virtual HRESULT getKeyText(char16_t* buffer, std::uint64_t size) = 0;
    virtual void getRegionRotation(double out[9]) = 0;
    // Column-major: its columns are the region's axes.
    virtual void getRegionRotationTransposed(double out[9]) = 0;
    virtual GUID getReconstructionId() = 0;
    virtual GUID getComponentId() = 0;
    virtual std::uint32_t getModelCount() = 0;
    virtual HRESULT getModel(std::uint32_t index, IModelObject** out) = 0;
    virtual HRESULT writeReconstruction(IStream* stream) = 0;
    virtual bool allModelsTextured() = 0;
    virtual bool allModelsColoured() = 0;
    virtual const ReconstructionHeader* getHeader() = 0;
    virtual const CalculationRecord* getCalculationRecord() = 0;
    // Null for an index past the parts.
    virtual const ModelPartInfo* getModelInfo(std::uint32_t index) = 0;
    virtual std::uint32_t getModelVertexCount(std::uint32_t index) = 0;
    virtual HRESULT getPartTree(const PartTreeNode** nodes, std::uint32_t* count, std::int32_t* root) = 0;
    // The nodes with leaves naming positions in the parts instead of part
    // indices. E_FAIL for a leaf that names no part.
    virtual HRESULT exportPartTree(PartTreeNode* buffer, std::uint32_t count, std::int32_t* root) = 0;
    virtual void getSimilarityTransform(double out[13]) = 0;
    virtual HRESULT getTexturePageTable(ITexturePageTable** out) = 0;
};

struct IModelData : IUnknown {
    static constexpr IID IID_ = makeGuid("8BC6C9B6-9735-4A31-ADA7-069507A30C1F");
    virtual HRESULT addModel(IModelObject* model) = 0;
    virtual HRESULT getStore(IFileDiskCache** out) = 0;
    virtual ReconstructionHeader* getHeaderForWrite() = 0;
    virtual HRESULT recountModels() = 0;
    virtual HRESULT buildPartTree() = 0;
    virtual HRESULT setPartTree(std::uint32_t count, const PartTreeNode* nodes, std::int32_t root) = 0;
    virtual HRESULT computeRotatedBounds(IPartMesh* mesh, PartBox* out) = 0;
    virtual HRESULT setTexturePageTable(ITexturePageTable* table) = 0;
};

class Reconstruction final : public ComObject<Reconstruction, IReconstruction, IModelData, IEntity, IGuidValue> {
public:
    HRESULT getKeyText(char16_t* buffer, std::uint64_t size) override;
    void getRegionRotation(double out[9]) override;
    void getRegionRotationTransposed(double out[9]) override;
    GUID getReconstructionId() override { return header_.id; }
    GUID getComponentId() override { return header_.componentId; }
    std::uint32_t getModelCount() override { return header_.modelCount; }
    HRESULT getModel(std::uint32_t index, IModelObject** out) override;
    HRESULT writeReconstruction(IStream* stream) override;
    bool allModelsTextured() override
    {
        return header_.modelCount != 0 && header_.modelCount == header_.texturedModelCount;
    }
    bool allModelsColoured() override
    {
        return header_.modelCount != 0 && header_.modelCount == header_.colouredModelCount;
    }
    const ReconstructionHeader* getHeader() override { return &header_; }
    const CalculationRecord* getCalculationRecord() override { return &calculation_; }
    const ModelPartInfo* getModelInfo(std::uint32_t index) override;
    std::uint32_t getModelVertexCount(std::uint32_t index) override;
    HRESULT getPartTree(const PartTreeNode** nodes, std::uint32_t* count, std::int32_t* root) override;
    HRESULT exportPartTree(PartTreeNode* buffer, std::uint32_t count, std::int32_t* root) override;
    void getSimilarityTransform(double out[13]) override;
    HRESULT getTexturePageTable(ITexturePageTable** out) override;

    HRESULT addModel(IModelObject* model) override;
    HRESULT getStore(IFileDiskCache** out) override { return store_.copyTo(out); }
    ReconstructionHeader* getHeaderForWrite() override { return &header_; }
    HRESULT recountModels() override;
    HRESULT buildPartTree() override;
    HRESULT setPartTree(std::uint32_t count, const PartTreeNode* nodes, std::int32_t root) override;
    HRESULT computeRotatedBounds(IPartMesh* mesh, PartBox* out) override;
    HRESULT setTexturePageTable(ITexturePageTable* table) override;

    const GUID* GetTypeId() override { return &IReconstruction::IID_; }
    const char* GetTypeName() override { return "model"; }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override { return getKeyText(buffer, size); }

    HRESULT initReconstruction();
    // A new identifier, its key and an empty page table on `store`.
    HRESULT startNew(IFileDiskCache* store);
    // S_FALSE for a version-9 block.
    HRESULT read(IStream* stream, IFileDiskCache* store);
    CalculationRecord& calculation() { return calculation_; }

private:
    HRESULT makeKey();
    HRESULT newPageTable();
    HRESULT readParts(IStream* stream, bool sumTotals);
    HRESULT checkPartTree() const;
    HRESULT collectTexturePages();
    void countModel(const ModelPartInfo& info);

    ReconstructionHeader header_{};
    CalculationRecord calculation_{};
    InterfaceArray<IModelObject> models_;
    CountedBuffer<PartTreeNode> treeNodes_;
    Holder<IGuidValue> key_;
    Holder<ITexturePageTable> pages_;
    std::mutex lock_;
    bool initialised_ = false;
    Holder<IFileDiskCache> store_;
    bool pagesNeedCollecting_ = false;
};

// The store of any model: E_INVALIDARG for a null model, the query's
// failure when it is not one.
HRESULT queryMeshInterfaceAndCall(IUnknown* model, IFileDiskCache** out);
// The interface without a reference kept; null when not answered.
IModelData* queryModelData(IUnknown* object);
IModelPart* queryModelPart(IUnknown* object);

// The model of a calculation is made by the engine from its inputs
// (initReconstruction, the header filled, startNew).
// A new, empty model with the source's component, region, quality words,
// transform and calculation record, on the source's store.
HRESULT createReconstructionFromModel(IUnknown* source, IReconstruction** out);
HRESULT createReconstructionForImport(IFileDiskCache* store, IReconstruction** out);
// Reads a 'DHM\0' block (any version from 9 on; S_OK for all of them).
// kReconstructionBlockUnknown for another tag or version; E_INVALIDARG for
// a part tree that could loop, a page count above 2^24 or counts past the
// stream; E_FAIL for a short stream.
HRESULT loadReconstruction(IStream* stream, IFileDiskCache* store, IReconstruction** out);

} // namespace vm
