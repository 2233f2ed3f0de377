/*
 * Swaps new vertex colours into a model's parts through backup objects, and plans which parts are
 * coloured together. commitPartColours first moves the old entries out, then moves the new ones
 * in, and keeps a count of completed backups so that restoreParts can undo either phase.
 * pickPartBatch is called repeatedly with the same done array until it answers 0, using costs such
 * as those from partColourCost.
 */
#include "applications/mvs/colour/colour_commit.h"

#include "applications/core/containers/interface_array.h"

namespace vm {

namespace {

// Fetches part i as both an object and its part interface. The caller owns both holders, and a
// missing object or interface becomes an error code.
HRESULT partOf(IReconstruction* model, std::uint32_t i, Holder<IModelObject>& object, Holder<IModelPart>& part)
{
    VM_RETURN_IF_FAILED(model->getModel(i, object.put()));
    if (!object)
        return E_UNEXPECTED;
    IModelPart* p = queryModelPart(object.get());
    if (!p)
        return E_NOINTERFACE;
    part.retain(p);
    return S_OK;
}

HRESULT restoreParts(IReconstruction* model, Holder<IModelObject>* backups, std::uint32_t backedUp)
{
    // A failure on one part does not stop the others from being restored; the first failure is
    // kept for the answer.
    HRESULT first = S_OK;
    for (std::uint32_t i = 0; i < backedUp; ++i) {
        Holder<IModelObject> object;
        Holder<IModelPart> part;
        HRESULT hr = partOf(model, i, object, part);
        if (SUCCEEDED(hr)) {
            // Whatever the part holds now is new; the backup holds the old
            // entry, or nothing when the part had none.
            hr = part->removeColours();
            if (SUCCEEDED(hr))
                hr = part->moveColoursFrom(backups[i].get());
        }
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

} // namespace

HRESULT createEmptyPartLike(IModelObject* like, IFileDiskCache* store, IModelObject** out)
{
    PartBox box{};
    like->getPartBox(&box);
    double origin[3] = {};
    like->getOrigin(origin);
    return createModelObject(like->getPartIndex(), box, origin, store, out);
}

HRESULT commitPartColours(IReconstruction* model, IModelObject* const* targets, std::uint32_t targetCount)
{
    if (!model || (!targets && targetCount != 0))
        return E_INVALIDARG;
    const std::uint32_t n = model->getModelCount();
    if (targetCount != n)
        return E_INVALIDARG;
    if (n == 0)
        return S_OK;
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store.put()));

    // One holder per part, null until its backup object is created. Deleting the array releases
    // them all.
    Holder<IModelObject>* backups = new (std::nothrow) Holder<IModelObject>[n];
    if (!backups)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    std::uint32_t backedUp = 0;
    // Phase one: every old entry to a backup object of its own.
    for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        Holder<IModelObject> object;
        Holder<IModelPart> part;
        hr = partOf(model, i, object, part);
        if (FAILED(hr))
            break;
        hr = createEmptyPartLike(object.get(), store.get(), backups[i].put());
        if (FAILED(hr))
            break;
        IModelPart* backup = queryModelPart(backups[i].get());
        hr = backup ? backup->moveColoursFrom(object.get()) : E_NOINTERFACE;
        // Colours that are a project's data file (a loaded model's, linked
        // into the store) do not move: the backup takes a copy, and the new
        // entry replaces the link.
        if (hr == E_FAIL && backup && object->hasColours()) {
            Holder<IPartVertexColours> old;
            hr = object->loadColours(old.put());
            if (SUCCEEDED(hr))
                hr = old ? backup->storeColours(old.get()) : E_FAIL;
        }
        if (FAILED(hr))
            break;
        // Counted once the old entry is completely in the backup. A part that failed midway is
        // left out, because restoreParts would otherwise remove colours that have no backup.
        ++backedUp;
    }
    // Phase two: the new entries in.
    for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        Holder<IModelObject> object;
        Holder<IModelPart> part;
        hr = partOf(model, i, object, part);
        if (SUCCEEDED(hr))
            hr = part->moveColoursFrom(targets[i]);
    }
    if (FAILED(hr)) {
        // After a failure in phase two backedUp equals n, so parts that already took a new entry
        // are restored as well. The results of both calls are dropped and the failure that caused
        // the rollback is answered.
        restoreParts(model, backups, backedUp);
        discardPartColours(targets, targetCount);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            IModelPart* backup = queryModelPart(backups[i].get());
            if (backup)
                backup->removeColours();
        }
    }
    delete[] backups;
    return hr;
}

HRESULT discardPartColours(IModelObject* const* targets, std::uint32_t targetCount)
{
    for (std::uint32_t i = 0; i < targetCount; ++i) {
        // Null targets are allowed, as an array whose creation stopped halfway still has empty
        // slots at its end.
        if (!targets[i])
            continue;
        IModelPart* part = queryModelPart(targets[i]);
        if (!part)
            return E_NOINTERFACE;
        VM_RETURN_IF_FAILED(part->removeColours());
    }
    return S_OK;
}

std::uint32_t pickPartBatch(const std::uint64_t* costs, std::uint32_t partCount, std::uint64_t budget,
                            std::uint8_t* done, std::uint32_t* batch)
{
    std::uint32_t taken = 0;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < partCount; ++i) {
        if (done[i])
            continue;
        // With costs 40, 70, 30 and budget 100, the first call takes parts 0 and 2 (total 70)
        // because 40 + 70 is too much; the next call takes part 1. Testing the cost by itself
        // first keeps a huge cost from wrapping the sum.
        if (costs[i] < budget && total + costs[i] < budget) {
            total += costs[i];
            batch[taken++] = i;
            done[i] = 1;
        }
    }
    // A part whose cost reaches the budget can never pass the test above, so it goes alone. This
    // also guarantees that each call marks at least one part while some remain.
    if (taken == 0) {
        for (std::uint32_t i = 0; i < partCount; ++i) {
            if (!done[i]) {
                batch[taken++] = i;
                done[i] = 1;
                break;
            }
        }
    }
    return taken;
}

std::uint64_t partColourCost(bool preview, const ModelPartInfo& info)
{
    // For 100000 vertices this is 4800000 plus the mesh bytes in preview, and 6400000 otherwise.
    if (preview)
        return std::uint64_t(info.vertexCount) * 48 + info.meshMemoryBytes;
    return std::uint64_t(info.vertexCount) * 64;
}

} // namespace vm
