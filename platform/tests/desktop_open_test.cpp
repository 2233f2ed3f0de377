/*
 * Starts programs from argument vectors ended by nullptr and checks how failures come back. The
 * name is looked up as a whole, so a missing program is reported by spawnDetachedProcess itself as
 * file not found.
 */
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(DesktopOpen, StartsProgramsFromAnArgumentVector)
{
    const char* const ok[] = {"true", nullptr};
    EXPECT_EQ(spawnDetachedProcess(ok, nullptr), S_OK);
    EXPECT_EQ(spawnDetachedProcess(ok, "/"), S_OK);

    const char* const missing[] = {"/nonexistent/veldmark-no-such-program", nullptr};
    EXPECT_EQ(spawnDetachedProcess(missing, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A name with shell syntax is only ever a (missing) program name.
    const char* const shellish[] = {"true; echo hi", nullptr};
    EXPECT_EQ(spawnDetachedProcess(shellish, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The program exists here, so the working folder alone makes the start fail; which code it
    // gives is left open.
    EXPECT_TRUE(FAILED(spawnDetachedProcess(ok, "/nonexistent/folder")));

    const char* const empty[] = {nullptr};
    EXPECT_EQ(spawnDetachedProcess(empty, nullptr), E_INVALIDARG);
    EXPECT_EQ(spawnDetachedProcess(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(openWithDesktop(DesktopVerb::Open, "", nullptr, nullptr), E_INVALIDARG);
    // The cast makes a verb outside the enum, which must be refused even though the path is valid.
    EXPECT_EQ(openWithDesktop(static_cast<DesktopVerb>(7), "/tmp", nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
