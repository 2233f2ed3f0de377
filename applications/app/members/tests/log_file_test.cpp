/*
 * Drives one log object against a temporary folder and compares three views of it: the lines kept
 * in memory, the raw bytes of the file, and the codes announced to its owner. The fixture's open()
 * creates the log there, keeps the same object as its concrete class to reach setOwner, and
 * attaches a recording owner that also switches file output on and off. Until open() has run the
 * log pointer is empty, so the tests call it before any use and detach the owner at the end.
 */
#include "applications/app/members/log_file.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

class Owner final : public ContextLogOwner {
public:
    bool fileLoggingEnabled() override { return fileOn; }
    void announceLogChange(std::uint32_t code) override { codes.push_back(code); }
    bool fileOn = true;
    std::vector<std::uint32_t> codes;
};

class LogFileTest : public testing::TempFolderTest {
protected:
    LogFileTest() : TempFolderTest("vm-log-file") {}
    void open()
    {
        ASSERT_EQ(createLogFile(log.put(), utf8ToUtf16(dir_.string()).c_str()), S_OK);
        file = static_cast<LogFile*>(log.get());
        file->setOwner(&owner);
    }
    std::string fileText()
    {
        std::ifstream in(dir_ / "Veldmark.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before the log, so it is destroyed after the log reference is released, even when a
    // failed ASSERT skips setOwner(nullptr).
    Owner owner;
    Holder<ILogFile> log;
    LogFile* file = nullptr;
};

TEST_F(LogFileTest, KeepsLinesUpToTheLimitAndWritesEveryLine)
{
    open();
    // 511 characters is the longest line kept in memory. The 512-character line returns
    // E_UNEXPECTED and is not counted, yet it still reaches the file and is announced, hence two
    // lines but three codes below.
    const std::u16string longest(511, u'a');
    const std::u16string tooLong(512, u'b');
    EXPECT_EQ(log->addLogLine(u"first \u00e9"), S_OK);
    EXPECT_EQ(log->addLogLine(longest.c_str()), S_OK);
    EXPECT_EQ(log->addLogLine(tooLong.c_str()), E_UNEXPECTED);
    ASSERT_EQ(log->logLineCount(), 2u);
    EXPECT_EQ(std::u16string(log->logLineAt(1)), longest);
    EXPECT_EQ(log->logLineAt(2), nullptr);
    EXPECT_EQ(log->logLineAt(~0ull), nullptr);
    EXPECT_EQ(fileText(), "first \xc3\xa9\n" + std::string(511, 'a') + "\n" + std::string(512, 'b') + "\n");
    EXPECT_EQ(owner.codes, (std::vector<std::uint32_t>{0x5020, 0x5020, 0x5020}));

    Holder<IString> copy;
    ASSERT_EQ(log->copyLogLine(0, copy.put()), S_OK);
    EXPECT_EQ(log->clearLog(), S_OK);
    EXPECT_EQ(std::u16string(stringText(copy)), u"first \u00e9") << "a copy outlives the clear";
    EXPECT_EQ(log->logLineCount(), 0u);
    EXPECT_EQ(log->copyLogLine(0, copy.put()), E_INVALIDARG);
    EXPECT_EQ(log->logLineAt(0), nullptr);
    EXPECT_EQ(owner.codes.back(), 0x5021u);
    EXPECT_NE(fileText().find("first"), std::string::npos) << "the file keeps the cleared lines";

    // With "appLog" off the panel still gets the line, the file does not.
    owner.fileOn = false;
    // S_FALSE is a success code, so SUCCEEDED() cannot tell a skipped write from a done one.
    EXPECT_EQ(log->appendLogLineToFile(u"hidden"), S_FALSE);
    EXPECT_EQ(log->addLogLine(u"panel only"), S_OK);
    EXPECT_EQ(log->logLineCount(), 1u);
    EXPECT_EQ(fileText().find("panel only"), std::string::npos);
    file->setOwner(nullptr);
}

TEST_F(LogFileTest, EachRunStartsANewPrivateFileAndNeverFollowsAPlantedLink)
{
    const fs::path target = dir_ / "target";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, dir_ / "Veldmark.log");
    open();
    // symlink_status looks at the link itself; a plain exists() would follow it to the target,
    // which is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "Veldmark.log"))) << "the old log goes at start";
    EXPECT_EQ(log->addLogLine(u"mine"), S_OK);
    EXPECT_EQ(fileText(), "mine\n");
    struct stat info {};
    // lstat does not follow links, so a link to a regular file would fail the S_ISREG check.
    ASSERT_EQ(::lstat((dir_ / "Veldmark.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A link planted while the program runs is refused: the line stays in
    // memory and the link's target is untouched.
    fs::remove(dir_ / "Veldmark.log");
    fs::create_symlink(target, dir_ / "Veldmark.log");
    EXPECT_EQ(log->appendLogLineToFile(u"refused"), E_FAIL);
    EXPECT_EQ(log->addLogLine(u"memory only"), S_OK);
    EXPECT_EQ(std::u16string(log->logLineAt(1)), u"memory only");
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep");
    file->setOwner(nullptr);
}

} // namespace
} // namespace vm
