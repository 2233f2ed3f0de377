#include "applications/mesh/selection/component_labelling.h"

#include "applications/core/pools/job_list.h"
#include "applications/mesh/selection/selection_jobs.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using Ids = std::vector<std::uint32_t>;

// Part 0: a triangle whose third vertex (seam vertex 100) is shared with
// part 1; part 1: a triangle through the same seam vertex and a lone
// shared vertex (seam vertex 200) no other part holds; part 2: a strip of
// two triangles of its own.
class ComponentLabellingTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::SelectionTestPart p0, p1, p2;
        p0.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}};
        p0.ids = {0, 1, 100};
        p0.owned = 2;
        p0.triangles = {0, 1, 2};
        p1.positions = {{2, 0, 0, 1}, {2, 1, 0, 1}, {1, 1, 0, 1}, {5, 5, 0, 1}};
        p1.ids = {10, 11, 100, 200};
        p1.owned = 2;
        p1.triangles = {2, 0, 1};
        p2.positions = {{9, 0, 0, 1}, {10, 0, 0, 1}, {9, 1, 0, 1}, {10, 1, 0, 1}};
        p2.ids = {20, 21, 22, 23};
        p2.owned = 4;
        p2.triangles = {0, 1, 2, 1, 3, 2};
        makeModel({p0, p1, p2});
    }

    void labelInOrder(PartKeyMapBuilder& builder, const Ids& order)
    {
        ASSERT_EQ(S_OK, initComponentLabelling(builder, model_.get(), nullptr));
        for (std::uint32_t p : order)
            ASSERT_EQ(S_OK, runPartComponentJob(builder, p));
        ASSERT_EQ(S_OK, resolveGlobalKeys(builder, ParallelTeam::ofThisThread()));
    }

    Ids vertexGlobalKeys(const PartKeyMapBuilder& builder, std::uint32_t part)
    {
        Holder<IModelObject> object;
        EXPECT_EQ(S_OK, model_->getModel(part, object.put()));
        Holder<IPartMesh> mesh;
        EXPECT_EQ(S_OK, object->loadMesh(mesh.put()));
        MeshDescription d;
        EXPECT_EQ(S_OK, getMeshDescription(mesh.get(), d));
        Ids sizes, keys, global;
        EXPECT_EQ(S_OK, labelPartComponents(builder, d, sizes, keys, global));
        return global;
    }
};

// The seam joins parts 0 and 1 into one global key whichever part is
// labelled first; the global size counts the seam vertex once; the lone
// shared vertex is a global key of its own; part 2 adds no identifier.
TEST_F(ComponentLabellingTest, PartsMeetingAtOneSeamVertexJoinInEitherOrder)
{
    for (const Ids& order : {Ids{0, 1, 2}, Ids{2, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "first part " << order[0]);
        PartKeyMapBuilder builder;
        labelInOrder(builder, order);
        EXPECT_EQ(2u, builder.identifierCount);
        EXPECT_EQ(0u, builder.parts[2].identifierCount);
        EXPECT_EQ(1u, builder.parts[2].componentCount);
        EXPECT_EQ(4u, builder.parts[2].largest);
        EXPECT_EQ(2u, builder.parts[1].componentCount);
        // The largest local component (3) is raised to the global one (5)
        // only in the part that handed out the seam vertex's identifier.
        EXPECT_EQ(order[0] == 0 ? 5u : 3u, builder.parts[0].largest);
        EXPECT_EQ(order[0] == 0 ? 3u : 5u, builder.parts[1].largest);
        // The seam vertex is the first key met in both orders.
        const std::uint32_t seam = builder.identifierKeys[0];
        ASSERT_EQ(2u, builder.globalSizes.size());
        EXPECT_EQ(5u, builder.globalSizes[seam]);
        EXPECT_EQ(1u, builder.globalSizes[1 - seam]);
        EXPECT_EQ((Ids{seam, seam, seam}), vertexGlobalKeys(builder, 0));
        EXPECT_EQ((Ids{seam, seam, seam, 1 - seam}), vertexGlobalKeys(builder, 1));
        EXPECT_EQ((Ids(4, kNoGlobalKey)), vertexGlobalKeys(builder, 2));
    }
}

// Global keys are numbered in identifier order; the mapping jobs fill one
// key record per part.
TEST_F(ComponentLabellingTest, StartingRunsEveryPartAndTheMappingJobsFillTheKeyRecords)
{
    PartKeyMapBuilder builder;
    ASSERT_EQ(S_OK, startComponentLabelling(builder, model_.get(), nullptr));
    EXPECT_EQ((Ids{5, 1}), builder.globalSizes);
    EXPECT_EQ(E_UNEXPECTED, initComponentLabelling(builder, model_.get(), nullptr));
    builder.keys.resize(3);
    Holder<IJobList> jobs;
    ASSERT_EQ(S_OK, createJobList(jobs.put()));
    for (std::uint32_t p = 0; p < 3; ++p) {
        Holder<IPoolTask> job;
        ASSERT_EQ(S_OK, createComponentMappingJob(job.put(), p, &builder));
        ASSERT_EQ(S_OK, jobs->Add(p, 1, job.get()));
    }
    ASSERT_EQ(S_OK, runJobsOnPool(jobs.get(), nullptr));
    EXPECT_EQ((Ids{3}), builder.keys[0].sizes);
    EXPECT_EQ((Ids{0}), builder.keys[0].global);
    EXPECT_EQ((Ids{3, 1}), builder.keys[1].sizes);
    EXPECT_EQ((Ids{0, 1}), builder.keys[1].global);
    EXPECT_EQ((Ids{kNoGlobalKey}), builder.keys[2].global);

    PartKeyMapBuilder fresh;
    IPoolTask* job = nullptr;
    EXPECT_EQ(E_INVALIDARG, createComponentMappingJob(&job, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, createPartComponentJob(&job, 0, nullptr));
    EXPECT_EQ(nullptr, job);
    EXPECT_EQ(E_INVALIDARG, initComponentLabelling(fresh, nullptr, nullptr));
}

} // namespace
} // namespace vm
