// Checks `vmprobe component-write`, `component-dump` and `component-copy`
// from outside: the dump of a copy equals the dump of the original, files of
// every stored version made by a test-side zlib writer dump the values they
// were made with, and no truncation or flipped byte crashes or hangs the
// reader.
#include "applications/document/component/testing/component_file_writer.h"
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class ProbeComponent : public vm::testing::TempFolderTest {
protected:
    ProbeComponent() : TempFolderTest("vmprobe-component") {}

    std::string path(const char* name) const { return (dir_ / name).string(); }

    using Result = vm::testing::ProbeRun;

    Result run(const std::string& args) const { return vm::testing::runProbeLine(args, path("stderr.txt")); }

    static void write(const std::string& file, const Bytes& bytes) { vm::testing::writeFileBytes(file, bytes); }
    static Bytes read(const std::string& file) { return vm::testing::readFileBytes(file); }
};

std::string expectedDump(const vm::testing::ComponentFileContent& c, std::uint32_t version)
{
    char line[256];
    std::snprintf(line, sizeof line, "version %u cameras %zu points %zu observations %zu references %u\n", version,
                  c.cameras.size(), c.points.size() - c.referenceCount, c.observations.size(), c.referenceCount);
    char sum[64];
    std::snprintf(sum, sizeof sum, "checksum %016llx\n",
                  static_cast<unsigned long long>(vm::testing::componentChecksum(c.cameras, c.points, c.observations)));
    return std::string(line) + sum;
}

TEST_F(ProbeComponent, WrittenComponentDumpsAndCopiesUnchanged)
{
    const std::string a = path("a.vmalign");
    const std::string b = path("b.vmalign");
    ASSERT_EQ(run("component-write " + a + " --cameras 5 --points 1000 --observations 3000 --seed 1").exitCode, 0);
    const Result dump = run("component-dump " + a);
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out.rfind("version 15 cameras 5 points 1000 observations 3000 references 0\nchecksum ", 0), 0u)
        << dump.out;
    ASSERT_EQ(run("component-copy " + a + " " + b).exitCode, 0);
    EXPECT_EQ(run("component-dump " + b).out, dump.out);

    // Another seed, other values.
    ASSERT_EQ(run("component-write " + b + " --cameras 5 --points 1000 --observations 3000 --seed 2").exitCode, 0);
    EXPECT_NE(run("component-dump " + b).out, dump.out);

    EXPECT_EQ(run("component-write " + a + " --cameras -1").exitCode, 2);
    EXPECT_NE(run("component-dump " + path("missing.vmalign")).exitCode, 0);
}

TEST_F(ProbeComponent, EveryStoredVersionDumpsItsValues)
{
    vm::testing::ComponentFileContent content = vm::testing::makeComponentContent(4, 60, 150, 3, 21);
    content.droppedRecords = 2;
    for (std::uint32_t version = 7; version <= 15; ++version) {
        vm::testing::ComponentFileContent c = content;
        if (version <= 9) {
            c.referenceCount = 0;
            for (auto& p : c.points)
                p.referenceIndex = -1;
        }
        const std::string file = path("old.vmalign");
        write(file, vm::testing::writeComponentFile(c, version));
        const Result dump = run("component-dump " + file);
        ASSERT_EQ(dump.exitCode, 0) << version << ": " << dump.err;
        EXPECT_EQ(dump.out, expectedDump(c, version));
        // A copy is the current version with the same values.
        const std::string copy = path("copy.vmalign");
        ASSERT_EQ(run("component-copy " + file + " " + copy).exitCode, 0);
        EXPECT_EQ(run("component-dump " + copy).out, expectedDump(c, 15));
    }
}

TEST_F(ProbeComponent, TruncatedFilesFailWithAMessage)
{
    const std::string a = path("a.vmalign");
    ASSERT_EQ(run("component-write " + a + " --cameras 2 --points 6 --observations 12 --references 1 --seed 3").exitCode, 0);
    const Bytes good = read(a);
    const std::string cut = path("cut.vmalign");
    // Each run starts a process, so the cuts are sampled here: the header
    // and section boundaries, the last bytes and a stride through the rest
    // (the component tests cut at every byte in-process).
    std::vector<std::size_t> cuts = {0, 4, 8, 100, 271, 272, 279, 280};
    for (std::size_t n = 281; n < good.size(); n += 11)
        cuts.push_back(n);
    for (std::size_t n = good.size() - 9; n < good.size(); ++n)
        cuts.push_back(n);
    for (std::size_t n : cuts) {
        write(cut, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        const Result r = run("component-dump " + cut);
        EXPECT_EQ(r.exitCode, 1) << "cut at " << n;
        EXPECT_NE(r.err, "") << "cut at " << n;
    }
}

TEST_F(ProbeComponent, FlippedBytesNeverCrash)
{
    const std::string a = path("a.vmalign");
    ASSERT_EQ(run("component-write " + a + " --cameras 2 --points 8 --observations 16 --references 2 --seed 4").exitCode, 0);
    const Bytes good = read(a);
    const std::string bad = path("bad.vmalign");
    // Sampled as above; the fuzz target flips bytes without end.
    for (std::size_t i = 0; i < good.size(); i += 17) {
        {
            const std::uint8_t mask = i % 2 ? 0x80 : 0xFF;
            Bytes bytes = good;
            bytes[i] ^= mask;
            write(bad, bytes);
            const int code = run("component-dump " + bad).exitCode;
            EXPECT_TRUE(code == 0 || code == 1) << "byte " << i << " mask " << int(mask) << " exit " << code;
        }
    }
}

} // namespace
