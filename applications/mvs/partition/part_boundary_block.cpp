/*
 * Holds a part's seam tetrahedra and boundary triangles in two owned arrays and moves them to and
 * from a stream. A block is filled by copying the caller's records or by reading a stored one, and
 * is handed out only when both arrays are complete. Writer and reader must keep the same order:
 * header, seams, triangles.
 */
#include "applications/mvs/partition/part_boundary_block.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <cstring>

namespace vm {

namespace {

class PartBoundaryBlock final : public ComObject<PartBoundaryBlock, IPartBoundaryBlock> {
public:
    // The pointer refers to the block's own array, so it is valid only while the caller holds the
    // block.
    HRESULT getSeamTetrahedra(std::uint64_t* outCount, const SeamTetrahedronRecord** outData) override
    {
        if (!outCount || !outData)
            return E_POINTER;
        *outCount = seams.size();
        *outData = seams.data();
        return S_OK;
    }

    HRESULT getBoundaryTriangles(std::uint64_t* outCount, const BoundaryTriangleRecord** outData) override
    {
        if (!outCount || !outData)
            return E_POINTER;
        *outCount = triangles.size();
        *outData = triangles.data();
        return S_OK;
    }

    HRESULT writePartBoundaryBlock(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        const std::uint32_t header[2] = {kPartBoundaryTag, kPartBoundaryVersion};
        // The first failure skips the remaining writes, and whatever its code, the caller gets
        // E_FAIL. Two seams and one triangle take 8 + 8 + 32 + 8 + 64 = 120 bytes.
        HRESULT hr = writeExactly(stream, header, 8);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, seams);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, triangles);
        return FAILED(hr) ? E_FAIL : S_OK;
    }

    CountedBuffer<SeamTetrahedronRecord> seams;
    CountedBuffer<BoundaryTriangleRecord> triangles;
};

} // namespace

HRESULT createPartBoundaryBlock(IPartBoundaryBlock** out, const SeamTetrahedronRecord* seams,
                                std::uint64_t seamCount, const BoundaryTriangleRecord* triangles,
                                std::uint64_t triangleCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null array is accepted when its count is 0, and the matching buffer then stays empty.
    if ((seamCount && !seams) || (triangleCount && !triangles))
        return E_INVALIDARG;
    Holder<IPartBoundaryBlock> holder;
    VM_RETURN_IF_FAILED((createObject<IPartBoundaryBlock, PartBoundaryBlock>(holder.put())));
    auto* block = static_cast<PartBoundaryBlock*>(holder.get());
    if (seamCount)
        VM_RETURN_IF_FAILED(block->seams.assign(seams, seamCount));
    if (triangleCount) {
        VM_RETURN_IF_FAILED(block->triangles.assign(triangles, triangleCount));
        // Cleared in the block's copy, so the caller's records stay untouched and stored bytes do
        // not depend on what that word held.
        for (BoundaryTriangleRecord& t : block->triangles)
            t.reserved = 0;
    }
    *out = holder.detach();
    return S_OK;
}

HRESULT readPartBoundaryBlock(IPartBoundaryBlock** out, IStream* stream)
{
    // Adopted before the first check, so that the early returns release the stream too.
    Holder<IStream> owned = Holder<IStream>::adopt(stream);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    std::uint32_t header[2];
    if (FAILED(readExactly(stream, header, 8)))
        return E_FAIL;
    if (header[0] != kPartBoundaryTag || header[1] != kPartBoundaryVersion)
        return E_INVALIDARG;
    Holder<IPartBoundaryBlock> holder;
    VM_RETURN_IF_FAILED((createObject<IPartBoundaryBlock, PartBoundaryBlock>(holder.put())));
    auto* block = static_cast<PartBoundaryBlock*>(holder.get());
    // If either array fails to read, the holder drops the half-filled block and the caller's out
    // stays null.
    VM_RETURN_IF_FAILED(readStreamArray(stream, block->seams));
    VM_RETURN_IF_FAILED(readStreamArray(stream, block->triangles));
    *out = holder.detach();
    return S_OK;
}

} // namespace vm
