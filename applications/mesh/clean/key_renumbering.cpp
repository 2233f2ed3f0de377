/*
 * Handles the work that runs once per model part, by building one pool job for each part index and
 * handing the list to runPartJobs. A PartPassJob pins its part, lets renumberPart or repairPart
 * load the mesh and build a changed one, which goes back through updatePart, then unpins and
 * reports progress. Jobs share the processor and the allocator by bare pointer, so both must
 * outlive the run. Spaces already used by the model have to be recorded before a pass asks for
 * fresh ones, so recordKeySpaces comes first.
 */
#include "applications/mesh/clean/key_renumbering.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mesh/clean/clean_mesh.h"
#include "applications/mesh/seams/collect_model_parts.h"

#include <cstring>
#include <new>
#include <unordered_set>

namespace vm {
namespace {

// Picks the function a PartPassJob runs on its part: renumberPart or repairPart.
enum class PartPass { Renumber, Repair };

// A copy of the mesh with its own arrays.
HRESULT copyPartMesh(IPartMesh* source, IPartMesh** out)
{
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vertices{};
    VM_RETURN_IF_FAILED(source->getVertexArrays(&positions, &records, &vertices));
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(source->getTriangleArray(&triangles, &triangleLayout));
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(source->getCameraVertexLists(&lists, &listCount));
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    VM_RETURN_IF_FAILED(source->getIndexList(&indices, &indexCount));
    // Holds the copy until the end, so a failed step releases it and leaves *out unwritten.
    Holder<IPartMesh> copy;
    // The copy is allocated with the source's own layouts and counts, so that the memcpy sizes
    // below, all taken from the source, fit its arrays.
    VM_RETURN_IF_FAILED(
        allocatePartMesh(copy.put(), source->getOrigin(), vertices, triangleLayout, listCount, indexCount));
    Float4* p = nullptr;
    VertexRecord* r = nullptr;
    VertexLayout vl{};
    VM_RETURN_IF_FAILED(copy->getVertexArrays(&p, &r, &vl));
    MeshTriangle* t = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(copy->getTriangleArray(&t, &tl));
    if (vertices.words[0]) {
        std::memcpy(p, positions, sizeof(Float4) * vertices.words[0]);
        std::memcpy(r, records, sizeof(VertexRecord) * vertices.words[0]);
    }
    if (triangleLayout.words[0])
        std::memcpy(t, triangles, sizeof(MeshTriangle) * triangleLayout.words[0]);
    if (listCount) {
        CameraVertexList* l = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(copy->getCameraVertexLists(&l, &n));
        std::memcpy(l, lists, sizeof(CameraVertexList) * listCount);
    }
    if (indexCount) {
        std::uint32_t* i = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(copy->getIndexList(&i, &n));
        std::memcpy(i, indices, sizeof(std::uint32_t) * indexCount);
    }
    *out = copy.detach();
    return S_OK;
}

// Neither pass moves a vertex, and a split copy sits where its source does, so the box already
// recorded for the part still holds and is stored again. Without a record the box is a default
// one.
PartBox recordBounds(const ModelPartInfo* info) { return info ? PartBox{info->boundsMin, info->boundsMax} : PartBox{}; }

// Rewrites the keys on a copy instead of in the arrays that loadMesh handed out. A part whose load
// yields no mesh is left alone and takes no space.
HRESULT renumberPart(ModelProcessor& processor, std::uint32_t index, IModelObject* part, KeySpaceAllocator& allocator)
{
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    if (!mesh)
        return S_OK;
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
    std::uint32_t space = 0;
    VM_RETURN_IF_FAILED(allocateUniqueId(allocator, &space));
    std::vector<VertexKey> keys;
    VM_RETURN_IF_FAILED(renumberPartKeys(d.keys, d.owned.count, d.shared.count, space, keys));
    Holder<IPartMesh> copy;
    VM_RETURN_IF_FAILED(copyPartMesh(mesh.get(), copy.put()));
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(copy->getVertexArrays(nullptr, &records, &layout));
    // Overwrites the leading owned + shared records in one block, which relies on VertexKey and
    // VertexRecord having the same size and field order. Records after those, if the layout has
    // more, keep what copyPartMesh gave them.
    if (!keys.empty())
        std::memcpy(records, keys.data(), sizeof(VertexKey) * keys.size());
    return updatePart(processor, index, recordBounds(partRecord(processor, index)), copy.get(), nullptr, nullptr);
}

HRESULT repairPart(ModelProcessor& processor, std::uint32_t index, IModelObject* part, KeySpaceAllocator& allocator)
{
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    if (!mesh)
        return S_OK;
    Holder<IPartVertexColours> colours;
    if (part->hasColours())
        VM_RETURN_IF_FAILED(part->loadColours(colours.put()));
    // The space is drawn before it is known whether cleanMesh will split anything, so a part left
    // as it is still uses one up.
    std::uint32_t space = 0;
    VM_RETURN_IF_FAILED(allocateUniqueId(allocator, &space));
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
    CleanedMesh cleaned;
    VM_RETURN_IF_FAILED(cleanMesh(0, d.owned.count, space, mesh.get(), colours.get(), cleaned));
    // cleanMesh hands back a mesh with rewritten owned keys even when nothing was split; returning
    // here drops it, and the stored part keeps its keys.
    if (cleaned.nothingSplit)
        return S_OK;
    return updatePart(processor, index, recordBounds(partRecord(processor, index)), cleaned.mesh.get(),
                      cleaned.colours.get(), nullptr);
}

class PartPassJob final : public ComObject<PartPassJob, IPoolTask> {
public:
    HRESULT init(PartPass pass, std::uint32_t part, KeySpaceAllocator* allocator, ModelProcessor* processor)
    {
        pass_ = pass;
        part_ = part;
        allocator_ = allocator;
        processor_ = processor;
        return S_OK;
    }

    // Pins the part, runs the pass, then deals with the pin even when the pass failed. A failed
    // pin returns at once. Progress is reported only when both the work and the release succeeded.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT hr = S_OK;
        {
            // The inner scope ends this hold on the part object before the pin count is read and
            // the part unpinned.
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(pinPart(*processor_, part_, part.put()));
            if (part->hasMesh())
                hr = pass_ == PartPass::Renumber ? renumberPart(*processor_, part_, part.get(), *allocator_)
                                                 : repairPart(*processor_, part_, part.get(), *allocator_);
        }
        // Unpins at a count of exactly 1; at another count the pin is left alone and the result is
        // kPartReleaseNotPinned.
        const HRESULT released = processor_->residency->GetPinCount(part_) == 1 ? unpinPart(*processor_, part_)
                                                                                : kPartReleaseNotPinned;
        // A failed release replaces the pass's own result, even an earlier failure.
        if (FAILED(released))
            hr = released;
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    PartPass pass_ = PartPass::Renumber;
    std::uint32_t part_ = 0;
    KeySpaceAllocator* allocator_ = nullptr;
    ModelProcessor* processor_ = nullptr;
};

HRESULT runPartPass(ModelProcessor& processor, PartPass pass, const std::vector<std::uint32_t>& parts,
                    KeySpaceAllocator& allocator, IProgressReportCallback* progress)
{
    if (!processor.source)
        return E_FAIL;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t part : parts) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED((createObject<IPoolTask, PartPassJob>(job.put(), pass, part, &allocator, &processor)));
        // A part without a record is still queued, at cost 0.
        const ModelPartInfo* record = partRecord(processor, part);
        VM_RETURN_IF_FAILED(jobs->Add(part, record ? record->meshMemoryBytes : 0, job.get()));
    }
    processor.progressDone = 0;
    // Counts 100 units per part: 7 parts give a total of 700.
    processor.progressTotal = static_cast<std::uint32_t>(parts.size()) * 100;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

} // namespace

HRESULT renumberPartKeys(const VertexKey* source, std::uint32_t ownedCount, std::uint32_t sharedCount,
                         std::uint32_t space, std::vector<VertexKey>& keys)
{
    return answerOutOfMemory([&] {
        // Copies whole keys first so that each vertex keeps its value; the loops below rewrite
        // only space and index.
        keys.assign(source, source + ownedCount + sharedCount);
        for (std::uint32_t i = 0; i < ownedCount; ++i) {
            keys[i].space = space;
            keys[i].index = i;
        }
        // Holds shared keys only. The owned keys have already moved to `space`, so no shared key
        // can clash with them as long as that space is new to the part.
        std::unordered_set<std::uint64_t> met;
        std::uint32_t next = ownedCount;
        for (std::uint32_t i = ownedCount; i < ownedCount + sharedCount; ++i) {
            // Packs space and index into one 64-bit number: (8, 1) becomes 8 * 2^32 + 1. The first
            // shared vertex with a given number keeps its key.
            const std::uint64_t id = std::uint64_t(keys[i].space) << 32 | keys[i].index;
            if (met.insert(id).second)
                continue;
            // With two owned vertices and shared keys (8, 1), (8, 2), (8, 1), (8, 2), the last two
            // become (space, 2) and (space, 3), going on from the owned indices 0 and 1.
            keys[i].space = space;
            keys[i].index = next++;
        }
        return S_OK;
    });
}

HRESULT recordKeySpaces(ModelProcessor& processor, IProgressReportCallback* progress, KeySpaceAllocator& allocator)
{
    if (!processor.source)
        return E_FAIL;
    VM_RETURN_IF_FAILED(initKeySpaceAllocator(allocator));
    const std::uint32_t count = partCount(processor);
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createKeySpaceJob(job.put(), i, &allocator, &processor));
        const ModelPartInfo* record = partRecord(processor, i);
        VM_RETURN_IF_FAILED(jobs->Add(i, record ? record->meshMemoryBytes : 0, job.get()));
    }
    processor.progressDone = 0;
    processor.progressTotal = count * 100;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

HRESULT renumberVertexKeys(ModelProcessor& processor, KeySpaceAllocator& allocator, IProgressReportCallback* progress)
{
    return answerOutOfMemory([&] {
        // The index list is allocated inside answerOutOfMemory, so that a failed allocation comes
        // back as a result and not as an exception.
        std::vector<std::uint32_t> parts(partCount(processor));
        for (std::uint32_t i = 0; i < parts.size(); ++i)
            parts[i] = i;
        return runPartPass(processor, PartPass::Renumber, parts, allocator, progress);
    });
}

HRESULT repairFlaggedParts(ModelProcessor& processor, const std::vector<std::uint32_t>& parts,
                           KeySpaceAllocator& allocator, IProgressReportCallback* progress)
{
    return runPartPass(processor, PartPass::Repair, parts, allocator, progress);
}

} // namespace vm
