// Test support for the parts: small cell grids, region structures over
// boxes, 'slsd' blocks from records, a resident image table that only
// answers which images are loaded, and a progress sink whose cancel a test
// switches.
#pragma once

#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/fusion/cell_grid.h"
#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/partition/region_structure.h"
#include "applications/mvs/records/testing/model_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace vm::testing {

// One image's observations of a part's points: point indices and a weight
// each.
struct ListSpec {
    std::uint32_t key;
    std::vector<std::uint32_t> points;
};

// A one-cell grid over the points (all inside [origin, origin + 1000)).
inline Holder<ICellGrid> makeCellGrid(std::uint32_t part, const std::vector<Vector4f>& points,
                                      const std::vector<ListSpec>& lists, Vector4f boxMin, Vector4f boxMax)
{
    CellGridData data;
    SampleSetData& s = data.samples;
    s.partIndex = part;
    // The single cell spans -500 up to 500 on each axis. Points have to lie in that span, because
    // all of them are assigned to cell 0 below.
    s.origin = {-500, -500, -500, 0};
    s.cellSize = {1000, 1000, 1000, 1000};
    s.min = {0, 0, 0, 0};
    s.max = {0, 0, 0, 0};
    if (!points.empty()) {
        // Starting from the first point keeps the origin out of the bounds: points between 5 and 9
        // give a minimum of 5, not 0. Without points both bounds stay zero.
        s.min = s.max = points[0];
        for (const Vector4f& p : points) {
            s.min = {std::min(s.min.x, p.x), std::min(s.min.y, p.y), std::min(s.min.z, p.z), std::min(s.min.w, p.w)};
            s.max = {std::max(s.max.x, p.x), std::max(s.max.y, p.y), std::max(s.max.z, p.z), std::max(s.max.w, p.w)};
        }
    }
    EXPECT_EQ(S_OK, s.points.assign(points.data(), points.size()));
    std::vector<float> radii(points.size(), 0.5f);
    EXPECT_EQ(S_OK, s.radii.assign(radii.data(), radii.size()));
    std::vector<ObservationPair> pairs;
    std::vector<ImageList> imageLists;
    for (const ListSpec& l : lists) {
        // The start of the run is the number of pairs so far, so the list entry has to be added
        // before its own pairs. Lists of 3 and 2 points start at 0 and 3.
        imageLists.push_back({l.key, l.key, std::uint32_t(pairs.size()), std::uint32_t(l.points.size())});
        for (std::uint32_t p : l.points)
            pairs.push_back({p, 0.25f + float(p % 7)});
    }
    EXPECT_EQ(S_OK, s.pairs.assign(pairs.data(), pairs.size()));
    EXPECT_EQ(S_OK, s.lists.assign(imageLists.data(), imageLists.size()));
    data.nodeBoxMin = boxMin;
    data.nodeBoxMax = boxMax;
    // A grid without points keeps an empty cell array, and its dimensions are not computed.
    if (!points.empty()) {
        std::uint32_t n[3];
        EXPECT_EQ(S_OK, cellGridDimensions(s.min, s.max, s.origin, 1000, n));
        const std::uint64_t cells = std::uint64_t(n[0]) * n[1] * n[2];
        EXPECT_EQ(S_OK, data.cells.reallocateFilled(cells, 0));
        // The first cell takes the whole run of points; any further cells keep their zero fill.
        if (cells)
            data.cells[0] = {0, 0, std::uint32_t(points.size()), 0, 0};
    }
    Holder<ICellGrid> grid;
    // EXPECT_EQ records a failure without ending the test, so the function still returns after a
    // rejected creation.
    EXPECT_EQ(S_OK, createCellGridFromData(grid.put(), std::move(data)));
    return grid;
}

// Parts over the boxes, cut by a tree that splits them in index order along
// the axis given per split: the boxes must be separable that way (each
// split's value is the first box's maximum on its axis). Every part sees
// image key 100 + part.
struct BoxSpec {
    Vector4f min, max;
};

// Halves the run of boxes, appends one split and recurses into both halves, returning the
// reference to the subtree. The count must be at least 1, since 0 would never reach the leaf case.
// Three boxes give split 0 with children ~0 and 1, and split 1 with children ~1 and ~2.
inline std::int32_t buildSplits(RegionPartitionData& d, const std::vector<BoxSpec>& boxes, std::uint32_t first,
                                std::uint32_t count)
{
    if (count == 1)
        return ~std::int32_t(first);
    const std::uint32_t half = count / 2;
    // The axis along which the two halves separate.
    std::uint32_t axis = 0;
    // The defaults survive only when no axis separates the halves, which the caller has to rule
    // out.
    float value = 0;
    for (std::uint32_t a = 0; a < 3; ++a) {
        // The starting values lie far outside test coordinates, so the first box of each half
        // replaces them.
        float lowMax = -1e30f, highMin = 1e30f;
        for (std::uint32_t i = first; i < first + half; ++i)
            lowMax = std::max(lowMax, (&boxes[i].max.x)[a]);
        for (std::uint32_t i = first + half; i < first + count; ++i)
            highMin = std::min(highMin, (&boxes[i].min.x)[a]);
        // Equality counts as separated, so touching boxes work: [0, 1] and [1, 2] are cut at 1.
        // The first axis that fits wins, even if a later one would fit too.
        if (lowMax <= highMin) {
            axis = a;
            value = lowMax;
            break;
        }
    }
    // The split gets its index before its children exist, which puts every child split after its
    // parent as checkRegionPartitionData requires. An index is kept rather than a reference
    // because the recursive calls assign the buffer anew.
    const std::uint64_t at = d.splits.size();
    std::vector<RegionSplit> splits(d.splits.begin(), d.splits.end());
    // Both children are placeholders until the recursion below returns their references.
    splits.push_back({axis, value, 0, 0});
    EXPECT_EQ(S_OK, d.splits.assign(splits.data(), splits.size()));
    // The result goes through a local so that d.splits[at] is looked up after the recursion has
    // finished replacing the buffer's contents.
    const std::int32_t a = buildSplits(d, boxes, first, half);
    d.splits[at].first = a;
    const std::int32_t b = buildSplits(d, boxes, first + half, count - half);
    d.splits[at].second = b;
    return std::int32_t(at);
}

inline RegionPartitionData regionData(const std::vector<BoxSpec>& boxes, float baseCell = 1.0f)
{
    RegionPartitionData d;
    std::vector<RegionPart> parts;
    std::vector<std::uint32_t> keys, blocks;
    for (std::uint32_t i = 0; i < boxes.size(); ++i) {
        RegionPart p{};
        p.boxMin = boxes[i].min;
        p.boxMax = boxes[i].max;
        // Each part owns exactly one key and one block, both at its own index, so the two lists
        // run parallel to the parts.
        p.cameraCount = 1;
        p.firstImageKey = i;
        p.blockCount = 1;
        p.firstBlock = i;
        // The estimates differ from part to part (1000, 2000, 3000), so a record returned for the
        // wrong index is noticeable.
        p.estimatedPoints = 1000 * (i + 1);
        parts.push_back(p);
        keys.push_back(100 + i);
        blocks.push_back(i);
    }
    EXPECT_EQ(S_OK, d.parts.assign(parts.data(), parts.size()));
    EXPECT_EQ(S_OK, d.imageKeys.assign(keys.data(), keys.size()));
    EXPECT_EQ(S_OK, d.blocks.assign(blocks.data(), blocks.size()));
    d.gridOrigin = {0, 0, 0, 0};
    d.baseCellSize = {baseCell, baseCell, baseCell, baseCell};
    // Having no boxes is handled here because buildSplits cannot take a count of 0; the root of -1
    // without splits is the form the check accepts. A single box also yields -1, there meaning
    // part 0.
    d.root = boxes.empty() ? -1 : buildSplits(d, boxes, 0, std::uint32_t(boxes.size()));
    return d;
}

// With at least one box, baseCell has to be finite and positive, or the creation is rejected and
// the expectation fails.
inline Holder<IRegionStructure> regionStructure(const std::vector<BoxSpec>& boxes, float baseCell = 1.0f)
{
    Holder<IRegionStructure> r;
    EXPECT_EQ(S_OK, createRegionStructureFromData(r.put(), regionData(boxes, baseCell)));
    return r;
}

inline std::vector<std::uint8_t> streamBytes(IStream* stream)
{
    std::uint64_t size = 0;
    EXPECT_EQ(S_OK, IStream_Size(stream, &size));
    std::vector<std::uint8_t> bytes(size);
    // A stream that was just written stands at its end, so it is rewound before reading. The call
    // leaves the position after the last byte read.
    EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    if (size) {
        EXPECT_EQ(S_OK, stream->Read(bytes.data(), std::uint32_t(size), nullptr));
    }
    return bytes;
}

inline Holder<IStream> streamOver(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    if (!bytes.empty()) {
        EXPECT_EQ(S_OK, stream->Write(bytes.data(), std::uint32_t(bytes.size()), nullptr));
    }
    // The rewind lets a reader start at the first byte instead of behind the data just written.
    EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    return stream;
}

// Copies the object's memory as it stands, in the byte order of the machine and with any padding,
// so T has to be trivially copyable.
template <class T>
void appendBytes(std::vector<std::uint8_t>& out, const T& value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// An 'slsd' block from its three arrays.
inline std::vector<std::uint8_t> slsdBytes(const std::vector<PartRecord>& parts,
                                           const std::vector<ImageBlockChain>& chains,
                                           const std::vector<ImageBlockRecord>& blocks)
{
    std::vector<std::uint8_t> out;
    appendBytes(out, kPartSampleStoreTag);
    appendBytes(out, kPartSampleStoreVersion);
    // The cast fixes each count at eight bytes, whatever the width of size_t. Nothing is compared
    // between the arrays, so records that disagree are written as given.
    appendBytes(out, std::uint64_t(parts.size()));
    for (const PartRecord& p : parts)
        appendBytes(out, p);
    appendBytes(out, std::uint64_t(chains.size()));
    for (const ImageBlockChain& c : chains)
        appendBytes(out, c);
    appendBytes(out, std::uint64_t(blocks.size()));
    for (const ImageBlockRecord& b : blocks)
        appendBytes(out, b);
    return out;
}

// Part records over the boxes: the node box, a part grid of cell 0.5, and
// sample bounds inside the box.
inline std::vector<PartRecord> partRecords(const std::vector<BoxSpec>& boxes)
{
    std::vector<PartRecord> records;
    for (std::uint32_t i = 0; i < boxes.size(); ++i) {
        // Value initialization zeroes every field that is not set below.
        PartRecord r{};
        r.gridOrigin = {0, 0, 0, 0};
        r.cellSize = {0.5f, 0.5f, 0.5f, 0.5f};
        // The sample bounds coincide with the node box, so a sample may lie right on its faces.
        r.lower = boxes[i].min;
        r.upper = boxes[i].max;
        r.boxMin = boxes[i].min;
        r.boxMax = boxes[i].max;
        // Gives 100, 200, 300 and so on, which sets these counts apart from the estimates in
        // regionData.
        r.pointCount = 100 * (i + 1);
        records.push_back(r);
    }
    return records;
}

// A disk cache in a folder of its own and the key of a calculation.
struct CacheFixture {
    // Declared before the cache, so the folder exists when the constructor opens the cache in it
    // and is destroyed after the cache holder has let go.
    TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    Holder<IGuidValue> key = textKey(u"GRIDKEY");

    CacheFixture() { EXPECT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put())); }
};

class LoadedImages final : public ComObject<LoadedImages, IResidentImageTable> {
public:
    // The test fills this set with image keys, and isImageLoaded answers from it. The lock methods
    // do nothing, so it must not change while another thread asks.
    std::set<std::uint32_t> loaded;

    HRESULT waitLoadedImage(std::uint32_t, IUnknown**) override { return E_NOTIMPL; }
    HRESULT loadImage(std::uint32_t) override { return E_NOTIMPL; }
    // Lookups by entry find nothing, even for a key in the set; code under test has to ask by key.
    ResidentImageEntry* findImageEntry(std::uint32_t) override { return nullptr; }
    std::uint8_t isImageLoaded(std::uint32_t key) override { return loaded.count(key) ? 1 : 0; }
    std::uint8_t isEntryLoaded(ResidentImageEntry*) override { return 0; }
    void lockTable() override {}
    void unlockTable() override {}
    void evictUnused() override {}
    HRESULT touchImage(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT releaseImageUse(std::uint32_t) override { return E_NOTIMPL; }
    void addEntryUse(ResidentImageEntry*) override {}
    void dropEntryUse(ResidentImageEntry*) override {}
    std::uint32_t getEntryCount() override { return std::uint32_t(loaded.size()); }
};

// A sink whose cancel another thread may switch on.
class CancelSink final : public ComObject<CancelSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled.load(); }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // Clears the output before failing, so the caller is left with null rather than a stale
    // pointer; out itself must not be null.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    // Atomic because a test may set it while a worker thread polls IsCancelled. Nothing in the
    // sink resets it, so a cancel lasts until the test clears it.
    std::atomic<bool> cancelled{false};
};

} // namespace vm::testing
