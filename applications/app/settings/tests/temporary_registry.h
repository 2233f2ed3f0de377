// Both registry hives in a fresh temporary folder for the duration of a
// test, whatever the environment named before.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vm::testing {

class TemporaryRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-settings-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        dir_ = pattern;
        keep("XDG_CONFIG_HOME", 0);
        keep("VELDMARK_MACHINE_SETTINGS_DIR", 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
        ::setenv("VELDMARK_MACHINE_SETTINGS_DIR", (dir_ / "machine").c_str(), 1);
    }
    void TearDown() override
    {
        restore("XDG_CONFIG_HOME", 0);
        restore("VELDMARK_MACHINE_SETTINGS_DIR", 1);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;

private:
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
