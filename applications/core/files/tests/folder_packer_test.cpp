/*
 * Packs small folders on the real file system into an in-memory output, then reads the archive
 * back with an independent ZIP reader built on zlib. Output supplies the sizes that the packer
 * measures and can refuse writes, while Progress records stages and reports and can cancel. Each
 * test gets a fresh folder from the fixture, so files written by one test are not seen by another.
 * The checks cover content, order, recorded growth, progress and what remains after a failure.
 */
#include "applications/core/files/folder_packer.h"

#include "applications/core/streams/own_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vm::Holder;

// An output that keeps what is written and reports its size; it can fail
// writes once a byte count is reached.
class Output final : public vm::CountOnlyObject<Output, vm::OwnStream> {
public:
    // Only Write and Stat work here; Read, Seek and SetSize refuse, so packing has to manage with
    // an output that can merely be appended to and measured.
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        // A write that would pass the limit is refused whole and stores nothing: with a limit of
        // 4000 and 3990 bytes kept, 10 more are accepted and 11 are not.
        if (bytes.size() + size > failFrom)
            return E_ACCESSDENIED;
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        // Gives the size at the moment of the call, which makes the growth between two files
        // measurable.
        return vm::fillStreamStat(record, flag, bytes.size(), 0);
    }

    std::vector<std::uint8_t> bytes;
    std::size_t failFrom = SIZE_MAX;
};

// Records the stages and progress; can cancel at a progress report.
class Progress final : public vm::IProgressReportCallback {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so the counts are fixed and Release never deletes it.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    void BeginStage(std::uint32_t stage, float weight) override { stages.emplace_back(stage, weight); }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.emplace_back(done, total);
        // The report that reaches the limit is recorded as well and then answered with E_ABORT;
        // with cancelAt 2 the first report passes and the second one cancels.
        return int(reports.size()) >= cancelAt ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    // Always false, so that a cancellation can come only from the answer to a progress report, in
    // the middle of a file.
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ended.push_back(outcome); }
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(vm::IProgressReportCallback**) override { return E_NOTIMPL; }

    std::vector<std::pair<std::uint32_t, float>> stages;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    std::vector<HRESULT> ended;
    int cancelAt = 1 << 30;
};

// ZIP stores numbers with the low byte first: 0x50, 0x4B reads as 0x4B50. at() throws on an offset
// outside the archive, so a wrong offset fails the test instead of reading other memory.
std::uint32_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

struct ReadEntry {
    std::string name;
    std::vector<std::uint8_t> data;
    std::uint64_t dataEnd = 0; // offset just past the compressed data
};

// The entries of an archive through its central directory (no comment, no
// value beyond 32 bits), each inflated and its CRC checked.
std::vector<ReadEntry> readArchive(const std::vector<std::uint8_t>& zip)
{
    std::vector<ReadEntry> out;
    // Without a comment the end record is exactly the last 22 bytes. It holds the number of
    // entries at offset 10 and the start of the central directory at offset 16.
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(u32(zip, end), 0x06054B50u);
    std::size_t at = u32(zip, end + 16);
    for (std::uint32_t i = 0; i < u16(zip, end + 10); ++i) {
        EXPECT_EQ(u32(zip, at), 0x02014B50u);
        const std::uint32_t crc = u32(zip, at + 16);
        // Sizes and CRC come from the central directory, since a local header may leave them zero
        // when a data descriptor follows the data.
        const std::uint32_t compressed = u32(zip, at + 20);
        const std::uint32_t size = u32(zip, at + 24);
        const std::uint32_t nameLength = u16(zip, at + 28);
        const std::size_t local = u32(zip, at + 42);
        ReadEntry entry;
        entry.name.assign(zip.begin() + long(at + 46), zip.begin() + long(at + 46 + nameLength));
        // The local header has 30 fixed bytes, then name and extra field. Their lengths are read
        // from the local header itself, because its extra field may differ from the one in the
        // directory.
        const std::size_t data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
        entry.dataEnd = data + compressed;
        // The spare byte gives an empty file a real output buffer and leaves room for data longer
        // than declared, which then fails the checks instead of being cut off.
        entry.data.resize(size + 1);
        z_stream z{};
        // Negative window bits select raw deflate data without a zlib header, the form used inside
        // ZIP.
        EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = const_cast<Bytef*>(zip.data() + data);
        z.avail_in = compressed;
        z.next_out = entry.data.data();
        z.avail_out = uInt(entry.data.size());
        // Z_STREAM_END shows that the deflate stream is complete within the declared compressed
        // size.
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        entry.data.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_EQ(crc32(0, entry.data.data(), uInt(entry.data.size())), crc) << entry.name;
        out.push_back(std::move(entry));
        // A directory record has 46 fixed bytes followed by name, extra field and comment: "a.txt"
        // without the last two takes 51 bytes.
        at += 46 + nameLength + u16(zip, at + 30) + u16(zip, at + 32);
    }
    return out;
}

// The seed makes the bytes the same on every run. Random bytes hardly compress, so the packed size
// stays close to `n`, which the test with the failing output relies on.
std::string noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = char(gen());
    return out;
}

class FolderPackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests running side by side do not share a
        // folder.
        root = fs::temp_directory_path() /
               ("vm-packer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an interrupted earlier run may have left under the same name.
        fs::remove_all(root);
        fs::create_directories(root / "pack");
        folder = (root / "pack").u16string() + u"/";
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before packing starts.
        std::ofstream(root / "pack" / name, std::ios::binary) << bytes;
    }

    fs::path root;
    std::u16string folder;
};

TEST_F(FolderPackerTest, PacksThePlainFilesOnlyAndRecordsTheGrowthBetweenDataEnds)
{
    // 2109497 bytes, read as 1048576, 1048576 and 12345.
    const std::string big = noise(2 * vm::kPackChunkBytes + 12345, 3); // three chunks
    // Written before "a.txt" on purpose: the entries are expected in name order, not in order of
    // creation.
    write("b.bin", big);
    write("a.txt", std::string(4000, 'a'));
    write("empty", "");
    fs::create_directories(root / "pack" / "sub");
    std::ofstream(root / "pack" / "sub" / "inner.txt") << "never packed";
    std::ofstream(root / "outside.txt") << "outside";
    // One link leads out of the folder and one to a file that is packed anyway; neither may
    // appear, wherever it points.
    fs::create_symlink(root / "outside.txt", root / "pack" / "c-link.txt");
    fs::create_symlink(root / "pack" / "a.txt", root / "pack" / "d-link.txt");

    Output output;
    Progress progress;
    vm::PackedSizeMap sizes;
    ASSERT_EQ(vm::packFolderToZip(folder.c_str(), &output, &progress, &sizes), S_OK);

    const std::vector<ReadEntry> entries = readArchive(output.bytes);
    ASSERT_EQ(entries.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.txt", std::string(4000, 'a')}, {"b.bin", big}, {"empty", ""}};
    // Zero, because the first file's figure counts from the start of the output.
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(std::string(entries[i].data.begin(), entries[i].data.end()), expected[i].second);
        const std::u16string name(expected[i].first.begin(), expected[i].first.end());
        ASSERT_EQ(sizes.count(name), 1u) << expected[i].first;
        // From the previous data end: its descriptor, this local header and
        // this file's data.
        EXPECT_EQ(sizes[name], entries[i].dataEnd - previousEnd) << expected[i].first;
        previousEnd = entries[i].dataEnd;
    }
    EXPECT_EQ(sizes.size(), 3u);

    ASSERT_EQ(progress.stages.size(), 3u);
    for (const auto& [stage, weight] : progress.stages) {
        EXPECT_EQ(stage, vm::kPackFileStage);
        EXPECT_FLOAT_EQ(weight, 1.0f / 3.0f);
    }
    EXPECT_EQ(progress.ended, std::vector<HRESULT>(3, S_OK));
    const std::uint32_t total = std::uint32_t(big.size());
    // One report for "a.txt", three for the chunks of "b.bin" and none for "empty", whose first
    // read returns no bytes. The empty file still has its stage, hence three stages above.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> reports = {
        {4000, 4000}, {vm::kPackChunkBytes, total}, {2 * vm::kPackChunkBytes, total}, {total, total}};
    EXPECT_EQ(progress.reports, reports);
}

TEST_F(FolderPackerTest, EmptyFolderGivesAnArchiveWithoutEntriesOrStages)
{
    // A folder that holds only a sub-folder counts as empty for the packer.
    fs::create_directories(root / "pack" / "only-a-folder");
    Output output;
    Progress progress;
    vm::PackedSizeMap sizes;
    ASSERT_EQ(vm::packFolderToZip(folder.c_str(), &output, &progress, &sizes), S_OK);
    EXPECT_TRUE(readArchive(output.bytes).empty());
    // Only the end record is written, with neither local headers nor a central directory before
    // it.
    EXPECT_EQ(output.bytes.size(), 22u);
    EXPECT_TRUE(progress.stages.empty());
    EXPECT_TRUE(sizes.empty());
    // Without a separator at the end and without a sink or a map.
    Output again;
    const std::u16string bare = folder.substr(0, folder.size() - 1);
    EXPECT_EQ(vm::packFolderToZip(bare.c_str(), &again, nullptr, nullptr), S_OK);
    EXPECT_EQ(again.bytes, output.bytes);
}

TEST_F(FolderPackerTest, NamesOfTheIgnoreListAreLeftOut)
{
    write("keep.txt", "kept");
    write("ignored.dat", "left out");
    // The list names itself too; otherwise it would be packed like any other file.
    write("searchIgnoreFileList.txt", "ignored.dat\nsearchIgnoreFileList.txt\n");
    Output output;
    vm::PackedSizeMap sizes;
    ASSERT_EQ(vm::packFolderToZip(folder.c_str(), &output, nullptr, &sizes), S_OK);
    const std::vector<ReadEntry> entries = readArchive(output.bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "keep.txt");
    EXPECT_EQ(sizes.size(), 1u);
}

TEST_F(FolderPackerTest, FirstFailureEndsThePackingButTheArchiveIsFinished)
{
    write("a.txt", noise(3000, 1));
    write("b.txt", noise(3000, 2));
    write("c.txt", noise(3000, 3));

    // Cancelled at the second file's progress: its stage ends with the
    // failure and the archive holds the finished first entry and the
    // second one as far as it went.
    Output output;
    Progress progress;
    // Each file fits in one chunk and gives one report, so the second report belongs to "b.txt",
    // and "c.txt" is never begun.
    progress.cancelAt = 2;
    EXPECT_EQ(vm::packFolderToZip(folder.c_str(), &output, &progress, nullptr), E_ABORT);
    EXPECT_EQ(progress.stages.size(), 2u);
    EXPECT_EQ(progress.ended, (std::vector<HRESULT>{S_OK, E_ABORT}));
    const std::vector<ReadEntry> entries = readArchive(output.bytes);
    // Only the first entry is fixed here; how many follow it is left open. readArchive still
    // inflates each entry present and checks its CRC.
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");

    // An output that fails part-way: its failure is the result.
    Output failing;
    // Three files of 3000 random bytes cannot fit into 4000 bytes, so a write is bound to be
    // refused before the archive is complete.
    failing.failFrom = 4000;
    EXPECT_EQ(vm::packFolderToZip(folder.c_str(), &failing, nullptr, nullptr), E_ACCESSDENIED);

    // A missing folder and a missing output fail at once.
    Output unused;
    const std::u16string missing = (root / "missing").u16string();
    // The code comes from the folder check made when the search is created, before any file is
    // opened.
    EXPECT_EQ(vm::packFolderToZip(missing.c_str(), &unused, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(vm::packFolderToZip(folder.c_str(), nullptr, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
