#include "platform/gl/egl_context.h"

#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vm::gl {
namespace {

// The driver's own version must be read, not the one asked for.
TEST(GlVersionText, MajorAndMinorAreReadFromTheStart)
{
    struct Case {
        const char* text;
        bool ok;
        int major;
        int minor;
    };
    const Case cases[] = {
        {"4.5 (Core Profile) Mesa 22.3.6", true, 4, 5},
        {"3.3 (Core Profile) Mesa 22.3.6", true, 3, 3},
        {"3.2 Mesa", true, 3, 2},
        {"OpenGL ES 3.1 Mesa", true, 3, 1},
        {"10.12", true, 10, 12},
        {"", false, 0, 0},
        {"4", false, 0, 0},
        {"4.", false, 0, 0},
        {"x4.5", false, 0, 0},
        {"123456.1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int major = -1;
        int minor = -1;
        EXPECT_EQ(parseGlVersion(c.text, &major, &minor), c.ok);
        if (c.ok) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
        }
    }
    int major = 0;
    int minor = 0;
    EXPECT_FALSE(parseGlVersion(nullptr, &major, &minor));
}

// Made, released and made again: the display is shared by every context
// of the process, so releasing one must not end it for the next one, nor
// for one still alive beside it.
TEST(EglContextLife, MadeAndReleasedTwiceAndSideBySide)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<EglContext> context;
        std::string reason;
        if (!testing::makeHeadlessContext(&context, &reason))
            GTEST_SKIP() << reason;
        EXPECT_TRUE(reason.empty());
        EXPECT_TRUE(context->majorVersion() > 3 || (context->majorVersion() == 3 && context->minorVersion() >= 3))
            << context->version();
        EXPECT_FALSE(context->renderer().empty());
        GLint profile = 0;
        context->functions().glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        EXPECT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
        EXPECT_EQ(context->functions().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    std::unique_ptr<EglContext> first;
    std::unique_ptr<EglContext> second;
    std::string reason;
    ASSERT_TRUE(testing::makeHeadlessContext(&first, &reason)) << reason;
    ASSERT_TRUE(testing::makeHeadlessContext(&second, &reason)) << reason;
    second.reset();
    ASSERT_EQ(first->makeCurrent(), S_OK);
    GLuint buffer = 0;
    first->functions().glGenBuffers(1, &buffer);
    EXPECT_NE(buffer, 0u);
    first->functions().glDeleteBuffers(1, &buffer);
    EXPECT_EQ(first->functions().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A driver that hands out an older context than 3.3 is refused with a
// reason, and a refusal leaves nothing behind for the next try.
TEST(EglContextLife, AnOlderGlIsRefusedWithAReason)
{
    {
        std::unique_ptr<EglContext> probe;
        std::string reason;
        if (!testing::makeHeadlessContext(&probe, &reason))
            GTEST_SKIP() << reason;
    }
    const char* before = std::getenv("MESA_GL_VERSION_OVERRIDE");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("MESA_GL_VERSION_OVERRIDE", "3.2", 1);
    std::unique_ptr<EglContext> old;
    std::string reason;
    const HRESULT hr = EglContext::create(&old, &reason);
    if (before != nullptr)
        ::setenv("MESA_GL_VERSION_OVERRIDE", saved.c_str(), 1);
    else
        ::unsetenv("MESA_GL_VERSION_OVERRIDE");
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(old, nullptr);
    EXPECT_FALSE(reason.empty());

    std::unique_ptr<EglContext> again;
    EXPECT_TRUE(testing::makeHeadlessContext(&again, &reason)) << reason;
}

TEST(EglContextLife, ANullOutIsRefused) { EXPECT_EQ(EglContext::create(nullptr, nullptr), E_POINTER); }

} // namespace
} // namespace vm::gl
