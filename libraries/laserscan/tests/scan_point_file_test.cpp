/*
 * Writes one face of a small synthetic scan to disk and reads it back, both through the laser scan
 * reader and as raw bytes at fixed offsets. The fixture sorts its points into faces and supplies
 * the noise model and folder that the writer needs. One test compares what was read with the face
 * in memory. The other makes writes fail and checks that neither a partial file nor a damaged
 * target is left.
 */
#include "libraries/laserscan/scan_point_file.h"

#include "applications/imaging/scans/laser_scan_file.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vm::laserscan;

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Holds 220 points that are expected to land in face 0, since x is larger than the absolute values
// of y and z for each of them. The points stay in one array, and the cells of a face refer to them
// by index.
struct FaceFixture {
    ScanDescription description;
    std::vector<ScanPoint> points;
    ScanPanorama panorama;
    ScanFace faces[kScanFaceCount];
    std::unique_ptr<NoiseModel> noise;
    std::string folder;

    // A wall in front of the scanner (+x) with one dense patch: 200 points
    // in one cell, a few in others.
    explicit FaceFixture(std::uint32_t features)
    {
        description.width = 64;
        description.height = 32;
        description.pixelsPerRadianX = 100;
        description.pixelsPerRadianY = 100;
        description.azimuthMax = 0.3f;
        description.elevationMax = 0.15f;
        // The patch is a grid of 20 by 10 points spaced 0.001 apart. Intensities run from 0 to
        // 199, so a point read back in the wrong order shows up.
        for (int i = 0; i < 200; ++i)
            points.push_back({5.0f, 0.001f * (i % 20), 0.001f * (i / 20), 10, 20, 30, std::uint8_t(i), 0});
        for (int i = 0; i < 20; ++i)
            points.push_back({4.0f + 0.1f * i, -1.5f + 0.15f * i, 1.0f - 0.1f * i, 1, 2, 3, 250, 0});
        // The checks here are EXPECT because the fatal ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(sortScanIntoFaces(description, points, panorama, faces), S_OK);
        // Features are attached by hand after the sort. Their number is the one thing that differs
        // between fixtures.
        for (std::uint32_t k = 0; k < features; ++k) {
            ScanFaceFeature f{};
            f.descriptor[0] = std::uint8_t(k);
            f.x = 0.01f * k;
            f.depth = 5;
            f.colour[3] = 255;
            faces[0].features.push_back(f);
        }
        EXPECT_EQ(createNoiseModel(builtInNoiseProfile(), &noise), S_OK);
        std::u16string temporary;
        EXPECT_EQ(vm::getTemporaryFolder(temporary), S_OK);
        // The feature count is part of the name, so fixtures with different counts in one process
        // do not share a folder.
        folder = vm::utf16ToUtf8(temporary) + "lsp-writer-" + std::to_string(getpid()) + "-" + std::to_string(features);
        std::filesystem::create_directories(folder);
    }
    ~FaceFixture() { std::filesystem::remove_all(folder); }
};

TEST(ScanPointFile, WritesWhatTheLaserScanReaderOpens)
{
    // 32 and 33 lie on the two sides of the limit above which the features are stored packed.
    for (std::uint32_t features : {32u, 33u}) {
        FaceFixture fx(features);
        const ScanFace& face = fx.faces[0];
        ASSERT_EQ(face.pointCount, fx.points.size());
        ScanFileContext context;
        context.scanId = makeGuid("01234567-89AB-4CDE-8F01-23456789ABCD");
        context.flags = 5;
        context.translation[0] = 10.5;
        context.coordinateSystemType = u"EPSG";
        const std::string path = fx.folder + "/room_0.lsp";
        ASSERT_EQ(writeScanPointFile(face, fx.points, vm::utf8ToUtf16(path).c_str(), context, *fx.noise), S_OK);
        // The writer works in a file with the suffix ".part", which must be gone once the write
        // has succeeded.
        EXPECT_FALSE(exists(path + ".part"));

        const std::string bytes = readBytes(path);
        std::uint32_t packedFeatures = 0;
        // The four bytes at offset 52 are zero for unpacked features and nonzero for packed ones.
        // They are read with memcpy because the buffer gives no alignment guarantee.
        std::memcpy(&packedFeatures, bytes.data() + 52, 4);
        EXPECT_EQ(packedFeatures == 0, features <= 32) << features;

        vm::Holder<vm::ILaserScan> scan;
        ASSERT_EQ(vm::openLaserScanFile(vm::utf8ToUtf16(path).c_str(), scan.put()), S_OK);
        EXPECT_EQ(scan->getFileVersion(), 7u);
        EXPECT_EQ(scan->getImageSide(), face.size);
        EXPECT_EQ(scan->getFaceIndex(), 0);
        EXPECT_EQ(scan->getScanValue(), face.pointCount);
        GUID id{};
        ASSERT_EQ(scan->getScanId(&id), S_OK);
        EXPECT_EQ(std::memcmp(&id, &context.scanId, sizeof id), 0);
        const char16_t* first = nullptr;
        const char16_t* second = nullptr;
        ASSERT_EQ(scan->getTexts(&first, &second), S_OK);
        EXPECT_EQ(std::u16string(first ? first : u""), u"EPSG");
        // Just one text was set in the context, and the unset one comes back as null, not as an
        // empty string.
        EXPECT_EQ(second, nullptr);

        ASSERT_EQ(scan->getBlockCount(), face.cells.size());
        std::uint32_t total = 0;
        bool sawPacked = false;
        for (std::size_t c = 0; c < face.cells.size(); ++c) {
            const ScanFaceCell& cell = face.cells[c];
            ASSERT_EQ(scan->getBlockPointCount(c), cell.count);
            std::uint32_t packed = 0;
            // The cell table starts at byte 192 with 16 bytes per cell, and the tested value is
            // the last four bytes of an entry. For cell 2 that is 192 + 32 + 12 = 236. It is
            // nonzero exactly for cells with 128 points or more.
            std::memcpy(&packed, bytes.data() + 192 + 16 * c + 12, 4);
            EXPECT_EQ(packed != 0, cell.count >= 128) << c;
            sawPacked |= packed != 0;
            total += cell.count;
            if (cell.count == 0)
                continue;
            vm::Holder<vm::ILaserScanPointBlock> block;
            ASSERT_EQ(scan->readPointBlock(c, block.put()), S_OK);
            std::vector<vm::ScanPoint> got(cell.count);
            float step = 0;
            ASSERT_EQ(block->copyPoints(got.size(), got.data(), &step), S_OK);
            // Chain order, the face coordinates and the intensity.
            std::uint32_t j = cell.head;
            // The points of a cell form a linked list through the shared array: head gives the
            // first index and link the next. The file has to keep that order, so the test walks
            // the list beside the points it read.
            for (const vm::ScanPoint& p : got) {
                EXPECT_EQ(p.x, fx.points[j].x);
                EXPECT_EQ(p.z, fx.points[j].z);
                EXPECT_EQ(p.attributes[0], fx.points[j].intensity);
                j = fx.points[j].link;
            }
        }
        // Without this check the test could pass with no packed cell at all. The dense patch of
        // 200 points is there to provide one.
        EXPECT_TRUE(sawPacked);
        EXPECT_EQ(total, face.pointCount);
        ASSERT_EQ(scan->getRecordCount(), features);
        std::vector<std::uint8_t> records(std::size_t{features} * 76);
        ASSERT_EQ(scan->readRecords(features, records.data()), S_OK);
        // Features are compared as raw bytes, which requires a ScanFaceFeature to have the same
        // 76-byte layout in memory as in the file.
        EXPECT_EQ(std::memcmp(records.data(), face.features.data(), records.size()), 0);
        vm::Holder<vm::IPointGrid> grid;
        ASSERT_EQ(scan->readPointGrid(grid.put()), S_OK);
        EXPECT_EQ(grid->getWidth(), face.cellsPerSide);
        EXPECT_FLOAT_EQ(grid->getParameterA(), 3.0f);
    }
}

TEST(ScanPointFile, AFailedWriteLeavesNoFileAndKeepsTheTarget)
{
    FaceFixture fx(0);
    // The damage is done to a copy, because the last check needs the intact face.
    ScanFace broken = fx.faces[0];
    // A chain that runs out of the point array fails half way through.
    for (ScanFaceCell& cell : broken.cells) {
        if (cell.count > 0) {
            // With 220 points the head becomes 225, past the end of the array. An empty cell would
            // not do, as it has no chain to follow.
            cell.head = static_cast<std::uint32_t>(fx.points.size() + 5);
            break;
        }
    }
    const std::string path = fx.folder + "/room_0.lsp";
    {
        std::ofstream(path, std::ios::binary) << "earlier face";
    }
    EXPECT_EQ(writeScanPointFile(broken, fx.points, vm::utf8ToUtf16(path).c_str(), {}, *fx.noise), E_INVALIDARG);
    // The target still has its old content, so a failed write must not touch it before the new
    // file is complete.
    EXPECT_EQ(readBytes(path), "earlier face");
    EXPECT_FALSE(exists(path + ".part"));
    const std::string fresh = fx.folder + "/room_1.lsp";
    EXPECT_TRUE(FAILED(writeScanPointFile(broken, fx.points, vm::utf8ToUtf16(fresh).c_str(), {}, *fx.noise)));
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(exists(fresh + ".part"));
    // A folder that does not exist.
    EXPECT_TRUE(FAILED(writeScanPointFile(fx.faces[0], fx.points, vm::utf8ToUtf16(fx.folder + "/none/x_0.lsp").c_str(),
                                          {}, *fx.noise)));
}

} // namespace
