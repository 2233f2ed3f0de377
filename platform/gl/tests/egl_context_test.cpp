#include "platform/gl/egl_context.h"

#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/wait.h>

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
// The driver reads MESA_GL_VERSION_OVERRIDE when the process first sets up
// its display, and the display is kept for the process: the check runs in
// a fresh copy of this program (a re-executed death-test child), which
// answers 0 when the context was refused with a reason naming 3.3 and 2
// when there is no EGL display at all.
int overrideChildCode = -1;

bool recordOverrideChild(int status)
{
    overrideChildCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return overrideChildCode == 0 || overrideChildCode == 2;
}

TEST(EglContextLife, AnOlderGlIsRefusedWithAReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("MESA_GL_VERSION_OVERRIDE", "3.2", 1);
            std::unique_ptr<EglContext> old;
            std::string reason;
            const HRESULT hr = EglContext::create(&old, &reason);
            if (reason.rfind("no EGL display", 0) == 0)
                std::_Exit(2);
            std::fprintf(stderr, "%s\n", reason.c_str());
            std::_Exit(FAILED(hr) && old == nullptr && reason.find("3.3") != std::string::npos ? 0 : 1);
        },
        recordOverrideChild, "");
    if (overrideChildCode == 2)
        GTEST_SKIP() << "no EGL display";
}

TEST(EglContextLife, ANullOutIsRefused) { EXPECT_EQ(EglContext::create(nullptr, nullptr), E_POINTER); }

} // namespace
} // namespace vm::gl
