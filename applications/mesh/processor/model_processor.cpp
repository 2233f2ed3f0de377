/*
 * Lets jobs edit a large model part by part within a memory budget and then commits the result.
 * openModelProcessor sets up a result model beside the source, and a PartItem ties together a
 * source part, a result part and a working copy in memory. A job pins a part, which loads it,
 * changes it through updatePart and unpins it; clearPart does its own pinning. Changes reach the
 * result part in Update or at the latest in Unload, so the commits unload everything before they
 * read the result parts. Part indices mean the same part in the source, the items and the result.
 */
#include "applications/mesh/processor/model_processor.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/pool_job_queue.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/modelstore/model_part_record.h"
#include "platform/physical_memory.h"
#include "platform/random_guid.h"

#include <mutex>
#include <string>

namespace vm {

namespace {

// A missing record, a missing mesh and an unknown count all give 0, so callers can add and compare
// the value without testing for kUnknownCount.
std::uint32_t triangleCountOf(const ModelPartInfo* info)
{
    if (!info || !info->hasMesh || info->triangleCount == kUnknownCount)
        return 0;
    return info->triangleCount;
}

// Copies the geometry (with its bounds) and, by mode, the colours and the
// texture map of `from` into `to`.
HRESULT copyPartContent(IModelObject* to, IModelObject* from, std::uint32_t mode)
{
    IModelPart* target = queryModelPart(to);
    if (!target)
        return E_NOINTERFACE;
    // Content that `from` lacks is skipped and not cleared in `to`, so the target keeps whatever
    // it already held of that kind.
    if (from->hasMesh()) {
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(from->loadMesh(mesh.put()));
        // Covers a load that succeeds without handing out a mesh; nothing is stored then.
        if (mesh) {
            PartBox bounds{};
            from->getBounds(&bounds);
            VM_RETURN_IF_FAILED(target->storeMesh(bounds, mesh.get()));
        }
    }
    if ((mode & kProcessColours) && from->hasColours()) {
        Holder<IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(from->loadColours(colours.put()));
        VM_RETURN_IF_FAILED(target->storeColours(colours.get()));
    }
    if ((mode & kProcessTextureMaps) && from->hasTextureMap()) {
        Holder<IPartTextureMap> map;
        VM_RETURN_IF_FAILED(from->loadTextureMap(map.put()));
        VM_RETURN_IF_FAILED(target->storeTextureMap(map.get()));
    }
    return S_OK;
}

// Makes a part with the same index, box and origin but no content. It is given no store, unlike
// the result parts that openModelProcessor creates on the result store.
HRESULT emptyPartLike(IModelObject* like, IModelObject** out)
{
    PartBox box{};
    double origin[3] = {};
    like->getPartBox(&box);
    like->getOrigin(origin);
    return createModelPartRecord(out, like->getPartIndex(), box, origin);
}

// Works from the record alone, so an item knows its cost before anything is loaded. With 800 bytes
// of mesh, 200 of colours and 400 of texture map, a mode with only kProcessColours gives 1000.
std::uint64_t sizeFromRecord(const ModelPartInfo* info, std::uint32_t mode)
{
    if (!info)
        return 0;
    std::uint64_t size = info->meshMemoryBytes;
    if (mode & kProcessColours)
        size += info->colourMemoryBytes;
    if (mode & kProcessTextureMaps)
        size += info->textureMapMemoryBytes;
    return size;
}

// One part of the processor: loads from the source part (or from the result
// part once modified) and stores changes into the result part. Its state is
// guarded by its own lock: the residency manager may unload it from any
// thread while it is not pinned.
class PartItem final : public ComObject<PartItem, IPartStorage, IResidentItem> {
public:
    // The size starts from the source's record, as the result part is still empty. Update later
    // replaces it with the size of the new content, and Clear sets it to 0.
    HRESULT init(std::uint32_t index, std::uint32_t mode, IModelObject* source, IModelObject* result)
    {
        index_ = index;
        mode_ = mode;
        source_.retain(source);
        result_.retain(result);
        size_ = sizeFromRecord(source->getPartInfo(), mode);
        return S_OK;
    }

    // Hands out the working copy and does not load it; the caller has to call Load first, as
    // pinPart does.
    HRESULT GetMesh(IModelObject** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::lock_guard guard(mutex_);
        if (!loaded_)
            return E_FAIL;
        return loaded_.copyTo(out);
    }
    bool IsCorrupted() override { return corrupted_.load(); }

    // Changes the working copy first and then writes it through to the result part, so that after
    // a success a later Unload has nothing left to write.
    HRESULT Update(const PartBox& bounds, IPartMesh* mesh, IPartVertexColours* colours,
                   IPartTextureMap* textureMap) override
    {
        std::lock_guard guard(mutex_);
        if (!loaded_)
            return kPartItemNotLoaded;
        IModelPart* part = queryModelPart(loaded_.get());
        if (!part)
            return E_NOINTERFACE;
        VM_RETURN_IF_FAILED(part->storeMesh(bounds, mesh));
        VM_RETURN_IF_FAILED(part->storeColours(colours));
        VM_RETURN_IF_FAILED(part->storeTextureMap(textureMap));
        size_ = sizeFromRecord(loaded_->getPartInfo(), mode_);
        modified_ = true;
        // Reset before the copy: if writing the result part fails, the flag stays false and Unload
        // tries the write again instead of dropping the change.
        stored_ = false;
        VM_RETURN_IF_FAILED(copyPartContent(result_.get(), loaded_.get(), mode_));
        stored_ = true;
        return S_OK;
    }

    // Empties the part without reading its old content: an unloaded part gets a fresh empty
    // working copy shaped like the source. Unlike Update, it leaves the writing of the result part
    // to Unload.
    HRESULT Clear() override
    {
        std::lock_guard guard(mutex_);
        if (!loaded_)
            VM_RETURN_IF_FAILED(emptyPartLike(source_.get(), loaded_.put()));
        IModelPart* part = queryModelPart(loaded_.get());
        if (!part)
            return E_NOINTERFACE;
        // A mesh of no vertices and no triangles is stored, not the lack of a mesh, because
        // commitNew and commitInPlace take a result part without a mesh as unchanged and would
        // keep the source's geometry.
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), loaded_->getPartInfo()->origin, makeVertexLayout(0, 0, 0),
                                             makeTriangleLayout(0, 0), 0, 0));
        PartBox box{};
        loaded_->getPartBox(&box);
        VM_RETURN_IF_FAILED(part->storeMesh(box, mesh.get()));
        if (mode_ & kProcessColours) {
            Holder<IPartVertexColours> colours;
            VM_RETURN_IF_FAILED(createVertexColours(colours.put(), 0));
            VM_RETURN_IF_FAILED(part->storeColours(colours.get()));
        }
        if (mode_ & kProcessTextureMaps) {
            Holder<IPartTextureMap> map;
            VM_RETURN_IF_FAILED(createTextureMap(map.put(), 0, 0, 0, 0, 0));
            VM_RETURN_IF_FAILED(part->storeTextureMap(map.get()));
        }
        size_ = 0;
        modified_ = true;
        stored_ = false;
        return S_OK;
    }

    // Describes the newest state: the working copy if loaded, else the result part once the item
    // was modified, else the source part.
    const ModelPartInfo* GetRecord() override
    {
        std::lock_guard guard(mutex_);
        if (loaded_)
            return loaded_->getPartInfo();
        return modified_ ? result_->getPartInfo() : source_->getPartInfo();
    }

    // Chooses the part by the same order as GetRecord. For an item that is neither loaded nor
    // modified this is the source's own part, not a copy.
    HRESULT GetCurrentPart(IModelObject** out) override
    {
        if (!out)
            return E_POINTER;
        std::lock_guard guard(mutex_);
        if (loaded_)
            return loaded_.copyTo(out);
        return modified_ ? result_.copyTo(out) : source_.copyTo(out);
    }

    void SetSize(std::uint64_t bytes) override
    {
        std::lock_guard guard(mutex_);
        size_ = bytes;
    }

    std::uint64_t GetSize() override
    {
        std::lock_guard guard(mutex_);
        return size_;
    }

    HRESULT Load() override
    {
        std::lock_guard guard(mutex_);
        if (loaded_)
            return E_UNEXPECTED;
        // After a change the source part is out of date, so a reload reads the result part. This
        // works because Unload does not drop a changed working copy before it is stored.
        IModelObject* from = modified_ ? result_.get() : source_.get();
        Holder<IModelObject> mesh;
        VM_RETURN_IF_FAILED(emptyPartLike(from, mesh.put()));
        const HRESULT hr = copyPartContent(mesh.get(), from, mode_);
        if (hr == kPartEntryUndecodable) {
            // An unreadable part is kept as an empty mesh so that the jobs
            // and the commit go on without it.
            mesh.reset();
            // The failed copy may have filled the first part halfway, so a new empty one takes its
            // place.
            VM_RETURN_IF_FAILED(emptyPartLike(from, mesh.put()));
            corrupted_ = true;
        } else if (FAILED(hr)) {
            // Other failures leave loaded_ null, so the item still counts as unloaded and Load may
            // be called again.
            return hr;
        }
        loaded_ = std::move(mesh);
        return S_OK;
    }

    HRESULT Unload() override
    {
        std::lock_guard guard(mutex_);
        if (!loaded_)
            return S_FALSE;
        // Writes only what the result part does not have yet. A failed write returns with loaded_
        // still set, so the change stays in memory.
        if (modified_ && !stored_) {
            VM_RETURN_IF_FAILED(copyPartContent(result_.get(), loaded_.get(), mode_));
            stored_ = true;
        }
        loaded_.reset();
        return S_OK;
    }

    bool IsLoaded() override
    {
        std::lock_guard guard(mutex_);
        return static_cast<bool>(loaded_);
    }

private:
    // Guards loaded_, size_, modified_ and stored_. The source and result holders and the mode are
    // set in init and only read afterwards.
    std::mutex mutex_;
    Holder<IModelObject> source_;
    Holder<IModelObject> result_;
    // The working copy; null means unloaded. While it exists, its content takes precedence over
    // the result and source parts.
    Holder<IModelObject> loaded_;
    std::uint64_t size_ = 0;
    // Atomic because IsCorrupted reads it without taking the lock.
    std::atomic<bool> corrupted_{false};
    // Set by Update and Clear and not reset: from then on the result part, not the source part, is
    // the one to reload from.
    bool modified_ = false;
    // True when the result part holds the latest change; it matters only while modified_ is set.
    bool stored_ = false;
    std::uint32_t index_ = 0;
    std::uint32_t mode_ = 0;
};

// Gives null for an index out of range, which the callers turn into an error or skip. The item
// stays owned by the context.
IPartStorage* itemAt(ModelProcessor& context, std::uint32_t index)
{
    return index < context.partItems.size() ? context.partItems[index].get() : nullptr;
}

// Deletes the stored records of one result part.
HRESULT removeResultRecords(IModelObject* part)
{
    // commitNew moves parts out of the array and leaves null slots behind, so null means there is
    // nothing to delete here.
    if (!part)
        return S_OK;
    IModelPart* edit = queryModelPart(part);
    if (!edit)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(edit->removeMesh());
    if (part->hasColours())
        VM_RETURN_IF_FAILED(edit->removeColours());
    if (part->hasTextureMap())
        VM_RETURN_IF_FAILED(edit->removeTextureMap());
    return S_OK;
}

} // namespace

// The product is cut to whole bytes: 0.25 on a machine with 16 GiB gives a budget of 4 GiB.
std::uint64_t memoryBudget(double fraction)
{
    return static_cast<std::uint64_t>(fraction * static_cast<double>(physicalMemoryBytes()));
}

HRESULT openModelProcessor(ModelProcessor& context, std::uint32_t mode, std::uint64_t budget, IReconstruction* source,
                           IProgressReportCallback* progress)
{
    if (!source)
        return E_INVALIDARG;
    context.mode = mode;
    context.progress.retain(progress);
    context.source.retain(source);
    context.triangleTotal = static_cast<std::int64_t>(source->getHeader()->totalTriangles);

    VM_RETURN_IF_FAILED(createReconstructionFromModel(source, context.result.put()));
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(context.result->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    VM_RETURN_IF_FAILED(data->getStore(context.resultStore.put()));

    const std::uint32_t count = source->getModelCount();
    context.resultParts.clear();
    context.resultParts.resize(count);
    std::vector<Holder<IModelObject>> sources(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        VM_RETURN_IF_FAILED(source->getModel(i, sources[i].put()));
        if (!sources[i])
            return E_FAIL;
        PartBox box{};
        double origin[3] = {};
        sources[i]->getPartBox(&box);
        sources[i]->getOrigin(origin);
        // The result part takes over index, box and origin but no content. It stays without a mesh
        // until a change is written, and the commits use that to recognise untouched parts.
        VM_RETURN_IF_FAILED(createModelObject(sources[i]->getPartIndex(), box, origin, context.resultStore.get(),
                                              context.resultParts[i].put()));
    }

    VM_RETURN_IF_FAILED(createInterfaceList(context.items.put(), count));
    context.partItems.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IPartStorage> item;
        const HRESULT created = createObject<IPartStorage, PartItem>(item.put(), i, mode, sources[i].get(),
                                                                     context.resultParts[i].get());
        VM_RETURN_IF_FAILED(created);
        // The item goes into both lists in the same order, so one index names the same part for
        // the residency manager and for partItems.
        VM_RETURN_IF_FAILED(context.items->Add(item.get()));
        context.partItems.push_back(std::move(item));
    }
    VM_RETURN_IF_FAILED(createResidencyManager(context.residency.put(), budget, context.items.get()));
    if (context.lockReady)
        return E_UNEXPECTED;
    context.lockReady = true;
    return S_OK;
}

// The residency manager was created over the item list and goes before the items, and the items go
// before the store that their result parts write to.
void closeModelProcessor(ModelProcessor& context)
{
    context.lockReady = false;
    context.resultParts.clear();
    context.residency.reset();
    context.partItems.clear();
    context.items.reset();
    context.resultStore.reset();
    context.result.reset();
    context.source.reset();
    context.progress.reset();
}

std::uint32_t partCount(ModelProcessor& context) { return static_cast<std::uint32_t>(context.partItems.size()); }

// Pins are exclusive: a part that is already pinned is refused, so its holder can change it
// without another user. On success the part is loaded and stays pinned until unpinPart or
// releasePinnedParts.
HRESULT pinPart(ModelProcessor& context, std::uint32_t index, IModelObject** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IPartStorage* item = itemAt(context, index);
    if (!item || !context.residency)
        return kResidencyIndexOutOfRange;
    if (context.residency->GetPinCount(index) != 0)
        return kPartAlreadyPinned;
    Holder<IResidentItem> resident;
    VM_RETURN_IF_FAILED(context.residency->Acquire(index, resident.put()));
    HRESULT hr = S_OK;
    // A part may still be in memory from an earlier pin, and Load answers E_UNEXPECTED for a
    // loaded item.
    if (!resident->IsLoaded())
        hr = resident->Load();
    if (SUCCEEDED(hr))
        hr = item->GetMesh(out);
    // Without this, a failed load would leave the part pinned, and later pins of it would be
    // refused with kPartAlreadyPinned.
    if (FAILED(hr))
        context.residency->ReleaseItem(index);
    return hr;
}

HRESULT unpinPart(ModelProcessor& context, std::uint32_t index)
{
    if (!itemAt(context, index) || !context.residency)
        return kResidencyIndexOutOfRange;
    if (context.residency->GetPinCount(index) != 1)
        return kPartReleaseNotPinned;
    return context.residency->ReleaseItem(index);
}

// Indices out of range and parts not pinned exactly once are passed over, so a list that was only
// partly pinned can be given here.
void releasePinnedParts(ModelProcessor& context, std::uint32_t count, const std::uint32_t* indices)
{
    for (std::uint32_t k = 0; k < count; ++k)
        if (itemAt(context, indices[k]) && context.residency->GetPinCount(indices[k]) == 1)
            context.residency->ReleaseItem(indices[k]);
}

HRESULT pinParts(ModelProcessor& context, std::uint32_t count, const std::uint32_t* indices,
                 std::vector<Holder<IModelObject>>& out)
{
    // Held over the whole set, so two pinParts calls do not interleave their pin count checks and
    // acquires. pinPart itself takes no lock.
    std::lock_guard guard(context.lock);
    out.clear();
    out.resize(count);
    // The first failure returns at once. With indices 3, 5 and 9 and a failure at 5, part 3 stays
    // pinned and the last slot of `out` stays null.
    for (std::uint32_t k = 0; k < count; ++k)
        VM_RETURN_IF_FAILED(pinPart(context, indices[k], out[k].put()));
    return S_OK;
}

HRESULT updatePart(ModelProcessor& context, std::uint32_t index, const PartBox& bounds, IPartMesh* mesh,
                   IPartVertexColours* colours, IPartTextureMap* textureMap)
{
    IPartStorage* item = itemAt(context, index);
    if (!item || !context.residency)
        return kResidencyIndexOutOfRange;
    if (context.residency->GetPinCount(index) != 1)
        return kPartNotPinnedOnce;
    if (!context.residency->IsLoaded(index))
        return kPartNotLoaded;
    // The total is corrected by the difference between the records. A part going from 500 to 320
    // triangles first adds 320 and then takes away 500; adding first keeps the running total from
    // dipping below the true value in between.
    const std::uint32_t before = triangleCountOf(item->GetRecord());
    VM_RETURN_IF_FAILED(item->Update(bounds, mesh, colours, textureMap));
    const std::uint32_t after = triangleCountOf(item->GetRecord());
    context.triangleTotal.fetch_add(after);
    context.triangleTotal.fetch_sub(before);
    return S_OK;
}

// Pins the part itself and accepts one that is already pinned. The part is not loaded first, since
// Clear does not need the old content.
HRESULT clearPart(ModelProcessor& context, std::uint32_t index)
{
    IPartStorage* item = itemAt(context, index);
    if (!item || !context.residency)
        return kResidencyIndexOutOfRange;
    // Set before the acquire, so that an unpinned item reports no size for content that is about
    // to be dropped.
    if (!context.residency->IsPinned(index))
        item->SetSize(0);
    Holder<IResidentItem> resident;
    VM_RETURN_IF_FAILED(context.residency->Acquire(index, resident.put()));
    // Read before Clear; for an unloaded part this comes from the stored record, so the old
    // triangles are still taken off the total.
    const std::uint32_t before = triangleCountOf(item->GetRecord());
    const HRESULT hr = item->Clear();
    if (SUCCEEDED(hr)) {
        const std::uint32_t after = triangleCountOf(item->GetRecord());
        context.triangleTotal.fetch_add(after);
        context.triangleTotal.fetch_sub(before);
    }
    // A failed release outranks the result of Clear, because the pin count can then no longer be
    // relied on.
    if (FAILED(context.residency->ReleaseItem(index)))
        return E_UNEXPECTED;
    return hr;
}

// Null for an index out of range, which triangleCountOf reads as 0.
const ModelPartInfo* partRecord(ModelProcessor& context, std::uint32_t index)
{
    IPartStorage* item = itemAt(context, index);
    return item ? item->GetRecord() : nullptr;
}

bool isPartLoaded(ModelProcessor& context, std::uint32_t index)
{
    return itemAt(context, index) && context.residency && context.residency->IsLoaded(index);
}

// Unloaded parts count too, since their size is known from the record. An index out of range adds
// nothing, and one listed twice is added twice.
std::uint64_t sumPartSizes(ModelProcessor& context, std::uint32_t count, const std::uint32_t* indices)
{
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        Holder<IResidentItem> resident;
        IPartStorage* item = itemAt(context, indices[k]);
        if (item && SUCCEEDED(item->QueryInterface(IResidentItem::IID_, reinterpret_cast<void**>(resident.put()))))
            sum += resident->GetSize();
    }
    return sum;
}

std::uint32_t countCorruptedParts(ModelProcessor& context)
{
    std::uint32_t n = 0;
    for (auto& item : context.partItems)
        if (item && item->IsCorrupted())
            ++n;
    return n;
}

// Raises the budget so that the largest group of parts fits as a whole; a budget that is already
// large enough is left alone.
HRESULT fitBudgetToGroups(ModelProcessor& context, IPartGroupList* groups)
{
    if (!groups)
        return E_INVALIDARG;
    if (!context.residency)
        return E_UNEXPECTED;
    std::uint64_t largest = 0;
    for (std::uint32_t g = 0; g < groups->groupCount(); ++g) {
        std::uint32_t count = 0;
        const std::uint32_t* parts = nullptr;
        VM_RETURN_IF_FAILED(groups->groupParts(g, &count, &parts));
        const std::uint64_t sum = sumPartSizes(context, count, parts);
        if (sum > largest)
            largest = sum;
    }
    // Groups of 3000 and 5000 bytes need 5000 + 1024 = 6024. A sum too close to the top of the
    // range gives the largest value instead of wrapping round to a small one.
    const std::uint64_t needed = largest > ~std::uint64_t(0) - 1024 ? ~std::uint64_t(0) : largest + 1024;
    if (needed > context.residency->GetBudget())
        context.residency->SetBudget(needed);
    return S_OK;
}

// Deletes the stored records but leaves the part objects in the array.
HRESULT discardResultParts(ModelProcessor& context)
{
    for (auto& part : context.resultParts)
        VM_RETURN_IF_FAILED(removeResultRecords(part.get()));
    return S_OK;
}

namespace {

// Hands the source's texture pages (when every part is textured and the
// mode carries texture maps) and part tree to the result model. With
// `ownPages` the result keeps its own table, keyed by the result model,
// and the source's pages are copied into it (`copied` is set once pages
// may have been stored there).
HRESULT handOverModelTables(ModelProcessor& context, IModelData* data, bool ownPages = false,
                            Holder<ITexturePageWriter>* copied = nullptr)
{
    if ((context.mode & kProcessTextureMaps) && context.source->allModelsTextured()) {
        Holder<ITexturePageTable> pages;
        VM_RETURN_IF_FAILED(context.source->getTexturePageTable(pages.put()));
        if (ownPages) {
            Holder<ITexturePageTable> own;
            VM_RETURN_IF_FAILED(context.result->getTexturePageTable(own.put()));
            // If both tables were the same object, the copy would run onto itself, and clearing
            // the pages after a failure would empty the source's table.
            if (!own || own.get() == pages.get())
                return E_UNEXPECTED;
            Holder<ITexturePageWriter> writer;
            VM_RETURN_IF_FAILED(own.queryTo(writer));
            // Given to the caller before copying starts, so that a copy that fails halfway can
            // still be cleared.
            if (copied)
                *copied = writer;
            VM_RETURN_IF_FAILED(writer->copyAllFrom(pages.get()));
        } else {
            // Without own pages the result model is set to use the source's table, and no page is
            // copied.
            VM_RETURN_IF_FAILED(data->setTexturePageTable(pages.get()));
        }
    }
    const PartTreeNode* nodes = nullptr;
    std::uint32_t nodeCount = 0;
    std::int32_t root = 0;
    VM_RETURN_IF_FAILED(context.source->getPartTree(&nodes, &nodeCount, &root));
    return data->setPartTree(nodeCount, nodes, root);
}

} // namespace

namespace {

HRESULT commitNew(ModelProcessor& context, IReconstruction** out, IProgressReportCallback* progress,
                  const std::uint8_t* filter, bool ownPages)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context.result || !context.residency)
        return E_UNEXPECTED;
    // Unloading writes the changes that still live only in memory, such as those of Clear, into
    // the result parts; the loop below looks at nothing else.
    const HRESULT flushed = context.residency->UnloadAll();
    if (FAILED(flushed)) {
        const HRESULT discarded = discardResultParts(context);
        return FAILED(discarded) ? discarded : flushed;
    }
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(context.result->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));

    // Parts already handed to the result model leave the array; they are
    // kept here so that a failure can still delete their records.
    std::vector<Holder<IModelObject>> committed;
    Holder<ITexturePageWriter> copiedPages;
    const std::uint32_t count = static_cast<std::uint32_t>(context.resultParts.size());
    // Kept in one lambda so that each early return inside it runs into the same cleanup.
    auto step = [&]() -> HRESULT {
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<IModelObject> part = std::move(context.resultParts[i]);
            committed.push_back(part);
            // A null filter takes all parts; otherwise the filter needs one entry per part, and
            // only the value 1 takes a part into the model.
            if (!filter || filter[i] == 1) {
                // No mesh after the flush means that no change was stored, so the content is taken
                // over from the source part of the same index.
                if (!part->hasMesh()) {
                    Holder<IModelObject> from;
                    VM_RETURN_IF_FAILED(context.source->getModel(i, from.put()));
                    IModelPart* edit = queryModelPart(part.get());
                    if (!edit)
                        return E_NOINTERFACE;
                    VM_RETURN_IF_FAILED(edit->copyMeshFrom(from.get()));
                    VM_RETURN_IF_FAILED(edit->copyColoursFrom(from.get()));
                    VM_RETURN_IF_FAILED(edit->copyTextureMapFrom(from.get()));
                }
                VM_RETURN_IF_FAILED(data->addModel(part.get()));
            }
            if (progress) {
                // Only the copy stops when the progress callback reports a failure; the plain new
                // model carries on.
                const HRESULT reported = progress->ReportProgress(i + 1, count);
                if (ownPages && FAILED(reported))
                    return reported;
            }
        }
        return handOverModelTables(context, data.get(), ownPages, &copiedPages);
    };
    const HRESULT hr = step();
    if (FAILED(hr)) {
        // Everything written is undone. If part 2 of 5 fails, `committed` holds parts 0 to 2 and
        // the array still holds 3 and 4, so the two steps together reach all five.
        if (copiedPages)
            copiedPages->clearPages();
        for (auto& part : committed)
            removeResultRecords(part.get());
        discardResultParts(context);
        // With the result gone, another commit on this context returns E_UNEXPECTED.
        context.result.reset();
        return hr;
    }
    *out = context.result.detach();
    return S_OK;
}

} // namespace

HRESULT commitAsNewModel(ModelProcessor& context, IReconstruction** out, IProgressReportCallback* progress,
                         const std::uint8_t* filter)
{
    return commitNew(context, out, progress, filter, false);
}

HRESULT commitAsNewCopy(ModelProcessor& context, IReconstruction** out, IProgressReportCallback* progress)
{
    return commitNew(context, out, progress, nullptr, true);
}

// Builds the model from the parts as they stand, with no unloading and no copying of content: an
// untouched part enters the result as the source's own part object. On success the result leaves
// the context, so this works once per open.
HRESULT buildResultModel(ModelProcessor& context, IReconstruction** out, const std::uint8_t* filter)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context.result || !context.source)
        return E_UNEXPECTED;
    IModelData* data = queryModelData(context.result.get());
    if (!data)
        return E_NOINTERFACE;
    for (std::uint32_t i = 0; i < partCount(context); ++i) {
        if (filter && filter[i] != 1)
            continue;
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(context.partItems[i]->GetCurrentPart(part.put()));
        VM_RETURN_IF_FAILED(data->addModel(part.get()));
    }
    VM_RETURN_IF_FAILED(handOverModelTables(context, data));
    *out = context.result.detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT buildResultFromNonEmptyParts(ModelProcessor* context, IReconstruction** out)
{
    if (!context)
        return E_INVALIDARG;
    const std::uint32_t count = partCount(*context);
    std::vector<std::uint8_t> filter;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        filter.assign(count, 0);
        return S_OK;
    }));
    // Counts of 120, 0 and unknown give the filter 1, 0, 0, so parts without a mesh or with an
    // unknown count are left out as well.
    for (std::uint32_t i = 0; i < count; ++i)
        filter[i] = triangleCountOf(partRecord(*context, i)) != 0 ? 1 : 0;
    return buildResultModel(*context, out, filter.data());
}

namespace {

// The order fixes the meaning of the index into SetAsidePart's scratch and linked arrays, so
// setAside, putBack and the final cleanup must all go by it.
constexpr std::uint32_t kPartEntryCodes[3] = {kPartMeshEntryCode, kPartColoursEntryCode, kPartTextureMapEntryCode};
constexpr std::uint32_t kPathChars = 1024;

bool hasEntry(const ModelPartInfo& info, std::uint32_t code)
{
    return code == kPartMeshEntryCode      ? info.hasMesh
           : code == kPartColoursEntryCode ? info.hasColours
                                           : info.hasTextureMap;
}

// A source part's state before an in-place commit: its record, its own
// entries renamed to scratch keys, and the paths of its linked entries.
struct SetAsidePart {
    std::uint32_t index = 0;
    // Points to the same object as `hold`, which keeps it alive; the concrete type is needed for
    // moveAllFrom and for writing the record back.
    ModelObject* part = nullptr;
    Holder<IModelObject> hold;
    ModelPartInfo info{};
    // For one kind of entry either the scratch key or the linked path is filled, not both.
    Holder<IGuidValue> scratch[3];
    std::u16string linked[3];
};

bool insideFolder(const char16_t* path, const char16_t* folder)
{
    // Without a folder to compare with, each path counts as inside, so entries are renamed and not
    // remembered as links.
    if (!folder || !*folder)
        return true;
    const std::u16string p(path), f(folder);
    return p.compare(0, f.size(), f) == 0;
}

HRESULT setAside(IFileDiskCache* store, SetAsidePart& entry)
{
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t code = kPartEntryCodes[k];
        if (!hasEntry(entry.info, code))
            continue;
        char16_t path[kPathChars] = {};
        VM_RETURN_IF_FAILED(store->getFileName(code, entry.hold.get(), 0, false, kPathChars, path));
        // An entry whose file lies outside the store's folder is not renamed; its path is enough
        // to set the link again later.
        if (!insideFolder(path, store->getFolder())) {
            entry.linked[k] = path;
            continue;
        }
        // A fresh random key keeps the renamed entry from meeting an existing one, and the part's
        // own key becomes free for the new content.
        GUID id{};
        VM_RETURN_IF_FAILED(createRandomGuid(&id));
        Holder<IGuidValue> scratch;
        VM_RETURN_IF_FAILED(createGuidObject(scratch.put(), id));
        VM_RETURN_IF_FAILED(store->renameEntry(code, entry.hold.get(), 0, code, scratch.get(), 0, false));
        entry.scratch[k] = std::move(scratch);
    }
    return S_OK;
}

// Puts a set-aside part back as it was; returns the first failure but
// restores as much as it can.
HRESULT putBack(IFileDiskCache* store, SetAsidePart& entry)
{
    HRESULT first = S_OK;
    // Keeps the first error while the loop goes on to the remaining entries.
    auto note = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    };
    const ModelPartInfo now = *entry.part->getPartInfo();
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t code = kPartEntryCodes[k];
        if (entry.scratch[k]) {
            note(store->renameEntry(code, entry.scratch[k].get(), 0, code, entry.hold.get(), 0, true));
            entry.scratch[k].reset();
        } else if (!entry.linked[k].empty()) {
            note(store->setLink(0, code, entry.hold.get(), 0, entry.linked[k].c_str()));
        } else if (hasEntry(now, code)) {
            // An entry taken over where the part had none.
            note(store->removeEntry(code, entry.hold.get(), 0));
        }
    }
    entry.part->info() = entry.info;
    return first;
}

} // namespace

// Replaces the content of the changed parts inside the source model. The old entries are first set
// aside for all of these parts, then the result parts are moved in, and the old entries are
// deleted only when everything has succeeded. Until then a failure or a cancel takes the rollback
// path.
HRESULT commitInPlace(ModelProcessor& context, IProgressReportCallback* progress)
{
    if (!context.result || !context.residency || !context.source)
        return E_UNEXPECTED;
    const HRESULT flushed = context.residency->UnloadAll();
    if (FAILED(flushed)) {
        const HRESULT discarded = discardResultParts(context);
        return FAILED(discarded) ? discarded : flushed;
    }
    IModelData* sourceData = queryModelData(context.source.get());
    Holder<IFileDiskCache> store;
    if (!sourceData || FAILED(sourceData->getStore(store.put())) || !store)
        return E_UNEXPECTED;

    const std::uint32_t count = static_cast<std::uint32_t>(context.resultParts.size());
    std::vector<SetAsidePart> aside;
    HRESULT hr = S_OK;
    hr = answerOutOfMemory([&] {
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            // A part without a result mesh was not changed, so the source part stays as it is and
            // needs no setting aside.
            if (!context.resultParts[i] || !context.resultParts[i]->hasMesh())
                continue;
            SetAsidePart entry;
            entry.index = i;
            hr = context.source->getModel(i, entry.hold.put());
            if (FAILED(hr))
                break;
            entry.part = dynamic_cast<ModelObject*>(entry.hold.get());
            if (!entry.part) {
                hr = E_NOINTERFACE;
                break;
            }
            // The record is saved before any entry is renamed or replaced, because putBack writes
            // it back whole.
            entry.info = *entry.part->getPartInfo();
            // The list grows before any entry is renamed, so running out of memory here cannot
            // lose a scratch key, and a failing setAside leaves its part in the list that the
            // rollback walks.
            aside.push_back(std::move(entry));
            hr = setAside(store.get(), aside.back());
        }
        return hr;
    });
    for (std::size_t k = 0; k < aside.size() && SUCCEEDED(hr); ++k) {
        hr = aside[k].part->moveAllFrom(context.resultParts[aside[k].index].get());
        // The report uses the part's index in the model, not its place in the list: if only parts
        // 2 and 7 of 10 changed, it reports 3 and then 8 of 10.
        if (SUCCEEDED(hr) && progress)
            hr = progress->ReportProgress(aside[k].index + 1, count);
        // Asked after each part, as a cancel need not show in the report's own result; E_ABORT
        // then leads into the rollback.
        if (SUCCEEDED(hr) && isCancelled(progress))
            hr = E_ABORT;
    }
    // The model's totals must follow the records that the moves have just replaced.
    if (SUCCEEDED(hr))
        hr = sourceData->recountModels();
    if (FAILED(hr)) {
        for (auto& entry : aside)
            putBack(store.get(), entry);
        // Comes after the parts are put back, so that the totals are taken from the restored
        // records.
        sourceData->recountModels();
        const HRESULT discarded = discardResultParts(context);
        return FAILED(discarded) ? discarded : hr;
    }
    // The new content is in place by now, so a scratch entry that cannot be deleted does not turn
    // the commit into a failure. Linked entries have no scratch key and are passed over.
    for (auto& entry : aside)
        for (int k = 0; k < 3; ++k)
            if (entry.scratch[k])
                store->removeEntry(kPartEntryCodes[k], entry.scratch[k].get(), 0);
    return S_OK;
}

HRESULT reportPartDone(ModelProcessor& context)
{
    const std::uint32_t previous = context.progressDone.fetch_add(100);
    if (context.progress)
        return context.progress->ReportProgress(previous + 101, context.progressTotal);
    return S_OK;
}

// Runs one job per list entry through a pool queue, taking parts that are already in memory first
// so that they can be used before others need the room.
HRESULT runPartJobs(std::uint64_t budget, IJobList* jobs, ModelProcessor* context, IProgressReportCallback* progress)
{
    if (!jobs || !context)
        return E_INVALIDARG;
    // reportPartDone only adds to this counter, so each run has to start it again.
    context->progressDone = 0;
    std::vector<std::uint32_t> loaded;
    std::vector<std::uint32_t> others;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        loaded.reserve(context->partItems.size());
        others.reserve(context->partItems.size());
        // The lists hold positions in the job list, not part indices. For jobs on parts 4, 7 and 2
        // with only 7 loaded, `loaded` is {1} and `others` is {0, 2}, so the parts are pushed as
        // 7, 4, 2.
        for (std::uint32_t k = 0; k < jobs->GetCount(); ++k)
            (isPartLoaded(*context, jobs->GetItemValue(k)) ? loaded : others).push_back(k);
        return S_OK;
    }));
    Holder<IPoolJobQueue> queue;
    VM_RETURN_IF_FAILED(createPoolJobQueue(queue.put(), budget, partJobThreadCount(), progress));
    for (const auto* list : {&loaded, &others})
        for (std::uint32_t k : *list) {
            Holder<ITask> job;
            VM_RETURN_IF_FAILED(jobs->GetItem(k, job.put()));
            // Pushing only queues the job with its item data; a failure up to here returns before
            // Run is called.
            VM_RETURN_IF_FAILED(queue->Push(jobs->GetItemData(k), job.get()));
        }
    return queue->Run();
}

} // namespace vm
