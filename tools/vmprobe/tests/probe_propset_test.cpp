// Checks `vmprobe propset-write` and `propset-read` against a reader and a
// writer of the binary property-set form written here from its layout
// alone (little-endian: u32 count; per entry u16 key length, UTF-16 key,
// u32 type 1 Int32 / 2 UInt32 / 3 Bool / 4 Double / 5 Text, then a 4-byte
// integer, 1 byte, 8-byte double, or u16 length and UTF-16 units). Nothing
// of the core is linked in.
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"
#include "tools/vmprobe/tests/property_blob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vm::testing::Bytes;
using vm::testing::parseBlob;
using vm::testing::put;
using vm::testing::putUnits;
using Reader = vm::testing::BlobReader;

// Offsets of the count, length and type fields of a valid form.
std::vector<std::size_t> fieldOffsets(const Bytes& bytes)
{
    // The four bytes of the count. The walk below trusts the lengths it reads and ignores failed
    // reads, so the input has to be a valid form.
    std::vector<std::size_t> offsets{0, 1, 2, 3};
    Reader r(bytes);
    std::uint64_t count = 0;
    r.get(count, 4);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The two bytes of the key length. For a first entry with key "a" they are bytes 4 and 5,
        // the unit takes 6 and 7, and the type starts at 8.
        offsets.push_back(r.position());
        offsets.push_back(r.position() + 1);
        std::u16string key;
        std::uint64_t type = 0;
        r.units(key);
        // Only the lowest byte of the type is listed, although the field has four.
        offsets.push_back(r.position());
        r.get(type, 4);
        std::uint64_t skipped = 0;
        if (type == 5) {
            // Text values have a length field of their own, again two bytes; key serves as scratch
            // space for the units that follow.
            offsets.push_back(r.position());
            offsets.push_back(r.position() + 1);
            r.units(key);
        } else {
            // Numbers have no inner fields to damage, so the value is only stepped over: 1 byte
            // for a Bool, 8 for a Double, 4 for either integer.
            r.get(skipped, type == 3 ? 1 : type == 4 ? 8 : 4);
        }
    }
    return offsets;
}

// Comparing the bits checks that the exact value was stored, with no tolerance. The copy avoids
// reading a double through a pointer to another type, which the language does not allow.
std::uint64_t doubleBits(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// --- Running the probe ---

using vm::testing::ProbeRun;

// Arguments go to the shell as one line, so the tests put single quotes around each path they
// pass. The probe's stderr lands in the same folder as the test files.
class PropsetProbeTest : public vm::testing::TempFolderTest {
protected:
    PropsetProbeTest() : TempFolderTest("vm-propset") {}

    ProbeRun probe(const std::string& args)
    {
        return vm::testing::runProbeLine(args, (dir_ / "stderr.txt").string());
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    static std::string readText(const std::string& path) { return vm::testing::readFileText(path); }
    static Bytes readBytes(const std::string& path) { return vm::testing::readFileBytes(path); }
    static void writeBytes(const std::string& path, const Bytes& b) { vm::testing::writeFileBytes(path, b); }
};

// Writes the set with the probe, takes it apart with the independent parser, then has the probe
// read its own file back, so an error shared by the probe's writer and reader is still caught.
TEST_F(PropsetProbeTest, WrittenSetParsesByTheLayout)
{
    const ProbeRun run = probe("propset-write '" + file("set.bin") + "'");
    ASSERT_EQ(0, run.exitCode) << run.err;
    const Bytes bytes = readBytes(file("set.bin"));
    const auto entries = parseBlob(bytes);
    ASSERT_TRUE(entries.has_value()) << "not the binary form";
    // The size is settled first; after that at() throws on an absent key and so fails the test,
    // which means five hits leave no room for an unexpected entry.
    ASSERT_EQ(5u, entries->size());
    EXPECT_EQ(1u, entries->at(u"a").type);
    // Signed numbers are held as their 32-bit two's complement pattern: 2^32 - 5 is 0xFFFFFFFB.
    EXPECT_EQ(0xFFFFFFFBu, entries->at(u"a").number) << "-5";
    EXPECT_EQ(2u, entries->at(u"b").type);
    EXPECT_EQ(0xFFFFFFFFu, entries->at(u"b").number);
    EXPECT_EQ(3u, entries->at(u"c").type);
    EXPECT_EQ(1u, entries->at(u"c").number);
    EXPECT_EQ(4u, entries->at(u"d").type);
    EXPECT_EQ(doubleBits(0.1), entries->at(u"d").number);
    EXPECT_EQ(5u, entries->at(u"e").type);
    EXPECT_EQ(u"ab", entries->at(u"e").text);
    // The count is little-endian, so its low byte comes first in the file.
    EXPECT_EQ(5u, bytes[0]);
    EXPECT_FALSE(fs::exists(file("set.bin") + ".tmp")) << "no temporary left behind";
    // The folder may hold just the result and the captured stderr, which catches a temporary file
    // under any other name.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "set.bin" || entry.path().filename() == "stderr.txt")
            << entry.path();

    const ProbeRun back = probe("propset-read '" + file("set.bin") + "'");
    ASSERT_EQ(0, back.exitCode) << back.err;
    EXPECT_EQ("a 1 -5\nb 2 4294967295\nc 3 1\nd 4 0.10000000000000001\ne 5 ab\n", back.out);

    EXPECT_NE(0, probe("propset-write").exitCode);
    EXPECT_NE(0, probe("propset-write '" + file("no-folder/set.bin") + "'").exitCode);
}

TEST_F(PropsetProbeTest, ReadPrintsWhatAnIndependentWriterStored)
{
    Bytes b;
    // The last argument of put is the width in bytes, so this is the count, 8, in four bytes. It
    // has to match the number of entries written below.
    put(b, 8, 4);
    // The keys are stored out of order on purpose; the expected output lists them sorted by UTF-16
    // unit, with the empty key first and the accented one (0xE9) after "zeta".
    putUnits(b, u"zeta");
    put(b, 4, 4);
    put(b, doubleBits(-1.5e-300), 8);
    putUnits(b, u"");
    put(b, 1, 4);
    // The lowest Int32: it must print as -2147483648, not as the unsigned 2147483648.
    put(b, 0x80000000u, 4);
    putUnits(b, u"B");
    put(b, 3, 4);
    put(b, 2, 1); // any non-zero byte is true
    putUnits(b, u"a");
    put(b, 5, 4);
    // The last character lies outside the 16-bit range and takes two units, so the length stored
    // is 5 although there are four characters. It has to come out as a single four-byte UTF-8
    // sequence.
    putUnits(b, u"h\u00E9 \U0001F600");
    putUnits(b, u"\u00E9");
    put(b, 3, 4);
    put(b, 0, 1);
    putUnits(b, u"u");
    put(b, 2, 4);
    put(b, 7, 4);
    putUnits(b, u"big");
    put(b, 4, 4);
    put(b, doubleBits(1e300), 8);
    putUnits(b, u"empty");
    put(b, 5, 4);
    putUnits(b, u"");
    writeBytes(file("in.bin"), b);

    const ProbeRun run = probe("propset-read '" + file("in.bin") + "'");
    ASSERT_EQ(0, run.exitCode) << run.err;
    // The first line starts with a space because its key is empty.
    EXPECT_EQ(" 1 -2147483648\n"
              "B 3 1\n"
              "a 5 h\xC3\xA9 \xF0\x9F\x98\x80\n"
              "big 4 1.0000000000000001e+300\n"
              "empty 5 \n"
              "u 2 7\n"
              "zeta 4 -1.5000000000000001e-300\n"
              "\xC3\xA9 3 0\n",
              run.out);
}

TEST_F(PropsetProbeTest, TruncatedAndCorruptedInputNeverCrashes)
{
    ASSERT_EQ(0, probe("propset-write '" + file("set.bin") + "'").exitCode);
    const Bytes whole = readBytes(file("set.bin"));
    // Tries each proper prefix, from the empty file to one byte short. Every entry is needed to
    // satisfy the count, so none of these may be accepted.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        writeBytes(file("cut.bin"), Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        const ProbeRun run = probe("propset-read '" + file("cut.bin") + "'");
        EXPECT_NE(0, run.exitCode) << "cut to " << n << " bytes";
        EXPECT_LT(run.exitCode, 128) << "killed at " << n;
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the message begins with the prefix.
        EXPECT_EQ(0u, run.err.rfind("vmprobe:", 0)) << "a message at " << n << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << n;
    }

    // Every count, length and type field set to 0xFF in turn: refused or
    // read, never a crash or a sanitizer report.
    for (std::size_t i : fieldOffsets(whole)) {
        Bytes bad = whole;
        bad[i] = 0xFF;
        writeBytes(file("bad.bin"), bad);
        const ProbeRun run = probe("propset-read '" + file("bad.bin") + "'");
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "byte " << i << ": status " << run.exitCode;
        // An undefined-behaviour report does not stop the program by default, so the exit status
        // could look normal; the text on stderr has to be searched as well.
        EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("runtime error")) << run.err;
    }

    // A file that cannot be found is a run-time failure, exit 1 with the error code in the
    // message, while a missing argument is exit 2.
    const ProbeRun missing = probe("propset-read '" + file("missing.bin") + "'");
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("0x80070002")) << missing.err;
    EXPECT_EQ(2, probe("propset-read").exitCode);
}

} // namespace
