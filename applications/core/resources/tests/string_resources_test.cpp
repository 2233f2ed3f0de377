/*
 * Checks the lookups against the real compiled-in tables, including the strictly rising id order
 * that the binary search depends on.
 */
#include "applications/core/resources/string_resources.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(StringResourcesTest, SortedByIdAndFoundByBinarySearch)
{
    for (std::size_t i = 1; i < resources::kStringResourceCount; ++i)
        EXPECT_LT(resources::kStringResources[i - 1].id, resources::kStringResources[i].id);
    for (std::size_t i = 0; i < resources::kStringResourceCount; ++i)
        EXPECT_EQ(resources::kStringResources[i].text, findStringResource(resources::kStringResources[i].id));
    EXPECT_EQ(nullptr, findStringResource(0));
    EXPECT_EQ(nullptr, findStringResource(0x10000 + 101)); // not 101 by its low bits
}

TEST(StringResourcesTest, LoadCutsToTheBuffer)
{
    char16_t buffer[5];
    // Capacity 5 leaves room for four characters and the terminator.
    EXPECT_EQ(4u, loadStringResource(4583, buffer, 5));
    EXPECT_EQ(std::u16string(u"Divi"), buffer);
    EXPECT_EQ(0u, loadStringResource(60000, buffer, 5));
    EXPECT_EQ(0, buffer[0]);
    // With no capacity the loader returns before it writes, so not even a terminator is stored.
    EXPECT_EQ(0u, loadStringResource(4583, buffer, 0));
}

TEST(StringResourcesTest, PagesByNameOrNumber)
{
    const PageResource* page = findPageResource("about.html");
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(page, findPageResourceByNumber(page->number));
    EXPECT_EQ('<', page->bytes[0]);
    // The size ends at the final newline, so it counts no terminating zero.
    EXPECT_EQ('\n', page->bytes[page->size - 1]);
    // The name differs only in case, which the exact comparison treats as absent.
    EXPECT_EQ(nullptr, findPageResource("About.html"));
    EXPECT_EQ(nullptr, findPageResourceByNumber(999));
}

} // namespace
} // namespace vm
