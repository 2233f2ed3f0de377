// Arbitrary block layouts and camera maps through the block-sparse system:
// the structure build and the cache set-up either refuse them or produce a
// system in which every stored block is found, rows assemble, flush and
// mirror without touching memory outside their blocks, and a solve runs.
#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/bundle/solver/row_accumulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Turns the input into small numbers. Past the end it yields 0, so an input of any length, even an
// empty one, describes a complete case.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    Reader in{data, size};
    const std::uint32_t blocks = in.next() % 24;
    const std::uint32_t band = in.next() % 6;
    // Ranges from -4 to 3 and skews the block estimate given to prepare, so that both too small
    // and too large estimates occur.
    const int estimateShift = static_cast<int>(in.next() % 8) - 4;

    std::vector<std::uint32_t> sizes(blocks);
    std::vector<std::vector<std::uint32_t>> lists(blocks);
    std::size_t total = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        sizes[b] = in.next() % 24; // 0 and 21..23 must be refused
        const std::uint32_t count = in.next() % 6;
        for (std::uint32_t k = 0; k < count; ++k)
            lists[b].push_back(in.next() % (blocks + 2)); // may lie outside
        total += lists[b].size();
    }
    // Sized in full beforehand, because the lists hold pointers into this vector and growth would
    // move the nodes.
    std::vector<NeighbourNode> nodes(total);
    std::vector<BlockLayoutEntry> layout(blocks);
    std::size_t used = 0;
    std::uint32_t offset = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        NeighbourNode* head = nullptr;
        // Each node is put in front of the previous one, so walking backwards keeps the order: for
        // {3, 5}, node 5 is made first and node 3 then points to it.
        for (std::size_t k = lists[b].size(); k-- > 0;) {
            nodes[used] = {head, lists[b][k]};
            head = &nodes[used++];
        }
        layout[b] = {head, sizes[b], static_cast<std::uint32_t>(lists[b].size()), offset};
        offset += sizes[b];
    }
    // One diagonal block each, plus half the listed neighbours, as a pair named from both sides is
    // one block. With 3 blocks, 4 neighbours and a shift of -4 this is 1; a negative result is
    // clamped, since the unsigned cast would make it huge.
    std::int64_t expected = static_cast<std::int64_t>(blocks + total / 2) + estimateShift;
    if (expected < 0)
        expected = 0;

    const std::uint32_t cameras = in.next() % 6;
    BlockSparseSystem system(BlockSparseSystem::Locking::CriticalSection);
    if (FAILED(system.prepare(1, static_cast<std::uint64_t>(expected), band, cameras, blocks, layout.data())))
        return 0;
    // Indexing sizes[j] relies on prepare having refused neighbours outside 0..blocks-1. Only j >
    // i is looked up, with the larger index first.
    for (std::uint32_t i = 0; i < blocks; ++i)
        for (std::uint32_t j : lists[i])
            if (j > i) {
                const BlockEntry* entry = system.findBlock(j, i);
                if (!entry || entry->size != sizes[j])
                    std::abort();
            }

    std::vector<std::vector<BlockPiece>> pieces(cameras);
    std::vector<CameraBlockMap> maps(cameras);
    std::vector<std::uint32_t> slots(cameras);
    for (std::uint32_t c = 0; c < cameras; ++c) {
        const std::uint32_t count = 1 + in.next() % 4;
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            // May equal blocks, one past the last valid index; its size then comes from the input,
            // as sizes has no such element.
            const std::uint32_t block = in.next() % (blocks + 1);
            const std::uint32_t blockSize = block < blocks ? sizes[block] : in.next();
            const std::uint32_t start = in.next() % 24;
            const std::uint32_t length = in.next() % 24;
            pieces[c].push_back({block, start, length, blockSize});
            v += length;
        }
        if (in.next() % 8 == 0)
            v += 1; // a map whose pieces do not add up
        maps[c] = {v, count, pieces[c].data()};
        // Slots can collide or fall outside: with 3 cameras, camera 0 shifted by one and camera 1
        // unshifted both get slot 1, and a modulus of 4 lets camera 2 reach slot 3.
        slots[c] = (c + in.next() % 2) % (cameras + (in.next() % 8 == 0 ? 1 : 0));
    }
    RowAccumulatorCache cache;
    if (FAILED(cache.setUp(&system, blocks, cameras, slots.data(), slots.data(), maps.data())))
        return 0;
    system.resetValues();
    // Testing cameras here also keeps the modulo operations below from dividing by zero.
    for (int step = 0; step < 8 && cameras; ++step) {
        const std::uint32_t a = in.next() % cameras;
        const std::uint32_t b = in.next() % cameras;
        RowAccumulator* row = nullptr;
        if (FAILED(cache.rowFor(a, &row)))
            continue;
        double* block = nullptr;
        if (FAILED(cache.blockFor(row, b, &block)))
            continue;
        // Blocks are stored by column with padded rows, so element (r, col) lies at col * stride +
        // r and the padding is left alone.
        const std::uint32_t stride = paddedRows(maps[a].size);
        for (std::uint32_t col = 0; col < maps[b].size; ++col)
            for (std::uint32_t r = 0; r < maps[a].size; ++r)
                block[col * stride + r] += 1.0 + r + col;
        RowAccumulatorCache::gradientOf(row)[0] += 1.0;
        // Flushing at arbitrary points, with bounds up to cameras + 1, makes later steps ask again
        // for rows that may already have been flushed.
        if (in.next() % 2)
            cache.flushUpTo(in.next() % (cameras + 2));
    }
    cache.finishPass();
    mirrorDiagonalBlocks(system);
    system.setDamping(1.5, 1.0);
    (void)system.solveDampedSystem(1e-20, 1e-6);
    return 0;
}
