// A test fixture for project saves and loads: a temporary folder holding an
// empty data folder "P", its path with the separator as the project base,
// and an entity type registry for the load context.
#pragma once

#include "applications/core/entities/entity_type_registry.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm::testing {

class ProjectFolderTest : public TempFolderTest {
protected:
    explicit ProjectFolderTest(const char* prefix) : TempFolderTest(prefix) {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(dir_ / "P");
        base_ = utf8ToUtf16(dir_.string() + "/");
        ASSERT_EQ(S_OK, createEntityTypeRegistry(registry_.put()));
    }

    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }

    std::u16string base_;
    Holder<IEntityTypeRegistry> registry_;
};

} // namespace vm::testing
