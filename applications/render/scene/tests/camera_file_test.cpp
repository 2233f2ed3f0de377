/*
 * These tests check the camera file's text format in both directions: parsing into a content
 * structure, applying that to a camera, and writing a camera back out. Most inputs are one valid
 * text with a single piece replaced, so that a refusal can be traced to that piece. Structures and
 * cameras are given known values beforehand, which shows whether a missing member or a refused
 * file leaves them alone. The tests that go through the file system use scratch files named after
 * the process.
 */
#include "applications/render/scene/camera_file.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vm {
namespace {

// The replacements below match this text character by character, so a change of spacing or number
// format here must be carried into them. The numbers are exact in binary, which allows comparison
// for equality, and the rotation rows are orthonormal.
const char kGood[] = "{\"position\": [1.5, -2, 30],\n"
                     " \"rotation\": [[0, -1, 0], [0, 0, 1], [-1, 0, 0]],\n"
                     " \"projection\": {\"type\": 2, \"focal\": 2.5, \"orthoFactor\": 0.125, \"frameAspect\": 1, "
                     "\"fitMode\": 0},\n"
                     " \"viewport\": [640, 480]}\n";

// Replaces the first occurrence only. A pattern that is not found fails the test and returns the
// text unchanged; without that guard std::string::replace would throw on npos.
std::string withReplaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The process id keeps test processes running at the same time off each other's files. Widening
// character by character is correct because the path is plain ASCII.
std::u16string scratchPath(const char* name)
{
    const std::string narrow = std::string("/tmp/") + name + "." + std::to_string(::getpid());
    return std::u16string(narrow.begin(), narrow.end());
}

std::string narrow(const std::u16string& path) { return std::string(path.begin(), path.end()); }

TEST(CameraFileTest, ReadsEveryMemberOntoTheCamera)
{
    CameraFileContent content;
    std::string message;
    // The length leaves out the array's terminating zero, which is not part of the file text.
    ASSERT_EQ(parseCameraFile(kGood, sizeof kGood - 1, &content, &message), S_OK) << message;
    EXPECT_EQ(content.position[0], 1.5f);
    EXPECT_EQ(content.position[2], 30.0f);
    EXPECT_EQ(content.rotation[0][1], -1.0f);
    EXPECT_EQ(content.rotation[2][0], -1.0f);
    EXPECT_EQ(content.projectionType, 2u);
    EXPECT_EQ(content.focal, 2.5f);
    EXPECT_EQ(content.orthoFactor, 0.125f);
    EXPECT_EQ(content.frameAspect, 1.0f);
    EXPECT_EQ(content.fitMode, 0u);
    EXPECT_EQ(content.width, 640u);
    EXPECT_EQ(content.height, 480u);

    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    ASSERT_EQ(applyCameraFileContent(camera.get(), content), S_OK);
    const float* local = queryNode<ISceneNode>(camera.get())->getLocalTransform();
    // The file's rotation rows become the first three rows and its position the fourth, as for row
    // vectors.
    const float expected[16] = {0, -1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 1.5f, -2, 30, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(local[i], expected[i]) << i;
    EXPECT_EQ(camera->getProjectionType(), 2u);
    // The file has no member for the near distance, so this is the camera's own value after the
    // content is applied.
    EXPECT_EQ(camera->getNear(), -10000.0f);
    EXPECT_EQ(camera->getFitMode(), 0u);
}

// The parser writes only the projection members it finds, so the caller fills the content
// beforehand with the values to keep. Here the type and focal stay, while the fit mode goes from 2
// to the file's 0.
TEST(CameraFileTest, MissingProjectionMembersKeepTheCamerasValues)
{
    CameraFileContent content;
    content.focal = 3.0f;
    content.projectionType = 4097;
    content.fitMode = 2;
    const std::string text = withReplaced(kGood, "\"type\": 2, \"focal\": 2.5, ", "");
    ASSERT_EQ(parseCameraFile(text.data(), text.size(), &content, nullptr), S_OK);
    EXPECT_EQ(content.focal, 3.0f);
    EXPECT_EQ(content.projectionType, 4097u);
    EXPECT_EQ(content.orthoFactor, 0.125f);
    EXPECT_EQ(content.fitMode, 0u);
    const std::string bare = withReplaced(
        kGood,
        " \"projection\": {\"type\": 2, \"focal\": 2.5, \"orthoFactor\": 0.125, \"frameAspect\": 1, \"fitMode\": 0},\n",
        "");
    ASSERT_EQ(parseCameraFile(bare.data(), bare.size(), &content, nullptr), S_OK);
    // This text has no projection at all: 0.125 is left in the content from the parse before.
    EXPECT_EQ(content.orthoFactor, 0.125f);
}

// Written, read onto another camera and written again: the same floats and
// the same bytes.
TEST(CameraFileTest, WriteAndReadRoundTripExactly)
{
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    const double a = 0.3, b = 1.1;
    // Sines and cosines give floats without a short decimal form, so the exact comparisons below
    // hold only if the writer prints enough digits to restore each float, for which nine
    // significant digits suffice.
    const float ca = float(std::cos(a)), sa = float(std::sin(a)), cb = float(std::cos(b)), sb = float(std::sin(b));
    // A rotation about z by a, then about x by b, as rows.
    const float pose[16] = {ca,      sa,       0,  0, -sa * cb, ca * cb, sb,   0,
                            sa * sb, -ca * sb, cb, 0, 123.456f, -0.001f, 7e5f, 1};
    ASSERT_EQ(queryNode<ISceneNode>(camera.get())->setLocalTransform(pose), S_OK);
    ASSERT_EQ(camera->setProjectionType(4100), S_OK);
    ASSERT_EQ(camera->setFocal(1.0f / 3.0f), S_OK);
    ASSERT_EQ(camera->setOrthoFactor(0.0123456789f), S_OK);
    ASSERT_EQ(camera->setFrameAspect(0.5625f), S_OK);
    ASSERT_EQ(camera->setFitMode(2), S_OK);

    const std::u16string path = scratchPath("camera_file_round_trip");
    ASSERT_EQ(writeCameraFile(path.c_str(), camera.get(), 1920, 1080), S_OK);
    std::ifstream in(narrow(path), std::ios::binary);
    std::stringstream first;
    first << in.rdbuf();
    // The searched text is 26 characters long, so finding it at size - 26 shows that the file ends
    // with the viewport, the closing brace and one newline.
    EXPECT_EQ(first.str().find("\"viewport\": [1920, 1080]}\n"), first.str().size() - 26);

    Holder<IViewCamera> copy;
    ASSERT_EQ(createViewCamera(copy.put()), S_OK);
    std::uint32_t w = 0, h = 0;
    std::string message;
    ASSERT_EQ(readCameraFile(path.c_str(), copy.get(), &w, &h, &message), S_OK) << message;
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    const float* local = queryNode<ISceneNode>(copy.get())->getLocalTransform();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(local[i], pose[i]) << i;
    EXPECT_EQ(copy->getProjectionType(), 4100u);
    EXPECT_EQ(copy->getFocal(), 1.0f / 3.0f);
    EXPECT_EQ(copy->getOrthoFactor(), 0.0123456789f);
    EXPECT_EQ(copy->getFrameAspect(), 0.5625f);
    EXPECT_EQ(copy->getFitMode(), 2u);

    CameraFileContent again;
    ASSERT_EQ(cameraFileContentOf(copy.get(), &again), S_OK);
    // The viewport is passed beside the camera and not stored in it, so the size read from the
    // file is put back by hand before formatting.
    again.width = w;
    again.height = h;
    std::string second;
    ASSERT_EQ(formatCameraFile(again, &second), S_OK);
    EXPECT_EQ(second, first.str());
    std::remove(narrow(path).c_str());
}

TEST(CameraFileTest, RefusedFilesNameTheMember)
{
    const std::string good = kGood;
    // `member` is a fragment to be found in the message, not the whole message. Some cases sit
    // close together: 1e999 overflows a double while 1e300 overflows only a float, and 1e-50 is
    // positive as a double but 0 as a float. Of the rotations, one has perpendicular rows of
    // length 2 and another has unit rows that repeat. The last text is well formed and fails on
    // its size alone.
    struct Case {
        std::string text;
        const char* member;
    } cases[] = {
        {"", "empty"},
        {good.substr(0, good.size() / 2), "not JSON"},
        {good.substr(0, good.size() - 3), "not JSON"},
        {"hello world", "not a JSON object"},
        {"[1, 2, 3]", "not a JSON object"},
        {good + "{}", "text after"},
        {withReplaced(good, "\"viewport\"", "\"size\""), "unknown member size"},
        {withReplaced(good, "\"fitMode\"", "\"fit\""), "unknown member projection.fit"},
        {withReplaced(good, "\"viewport\": [640, 480]", "\"viewport\": [640, 480], \"viewport\": [1, 1]"),
         "viewport given twice"},
        {withReplaced(good, ",\n \"viewport\": [640, 480]", ""), "missing member viewport"},
        {withReplaced(good, "[1.5, -2, 30]", "[1.5, -2]"), "position"},
        {withReplaced(good, "[1.5, -2, 30]", "[1.5, -2, \"30\"]"), "position is not a number"},
        {withReplaced(good, "[1.5, -2, 30]", "[1.5, -2, 1e999]"), "position is not a finite number"},
        {withReplaced(good, "[1.5, -2, 30]", "[1.5, -2, 1e300]"), "position is not a finite number"},
        {withReplaced(good, "[0, -1, 0], [0, 0, 1]", "[0, -2, 0], [0, 0, 2]"), "rotation rows are not orthonormal"},
        {withReplaced(good, "[0, 0, 1], [-1, 0, 0]", "[0, 0, 1], [0, 0, 1]"), "rotation rows are not orthonormal"},
        {withReplaced(good, "[0, 0, 1], [-1, 0, 0]]", "[0, 0, 1]]"), "rotation is not an array of 3 rows"},
        {withReplaced(good, "\"type\": 2", "\"type\": 3"), "projection.type"},
        {withReplaced(good, "\"type\": 2", "\"type\": 4103"), "projection.type"},
        {withReplaced(good, "\"type\": 2", "\"type\": 1.5"), "projection.type is not a whole number"},
        {withReplaced(good, "\"focal\": 2.5", "\"focal\": 0"), "projection.focal is not positive"},
        {withReplaced(good, "\"orthoFactor\": 0.125", "\"orthoFactor\": -1"), "projection.orthoFactor"},
        {withReplaced(good, "\"frameAspect\": 1", "\"frameAspect\": 1e-50"), "projection.frameAspect"},
        {withReplaced(good, "\"fitMode\": 0", "\"fitMode\": 3"), "projection.fitMode"},
        {withReplaced(good, "\"projection\": {", "\"projection\": ["), "not JSON"},
        {withReplaced(good, "[640, 480]", "[0, 480]"), "viewport is not within"},
        {withReplaced(good, "[640, 480]", "[640, 8193]"), "viewport is not within"},
        {withReplaced(good, "[640, 480]", "[640.5, 480]"), "viewport is not a whole number"},
        {withReplaced(good, "[640, 480]", "[640]"), "viewport is not an array"},
        {good.substr(0, good.size() - 2) + std::string(64 * 1024, ' ') + "}", "larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        CameraFileContent content;
        // The marker shows that a refusal leaves the content untouched, even when the bad member
        // comes after good ones that were already read.
        content.focal = 9.0f;
        std::string message;
        EXPECT_EQ(parseCameraFile(c.text.data(), c.text.size(), &content, &message), kCameraFileRefused) << c.text;
        EXPECT_NE(message.find(c.member), std::string::npos) << message << " for " << c.text;
        EXPECT_EQ(content.focal, 9.0f);
        EXPECT_EQ(content.width, 0u);
    }
}

// The bad fit mode follows a valid position and rotation, so a reader that applied members as it
// met them would already have moved the camera. Element 12 would then be 1.5 instead of 0.
TEST(CameraFileTest, RefusedFileLeavesTheCameraAsItWas)
{
    const std::u16string path = scratchPath("camera_file_refused");
    {
        // The inner block closes the stream, so the text is on disk before it is read.
        std::ofstream out(narrow(path), std::ios::binary);
        out << withReplaced(kGood, "\"fitMode\": 0", "\"fitMode\": 5");
    }
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    // The 7 is a marker: the size outputs too must stay unwritten on refusal.
    std::uint32_t w = 7, h = 7;
    std::string message;
    EXPECT_EQ(readCameraFile(path.c_str(), camera.get(), &w, &h, &message), kCameraFileRefused);
    EXPECT_NE(message.find("fitMode"), std::string::npos);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(camera->getProjectionType(), 1u);
    EXPECT_EQ(queryNode<ISceneNode>(camera.get())->getLocalTransform()[12], 0.0f);
    std::remove(narrow(path).c_str());
    // With the file removed, the same call fails at opening, and the message must say so instead
    // of naming a member.
    EXPECT_TRUE(FAILED(readCameraFile(path.c_str(), camera.get(), &w, &h, &message)));
    EXPECT_NE(message.find("cannot be opened"), std::string::npos);
}

} // namespace
} // namespace vm
