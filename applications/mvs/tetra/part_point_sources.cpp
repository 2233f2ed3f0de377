/*
 * Adapts a region structure, a part sample store and a depth sample source to the single interface
 * the point set assembly reads. The factory checks its inputs and copies the split tree, root and
 * part count once. Tree and count requests are then answered from that copy, while grids, boxes,
 * cell queries, levels and cameras are forwarded to the held objects.
 */
#include "applications/mvs/tetra/part_point_sources.h"

#include "applications/core/containers/counted_buffer.h"


namespace vm {

namespace {

class PartPointSource final : public ComObject<PartPointSource, IPartPointSource> {
public:
    Holder<IRegionStructure> regions;
    Holder<IPartSampleStore> store;
    Holder<IDepthSampleSource> depthSamples;
    CountedBuffer<PartTreeSplit> splits;
    std::int32_t root = -1;
    std::uint32_t parts = 0;

    // The returned pointer aims into this object's own buffer, so it must not be used after the
    // object is released.
    HRESULT getTree(const PartTreeSplit** outSplits, std::uint64_t* outCount, std::int32_t* outRoot) override
    {
        if (!outSplits || !outCount || !outRoot)
            return E_POINTER;
        *outSplits = splits.data();
        *outCount = splits.size();
        *outRoot = root;
        return S_OK;
    }
    std::uint32_t partCount() override { return parts; }
    HRESULT getStoredPartGrid(std::uint32_t part, Vector4f* outOriginAndCell) override
    {
        return store->getStoredPartGrid(part, outOriginAndCell);
    }
    HRESULT getStoredNodeBox(std::uint32_t part, Vector4f* outBox) override
    {
        return store->getStoredNodeBox(part, outBox);
    }
    HRESULT queryPartCellGrid(std::uint32_t part, const Vector4f& boxMin, const Vector4f& boxMax,
                              ICellGridQuery** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Valid parts end at parts - 1: with parts = 4, part 3 is forwarded, while part 4 gets
        // E_INVALIDARG and a null *out.
        if (part >= parts)
            return E_INVALIDARG;
        const Vector4f box[2] = {boxMin, boxMax};
        return store->queryPartCellGrid(part, box, out);
    }
    HRESULT readPartLevel(std::uint32_t part, std::uint32_t level, ISampleLevel** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (part >= parts)
            return E_INVALIDARG;
        return store->readPartLevel(part, level, out);
    }
    std::uint32_t getCameraCount() override { return depthSamples->getCameraCount(); }
    HRESULT getCameraOfKey(std::uint32_t key, std::uint32_t* outCamera) override
    {
        if (!outCamera)
            return E_POINTER;
        // The object answers camera 0 for a key it does not hold; its data
        // object look-up tells the two apart (E_FAIL there means the key is
        // held without a data object, which still names a camera).
        Holder<IDepthResult> data;
        if (depthSamples->getDataObject(key, data.put()) == E_INVALIDARG)
            return E_FAIL;
        *outCamera = depthSamples->getCameraOfKey(key);
        return S_OK;
    }
};

} // namespace

HRESULT createPartPointSource(IPartPointSource** out, IRegionStructure* regions, IPartSampleStore* store,
                              IDepthSampleSource* depthSamples)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!regions || !store || !depthSamples)
        return E_INVALIDARG;
    const RegionSplit* splits = nullptr;
    std::uint32_t count = 0;
    std::int32_t root = -1;
    VM_RETURN_IF_FAILED(regions->getTree(&splits, &count, &root));
    // The holder keeps the half-built object, so an early return below drops it and *out stays
    // null until detach hands it over.
    Holder<PartPointSource> source(new PartPointSource);
    source->regions = Holder<IRegionStructure>(regions);
    source->store = Holder<IPartSampleStore>(store);
    source->depthSamples = Holder<IDepthSampleSource>(depthSamples);
    source->parts = regions->partCount();
    source->root = root;
    // A tree without splits is accepted: getTree then reports a count of zero with the root. A
    // nonzero count without an array fails before it is read.
    if (count) {
        if (!splits)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(source->splits.reallocate(count));
        // Child values are copied unchanged, so a child of -3 still reads as part ~(-3) = 2.
        for (std::uint32_t i = 0; i < count; ++i)
            source->splits[i] = PartTreeSplit{splits[i].axis, splits[i].value, splits[i].first, splits[i].second};
    }
    *out = source.detach();
    return S_OK;
}

} // namespace vm
