// A test fixture that points both registry hives into its own temporary
// folder ("user" and "machine" below it), whatever the environment named
// before, and puts the environment back afterwards.
#pragma once

#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vm::testing {

class TemporaryRegistryTest : public TempFolderTest {
protected:
    explicit TemporaryRegistryTest(const char* prefix) : TempFolderTest(prefix) {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        keep(kUserVariable, 0);
        keep(kMachineVariable, 1);
        ::setenv(kUserVariable, (dir_ / "user").c_str(), 1);
        ::setenv(kMachineVariable, (dir_ / "machine").c_str(), 1);
    }
    void TearDown() override
    {
        restore(kUserVariable, 0);
        restore(kMachineVariable, 1);
        TempFolderTest::TearDown();
    }

private:
    static constexpr const char* kUserVariable = "XDG_CONFIG_HOME";
    static constexpr const char* kMachineVariable = "VELDMARK_MACHINE_SETTINGS_DIR";

    void keep(const char* name, int slot)
    {
        const char* value = std::getenv(name);
        had_[slot] = value != nullptr;
        saved_[slot] = value ? value : "";
    }
    void restore(const char* name, int slot)
    {
        if (had_[slot])
            ::setenv(name, saved_[slot].c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string saved_[2];
    bool had_[2] = {false, false};
};

} // namespace vm::testing
