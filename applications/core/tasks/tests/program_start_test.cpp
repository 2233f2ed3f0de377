#include "applications/core/tasks/program_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace vm {
namespace {

// The test program links the start-up object like the application: unless
// the environment held a wait policy of its own, the passive policy is in
// the environment before libgomp read it, and libgomp runs with it (idle
// threads do not spin).
TEST(ProgramStart, IdleTeamThreadsWaitPassivelyUnlessTheUserChoseAPolicy)
{
    if (!waitPolicyChosenAtStart()) {
        ASSERT_TRUE(std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT"))
            << "the start-up choice did not run";
        GTEST_SKIP() << "the environment chose the wait policy";
    }
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    ASSERT_NE(policy, nullptr);
    EXPECT_STREQ(policy, kProgramWaitPolicy);
#if defined(_OPENMP)
    ::testing::internal::CaptureStderr();
    omp_display_env(1);
    const std::string settings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(settings.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << settings;
#endif
}

// The start-up borrows one entry of the environment while the libraries
// start: every variable the program was started with is there again.
TEST(ProgramStart, TheEnvironmentKeepsEveryVariableItStartedWith)
{
    std::ifstream initial("/proc/self/environ", std::ios::binary);
    ASSERT_TRUE(initial.good());
    std::string entry;
    int checked = 0;
    while (std::getline(initial, entry, '\0')) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string name = entry.substr(0, equals);
        const char* value = std::getenv(name.c_str());
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value), entry.substr(equals + 1)) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace vm
