/*
 * Fills the constant tables that depth kernels read on the current CUDA device. Cameras become
 * slots expressed in the reference camera's frame, with the reference in slot 0, and the slots are
 * then regrouped into one table per quantity plus a table of pair terms. The sampling pattern and
 * texture settings don't depend on the view and are set separately, once per device, by the
 * preparation call at the end. Camera uploads act on whichever device is current, so the caller
 * selects it beforehand.
 */
#include "applications/mvs/depthmaps/camera_tables.h"

#include "applications/mvs/depthmaps/patch_similarity.h"

#include "applications/core/base/object_model.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

// The 3 x 3 of a block stored as four rows of four.
void rowsOf3(const float* block, float* out)
{
    // The fourth float of each row is skipped: row 1 starts at block[4] but lands at out[3].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = block[4 * r + c];
}

// Rows 0 to 2 of a block stored as four columns of four.
void rowsOfColumns(const float* columns, float* out)
{
    // Transposes while dropping the fourth row, so the element at row 1, column 3 moves from
    // columns[13] to out[7].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = columns[4 * c + r];
}

// One table to upload and where its data sits in a slot. floatsPerSlot is both the length copied
// and the stride, so slots are packed without padding: slot 2 of a 9-float table starts at float
// 18.
struct TableCopy {
    cuda::ConstantTable table;
    std::size_t floatsPerSlot;
    const float* (*field)(const CameraTableSlot&);
};

// The stored copy order.
const TableCopy kTableOrder[] = {
    {cuda::ConstantTable::Projection, 12, [](const CameraTableSlot& s) { return s.projection; }},
    {cuda::ConstantTable::InverseProjection, 12, [](const CameraTableSlot& s) { return s.inverseProjection; }},
    {cuda::ConstantTable::Rotation, 9, [](const CameraTableSlot& s) { return s.rotation; }},
    {cuda::ConstantTable::RotationT, 9, [](const CameraTableSlot& s) { return s.rotationT; }},
    {cuda::ConstantTable::K, 9, [](const CameraTableSlot& s) { return s.intrinsic; }},
    {cuda::ConstantTable::InverseK, 9, [](const CameraTableSlot& s) { return s.inverseIntrinsic; }},
    {cuda::ConstantTable::Translation, 3, [](const CameraTableSlot& s) { return s.translation; }},
    {cuda::ConstantTable::Centre, 3, [](const CameraTableSlot& s) { return s.centre; }},
    {cuda::ConstantTable::XAxis, 3, [](const CameraTableSlot& s) { return s.xAxis; }},
    {cuda::ConstantTable::YAxis, 3, [](const CameraTableSlot& s) { return s.yAxis; }},
    {cuda::ConstantTable::ZAxis, 3, [](const CameraTableSlot& s) { return s.zAxis; }},
    {cuda::ConstantTable::Focal, 1, [](const CameraTableSlot& s) { return &s.focal; }},
    {cuda::ConstantTable::InverseFocal, 1, [](const CameraTableSlot& s) { return &s.inverseFocal; }},
};

} // namespace

// Without a reference the camera itself is the origin, so its own pose is replaced by identity and
// zero while its other parameters stay. Otherwise the pose is made relative to the reference. The
// slot is written only after both fallible calls, so a failure leaves it untouched.
HRESULT buildCameraSlot(const PinholeCamera& camera, const PinholeCamera* reference, CameraTableSlot& slot)
{
    PinholeCamera working = camera;
    if (reference) {
        VM_RETURN_IF_FAILED(relativeCameraPose(*reference, camera, working));
    } else {
        working.rotation = Matrix3::identity();
        working.translation = {0.0, 0.0, 0.0};
    }
    CameraMatrixBlock block;
    VM_RETURN_IF_FAILED(invertCameraMatrices(working, block));
    rowsOf3(block.intrinsic, slot.intrinsic);
    rowsOf3(block.inverseIntrinsic, slot.inverseIntrinsic);
    rowsOf3(block.rotation, slot.rotation);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            slot.rotationT[3 * r + c] = slot.rotation[3 * c + r];
    std::memcpy(slot.translation, block.translation, sizeof slot.translation);
    std::memcpy(slot.centre, block.centre, sizeof slot.centre);
    rowsOfColumns(block.projection, slot.projection);
    rowsOfColumns(block.backProjection, slot.inverseProjection);
    // The axes are the rows of the rotation just stored, so this must follow its copy.
    std::memcpy(slot.xAxis, slot.rotation, sizeof slot.xAxis);
    std::memcpy(slot.yAxis, slot.rotation + 3, sizeof slot.yAxis);
    std::memcpy(slot.zAxis, slot.rotation + 6, sizeof slot.zAxis);
    // Only the first diagonal entry of the intrinsic matrix is used, and it must not be zero
    // because the next line divides by it.
    slot.focal = block.intrinsic[0];
    slot.inverseFocal = 1.0f / slot.focal;
    return S_OK;
}

// Replaces the contents of all camera tables, not just the given slots. Uploads run one after
// another, so a failure partway leaves the earlier tables new and the later ones old.
HRESULT writeCameraTables(std::uint32_t slotCount, const CameraTableSlot* slots)
{
    if (slotCount > kCameraSlots)
        return kGpuError;
    // Sized for the widest entries in kTableOrder, 12 floats per slot; a wider table would need a
    // larger buffer.
    float packed[kCameraSlots * 12];
    for (const TableCopy& copy : kTableOrder) {
        // The buffer is reused and uploaded at full capacity, so without this the unused slots
        // would carry values of the previous table.
        std::memset(packed, 0, sizeof packed);
        for (std::uint32_t k = 0; k < slotCount; ++k)
            std::memcpy(packed + k * copy.floatsPerSlot, copy.field(slots[k]), copy.floatsPerSlot * sizeof(float));
        const std::size_t bytes = kCameraSlots * copy.floatsPerSlot * sizeof(float);
        VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::memcpyToSymbol(copy.table, packed, bytes, 0)));
    }
    // The homography terms of every ordered pair of the written slots, the
    // others zero.
    std::unique_ptr<float[]> pairs(new (std::nothrow) float[kCameraSlots * kCameraSlots * kPairPlaneFloats]());
    if (!pairs)
        return E_OUTOFMEMORY;
    for (std::uint32_t a = 0; a < slotCount; ++a) {
        const CameraTableSlot& sa = slots[a];
        const Vec3f ca{sa.centre[0], sa.centre[1], sa.centre[2]};
        for (std::uint32_t b = 0; b < slotCount; ++b) {
            const CameraTableSlot& sb = slots[b];
            float terms[kPairPlaneFloats];
            // Takes b's rotation with a's transposed one, so (a, b) and (b, a) are separate
            // entries. The row stride is kCameraSlots rather than slotCount, which keeps a pair's
            // position the same however many cameras are loaded.
            pairPlaneTerms(sb.rotation, sa.rotationT, ca, {sb.centre[0], sb.centre[1], sb.centre[2]}, terms);
            std::memcpy(pairs.get() + (kCameraSlots * a + b) * kPairPlaneFloats, terms, sizeof terms);
        }
    }
    return gpuRuntimeResult(cuda::memcpyToSymbol(cuda::ConstantTable::PairPlanes, pairs.get(),
                                                 kCameraSlots * kCameraSlots * kPairPlaneFloats * sizeof(float), 0));
}

HRESULT uploadCameraTables(const MvsCamera& reference, const MvsCamera* neighbours, std::uint32_t neighbourCount)
{
    // The reference takes one slot, so at most kCameraSlots - 1 neighbours fit.
    if (neighbourCount >= kCameraSlots)
        return kGpuError;
    if (neighbourCount > 0 && !neighbours)
        return E_POINTER;
    std::unique_ptr<CameraTableSlot[]> slots(new (std::nothrow) CameraTableSlot[neighbourCount + 1]);
    if (!slots)
        return E_OUTOFMEMORY;
    // Neighbour k goes to slot k + 1. Each is related to the original reference pose, not to slot
    // 0, whose pose is already identity.
    VM_RETURN_IF_FAILED(buildCameraSlot(reference.working, nullptr, slots[0]));
    for (std::uint32_t k = 0; k < neighbourCount; ++k)
        VM_RETURN_IF_FAILED(buildCameraSlot(neighbours[k].working, &reference.working, slots[k + 1]));
    return writeCameraTables(neighbourCount + 1, slots.get());
}

// Loads just two slots, the reference in 0 and the other camera in 1. The remaining slots become
// zero, so neighbours from an earlier upload are gone afterwards.
HRESULT uploadCameraPairTables(const PinholeCamera& reference, const PinholeCamera& other)
{
    CameraTableSlot slots[2];
    VM_RETURN_IF_FAILED(buildCameraSlot(reference, nullptr, slots[0]));
    VM_RETURN_IF_FAILED(buildCameraSlot(other, &reference, slots[1]));
    return writeCameraTables(2, slots);
}

HRESULT uploadCameraPairTables(const MvsCamera& reference, const MvsCamera& other)
{
    return uploadCameraPairTables(reference.working, other.working);
}

// Writes 88 entries of x, y, 0.05 times the radius, and 10. Entries 0 to 15 alternate radii 1 and
// 3 in eight directions, 16 to 23 put radius 3 halfway between those, and 24 to 87 alternate radii
// 11 and 15 in 32 directions. Angles start near 90 degrees and decrease, so entry 0 is (0, 1,
// 0.05, 10).
void buildSamplingPattern(float (&entries)[kPatternEntries][4])
{
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    const auto set = [&](std::uint32_t index, double r, double thetaDegrees) {
        const double theta = thetaDegrees * kDegree;
        // Four decimals first, then the nearest float; +0.0 keeps no -0.
        entries[index][0] = static_cast<float>(std::round(r * std::cos(theta) * 1e4) / 1e4 + 0.0);
        // Entry 12 lies at -180 degrees, where the sine is a tiny negative number that rounds to
        // -0 and is stored as +0.
        entries[index][1] = static_cast<float>(std::round(r * std::sin(theta) * 1e4) / 1e4 + 0.0);
        entries[index][2] = static_cast<float>(0.05 * r);
        entries[index][3] = 10.0f;
    };
    for (std::uint32_t j = 0; j < 8; ++j) {
        const double theta = 90.0 - 45.0 * j;
        set(2 * j, 1.0, theta);
        set(2 * j + 1, 3.0, theta);
    }
    for (std::uint32_t j = 0; j < 8; ++j)
        set(16 + j, 3.0, 67.5 - 45.0 * j);
    for (std::uint32_t j = 0; j < 32; ++j) {
        const double theta = 84.375 - 11.25 * j;
        set(24 + 2 * j, 11.0, theta);
        set(25 + 2 * j, 15.0, theta);
    }
}

// Uploads the pattern in two layouts, one row per entry and one array per component. The second
// leaves out the fourth component, which is the same for every entry.
HRESULT uploadSamplingPattern()
{
    float entries[kPatternEntries][4];
    buildSamplingPattern(entries);
    float columns[3][kPatternEntries];
    for (std::uint32_t e = 0; e < kPatternEntries; ++e)
        for (int c = 0; c < 3; ++c)
            columns[c][e] = entries[e][c];
    const HRESULT hr =
        gpuRuntimeResult(cuda::memcpyToSymbol(cuda::ConstantTable::Pattern, entries, sizeof entries, 0));
    if (FAILED(hr))
        return hr;
    return gpuRuntimeResult(cuda::memcpyToSymbol(cuda::ConstantTable::PatternColumns, columns, sizeof columns, 0));
}

// Acts on the current device only. Coordinates are set in texels; five references interpolate
// linearly and the others read the nearest texel.
HRESULT applyTextureDefaults()
{
    for (int ref = 0; ref < static_cast<int>(cuda::TextureRef::Count); ++ref) {
        const auto texture = static_cast<cuda::TextureRef>(ref);
        cuda::TextureSettings settings;
        settings.normalizedCoordinates = false;
        const bool linear = texture == cuda::TextureRef::Stor01 || texture == cuda::TextureRef::Stor03 ||
                            texture == cuda::TextureRef::Stor05 || texture == cuda::TextureRef::Kernel079 ||
                            texture == cuda::TextureRef::Kernel080;
        settings.filter = linear ? cuda::FilterMode::Linear : cuda::FilterMode::Point;
        (void)cuda::setTextureSettings(texture, settings);
    }
    return uploadSamplingPattern();
}

HRESULT resetTextureState(IProgressReportCallback* progress)
{
    const Holder<IProgressReportCallback> held(progress);
    std::unique_ptr<CudaDeviceReport> report(new (std::nothrow) CudaDeviceReport);
    if (!report)
        return E_OUTOFMEMORY;
    std::uint32_t devices[64];
    std::uint32_t count = 0;
    enumerateCudaDevices(report.get(), devices, &count, 64);
    // Enumeration reports failure through the report, so it is checked before the device list is
    // used.
    VM_RETURN_IF_FAILED(gpuReportResult(*report));
    // Selecting a device makes it current, so on success the last one enumerated stays current and
    // callers wanting another must select it again.
    for (std::uint32_t i = 0; i < count; ++i) {
        VM_RETURN_IF_FAILED(setCudaDevice(static_cast<int>(devices[i])));
        VM_RETURN_IF_FAILED(applyTextureDefaults());
    }
    return S_OK;
}

// The reset comes first so that the texture settings and pattern are written to devices already
// reset.
HRESULT prepareGpuDevices()
{
    VM_RETURN_IF_FAILED(resetGpuDevices());
    return resetTextureState(nullptr);
}

} // namespace vm
