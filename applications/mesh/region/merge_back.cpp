/*
 * Replaces the selected triangles of source parts with the processed region's geometry, one pool
 * job per affected part. runMergeBack pairs source and region parts by partIndex and queues the
 * jobs. Each job pins its source part, builds a reduced copy of it, pins the region part just for
 * the merge, and writes the merged mesh to the model processor with updatePart. The jobs hold
 * plain pointers to both processors, which therefore have to outlive them.
 */
#include "applications/mesh/region/merge_back.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/groups/merge_part_group.h"
#include "applications/mesh/region/region_crop.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vm {
namespace {

// The pinned part without its selected own triangles, as a new part of the
// same kind, region box and origin.
HRESULT cutSelectedTriangles(IModelObject* part, const ModelPartInfo& record, std::uint32_t index,
                             ITriangleSelectionParts* selection, bool textures, IModelObject** out)
{
    Holder<IModelObject> cut;
    PartBox box{record.partBoxMin, record.partBoxMax};
    VM_RETURN_IF_FAILED(createModelPartRecord(cut.put(), record.partIndex, box, record.origin));
    IModelPart* edit = queryModelPart(cut.get());
    if (!edit)
        return E_NOINTERFACE;
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    // A part without a mesh yields a record with no mesh stored, which merge() answers with
    // E_FAIL.
    if (mesh) {
        MeshTriangle* triangles = nullptr;
        TriangleLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &layout));
        const std::uint32_t slots = layout.words[0];
        // The own triangles come first in the array. The smaller of the two counts is taken, so
        // that neither the mesh nor the record is overrun: 120 in the layout and 100 in the record
        // give 100.
        const std::uint32_t own = std::min(layout.words[2], record.triangleCount);
        std::vector<std::uint8_t> remove;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // One flag per triangle slot, 1 meaning that the triangle goes. The selection row then
            // overwrites the first `own` flags.
            remove.assign(slots, 1);
            return S_OK;
        }));
        if (own)
            VM_RETURN_IF_FAILED(selection->getRow(index, own, remove.data()));
        // Slots after the own ones go whatever the selection says: with 12 slots and 9 own
        // triangles, slots 9, 10 and 11 are marked.
        for (std::uint32_t t = own; t < slots; ++t)
            remove[t] = 1;
        Holder<ITriangleRemovalMap> filter;
        // This one filter drives the mesh, the colours and the texture map, so that all three drop
        // the same elements and still match each other afterwards.
        VM_RETURN_IF_FAILED(createTriangleRemovalMap(filter.put(), kRegionMarkCut, mesh.get(), remove.data(), slots));
        Holder<IPartMesh> reduced;
        VM_RETURN_IF_FAILED(compactPartMesh(mesh.get(), filter.get(), reduced.put()));
        // The source's bounds still enclose the reduced mesh, since triangles are only taken away.
        // Tight bounds are computed after the merge.
        const PartBox bounds{record.boundsMin, record.boundsMax};
        VM_RETURN_IF_FAILED(edit->storeMesh(bounds, reduced.get()));
        if (part->hasColours()) {
            Holder<IPartVertexColours> source, colours;
            VM_RETURN_IF_FAILED(part->loadColours(source.put()));
            // Loading can succeed and still give no object; the cut part then simply has no
            // colours.
            if (source) {
                VM_RETURN_IF_FAILED(filterVertexColours(filter.get(), mesh.get(), source.get(), colours.put()));
                VM_RETURN_IF_FAILED(edit->storeColours(colours.get()));
            }
        }
        if (textures && part->hasTextureMap()) {
            Holder<IPartTextureMap> source, map;
            VM_RETURN_IF_FAILED(part->loadTextureMap(source.put()));
            if (source) {
                VM_RETURN_IF_FAILED(filterTextureMap(filter.get(), mesh.get(), source.get(), map.put()));
                VM_RETURN_IF_FAILED(edit->storeTextureMap(map.get()));
            }
        }
    }
    *out = cut.detach();
    return S_OK;
}

// Ends a pin and settles which result the caller sees. The part is unpinned only at a pin count of
// exactly 1; at 0 or 2 nothing is unpinned and kPartReleaseNotPinned stands in as the release
// result. A failed release replaces `hr`, otherwise `hr` passes through, so a failed merge is
// still reported after a good release.
HRESULT releasePinned(ModelProcessor& processor, std::uint32_t part, HRESULT hr)
{
    const HRESULT released = processor.residency->GetPinCount(part) == 1 ? unpinPart(processor, part)
                                                                         : kPartReleaseNotPinned;
    return FAILED(released) ? released : hr;
}

// Merges one source part with one region part. The selection is retained for the job's life, the
// processors are not.
class MergeBackJob final : public ComObject<MergeBackJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, ModelProcessor* model, ITriangleSelectionParts* selection,
                 std::uint32_t regionPart, ModelProcessor* region)
    {
        part_ = part;
        model_ = model;
        selection_.retain(selection);
        regionPart_ = regionPart;
        region_ = region;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // A part without selected triangles is neither pinned nor rewritten, but still counts
        // towards the progress.
        if (selection_->rowSelectedCount(part_) > 0) {
            HRESULT hr = S_OK;
            {
                // The inner block drops the job's reference to the part before the pin is given up
                // below.
                Holder<IModelObject> part;
                hr = pinPart(*model_, part_, part.put());
                if (SUCCEEDED(hr))
                    hr = merge(part.get());
            }
            VM_RETURN_IF_FAILED(releasePinned(*model_, part_, hr));
        }
        return reportPartDone(*model_);
    }

private:
    // Runs while the source part is pinned by Invoke, and adds the pin of the region part only
    // around mergeParts.
    HRESULT merge(IModelObject* part)
    {
        const ModelPartInfo* record = partRecord(*model_, part_);
        if (!record)
            return E_FAIL;
        Holder<IModelObject> cut;
        VM_RETURN_IF_FAILED(cutSelectedTriangles(part, *record, part_, selection_.get(),
                                                 (model_->mode & kProcessTextureMaps) != 0, cut.put()));
        Holder<IPartMesh> merged;
        Holder<IPartVertexColours> colours;
        HRESULT hr = S_OK;
        {
            Holder<IModelObject> region;
            hr = pinPart(*region_, regionPart_, region.put());
            if (SUCCEEDED(hr)) {
                IModelObject* parts[2] = {cut.get(), region.get()};
                // A region part left without a mesh is not an error: the cut part is merged alone
                // and so just loses its selected triangles.
                const std::uint32_t count = region->hasMesh() ? 2 : 1;
                std::uint32_t triangleCounts[2] = {0, 0};
                // The source side decides about colours: if the cut part has none, none are asked
                // for, even when the region part has some.
                hr = cut->hasMesh() ? mergeParts(cut->hasColours() ? kMergeColours : 0, count, parts, nullptr,
                                                 triangleCounts, merged.put(), colours.put())
                                    : E_FAIL;
            }
        }
        // The region part is released before the merge result is checked; returning early on a
        // failed merge would leave it pinned.
        hr = releasePinned(*region_, regionPart_, hr);
        VM_RETURN_IF_FAILED(hr);
        IModelData* data = queryModelData(model_->source.get());
        if (!data)
            return E_NOINTERFACE;
        // The bounds are taken from the merged mesh, because the region's vertices may have moved
        // beyond the source part's old bounds.
        PartBox bounds{};
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(merged.get(), &bounds));
        return updatePart(*model_, part_, bounds, merged.get(), colours.get(), nullptr);
    }

    std::uint32_t part_ = 0;
    ModelProcessor* model_ = nullptr;
    Holder<ITriangleSelectionParts> selection_;
    std::uint32_t regionPart_ = 0;
    ModelProcessor* region_ = nullptr;
};

} // namespace

HRESULT createMergeBackJob(IPoolTask** out, std::uint32_t part, ModelProcessor* model,
                           ITriangleSelectionParts* selection, std::uint32_t regionPart, ModelProcessor* region)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !selection || !region)
        return E_INVALIDARG;
    return createObject<IPoolTask, MergeBackJob>(out, part, model, selection, regionPart, region);
}

// Queues the merges and runs them within the budget. Any missing source record stops the call
// before a single job has run.
HRESULT runMergeBack(ModelProcessor& model, ModelProcessor& region, ITriangleSelectionParts* selection,
                     IProgressReportCallback* progress)
{
    if (!selection)
        return E_INVALIDARG;
    const std::uint32_t n = partCount(model);
    const std::uint32_t regionParts = partCount(region);
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t p = 0; p < n; ++p) {
        const ModelPartInfo* record = partRecord(model, p);
        if (!record)
            return E_FAIL;
        // kNoJobEntry means that no region part was found. The search does not stop at a hit: for
        // a source partIndex of 7 and region parts with 4, 7 and 7, `match` ends as 2.
        std::uint32_t match = kNoJobEntry;
        for (std::uint32_t c = 0; c < regionParts; ++c) {
            const ModelPartInfo* candidate = partRecord(region, c);
            if (candidate && candidate->partIndex == record->partIndex)
                match = c;
        }
        // Source parts passed over here get no job, so their stored records stay untouched.
        if (match == kNoJobEntry || selection->rowSelectedCount(p) == 0)
            continue;
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createMergeBackJob(job.put(), p, &model, selection, match, &region));
        // The job is listed with the mesh memory of its source part as its cost.
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
    }
    model.progressDone = 0;
    model.progressTotal = std::uint64_t(n) * 100;
    // With nothing to merge the call succeeds without starting the pool.
    if (jobs->GetCount() == 0)
        return S_OK;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &model, progress);
}

} // namespace vm
