/*
 * Checks that the machine reports some memory, that an override replaces the figure exactly and
 * that zero removes the override again.
 */
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(PhysicalMemory, MachineAnswerAndTestOverride)
{
    // Cleared first, so that an override left by another test is not taken for the machine's
    // figure.
    testing::setPhysicalMemoryBytes(0);
    const std::uint64_t machine = physicalMemoryBytes();
    EXPECT_GT(machine, 0u);

    testing::setPhysicalMemoryBytes(123456789);
    EXPECT_EQ(physicalMemoryBytes(), 123456789u);

    testing::setPhysicalMemoryBytes(0);
    EXPECT_EQ(physicalMemoryBytes(), machine);
}

} // namespace
} // namespace vm
