/*
 * Carries one model part from its stored mesh and texture coordinates to texture blocks that are
 * ready for texturing. Opening the part gathers its inputs, loading builds the atlas map and the
 * block plan, and preparing for the model scores and orders the cameras of the planned blocks; the
 * steps must run in that order, because each reads what the one before left in the part.
 * prepareBlock then crops the mesh and map to one block's box and samples its texels, writing to
 * its output and locals but to no member. The loader and split job objects here are the shared
 * inputs that the loading step calls.
 */
#include "applications/texturing/records/texturing_part.h"

#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/box_crop_cut.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/records/block_camera_order.h"
#include "applications/texturing/records/part_camera_scores.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// Builds atlas maps from the texture coordinates stored in the model. It holds a reference to the
// model, so the loader may outlive the caller's own.
class ModelLabelMapLoader final : public ComObject<ModelLabelMapLoader, IPartLabelMapLoader> {
public:
    HRESULT init(IReconstruction* model, std::uint32_t pageCount)
    {
        model_ = Holder<IReconstruction>(model);
        pageCount_ = pageCount;
        return S_OK;
    }

    // The geometry argument is ignored: the part index alone selects the coordinates, so it must
    // be the index the caller's mesh came from.
    HRESULT createPartLabelMap(IPartMesh*, std::uint32_t partIndex, IUvMap** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (partIndex >= model_->getModelCount())
            return E_INVALIDARG;
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model_->getModel(partIndex, part.put()));
        if (!part)
            return E_UNEXPECTED;
        Holder<IPartTextureMap> coordinates;
        VM_RETURN_IF_FAILED(part->loadTextureMap(coordinates.put()));
        if (!coordinates)
            return E_INVALIDARG;
        return buildAtlasLabelMap(out, pageCount_, coordinates.get());
    }

    std::uint32_t pageCount() override { return pageCount_; }

private:
    Holder<IReconstruction> model_;
    std::uint32_t pageCount_ = 0;
};

// Keeps its own copy of the job. job() returns a reference to that copy, so a change made through
// it is seen by everyone who holds this object.
class BlockSplitJobObject final : public ComObject<BlockSplitJobObject, IBlockSplitJobObject> {
public:
    HRESULT init(const BlockSplitJob& job)
    {
        job_ = job;
        return S_OK;
    }
    BlockSplitJob& job() override { return job_; }

private:
    BlockSplitJob job_;
};

// Gives an empty holder both for a null object and for one without the interface. The query's
// result is dropped, so callers must test the holder, and must look at the original pointer if
// they need to tell the two cases apart.
template <class I>
Holder<I> queryHeld(IUnknown* object)
{
    Holder<I> held;
    if (object)
        (void)object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(held.put()));
    return held;
}

// The downcast is unchecked: it relies on the tagged mesh being a TaggedPartMesh. The pointer
// returned is not a new reference, so the caller must take its own before the tagged mesh goes
// away.
IPartMesh* plainMesh(ITaggedPartMesh* tagged)
{
    return tagged ? static_cast<TaggedPartMesh*>(tagged)->mesh() : nullptr;
}

// The cropped map's charts as texel blocks.
HRESULT chartLayout(IUvMap* map, ITexelBlockLayout** out)
{
    Holder<ITwoArrayRecord> charts;
    VM_RETURN_IF_FAILED(listLabelMapCharts(map, charts.put()));
    std::uint64_t listCount = 0, chartCount = 0;
    std::uint32_t* list = nullptr;
    std::uint64_t* ranges = nullptr;
    VM_RETURN_IF_FAILED(charts->GetArray32(&listCount, &list));
    VM_RETURN_IF_FAILED(charts->GetArray64(&chartCount, &ranges));
    // The layout takes 32-bit counts, so larger lists are refused here before the casts below
    // could shorten them.
    if (listCount > UINT32_MAX || chartCount > UINT32_MAX)
        return E_INVALIDARG;
    CountedBuffer<TexelBlockSpan> spans;
    VM_RETURN_IF_FAILED(spans.reallocate(chartCount));
    // A range packs two 32-bit values, the span's first field in the low half: 0x0000000300000005
    // becomes {5, 3}.
    for (std::uint64_t c = 0; c < chartCount; ++c)
        spans[c] = {static_cast<std::uint32_t>(ranges[c] & 0xFFFFFFFFu), static_cast<std::uint32_t>(ranges[c] >> 32)};
    return createTexelBlockLayout(out, spans.data(), static_cast<std::uint32_t>(chartCount), list,
                                  static_cast<std::uint32_t>(listCount));
}

// One part's state across loading, preparation and block cropping. The members set by init stay
// fixed afterwards, while the map, plan, selection and block order are replaced when their step is
// run again.
class ModelTexturingPart final : public ComObject<ModelTexturingPart, ITexturingPart, ITexturingPartState> {
public:
    HRESULT init(std::uint32_t index, const TexturingPassContext& context)
    {
        perPartValue_ = static_cast<std::uint32_t>(context.budget.passLimit & 0xFFFFFFFFu);
        team_ = context.team;
        index_ = index;
        cameraCount_ = static_cast<std::uint32_t>(context.cameras.size());
        // This is a bare pointer into the context's camera array, so that array must stay alive
        // and must not be resized until the part has been prepared.
        cameraRecords_ = context.cameras.data();
        partInput_ = context.partInput;
        // Observations may be absent, but an object that lacks the interface is an error. The
        // loader and job queried below are not checked until loadTexturingPart needs them.
        observations_ = queryHeld<ICameraObservationSource>(context.observations.get());
        if (context.observations && !observations_)
            return E_NOINTERFACE;
        imageCacheBytes_ = context.budget.imageCacheBytes;
        model_ = context.model;
        loader_ = queryHeld<IPartLabelMapLoader>(context.partLoader.get());
        job_ = queryHeld<IBlockSplitJobObject>(context.blockJob.get());
        Holder<ITexturePageSet> pages = queryHeld<ITexturePageSet>(context.atlas.get());
        if (!model_ || !pages)
            return E_INVALIDARG;
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model_->getModel(index, part.put()));
        if (!part)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(part->loadMesh(geometry_.put()));
        if (!geometry_)
            return E_UNEXPECTED;
        cameras_ = context.cameraSet;
        pageSide_ = pages->textureSide();
        pageCount_ = pages->textureCount();
        Float4* positions = nullptr;
        std::uint32_t count = 0;
        // The positions themselves are not kept; the call is made for the vertex count, and its
        // result becomes the result of init.
        const HRESULT hr = geometry_->getPositions(&positions, &count);
        vertexCount_ = count;
        return hr;
    }

    std::uint64_t estimatePartMemory() override
    {
        // The map's share is zero until loadTexturingPart has succeeded in creating it, so the
        // estimate can grow between calls.
        return 3 * queryByteSize(geometry_.get()) + (labelMap_ ? labelMap_->GetByteSize() : 0);
    }

    HRESULT loadTexturingPart() override
    {
        if (!loader_ || !job_)
            return E_INVALIDARG;
        // Dropping the old map first means that a failed reload leaves none, and prepareBlock then
        // answers E_INVALIDARG instead of cropping with the earlier map.
        labelMap_.reset();
        VM_RETURN_IF_FAILED(loader_->createPartLabelMap(geometry_.get(), index_, labelMap_.put()));
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model_->getModel(index_, part.put()));
        if (!part)
            return E_UNEXPECTED;
        PartBox box{};
        part->getPartBox(&box);
        plan_ = BlockSplitResult{};
        return runBlockSplitJob(job_->job(), geometry_.get(), nullptr, labelMap_.get(), pageSide_, loader_->pageCount(),
                                0, plan_);
    }

    HRESULT prepareTexturingPartForModel() override
    {
        // Without a block model there is nothing to score and n is 0. The cast through int32 makes
        // a count such as 0x80000000 negative, so the next test rejects it.
        const std::int64_t n = plan_.blocks ? std::int64_t{static_cast<std::int32_t>(plan_.pages.size())} : 0;
        if (n < 0 || std::uint64_t(n) > INT64_MAX / sizeof(BlockCameraState))
            return E_INVALIDARG;
        BlockCameraState* states = new (std::nothrow) BlockCameraState[static_cast<std::size_t>(n ? n : 1)];
        if (!states)
            return E_OUTOFMEMORY;
        // The states are a raw array, so from here on failures are carried in result instead of
        // returning early; otherwise the delete at the end would be skipped. Each task writes its
        // own element, which lets the blocks run in parallel.
        HRESULT result = parallelFor(team_, std::uint64_t(n), 1, [&](std::uint64_t b, int) {
            return initBlockCameraState(states[b], plan_.pages, static_cast<std::uint32_t>(b));
        });
        CountedBuffer<std::uint32_t> kept;
        if (SUCCEEDED(result))
            result = kept.reallocateFilled(std::uint64_t(n), 0);
        // The blocks are scored one after another, each block's cameras on
        // the part's team.
        PassObservations observations;
        // The observations are read once for all blocks. The scoring frame keeps a pointer to
        // them, so they must outlive the scoring loop.
        if (SUCCEEDED(result) && n > 0)
            result = readPassObservations(observations_.get(), cameraCount_, observations);
        if (SUCCEEDED(result) && n > 0) {
            BlockScoringFrame frame;
            frame.cameras = cameraRecords_;
            frame.cameraCount = cameraCount_;
            frame.observations = &observations;
            frame.team = team_;
            model_->getRegionRotation(frame.boxFrame);
            const double* origin = geometry_->getOrigin();
            std::copy(origin, origin + 3, frame.origin);
            for (std::int64_t b = 0; SUCCEEDED(result) && b < n; ++b)
                result = scoreBlockCameras(frame, states[b].page.get(), states[b].scores);
        }
        // Ordering reads the scores, so it must wait until scoring has finished for every block.
        // Each task stores its kept count in its own slot of kept.
        if (SUCCEEDED(result))
            result = parallelFor(team_, std::uint64_t(n), 1, [&](std::uint64_t b, int) {
                return orderBlockCameras(states[b].page.get(), states[b].scores.data(), perPartValue_, &kept[b]);
            });
        if (SUCCEEDED(result))
            result = initPartCameraSelection(std::move(kept));
        // The block order starts as the identity, so three pages give 0, 1, 2.
        if (SUCCEEDED(result)) {
            const std::uint64_t m = plan_.pages.size();
            result = blockOrder_.reallocate(m);
            for (std::uint64_t j = 0; SUCCEEDED(result) && j < m; ++j)
                blockOrder_[j] = static_cast<std::uint32_t>(j);
        }
        // This drops the preparation's page references, last block first, on success and failure
        // alike; the plan keeps its own.
        for (std::int64_t b = n; b-- > 0;)
            states[b].page.reset();
        delete[] states;
        return result;
    }

    HRESULT prepareBlock(std::uint32_t block, PreparedTextureBlock& out) override
    {
        // The map test catches a call made before the part was loaded, or after a load that could
        // not create the map.
        if (block >= plan_.pages.size() || !labelMap_)
            return E_INVALIDARG;
        IAtlasPage* page = plan_.pages[block];
        VM_RETURN_IF_FAILED(page->GetWindowRecords(&out.footprintCount, &out.footprints));
        const Box box = page->GetPageBox();
        out.boxMin[0] = box.min.x, out.boxMin[1] = box.min.y, out.boxMin[2] = box.min.z, out.boxMin[3] = box.min.w;
        out.boxMax[0] = box.max.x, out.boxMax[1] = box.max.y, out.boxMax[2] = box.max.z, out.boxMax[3] = box.max.w;
        // The same nine values go to the crop and to the caller, so later tests of points against
        // the box use the axes the mesh was cut in.
        model_->getRegionRotation(out.frame);
        Matrix3 orientation{};
        std::memcpy(orientation.m, out.frame, sizeof out.frame);

        UvPoint* points = nullptr;
        UvTriangle* corners = nullptr;
        CutUvInput uv{};
        VM_RETURN_IF_FAILED(labelMap_->GetUvPoints(&uv.uvCount, &points));
        std::uint32_t triangleCount = 0;
        VM_RETURN_IF_FAILED(labelMap_->GetUvTriangles(&triangleCount, &corners));
        // The arrays are passed to the crop by reinterpreting them, not by copying. The assertion
        // checks sizes only, so the field order of the paired types must be kept the same by hand.
        static_assert(sizeof(UvPoint) == sizeof(TextureUv) && sizeof(UvTriangle) == 3 * sizeof(std::uint32_t));
        uv.uvs = reinterpret_cast<const TextureUv*>(points);
        uv.faces = reinterpret_cast<const std::uint32_t*>(corners);
        Holder<ITaggedPartMesh> cropped;
        CutUvMap croppedUv;
        VM_RETURN_IF_FAILED(cropPartMeshToBox(&orientation, box, geometry_.get(), &uv, cropped.put(), &croppedUv));
        Holder<IUvMap> map;
        // The new map is created with exactly the cropped counts, which is what makes the two
        // copies below fit.
        VM_RETURN_IF_FAILED(createUvMap(map.put(), croppedUv.uvs.size(), croppedUv.triangles.size()));
        UvPoint* toPoints = nullptr;
        UvTriangle* toTriangles = nullptr;
        VM_RETURN_IF_FAILED(map->GetUvPoints(nullptr, &toPoints));
        VM_RETURN_IF_FAILED(map->GetUvTriangles(nullptr, &toTriangles));
        // An empty array may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (croppedUv.uvs.size())
            std::memcpy(toPoints, croppedUv.uvs.data(), croppedUv.uvs.size() * sizeof(UvPoint));
        if (croppedUv.triangles.size())
            std::memcpy(toTriangles, croppedUv.triangles.data(), croppedUv.triangles.size() * sizeof(UvTriangle));
        Holder<IPartMesh> mesh(plainMesh(cropped.get()));
        if (!mesh)
            return E_UNEXPECTED;
        Holder<ITexelSampleSet> texels;
        // A box that catches no triangles skips the chart listing and uses an empty layout, so the
        // caller still receives a sample set instead of a null one.
        if (croppedUv.triangles.size()) {
            Holder<ITexelBlockLayout> layout;
            VM_RETURN_IF_FAILED(chartLayout(map.get(), layout.put()));
            VM_RETURN_IF_FAILED(createTexelSampleSet(texels.put(), pageSide_, map.get(), layout.get(), mesh.get()));
        } else {
            Holder<ITexelBlockLayout> layout;
            VM_RETURN_IF_FAILED(createTexelBlockLayout(layout.put(), nullptr, 0, nullptr, 0));
            VM_RETURN_IF_FAILED(createTexelSampleSet(texels.put(), pageSide_, map.get(), layout.get(), mesh.get()));
        }
        // Mesh, map and texels are handed over only once everything has succeeded. The footprints,
        // box and frame were written earlier, so after a failure the output may be partly filled
        // and should not be used.
        out.mesh = std::move(mesh);
        out.uvMap = std::move(map);
        out.texels = std::move(texels);
        return S_OK;
    }

    std::uint32_t partBlockCount() override { return static_cast<std::uint32_t>(plan_.pages.size()); }
    std::uint32_t partConstant() override { return kTexturingPartConstant; }
    std::uint32_t vertexCount() override { return vertexCount_; }

    const PartCameraSelection& cameraSelection() override { return selection_; }
    const CountedBuffer<std::uint32_t>& blockOrder() override { return blockOrder_; }
    HRESULT blockPage(std::uint32_t block, IAtlasPage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (block >= plan_.pages.size())
            return E_INVALIDARG;
        // The holder's reference passes to the caller, who must release it.
        Holder<IAtlasPage> page(plan_.pages[block]);
        *out = page.detach();
        return S_OK;
    }

private:
    // Takes over the kept counts, leaving the caller's buffer moved from, and shares the camera
    // set and block model by reference.
    HRESULT initPartCameraSelection(CountedBuffer<std::uint32_t>&& kept)
    {
        selection_.imageCacheBytes = imageCacheBytes_;
        selection_.cameras = cameras_;
        selection_.blocks = plan_.blocks;
        selection_.keptCameras = std::move(kept);
        return S_OK;
    }

    // The limit handed to orderBlockCameras for each block of this part.
    std::uint32_t perPartValue_ = 0;
    ParallelTeam team_ = ParallelTeam::one();
    std::uint32_t index_ = 0;
    std::uint32_t cameraCount_ = 0;
    const TexturingCamera* cameraRecords_ = nullptr;
    Holder<IUnknown> partInput_;
    Holder<ICameraObservationSource> observations_;
    std::uint64_t imageCacheBytes_ = 0;
    Holder<IReconstruction> model_;
    Holder<IPartLabelMapLoader> loader_;
    Holder<IBlockSplitJobObject> job_;
    Holder<IImageDepthRanges> cameras_;
    Holder<IPartMesh> geometry_;
    Holder<IUvMap> labelMap_;
    // Replaced by loadTexturingPart and read by the later steps without a lock, so a reload must
    // not overlap prepareBlock calls on other threads.
    BlockSplitResult plan_;
    PartCameraSelection selection_;
    CountedBuffer<std::uint32_t> blockOrder_;
    std::uint32_t pageSide_ = 0;
    std::uint32_t pageCount_ = 0;
    std::uint32_t vertexCount_ = 0;
};

} // namespace

HRESULT createModelLabelMapLoader(IPartLabelMapLoader** out, IReconstruction* model, std::uint32_t pageCount)
{
    // The output is cleared before the model is checked, so a caller never sees a stale pointer
    // after E_INVALIDARG. With both arguments null the model's error is the one returned.
    if (out)
        *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    return createObject<IPartLabelMapLoader, ModelLabelMapLoader>(out, model, pageCount);
}

HRESULT createBlockSplitJobObject(IBlockSplitJobObject** out, const BlockSplitJob& job)
{
    if (out)
        *out = nullptr;
    return createObject<IBlockSplitJobObject, BlockSplitJobObject>(out, job);
}

HRESULT initBlockCameraState(BlockCameraState& state, const InterfaceArray<IAtlasPage>& pages, std::uint32_t block)
{
    if (block >= pages.size() || !pages[block])
        return E_INVALIDARG;
    // The state takes its own page reference. Only the candidate count is wanted here, so the
    // record pointer is discarded, and the scores stay empty until the block is scored.
    state.page = Holder<IAtlasPage>(pages[block]);
    const ImageWindowRecord* records = nullptr;
    return state.page->GetWindowRecords(&state.candidates, &records);
}

HRESULT openTexturingPart(ITexturingPart** out, std::uint32_t index, const TexturingPassContext& context)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITexturingPart, ModelTexturingPart>(out, index, context);
}

} // namespace vm
