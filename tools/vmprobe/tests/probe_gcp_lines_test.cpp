// The ground-control line reader: what it accepts, in any order, and a table
// of refused inputs, each with a message.
#include "tools/vmprobe/probe_gcp_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vmprobe {
namespace {

TEST(GcpLines, ReadsSystemPointsAndMarksInAnyOrder)
{
    const std::string text = "mark 1 2 10.5 20.25\n"
                             "# a comment\n"
                             "\n"
                             "gcp 0 1 1.5 -2 3e2   # known\n"
                             "crs   +proj=geocent +datum=WGS84  \n"
                             "gcp 1 0 nan inf -inf\r\n"
                             "mark 0 0 0 0\n";
    GcpLines lines;
    std::string error;
    ASSERT_TRUE(parseGcpLines(text.data(), text.size(), 3, lines, error)) << error;
    EXPECT_EQ("+proj=geocent +datum=WGS84", lines.system);
    ASSERT_EQ(2u, lines.points.size());
    EXPECT_EQ(1, lines.points[0].type);
    EXPECT_EQ(300.0, lines.points[0].position[2]);
    EXPECT_TRUE(std::isnan(lines.points[1].position[0]));
    EXPECT_TRUE(std::isinf(lines.points[1].position[1]) && lines.points[1].position[1] > 0);
    EXPECT_TRUE(std::isinf(lines.points[1].position[2]) && lines.points[1].position[2] < 0);
    ASSERT_EQ(2u, lines.marks.size());
    EXPECT_EQ(1u, lines.marks[0].point);
    EXPECT_EQ(2u, lines.marks[0].image);
    EXPECT_EQ(20.25, lines.marks[0].y);
}

TEST(GcpLines, RefusesBadLinesWithAMessage)
{
    const char* const cases[] = {
        "gcp 0 1 1 2 3",                        // cut: no newline at the end
        "gcp 0 1 1 2\n",                        // a field missing
        "gcp 0 1 1 2 3 4\n",                    // an extra field
        "gcp 1 1 1 2 3\n",                      // K is not its position
        "gcp 0 3 1 2 3\n",                      // no such type
        "gcp 0 -1 1 2 3\n",                     // a negative type
        "gcp 0 1 1 2 x\n",                      // not a number
        "mark 0 0 1 2\n",                       // a point no gcp line gives
        "gcp 0 1 1 2 3\nmark 0 3 1 2\n",        // an image beyond the run
        "gcp 0 1 1 2 3\nmark 0 0 nan 2\n",      // a mark that is not finite
        "gcp 0 1 1 2 3\nmark 0 0 1\n",          // a mark without y
        "crs\n",                                // no definition
        "crs a\ncrs b\n",                       // a second system
        "distance 0 1 5\n",                     // not a ground-control line
        "gcp 0 1 1 2 3\ngcp 1 1 1 2 3\nmark 1", // cut inside the last line
    };
    for (const char* text : cases) {
        GcpLines lines;
        std::string error;
        EXPECT_FALSE(parseGcpLines(text, std::string(text).size(), 3, lines, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // A NUL inside a line.
    const std::string withNul("gcp 0 1 1\0 2 3\n", 15);
    GcpLines lines;
    std::string error;
    EXPECT_FALSE(parseGcpLines(withNul.data(), withNul.size(), 3, lines, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace vmprobe
