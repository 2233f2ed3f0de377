// A part sample store index as the disk cache hands it back, read for a
// region structure of three parts: whatever the bytes, the reader ends with
// a code, and the chains of what it accepts end within its blocks.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/mvs/partition/part_sample_store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// A key with constant answers, so every input is read under the same cache identity.
struct FixedKey final : vm::ComObject<FixedKey, vm::IDiskCacheKey> {
    std::uint32_t GetKeyHash() override { return 0x5EED; }
    std::uint32_t GetKind() override { return 0; }
    std::uint32_t GetIndex() override { return 0; }
};

struct Setup {
    vm::Holder<vm::IFileDiskCache> cache;
    vm::Holder<vm::IDiskCacheKey> key{new FixedKey};
    vm::Holder<vm::IRegionStructure> regions;

    Setup()
    {
        using namespace vm;
        // The process id keeps fuzzers running side by side out of each other's folder.
        const std::string folder = (std::filesystem::temp_directory_path() /
                                    ("veldmark-slsd-fuzz-" + std::to_string(::getpid()) + "/")).string();
        const std::u16string wide(folder.begin(), folder.end());
        (void)createDiskCache(kDiskCacheGivenFolder, wide.c_str(), cache.put());
        RegionPartitionData data;
        RegionPart parts[3] = {};
        // Three unit boxes in a row along x: 0 to 1, 1 to 2 and 2 to 3.
        for (std::uint32_t i = 0; i < 3; ++i) {
            parts[i].boxMin = {float(i), 0, 0, 0};
            parts[i].boxMax = {float(i + 1), 1, 1, 0};
        }
        (void)data.parts.assign(parts, 3);
        // A child of zero or more names another split, and a complemented one names a part. For x
        // = 1.5 the first split at 1 leads to split 1, whose plane at 2 leads to ~1, part 1.
        const RegionSplit splits[2] = {{0, 1.0f, ~0, 1}, {0, 2.0f, ~1, ~2}};
        (void)data.splits.assign(splits, 2);
        data.root = 0;
        data.baseCellSize = {1, 1, 1, 1};
        (void)createRegionStructureFromData(regions.put(), std::move(data));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    // Built on the first input and reused, so the cost of the cache and the regions is paid once
    // per process.
    static Setup setup;
    if (size > (1u << 22) || !setup.cache || !setup.regions)
        return 0;
    Holder<IStream> stream = testing::pagedStreamOver(data, size);
    if (!stream)
        return 0;
    Holder<IPartSampleStore> store;
    if (FAILED(readPartSampleStore(store.put(), stream.get(), setup.cache.get(), setup.key.get(),
                                   setup.regions.get())))
        return 0;
    std::uint32_t parts = 0, blocks = 0;
    store->partRecords(&parts);
    const ImageBlockRecord* records = store->blockRecords(&blocks);
    // The count must match the region structure, whatever the bytes say.
    if (parts != 3)
        std::abort();
    CountedBuffer<std::uint32_t> keys;
    if (FAILED(store->imageKeys(keys)))
        return 0;
    for (std::uint32_t key : keys) {
        // A chain cannot hold more blocks than the store has; a larger count would mean that it
        // visits a block twice.
        std::uint32_t points = 0, count = 0;
        if (FAILED(store->countImageBlocks(key, nullptr, &points, &count)) || count > blocks)
            std::abort();
    }
    // Part indices are used to look up one of the three parts, so an accepted record has to stay
    // below 3.
    for (std::uint32_t b = 0; b < blocks; ++b)
        if (records[b].partIndex >= 3)
            std::abort();
    return 0;
}
