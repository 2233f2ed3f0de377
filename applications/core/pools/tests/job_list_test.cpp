/*
 * Checks the job list, the job made of two steps and the bit matrices, mostly at their edges:
 * indices past the end, null entries and failed allocations. Where an allocation is made to fail,
 * the failure lasts for an inner scope, and the test then uses the same object again to show that
 * its state is whole.
 */
#include "applications/core/pools/job_list.h"
#include "applications/core/base/memory.h"
#include "applications/core/pools/bit_matrix_list.h"
#include "applications/core/pools/tests/pool_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vm;
using vm::testing::makeTask;

TEST(JobListTest, EntriesAndTheirBounds)
{
    Holder<IJobList> list;
    ASSERT_EQ(S_OK, createJobList(list.put()));
    Holder<ITask> job = makeTask([](std::uint32_t, IProgressReportCallback*) { return S_OK; });
    // The data value needs more than 32 bits, so cutting it short would show.
    ASSERT_EQ(S_OK, list->Add(7, 0x123456789ull, job.get()));
    ASSERT_EQ(S_OK, list->Add(8, 5, nullptr));
    EXPECT_EQ(2u, list->GetCount());
    EXPECT_EQ(7u, list->GetItemValue(0));
    EXPECT_EQ(0x123456789ull, list->GetItemData(0));
    // Past the end both getters return 32 bits of ones, even for the 64-bit data, so the result
    // can't be told from a stored 0xFFFFFFFF; GetCount gives the bound.
    EXPECT_EQ(0xFFFFFFFFu, list->GetItemValue(2));
    EXPECT_EQ(0xFFFFFFFFull, list->GetItemData(2));

    Holder<ITask> got;
    EXPECT_EQ(S_OK, list->GetItem(0, got.put()));
    EXPECT_EQ(job.get(), got.get());
    EXPECT_EQ(E_FAIL, list->GetItem(1, got.put())) << "entry without a job";
    EXPECT_EQ(E_INVALIDARG, list->GetItem(2, got.put()));
    EXPECT_EQ(E_POINTER, list->GetItem(0, nullptr));
}

TEST(JobListTest, FailedAddLeavesTheListInStep)
{
    Holder<ITask> job = makeTask([](std::uint32_t, IProgressReportCallback*) { return S_OK; });
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        Holder<IJobList> list;
        ASSERT_EQ(S_OK, createJobList(list.put()));
        {
            vm::testing::FailAllocations fail(failing);
            EXPECT_EQ(E_OUTOFMEMORY, list->Add(1, 2, job.get()));
        }
        EXPECT_EQ(0u, list->GetCount());
        // Had the failed call left part of its entry behind, the count would be 2 or index 0 would
        // not yield value 3 and a job.
        ASSERT_EQ(S_OK, list->Add(3, 4, job.get()));
        EXPECT_EQ(1u, list->GetCount());
        EXPECT_EQ(3u, list->GetItemValue(0));
        Holder<ITask> got;
        EXPECT_EQ(S_OK, list->GetItem(0, got.put()));
    }
}

TEST(JobListTest, TwoStepJobRunsBothStepsAndStopsAtAFailure)
{
    struct Case {
        HRESULT first;
        HRESULT second;
        HRESULT expected;
        std::vector<int> ran;
    };
    const Case cases[] = {
        {S_OK, S_FALSE, S_FALSE, {1, 2}},
        {E_ACCESSDENIED, S_OK, E_ACCESSDENIED, {1}},
        {S_OK, E_ABORT, E_ABORT, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int> ran;
        std::vector<std::uint32_t> indices;
        auto step = [&](int id, HRESULT result) {
            // `id` and `result` are copied because they are parameters of `step`, gone by the time
            // the job is invoked; the two vectors outlive the job.
            return makeTask([&, id, result](std::uint32_t index, IProgressReportCallback*) {
                ran.push_back(id);
                indices.push_back(index);
                return result;
            });
        };
        Holder<IPoolTask> job;
        // The step holders are temporaries that end with this statement, so the job has to keep
        // both steps alive itself until Invoke.
        ASSERT_EQ(S_OK, createTwoStepJob(job.put(), step(1, c.first).get(), step(2, c.second).get()));
        EXPECT_EQ(c.expected, job->Invoke(5, nullptr));
        EXPECT_EQ(c.ran, ran);
        for (std::uint32_t index : indices)
            EXPECT_EQ(5u, index);
    }
    Holder<IPoolTask> job;
    ASSERT_EQ(S_OK, createTwoStepJob(job.put(), nullptr, nullptr));
    EXPECT_EQ(E_FAIL, job->Invoke(0, nullptr)) << "a missing step is not a success";
    Holder<ITask> asTask;
    EXPECT_EQ(S_OK, job.queryTo(asTask));
}

TEST(JobListTest, BitMatricesAreZeroedAndBounded)
{
    Holder<IBitMatrix> matrix;
    ASSERT_EQ(S_OK, createBitMatrix(matrix.put(), 10));
    // 10 x 10 = 100 bits need 12.5 bytes, rounded up to 13, so index 12 is the last byte.
    EXPECT_EQ(13u, bitMatrixBytes(10));
    const std::vector<std::uint8_t> zeros(13, 0);
    EXPECT_EQ(zeros, std::vector<std::uint8_t>(matrix->GetBits(), matrix->GetBits() + 13));

    Holder<IBitMatrixList> list;
    ASSERT_EQ(S_OK, createBitMatrixList(list.put(), 10));
    EXPECT_EQ(10u, list->GetSideLength());
    EXPECT_EQ(1u, list->GetCount());
    std::uint8_t* bits = nullptr;
    ASSERT_EQ(S_OK, list->GetMatrixBits(0, &bits));
    bits[12] = 0xFF;
    ASSERT_EQ(S_OK, list->AddMatrix());
    ASSERT_EQ(S_OK, list->GetMatrixBits(1, &bits));
    EXPECT_EQ(0, bits[12]) << "each matrix has its own zeroed bytes";
    EXPECT_EQ(E_INVALIDARG, list->GetMatrixBits(2, &bits));
    EXPECT_EQ(E_POINTER, list->GetMatrixBits(0, nullptr));

    // The call adds a matrix to the two present and changes the side length; when it fails, as
    // below, neither moves.
    ASSERT_EQ(S_OK, list->SetSideLengthAndAdd(100));
    EXPECT_EQ(100u, list->GetSideLength());
    EXPECT_EQ(3u, list->GetCount());
    {
        vm::testing::FailAllocations fail(0, true);
        EXPECT_EQ(E_OUTOFMEMORY, list->SetSideLengthAndAdd(5));
    }
    EXPECT_EQ(100u, list->GetSideLength());
    EXPECT_EQ(3u, list->GetCount());
    EXPECT_EQ(E_OUTOFMEMORY, createBitMatrix(matrix.put(), 0xFFFFFFFFu)) << "about 2^61 bytes";
}

} // namespace
