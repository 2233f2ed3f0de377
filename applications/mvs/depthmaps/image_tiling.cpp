/*
 * Cuts one image into rectangular tiles of grid cells and gives each tile its camera view and
 * cropped neighbour cameras. tileImage lays out blocks within the window limit; splitTile halves
 * each block down to single cells and joins the halves again where their neighbour combinations
 * agree on at most four images. fillTile then turns each resulting rectangle into pixels and picks
 * its neighbours. The steps share the scratch tables of one VisibilityGrid, where stamps, passes
 * and generations mark old entries as stale instead of clearing them, so a grid serves one thread
 * at a time.
 */
#include "applications/mvs/depthmaps/image_tiling.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/mvs/depthmaps/neighbour_selection.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// The share of the best score among the images not yet chosen that a further candidate has to
// exceed.
constexpr float kCandidateRatio = 0.01f;
// A neighbour window must be larger than this many pixels on both sides: 9 x 9 passes, 8 x 200 is
// dropped.
constexpr std::int32_t kMinTileNeighbourWindow = 8;
// The cover fails once its weak cells reach this share of the whole grid.
constexpr double kWeakCellShare = 0.1;

// Covers all four slots, the -1 fillers included. The last shift folds high bits into the low
// ones, from which addCombination takes the table slot.
std::uint32_t hashImages(const std::int32_t images[4])
{
    std::uint32_t h = 2166136261u;
    for (int k = 0; k < 4; ++k) {
        h ^= static_cast<std::uint32_t>(images[k]);
        h *= 16777619u;
    }
    return h ^ (h >> 15);
}

// Compares slot by slot, so equal sets match only while both keep their ids in ascending order
// with -1 in the unused slots. The merge and writeCover keep that form.
bool sameImages(const NeighbourCombination& a, const NeighbourCombination& b)
{
    return std::memcmp(a.images, b.images, sizeof a.images) == 0;
}

// Adds the combination to the scratch table, or keeps the larger score of
// an equal one already there.
void addCombination(VisibilityGrid& g, const NeighbourCombination& c, std::uint32_t* count)
{
    // Masking equals a remainder only for a power-of-two slot count. The probing below stops at an
    // equal combination or at a slot of another generation, so the table needs more slots than one
    // merge can add combinations.
    const std::uint32_t mask = kDuplicateSlots - 1;
    for (std::uint32_t slot = hashImages(c.images) & mask;; slot = (slot + 1) & mask) {
        DuplicateSlot& s = g.duplicates[slot];
        if (s.generation != g.duplicateGeneration) {
            s = {g.duplicateGeneration, *count};
            g.combinations[(*count)++] = c;
            return;
        }
        NeighbourCombination& there = g.combinations[s.position];
        if (sameImages(there, c)) {
            there.score = std::max(there.score, c.score);
            return;
        }
    }
}

// Starts a new duplicate generation; a wrapped counter clears the table.
void clearDuplicates(VisibilityGrid& g)
{
    // Raising the counter empties the table in one step. After 4294967295 it becomes 0, and slots
    // written long ago could then match a new generation, so the table is zeroed and counting
    // restarts at 1.
    if (++g.duplicateGeneration == 0) {
        for (std::uint64_t i = 0; i < g.duplicates.size(); ++i)
            g.duplicates[i] = {0, 0};
        g.duplicateGeneration = 1;
    }
}

std::uint64_t cellOf(const VisibilityGrid& g, std::int32_t x, std::int32_t y)
{
    return static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(g.gridWidth) + static_cast<std::uint64_t>(x);
}

} // namespace

void releaseTileOutputs(TileOutputArray& outputs)
{
    // The neighbours of each tile go before the block that holds them; the reset afterwards leaves
    // no dangling pointer behind.
    for (std::uint64_t i = 0; i < outputs.count; ++i)
        releaseMvsCameraArray(&outputs.items[i].neighbours);
    freeBlock(outputs.items);
    outputs = TileOutputArray{};
}

// Joins the lists of two rectangles into combinations that serve both. Each pair of entries is
// united and its scores added; unions beyond four images are dropped, and the rest are ranked into
// result. False means that both sides had entries but no union fitted. result is emptied first, so
// it must be neither first nor second.
bool mergeNeighbourLists(VisibilityGrid& g, const CellNeighbourList& first, const CellNeighbourList& second,
                         CellNeighbourList& result)
{
    result.count = 0;
    clearDuplicates(g);
    const auto p = static_cast<std::uint32_t>(std::max(first.count, 0));
    const auto q = static_cast<std::uint32_t>(std::max(second.count, 0));
    std::uint32_t n = 0;
    // An empty side puts no demand on the neighbours, so the other side's entries are taken over
    // unchanged.
    if (p == 0 || q == 0) {
        for (std::uint32_t i = 0; i < p; ++i)
            g.combinations[n++] = first.entries[i];
        for (std::uint32_t i = 0; i < q; ++i)
            g.combinations[n++] = second.entries[i];
    } else {
        for (std::uint32_t i = 0; i < p; ++i)
            for (std::uint32_t j = 0; j < q; ++j) {
                ++g.stamp;
                const NeighbourCombination& a = first.entries[i];
                const NeighbourCombination& b = second.entries[j];
                NeighbourCombination u{{-1, -1, -1, -1}, 0, a.score + b.score};
                for (std::uint32_t k = 0; k < a.count && k < 4; ++k)
                    u.images[u.count++] = a.images[k];
                bool tooMany = false;
                // Inserts b's images in ascending order: {2, 5} with {3, 5} becomes {2, 3, 5},
                // while {1, 2, 3} with {4, 5} is dropped at its fifth image. An image already
                // present is recognised before the count is tested, so a shared image does not
                // fail a full union.
                for (std::uint32_t k = 0; k < b.count && k < 4 && !tooMany; ++k) {
                    const std::int32_t image = b.images[k];
                    std::uint32_t at = 0;
                    while (at < u.count && u.images[at] < image)
                        ++at;
                    if (at < u.count && u.images[at] == image)
                        continue;
                    if (u.count == 4) {
                        tooMany = true;
                        break;
                    }
                    for (std::uint32_t m = u.count; m > at; --m)
                        u.images[m] = u.images[m - 1];
                    u.images[at] = image;
                    ++u.count;
                }
                if (!tooMany)
                    addCombination(g, u, &n);
            }
    }
    // Two empty sides are a success with an empty list; otherwise no pair fitted into four images.
    if (n == 0)
        return p == 0 && q == 0;
    rankCombinations(g, n);
    takeBestCombinations(g, n, result);
    return true;
}

namespace {

// Chains, per image, the cells of the rectangle that list it as a
// candidate; each image met is pushed once to the scored images with its
// cell count.
bool chainCandidateCells(VisibilityGrid& g, const CellRect& rect)
{
    // The new stamp makes the score nodes count as not met, so an image's count and chain head are
    // set up at its first cell.
    ++g.stamp;
    if (FAILED(g.scoredImages.setSize(0)) || FAILED(g.chainNodes.setSize(0)))
        return false;
    for (std::int32_t y = rect.y0; y <= rect.y1; ++y)
        for (std::int32_t x = rect.x0; x <= rect.x1; ++x) {
            const std::uint64_t cell = cellOf(g, x, y);
            const VisibilityCell& c = g.cells[cell];
            for (std::uint32_t k = 0; k < c.candidateCount; ++k) {
                const std::uint32_t image = c.candidates[k].image;
                ScoreNode& node = g.scoreNodes[image];
                if (node.stamp != g.stamp) {
                    node.stamp = g.stamp;
                    g.chainCounts[image] = 1;
                    g.chainHeads[image] = UINT32_MAX;
                    if (FAILED(g.scoredImages.push(image)))
                        return false;
                } else {
                    ++g.chainCounts[image];
                }
                // New nodes go to the front: the node points at the old head, then the head takes
                // the node's index. UINT32_MAX ends a chain, so cells 7 and 9 are later visited as
                // 9, 7.
                if (FAILED(g.chainNodes.push(
                        {static_cast<std::uint32_t>(cell), c.candidates[k].score, g.chainHeads[image]})))
                    return false;
                g.chainHeads[image] = static_cast<std::uint32_t>(g.chainNodes.size() - 1);
            }
        }
    return true;
}

// Visits the cover counter and chain node of every cell of an image.
template <class Visit>
void forImageCells(VisibilityGrid& g, std::uint32_t image, Visit&& visit)
{
    for (std::uint32_t n = g.chainHeads[image]; n != UINT32_MAX; n = g.chainNodes[n].next)
        visit(g.coverCounters[g.chainNodes[n].cell], g.chainNodes[n]);
}

// Greedy cover, images with more cells first: an image is selected when it
// covers a cell no image did, or one only one did. The selected images are
// left at the front of `met`, latest first; returns their count.
std::uint32_t selectCoveringImages(VisibilityGrid& g, std::uint32_t* met, std::uint32_t metCount)
{
    // Collected in order and read backwards.
    std::uint32_t selectedCount = 0;
    for (std::uint32_t i = 0; i < metCount; ++i) {
        bool selected = false;
        forImageCells(g, met[i], [&](CoverCounter& counter, const CellChainNode&) {
            // A counter of an earlier cover carries another pass number and counts as zero.
            if (counter.pass != g.coverPass) {
                counter = {1, g.coverPass};
                selected = true;
            } else {
                // The count is tested before this image is added to it. The visit goes on once
                // selected is set, because the remaining counters are still to be raised.
                selected = selected || counter.count == 1;
                ++counter.count;
            }
        });
        if (selected)
            met[selectedCount++] = met[i]; // selectedCount <= i: the slot was read already
    }
    // Puts the images with fewer cells first, so the pruning that follows examines them first.
    std::reverse(met, met + selectedCount);
    return selectedCount;
}

// Prunes the images whose every cell is covered three times or more;
// returns how many stay.
std::uint32_t pruneRedundantImages(VisibilityGrid& g, std::uint32_t* met, std::uint32_t selectedCount)
{
    std::uint32_t remaining = 0;
    for (std::uint32_t i = 0; i < selectedCount; ++i) {
        bool redundant = true;
        forImageCells(g, met[i], [&](CoverCounter& counter, const CellChainNode&) {
            redundant = redundant && counter.count >= 3;
        });
        // The counters drop at once, so later images see the effect: a count of 3 becomes 2 and
        // then keeps the next image that has this cell.
        if (redundant)
            forImageCells(g, met[i], [](CoverCounter& counter, const CellChainNode&) { --counter.count; });
        else
            met[remaining++] = met[i];
    }
    return remaining;
}

// Drops images down to four, each time the one no cell needs alone with
// the fewest cells covered twice. False when every image is needed.
bool reduceToFourImages(VisibilityGrid& g, std::uint32_t* met, std::uint32_t& remaining)
{
    while (remaining > 4) {
        std::uint32_t best = UINT32_MAX;
        std::uint32_t bestWeight = 0;
        for (std::uint32_t i = 0; i < remaining; ++i) {
            bool needed = false;
            // The number of cells whose count would fall from 2 to 1 if this image went. On a tie
            // the earlier image is dropped.
            std::uint32_t weight = 0;
            forImageCells(g, met[i], [&](CoverCounter& counter, const CellChainNode&) {
                needed = needed || counter.count == 1;
                weight += counter.count == 2 ? 1u : 0u;
            });
            if (!needed && (best == UINT32_MAX || weight < bestWeight)) {
                best = i;
                bestWeight = weight;
            }
        }
        // Each image has a cell with a count of 1, so none can go. The counters already lowered do
        // no harm, as the next cover starts a new pass.
        if (best == UINT32_MAX)
            return false;
        forImageCells(g, met[best], [](CoverCounter& counter, const CellChainNode&) { --counter.count; });
        // Closes the gap and keeps the order; std::copy permits this overlap because the
        // destination starts before the source.
        std::copy(met + best + 1, met + remaining, met + best);
        --remaining;
    }
    return true;
}

// The cover as the one combination of `result`, its score the sum of the
// chosen images' cell scores. False when the weak cells (covered once
// where the cell had other candidates) reach their share of the grid.
bool writeCover(VisibilityGrid& g, std::uint32_t* met, std::uint32_t remaining, CellNeighbourList& result)
{
    std::uint64_t weak = 0;
    float score = 0.0f;
    for (std::uint32_t i = 0; i < remaining; ++i)
        forImageCells(g, met[i], [&](CoverCounter& counter, const CellChainNode& node) {
            // A cell with a single candidate is not weak, since no other choice of images could
            // cover it better.
            if (counter.count == 1 && g.cells[node.cell].candidateCount > 1)
                ++weak;
            score += node.score;
        });
    // The share is taken of the whole grid, not of the tile: on a 40 x 30 grid 119 weak cells pass
    // and 120 fail.
    const double limit = kWeakCellShare * static_cast<double>(g.gridWidth) * static_cast<double>(g.gridHeight);
    if (static_cast<double>(weak) >= limit)
        return false;
    // Later merges and sameImages rely on ascending ids. reduceToFourImages has left at most four
    // images, so the loop below stays within the entry.
    std::sort(met, met + remaining);
    NeighbourCombination& entry = result.entries[0];
    entry = {{-1, -1, -1, -1}, remaining, score};
    for (std::uint32_t i = 0; i < remaining; ++i)
        entry.images[i] = static_cast<std::int32_t>(met[i]);
    result.count = 1;
    return true;
}

} // namespace

// The fallback for a rectangle whose halves could not be merged: it chooses up to four images by
// greedy cover of the cells. The order of steps is fixed, as the chains must exist before the
// counters are raised, and pruning and reduction work on the counters left in g by the step
// before. False also when memory runs out or no image remains; result is written on success alone.
bool coverTileCells(VisibilityGrid& g, const CellRect& rect, CellNeighbourList& result)
{
    if (!chainCandidateCells(g, rect))
        return false;
    ++g.coverPass;
    std::uint32_t* met = g.scoredImages.data();
    const auto metCount = static_cast<std::uint32_t>(g.scoredImages.size());
    // The greedy selection depends on this order; images with equal cell counts come in no fixed
    // order, as std::sort is not stable.
    std::sort(met, met + metCount,
              [&g](std::uint32_t a, std::uint32_t b) { return g.chainCounts[a] > g.chainCounts[b]; });
    const std::uint32_t selectedCount = selectCoveringImages(g, met, metCount);
    std::uint32_t remaining = pruneRedundantImages(g, met, selectedCount);
    if (!reduceToFourImages(g, met, remaining) || remaining == 0)
        return false;
    return writeCover(g, met, remaining, result);
}

// Appends images listed by the cells of the rectangle, highest score first, until candidates holds
// limit entries. Entries already there count toward the limit and stay in front.
HRESULT addTileCandidates(VisibilityGrid& g, const CellRect& rect, float ratio, std::uint32_t limit,
                          GrowableArray<std::uint32_t>& candidates)
{
    ++g.stamp;
    VM_RETURN_IF_FAILED(g.scoredImages.setSize(0));
    for (std::int32_t y = rect.y0; y <= rect.y1; ++y)
        for (std::int32_t x = rect.x0; x <= rect.x1; ++x) {
            const VisibilityCell& c = g.cells[cellOf(g, x, y)];
            for (std::uint32_t k = 0; k < c.candidateCount; ++k) {
                ScoreNode& node = g.scoreNodes[c.candidates[k].image];
                if (node.stamp != g.stamp) {
                    node = {c.candidates[k].score, g.stamp};
                    VM_RETURN_IF_FAILED(g.scoredImages.push(c.candidates[k].image));
                } else {
                    node.score += 1.0f;
                }
            }
        }
    // Images already chosen drop to 0, so they do not pass the strict test below and are not added
    // twice. The bound check protects the index into scoreNodes.
    for (const std::uint32_t image : candidates)
        if (image < g.cameraCount && g.scoreNodes[image].stamp == g.stamp)
            g.scoreNodes[image].score = 0.0f;
    std::uint32_t* met = g.scoredImages.data();
    const auto metCount = static_cast<std::uint32_t>(g.scoredImages.size());
    std::sort(met, met + metCount,
              [&g](std::uint32_t a, std::uint32_t b) { return g.scoreNodes[a].score > g.scoreNodes[b].score; });
    if (metCount == 0)
        return S_OK;
    // With a ratio of 0.01 and a best score of 12, an image needs more than 0.12. If every image
    // met was chosen before, best is 0 and nothing is added.
    const float best = g.scoreNodes[met[0]].score;
    for (std::uint32_t i = 0; i < metCount && candidates.size() < limit; ++i)
        if (g.scoreNodes[met[i]].score > ratio * best)
            VM_RETURN_IF_FAILED(candidates.push(met[i]));
    return S_OK;
}

// Splits the rectangle down to single cells and merges on the way back. After a success either
// result.list serves the whole rectangle and the caller still has to push it, or its count is -1
// and the parts are already in tiles.
HRESULT splitTile(VisibilityGrid& g, TileRecord& result, GrowableArray<TileRecord>& tiles)
{
    const CellRect r = result.rect;
    const std::int32_t w = r.x1 - r.x0 + 1;
    const std::int32_t h = r.y1 - r.y0 + 1;
    if (w == 1 && h == 1) {
        result.list = g.cells[cellOf(g, r.x0, r.y0)].combinations;
        return S_OK;
    }
    TileRecord halves[2];
    halves[0].rect = r;
    halves[1].rect = r;
    // The longer side is halved, the height when both are equal. The first half takes the odd
    // cell: 5 columns become 3 and 2.
    if (h < w) {
        const std::int32_t first = (w + 1) / 2;
        halves[0].rect.x1 = r.x0 + first - 1;
        halves[1].rect.x0 = r.x0 + first;
    } else {
        const std::int32_t first = (h + 1) / 2;
        halves[0].rect.y1 = r.y0 + first - 1;
        halves[1].rect.y0 = r.y0 + first;
    }
    VM_RETURN_IF_FAILED(splitTile(g, halves[0], tiles));
    VM_RETURN_IF_FAILED(splitTile(g, halves[1], tiles));
    // Once a half has fallen apart, the rectangle cannot be one tile. The half that held together
    // is final and pushed here; one with -1 has pushed its own parts.
    if (halves[0].list.count == -1 || halves[1].list.count == -1) {
        result.list.count = -1;
        for (const TileRecord& half : halves)
            if (half.list.count != -1)
                VM_RETURN_IF_FAILED(tiles.push(half));
        return S_OK;
    }
    if (mergeNeighbourLists(g, halves[0].list, halves[1].list, result.list))
        return S_OK;
    // The cover is tried only after the merge has failed and when the threshold is not zero. If it
    // fails too, both halves become final tiles.
    if (g.fallbackThreshold != 0.0f && coverTileCells(g, r, result.list))
        return S_OK;
    result.list.count = -1;
    VM_RETURN_IF_FAILED(tiles.push(halves[0]));
    return tiles.push(halves[1]);
}

namespace {

HRESULT fillTile(VisibilityGrid& g, const TileRecord& record, std::uint32_t maxNeighbours, std::uint32_t candidateLimit,
                 std::int32_t maxWindowSide, IPointCameraLists* tiePoints, const MvsCamera* cameras, TileOutput& tile)
{
    const MvsCamera& image = cameras[g.imageIndex];
    const std::int32_t width = image.window.imageWidth;
    const std::int32_t height = image.window.imageHeight;
    const std::int32_t size = g.cellSize;
    // The corners are inclusive and cut at the image border: with 32-pixel cells, columns 2 to 4
    // give x from 64 to 159, or to 149 in an image 150 wide. The far corner is computed in 64 bits
    // so that it cannot overflow before the cut.
    const ViewWindow window{
        width,
        height,
        size * record.rect.x0,
        size * record.rect.y0,
        static_cast<std::int32_t>(std::min<std::int64_t>(width - 1, std::int64_t{size} * (record.rect.x1 + 1) - 1)),
        static_cast<std::int32_t>(std::min<std::int64_t>(height - 1, std::int64_t{size} * (record.rect.y1 + 1) - 1))};
    VM_RETURN_IF_FAILED(cropDepthCamera(&tile.view, window, image, 1));
    GrowableArray<std::uint32_t> candidates;
    std::uint32_t primaryCandidates = 0;
    // splitTile can push a half with an empty list; such a tile has no primary candidates and
    // takes its neighbours from addTileCandidates alone.
    if (record.list.count > 0) {
        const NeighbourCombination& best = record.list.entries[0];
        for (std::uint32_t k = 0; k < best.count && k < 4 && k < maxNeighbours; ++k)
            VM_RETURN_IF_FAILED(candidates.push(static_cast<std::uint32_t>(best.images[k])));
        primaryCandidates = static_cast<std::uint32_t>(candidates.size());
    }
    VM_RETURN_IF_FAILED(addTileCandidates(g, record.rect, kCandidateRatio, candidateLimit, candidates));
    // A neighbour window may be twice the longer tile side, up to maxWindowSide: a 300 x 200 tile
    // allows 600 under a limit of 1000.
    const std::int32_t sizeLimit = std::min(2 * std::max(tile.view.windowWidth, tile.view.windowHeight), maxWindowSide);
    tile.primary = 0;
    for (std::uint64_t k = 0; k < candidates.size(); ++k) {
        const std::uint32_t c = candidates[k];
        if (c >= g.cameraCount)
            return E_FAIL;
        const MvsCamera& camera = cameras[c];
        ViewWindow found = wholeImageWindow(camera.window.imageWidth, camera.window.imageHeight);
        const HRESULT hr = estimateNeighbourWindow(tile.view, camera, tiePoints, sizeLimit, found);
        if (FAILED(hr))
            return hr;
        // A success code other than S_OK or a window too small passes the candidate over without
        // failing the tile.
        if (hr != S_OK || found.x1 - found.x0 + 1 <= kMinTileNeighbourWindow ||
            found.y1 - found.y0 + 1 <= kMinTileNeighbourWindow)
            continue;
        MvsCamera neighbour;
        std::memset(&neighbour, 0, sizeof neighbour);
        VM_RETURN_IF_FAILED(cropDepthCamera(&neighbour, found, camera, 1));
        VM_RETURN_IF_FAILED(appendMvsCamera(&tile.neighbours, neighbour));
        // Primary candidates lead the list and neighbours are appended in the same order, so the
        // first tile.primary neighbours are the primary ones that were not passed over.
        if (k < primaryCandidates)
            ++tile.primary;
    }
    return S_OK;
}

} // namespace

HRESULT tileImage(VisibilityGrid& g, std::uint32_t maxNeighbours, std::uint32_t candidateLimit,
                  std::int32_t maxWindowSide, IPointCameraLists* tiePoints, const MvsCamera* cameras,
                  TileOutputArray& output)
{
    // A window limit of at least one cell makes t at least 1, so the divisions below have a
    // non-zero divisor.
    if (g.cellSize <= 0 || maxWindowSide < g.cellSize || !cameras || g.imageIndex < 0 ||
        static_cast<std::uint32_t>(g.imageIndex) >= g.cameraCount)
        return E_INVALIDARG;
    const std::int32_t t = maxWindowSide / g.cellSize;
    // Rounded up: a limit of 1000 with 64-pixel cells gives blocks of 15 cells, so 40 columns need
    // 3 blocks, the last covering columns 30 to 39.
    const std::int32_t rows = (g.gridHeight + t - 1) / t;
    const std::int32_t columns = (g.gridWidth + t - 1) / t;
    GrowableArray<TileRecord> tiles;
    for (std::int32_t i = 0; i < rows; ++i)
        for (std::int32_t j = 0; j < columns; ++j) {
            TileRecord start;
            start.rect = {j * t, i * t, std::min(g.gridWidth - 1, j * t + t - 1),
                          std::min(g.gridHeight - 1, i * t + t - 1)};
            VM_RETURN_IF_FAILED(splitTile(g, start, tiles));
            // With -1 the parts are in tiles already; with 0 there is no combination to build a
            // tile on, and the block is left out.
            if (start.list.count != 0 && start.list.count != -1)
                VM_RETURN_IF_FAILED(tiles.push(start));
        }
    TileOutputArray result;
    if (!tiles.empty()) {
        const std::size_t bytes = saturatingBytes(tiles.size(), sizeof(TileOutput));
        result.items = static_cast<TileOutput*>(allocateBlock(bytes));
        if (!result.items)
            return E_OUTOFMEMORY;
        // fillTile can fail midway, and the release then walks the whole array, so tiles not yet
        // filled must hold zeroed neighbour arrays.
        std::memset(static_cast<void*>(result.items), 0, bytes);
        result.count = tiles.size();
    }
    for (std::uint64_t k = 0; k < tiles.size(); ++k) {
        const HRESULT hr = fillTile(g, tiles[k], maxNeighbours, candidateLimit, maxWindowSide, tiePoints, cameras,
                                    result.items[k]);
        if (FAILED(hr)) {
            releaseTileOutputs(result);
            return hr;
        }
    }
    // The old output is given up only after every tile has been filled, so a failure leaves it
    // untouched. The plain copy then hands the new block to the caller, who frees it with
    // releaseTileOutputs.
    releaseTileOutputs(output);
    output = result;
    return S_OK;
}

} // namespace vm
