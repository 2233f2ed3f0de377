// Checks `vmprobe settings-defaults` and `settings-migrate` with a reader
// and a writer of the settings blob written here from its layout alone
// (little-endian: u32 count; per entry u16 key length, UTF-16 key, u32 type
// 1 Int32 / 2 UInt32 / 3 Bool / 4 Double / 5 Text, then a 4-byte integer,
// 1 byte, 8-byte double, or u16 length and UTF-16 units). The expected
// defaults are listed here independently; nothing of the core is linked in.
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"
#include "tools/vmprobe/tests/property_blob.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vm::testing::Bytes;
using vm::testing::parseBlob;
using vm::testing::writeBlob;
using Entry = vm::testing::BlobEntry;
using Store = vm::testing::BlobStore;

// These four helpers fill type, raw number and text in that order. Negative values wrap, so
// int32(-1) is held as 0xFFFFFFFF.
Entry int32(std::int32_t v) { return {1, std::uint32_t(v), {}}; }
Entry boolean(bool v) { return {3, v ? 1u : 0u, {}}; }
// The number field holds the double's bit pattern, not its rounded value, so comparing two entries
// is exact.
Entry real(double v) { return {4, std::bit_cast<std::uint64_t>(v), {}}; }
Entry text(const char16_t* v) { return {5, 0, v}; }

// Makes keys and texts printable in messages. Each non-ASCII unit becomes '?', and since no
// expected text contains a '?', such a unit in a stored text still shows up as a difference.
std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// The per-user store after a first start and a save.
Store expectedDefaults()
{
    const char16_t* euclidean = u"local:1 - Euclidean";
    const char16_t* geocent = u"+proj=geocent +ellps=WGS84 +no_defs";
    const char16_t* longlat = u"+proj=longlat +datum=WGS84 +no_defs";
    Store s;
    // The doubled backslashes are C++ escapes; the key itself has single ones, as in sfm\0\f003.
    s[u"sfm\\0\\f003"] = int32(1);
    s[u"sfm\\0\\s232"] = boolean(true);
    s[u"sfm\\0\\s220"] = int32(60);
    s[u"sfm\\1\\s220"] = int32(60);
    s[u"sfm\\1\\f003"] = int32(2);
    s[u"sfm\\1\\s232"] = boolean(false);
    s[u"f001"] = int32(10000);
    s[u"f002"] = int32(40000);
    s[u"f004"] = real(200.0);
    s[u"CoordinateSystemsDatabase"] = text(u"epsg.xml");
    // Seven keys for each of three roles, 21 in all. The ground-point and flight-log systems
    // further down have just a type and a definition, so they stay outside this loop.
    for (const std::u16string role : {u"Work", u"Pick", u"Output"}) {
        const std::u16string base = u"CoordinateSystem" + role;
        s[base + u"Tag"] = int32(-1);
        s[base + u"Type"] = text(euclidean);
        s[base] = text(geocent);
        s[base + u"Projection"] = text(u"geocent");
        s[base + u"PrimeMeridian"] = text(u"Greenwich");
        s[base + u"Units"] = text(u"meter");
        s[base + u"Input"] = int32(0);
    }
    s[u"CoordinateSystemGroundPointsType"] = text(euclidean);
    s[u"CoordinateSystemGroundPoints"] = text(geocent);
    s[u"CoordinateSystemFlightLogType"] = text(u"epsg:4326 (WGS 84)");
    s[u"CoordinateSystemFlightLog"] = text(longlat);
    // The digit is appended as a character, not added as a number. Six slots of five keys give 30
    // entries, blank at first.
    for (char16_t n = u'0'; n <= u'5'; ++n) {
        s[std::u16string(u"CoordinateSystemLruId") + n] = text(u"");
        s[std::u16string(u"CoordinateSystemLruName") + n] = text(u"");
        s[std::u16string(u"CoordinateSystemLruDesc") + n] = text(u"");
        s[std::u16string(u"CoordinateSystemDatabaseLruName") + n] = text(u"");
        s[std::u16string(u"CoordinateSystemDatabaseLruFile") + n] = text(u"");
    }
    // Replaces blanks left by the loop, so these lines have to come after it and add no keys. The
    // total is 10 + 21 + 4 + 30 + 3 = 68.
    s[u"CoordinateSystemLruId0"] = text(u"epsg:4326");
    s[u"CoordinateSystemLruName0"] = text(u"GPS (WGS 84)");
    s[u"CoordinateSystemLruDesc0"] = text(longlat);
    s[u"CoordinateSystemLruId1"] = text(u"local:1");
    s[u"CoordinateSystemLruName1"] = text(u"Euclidean");
    s[u"CoordinateSystemLruDesc1"] = text(geocent);
    s[u"CoordinateSystemDatabaseLruName0"] = text(u"epsg");
    s[u"CoordinateSystemDatabaseLruFile0"] = text(u".\\epsg.xml");
    s[u"lasNoiseProfile"] = int32(0);
    s[u"appQuitOnError"] = boolean(false);
    s[u"appVersion"] = text(u"1.0.3.4658");
    return s;
}

// Paths are put into the shell line without quotes, so the temporary folder's path must not
// contain spaces or other characters special to the shell.
class ProbeSettingsTest : public vm::testing::TempFolderTest {
protected:
    ProbeSettingsTest() : TempFolderTest("vmprobe-settings-test") {}

    using Run = vm::testing::ProbeRun;
    Run run(const std::string& arguments) { return vm::testing::runProbeLine(arguments); }
    std::string file(const char* name) const { return (dir_ / name).string(); }
    static Bytes readBytes(const std::string& path) { return vm::testing::readFileBytes(path); }
    static void writeBytes(const std::string& path, const Bytes& bytes) { vm::testing::writeFileBytes(path, bytes); }
};

TEST_F(ProbeSettingsTest, DefaultsStoreHoldsEveryDefaultWithItsType)
{
    const Run r = run("settings-defaults " + file("defaults.bin"));
    ASSERT_EQ(0, r.exitCode);
    EXPECT_EQ("entries 68\n", r.out);
    const std::optional<Store> store = parseBlob(readBytes(file("defaults.bin")));
    ASSERT_TRUE(store.has_value());
    const Store expected = expectedDefaults();
    // Checks the list written here before it is used, so that a key entered twice by mistake is
    // noticed.
    ASSERT_EQ(68u, expected.size());
    EXPECT_EQ(expected.size(), store->size());
    // With equal sizes, finding each expected key also proves that the store has no extra ones.
    for (const auto& [key, want] : expected) {
        const auto found = store->find(key);
        ASSERT_NE(store->end(), found) << narrow(key);
        EXPECT_EQ(want.type, found->second.type) << narrow(key);
        EXPECT_EQ(want.number, found->second.number) << narrow(key);
        EXPECT_EQ(narrow(want.text), narrow(found->second.text)) << narrow(key);
    }
}

// Migrates an older store with and without the large-scale factor. The normal factor goes in as
// 2.0 in both cases and has to come out as 1.3, taken from the large-scale key, or as 1.0 when
// that key is absent; 2.0 must not survive.
TEST_F(ProbeSettingsTest, OlderStoreIsMigrated)
{
    struct Case {
        const char* name;
        std::optional<double> largeScaleFactor;
        double expectedFactor;
    };
    for (const Case& c : {Case{"with-factor", 1.3, 1.3}, Case{"without-factor", std::nullopt, 1.0}}) {
        Store in;
        in[u"appVersion"] = text(u"1.0.2.1900");
        in[u"MvsDepthMapQuality"] = int32(3);
        in[u"unwrapUseLegacyAlgorithm"] = boolean(true);
        in[u"MvsNormalDecimationFactor"] = real(2.0);
        in[u"unwrapGutter"] = int32(5);
        // Differs from the default type, "local:1 - Euclidean", so filling in defaults over the
        // user's value would be noticed.
        in[u"CoordinateSystemWorkType"] = text(u"epsg:4326");
        if (c.largeScaleFactor)
            in[u"MvsLargeScaleDecimationFactor"] = real(*c.largeScaleFactor);
        const std::string inPath = file("in.bin");
        const std::string outPath = file("out.bin");
        writeBytes(inPath, writeBlob(in));
        const Run r = run("settings-migrate " + inPath + " " + outPath);
        ASSERT_EQ(0, r.exitCode) << c.name;
        EXPECT_EQ("cache clears 2\n", r.out) << c.name;
        const std::optional<Store> out = parseBlob(readBytes(outPath));
        ASSERT_TRUE(out.has_value()) << c.name;
        // The keys for depth-map quality and the legacy algorithm must be gone altogether, not
        // just reset.
        EXPECT_EQ(0u, out->count(u"MvsDepthMapQuality")) << c.name;
        EXPECT_EQ(0u, out->count(u"unwrapUseLegacyAlgorithm")) << c.name;
        ASSERT_EQ(1u, out->count(u"MvsNormalDecimationFactor")) << c.name;
        EXPECT_EQ(4u, out->at(u"MvsNormalDecimationFactor").type) << c.name;
        // An exact comparison is right here, because the factor is carried over as bits and not
        // computed.
        EXPECT_EQ(c.expectedFactor, std::bit_cast<double>(out->at(u"MvsNormalDecimationFactor").number)) << c.name;
        // Untouched by these steps, and the user's own choice kept.
        EXPECT_EQ(5u, out->at(u"unwrapGutter").number) << c.name;
        EXPECT_EQ("epsg:4326", narrow(out->at(u"CoordinateSystemWorkType").text)) << c.name;
        // f004 was not in the input, so its presence shows that missing defaults are filled in.
        EXPECT_EQ(1u, out->count(u"f004")) << c.name;
    }
}

TEST_F(ProbeSettingsTest, DamagedInputFailsCleanly)
{
    Store in;
    in[u"appVersion"] = text(u"1.0.2.1900");
    in[u"MvsDepthMapQuality"] = int32(3);
    in[u"f004"] = real(1.0);
    const Bytes good = writeBlob(in);
    const std::string inPath = file("in.bin");
    const std::string outPath = file("out.bin");

    std::vector<Bytes> damaged;
    // Every third prefix, starting with the empty file; each is shorter than the whole, so the
    // last entry is never complete.
    for (std::size_t n = 0; n < good.size(); n += 3)
        damaged.emplace_back(good.begin(), good.begin() + n);
    Bytes badType = good;
    // Skips the four-byte count, the two-byte key length and two bytes for each unit of the key. A
    // first key of 18 units puts the type at 4 + 2 + 36 = 42.
    badType[4 + 2 + 2 * (good[4] | (good[5] << 8))] = 9; // the first entry's type
    damaged.push_back(badType);
    Bytes hugeKey = good;
    // Claims a key of 65535 units, or 131070 bytes, in a blob far smaller than that.
    hugeKey[4] = 0xFF;
    hugeKey[5] = 0xFF;
    damaged.push_back(hugeKey);
    // All entries are intact here; the one byte left over after the last of them is reason enough
    // to refuse the blob.
    Bytes trailing = good;
    trailing.push_back(0);
    damaged.push_back(trailing);
    Bytes hugeCount = good;
    // Changes the top byte of the count, turning 3 into 0x7F000003. The reader has to fail on the
    // missing entries and not on trying to reserve room for them.
    hugeCount[3] = 0x7F;
    damaged.push_back(hugeCount);

    for (std::size_t i = 0; i < damaged.size(); ++i) {
        writeBytes(inPath, damaged[i]);
        std::error_code ec;
        // Clears the output before each run, so that the check below speaks for this case alone.
        // The error_code form does not throw if the removal fails.
        fs::remove(outPath, ec);
        const Run r = run("settings-migrate " + inPath + " " + outPath);
        EXPECT_EQ(1, r.exitCode) << "case " << i << " of " << damaged[i].size() << " bytes";
        // No output may appear on failure, so a damaged store cannot be replaced by one made of
        // defaults or half of the entries.
        EXPECT_FALSE(fs::exists(outPath)) << "case " << i;
    }
    // An unreadable input is exit 1, like damaged content; leaving out the output path is a usage
    // error, exit 2.
    EXPECT_EQ(1, run("settings-migrate " + file("missing.bin") + " " + outPath).exitCode);
    EXPECT_EQ(2, run("settings-migrate " + inPath).exitCode);
}

} // namespace
