/*
 * Runs the whole model clean on a grid cut into parts and compares the model before and after.
 * join folds the parts into one Joined summary based on vertex keys, so triangles of different
 * parts meet across a cut when their corners hold equal keys. The tests damage the grid with
 * twoFansAt, clean it to a new model or in place, cancel the clean at several stages, and compare
 * the summaries and the files in the cache directory.
 */
#include "applications/mesh/clean/clean_model.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/groups/tests/grid_parts_model.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/testing/stage_cancel_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

namespace vm {
namespace {

using testing_groups::gridTriangle;
constexpr std::uint32_t n = testing_groups::kGridSize;

// Keys, not indices, identify the vertices here, since an index means something only inside its
// own part.
struct Joined {
    std::uint64_t triangles = 0;
    // Per undirected edge between two keys, how many triangles use it.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> edges;
    // Exact coordinates without a tolerance: a vertex moved by the smallest step counts as a new
    // position.
    std::set<std::tuple<float, float, float>> positions;
    bool keysUniqueInParts = true;
    // Gathered over the whole model, unlike the per-part set in join that decides
    // keysUniqueInParts.
    std::set<std::uint64_t> owned, shared;
    bool ownedInTwoParts = false;
};

// The grid model of the part-group tests.
class CleanModelTest : public testing::ModelStoreTest {
protected:
    Holder<IReconstruction> makeModel(const std::set<std::uint32_t>& removed, bool duplicate)
    {
        return testing_groups::makeGridPartsModel(cache_.get(), removed, duplicate);
    }

    static Joined join(IReconstruction* model)
    {
        Joined j;
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            Holder<IModelObject> part;
            EXPECT_EQ(S_OK, model->getModel(p, part.put()));
            Holder<IPartMesh> mesh;
            EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            EXPECT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            auto keyOf = [&](std::uint32_t v) { return std::uint64_t(records[v].tag0) << 32 | records[v].tag1; };
            // Owned vertices come first and shared ones right after them, so v < owned tells the
            // role of a vertex.
            const std::uint32_t owned = layout.words[2], shared = layout.words[4];
            std::set<std::uint64_t> inPart;
            for (std::uint32_t v = 0; v < owned + shared; ++v) {
                if (!inPart.insert(keyOf(v)).second)
                    j.keysUniqueInParts = false;
                if (v < owned && !j.owned.insert(keyOf(v)).second)
                    j.ownedInTwoParts = true;
                if (v >= owned)
                    j.shared.insert(keyOf(v));
                j.positions.insert({positions[v].x, positions[v].y, positions[v].z});
            }
            j.triangles += tl.words[2];
            for (std::uint32_t t = 0; t < tl.words[2]; ++t)
                for (int k = 0; k < 3; ++k) {
                    const std::uint64_t a = keyOf(tris[t].v[k]), b = keyOf(tris[t].v[(k + 1) % 3]);
                    // Ordering the two keys makes a-b and b-a one edge, so neighbours that run
                    // along it in opposite directions are counted together.
                    ++j.edges[{std::min(a, b), std::max(a, b)}];
                }
        }
        return j;
    }
};

// Two opposite triangles of the six around a grid vertex.
std::set<std::uint32_t> twoFansAt(std::uint32_t x, std::uint32_t y)
{
    // Taking these two away leaves four triangles in two pairs that touch only at the vertex. x
    // and y must be at least 1, since they are unsigned and x - 1 would wrap. For (1, 2) the
    // result is gridTriangle(1, 2, 0) and gridTriangle(0, 1, 1).
    return {gridTriangle(x, y, 0), gridTriangle(x - 1, y - 1, 1)};
}

TEST_F(CleanModelTest, SplitsTwoFanVerticesRenumbersKeysAndClosesTheHoles)
{
    // An owned vertex of part 0 and a vertex on the cut between parts 0
    // and 1 whose two fans each reach into both parts; part 1 holds one
    // shared key twice.
    std::set<std::uint32_t> removed = twoFansAt(1, 2);
    for (std::uint32_t t : twoFansAt(3, 6))
        removed.insert(t);
    const Holder<IReconstruction> model = makeModel(removed, true);
    const Joined before = join(model.get());
    // Confirms that the repeated key is really there; otherwise the uniqueness check after the
    // clean would prove nothing.
    ASSERT_FALSE(before.keysUniqueInParts);

    // The outer border is a hole below the limit too: what closing it adds.
    const Holder<IReconstruction> plain = makeModel({}, false);
    Holder<IReconstruction> plainClosed;
    ASSERT_EQ(S_OK, closeHolesInModel(kCleanHoleLimit, plain.get(), nullptr, plainClosed.put(), nullptr));
    // The undamaged grid has 2 * n * n triangles, so whatever the closed one has beyond that fills
    // the outer border.
    const std::uint64_t border = join(plainClosed.get()).triangles - 2 * n * n;

    Holder<IReconstruction> cleaned;
    // Starts at 9 so that the 0 expected below can only come from the call.
    std::uint32_t corrupted = 9;
    ASSERT_EQ(S_OK, cleanModelToNew(model.get(), nullptr, cleaned.put(), &corrupted));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(0u, corrupted);
    // The 8 in the check below is 4 new triangles at each of the two damaged spots.
    const Joined after = join(cleaned.get());
    // Each split joins two three-edge holes into one of six edges: 4
    // triangles where closing the two apart would add 2.
    EXPECT_EQ(before.triangles + 8 + border, after.triangles);
    // Exactly two triangles on each edge means that no hole is left, not even along the cuts
    // between parts, and that no edge carries a third triangle.
    for (const auto& [edge, count] : after.edges)
        EXPECT_EQ(2, count) << edge.first << " " << edge.second;
    EXPECT_TRUE(after.keysUniqueInParts);
    EXPECT_FALSE(after.ownedInTwoParts);
    for (std::uint64_t key : after.shared)
        EXPECT_EQ(0u, after.owned.count(key)) << key;
    // Holes are to be closed with the vertices already there, so no position may appear that the
    // model lacked before.
    for (const auto& p : after.positions)
        EXPECT_EQ(1u, before.positions.count(p));

    // In place: the same geometry in the source.
    std::uint32_t inPlace = 9;
    // Cleans the same source that cleanModelToNew read, so the comparison also relies on that call
    // having left it unchanged.
    ASSERT_EQ(S_OK, cleanModelInPlace(model.get(), nullptr, &inPlace));
    const Joined changed = join(model.get());
    EXPECT_EQ(after.triangles, changed.triangles);
    EXPECT_EQ(after.positions, changed.positions);
    EXPECT_TRUE(changed.keysUniqueInParts);
}

using CancelSink = testing::StageCancelSink;

TEST_F(CleanModelTest, ACancelInAnyPassLeavesTheModelAndTheStoreAsTheyWere)
{
    std::set<std::uint32_t> removed = twoFansAt(1, 2);
    for (std::uint32_t t : twoFansAt(3, 6))
        removed.insert(t);
    const Holder<IReconstruction> model = makeModel(removed, true);
    const Joined before = join(model.get());
    // Collects the regular files under the cache directory, except those with "index" in their
    // name, so that a leftover or a lost file shows up as a difference between two sets.
    auto cacheFiles = [this] {
        std::set<std::string> files;
        for (auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "cache"))
            if (entry.is_regular_file() && entry.path().filename().string().find("index") == std::string::npos)
                files.insert(entry.path().string());
        return files;
    };
    const std::set<std::string> files = cacheFiles();
    // Four stages in two modes make eight runs on one model. It is not rebuilt in between, so a
    // change left by one run would also reach the later ones.
    for (std::uint32_t stage : {kStageCleanRun, kStageRepairSeams, kStageCloseSmallHoles, kStageCleanCommit}) {
        for (bool inPlace : {false, true}) {
            CancelSink* raw = nullptr;
            ASSERT_EQ(S_OK, (createObject<CancelSink, CancelSink>(&raw)));
            Holder<CancelSink> sink;
            sink.attach(raw);
            sink->cancelAt = stage;
            Holder<IReconstruction> cleaned;
            const HRESULT hr = inPlace ? cleanModelInPlace(model.get(), sink.get(), nullptr)
                                       : cleanModelToNew(model.get(), sink.get(), cleaned.put(), nullptr);
            EXPECT_EQ(E_ABORT, hr) << std::hex << stage << " in place " << inPlace;
            // The in-place call is not given this holder, so the check has weight for
            // cleanModelToNew only.
            EXPECT_FALSE(cleaned);
            EXPECT_EQ(0, sink->open) << std::hex << stage;
            EXPECT_EQ(files, cacheFiles()) << "stage " << std::hex << stage << " in place " << inPlace;
            // Reads the model again after each run and compares it with the state before the first
            // one.
            const Joined after = join(model.get());
            EXPECT_EQ(before.triangles, after.triangles) << std::hex << stage;
            EXPECT_EQ(before.positions, after.positions) << std::hex << stage;
        }
    }
}

TEST_F(CleanModelTest, ArgumentsAreChecked)
{
    Holder<IReconstruction> out;
    EXPECT_EQ(E_INVALIDARG, cleanModelToNew(nullptr, nullptr, out.put(), nullptr));
    EXPECT_EQ(E_INVALIDARG, cleanModelInPlace(nullptr, nullptr, nullptr));
    // With a valid model, the null output pointer is the only reason left for the error.
    const Holder<IReconstruction> model = makeModel({}, false);
    EXPECT_EQ(E_INVALIDARG, cleanModelToNew(model.get(), nullptr, nullptr, nullptr));
}

} // namespace
} // namespace vm
