// A test whose per-user hive is a fresh folder of its own (XDG_CONFIG_HOME
// under the test's temporary folder), put back as it was afterwards.
#pragma once

#include "platform/testing/temp_folder_test.h"

#include <cstdlib>
#include <string>

namespace vm::testing {

class UserRegistryTest : public TempFolderTest {
protected:
    explicit UserRegistryTest(const char* prefix) : TempFolderTest(prefix) {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (old)
            saved_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_)
            ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        TempFolderTest::TearDown();
    }

private:
    bool had_ = false;
    std::string saved_;
};

} // namespace vm::testing
