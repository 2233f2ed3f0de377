// The entries that work on the region a selection covers refuse a missing
// model, selection or parameters alike; closing holes and simplification sit
// above the region folder, so their part of the check lives here.
#include "applications/core/pools/job_list.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/region/merge_back.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/region/testing/region_extract_fixture.h"
#include "applications/mesh/simplify/simplify_groups.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::RegionExtractTest;

TEST_F(RegionExtractTest, SelectionEntriesRejectMissingArguments)
{
    const Holder<ISelectionSet> selection = selectVertices([](const Float4&) { return true; });
    Holder<IJobList> notASelection;
    ASSERT_EQ(S_OK, createJobList(notASelection.put()));
    ModelPostStepParams params{};
    for (IUnknown* s : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(notASelection.get())}) {
        Holder<IReconstruction> out;
        EXPECT_EQ(runPostStepOnSelection(model_.get(), &params, s, nullptr, out.put()), E_INVALIDARG);
        EXPECT_EQ(closeHolesInSelection(10, model_.get(), s, nullptr, out.put(), nullptr), E_INVALIDARG);
        EXPECT_EQ(simplifySelection(model_.get(), SimplificationParams{}, s, nullptr, out.put(), nullptr),
                  E_INVALIDARG);
        EXPECT_FALSE(out);
    }
    Holder<IReconstruction> out;
    EXPECT_EQ(runPostStepOnSelection(nullptr, &params, selection.get(), nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(runPostStepOnSelection(model_.get(), nullptr, selection.get(), nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(closeHolesInSelection(10, nullptr, selection.get(), nullptr, out.put(), nullptr), E_INVALIDARG);
    Holder<IPoolTask> job;
    ModelProcessor processor;
    EXPECT_EQ(createMergeBackJob(job.put(), 0, &processor, nullptr, 0, &processor), E_INVALIDARG);
    EXPECT_EQ(runMergeBack(processor, processor, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
