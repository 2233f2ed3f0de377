// A boundary block as the disk cache hands it back: whatever the bytes, the
// reader ends with a code, and what it accepts holds the records it counts.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/mvs/partition/part_boundary_block.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 22))
        return 0;
    Holder<IStream> stream = testing::pagedStreamOver(data, size);
    if (!stream)
        return 0;
    Holder<IPartBoundaryBlock> block;
    if (SUCCEEDED(readPartBoundaryBlock(block.put(), stream.detach()))) {
        std::uint64_t n = 0, m = 0;
        const SeamTetrahedronRecord* s = nullptr;
        const BoundaryTriangleRecord* t = nullptr;
        if (FAILED(block->getSeamTetrahedra(&n, &s)) || FAILED(block->getBoundaryTriangles(&m, &t)))
            std::abort();
        if (8 + 8 + 16 * n + 8 + 64 * m > size)
            std::abort();
    }
    return 0;
}
