/*
 * Swaps texture maps in three passes over the part list: every old map moves into a backup part,
 * every temporary map moves in, and then the backups drop what they hold. A failure in either of
 * the first two passes goes through restoreParts, which is told how far the pass had come, before
 * the code is returned.
 */
#include "applications/texturing/unwrap/texture_hand_over.h"

#include "applications/core/containers/counted_buffer.h"

namespace vm {

namespace {

// Holds one reference per slot and releases it on every way out. The slots start null, so an early
// return releases just the backups made so far.
struct BackupParts {
    CountedBuffer<IModelObject*> parts;
    ~BackupParts()
    {
        for (std::uint64_t i = 0; i < parts.size(); ++i)
            if (parts[i])
                parts[i]->Release();
    }
};

// `writer` is not released by the callers, which keep `part` held while they use it.
HRESULT partModel(IReconstruction* model, std::uint32_t index, Holder<IModelObject>& part, IModelPart** writer)
{
    VM_RETURN_IF_FAILED(model->getModel(index, part.put()));
    *writer = part ? queryModelPart(part.get()) : nullptr;
    return *writer ? S_OK : E_UNEXPECTED;
}

HRESULT makeBackup(IModelObject* part, IModelPart* writer, IModelObject** out)
{
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(writer->getStore(store.put()));
    PartBox box{};
    part->getPartBox(&box);
    double origin[3];
    part->getOrigin(origin);
    return createModelObject(part->getPartIndex(), box, origin, store.get(), out);
}

// Parts [0, count) get their backed-up maps again; parts [0, replaced)
// first drop the new map they took. Best effort: the first failure is
// what the caller reports.
void restoreParts(IReconstruction* model, BackupParts& backups, std::uint32_t count, std::uint32_t replaced)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> part;
        IModelPart* writer = nullptr;
        if (FAILED(partModel(model, i, part, &writer)))
            continue;
        // With five parts and the second pass failing at index 2, count is 5 and replaced is 3:
        // parts 0 to 2 drop the new map, then all five take back their own.
        if (i < replaced)
            (void)writer->removeTextureMap();
        if (backups.parts[i])
            (void)writer->moveTextureMapFrom(backups.parts[i]);
    }
}

} // namespace

HRESULT moveTextureCoordinatesIntoParts(IReconstruction* model, IModelObject* const* temporaryParts,
                                        std::uint32_t count)
{
    if (!model || (count != 0 && !temporaryParts) || count != model->getModelCount())
        return E_INVALIDARG;
    BackupParts backups;
    VM_RETURN_IF_FAILED(backups.parts.reallocateFilled(count, 0));

    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> part;
        IModelPart* writer = nullptr;
        HRESULT hr = partModel(model, i, part, &writer);
        if (SUCCEEDED(hr))
            hr = makeBackup(part.get(), writer, &backups.parts[i]);
        if (SUCCEEDED(hr))
            hr = queryModelPart(backups.parts[i])->moveTextureMapFrom(part.get());
        if (FAILED(hr)) {
            restoreParts(model, backups, i + 1, 0);
            return hr;
        }
    }
    // Starts only when every part has its backup, so a failure at any index can restore the whole
    // model.
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> part;
        IModelPart* writer = nullptr;
        HRESULT hr = partModel(model, i, part, &writer);
        if (SUCCEEDED(hr))
            hr = temporaryParts[i] ? writer->moveTextureMapFrom(temporaryParts[i]) : E_INVALIDARG;
        if (FAILED(hr)) {
            restoreParts(model, backups, count, i + 1);
            return hr;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i)
        (void)queryModelPart(backups.parts[i])->removeTextureMap();
    return S_OK;
}

} // namespace vm
