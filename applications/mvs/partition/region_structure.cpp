/*
 * Holds a finished region partition in memory, answers queries about it and moves it to and from
 * its stored form. Data enter through two factories, one for data in memory and one for a stream,
 * and both run checkRegionPartitionData before the object is created. The accessors therefore
 * follow the runs of a part without testing them again. No method changes the data after init, so
 * the pointers that getNode and getTree hand out hold for the life of the object. The writer emits
 * the header and four arrays in exactly the order in which the reader takes them.
 */
#include "applications/mvs/partition/region_structure.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kHeaderBytes = 64;

// The sum is formed in 64 bits: first 0xFFFFFFFF with count 2 gives 0x100000001 and fails, where a
// 32-bit sum would wrap to 1 and pass. An empty run may start at the very end of the list.
bool runInside(std::uint32_t first, std::uint32_t count, std::uint64_t size)
{
    return std::uint64_t(first) + count <= size;
}

// Marks the reference r as reached; false when it is out of range, reached
// before, or a split that does not come after `parent` (-1 for the root).
bool reach(std::int32_t r, std::int64_t parent, std::uint64_t parts, std::uint64_t splits,
           CountedBuffer<std::uint8_t>& partSeen, CountedBuffer<std::uint8_t>& splitSeen)
{
    if (r < 0) {
        // The complement turns -1 into part 0 and -3 into part 2. The range test on the next line
        // has to come first, as it guards the flag lookup.
        const std::uint64_t p = std::uint64_t(~std::int64_t(r));
        if (p >= parts || partSeen[p])
            return false;
        partSeen[p] = 1;
        return true;
    }
    // Demanding an index above the parent's rules out cycles: split 2 may name split 3 but not 2
    // or 1. The root passes with a parent of -1, so any split in range can be the root.
    if (std::uint64_t(r) >= splits || std::int64_t(r) <= parent || splitSeen[std::uint64_t(r)])
        return false;
    splitSeen[std::uint64_t(r)] = 1;
    return true;
}

class RegionStructure final : public ComObject<RegionStructure, IRegionStructure> {
public:
    // Takes over the buffers without looking at them; the factories have already checked the data.
    HRESULT init(RegionPartitionData&& data)
    {
        data_ = std::move(data);
        return S_OK;
    }

    // The cast loses nothing, because the check limits the number of parts to 0x7FFFFFFF.
    std::uint32_t partCount() override { return std::uint32_t(data_.parts.size()); }

    HRESULT getNode(std::uint32_t partIndex, CellGridNode* out) override
    {
        if (!out)
            return E_POINTER;
        if (partIndex >= data_.parts.size())
            return E_INVALIDARG;
        const RegionPart& p = data_.parts[partIndex];
        out->boxMin = p.boxMin;
        out->boxMax = p.boxMax;
        out->anchor.origin = data_.gridOrigin;
        out->anchor.baseCell = data_.baseCellSize;
        // With no image keys the pointer stays null instead of being offset from null, and the run
        // check then forces the part's count to 0. The block list below follows the same rule.
        out->images = data_.imageKeys.data() ? data_.imageKeys.data() + p.firstImageKey : nullptr;
        out->imageCount = p.cameraCount;
        out->blocks = data_.blocks.data() ? data_.blocks.data() + p.firstBlock : nullptr;
        out->blockCount = p.blockCount;
        out->index = partIndex;
        return S_OK;
    }

    HRESULT getPart(std::uint32_t partIndex, RegionPart* out) override
    {
        if (!out)
            return E_POINTER;
        if (partIndex >= data_.parts.size())
            return E_INVALIDARG;
        *out = data_.parts[partIndex];
        return S_OK;
    }

    // A root of -1 has two readings: part 0 when there is a single part, and no tree at all when
    // partCount() is 0.
    HRESULT getTree(const RegionSplit** outSplits, std::uint32_t* outCount, std::int32_t* outRoot) override
    {
        if (!outSplits || !outRoot)
            return E_POINTER;
        *outSplits = data_.splits.data();
        if (outCount)
            *outCount = std::uint32_t(data_.splits.size());
        *outRoot = data_.root;
        return S_OK;
    }

    HRESULT pickNextNode(const std::uint32_t* indices, std::uint32_t count, IResidentImageTable* table,
                         std::uint32_t* outPosition) override
    {
        if (!indices || !table)
            return E_INVALIDARG;
        if (!outPosition)
            return E_POINTER;
        // Position 0 is the answer until some part has a loaded image, so an empty index list also
        // succeeds with 0.
        std::uint32_t best = 0, chosen = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t v = indices[i];
            // Entries are tested as they are reached, so a bad one late in the list fails the call
            // with the output still unwritten.
            if (v >= data_.parts.size())
                return E_INVALIDARG;
            const RegionPart& p = data_.parts[v];
            if (p.cameraCount == 0)
                continue;
            std::uint32_t s = 0;
            for (std::uint32_t k = 0; k < p.cameraCount; ++k)
                s += table->isImageLoaded(data_.imageKeys[p.firstImageKey + k]) ? 1 : 0;
            // The strict comparison keeps the earliest position on a tie: loaded counts 0, 2, 2
            // choose position 1.
            if (s > best) {
                chosen = i;
                best = s;
            }
        }
        *outPosition = chosen;
        return S_OK;
    }

    HRESULT getGridAnchor(Vector4f* out) override
    {
        if (!out)
            return E_POINTER;
        // The caller's array must have room for two vectors.
        out[0] = data_.gridOrigin;
        out[1] = data_.baseCellSize;
        return S_OK;
    }

    HRESULT writeRegionStructure(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        // Zero filling gives bytes 8 to 15 and 52 to 63 their stored value, since none of the
        // copies below touches them.
        std::uint8_t header[kHeaderBytes] = {};
        std::memcpy(header, &kRegionStructureTag, 4);
        std::memcpy(header + 4, &kRegionStructureVersion, 4);
        std::memcpy(header + 16, &data_.gridOrigin, 16);
        std::memcpy(header + 32, &data_.baseCellSize, 16);
        std::memcpy(header + 48, &data_.root, 4);
        HRESULT hr = writeExactly(stream, header, kHeaderBytes);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, data_.parts);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, data_.imageKeys);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, data_.blocks);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, data_.splits);
        // Stream failures are folded into E_FAIL; E_INVALIDARG alone passes through as it came.
        return FAILED(hr) ? (hr == E_INVALIDARG ? hr : E_FAIL) : S_OK;
    }

private:
    RegionPartitionData data_;
};

} // namespace

HRESULT checkRegionPartitionData(const RegionPartitionData& data, std::uint32_t blockCount)
{
    const std::uint64_t n = data.parts.size(), s = data.splits.size();
    // Parts and splits share one signed 32-bit reference, which leaves 31 bits for each. Keys and
    // blocks are addressed by unsigned 32-bit starts and counts.
    if (n > 0x7FFFFFFFull || s > 0x7FFFFFFFull || data.imageKeys.size() > 0xFFFFFFFFull ||
        data.blocks.size() > 0xFFFFFFFFull)
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < n; ++i) {
        const RegionPart& p = data.parts[i];
        if (!runInside(p.firstImageKey, p.cameraCount, data.imageKeys.size()) ||
            !runInside(p.firstBlock, p.blockCount, data.blocks.size()))
            return E_INVALIDARG;
        if (blockCount != kUncheckedBlockCount) {
            // The run was tested just above, so neither the sum nor the lookup can leave the block
            // list.
            for (std::uint32_t k = 0; k < p.blockCount; ++k)
                if (data.blocks[p.firstBlock + k] >= blockCount)
                    return E_INVALIDARG;
        }
    }
    // Without parts the base cell size is not examined, so a default-constructed
    // RegionPartitionData passes.
    if (n == 0)
        return s == 0 && data.root == -1 ? S_OK : E_INVALIDARG;
    const float sizes[4] = {data.baseCellSize.x, data.baseCellSize.y, data.baseCellSize.z, data.baseCellSize.w};
    for (float c : sizes)
        if (!(std::isfinite(c) && c > 0))
            return E_INVALIDARG;
    CountedBuffer<std::uint8_t> partSeen, splitSeen;
    VM_RETURN_IF_FAILED(partSeen.reallocateFilled(n, 0));
    // With no splits the flags stay unallocated; reach then refuses every non-negative reference
    // before it would read them.
    if (s)
        VM_RETURN_IF_FAILED(splitSeen.reallocateFilled(s, 0));
    if (!reach(data.root, -1, n, s, partSeen, splitSeen))
        return E_INVALIDARG;
    // Splits come after their parent, so visiting them in index order visits
    // every parent before its children.
    for (std::uint64_t i = 0; i < s; ++i) {
        const RegionSplit& split = data.splits[i];
        // By the time split i is visited, every split allowed to name it has been processed, so a
        // clear flag means that nothing leads to it. For example, root 0 with children ~0 and 1,
        // and split 1 with children ~1 and ~2, reaches three parts and two splits once each.
        if (split.axis > 2 || !splitSeen[i])
            return E_INVALIDARG;
        if (!reach(split.first, std::int64_t(i), n, s, partSeen, splitSeen) ||
            !reach(split.second, std::int64_t(i), n, s, partSeen, splitSeen))
            return E_INVALIDARG;
    }
    for (std::uint64_t i = 0; i < n; ++i)
        if (!partSeen[i])
            return E_INVALIDARG;
    return S_OK;
}

HRESULT createRegionStructureFromData(IRegionStructure** out, RegionPartitionData&& data)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The data are moved only after they pass, so a rejected call leaves the caller's buffers as
    // they were.
    VM_RETURN_IF_FAILED(checkRegionPartitionData(data, kUncheckedBlockCount));
    return createObject<IRegionStructure, RegionStructure>(out, std::move(data));
}

HRESULT readRegionStructure(IRegionStructure** out, IStream* stream, std::uint32_t blockCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t header[kHeaderBytes];
    if (FAILED(readExactly(stream, header, kHeaderBytes)))
        return E_FAIL;
    std::uint32_t tag, version;
    std::memcpy(&tag, header, 4);
    std::memcpy(&version, header + 4, 4);
    // Tested before the arrays, so that bytes of another format are never taken for array lengths.
    if (tag != kRegionStructureTag || version != kRegionStructureVersion)
        return E_INVALIDARG;
    RegionPartitionData data;
    std::memcpy(&data.gridOrigin, header + 16, 16);
    std::memcpy(&data.baseCellSize, header + 32, 16);
    std::memcpy(&data.root, header + 48, 4);
    VM_RETURN_IF_FAILED(readStreamArray(stream, data.parts));
    VM_RETURN_IF_FAILED(readStreamArray(stream, data.imageKeys));
    VM_RETURN_IF_FAILED(readStreamArray(stream, data.blocks));
    VM_RETURN_IF_FAILED(readStreamArray(stream, data.splits));
    // Must come before the object is created, because getNode and pickNextNode index the lists
    // with these values directly.
    VM_RETURN_IF_FAILED(checkRegionPartitionData(data, blockCount));
    return createObject<IRegionStructure, RegionStructure>(out, std::move(data));
}

} // namespace vm
