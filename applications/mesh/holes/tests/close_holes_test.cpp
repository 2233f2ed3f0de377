/*
 * Tests for closing holes and for copying a model, run against a small model built in the cache.
 * makeModel stores a 9 x 9 grid of squares as three parts with chosen squares left out; readModel
 * loads a model back and gathers its vertices by key, so that source and result can be compared
 * and the copies of a cut vertex checked against each other. The tests compare triangle totals,
 * vertices, origins, registry entries or the cache's files. One test drives pin, merge and
 * write-back itself rather than through closeHolesInModel.
 */
#include "applications/mesh/holes/close_holes.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/groups/merge_part_group.h"
#include "applications/mesh/groups/write_back_group.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/processor/testing/stage_cancel_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace vm {
namespace {

// Averaging three copies of 0.1 in doubles gives 0.10000000000000002, so the exact comparisons
// with this origin tell a kept origin from an averaged one.
constexpr double kOrigin[3] = {0.1, -0.3, 0.7};

using StageSink = testing::StageCancelSink;

struct VertexSeen {
    float x, y, z;
    Float4 colour;
};

// A grid of n x n squares in a turned frame (20 degrees about x, then 30
// about z), cut into three parts by columns; the column vertices on a cut
// are shared copies in both neighbours. Squares in `holes` (y * n + x) are
// left out.
class CloseHolesTest : public testing::ModelStoreTest {
protected:
    // Vertex rows are n + 1 = 10 wide, so the vertex at column x and row y is number 10y + x,
    // while squares are numbered 9y + x.
    static constexpr std::uint32_t n = 9;
    // Part 0 has columns 0 to 2, part 1 columns 3 to 5 and part 2 columns 6 to 8, so vertex
    // columns 3 and 6 exist twice.
    static constexpr std::uint32_t cuts[2] = {3, 6};

    void rotation(float r[9]) const
    {
        const double a = 20 * M_PI / 180, b = 30 * M_PI / 180;
        const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
        const double rz[9] = {std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0;
                for (int k = 0; k < 3; ++k)
                    s += rz[3 * i + k] * rx[3 * k + j];
                r[3 * i + j] = float(s);
            }
    }

    std::uint32_t partOfColumn(std::uint32_t x) const { return x < cuts[0] ? 0 : x < cuts[1] ? 1 : 2; }

    // Builds model_ and counts its triangles in sourceTriangles_. secondOrigin replaces the origin
    // of part 2 only, while the positions stored for that part stay the same numbers. It returns
    // nothing because gtest's ASSERT macros need a void function; a failed one leaves this helper,
    // not the test.
    void makeModel(const std::set<std::uint32_t>& holes, const double* secondOrigin = nullptr)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        float r[9];
        rotation(r);
        ReconstructionHeader* header = data->getHeaderForWrite();
        std::memcpy(header->region.axes, r, sizeof r);
        header->hasRegion = 1;
        sourceTriangles_ = 0;
        for (std::uint32_t p = 0; p < 3; ++p) {
            const std::uint32_t x0 = p == 0 ? 0 : cuts[p - 1], x1 = p == 2 ? n : cuts[p];
            std::vector<std::uint32_t> order;
            std::map<std::uint32_t, std::uint32_t> slot;
            std::uint32_t owned = 0;
            // Vertices off the cuts go first and those on a cut second, because the layout counts
            // the owned ones ahead of the shared ones. Part 1 spans vertex columns 3 to 6, so of
            // its 40 vertices 20 are owned and 20 shared.
            for (int pass = 0; pass < 2; ++pass)
                for (std::uint32_t y = 0; y <= n; ++y)
                    for (std::uint32_t x = x0; x <= x1; ++x) {
                        const bool onCut = (x == x0 && p > 0) || (x == x1 && p < 2);
                        if (onCut == (pass == 1)) {
                            slot[y * (n + 1) + x] = static_cast<std::uint32_t>(order.size());
                            order.push_back(y * (n + 1) + x);
                        }
                    }
            for (std::uint32_t v : order) {
                const std::uint32_t x = v % (n + 1);
                if (!((x == x0 && p > 0) || (x == x1 && p < 2)))
                    ++owned;
            }
            std::vector<MeshTriangle> triangles;
            for (std::uint32_t y = 0; y < n; ++y)
                for (std::uint32_t x = x0; x < x1; ++x) {
                    if (holes.count(y * n + x))
                        continue;
                    const std::uint32_t a = slot[y * (n + 1) + x], b = slot[y * (n + 1) + x + 1],
                                        c = slot[(y + 1) * (n + 1) + x + 1], e = slot[(y + 1) * (n + 1) + x];
                    // The two triangles share the diagonal a-c and run along it in opposite
                    // directions, as neighbours with the same winding do.
                    triangles.push_back(MeshTriangle{{a, b, c}});
                    triangles.push_back(MeshTriangle{{a, c, e}});
                }
            sourceTriangles_ += triangles.size();
            const auto v = static_cast<std::uint32_t>(order.size());
            const auto t = static_cast<std::uint32_t>(triangles.size());
            const double* origin = (p == 2 && secondOrigin) ? secondOrigin : kOrigin;
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, owned, v - owned),
                                             makeTriangleLayout(t, t), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            std::vector<Float4> colours(v);
            for (std::uint32_t i = 0; i < v; ++i) {
                // g is the grid-wide number, alike in both copies of a cut vertex. Position, key
                // and colour are worked out from g in the same way for each part, so the copies
                // agree to the bit.
                const std::uint32_t g = order[i];
                // Frame point q, model point R^T q (relative to the origin).
                const double q[3] = {0.37 * (g % (n + 1)) + 0.01 * (g / (n + 1)) * (g / (n + 1)), 0.41 * (g / (n + 1)),
                                     0.003 * (g % 7)};
                positions[i] = Float4{float(r[0] * q[0] + r[3] * q[1] + r[6] * q[2]),
                                      float(r[1] * q[0] + r[4] * q[1] + r[7] * q[2]),
                                      float(r[2] * q[0] + r[5] * q[1] + r[8] * q[2]), 1};
                records[i] = VertexRecord{7, g, 0};
                // g is at most 99 and a division by 128 is exact in float, so each vertex gets its
                // own first component.
                colours[i] = Float4{float(g) / 128, 0.5f, 0.25f, 1};
            }
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            std::copy(triangles.begin(), triangles.end(), tris);
            PartBox bounds{};
            ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
            const float lo = p == 0 ? -1.0f : 0.37f * x0, hi = p == 2 ? 100.0f : 0.37f * x1;
            const PartBox region{{lo, -100, -100, 0}, {hi, 100, 100, 0}};
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), region, origin, cache_.get(), part.put()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
            Holder<IPartVertexColours> buffer;
            ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), v, colours.data()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(buffer.get()));
            ASSERT_EQ(S_OK, data->addModel(part.get()));
        }
        ASSERT_EQ(S_OK, data->recountModels());
    }

    // Per vertex key what the parts of a model hold; every part's origin.
    static void readModel(IReconstruction* model, std::map<std::uint32_t, VertexSeen>& seen, std::uint64_t* triangles,
                          std::vector<std::array<double, 3>>* origins, bool* consistent)
    {
        *triangles = 0;
        *consistent = true;
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, model->getModel(p, part.put()));
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
            origins->push_back({mesh->getOrigin()[0], mesh->getOrigin()[1], mesh->getOrigin()[2]});
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            Holder<IPartVertexColours> colours;
            ASSERT_EQ(S_OK, part->loadColours(colours.put()));
            Float4* c = nullptr;
            std::uint32_t cn = 0;
            ASSERT_EQ(S_OK, colours->getColours(&c, &cn));
            ASSERT_GE(cn, layout.words[2] + layout.words[4]);
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            *triangles += tl.words[2];
            // A vertex in no triangle is left out: a removed 2 x 3 block leaves two inner vertices
            // that no remaining square touches.
            std::vector<std::uint8_t> used(layout.words[0], 0);
            for (std::uint32_t t = 0; t < tl.words[2]; ++t)
                for (std::uint32_t k : tris[t].v)
                    used[k] = 1;
            for (std::uint32_t v = 0; v < layout.words[2] + layout.words[4]; ++v) {
                if (!used[v])
                    continue;
                const VertexSeen s{positions[v].x, positions[v].y, positions[v].z, c[v]};
                // The first copy of a key is kept, and later copies from neighbouring parts have
                // to match it in each byte.
                auto [it, inserted] = seen.emplace(records[v].tag1, s);
                if (!inserted && std::memcmp(&it->second, &s, sizeof s) != 0)
                    *consistent = false;
            }
        }
    }

    // Paths of the stored files, without those whose name contains "index". Comparing the sets
    // from before and after shows files left behind as well as files lost.
    std::set<std::string> cacheFiles()
    {
        std::set<std::string> files;
        for (auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "cache"))
            if (entry.is_regular_file() && entry.path().filename().string().find("index") == std::string::npos)
                files.insert(entry.path().string());
        return files;
    }

    Holder<IReconstruction> model_;
    std::uint64_t sourceTriangles_ = 0;
};

TEST_F(CloseHolesTest, HolesBelowTheMaximumCloseAndNoVertexMoves)
{
    // A square inside part 0 (4 edges), two squares across the cut between
    // parts 1 and 2 (6 edges), a 2 x 3 block in part 1 (10 edges) and a
    // pair touching at one vertex in part 2. The border group holds all
    // three parts, whose mean origin is not their shared one.
    const std::set<std::uint32_t> holes = {1 * n + 1, 4 * n + 5, 4 * n + 6, 6 * n + 3, 6 * n + 4, 6 * n + 5,
                                           7 * n + 3, 7 * n + 4, 7 * n + 5, 1 * n + 7, 2 * n + 8};
    // The grid has 81 squares and 11 are left out, which makes 70 * 2 = 140 source triangles.
    makeModel(holes);
    std::map<std::uint32_t, VertexSeen> before;
    std::uint64_t triangles = 0;
    std::vector<std::array<double, 3>> origins;
    bool consistent = false;
    readModel(model_.get(), before, &triangles, &origins, &consistent);
    ASSERT_TRUE(consistent);

    struct Case {
        std::int32_t maximum;
        std::uint64_t added;
    };
    // 4 -> 2, 6 -> 4, 10 -> 8 triangles. The touching pair never closes,
    // and neither does the outer border, which the pair's square on the
    // last column notches at the touching vertex.
    const Case cases[] = {{-5, 0}, {-1, 0}, {0, 0}, {4, 0}, {5, 2}, {7, 6}, {11, 14}, {1024, 14}};
    // A maximum of 4 leaves the 4-edge hole open and 5 closes it, because a hole has to have fewer
    // edges than the maximum.
    for (const Case& c : cases) {
        Holder<IReconstruction> closed;
        // Preset to a value other than the expected 0, so the check also proves that it was
        // written.
        std::uint32_t corrupted = 99;
        ASSERT_EQ(S_OK, closeHolesInModel(c.maximum, model_.get(), nullptr, closed.put(), &corrupted)) << c.maximum;
        EXPECT_EQ(0u, corrupted);
        ASSERT_TRUE(closed);
        std::map<std::uint32_t, VertexSeen> after;
        std::vector<std::array<double, 3>> closedOrigins;
        readModel(closed.get(), after, &triangles, &closedOrigins, &consistent);
        EXPECT_EQ(sourceTriangles_ + c.added, triangles) << "maximum " << c.maximum;
        // Every copy of a vertex alike, bit for bit the source's, none new.
        EXPECT_TRUE(consistent) << "maximum " << c.maximum;
        // Equal sizes and the loop below together rule out added keys: one gone missing would be
        // inserted blank by operator[] and fail the comparison.
        ASSERT_EQ(before.size(), after.size());
        for (const auto& [key, s] : before)
            EXPECT_EQ(0, std::memcmp(&s, &after[key], sizeof s)) << "vertex " << key << " maximum " << c.maximum;
        for (const auto& o : closedOrigins)
            EXPECT_TRUE(o[0] == kOrigin[0] && o[1] == kOrigin[1] && o[2] == kOrigin[2]) << "maximum " << c.maximum;
    }
}

TEST_F(CloseHolesTest, WriteBackRegistersTheSeamVerticesOnTheOpenBorder)
{
    // Parts 1 and 2 merged and written back unchanged: a hole across their
    // cut, one inside part 1 and the outer border. Every vertex a written
    // part keeps shared that lies on an edge of one working triangle with
    // an owned endpoint is registered for that part, and nothing else is.
    makeModel({4 * n + 5, 4 * n + 6, 2 * n + 4, 0 * n + 7});
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, kProcessColours, memoryBudget(0.25), model_.get(), nullptr));
    const std::uint32_t parts[2] = {1, 2};
    std::uint32_t triangleCounts[2] = {};
    SeamVertexRegistry registry;
    ASSERT_EQ(S_OK, registry.initLock());
    Holder<IPartMesh> working;
    Holder<IPartVertexColours> colours;
    {
        // The block ends these references to the part objects before the write-back; the pins
        // themselves are given back by releasePinnedParts.
        std::vector<Holder<IModelObject>> pinned;
        ASSERT_EQ(S_OK, pinParts(processor, 2, parts, pinned));
        IModelObject* raw[2] = {pinned[0].get(), pinned[1].get()};
        MergeCounters counters{};
        std::uint32_t first = 0;
        ASSERT_EQ(S_OK, mergePartGroup(registry, kMergeColours, 2, parts, raw, &counters, triangleCounts, &first,
                                       working.put(), colours.put()));
    }
    MeshDescription w;
    ASSERT_EQ(S_OK, getMeshDescription(working.get(), w));
    const std::uint32_t used = w.shared.start + w.shared.count;
    // Counts how many triangles use each edge. Neighbours run along it in opposite directions, so
    // the pair is sorted to land on one entry.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (std::uint32_t c = 0; c < 3 * w.ownTriangles.count; ++c) {
        const std::uint32_t a = w.triangles[c], b = w.triangles[3 * (c / 3) + (c % 3 + 1) % 3];
        ++uses[{std::min(a, b), std::max(a, b)}];
    }
    std::set<std::uint32_t> borderKeys;
    for (std::uint32_t c = 0; c < 3 * w.ownTriangles.count; ++c) {
        const std::uint32_t a = w.triangles[c], b = w.triangles[3 * (c / 3) + (c % 3 + 1) % 3];
        // This needs the finished counts, hence the second loop. The hole of squares 41 and 42
        // touches the cut at grid vertices 4 * 10 + 6 = 46 and 5 * 10 + 6 = 56, each on an edge
        // with one use. Edges between two vertices the working mesh does not own are passed over.
        if (uses[{std::min(a, b), std::max(a, b)}] == 1 && (a < w.owned.count || b < w.owned.count))
            for (std::uint32_t v : {a, b})
                if (v < used)
                    borderKeys.insert(w.keys[v].index);
    }
    ASSERT_FALSE(borderKeys.empty());
    Holder<ITaggedPartMesh> tagged;
    ASSERT_EQ(S_OK, wrapPartMeshWithTags(tagged.put(), 1, working.get()));
    const GroupWriteBack job{&processor, &registry, 2, parts, triangleCounts};
    ASSERT_EQ(S_OK, writeBackPartGroup(job, tagged.get(), colours.get()));
    releasePinnedParts(processor, 2, parts);

    std::set<std::pair<std::uint32_t, std::uint32_t>> expected, registered;
    for (std::uint32_t part : parts) {
        Holder<IModelObject> object;
        ASSERT_EQ(S_OK, pinPart(processor, part, object.put()));
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, object->loadMesh(mesh.put()));
        MeshDescription d;
        ASSERT_EQ(S_OK, getMeshDescription(mesh.get(), d));
        // Indices from shared.start on are vertices the part holds but does not own. One comes up
        // again for each triangle corner using it, and the set keeps a single entry per part and
        // key.
        for (std::uint32_t c = 0; c < 3 * d.ownTriangles.count; ++c)
            if (d.triangles[c] >= d.shared.start && borderKeys.count(d.keys[d.triangles[c]].index))
                expected.insert({part, d.keys[d.triangles[c]].index});
        // The references are dropped here, ahead of the unpin, since the holders would otherwise
        // live to the end of the pass.
        mesh.reset();
        object.reset();
        EXPECT_EQ(S_OK, unpinPart(processor, part));
    }
    registry.forEachKey([&](const VertexKey& key, std::uint32_t id) {
        for (std::uint32_t part : registry.partsOf(id))
            registered.insert({part, key.index});
    });
    // Two empty sets would be equal too, so the next check alone would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, registered);
    discardResultParts(processor);
    scope.close();
}

TEST_F(CloseHolesTest, FailuresLeaveNoModelAndNoStoredParts)
{
    makeModel({1 * n + 1, 4 * n + 5, 4 * n + 6});
    const std::set<std::string> files = cacheFiles();
    // One run per stage, so that the cancel lands in a different part of the operation each time
    // and each has to clean up what was stored until then.
    for (std::uint32_t stage : {kStageFillHoles, kStageRunGroups, kStageCommitModel}) {
        Holder<StageSink> sink;
        StageSink* raw = nullptr;
        // The extra parentheses keep the macro from splitting its argument at the comma between
        // the template parameters.
        ASSERT_EQ(S_OK, (createObject<StageSink, StageSink>(&raw)));
        sink.attach(raw);
        sink->cancelAt = stage;
        Holder<IReconstruction> closed;
        EXPECT_EQ(E_ABORT, closeHolesInModel(1024, model_.get(), sink.get(), closed.put(), nullptr)) << stage;
        EXPECT_FALSE(closed);
        // The count is back at 0 only if each stage that was begun has also been ended, cancelled
        // or not.
        EXPECT_EQ(0, sink->open);
        EXPECT_EQ(files, cacheFiles()) << "stage " << std::hex << stage;
    }
}

TEST_F(CloseHolesTest, PartsWithTwoOriginsFailTheWriteBack)
{
    // Only z differs, 0.75 against 0.7. The hole of squares 41 and 42 lies across the cut between
    // parts 1 and 2, so filling it has to bring together parts with two origins.
    const double other[3] = {0.1, -0.3, 0.75};
    makeModel({4 * n + 5, 4 * n + 6}, other);
    const std::set<std::string> files = cacheFiles();
    Holder<IReconstruction> closed;
    // The maximum of 12 is above the hole's 6 edges, so the hole is not passed over for its size.
    EXPECT_EQ(E_FAIL, closeHolesInModel(12, model_.get(), nullptr, closed.put(), nullptr));
    EXPECT_FALSE(closed);
    EXPECT_EQ(files, cacheFiles());
}

TEST_F(CloseHolesTest, RestoreCopiesEveryPart)
{
    makeModel({1 * n + 1});
    Holder<IReconstruction> copy;
    std::uint32_t corrupted = 9;
    ASSERT_EQ(S_OK, restoreModel(model_.get(), nullptr, copy.put(), &corrupted));
    EXPECT_EQ(0u, corrupted);
    std::map<std::uint32_t, VertexSeen> a, b;
    std::uint64_t ta = 0, tb = 0;
    std::vector<std::array<double, 3>> oa, ob;
    bool ca = false, cb = false;
    readModel(model_.get(), a, &ta, &oa, &ca);
    readModel(copy.get(), b, &tb, &ob, &cb);
    // The square left out has to stay open: 80 squares give 160 triangles in the source, and the
    // copy must have as many.
    EXPECT_EQ(ta, tb);
    EXPECT_EQ(a.size(), b.size());
}

} // namespace
} // namespace vm
