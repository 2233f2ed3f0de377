/*
 * Runs the model post step on small stored models and compares the stored result with the source.
 * One test displaces the grid and checks that owned vertices move while seam copies keep their
 * bits; another checks the shading arithmetic on a flat grid and the refusal of null arguments.
 * The last one reads process-wide thread counters to see how large a team each part job took, so
 * it has to reset or sample those counters before each run.
 */
#include "applications/mesh/region/post_step.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mesh/checks/tests/parts_model_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace vm {
namespace {

using testing::CheckPart;

struct StoredVertex {
    Float4 position;
    Float4 colour;
    bool shared;
};

class PostStepTest : public testing::PartsModelTest {
protected:
    // Per key every stored copy of the vertex, in part order.
    static std::multimap<std::uint32_t, StoredVertex> vertices(IReconstruction* model)
    {
        std::multimap<std::uint32_t, StoredVertex> out;
        for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
            Holder<IModelObject> part;
            EXPECT_EQ(S_OK, model->getModel(p, part.put()));
            Holder<IPartMesh> mesh;
            Holder<IPartVertexColours> colours;
            EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
            EXPECT_EQ(S_OK, part->loadColours(colours.put()));
            // A part that failed to load has already been reported by the expectations above;
            // skipping it avoids a null dereference, and its vertices are simply absent from the
            // map.
            if (!mesh || !colours)
                continue;
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            Float4* c = nullptr;
            std::uint32_t n = 0;
            EXPECT_EQ(S_OK, colours->getColours(&c, &n));
            // The second bound keeps c[v] inside a colour buffer shorter than the vertex array.
            // Owned vertices come first in the arrays, so an index from words[2] on marks a shared
            // one.
            for (std::uint32_t v = 0; v < layout.words[0] && v < n; ++v)
                out.insert({records[v].tag1, StoredVertex{positions[v], c[v], v >= layout.words[2]}});
        }
        // Entries with equal keys keep their insertion order in a multimap, so two models with the
        // same parts can be walked in step, copy by copy.
        return out;
    }

    static ModelPostStepParams smoothing(std::uint8_t shading)
    {
        ModelPostStepParams p{};
        p.shading = shading;
        // With a normal of +z this light counts in full and adds 200 to the base colour: 10, 20,
        // 30 become 210, 220, 230, while the fourth component stays 255.
        p.lightDirections[0] = Float4{0, 0, 1, 0};
        p.lightColours[0] = Float4{200, 200, 200, 0};
        p.baseColour = Float4{10, 20, 30, 255};
        p.order = 1;
        p.filter = 0;
        p.weight = 0.5f;
        p.iterations = 3;
        return p;
    }
};

TEST_F(PostStepTest, OwnedVerticesSmoothAndSeamVerticesStayBitForBit)
{
    std::vector<CheckPart> parts = gridParts(6, 3);
    for (CheckPart& part : parts)
        for (std::size_t i = 0; i < part.positions.size(); ++i) {
            // The product wraps modulo 2^32 and depends on the key alone, so both copies of a seam
            // vertex get the same height. Heights lie between -0.2 and 0.2: key 0 gives -0.2, key
            // 1 gives remainder 761 and about 0.105.
            const std::uint32_t k = part.keys[i] * 2654435761u;
            part.positions[i].z = 0.4f * (static_cast<float>(k % 1000) / 999.0f - 0.5f);
        }
    makeModel(parts);
    const auto before = vertices(model_.get());
    const ModelPostStepParams params = smoothing(0);
    Holder<IReconstruction> result;
    ASSERT_EQ(runPostStepOnModel(model_.get(), &params, nullptr, result.put()), S_OK);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->getModelCount(), 2u);
    const auto after = vertices(result.get());
    // The loop below tests only the first iterator against its end, so unequal sizes must stop the
    // test here.
    ASSERT_EQ(after.size(), before.size());
    std::uint32_t moved = 0;
    for (auto a = after.begin(), b = before.begin(); a != after.end(); ++a, ++b) {
        ASSERT_EQ(a->first, b->first);
        // A byte comparison is stricter than comparing floats: it also tells 0.0 from -0.0.
        const bool same = std::memcmp(&a->second.position, &b->second.position, sizeof(Float4)) == 0;
        if (b->second.shared) {
            EXPECT_TRUE(same) << "seam vertex " << a->first;
        }
        moved += same ? 0 : 1;
        EXPECT_EQ(std::memcmp(&a->second.colour, &b->second.colour, sizeof(Float4)), 0) << "colour of " << a->first;
    }
    // Without this a post step that returned an unchanged copy would pass the loop above.
    EXPECT_GT(moved, 20u);
}

TEST_F(PostStepTest, ShadingRecoloursFromTheNormals)
{
    makeModel(gridParts(4, 2)); // flat at z = 0: nothing moves, every normal +z
    const ModelPostStepParams params = smoothing(1);
    Holder<IReconstruction> result;
    ASSERT_EQ(runPostStepOnModel(model_.get(), &params, nullptr, result.put()), S_OK);
    for (const auto& [key, v] : vertices(result.get())) {
        EXPECT_EQ(v.colour.x, 210) << key;
        EXPECT_EQ(v.colour.y, 220) << key;
        EXPECT_EQ(v.colour.z, 230) << key;
        EXPECT_EQ(v.colour.w, 255) << key;
    }
    Holder<IPoolTask> job;
    EXPECT_EQ(createPostStepJob(job.put(), 0, nullptr, &params, ParallelTeam::one()), E_INVALIDARG);
    EXPECT_EQ(runPostStepOnModel(nullptr, &params, nullptr, result.put()), E_INVALIDARG);
}

// Part p of `parts` apart from the others: a flat grid of side x side
// squares, every vertex its own, shifted along x into a box of its own.
std::vector<CheckPart> separateGrids(std::uint32_t parts, std::uint32_t side)
{
    std::vector<CheckPart> out(parts);
    for (std::uint32_t p = 0; p < parts; ++p) {
        CheckPart& part = out[p];
        // Boxes reach one unit beyond the grid, so they stay apart while side is below 98; for
        // side 50 part 0 covers -1 to 51 and part 1 covers 99 to 151.
        const float shift = 100.0f * float(p);
        for (std::uint32_t y = 0; y <= side; ++y)
            for (std::uint32_t x = 0; x <= side; ++x) {
                // Keys stay unique across parts as long as side is at most 99, since y * 100 + x
                // then stays below 10000.
                part.keys.push_back(p * 10000 + y * 100 + x);
                part.positions.push_back(Float4{shift + float(x), float(y), 0, 1});
            }
        // Every vertex counts as owned, so no seam ties one part to another.
        part.owned = static_cast<std::uint32_t>(part.keys.size());
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                // A row holds side + 1 vertices. For side 50 the first square has a = 0, b = 1, c
                // = 52, d = 51, and its two triangles share the diagonal a-c and wind the same
                // way.
                const std::uint32_t a = y * (side + 1) + x, b = a + 1, c = a + side + 2, d = a + side + 1;
                part.triangles.insert(part.triangles.end(), {a, b, c, a, c, d});
            }
        part.boxLow = shift - 1.0f;
        part.boxHigh = shift + float(side) + 1.0f;
    }
    return out;
}

// The eight parts run side by side, each smoothing on its share of the
// handed team: together they hold no more threads than that team, neither
// the whole machine's team each nor a share of the machine's.
TEST_F(PostStepTest, PartJobsSmoothOnTheirShareOfTheHandedTeam)
{
    // Parts of 2601 vertices: the smoothing loops fill teams of three.
    makeModel(separateGrids(8, 50));
    struct Case {
        int handed;
        int share;
    };
    // The share is the handed team divided by the eight parts, rounded down but at least one: 3
    // still gives 1, and 20 gives 2 with four threads left over.
    const Case cases[] = {{8, 1}, {3, 1}, {16, 2}, {20, 2}, {24, 3}};
    // The limit of 32 lies above every handed team, whatever the machine has. The destructor puts
    // it back to 0 even when an assertion leaves the test early.
    struct WholeTeam {
        WholeTeam() { setParallelMaxThreads(32); }
        ~WholeTeam() { setParallelMaxThreads(0); }
    } whole;
    const ModelPostStepParams params = smoothing(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "handed " << c.handed);
        const ParallelTeamScope handed{ParallelTeam(c.handed)};
        // The largest team is a running maximum and would carry over from the previous case; the
        // number of teams started only grows, so it is compared with a value taken before the run.
        vm::testing::resetLargestParallelTeam();
        const std::uint64_t teamsBefore = parallelCounters().teamsStarted;
        Holder<IReconstruction> result;
        ASSERT_EQ(runPostStepOnModel(model_.get(), &params, nullptr, result.put()), S_OK);
        ASSERT_EQ(result->getModelCount(), 8u);
        // A share of one must run the loops without starting a team at all, so the maximum stays
        // at its reset value of 0.
        if (c.share == 1) {
            EXPECT_EQ(parallelCounters().teamsStarted, teamsBefore);
            EXPECT_EQ(parallelCounters().largestTeam, 0);
        } else {
            EXPECT_EQ(parallelCounters().largestTeam, c.share);
        }
    }
}

} // namespace
} // namespace vm
