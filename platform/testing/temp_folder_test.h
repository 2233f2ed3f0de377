// A test fixture with a fresh folder of its own under the system's
// temporary folder, made before each test and removed with everything in
// it afterwards, so that tests running side by side never share files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vm::testing {

class TempFolderTest : public ::testing::Test {
protected:
    // `prefix` names the folder ("vm-file-stream" gives
    // "vm-file-stream-XXXXXX").
    explicit TempFolderTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

} // namespace vm::testing
