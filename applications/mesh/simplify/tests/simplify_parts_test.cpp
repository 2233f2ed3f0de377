/*
 * Runs the simplifier over a model of three grid parts, 162 triangles in all, and compares the
 * parts of the result with those of the source. The tests go from the budget, which splits one
 * target among the parts, to the reduction of the parts one by one, and then to the choice between
 * one joined mesh and separate parts. A helper reads each model into plain values, which outlive
 * the mesh holders they came from. Where a test opens a processor scope itself, it closes it only
 * after the last use of the processor.
 */
#include "applications/mesh/simplify/simplify_parts.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/groups/tests/grid_parts_model.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/structures/mesh_description.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <map>

namespace vm {
namespace {

// Per part: own triangles, and the positions of its shared vertices by key.
struct PartSeen {
    std::uint32_t triangles = 0;
    // Own triangles with at least one shared corner; they are counted in `triangles` as well.
    std::uint32_t seamTriangles = 0;
    std::map<std::uint64_t, Float4> shared;
};

// Checks with EXPECT because ASSERT returns without a value, which a function with a result cannot
// do. A failed call is recorded and the reading goes on.
std::vector<PartSeen> readParts(IReconstruction* model)
{
    std::vector<PartSeen> parts;
    for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, model->getModel(p, part.put()));
        Holder<IPartMesh> mesh;
        EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
        MeshDescription d;
        EXPECT_EQ(S_OK, getMeshDescription(mesh.get(), d));
        PartSeen seen;
        seen.triangles = d.ownTriangles.count;
        // A corner index at or past shared.start names a shared vertex. The break counts a
        // triangle once, even with two or three corners on the seam.
        for (std::uint32_t t = 0; t < d.ownTriangles.count; ++t)
            for (int k = 0; k < 3; ++k)
                if (d.triangles[3 * t + k] >= d.shared.start) {
                    ++seen.seamTriangles;
                    break;
                }
        // The key has the space in the upper 32 bits and the index in the lower: space 1, index 5
        // gives 0x100000005. Vertices are matched between models by this key, not by their place
        // in the array.
        for (std::uint32_t v = d.shared.start; v < d.shared.start + d.shared.count; ++v)
            seen.shared[std::uint64_t(d.keys[v].space) << 32 | d.keys[v].index] = d.positions[v];
        parts.push_back(seen);
    }
    return parts;
}

class SimplifyPartsTest : public testing::ModelStoreTest {};

TEST_F(SimplifyPartsTest, TheBudgetSharesTheTargetByTheProcessorsRecordsAndSurvivesAnEmptyModel)
{
    EXPECT_EQ(E_INVALIDARG, prepareBudget(*std::make_unique<SimplificationBudget>(), nullptr));
    struct Case {
        const char* name;
        bool empty;
        std::uint64_t target;
        // The target times 54 / 162 for each part, rounded down: 81 gives 27, and 400 gives 133.3,
        // so 133.
        std::vector<std::uint32_t> shares;
        // Target over the triangles present. It is not capped at 1, and a model without triangles
        // has to give 0 and not a division by zero.
        double ratio;
    };
    // 162 triangles, 54 a part.
    const Case cases[] = {{"half", false, 81, {27, 27, 27}, 0.5},
                          {"more than all", false, 400, {133, 133, 133}, 400.0 / 162},
                          {"no parts", true, 81, {}, 0.0}};
    for (const Case& c : cases) {
        Holder<IReconstruction> model;
        if (c.empty) {
            ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
        } else {
            model = testing_groups::makeGridPartsModel(cache_.get(), {}, false);
        }
        ModelProcessor processor;
        ModelProcessorScope scope;
        ASSERT_EQ(S_OK, scope.open(processor, kProcessColours, memoryBudget(0.25), model.get(), nullptr)) << c.name;
        SimplificationBudget budget;
        ASSERT_EQ(S_OK, initSimplificationBudget(budget, c.target, 0.5, &processor)) << c.name;
        EXPECT_EQ(budget.partTargets, c.shares) << c.name;
        EXPECT_DOUBLE_EQ(budget.ratio, c.ratio) << c.name;
        EXPECT_EQ(budget.edgeLengthLimit, 0.5);
        // The running count starts at the triangles present, not at the target.
        EXPECT_EQ(budget.counts.current.load(), c.empty ? 0u : 162u) << c.name;
        scope.close();
    }
}

TEST_F(SimplifyPartsTest, EveryPartIsReducedAloneToItsTargetWithItsSeamUnmoved)
{
    const Holder<IReconstruction> model = testing_groups::makeGridPartsModel(cache_.get(), {}, false);
    // Read once and compared in every case, so the runs must leave the source model unchanged.
    const std::vector<PartSeen> before = readParts(model.get());
    struct Case {
        const char* name;
        SimplificationParams params;
        // False where the total target reaches 162: 4 x 162 x 0.25 is 162, and 4 x 41 is 164, so
        // no part has to lose a triangle.
        bool reduced;
    };
    // Parts first: max(N / 10, 4 N x relative, 4 x absolute) of N = 162.
    const Case cases[] = {{"a tenth", {0.1, 0, 0.0, 1}, true},
                          {"a quarter keeps everything", {0.25, 0, 0.0, 1}, false},
                          {"absolute above a quarter", {0.0, 41, 0.0, 1}, false}};
    for (const Case& c : cases) {
        ModelProcessor processor;
        // Declared after the processor, so it is destroyed first, also when an ASSERT leaves the
        // test early.
        ModelProcessorScope scope;
        ASSERT_EQ(S_OK, scope.open(processor, kProcessColours, memoryBudget(0.25), model.get(), nullptr));
        ASSERT_EQ(S_OK, simplifyPartsFirst(memoryBudget(0.5), processor, c.params, nullptr)) << c.name;
        Holder<IReconstruction> out;
        ASSERT_EQ(S_OK, commitAsNewModel(processor, out.put(), nullptr, nullptr)) << c.name;
        scope.close();
        const std::vector<PartSeen> after = readParts(out.get());
        // Must stop the test on a mismatch, since the loop below indexes both lists with one p.
        ASSERT_EQ(after.size(), before.size());
        // The reduced case: max(16.2, 64.8, 0) is 64.8, cut to 64 triangles of the 162.
        const double ratio = 64.0 / 162;
        for (std::size_t p = 0; p < after.size(); ++p) {
            if (!c.reduced) {
                EXPECT_EQ(after[p].triangles, before[p].triangles) << c.name << " part " << p;
                continue;
            }
            EXPECT_LT(after[p].triangles, before[p].triangles) << c.name << " part " << p;
            // A collapse takes two triangles: at most one below the target.
            EXPECT_GE(after[p].triangles + 1, partTarget(before[p].seamTriangles, before[p].triangles, ratio))
                << c.name << " part " << p;
            // The seam vertices stay bit for bit, so the parts still join.
            EXPECT_EQ(after[p].shared.size(), before[p].shared.size()) << c.name << " part " << p;
            // Equal sizes together with every old key being found mean that both sets of keys are
            // the same.
            for (const auto& [key, position] : before[p].shared) {
                const auto found = after[p].shared.find(key);
                ASSERT_NE(found, after[p].shared.end()) << c.name << " part " << p;
                // Compares bits and not values, so even a change from 0.0 to -0.0 would fail.
                EXPECT_EQ(0, std::memcmp(&found->second, &position, sizeof position)) << c.name;
            }
        }
    }
}

} // namespace
} // namespace vm

namespace vm {
namespace {

class SimplifyModelChoiceTest : public testing::ModelStoreTest {
protected:
    // Runs also after a failed ASSERT. The memory size is set through a free function and not in
    // the fixture, so it has to be reset here before the next test.
    void TearDown() override
    {
        testing::setPhysicalMemoryBytes(0);
        ModelStoreTest::TearDown();
    }
};

TEST_F(SimplifyModelChoiceTest, PartsAreJoinedOnlyWhenAskedAndTheOneMeshFits)
{
    const Holder<IReconstruction> model = testing_groups::makeGridPartsModel(cache_.get(), {}, false);
    struct Case {
        const char* name;
        std::uint8_t preserve;
        std::uint64_t memory;
        std::uint32_t parts;
    };
    const Case cases[] = {
        {"joined", 0, 1ull << 30, 1}, {"joined does not fit", 0, 16ull << 10, 3}, {"parts kept", 1, 1ull << 30, 3}};
    for (const Case& c : cases) {
        testing::setPhysicalMemoryBytes(c.memory);
        std::uint8_t fits = 0;
        std::uint32_t largest = 0;
        ASSERT_EQ(S_OK, estimateSimplifyMemory(model.get(), 81, &fits, &largest));
        // 1 MiB only separates the two sizes in use, 1 GiB and 16 KiB. The estimate is not told
        // about preserveParts, so "parts kept" fits too and still ends with three parts.
        EXPECT_EQ(fits, c.memory > (1ull << 20)) << c.name;
        SimplificationParams params;
        // Half of 162 is 81, the target given to the estimate above.
        params.relative = 0.5;
        params.preserveParts = c.preserve;
        Holder<IReconstruction> out;
        ASSERT_EQ(S_OK, simplifyModel(model.get(), params, out.put(), nullptr)) << c.name;
        EXPECT_EQ(out->getModelCount(), c.parts) << c.name;
        std::uint64_t triangles = 0;
        for (const PartSeen& p : readParts(out.get()))
            triangles += p.triangles;
        // With two triangles lost per collapse, 81 cannot be met exactly: one mesh goes from 82 to
        // 80, and a part of 54 from 28 to 26, which makes 78 over three parts.
        EXPECT_LE(triangles, 82u) << c.name;
        EXPECT_GE(triangles, 76u) << c.name;
    }
}

} // namespace
} // namespace vm
