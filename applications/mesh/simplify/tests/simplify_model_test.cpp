#include "applications/mesh/simplify/simplify_model.h"

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class SimplifyModelTest : public testing::ModelStoreTest {
protected:
    void TearDown() override
    {
        testing::setPhysicalMemoryBytes(0);
        ModelStoreTest::TearDown();
    }
};

TEST_F(SimplifyModelTest, AModelWithoutPartsFitsWithLargestZero)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    std::uint8_t fits = 7;
    std::uint32_t largest = 7;
    for (std::uint64_t memory : {1ull << 20, 1ull << 30}) {
        testing::setPhysicalMemoryBytes(memory);
        for (std::uint64_t target : {0ull, 1000ull}) {
            ASSERT_EQ(S_OK, estimateSimplifyMemory(model.get(), target, &fits, &largest));
            EXPECT_EQ(fits, 1);
            EXPECT_EQ(largest, 0u);
        }
    }
    EXPECT_EQ(E_POINTER, estimateSimplifyMemory(nullptr, 1, &fits, &largest));
    EXPECT_EQ(E_POINTER, estimateSimplifyMemory(model.get(), 1, nullptr, &largest));
}

} // namespace
} // namespace vm
