/*
 * Writes small laser scan files to a temporary folder and checks how control point measurements in
 * such a view take depths from the scan. wallGrid makes the scan points; makeCamera stores them in
 * a file, connects the engine's camera to it and builds two control observations, after which a
 * test runs the assignment. The depth table first points into the array held by values, and the
 * assignment may replace it with a longer one. makeCamera relies on the engine that SetUp creates.
 */
#include "applications/alignment/constraints/ground_control.h"

#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/core/base/memory.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/testing/range_file_builders.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kSide = 16;
constexpr float kWallDepth = 4.0f;

// A 16 x 16 scan view whose left half sees a wall at depth 4 (one scan
// point per pixel cell) and whose right half is empty.
testing::Bytes wallGrid(float cell)
{
    std::vector<GridPoint> points(kSide * kSide);
    for (std::uint32_t r = 0; r < kSide; ++r)
        for (std::uint32_t c = 0; c < kSide; ++c) {
            const float u = float(c) + 0.5f, v = float(r) + 0.5f;
            // Dividing by the depth gives the pixel position back: row 3, column 3 holds (14, 14,
            // 4), which projects to (3.5, 3.5). An all-zero point stands for a cell without a
            // measurement.
            points[r * kSide + c] = c < 8 ? GridPoint{u * kWallDepth, v * kWallDepth, kWallDepth} : GridPoint{0, 0, 0};
        }
    PointGridDescription d{};
    d.matrix = Matrix4f::identity();
    d.cellWidth = d.cellHeight = cell;
    d.width = d.height = kSide;
    d.points = points.data();
    Holder<IPointGrid> grid;
    Holder<IStream> stream;
    // The order matters: the grid is written only once both the grid and the stream exist. Any
    // failure yields an empty byte array.
    if (FAILED(createPointGrid(grid.put(), d)) || FAILED(createPagedMemoryStream(stream.put())) ||
        FAILED(grid->writePointGrid(stream.get())))
        return {};
    return testing::streamBytes(stream.get());
}

struct ScanDepthFixture : testing::EngineFixture {
    std::filesystem::path folder;
    SfmEngine* engine = nullptr;
    GroundControlSet control;
    Holder<IFeatureArray> values;
    SfmFeature features[2]{};

    void SetUp() override
    {
        EngineFixture::SetUp();
        // The process id and test name keep tests that run at the same time out of each other's
        // folder.
        folder = std::filesystem::temp_directory_path() /
                 ("vm_scan_depths_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        engine = create(1);
        ASSERT_NE(nullptr, engine);
        std::uint32_t c = 0;
        ASSERT_EQ(S_OK, engine->numberCamera(0, &c));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The camera reads the scan written with the given cell size; its two
    // features have depths 7 and 8; control point 0 is measured at pixel
    // (13.5, 13.5) (nothing there), control point 1 at (3.5, 3.5) (the wall).
    void makeCamera(float cell)
    {
        testing::LaserScanFileSpec spec;
        spec.imageSide = kSide;
        spec.grid = wallGrid(cell);
        const testing::Bytes bytes = testing::buildLaserScanFile(spec);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an input is created for its path.
        std::ofstream(folder / "face.lsp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        SfmCamera& camera = engine->inputs.cameras[0];
        Holder<IImageInput> input;
        ASSERT_EQ(S_OK, (createObject<IImageInput, testing::FakeImageInput>(
                            input.put(), utf8ToUtf16((folder / "face.lsp").string()).c_str())));
        camera.input = input.detach();
        camera.flags |= kCameraLaserScan;
        camera.cameraIndex = 0;
        camera.featureCount = 2;
        camera.features = features;
        ASSERT_EQ(S_OK, createFeatureArray(values.put(), 2, 2, sizeof(float)));
        static_cast<float*>(values->getData())[0] = 7.0f;
        static_cast<float*>(values->getData())[1] = 8.0f;
        // The camera's entry in featureArrays gets a reference of its own, next to the one the
        // fixture's holder keeps. The depth table set below borrows this array's memory.
        values->AddRef();
        camera.featureArrays[2] = values.get();
        camera.workingBlock->depthTable = static_cast<const float*>(values->getData());
        camera.workingBlock->depthCount = 2;

        ASSERT_EQ(S_OK, control.points.reallocateFilled(2, 0));
        ASSERT_EQ(S_OK, control.cameras.reallocateFilled(1, 0));
        auto* obs = static_cast<SfmControlObservation*>(allocateBlock(2 * sizeof(SfmControlObservation)));
        control.cameras[0].items = obs;
        control.cameras[0].count = 2;
        const float pixel[2] = {13.5f, 3.5f};
        for (std::uint32_t k = 0; k < 2; ++k) {
            obs[k] = SfmControlObservation{};
            obs[k].camera = 0;
            // Pixels become fractions of the image side measured from its middle: 13.5 / 16 - 0.5
            // = 0.34375 and 3.5 / 16 - 0.5 = -0.28125.
            obs[k].x = obs[k].y = pixel[k] / float(kSide) - 0.5f;
            obs[k].featureIndex = 2 + k;
            obs[k].controlPoint = &control.points[k];
            control.points[k].observations = &obs[k];
        }
    }
};

// The depth table is indexed by feature number, which is why the measured observation moves
// forward. It becomes number 2 and finds its depth in entry 2, behind the feature depths 7 and 8,
// while the one without a depth becomes number 3, past the end of the three entries.
TEST_F(ScanDepthFixture, MeasurementsOnTheWallTakeItsDepthAndMoveFirst)
{
    makeCamera(1.0f);
    SfmCamera& camera = engine->inputs.cameras[0];
    ASSERT_EQ(S_OK, assignScanDepthsToControlObservations(*engine, camera, control));
    const CameraControlObservations& list = control.cameras[0];
    // The wall measurement moved to the front and is numbered after the features.
    EXPECT_EQ(&control.points[1], list.items[0].controlPoint);
    EXPECT_EQ(2u, list.items[0].featureIndex);
    EXPECT_EQ(&control.points[0], list.items[1].controlPoint);
    EXPECT_EQ(3u, list.items[1].featureIndex);
    // Each control point finds its observation at its new place.
    EXPECT_EQ(&list.items[0], control.points[1].observations);
    // Moving observations within the array makes the old back pointers refer to the wrong entry,
    // so they have to be set again for both control points.
    EXPECT_EQ(&list.items[1], control.points[0].observations);
    EXPECT_EQ(nullptr, list.items[0].next);
    // Feature depths, then the one measured depth.
    ASSERT_EQ(3u, camera.workingBlock->depthCount);
    EXPECT_EQ(7.0f, camera.workingBlock->depthTable[0]);
    EXPECT_EQ(8.0f, camera.workingBlock->depthTable[1]);
    EXPECT_NEAR(kWallDepth, camera.workingBlock->depthTable[2], 1e-4);
    EXPECT_EQ(camera.workingBlock->depthTable, camera.savedBlock->depthTable);

    // A later collection starts again from the scan values.
    restoreScanDepthTables(engine->inputs);
    EXPECT_EQ(2u, camera.workingBlock->depthCount);
    // The pointer itself is compared: the table must again be the scan's own array, not a copy
    // with equal values.
    EXPECT_EQ(static_cast<const float*>(values->getData()), camera.workingBlock->depthTable);
}

// A cell size of zero allows no pixel to be turned into a cell. The call still succeeds, but it
// keeps the order of the observations and the very same depth table.
TEST_F(ScanDepthFixture, BadCellSizesLeaveEverythingAsItWas)
{
    makeCamera(0.0f);
    SfmCamera& camera = engine->inputs.cameras[0];
    const float* before = camera.workingBlock->depthTable;
    ASSERT_EQ(S_OK, assignScanDepthsToControlObservations(*engine, camera, control));
    EXPECT_EQ(before, camera.workingBlock->depthTable);
    EXPECT_EQ(2u, camera.workingBlock->depthCount);
    EXPECT_EQ(&control.points[0], control.cameras[0].items[0].controlPoint);
}

// The file disappears after the input was created, so the failure arises when the assignment needs
// the scan. The table must keep its two feature depths.
TEST_F(ScanDepthFixture, AMissingScanFails)
{
    makeCamera(1.0f);
    std::filesystem::remove(folder / "face.lsp");
    EXPECT_TRUE(FAILED(assignScanDepthsToControlObservations(*engine, engine->inputs.cameras[0], control)));
    EXPECT_EQ(2u, engine->inputs.cameras[0].workingBlock->depthCount);
}

} // namespace
} // namespace vm
