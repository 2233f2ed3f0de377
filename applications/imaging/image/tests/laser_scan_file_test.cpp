/*
 * Builds laser scan files in memory from a description, lets a test alter single fields, and
 * checks what the reader hands out or refuses. Most tests start from one complete version 7 file
 * and change one thing, so a failure points at that change. Opening checks the header, the record
 * table and the index, while point blocks, the grid and the picture are checked when they are
 * read. Older versions are built by the same route to verify the values the reader derives for
 * them. The last tests go through a real file and through several threads sharing one reader.
 */
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/testing/png_bytes.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/testing/range_file_builders.h"
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;
using testing::LaserScanFileSpec;

// The seed shifts x and the first attribute, so points from one block cannot pass for those of
// another. Attribute 1 is 255 because that is the flag value the reader sets for older files.
std::vector<ScanPoint> scanPoints(std::size_t n, std::uint32_t seed)
{
    std::vector<ScanPoint> p(n);
    for (std::size_t i = 0; i < n; ++i) {
        p[i].x = float(i) * 0.5f + float(seed);
        p[i].y = -float(i);
        p[i].z = 2.0f + float(i % 9);
        p[i].attributes[0] = std::uint8_t(i * 3 + seed);
        p[i].attributes[1] = 255;
        p[i].attributes[2] = std::uint8_t(i);
        p[i].attributes[3] = 7;
    }
    return p;
}

Bytes recordBytes(std::size_t count)
{
    Bytes r(count * kScanRecordBytes);
    // The product alone would repeat after 256 bytes; mixing in the higher index bits makes
    // neighbouring stretches differ, so a table read from a shifted place is noticed.
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = std::uint8_t((i * 31) ^ (i >> 5));
    return r;
}

LaserScanFileSpec fullFace()
{
    // Version, face, pose and identifier keep the defaults of the description. The three blocks
    // cover the packed, the unpacked and the empty case.
    LaserScanFileSpec s;
    s.records = recordBytes(40);
    s.packRecords = true;
    s.blocks.push_back({scanPoints(100, 1), true});
    s.blocks.push_back({scanPoints(7, 2), false});
    s.blocks.push_back({{}, false});
    s.firstText = u"scanner: TX-9";
    s.secondText = u"station 4";
    const Bytes pixels = testing::bgraPattern(16, 16);
    s.image = testing::pngBytes(GUID_WICPixelFormat32bppBGRA, 16, 16, 4, pixels.data());
    s.grid = testing::pointGridBytes(4, 3);
    return s;
}

HRESULT openBytes(const Bytes& bytes, Holder<ILaserScan>& scan)
{
    // Callers often pass a temporary, and this holder ends with the function, so later reads rely
    // on the stream owning its bytes and on the reader holding the stream.
    Holder<IStream> stream = testing::streamOver(bytes);
    return createLaserScanReader(stream.get(), scan.put());
}

// Both helpers overwrite a field in place in little-endian order, the byte order of the file. The
// position must lie inside the buffer, since it is not checked.
void patch32(Bytes& b, std::size_t at, std::uint32_t v) { storeLe32(b.data() + at, v); }
void patch64(Bytes& b, std::size_t at, std::uint64_t v) { storeLe64(b.data() + at, v); }

TEST(LaserScanFile, CurrentFileHandsOutEveryPart)
{
    const LaserScanFileSpec spec = fullFace();
    Holder<ILaserScan> scan;
    ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));

    EXPECT_EQ(7u, scan->getFileVersion());
    EXPECT_EQ(spec.scanValue, scan->getScanValue());
    EXPECT_EQ(16u, scan->getImageSide());
    EXPECT_EQ(4, scan->getFaceIndex());
    EXPECT_EQ(spec.angularStep, scan->getAngularStep());
    EXPECT_EQ(0.33f, scan->getFixedValue());
    GUID id{};
    ASSERT_EQ(S_OK, scan->getScanId(&id));
    EXPECT_EQ(spec.id, id);
    std::int32_t kind = 0;
    double pose[12];
    ASSERT_EQ(S_OK, scan->getPose(&kind, pose));
    EXPECT_EQ(1, kind);
    EXPECT_EQ(0, std::memcmp(pose, spec.pose, sizeof pose));
    RangeDescriptor descriptor{};
    ASSERT_EQ(S_OK, scan->getDescriptor(&descriptor));
    // The descriptor is 1, then the first three parts of the identifier, then zeros. Data4 does
    // not appear, so scans differing only there have equal descriptors.
    EXPECT_EQ((std::vector<std::uint32_t>{1, id.Data1, id.Data2, id.Data3, 0, 0, 0, 0, 0}),
              std::vector<std::uint32_t>(descriptor.values, descriptor.values + 9));
    GUID kindGuid{};
    // The function returns the pointer it was given, which lets a caller use it inside an
    // expression.
    EXPECT_EQ(&kindGuid, scan->getKind(&kindGuid));
    EXPECT_EQ(kLaserScanKind, kindGuid);
    Holder<IRangeInput> range;
    // The same object also answers as a range input, and both interfaces must describe the same
    // scan.
    ASSERT_EQ(S_OK, scan.queryTo(range));
    ASSERT_EQ(S_OK, range->getDescriptor(&descriptor));
    EXPECT_EQ(id.Data1, descriptor.values[1]);

    const char16_t* first = nullptr;
    const char16_t* second = nullptr;
    // The texts come back as bare pointers that the test does not free; it reads them while the
    // scan is still held.
    ASSERT_EQ(S_OK, scan->getTexts(&first, &second));
    EXPECT_EQ(spec.firstText, std::u16string(first));
    EXPECT_EQ(spec.secondText, std::u16string(second));

    ASSERT_EQ(40u, scan->getRecordCount());
    Bytes records(40 * kScanRecordBytes);
    ASSERT_EQ(S_OK, scan->readRecords(40, records.data()));
    EXPECT_EQ(spec.records, records);
    // A count of 39 for 40 records is refused and not answered with a partial table.
    EXPECT_EQ(E_INVALIDARG, scan->readRecords(39, records.data()));

    // Block 0 is packed and block 1 is not; both must come out as the same kind of point array.
    for (std::size_t b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        const auto& want = spec.blocks[b].points;
        ASSERT_EQ(want.size(), scan->getBlockPointCount(b));
        Holder<ILaserScanPointBlock> block;
        ASSERT_EQ(S_OK, scan->readPointBlock(b, block.put()));
        std::vector<ScanPoint> got(want.size());
        float step = 0.0f;
        // A buffer one point short is refused as a whole, so the caller has to size it from
        // getBlockPointCount.
        EXPECT_EQ(E_INVALIDARG, block->copyPoints(want.size() - 1, got.data(), &step));
        ASSERT_EQ(S_OK, block->copyPoints(got.size(), got.data(), &step));
        EXPECT_EQ(spec.angularStep, step);
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(ScanPoint)));
    }
    Holder<ILaserScanPointBlock> block;
    // An empty block and a missing one fail differently. Index 2 exists but has no points and
    // gives E_FAIL; index 3 is past the last block, so its count is 0 and reading it gives
    // E_INVALIDARG.
    EXPECT_EQ(E_FAIL, scan->readPointBlock(2, block.put()));
    EXPECT_EQ(0u, scan->getBlockPointCount(3));
    EXPECT_EQ(E_INVALIDARG, scan->readPointBlock(3, block.put()));

    Holder<IPointGrid> grid;
    ASSERT_EQ(S_OK, scan->readPointGrid(grid.put()));
    EXPECT_EQ(4u, grid->getWidth());
    EXPECT_EQ(3u, grid->getHeight());

    Holder<IWICBitmapFrameDecode> image;
    ASSERT_EQ(S_OK, scan->openImage(image.put()));
    Bytes pixels(16 * 16 * 4);
    // 16 pixels of 4 bytes give the stride of 64. PNG is lossless, so the pixels can be compared
    // exactly.
    ASSERT_EQ(S_OK, image->CopyPixels(nullptr, 64, std::uint32_t(pixels.size()), pixels.data()));
    EXPECT_EQ(testing::bgraPattern(16, 16), pixels);
}

TEST(LaserScanFile, NullOutsAnswerTheirOwnCodes)
{
    Holder<ILaserScan> scan;
    ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(fullFace()), scan));
    std::int32_t kind = 0;
    double pose[12];
    const char16_t* text = nullptr;
    // The codes are not uniform: identifier and pose answer E_INVALIDARG, while texts, descriptor
    // and point block answer E_POINTER. For the pose, either missing pointer is enough.
    EXPECT_EQ(E_INVALIDARG, scan->getScanId(nullptr));
    EXPECT_EQ(E_INVALIDARG, scan->getPose(nullptr, pose));
    EXPECT_EQ(E_INVALIDARG, scan->getPose(&kind, nullptr));
    EXPECT_EQ(E_POINTER, scan->getTexts(&text, nullptr));
    EXPECT_EQ(E_POINTER, scan->getDescriptor(nullptr));
    EXPECT_EQ(E_POINTER, scan->readPointBlock(0, nullptr));
}

TEST(LaserScanFile, OldFilesDeriveFaceIdentifierPoseKindAndStep)
{
    struct Case {
        std::uint32_t version;
        std::uint32_t stored; // face, or the combined number of versions 2 and 3
        std::int32_t poseKind; // stored
        std::int32_t face; // reported
        std::uint32_t idPlus; // added to the identifier's first part
        std::int32_t wantKind;
        std::uint32_t wantStepBits; // 0: the stored step
    };
    // In versions 2 and 3 the combined number splits by 6: 14 gives face 2 and adds 14 / 6 = 2 to
    // the identifier, and 6001 gives face 1 and adds 1000. Their pose kind is 3 whatever was
    // stored. Versions 4 to 6 store the face itself and translate the kind, for example 1 to 5 and
    // 2 to 0. Version 7 keeps both as stored, even a kind of 9.
    const Case cases[] = {
        {3, 14, 9, 2, 2, 3, 0}, {2, 5, 9, 5, 0, 3, 0x39A3DB1F}, {2, 6 * 1000 + 1, 0, 1, 1000, 3, 0x39A3DB1F},
        {5, 1, 1, 1, 0, 5, 0},  {4, 0, 2, 0, 0, 0, 0},          {6, 5, 3, 5, 0, 2, 0},
        {5, 2, 7, 2, 0, 3, 0},  {7, 3, 1, 3, 0, 1, 0},          {7, 3, 9, 3, 0, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << " stored " << c.stored);
        LaserScanFileSpec spec = fullFace();
        spec.version = c.version;
        spec.faceOrCombined = c.stored;
        spec.poseKind = c.poseKind;
        Holder<ILaserScan> scan;
        ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));
        GUID id{};
        std::int32_t kind = 0;
        double pose[12];
        ASSERT_EQ(S_OK, scan->getScanId(&id));
        ASSERT_EQ(S_OK, scan->getPose(&kind, pose));
        EXPECT_EQ(c.face, scan->getFaceIndex());
        EXPECT_EQ(spec.id.Data1 + c.idPlus, id.Data1);
        // Only the first part of the identifier takes the added number; the last eight bytes must
        // stay untouched.
        EXPECT_EQ(0, std::memcmp(id.Data4, spec.id.Data4, 8));
        EXPECT_EQ(c.wantKind, kind);
        std::uint32_t stepBits;
        const float step = scan->getAngularStep();
        // The step that version 2 files get is compared by its bits, so even a difference in the
        // last place counts.
        std::memcpy(&stepBits, &step, 4);
        if (c.wantStepBits)
            EXPECT_EQ(c.wantStepBits, stepBits);
        else
            EXPECT_EQ(spec.angularStep, step);
        // Old files carry neither texts nor packed record tables.
        const char16_t* first = nullptr;
        const char16_t* second = nullptr;
        // Files without texts still answer S_OK. The sign of absence is a null pointer, so callers
        // must test the pointer and not just the result.
        ASSERT_EQ(S_OK, scan->getTexts(&first, &second));
        EXPECT_EQ(c.version >= 6, first != nullptr);
        Bytes records(40 * kScanRecordBytes);
        ASSERT_EQ(S_OK, scan->readRecords(40, records.data()));
        EXPECT_EQ(spec.records, records);
    }
}

// Versions up to 3 stored the intensity as a float from 0 to 1; whatever
// the float holds, the byte is its clamped scale and the flag is set.
TEST(LaserScanFile, OldIntensitiesBecomeClampedBytes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The scale truncates: 0.5 * 255 = 127.5 becomes 127, and 0.999 * 255 = 254.7 becomes 254.
    // Clamping has to come before the conversion, because turning NaN, an infinity or 1e30
    // directly into a byte is undefined in C++.
    const struct {
        float stored;
        std::uint8_t want;
    } cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0},  {nan, 0},     {-0.25f, 0},
                 {-inf, 0},   {2.0f, 255}, {inf, 255}, {1e30f, 255}, {0.999f, 254}};
    std::vector<ScanPoint> points = scanPoints(std::size(cases), 0);
    // In these versions the float fills all four attribute bytes, so it is copied over the whole
    // array.
    for (std::size_t i = 0; i < points.size(); ++i)
        std::memcpy(points[i].attributes, &cases[i].stored, 4);
    // The conversion has to happen on both reading paths, after unpacking as well as on plain
    // points.
    for (const bool packed : {false, true}) {
        LaserScanFileSpec spec = fullFace();
        spec.version = 3;
        spec.blocks = {{points, packed}};
        Holder<ILaserScan> scan;
        ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));
        Holder<ILaserScanPointBlock> block;
        ASSERT_EQ(S_OK, scan->readPointBlock(0, block.put()));
        std::vector<ScanPoint> got(points.size());
        float step = 0.0f;
        ASSERT_EQ(S_OK, block->copyPoints(got.size(), got.data(), &step));
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << cases[i].stored << (packed ? " packed" : ""));
            EXPECT_EQ(cases[i].want, got[i].attributes[0]);
            EXPECT_EQ(255, got[i].attributes[1]);
            // The last two bytes belonged to the float and are cleared, so no remains of it show
            // up as attributes.
            EXPECT_EQ(0, got[i].attributes[2]);
            EXPECT_EQ(0, got[i].attributes[3]);
            EXPECT_EQ(points[i].x, got[i].x);
        }
    }
}

TEST(LaserScanFile, VersionFourPointsGetTheirFlag)
{
    LaserScanFileSpec spec = fullFace();
    // Version 4 already stores the intensity as a byte, so it must pass unchanged and just the
    // flag is raised from 0 to 255. Scaling it as in version 3 would damage it.
    spec.version = 4;
    std::vector<ScanPoint> points = scanPoints(5, 3);
    for (auto& p : points)
        p.attributes[1] = 0;
    spec.blocks = {{points, false}};
    Holder<ILaserScan> scan;
    ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));
    Holder<ILaserScanPointBlock> block;
    ASSERT_EQ(S_OK, scan->readPointBlock(0, block.put()));
    std::vector<ScanPoint> got(points.size());
    float step = 0.0f;
    ASSERT_EQ(S_OK, block->copyPoints(got.size(), got.data(), &step));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(points[i].attributes[0], got[i].attributes[0]);
        EXPECT_EQ(255, got[i].attributes[1]);
    }
}

// What no later read could satisfy is refused when the file is opened.
TEST(LaserScanFile, OpeningRefusesBadHeadersAndSizes)
{
    const Bytes good = testing::buildLaserScanFile(fullFace());
    const std::uint64_t size = good.size();
    // The place of the record table is read from the finished file, since it depends on what the
    // builder wrote before it.
    const std::uint64_t recordsAt = loadLe64(good.data() + testing::kLspRecordOffsetAt);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; what they need
        // from the file comes in as arguments.
        void (*change)(Bytes&, std::uint64_t size, std::uint64_t recordsAt);
        HRESULT want;
    };
    // Input that ends too early gives E_FAIL, and fields that contradict the limits or the file
    // give E_INVALIDARG. Several values are chosen to overflow careless arithmetic: an offset of
    // 2^64 - 5 wraps once a length is added, and an index count of 2^64 - 1 wraps when multiplied
    // by the 16 bytes of an entry. A side of 32768 would need 32768 * 32768 * 4 bytes, which is 4
    // GiB.
    const Case cases[] = {
        {"other tag", [](Bytes& b, std::uint64_t, std::uint64_t) { b[0] = 'X'; }, E_INVALIDARG},
        {"version 1", [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, 4, 1); }, E_INVALIDARG},
        {"version 8", [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, 4, 8); }, E_INVALIDARG},
        {"cut header", [](Bytes& b, std::uint64_t, std::uint64_t) { b.resize(100); }, E_FAIL},
        {"cut preamble", [](Bytes& b, std::uint64_t, std::uint64_t) { b.resize(6); }, E_FAIL},
        {"image side 0", [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, testing::kLspImageSideAt, 0); },
         E_INVALIDARG},
        {"image side beyond the decoders",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, testing::kLspImageSideAt, (1u << 18) + 1); },
         E_INVALIDARG},
        {"image beyond 1 GiB",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, testing::kLspImageSideAt, 1u << 15); }, E_INVALIDARG},
        {"packed record count beyond the packed size",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, testing::kLspRecordCountAt, 0xFFFFFFFFu); },
         E_INVALIDARG},
        {"unpacked records past the file",
         [](Bytes& b, std::uint64_t, std::uint64_t) {
             // A packed size of 0 marks the table as unpacked, so the record count alone decides
             // how many bytes it must have.
             patch32(b, testing::kLspRecordPackedAt, 0);
             patch32(b, testing::kLspRecordCountAt, 0x10000000u);
         },
         E_INVALIDARG},
        {"packed records past the file",
         [](Bytes& b, std::uint64_t size, std::uint64_t recordsAt) {
             // size - recordsAt is what remains from the table to the end of the file, so one more
             // byte is the smallest size that does not fit.
             patch32(b, testing::kLspRecordPackedAt, std::uint32_t(size - recordsAt + 1));
         },
         E_INVALIDARG},
        {"record offset past the file",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch64(b, testing::kLspRecordOffsetAt, ~0ull - 4); },
         E_INVALIDARG},
        {"index count beyond the file",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch64(b, testing::kLspIndexAt, 1u << 20); }, E_INVALIDARG},
        {"index count beyond 2^59",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch64(b, testing::kLspIndexAt, ~0ull); }, E_INVALIDARG},
        {"text count beyond the file",
         [](Bytes& b, std::uint64_t, std::uint64_t) { patch32(b, testing::kLspIndexAt + 8 + 3 * 16, 0x7FFFFFFFu); },
         E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes its own copy, so the damage does not add up from one case to the next.
        Bytes b = good;
        c.change(b, size, recordsAt);
        Holder<ILaserScan> scan;
        EXPECT_EQ(c.want, openBytes(b, scan));
        // A refused file must also leave the holder empty, so a caller cannot end up with a
        // half-opened scan.
        EXPECT_FALSE(scan);
    }
}

TEST(LaserScanFile, PartsReachingPastTheFileAreRefusedWhenRead)
{
    const Bytes good = testing::buildLaserScanFile(fullFace());
    // The index starts with an 8-byte count. Its entries take 16 bytes each: the offset, the point
    // count at byte 8 and the packed size at byte 12.
    const std::size_t entry0 = testing::kLspIndexAt + 8;
    const std::size_t entry1 = entry0 + 16;
    const std::uint64_t size = good.size();
    Bytes b = good;
    patch64(b, entry0, size - 10); // packed block running past the end
    patch32(b, entry1 + 8, 0x7FFFFFFFu); // unpacked block of 32 GiB
    patch64(b, testing::kLspGridOffsetAt, size); // grid at the very end
    patch32(b, testing::kLspImageLengthAt, 0xFFFFFF00u);
    Holder<ILaserScan> scan;
    // All four damages are present and the file still opens, because the reach of these parts is
    // tested when each one is asked for.
    ASSERT_EQ(S_OK, openBytes(b, scan));
    Holder<ILaserScanPointBlock> block;
    EXPECT_EQ(E_INVALIDARG, scan->readPointBlock(0, block.put()));
    EXPECT_EQ(E_INVALIDARG, scan->readPointBlock(1, block.put()));
    Holder<IPointGrid> grid;
    EXPECT_EQ(E_INVALIDARG, scan->readPointGrid(grid.put()));
    Holder<IWICBitmapFrameDecode> image;
    // Opening the picture and asking its size work from the header alone. The bad length is
    // noticed when pixels are requested, so callers must expect CopyPixels to fail.
    ASSERT_EQ(S_OK, scan->openImage(image.put()));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, image->GetSize(&w, &h)); // known without the PNG
    EXPECT_EQ(16u, w);
    Bytes pixels(16 * 16 * 4);
    EXPECT_EQ(E_INVALIDARG, image->CopyPixels(nullptr, 64, std::uint32_t(pixels.size()), pixels.data()));

    // A packed block may not claim more than 1032 times its packed size.
    Bytes ratio = good;
    // A point takes 16 bytes. With a packed size of 100 the limit is 100 * 1032 / 16 = 6450
    // points, and the added 1 makes it the first count to be refused.
    patch32(ratio, entry0 + 8, loadLe32(good.data() + entry0 + 12) * 1032 / 16 + 1);
    ASSERT_EQ(S_OK, openBytes(ratio, scan));
    EXPECT_EQ(E_INVALIDARG, scan->readPointBlock(0, block.put()));
}

TEST(LaserScanFile, GridWhosePointCountIsNotItsSizeIsRefused)
{
    LaserScanFileSpec spec = fullFace();
    Bytes grid = testing::pointGridBytes(4, 3);
    storeLe32(grid.data() + 172, 5); // width 5: 15 cells, 12 points
    spec.grid = grid;
    Holder<ILaserScan> scan;
    // The mismatch lies inside the grid data, so opening succeeds and the error appears when the
    // grid is read.
    ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));
    Holder<IPointGrid> read;
    EXPECT_EQ(E_INVALIDARG, scan->readPointGrid(read.put()));
}

TEST(LaserScanFile, ColourImageComesOutAsBgraOfTheStatedSide)
{
    struct Case {
        const char* what;
        GUID format;
        std::uint32_t bytesPerPixel;
        std::uint32_t pngSide;
        HRESULT want;
    };
    const Case cases[] = {
        {"BGRA", GUID_WICPixelFormat32bppBGRA, 4, 16, S_OK},
        {"RGB decoded as 24-bit", GUID_WICPixelFormat24bppBGR, 3, 16, S_OK},
        {"another size", GUID_WICPixelFormat32bppBGRA, 4, 8, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes source(std::size_t(c.pngSide) * c.pngSide * c.bytesPerPixel);
        // The pattern also runs through the alpha byte of the BGRA case, which shows that a stored
        // alpha is carried over and not replaced by 255.
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = std::uint8_t(i * 5);
        LaserScanFileSpec spec = fullFace();
        // The file keeps stating a side of 16, so the 8 x 8 picture is the one that disagrees with
        // it.
        spec.image = testing::pngBytes(c.format, c.pngSide, c.pngSide, c.bytesPerPixel, source.data());
        Holder<ILaserScan> scan;
        ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));
        Holder<IWICBitmapFrameDecode> image;
        ASSERT_EQ(S_OK, scan->openImage(image.put()));
        WICPixelFormatGUID format{};
        ASSERT_EQ(S_OK, image->GetPixelFormat(&format));
        EXPECT_EQ(GUID_WICPixelFormat32bppBGRA, format);
        Bytes pixels(16 * 16 * 4);
        ASSERT_EQ(c.want, image->CopyPixels(nullptr, 64, std::uint32_t(pixels.size()), pixels.data()));
        // After the expected refusal the buffer holds nothing to compare.
        if (FAILED(c.want))
            continue;
        // Both sides start with blue, green, red, so the channel index is shared. For the 3-byte
        // source the fourth channel has no counterpart and must be filled with 255.
        for (std::size_t p = 0; p < 16 * 16; ++p)
            for (std::uint32_t k = 0; k < 4; ++k)
                ASSERT_EQ(k < c.bytesPerPixel ? source[p * c.bytesPerPixel + k] : 255, pixels[p * 4 + k]) << p;
    }
}

TEST(LaserScanFile, ImageFrameOpensByFileName)
{
    // The process id keeps test runs at the same time apart, and the .lsp ending is what sends the
    // file to the scan reader.
    const std::string path = "/tmp/vm_laser_scan_face_" + std::to_string(::getpid()) + ".lsp";
    const std::u16string wide(path.begin(), path.end());
    const Bytes bytes = testing::buildLaserScanFile(fullFace());
    {
        // The scope closes the stream, so the file is complete and no longer held for writing when
        // the helper opens it by name.
        Holder<IStream> file;
        ASSERT_EQ(S_OK, createFileStream(file.put(), wide.c_str(), kFileStreamCreate | kFileStreamWrite));
        std::uint32_t written = 0;
        ASSERT_EQ(S_OK, file->Write(bytes.data(), std::uint32_t(bytes.size()), &written));
    }
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    ASSERT_EQ(S_OK, helper.openImageFrame(wide.c_str(), frame.put()));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, frame->GetSize(&w, &h));
    EXPECT_EQ(16u, w);
    EXPECT_EQ(16u, h);
    Bytes pixels(16 * 16 * 4);
    ASSERT_EQ(S_OK, frame->CopyPixels(nullptr, 64, std::uint32_t(pixels.size()), pixels.data()));
    EXPECT_EQ(testing::bgraPattern(16, 16), pixels);
    // The frame is let go before the file it came from is deleted.
    frame.reset();
    (void)deleteFile(wide.c_str());
}

// Reads of blocks, records and the image from several threads never
// interleave their seeks on the shared file.
TEST(LaserScanFile, ConcurrentReadsGetTheirOwnParts)
{
    const LaserScanFileSpec spec = fullFace();
    Holder<ILaserScan> scan;
    ASSERT_EQ(S_OK, openBytes(testing::buildLaserScanFile(spec), scan));
    std::vector<std::thread> threads;
    // Each thread adds to its own element and the vector is not resized, so no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference and outlives them, as they are joined in this function.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Neighbouring threads start with different blocks and alternate, so the packed
                // and the unpacked block are often wanted at the same time, far apart in the file.
                const std::size_t b = std::size_t(t + round) % 2;
                Holder<ILaserScanPointBlock> block;
                std::vector<ScanPoint> got(spec.blocks[b].points.size());
                float step = 0.0f;
                // Errors are counted and not asserted here, since an ASSERT would merely return
                // from the lambda and leave the test running.
                if (FAILED(scan->readPointBlock(b, block.put())) ||
                    FAILED(block->copyPoints(got.size(), got.data(), &step)) ||
                    std::memcmp(got.data(), spec.blocks[b].points.data(), got.size() * sizeof(ScanPoint)) != 0)
                    ++failures[t];
                Bytes records(spec.records.size());
                if (FAILED(scan->readRecords(40, records.data())) || records != spec.records)
                    ++failures[t];
            }
        });
    }
    // The counts may be read only after the joins; before that the threads could still be writing
    // them.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::vector<int>(4, 0), failures);
}

} // namespace
} // namespace vm
