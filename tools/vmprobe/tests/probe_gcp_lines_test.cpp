// The ground-control line reader: what it accepts, in any order, and a table
// of refused inputs, each with a message.
#include "tools/vmprobe/probe_gcp_lines.h"

#include "tools/vmprobe/probe_sfm_register_input.h"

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

// The ground-control lines of a georeferencing scene are read by the same
// record reader: the same lines give the same store, and a line either
// reader refuses is refused by both; what only the scene reader checks (a
// mark inside its image) stays its own.
TEST(GcpLines, GeorefScenesReadTheSameRecords)
{
    const std::string images = "image 100 80 50\nimage 100 80 50\nimage 100 80 50\n";
    const std::string control = "mark 1 2 10.5 20.25\n"
                                "gcp 0 1 +1.5 -2 3e2\n"
                                "crs +proj=geocent +datum=WGS84\n"
                                "gcp 1 2 nan +inf -inf\n"
                                "mark 0 0 0 0\n";
    GcpLines lines;
    RegisterScene scene;
    std::string error;
    ASSERT_TRUE(parseGcpLines(control.data(), control.size(), 3, lines, error)) << error;
    const std::string text = control + images;
    ASSERT_TRUE(parseRegisterScene(text.data(), text.size(), scene, error, RegisterSceneKind::Georef)) << error;
    const GcpLines& other = scene.control;
    EXPECT_EQ(lines.system, other.system);
    ASSERT_EQ(lines.points.size(), other.points.size());
    for (std::size_t k = 0; k < lines.points.size(); ++k) {
        EXPECT_EQ(lines.points[k].type, other.points[k].type);
        for (int c = 0; c < 3; ++c) {
            const double a = lines.points[k].position[c], b = other.points[k].position[c];
            EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << k << " " << c;
        }
    }
    EXPECT_EQ(1.5, other.points[0].position[0]);
    EXPECT_TRUE(std::isinf(other.points[1].position[1]) && other.points[1].position[1] > 0);
    ASSERT_EQ(lines.marks.size(), other.marks.size());
    for (std::size_t m = 0; m < lines.marks.size(); ++m) {
        EXPECT_EQ(lines.marks[m].point, other.marks[m].point);
        EXPECT_EQ(lines.marks[m].image, other.marks[m].image);
        EXPECT_EQ(lines.marks[m].x, other.marks[m].x);
        EXPECT_EQ(lines.marks[m].y, other.marks[m].y);
    }

    const char* const refused[] = {
        "gcp 0 1 1 2\n",                     // a field missing
        "gcp 1 1 1 2 3\n",                   // K is not its position
        "gcp 0 3 1 2 3\n",                   // no such type
        "gcp 0 -0 1 2 3\n",                  // a sign on the type
        "gcp 0 1 1 2 x\n",                   // not a number
        "mark 0 0 1 2\n",                    // a point no gcp line gives
        "gcp 0 1 1 2 3\nmark 0 3 1 2\n",     // an image the scene does not hold
        "gcp 0 1 1 2 3\nmark 0 0 inf 2\n",   // a mark that is not finite
        "crs\n",                             // no definition
        "crs a\ncrs b\n",                    // a second system
    };
    for (const char* bad : refused) {
        const std::string georef = images + bad;
        EXPECT_FALSE(parseGcpLines(bad, std::string(bad).size(), 3, lines, error)) << bad;
        EXPECT_FALSE(parseRegisterScene(georef.data(), georef.size(), scene, error, RegisterSceneKind::Georef))
            << bad;
    }
    // Inside its image for the scene reader only.
    const std::string outside = "gcp 0 1 1 2 3\nmark 0 0 101 2\n";
    EXPECT_TRUE(parseGcpLines(outside.data(), outside.size(), 3, lines, error)) << error;
    const std::string georef = images + outside;
    EXPECT_FALSE(parseRegisterScene(georef.data(), georef.size(), scene, error, RegisterSceneKind::Georef));
}

} // namespace
} // namespace vmprobe
