// A region structure as the disk cache hands it back: whatever the bytes,
// the reader ends with a code, and every run and tree reference of what it
// accepts lies inside its arrays.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/mvs/partition/region_structure.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 22))
        return 0;
    Holder<IStream> stream = testing::pagedStreamOver(data, size);
    if (!stream)
        return 0;
    Holder<IRegionStructure> regions;
    if (FAILED(readRegionStructure(regions.put(), stream.get(), 64)))
        return 0;
    const std::uint32_t n = regions->partCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        CellGridNode node{};
        if (FAILED(regions->getNode(i, &node)))
            std::abort();
        std::uint64_t sum = 0;
        for (std::uint32_t k = 0; k < node.imageCount; ++k)
            sum += node.images[k];
        for (std::uint32_t k = 0; k < node.blockCount; ++k)
            if (node.blocks[k] >= 64)
                std::abort();
        (void)sum;
    }
    const RegionSplit* splits = nullptr;
    std::uint32_t count = 0;
    std::int32_t root = 0;
    if (FAILED(regions->getTree(&splits, &count, &root)))
        std::abort();
    // Walk the tree: every part once, bounded by the arrays.
    std::vector<std::int32_t> stack{root};
    std::uint64_t parts = 0;
    while (!stack.empty() && n) {
        const std::int32_t r = stack.back();
        stack.pop_back();
        if (r < 0) {
            if (std::uint32_t(~r) >= n)
                std::abort();
            ++parts;
            continue;
        }
        if (std::uint32_t(r) >= count || splits[r].axis > 2)
            std::abort();
        stack.push_back(splits[r].first);
        stack.push_back(splits[r].second);
        if (stack.size() > std::size_t(count) + 2)
            std::abort();
    }
    if (parts != n)
        std::abort();
    return 0;
}
