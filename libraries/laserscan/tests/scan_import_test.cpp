/*
 * Runs whole scan imports in a private temporary folder and checks the face files they leave
 * behind. The fixture's run method drives one ScanImportRun from taken names through conversion to
 * waitAll, while a collecting sink records the reported paths. The tests then reopen those files,
 * count their points and compare their bytes, so they depend on run having waited for the work to
 * end.
 */
#include "libraries/laserscan/include/laserscan.h"

#include "applications/imaging/scans/laser_scan_file.h"
#include "libraries/laserscan/testing/box_room_scan.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vm::laserscan;

class CollectingFileSink : public ScanFileSink {
public:
    HRESULT addScanFile(const char16_t* path) override
    {
        paths.push_back(vm::utf16ToUtf8(path));
        return S_OK;
    }
    std::vector<std::string> paths;
};

std::string ptxScan(std::uint32_t columns, std::uint32_t rows, std::uint32_t missing)
{
    return vm::laserscan::testing::boxRoomPtxText(columns, rows, missing);
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScanImportTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes running at the same time apart. The
    // name is appended directly, so the temporary folder has to end in a separator.
    void SetUp() override
    {
        std::u16string temporary;
        ASSERT_EQ(vm::getTemporaryFolder(temporary), S_OK);
        folder = vm::utf16ToUtf8(temporary) + "scan-import-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        ASSERT_EQ(createNoiseModel(builtInNoiseProfile(), &noise), S_OK);
        ASSERT_EQ(vm::createWorkerPool(pool.put(), 1ull << 30, 2, nullptr), S_OK);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Taken names are registered before the conversion, because output names are chosen during it.
    // waitAll is called even after a failed conversion, and the sink is compared with addedCount
    // after that. A conversion error wins over an error from waiting.
    HRESULT run(const std::string& source, CollectingFileSink& sink, const std::vector<std::string>& taken = {})
    {
        ScanImportRun import(options, *noise, sink, pool.get(), nullptr);
        for (const std::string& name : taken)
            import.addTakenName(vm::utf8ToUtf16(name));
        const HRESULT hr = import.convertScanFile(vm::utf8ToUtf16(source).c_str(), u"");
        const HRESULT waited = import.waitAll();
        EXPECT_EQ(import.addedCount(), sink.paths.size());
        return FAILED(hr) ? hr : waited;
    }

    std::string folder;
    ScanImportOptions options;
    std::unique_ptr<NoiseModel> noise;
    vm::Holder<vm::IWorkerPool> pool;
};

TEST_F(ScanImportTest, ReadsAPtxFileIntoNumberedFacesAndNeverOverwritesThem)
{
    const std::string source = folder + "/room.PTX";
    std::ofstream(source, std::ios::binary) << ptxScan(360, 120, 37) << ptxScan(240, 80, 37) << ptxScan(31, 40, 1);
    CollectingFileSink first;
    ASSERT_EQ(run(source, first), S_OK);
    std::map<std::string, std::string> written;
    for (const std::string& path : first.paths)
        written[path] = readBytes(path);
    // The map merges equal paths, so equal sizes prove that no path was reported twice.
    ASSERT_EQ(written.size(), first.paths.size());
    // Both full scans reach every face; the 31-column scan writes nothing.
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(written.count(folder + "/room_" + std::to_string(n) + ".lsp"), 1u) << n;
    // Two scans with six faces each give the numbers 0 to 11, counted on across the scans of one
    // file.
    EXPECT_EQ(written.size(), 12u);
    std::uint32_t points = 0;
    for (const auto& [path, bytes] : written) {
        vm::Holder<vm::ILaserScan> scan;
        ASSERT_EQ(vm::openLaserScanFile(vm::utf8ToUtf16(path).c_str(), scan.put()), S_OK) << path;
        points += scan->getScanValue();
    }
    // Every valid point of both scans, none of the missing ones.
    const auto valid = [](std::uint32_t n) {
        std::uint32_t missing = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            missing += i % (n / 37) == 7;
        // For 43200 points the step is 43200 / 37 = 1167, so indexes 7, 1174 and so on up to 43186
        // are missing. That is 38 points, which leaves 43162.
        return n - missing;
    };
    EXPECT_EQ(points, valid(360 * 120) + valid(240 * 80));

    // A second import of the same file beside the first one's inputs.
    CollectingFileSink second;
    ASSERT_EQ(run(source, second, first.paths), S_OK);
    ASSERT_EQ(second.paths.size(), 12u);
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    for (const std::string& path : second.paths)
        EXPECT_EQ(path.rfind(folder + "/room_2_", 0), 0u) << path;
    for (const auto& [path, bytes] : written)
        EXPECT_EQ(readBytes(path), bytes) << path << " changed";
}

TEST_F(ScanImportTest, BrokenFilesKeepTheScansBeforeThemAndOtherExtensionsDoNothing)
{
    const std::string good = ptxScan(60, 40, 5);
    const std::string source = folder + "/cut.ptx";
    // The second scan stops after 3000 characters, in the middle of its data.
    std::ofstream(source, std::ios::binary) << good << ptxScan(60, 40, 5).substr(0, 3000);
    CollectingFileSink sink;
    EXPECT_TRUE(FAILED(run(source, sink)));
    EXPECT_FALSE(sink.paths.empty());
    // For "cut_5.lsp" stoi reads "5" and stops at the dot. Numbers below 6 belong to the first,
    // complete scan.
    for (const std::string& path : sink.paths)
        EXPECT_LT(std::stoi(path.substr(path.rfind('_') + 1)), 6) << path;

    const std::string huge = folder + "/huge.ptx";
    // Both sizes still fit in 32 bits, so the header parses as numbers and has to be refused for
    // its size.
    std::ofstream(huge, std::ios::binary) << "4000000000\n4000000000\n" << good.substr(good.find("0 0 0\n"));
    CollectingFileSink none;
    EXPECT_EQ(run(huge, none), E_INVALIDARG);
    EXPECT_TRUE(none.paths.empty());

    std::ofstream(folder + "/notes.txt") << "60\n40\n";
    CollectingFileSink other;
    EXPECT_EQ(run(folder + "/notes.txt", other), S_OK);
    EXPECT_TRUE(other.paths.empty());
}

} // namespace
