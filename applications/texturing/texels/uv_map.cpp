/*
 * Stores UV points and UV triangles in two plain blocks and writes them to a stream. createUvMap
 * fixes both counts for the map's life, the getters lend the arrays for filling, and WriteUvMap
 * sends a header and then each array behind its count.
 */
#include "applications/texturing/texels/uv_map.h"

#include "applications/core/base/memory.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// A write that succeeds but takes fewer bytes than asked is turned into a failure, so callers need
// to test only the result.
HRESULT writeAll(ISequentialStream* stream, const void* data, std::uint32_t size)
{
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(data, size, &written));
    return written == size ? S_OK : E_FAIL;
}

// Sends the count and then the elements in pieces: 100,000 elements go out as 65,536 and 34,464.
// Pieces also keep each byte size within the 32 bits that a stream write accepts. A count of 0
// writes the count alone, and the element pointer is not used.
template <class Element>
HRESULT writeCountedArray(ISequentialStream* stream, std::uint64_t count, const Element* elements)
{
    VM_RETURN_IF_FAILED(writeAll(stream, &count, sizeof(count)));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t piece = std::min<std::uint64_t>(count - done, kUvMapWriteElements);
        VM_RETURN_IF_FAILED(writeAll(stream, elements + done, static_cast<std::uint32_t>(piece * sizeof(Element))));
        done += piece;
    }
    return S_OK;
}

class UvMap final : public ComObject<UvMap, IUvMap> {
public:
    HRESULT init(std::uint64_t pointCount, std::uint64_t triangleCount)
    {
        // The divisions come first because the products after them could wrap: 2^61 points of 8
        // bytes would give a size of 0.
        if (pointCount > UINT64_MAX / sizeof(UvPoint) || triangleCount > UINT64_MAX / sizeof(UvTriangle) ||
            pointCount * sizeof(UvPoint) > SIZE_MAX / 2 || triangleCount * sizeof(UvTriangle) > SIZE_MAX / 2)
            return E_INVALIDARG;
        if (pointCount) {
            // The contents stay uninitialised. If the triangle allocation below fails, this block
            // is left to the destructor.
            points_ = static_cast<UvPoint*>(allocateBlock(pointCount * sizeof(UvPoint)));
            if (!points_)
                return E_OUTOFMEMORY;
        }
        if (triangleCount) {
            triangles_ = static_cast<UvTriangle*>(allocateBlock(triangleCount * sizeof(UvTriangle)));
            if (!triangles_)
                return E_OUTOFMEMORY;
        }
        // Set only when both arrays exist, so the counts never promise elements that are not
        // there.
        pointCount_ = pointCount;
        triangleCount_ = triangleCount;
        return S_OK;
    }
    ~UvMap() override
    {
        freeBlock(triangles_);
        freeBlock(points_);
    }

    std::uint64_t GetByteSize() override { return 8 * pointCount_ + 12 * triangleCount_; }
    HRESULT GetUvPoints(std::uint32_t* count, UvPoint** points) override
    {
        if (count)
            *count = static_cast<std::uint32_t>(pointCount_);
        if (points)
            *points = points_;
        return S_OK;
    }
    HRESULT GetUvTriangles(std::uint32_t* count, UvTriangle** triangles) override
    {
        if (count)
            *count = static_cast<std::uint32_t>(triangleCount_);
        if (triangles)
            *triangles = triangles_;
        return S_OK;
    }
    HRESULT WriteUvMap(ISequentialStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        const std::uint32_t header[2] = {kUvMapBlockTag, kUvMapBlockVersion};
        VM_RETURN_IF_FAILED(writeAll(stream, header, sizeof(header)));
        VM_RETURN_IF_FAILED(writeCountedArray(stream, pointCount_, points_));
        return writeCountedArray(stream, triangleCount_, triangles_);
    }
    void Reserved() override {}

private:
    std::uint64_t pointCount_ = 0;
    UvPoint* points_ = nullptr;
    std::uint64_t triangleCount_ = 0;
    UvTriangle* triangles_ = nullptr;
};

} // namespace

HRESULT createUvMap(IUvMap** out, std::uint64_t pointCount, std::uint64_t triangleCount)
{
    if (!out)
        return E_POINTER;
    return createObject<IUvMap, UvMap>(out, pointCount, triangleCount);
}

} // namespace vm
