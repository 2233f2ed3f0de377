/*
 * Turns a part mesh into a list of atlas pages. Build measures the mesh, has a block set planned
 * over that box, then pulls the blocks from the set one at a time and wraps each in a new model
 * object together with the block's cell and camera records. A page forwards the model object calls
 * to the object it holds and answers for the cell and records itself. The two factory functions
 * clear the out pointer and pass their arguments on to the matching init, which has to succeed
 * before the other methods are used.
 */
#include "applications/texturing/atlas/atlas_page.h"

#include "applications/mesh/blocks/part_mesh_arrays.h"

#include <cfloat>
#include <cmath>

namespace vm {

namespace {

class AtlasPage final : public ComObject<AtlasPage, IAtlasPage> {
public:
    // The forwarding calls use entity_ without a check; they rely on init having refused a null
    // entity.
    HRESULT getKeyText(char16_t* buffer, std::uint64_t size) override { return entity_->getKeyText(buffer, size); }
    GUID getModelId() override { return entity_->getModelId(); }
    HRESULT loadMeshShape(IPartMesh** out) override { return entity_->loadMeshShape(out); }
    HRESULT loadMesh(IPartMesh** out) override { return entity_->loadMesh(out); }
    HRESULT loadColours(IPartVertexColours** out) override { return entity_->loadColours(out); }
    HRESULT loadTextureMap(IPartTextureMap** out) override { return entity_->loadTextureMap(out); }
    HRESULT loadTextureMapAgain(IPartTextureMap** out) override { return entity_->loadTextureMapAgain(out); }
    HRESULT getTextureMapHeader(TextureMapLayout* out) override { return entity_->getTextureMapHeader(out); }
    const ModelPartInfo* getPartInfo() override { return entity_->getPartInfo(); }
    std::uint32_t getVertexCount() override { return entity_->getVertexCount(); }
    std::uint8_t hasMesh() override { return entity_->hasMesh(); }
    std::uint8_t hasTextureMap() override { return entity_->hasTextureMap(); }
    std::uint8_t hasColours() override { return entity_->hasColours(); }
    void getOrigin(double out[3]) override { entity_->getOrigin(out); }
    void getPartBox(PartBox* out) override { entity_->getPartBox(out); }
    void getBounds(PartBox* out) override { entity_->getBounds(out); }
    std::int32_t getPartIndex() override { return entity_->getPartIndex(); }
    // A page is not written as a model object of its own.
    HRESULT writeModelObject(IStream*) override { return E_NOTIMPL; }

    Box GetPageBox() override { return box_; }
    // The pointer leads into the page's own buffer, so a caller may use it only while it holds the
    // page. Entries past the returned count may still exist after a truncation and must not be
    // read.
    HRESULT GetWindowRecords(std::uint32_t* count, const ImageWindowRecord** records) override
    {
        if (!count || !records)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(count_);
        *records = windows_.data();
        return S_OK;
    }
    // Only count_ drops; the buffer is neither moved nor shrunk, so pointers handed out earlier
    // stay good. With 5 records, n = 2 keeps the first two, while n = 5 gives E_FAIL. A shortened
    // list cannot be lengthened again.
    HRESULT TruncateWindowRecords(std::uint32_t n) override
    {
        if (n >= count_)
            return E_FAIL;
        count_ = n;
        return S_OK;
    }

    HRESULT init(IModelObject* entity, const Box& box, std::uint32_t recordCount, const ImageWindowRecord* records)
    {
        if (!entity)
            return E_POINTER;
        box_ = box;
        entity_.retain(entity);
        // count_ follows only once the records are stored, so a failure here leaves it at 0.
        VM_RETURN_IF_FAILED(setRecordArray(windows_, records, recordCount));
        count_ = recordCount;
        return S_OK;
    }

private:
    Box box_{};
    Holder<IModelObject> entity_;
    CountedBuffer<ImageWindowRecord> windows_;
    std::uint64_t count_ = 0; // may be below the buffer's size after a truncation
};

class AtlasPageList final : public ComObject<AtlasPageList, IAtlasPageList> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(pages.size()); }
    HRESULT GetPage(std::uint32_t index, IAtlasPage** out) override
    {
        if (index >= pages.size())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        // The caller gets a reference of its own and must release it; the list keeps the one it
        // has.
        pages[index]->AddRef();
        *out = pages[index];
        return S_OK;
    }

    InterfaceArray<IAtlasPage> pages;
};

class AtlasBuilder final : public ComObject<AtlasBuilder, IAtlasBuilder> {
public:
    HRESULT Build(IAtlasPageList** out) override;

    HRESULT init(const AtlasParameters& params, IUnknown* model, IImageDepthRanges* cameras, const TexturePlanUv* uv)
    {
        if (!model || !cameras)
            return E_INVALIDARG;
        // A copy: Build overwrites the box in it, so the box passed in has no effect and the
        // caller's structure is not updated.
        params_ = params;
        model_.retain(model);
        cameras_.retain(cameras);
        uv_ = uv;
        return S_OK;
    }

    ~AtlasBuilder() override
    {
        model_.reset();
        cameras_.reset();
    }

private:
    AtlasParameters params_{};
    Holder<IImageDepthRanges> cameras_;
    Holder<IUnknown> model_;
    // Borrowed, not reference counted, unlike the model and the cameras.
    const TexturePlanUv* uv_ = nullptr;
};

HRESULT modelBoundingBox(IUnknown* model, Box& box)
{
    MeshDescription d;
    VM_RETURN_IF_FAILED(readPartMeshArrays(model, d));
    // The box starts inside out so that the first vertex sets both corners. fmin and fmax ignore a
    // NaN operand, so a NaN coordinate does not spoil the box. A mesh without vertices succeeds
    // and returns the inverted box.
    box = {{FLT_MAX, FLT_MAX, FLT_MAX, 1.0f}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1.0f}};
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
        const Float4& p = d.positions[v];
        box.min = {std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z), 1.0f};
        box.max = {std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z), 1.0f};
    }
    return S_OK;
}

HRESULT AtlasBuilder::Build(IAtlasPageList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VM_RETURN_IF_FAILED(modelBoundingBox(model_.get(), params_.box));
    // The set has to stay alive through the whole loop, because the record pointers from Next
    // belong to it.
    Holder<IAtlasBlockSet> set;
    VM_RETURN_IF_FAILED(createAtlasBlockSet(set.put(), params_.countSelection, params_.gutter, params_.blocks,
                                            params_.box, model_.get(), cameras_.get(), uv_));
    Holder<AtlasPageList> list = Holder<AtlasPageList>::adopt(new (std::nothrow) AtlasPageList());
    if (!list)
        return E_OUTOFMEMORY;
    list->AddRef();
    // One origin serves the objects of all blocks; a mesh that reports none gets the zero origin.
    const double* origin = partMeshOrigin(model_.get());
    const double zero[3] = {0, 0, 0};
    for (;;) {
        std::uint32_t index = 0, recordCount = 0;
        Box cell, expanded;
        Holder<ITaggedPartMesh> subMesh;
        const ImageWindowRecord* records = nullptr;
        const HRESULT hr = set->Next(&index, &cell, &expanded, subMesh.put(), &recordCount, &records);
        // S_FALSE is a success code and passes this check, so the end of the blocks needs its own
        // test below.
        VM_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE)
            break;
        const PartBox box{{cell.min.x, cell.min.y, cell.min.z, cell.min.w},
                          {cell.max.x, cell.max.y, cell.max.z, cell.max.w}};
        Holder<IModelObject> entity;
        VM_RETURN_IF_FAILED(
            createModelObject(static_cast<std::int32_t>(index), box, origin ? origin : zero, nullptr, entity.put()));
        Holder<IAtlasPage> page;
        VM_RETURN_IF_FAILED(createAtlasPage(page.put(), entity.get(), cell, recordCount, records));
        // Pages are pushed in the order Next returns blocks. If this or an earlier step fails, the
        // holder drops the partial list and the out pointer stays null.
        VM_RETURN_IF_FAILED(list->pages.push(page));
    }
    *out = list.detach();
    return S_OK;
}

} // namespace

HRESULT createAtlasPage(IAtlasPage** out, IModelObject* entity, const Box& box, std::uint32_t recordCount,
                        const ImageWindowRecord* records)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IAtlasPage, AtlasPage>(out, entity, box, recordCount, records);
}

HRESULT createAtlasBuilder(IAtlasBuilder** out, const AtlasParameters& params, IUnknown* model,
                           IImageDepthRanges* cameras, const TexturePlanUv* uv)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IAtlasBuilder, AtlasBuilder>(out, params, model, cameras, uv);
}

} // namespace vm
