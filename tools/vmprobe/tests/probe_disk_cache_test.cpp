// Runs `vmprobe disk-cache` as a separate process and reads the folder's
// "index.ovdb" with a reader written here from the file's layout alone:
// "TBDB", version 1, access counter, file counter, index tag, a 64-bit
// entry count, then per entry a unit count, the UTF-16 key, last use and
// file number, all little-endian.
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using vm::testing::ProbeRun;

// Takes the arguments by value so that the subcommand can be put in front without touching the
// caller's list.
ProbeRun runProbe(std::vector<std::string> args)
{
    args.insert(args.begin(), "disk-cache");
    return vm::testing::runProbe(args);
}

using vm::testing::readFileText;

struct Index {
    std::uint32_t accessCounter = 0;
    std::uint32_t fileCounter = 0;
    std::uint32_t tag = 0;
    std::map<std::string, std::uint32_t> fileOfKey; // ASCII keys
};

// Returns false at the first thing that does not fit the layout; index may then be partly filled
// and must not be used.
bool parseIndex(const std::string& bytes, Index& index)
{
    std::size_t at = 0;
    // Reads from the highest byte down, so the bytes 01 02 00 00 give 0x0201, or 513. The unsigned
    // char cast keeps bytes of 0x80 and above from being sign-extended. The position never passes
    // the end, so the subtraction cannot wrap.
    auto u32 = [&](std::uint32_t& v) {
        if (bytes.size() - at < 4)
            return false;
        v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        at += 4;
        return true;
    };
    // The fixed header is 28 bytes: the four letters and six 32-bit words, the last two being the
    // halves of the entry count, low half first.
    if (bytes.size() < 28 || bytes.compare(0, 4, "TBDB") != 0)
        return false;
    at = 4;
    std::uint32_t version = 0, low = 0, high = 0;
    if (!u32(version) || version != 1 || !u32(index.accessCounter) || !u32(index.fileCounter) || !u32(index.tag) ||
        !u32(low) || !u32(high))
        return false;
    const std::uint64_t count = std::uint64_t(high) << 32 | low;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t chars = 0, lastUse = 0, number = 0;
        // The 64-bit factor matters: in 32 bits a count of 0x80000000 units would double to 0 and
        // pass the check.
        if (!u32(chars) || bytes.size() - at < 2ull * chars)
            return false;
        std::string key;
        for (std::uint32_t c = 0; c < chars; ++c) {
            // A unit with a nonzero high byte cannot be held in one char, so such a key is refused
            // instead of shortened.
            if (bytes[at + 2 * c + 1] != 0)
                return false;
            key.push_back(bytes[at + 2 * c]);
        }
        at += 2ull * chars;
        // The last use is read only to move past it. A key that occurs twice makes emplace fail
        // and the whole index is refused.
        if (!u32(lastUse) || !u32(number) || !index.fileOfKey.emplace(key, number).second)
            return false;
    }
    // Bytes left over after the last entry also make the index invalid.
    return at == bytes.size();
}

class ProbeDiskCacheTest : public vm::testing::TempFolderTest {
protected:
    ProbeDiskCacheTest() : TempFolderTest("vm-probe-disk-cache") {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        cache_ = dir_ / "cache";
    }
    fs::path cache_; // made by the probe inside the test's folder
};

TEST_F(ProbeDiskCacheTest, IndexListsExactlyTheEntryFilesLeftInTheFolder)
{
    const ProbeRun run = runProbe(
        {"--folder", cache_.string(), "--create", "2000", "--rename", "10", "--export", "5", "--close"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    Index index;
    ASSERT_TRUE(parseIndex(readFileText(cache_ / "index.ovdb"), index));
    // Of 2000 entries, the 5 exported ones leave the index, while the 10 renamed ones stay under
    // their new keys.
    ASSERT_EQ(index.fileOfKey.size(), 1995u);

    std::set<std::string> listed;
    for (const auto& [key, number] : index.fileOfKey) {
        char name[32];
        // A file is named by tag and number, each as eight hex digits: tag 0x1a and number 3 give
        // 0000001a_00000003.
        std::snprintf(name, sizeof name, "%08x_%08x", index.tag, number);
        listed.insert(name);
        EXPECT_LT(number, index.fileCounter);
        // Keys read "0_<sub>_<kind>"; renamed ones are kind 2 with sub < 10.
        unsigned sub = 0, kind = 0;
        // The key holds sub in hex but the file's text holds it in decimal: key 0_a_2 would be sub
        // 10, whose file reads "entry 10".
        ASSERT_EQ(std::sscanf(key.c_str(), "0_%x_%x", &sub, &kind), 2) << key;
        EXPECT_EQ(kind == 2, sub < 10) << key;
        EXPECT_LT(sub, 1995u) << key;
        EXPECT_EQ(readFileText(cache_ / name), "entry " + std::to_string(sub) + "\n") << key;
    }
    EXPECT_EQ(listed.size(), 1995u); // no two keys share a file
    // The loop above shows that each listed entry has its file; this one shows the reverse, that
    // no entry file is left without a listing.
    for (const auto& e : fs::directory_iterator(cache_)) {
        const std::string name = e.path().filename().string();
        if (name == "index.ovdb" || name == ".lock" || (name == "exported" && e.is_directory()))
            continue;
        EXPECT_TRUE(listed.count(name)) << "unlisted file " << name;
    }
    for (unsigned sub = 1995; sub < 2000; ++sub)
        EXPECT_EQ(readFileText(cache_ / "exported" / ("entry_" + std::to_string(sub) + ".bin")),
                  "entry " + std::to_string(sub) + "\n");
}

// Cut at any point, the index makes the next open start afresh: nothing of
// the broken index is found, and the process ends normally.
TEST_F(ProbeDiskCacheTest, TruncatedOrFlippedIndexStartsANewOne)
{
    ASSERT_EQ(runProbe({"--folder", cache_.string(), "--create", "50", "--close"}).exitCode, 0);
    const std::string intact = readFileText(cache_ / "index.ovdb");
    ASSERT_GT(intact.size(), 28u);
    // Proves that the intact index finds all 50, so a later "found 0" comes from the damage.
    ProbeRun found = runProbe({"--folder", cache_.string(), "--lookup", "50"});
    EXPECT_EQ(found.out.find("found 50\n") != std::string::npos, true) << found.out;

    std::vector<std::string> damaged;
    // The cuts fall before and inside the four letters, one byte short of the header, right after
    // it, inside the first key, halfway, and one byte before the end.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{27}, std::size_t{28}, std::size_t{41},
                            intact.size() / 2, intact.size() - 1})
        damaged.push_back(intact.substr(0, cut));
    std::string wrongCount = intact;
    // Byte 27 is the top byte of the 64-bit entry count, so the file now claims far more entries
    // than it holds.
    wrongCount[27] = '\x7F';
    damaged.push_back(wrongCount);
    std::string wrongKeyLength = intact;
    // Byte 31 is the top byte of the first key's unit count, which becomes more than a billion
    // units.
    wrongKeyLength[31] = '\x40';
    damaged.push_back(wrongKeyLength);
    for (const std::string& bytes : damaged) {
        // Every round overwrites the index, so what the previous run left there does not carry
        // over.
        vm::testing::writeFileBytes(cache_ / "index.ovdb", bytes);
        const ProbeRun run = runProbe({"--folder", cache_.string(), "--lookup", "50"});
        EXPECT_EQ(run.exitCode, 0) << bytes.size();
        EXPECT_NE(run.out.find("found 0\n"), std::string::npos) << bytes.size() << ": " << run.out;
    }
}

} // namespace
