// The camera slots of a device: every camera a per-image pass needs sits in
// one slot (0 the reference, 1 onward its neighbours) of the constant tables
// of the current device, expressed in the reference camera's frame, and the
// kernels refer to cameras by slot alone. Also the fixed sampling pattern of
// the patch similarity and the sampling defaults of the texture references.
//
// Constant memory belongs to the current device; each device is written by
// the thread that drives it, with no kernel of that device running.
#pragma once

#include "applications/core/math/pinhole_camera.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kCameraSlots = 20;
inline constexpr std::uint32_t kPatternEntries = 88;

// The single-precision values of one slot, each table's share row-major.
struct CameraTableSlot {
    float projection[12];        // P = K [R | t], rows 0 to 2
    float inverseProjection[12]; // [(K R)^-1 | C], rows 0 to 2
    float rotation[9];
    float rotationT[9];
    float intrinsic[9];
    float inverseIntrinsic[9];
    float translation[3];
    float centre[3];
    float xAxis[3]; // rows of R
    float yAxis[3];
    float zAxis[3];
    float focal;        // K00
    float inverseFocal; // 1 / K00 in single precision
};

// The slot of `camera`: the reference itself (no `reference`) gets R = I and
// t = 0, any other camera its pose relative to the reference. Fails as the
// derivation fails, `slot` then unspecified.
HRESULT buildCameraSlot(const PinholeCamera& camera, const PinholeCamera* reference, CameraTableSlot& slot);

// Packs all 20 slots of every table (unused ones zero) and copies the 13
// tables in the stored order; the first failing copy ends it as
// 0x83330000 | error, earlier tables kept. More than 20 slots: kGpuError,
// nothing written.
HRESULT writeCameraTables(std::uint32_t slotCount, const CameraTableSlot* slots);

// Slot 0 the reference, slots 1..n the neighbours in order (their working
// cameras). More than 19 neighbours: kGpuError before anything is derived
// or written.
HRESULT uploadCameraTables(const MvsCamera& reference, const MvsCamera* neighbours, std::uint32_t neighbourCount);
// Slot 0 the reference, slot 1 the other camera.
HRESULT uploadCameraPairTables(const PinholeCamera& reference, const PinholeCamera& other);
HRESULT uploadCameraPairTables(const MvsCamera& reference, const MvsCamera& other);

// The 88 entries (dx, dy, t, w) of the sampling pattern; the upload also
// writes their first three components as columns (PatternColumns).
void buildSamplingPattern(float (&entries)[kPatternEntries][4]);
HRESULT uploadSamplingPattern();

// Resets the sampling settings of the ten texture references (unnormalised
// coordinates, clamped; linear for the normalising ones, point for the
// others), then uploads the sampling pattern and answers that result.
HRESULT applyTextureDefaults();

// For every usable device (at most 64): make it current and apply the
// texture defaults; the first failure ends it. The sink is held throughout.
HRESULT resetTextureState(IProgressReportCallback* progress);

// The devices reset, then their texture state; the first failure.
HRESULT prepareGpuDevices();

} // namespace vm
