#include "applications/app/jobs/alignment/align_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The summary a run prints: how many inputs were aligned in how many
// components, and which inputs the largest component left out.
TEST(AlignmentSummary, CountsComponentsAndNamesWhatTheLargestLeftOut)
{
    const std::vector<std::u16string> names = {u"a.jpg", u"b.jpg", u"c.jpg", u"d.jpg", u"e.jpg"};
    struct Case {
        std::vector<std::vector<std::uint32_t>> components;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {{{0, 1, 2, 3, 4}}, {u"Aligned 5 of 5 images in 1 component"}},
        {{{4, 2, 0}}, {u"Aligned 3 of 5 images in 1 component", u"Not in the largest component (2): b.jpg, d.jpg"}},
        // The second component is the larger; the first component's images
        // are left out of it too.
        {{{0}, {1, 2, 3}},
         {u"Aligned 4 of 5 images in 2 components", u"Not in the largest component (2): a.jpg, e.jpg"}},
        // Equal sizes: the first is the largest. Empty components do not count.
        {{{}, {3, 4}, {0, 1}},
         {u"Aligned 4 of 5 images in 2 components", u"Not in the largest component (3): a.jpg, b.jpg, c.jpg"}},
        {{},
         {u"Aligned 0 of 5 images in 0 components",
          u"Not in the largest component (5): a.jpg, b.jpg, c.jpg, d.jpg, e.jpg"}},
        // An input index past the list counts for nothing; an input seen in
        // two components is aligned once.
        {{{0, 1, 2, 3, 4, 9}}, {u"Aligned 5 of 5 images in 1 component"}},
        {{{0, 1, 2}, {2, 3}},
         {u"Aligned 4 of 5 images in 2 components", u"Not in the largest component (2): d.jpg, e.jpg"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::u16string> lines = describeAlignment(names, c.components);
        EXPECT_EQ(lines, c.expected) << c.components.size();
    }
}

} // namespace
} // namespace vm
