/*
 * Checks the constant tables that describe the cameras to the depth kernels, and the sampling
 * pattern uploaded beside them. Slot 0 holds the reference camera and defines the frame; neighbour
 * i goes to slot i + 1, expressed relative to it. The tests upload through the public calls and
 * read the tables back as flat float arrays, so every index below is the slot times the floats per
 * slot, plus the element. Filling the tables with a marker first shows whether a call wrote zeros,
 * values or nothing.
 */
#include "applications/mvs/depthmaps/camera_tables.h"

#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vm {
namespace {

using testing::GpuTest;
using testing::makeImageCamera;

// The length comes from the table itself, so slots that no camera uses are returned as well.
std::vector<float> readTable(cuda::ConstantTable table)
{
    std::vector<float> values(cuda::constantTableBytes(table) / sizeof(float));
    EXPECT_EQ(cuda::kSuccess, cuda::memcpyFromSymbol(values.data(), table, values.size() * sizeof(float), 0));
    return values;
}

// perSlot is the number of floats per camera: 12 for a 3x4 matrix stored by rows, 9 for a 3x3 one,
// 3 for a vector.
struct TableShape {
    cuda::ConstantTable table;
    std::size_t perSlot;
};
const TableShape kTables[] = {
    {cuda::ConstantTable::Projection, 12}, {cuda::ConstantTable::InverseProjection, 12},
    {cuda::ConstantTable::Rotation, 9},    {cuda::ConstantTable::RotationT, 9},
    {cuda::ConstantTable::K, 9},           {cuda::ConstantTable::InverseK, 9},
    {cuda::ConstantTable::Translation, 3}, {cuda::ConstantTable::Centre, 3},
    {cuda::ConstantTable::XAxis, 3},       {cuda::ConstantTable::YAxis, 3},
    {cuda::ConstantTable::ZAxis, 3},       {cuda::ConstantTable::Focal, 1},
    {cuda::ConstantTable::InverseFocal, 1},
};

class CameraTables : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }

    // Fills every table with a marker so that what a call leaves can be told.
    static void poisonTables()
    {
        for (const TableShape& shape : kTables) {
            // 20 slots, the reference and up to 19 neighbours.
            std::vector<float> marker(20 * shape.perSlot, 42.0f);
            ASSERT_EQ(cuda::kSuccess,
                      cuda::memcpyToSymbol(shape.table, marker.data(), marker.size() * sizeof(float), 0));
        }
    }
};

TEST_F(CameraTables, ReferenceAloneSitsInSlotZeroAtTheOrigin)
{
    poisonTables();
    // The reference is its own frame, so its slot must hold an identity rotation and a zero
    // translation.
    const MvsCamera reference = makeImageCamera(640, 480, 0);
    ASSERT_EQ(S_OK, uploadCameraTables(reference, nullptr, 0));
    const Matrix3& k = reference.working.intrinsic;
    const std::vector<float> r = readTable(cuda::ConstantTable::Rotation);
    const std::vector<float> kt = readTable(cuda::ConstantTable::K);
    const std::vector<float> p = readTable(cuda::ConstantTable::Projection);
    const std::vector<float> ip = readTable(cuda::ConstantTable::InverseProjection);
    const std::vector<float> ik = readTable(cuda::ConstantTable::InverseK);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            EXPECT_EQ(row == col ? 1.0f : 0.0f, r[3 * row + col]);
            // Exact comparison works because both sides are the same double narrowed to float.
            EXPECT_EQ(static_cast<float>(k(row, col)), kt[3 * row + col]);
            // Rows are 4 floats long in the projections but 3 in K, hence the two strides.
            EXPECT_EQ(kt[3 * row + col], p[4 * row + col]) << "P = [K | 0]";
            EXPECT_EQ(ik[3 * row + col], ip[4 * row + col]) << "iP = [K^-1 | 0]";
        }
        EXPECT_EQ(0.0f, p[4 * row + 3]);
        EXPECT_EQ(0.0f, ip[4 * row + 3]);
    }
    for (const cuda::ConstantTable table : {cuda::ConstantTable::Translation, cuda::ConstantTable::Centre})
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(0.0f, readTable(table)[i]);
    const std::vector<float> focal = readTable(cuda::ConstantTable::Focal);
    EXPECT_EQ(static_cast<float>(k(0, 0)), focal[0]);
    // The reciprocal is taken of the stored float, not of the double, so it matches exactly.
    EXPECT_EQ(1.0f / focal[0], readTable(cuda::ConstantTable::InverseFocal)[0]);
    // The marker must be gone from the slots after the first: an upload clears what it does not
    // fill, so no camera of an earlier call remains.
    for (const TableShape& shape : kTables) {
        const std::vector<float> values = readTable(shape.table);
        for (std::size_t i = shape.perSlot; i < values.size(); ++i)
            ASSERT_EQ(0.0f, values[i]) << "unused slots are zero";
    }
}

TEST_F(CameraTables, NeighboursAreExpressedInTheReferenceFrame)
{
    const MvsCamera reference = makeImageCamera(640, 480, 0, 0.2);
    MvsCamera neighbours[19];
    // Even neighbours repeat the reference's last argument, 0.2, while odd ones differ: neighbour
    // 1 gets 0.25 and neighbour 3 gets 0.35. With the reference, the 19 neighbours fill all 20
    // slots.
    for (int i = 0; i < 19; ++i)
        neighbours[i] = makeImageCamera(600 + i, 400, i + 1, 0.2 + 0.05 * (i % 2 ? i : 0));
    ASSERT_EQ(S_OK, uploadCameraTables(reference, neighbours, 19));

    // Neighbour 0 has the reference's pose: identity and zero translation.
    const std::vector<float> r = readTable(cuda::ConstantTable::Rotation);
    const std::vector<float> t = readTable(cuda::ConstantTable::Translation);
    // Slot 1 starts at float 9, and i % 4 == 0 picks elements 0, 4 and 8, the diagonal.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(i % 4 == 0 ? 1.0 : 0.0, r[9 + i], 1e-6);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(0.0, t[3 + i], 1e-6);

    // Neighbour 1: a world point seen from the reference frame projects
    // through the slot's P where the world camera puts it.
    const std::vector<float> p = readTable(cuda::ConstantTable::Projection);
    const std::vector<float> c = readTable(cuda::ConstantTable::Centre);
    const std::vector<float> xax = readTable(cuda::ConstantTable::XAxis);
    const std::vector<float> rt = readTable(cuda::ConstantTable::RotationT);
    const PinholeCamera& ref = reference.working;
    const PinholeCamera& cam = neighbours[1].working;
    const Vector3 world = {0.5, -0.25, 1.0};
    Vector3 inRef;
    // Camera coordinates are R x + t. The slot's projection expects the point in the reference
    // frame, while the neighbour's own pose takes it in world coordinates.
    multiplyMatrix3Vector(ref.rotation, world, inRef);
    inRef = {inRef.x + ref.translation.x, inRef.y + ref.translation.y, inRef.z + ref.translation.z};
    Vector3 inCam;
    multiplyMatrix3Vector(cam.rotation, world, inCam);
    inCam = {inCam.x + cam.translation.x, inCam.y + cam.translation.y, inCam.z + cam.translation.z};
    Vector3 pixel;
    multiplyMatrix3Vector(cam.intrinsic, inCam, pixel);
    // Neighbour 1 is in slot 2, so its 12 floats start at 24.
    const float* slot = p.data() + 2 * 12;
    const double h[3] = {slot[0] * inRef.x + slot[1] * inRef.y + slot[2] * inRef.z + slot[3],
                         slot[4] * inRef.x + slot[5] * inRef.y + slot[6] * inRef.z + slot[7],
                         slot[8] * inRef.x + slot[9] * inRef.y + slot[10] * inRef.z + slot[11]};
    // Both results are homogeneous, so they are compared only after dividing by the third
    // component. The tolerance, in pixels, allows for the table's single precision.
    EXPECT_NEAR(pixel.x / pixel.z, h[0] / h[2], 1e-2);
    EXPECT_NEAR(pixel.y / pixel.z, h[1] / h[2], 1e-2);
    // The centre maps to the camera origin; axes are rows of R, RT its transpose.
    const float* centre = c.data() + 2 * 3;
    const float* rot = r.data() + 2 * 9;
    for (int row = 0; row < 3; ++row) {
        // A camera's centre C satisfies R C + t = 0, which ties three separately stored tables
        // together.
        const double z = rot[3 * row] * centre[0] + rot[3 * row + 1] * centre[1] + rot[3 * row + 2] * centre[2] +
                         t[2 * 3 + row];
        EXPECT_NEAR(0.0, z, 1e-4);
        EXPECT_EQ(rot[row], xax[2 * 3 + row]);
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(rot[3 * row + col], rt[2 * 9 + 3 * col + row]);
    }
    const std::vector<float> focal = readTable(cuda::ConstantTable::Focal);
    const std::vector<float> inverse = readTable(cuda::ConstantTable::InverseFocal);
    // Checking all 20 slots works only because every one is filled: an unused slot holds 0 in both
    // tables, and 1 / 0 would not match.
    for (int s = 0; s < 20; ++s)
        EXPECT_EQ(1.0f / focal[s], inverse[s]) << "slot " << s;
}

TEST_F(CameraTables, TwentyCamerasAreTooManyAndNothingIsWritten)
{
    poisonTables();
    const MvsCamera reference = makeImageCamera(640, 480, 0);
    // With the reference this makes 21 cameras, one more than there are slots.
    MvsCamera neighbours[20];
    // Copies of a usable camera, so the count alone can cause the refusal.
    for (MvsCamera& n : neighbours)
        n = reference;
    EXPECT_EQ(kGpuError, uploadCameraTables(reference, neighbours, 20));
    EXPECT_EQ(kGpuError, writeCameraTables(21, nullptr));
    for (const TableShape& shape : kTables)
        EXPECT_EQ(42.0f, readTable(shape.table)[0]);

    // A neighbour that cannot be derived: its failure, nothing written.
    neighbours[3].working.intrinsic(0, 0) = 0.0;
    EXPECT_EQ(E_INVALIDARG, uploadCameraTables(reference, neighbours, 5));
    EXPECT_EQ(42.0f, readTable(cuda::ConstantTable::Projection)[0]);

    // A failing copy: 0x83330000 | error.
    cuda::testing::failNext(cuda::testing::FailPoint::Copy, cuda::kErrorInvalidValue);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorInvalidValue), uploadCameraTables(reference, nullptr, 0));
}

TEST_F(CameraTables, SamplingPatternEntriesAreTheFixedRings)
{
    float entries[kPatternEntries][4];
    buildSamplingPattern(entries);
    // t is 0.05 times the length of the offset: (0, 3) gives 0.15, and (1.0782, 10.947), of length
    // 11, gives 0.55.
    struct Expected {
        int index;
        float dx, dy, t;
    } expected[] = {{0, 0, 1, 0.05f},          {1, 0, 3, 0.15f},          {2, 0.7071f, 0.7071f, 0.05f},
                    {3, 2.1213f, 2.1213f, 0.15f}, {12, -1, 0, 0.05f},      {16, 1.1481f, 2.7716f, 0.15f},
                    {24, 1.0782f, 10.947f, 0.55f}, {25, 1.4703f, 14.9278f, 0.75f},
                    {87, -1.4703f, 14.9278f, 0.75f}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(e.dx, entries[e.index][0]);
        EXPECT_EQ(e.dy, entries[e.index][1]);
        EXPECT_EQ(e.t, entries[e.index][2]);
        EXPECT_EQ(10.0f, entries[e.index][3]);
    }
    for (auto& entry : entries) {
        // -0.0f compares equal to 0.0f, so the comparisons above cannot notice it; the sign bit
        // can.
        EXPECT_FALSE(std::signbit(entry[0]) && entry[0] == 0.0f) << "no negative zero";
        EXPECT_FALSE(std::signbit(entry[1]) && entry[1] == 0.0f);
    }
    // This call also uploads the pattern, which is why the tables are read only afterwards.
    ASSERT_EQ(S_OK, applyTextureDefaults());
    const std::vector<float> table = readTable(cuda::ConstantTable::Pattern);
    EXPECT_EQ(0, std::memcmp(table.data(), entries, sizeof entries));
    // The columns the similarity reads: the same floats, entry by entry.
    const std::vector<float> columns = readTable(cuda::ConstantTable::PatternColumns);
    ASSERT_EQ(columns.size(), 3 * std::size_t(kPatternEntries));
    // Component c of entry e sits at c * kPatternEntries + e; the constant fourth component has no
    // column. Comparing bits also tells 0 from -0.
    for (std::uint32_t e = 0; e < kPatternEntries; ++e)
        for (std::uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(columns[c * kPatternEntries + e]),
                      std::bit_cast<std::uint32_t>(entries[e][c]))
                << "entry " << e << " component " << c;
    // The defaults are set per texture: one interpolates, the other returns single texels at
    // unnormalised coordinates.
    cuda::TextureSettings settings;
    ASSERT_EQ(cuda::kSuccess, cuda::getTextureSettings(cuda::TextureRef::Kernel079, &settings));
    EXPECT_EQ(cuda::FilterMode::Linear, settings.filter);
    ASSERT_EQ(cuda::kSuccess, cuda::getTextureSettings(cuda::TextureRef::Stor14, &settings));
    EXPECT_EQ(cuda::FilterMode::Point, settings.filter);
    EXPECT_FALSE(settings.normalizedCoordinates);
}

} // namespace
} // namespace vm
