/*
 * Converts synthetic box room scans with convertScan and checks the files written and the paths
 * handed to the sink. Each test works in a temporary folder that the fixture creates and removes,
 * with the built-in noise profile as its model. The cases cover a full scan, one too coarse to
 * give any face, and one whose files cannot be created.
 */
#include "libraries/laserscan/scan_conversion.h"

#include "applications/imaging/scans/laser_scan_file.h"
#include "libraries/laserscan/scan_output_names.h"
#include "libraries/laserscan/testing/box_room_scan.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vm::laserscan;

// Records paths in the order they are announced, which lets the tests match each one with its
// face.
class CollectingFileSink : public ScanFileSink {
public:
    HRESULT addScanFile(const char16_t* path) override
    {
        paths.emplace_back(path);
        return S_OK;
    }
    std::vector<std::u16string> paths;
};

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::u16string temporary;
        ASSERT_EQ(vm::getTemporaryFolder(temporary), S_OK);
        // The process id keeps test programs running at the same time out of each other's folders.
        folder = vm::utf16ToUtf8(temporary) + "scan-conversion-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        ASSERT_EQ(createNoiseModel(builtInNoiseProfile(), &noise), S_OK);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
    std::unique_ptr<NoiseModel> noise;
};

TEST_F(ConversionTest, WritesOneFilePerFaceWithPointsNumberedByScan)
{
    vm::laserscan::testing::BoxRoomScan room = vm::laserscan::testing::makeBoxRoomScan(360, 120);
    // File numbers count faces across scans, six to a scan, so scan 1 owns numbers 6 to 11. The
    // face index stored inside each file still runs from 0 to 5.
    room.description.scanIndex = 1;
    // Points without a direction, as an E57 file may hand them over.
    const std::size_t valid = room.points.size();
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    room.points.insert(room.points.begin() + 100,
                       {{0, 0, 0, 1, 2, 3, 4, 0}, {nan, 1, 1, 1, 2, 3, 4, 0}, {1, -inf, 1, 1, 2, 3, 4, 0}});
    const std::u16string base = vm::utf8ToUtf16(folder + "/room");
    CollectingFileSink sink;
    ASSERT_EQ(convertScan(room.description, room.points, base, *noise, sink, nullptr), S_OK);
    // The elevations reach ±1.2 rad: floor and ceiling faces get points too.
    ASSERT_EQ(sink.paths.size(), 6u);
    std::uint32_t features = 0;
    std::uint32_t points = 0;
    for (std::uint32_t f = 0; f < 6; ++f) {
        EXPECT_EQ(sink.paths[f], scanFaceFileName(base, 6 + f));
        vm::Holder<vm::ILaserScan> scan;
        ASSERT_EQ(vm::openLaserScanFile(sink.paths[f].c_str(), scan.put()), S_OK);
        EXPECT_EQ(scan->getFaceIndex(), static_cast<std::int32_t>(f));
        features += scan->getRecordCount();
        points += scan->getScanValue();
    }
    // The sum over the six files equals the valid points: none is lost, none is written to two
    // faces, and the added ones are left out.
    EXPECT_EQ(points, valid);
    EXPECT_GE(features, 20u);
}

TEST_F(ConversionTest, ScansWhoseFacesAreTooSmallWriteNothing)
{
    vm::laserscan::testing::BoxRoomScan room = vm::laserscan::testing::makeBoxRoomScan(40, 40);
    // Lowering the horizontal density alone is enough to make the faces too small. That counts as
    // success with no output, so a caller cannot take S_OK as a sign that files exist.
    room.description.pixelsPerRadianX = 5.0f; // a face of 7 pixels
    CollectingFileSink sink;
    ASSERT_EQ(convertScan(room.description, room.points, vm::utf8ToUtf16(folder + "/small"), *noise, sink, nullptr),
              S_OK);
    EXPECT_TRUE(sink.paths.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ConversionTest, AFaceThatCannotBeWrittenFailsTheScan)
{
    // The room must be fine enough to produce faces, or nothing would be written and the call
    // would succeed. The subfolder does not exist, so creating the first file fails, and no path
    // may reach the sink.
    vm::laserscan::testing::BoxRoomScan room = vm::laserscan::testing::makeBoxRoomScan(120, 40);
    CollectingFileSink sink;
    EXPECT_TRUE(FAILED(
        convertScan(room.description, room.points, vm::utf8ToUtf16(folder + "/missing/room"), *noise, sink, nullptr)));
    EXPECT_TRUE(sink.paths.empty());
}

} // namespace
