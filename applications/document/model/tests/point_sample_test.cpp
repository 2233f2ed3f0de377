/*
 * Checks how points are sampled from the part meshes of a model, flagged, written, read back and
 * shown by a document's render sample. The fixture stores a three-part model in a cache, with
 * positions and colours given by simple formulas, so that expected values can be worked out from a
 * part and a vertex number. The tests compare a sample's arrays with those values, or damage its
 * bytes, its output stream or a cached mesh file and check the error that comes back. makeModel
 * has to run first, since samples are drawn from the model it builds.
 */
#include "applications/document/model/point_sample.h"

#include "applications/document/model/render_sample.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/wide_text.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;

struct SamplePart {
    std::uint32_t vertices;
    std::vector<std::uint32_t> triangles;
    double origin[3];
};

// The fractions make cutting and rounding differ: vertex 1 has x 10.6, which must be packed as 10.
// z lies above 255, where rounding up would spill into the next byte. x stays below 75 and y below
// 101, so they need no limit.
Float4 colourOf(std::uint32_t part, std::uint32_t v) { return Float4{v * 10.6f, part * 50.2f, 255.9f, 1}; }
Float4 positionOf(std::uint32_t part, std::uint32_t v) { return Float4{float(v), float(part), 0.5f * v, 1}; }

// A stream that takes `room` bytes and then fails every write.
class FullStream final : public ComObject<FullStream, IStream> {
public:
    std::uint64_t room = 0;
    HRESULT Read(void*, std::uint32_t, std::uint32_t* done) override
    {
        if (done)
            *done = 0;
        return E_NOTIMPL;
    }
    HRESULT Write(const void*, std::uint32_t size, std::uint32_t* done) override
    {
        if (done)
            *done = 0;
        // A write is taken whole or not at all. One larger than the room left fails, reports 0
        // bytes and leaves the room as it was.
        if (size > room)
            return kDiskFull;
        room -= size;
        if (done)
            *done = size;
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t* position) override
    {
        if (position)
            *position = 0;
        return E_NOTIMPL;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    // The HRESULT form of the Win32 disk-full error. It differs from E_FAIL, so a test can tell
    // that the stream's own code was passed on.
    static constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
};

class PointSampleTest : public testing::ModelStoreTest {
protected:
    // Part 0: eight vertices, two triangle components (0 1 2, 1 2 3) and
    // (4 5 6), vertex 7 isolated; part 1: a single vertex; part 2: five
    // vertices in one fan.
    void makeModel()
    {
        const std::vector<SamplePart> parts = {
            {8, {0, 1, 2, 1, 3, 2, 4, 5, 6}, {1, 2, 3}},
            {1, {}, {0, 0, 0}},
            {5, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {-4, 0, 0.5}},
        };
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        for (std::uint32_t p = 0; p < parts.size(); ++p) {
            const SamplePart& part = parts[p];
            const auto t = static_cast<std::uint32_t>(part.triangles.size() / 3);
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), part.origin, makeVertexLayout(part.vertices, part.vertices, 0),
                                             makeTriangleLayout(t, t), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            std::vector<Float4> colours(part.vertices);
            for (std::uint32_t i = 0; i < part.vertices; ++i) {
                positions[i] = positionOf(p, i);
                records[i] = VertexRecord{1, p * 100 + i, 0};
                colours[i] = colourOf(p, i);
            }
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            for (std::uint32_t i = 0; i < t; ++i)
                tris[i] = MeshTriangle{{part.triangles[3 * i], part.triangles[3 * i + 1], part.triangles[3 * i + 2]}};
            PartBox bounds{};
            // The bounds come from the mesh's positions, so the vertex array has to be filled
            // before this call.
            ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
            const PartBox region{{float(p), -100, -100, 0}, {float(p) + 1, 100, 100, 0}};
            Holder<IModelObject> object;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), region, part.origin, cache_.get(), object.put()));
            // The mesh goes to the cache that the object was created with, which is what lets a
            // later test damage part 2's file on disk.
            ASSERT_EQ(S_OK, queryModelPart(object.get())->storeMesh(bounds, mesh.get()));
            Holder<IPartVertexColours> buffer;
            ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), part.vertices, colours.data()));
            ASSERT_EQ(S_OK, queryModelPart(object.get())->storeColours(buffer.get()));
            ASSERT_EQ(S_OK, data->addModel(object.get()));
            origins_.push_back({part.origin[0], part.origin[1], part.origin[2]});
        }
        ASSERT_EQ(S_OK, data->recountModels());
    }

    Bytes written(IModelPointSample* sample)
    {
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
        EXPECT_EQ(S_OK, sample->write(stream.get()));
        return testing::streamBytes(stream.get());
    }

    Holder<IReconstruction> model_;
    std::vector<std::array<double, 3>> origins_;
};

TEST_F(PointSampleTest, SamplesFollowTheStepWithPositionsColoursAndComponents)
{
    makeModel();
    struct Case {
        std::uint32_t maximum;
        double step;
        std::vector<std::vector<std::uint32_t>> indices; // per part
    };
    // 14 vertices in all.
    const Case cases[] = {
        {100, 1.0, {{0, 1, 2, 3, 4, 5, 6}, {}, {0, 1, 2, 3}}},
        {4, 3.5, {{0, 3}, {}, {0, 3}}},
    };
    // The step is 14 divided by the maximum, but at least 1: 14 / 4 = 3.5, while 14 / 100 becomes
    // 1. The expected lists fit multiples of the step, cut to whole numbers, that stay below the
    // part's vertex count less one, starting from 0 in each part. With 3.5, part 0 gives 0 and 3
    // and leaves out 7, and part 1 gives none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        Holder<IModelPointSample> sample;
        ASSERT_EQ(S_OK, createPointSampleFromModel(sample.put(), c.maximum, model_.get()));
        EXPECT_EQ(c.step, sample->step());
        EXPECT_EQ(c.maximum, sample->requestedMaximum());
        ASSERT_EQ(3u, sample->partCount());
        // Part 0 has two components (3 and 1 triangles), part 2 one (3).
        ASSERT_EQ(3u, sample->componentCount());
        // The sizes count triangles of the whole mesh, not samples, so both maxima give the same
        // ones: two triangles sharing vertices 1 and 2, the lone 4 5 6, and the fan of three.
        EXPECT_EQ((std::vector<std::uint32_t>{2, 1, 3}),
                  std::vector<std::uint32_t>(sample->componentSizes(), sample->componentSizes() + 3));
        std::uint32_t first = 0;
        for (std::uint32_t p = 0; p < 3; ++p) {
            const double* positions = nullptr;
            const std::uint32_t* components = nullptr;
            const std::uint32_t* colours = nullptr;
            const std::uint8_t* flags = nullptr;
            std::uint32_t count = 0;
            ASSERT_EQ(S_OK, sample->partSamples(p, &positions, &components, &colours, &flags, &count));
            ASSERT_EQ(c.indices[p].size(), count);
            // vertexIndices is one array for all parts, while the pointers from partSamples start
            // at the part's own samples. With a maximum of 4, parts 1 and 2 both start at 2, as
            // part 1 is empty.
            EXPECT_EQ(first, sample->partFirst(p));
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint32_t v = c.indices[p][k];
                EXPECT_EQ(v, sample->vertexIndices()[first + k]);
                const Float4 q = positionOf(p, v);
                EXPECT_EQ(double(q.x) + origins_[p][0], positions[3 * k]);
                EXPECT_EQ(double(q.y) + origins_[p][1], positions[3 * k + 1]);
                EXPECT_EQ(double(q.z) + origins_[p][2], positions[3 * k + 2]);
                const Float4 colour = colourOf(p, v);
                // For vertex 3 of part 2, 31.8, 100.4 and 255.9 become 31, 100 and 255, packed as
                // 0xFF1F64FF.
                const std::uint32_t packed = 0xFF000000u | std::uint32_t(colour.x) << 16 |
                                             std::uint32_t(colour.y) << 8 | std::uint32_t(std::min(colour.z, 255.0f));
                EXPECT_EQ(packed, colours[k]);
                const std::uint32_t component = p == 2 ? 2 : v <= 3 ? 0 : v <= 6 ? 1 : kNoComponent;
                EXPECT_EQ(component, components[k]);
                EXPECT_EQ(0, flags[k]);
            }
            first += count;
        }
        EXPECT_EQ(first, sample->sampleCount());
        EXPECT_EQ(E_INVALIDARG, sample->partSamples(3, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
}

TEST_F(PointSampleTest, FlagsByComponentSizeAndVolumes)
{
    makeModel();
    Holder<IModelPointSample> sample;
    ASSERT_EQ(S_OK, createPointSampleFromModel(sample.put(), 100, model_.get()));
    // Components of 1 triangle: part 0's vertices 4 to 6.
    sample->flagSmallComponents(2);
    // The limit is exclusive: component 0 has exactly two triangles and stays unflagged.
    EXPECT_EQ(3u, sample->flaggedCount());
    sample->clearFlags();
    EXPECT_EQ(0u, sample->flaggedCount());
    // A box of half-size 2 about (2, 2, 3), turned a quarter about z.
    SampleVolume box{{{2, 2, 3, 1}, {0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 2, 0}}, 1};
    // The expected count is worked out from the positions alone and comes to 4, vertices 0 to 3 of
    // part 0. Vertex 3 lies at (4, 2, 4.5), where (2 - 4) / 2 = -1 puts it exactly on a lower
    // face, which belongs to the box while the upper one does not. Part 2 has x up to -1, which
    // gives 1.5 or more.
    std::uint32_t inside = 0;
    for (std::uint32_t p = 0; p < 3; ++p) {
        const double* x = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, sample->partSamples(p, &x, nullptr, nullptr, nullptr, &n));
        for (std::uint32_t k = 0; k < n; ++k) {
            bool in = true;
            // x = 2 - 2 v, y = 2 + 2 u, z = 3 + 2 w.
            const double frame[3] = {(x[3 * k + 1] - 2) / 2, (2 - x[3 * k]) / 2, (x[3 * k + 2] - 3) / 2};
            for (double a : frame)
                in = in && a >= -1 && a < 1;
            inside += in;
        }
    }
    // With no point inside, the count checks below would pass even if nothing were ever flagged.
    ASSERT_GT(inside, 0u);
    sample->flagByVolumes(&box, 1);
    EXPECT_EQ(inside, sample->flaggedCount());
    SampleVolume modes[2] = {box, box};
    modes[0].mode = 2;
    modes[1].mode = 4;
    sample->flagByVolumes(modes, 2);
    EXPECT_EQ(inside, sample->flaggedCount());
    // Mode 3 after mode 1 over the same volume leaves no flag; other modes
    // are skipped.
    modes[0].mode = 3;
    modes[1].mode = 9;
    sample->flagByVolumes(modes, 2);
    EXPECT_EQ(0u, sample->flaggedCount());
}

TEST_F(PointSampleTest, WritesReadsBackAndReportsAFailedWrite)
{
    makeModel();
    Holder<IModelPointSample> sample;
    ASSERT_EQ(S_OK, createPointSampleFromModel(sample.put(), 4, model_.get()));
    // All three components have fewer than five triangles, so every sample is flagged when the
    // block is written. The copy read back has no flags, because they are not stored.
    sample->flagSmallComponents(5);
    const Bytes bytes = written(sample.get());
    Holder<IModelPointSample> again;
    ASSERT_EQ(S_OK, createPointSampleFromStream(again.put(), testing::streamOver(bytes).get()));
    EXPECT_EQ(bytes, written(again.get()));
    EXPECT_EQ(0u, again->flaggedCount());
    EXPECT_EQ(sample->sampleCount(), again->sampleCount());
    // Every cut of the block is a failed write with its own code.
    for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{8}, std::uint64_t{40}, bytes.size() - 1}) {
        Holder<FullStream> full;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<FullStream, FullStream>(full.put())));
        // Rooms 0 and 8 end inside the 40-byte header, 40 ends right after it, and one byte less
        // than the whole block makes only the last write fail.
        full->room = room;
        EXPECT_EQ(FullStream::kDiskFull, sample->write(full.get())) << room;
    }
    // Recolouring reads the colours again, and only from the model sampled.
    EXPECT_EQ(S_OK, sample->recolour(model_.get()));
    EXPECT_EQ(bytes, written(sample.get()));
    Holder<IReconstruction> other;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), other.put()));
    EXPECT_EQ(E_FAIL, sample->recolour(other.get()));
}

TEST_F(PointSampleTest, ReaderRefusesBlocksWhoseArraysDoNotAgree)
{
    makeModel();
    Holder<IModelPointSample> sample;
    ASSERT_EQ(S_OK, createPointSampleFromModel(sample.put(), 4, model_.get()));
    const Bytes good = written(sample.get());
    const std::uint32_t n = sample->sampleCount(); // 4 samples, 3 parts, 3 components
    ASSERT_EQ(4u, n);
    // Element offsets: header 40, then each array's count (8 bytes) and
    // elements: ranges, colours, positions, vertex indices, component ids.
    const std::size_t ranges = 48, colours = ranges + 24 + 8, positions = colours + 4 * n + 8,
                      indices = positions + 24 * n + 8, components = indices + 4 * n + 8;
    // Works on a fresh copy, so a patched case differs from the good block in one field. With four
    // samples the elements start at 48 for ranges, 80 for colours, 104 for positions, 208 for
    // vertex indices and 232 for component ids.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        Bytes b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    // A block whose colour array is one element short (and the rest of the
    // stream shifted accordingly).
    Bytes shortColours = good;
    // Bytes 92 to 95, the last colour, go, and the count at 72 drops to 3. The array is then well
    // formed by itself and only disagrees with the other arrays.
    shortColours.erase(shortColours.begin() + colours + 4 * (n - 1), shortColours.begin() + colours + 4 * n);
    const std::uint64_t fewer = n - 1;
    std::memcpy(shortColours.data() + colours - 8, &fewer, 8);
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    };
    // The huge count patches the upper half of the colour count, which makes it 2^62 + 4. Times 4
    // bytes that wraps in 64 bits to 16, the true size, so a check of the product alone would let
    // it pass. The word at ranges + 20 belongs to the third range, and 7 exceeds the four samples;
    // the one at ranges + 8 starts part 1 at 1, inside part 0's two samples. Component 3 is one
    // past the last, 2.
    const Case cases[] = {
        {"version 4", patched(4, 4), kRenderSampleOtherVersion},
        {"another tag", patched(0, 0x004D5245), E_INVALIDARG},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), E_FAIL},
        {"cut in the positions", Bytes(good.begin(), good.begin() + positions + 50), E_INVALIDARG},
        {"range past the samples", patched(ranges + 20, 7), E_INVALIDARG},
        {"ranges overlap", patched(ranges + 8, 1), E_INVALIDARG},
        {"colours of another length", shortColours, E_INVALIDARG},
        {"component past the sizes", patched(components + 4, 3), E_INVALIDARG},
        {"sample count above the arrays", patched(20, 6), E_INVALIDARG},
        {"huge array count", patched(colours - 4, 0x40000000), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Holder<IModelPointSample> read;
        EXPECT_EQ(c.expected, createPointSampleFromStream(read.put(), testing::streamOver(c.bytes).get())) << c.name;
        EXPECT_FALSE(read) << c.name;
    }
    // A component id of all ones is no component.
    Holder<IModelPointSample> read;
    EXPECT_EQ(S_OK, createPointSampleFromStream(read.put(), testing::streamOver(patched(components + 4, ~0u)).get()));
}

TEST_F(PointSampleTest, DocumentSampleShowsTheReadablePartsAndRefusesOldBlocks)
{
    makeModel();
    // Part 2's mesh cannot be read: the strict sample fails, the document's
    // shows parts 0 and 1 and nothing of part 2.
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(2, part.put()));
    char16_t name[1024] = {};
    ASSERT_EQ(S_OK, cache_->getFileName(kPartMeshEntryCode, part.get(), 0, false, 1024, name));
    // The file still exists with 30 bytes, so this tests a failed read and not a missing entry.
    std::filesystem::resize_file(utf16ToUtf8(name), 30);
    Holder<IModelPointSample> strict;
    EXPECT_TRUE(FAILED(createPointSampleFromModel(strict.put(), 100, model_.get())));
    Holder<IRenderSample> sample;
    ASSERT_EQ(S_OK, createRenderSample(100, model_.get(), nullptr, sample.put()));
    EXPECT_EQ(100u, sample->getLimit());
    // All seven points come from part 0: the single vertex of part 1 is not sampled and part 2
    // cannot be read.
    EXPECT_EQ(7u, sample->getPointCount());
    GrowableArray<double> positions;
    GrowableArray<std::uint32_t> ids, colours;
    const std::uint64_t counts[3] = {7, 0, 0};
    for (std::uint32_t p = 0; p < 3; ++p) {
        // The arrays are reused, so a call has to replace their content: after seven ids for part
        // 0, part 1 must leave none. A part with nothing to show still answers S_OK.
        ASSERT_EQ(S_OK, sample->getDisplayPoints(p, 3, positions, ids, colours));
        EXPECT_EQ(counts[p], ids.size()) << p;
        EXPECT_EQ(3 * counts[p], positions.size()) << p;
    }
    // Part 0's fourth point is its vertex 3, in world units.
    ASSERT_EQ(S_OK, sample->getDisplayPoints(0, 3, positions, ids, colours));
    EXPECT_EQ(double(positionOf(0, 3).z) + origins_[0][2], positions[3 * 3 + 2]);
    EXPECT_EQ(0u, ids[3]);
    EXPECT_EQ(E_INVALIDARG, sample->getDisplayPoints(3, 3, positions, ids, colours));
    Holder<IReconstruction> other;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), other.put()));
    EXPECT_EQ(E_FAIL, sample->update(other.get(), 0));
    EXPECT_EQ(S_OK, sample->update(model_.get(), 0));
    // The block of the sample that stood in before: tag and version, then a
    // 32-byte record and nothing else. It is refused, so it gets rebuilt.
    Bytes old(40, 0);
    // Tag and version are the current ones, so the refusal has to come from what follows them.
    const std::uint32_t head[2] = {kRenderSampleTag, kRenderSampleVersion};
    std::memcpy(old.data(), head, 8);
    Holder<IRenderSample> read;
    EXPECT_TRUE(FAILED(readRenderSample(testing::streamOver(old).get(), read.put())));
    EXPECT_FALSE(read);
}

} // namespace
} // namespace vm
