// A help folder below a test's own temporary folder: pages written as
// given, the ignore list, and the program folder pointed at its parent.
#pragma once

#include "platform/testing/program_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vm::help_testing {

class HelpFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() / ("vm_help_" + std::string(info->test_suite_name()) + "_" +
                                                         info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        help = root / "program" / "help";
        std::filesystem::create_directories(help);
        vm::testing::pointProgramFoldersBelow(root);
    }
    void TearDown() override
    {
        vm::testing::clearProgramFolders();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void write(const std::string& name, const std::string& bytes)
    {
        const auto path = help / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A page of one section holding the title and a paragraph.
    static std::string page(const std::string& title, const std::string& text)
    {
        return "<?xml version=\"1.0\"?>\n<html><head><meta charset=\"utf-8\"/></head><body>"
               "<div class=\"head\"><h1>" +
               title + "</h1><p>" + text + "</p></div></body></html>\n";
    }
    std::u16string helpFolder() const
    {
        const std::string text = help.string() + "/";
        return std::u16string(text.begin(), text.end());
    }

    std::filesystem::path root;
    std::filesystem::path help;
};

} // namespace vm::help_testing
