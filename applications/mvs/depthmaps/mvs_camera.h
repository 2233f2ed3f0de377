// The per-view camera record of the depth maps and the engine: one image, or
// one window of an image, with the camera shifted so that pixel (0, 0) of
// the window is the camera's pixel (0, 0). Records are stored byte for byte
// in the work list, so every field sits at a fixed offset and the padding is
// written as zero by every operation that fills a record.
//
// The fill operations write into a record the caller owns; nothing here is
// shared, so any thread may use them on its own records.
#pragma once

#include "applications/core/math/camera_matrix_block.h"
#include "applications/core/math/pinhole_camera.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// The image's usage record as the images interface gives it: byte 0 marks
// an image that takes part in depth maps, byte 1 one that takes part in
// colouring; the rest is carried unchanged.
using ImageSelectionRecord = CameraUsage;

// A window of an image: the image size, then inclusive bounds inside it.
struct ViewWindow {
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    std::int32_t x0;
    std::int32_t y0;
    std::int32_t x1;
    std::int32_t y1;
};
static_assert(sizeof(ViewWindow) == 24);

inline ViewWindow wholeImageWindow(std::int32_t width, std::int32_t height)
{
    return {width, height, 0, 0, width - 1, height - 1};
}

struct alignas(16) MvsCamera {
    CameraMatrixBlock derived;     // from `working` by invertCameraMatrices
    PinholeCamera working;         // K with the principal point in window pixels, R, t
    CameraDescription source;      // the whole-image camera as received
    ImageSelectionRecord selection;
    ViewWindow window;
    std::uint64_t imageIndex;      // only the low 32 bits are ever set
    std::int32_t windowWidth;      // x1 - x0 + 1
    std::int32_t windowHeight;
    std::uint8_t setUp;            // 1 once filled; 0 in new allocations
    std::uint8_t usable;           // may serve as a neighbour of other views
    std::uint8_t padding0[2];
    std::int32_t inner[4];         // x0, y0, x1, y1 relative to the window origin
    std::uint8_t padding1[4];
};

static_assert(sizeof(PinholeCamera) == 168);
static_assert(sizeof(MvsCamera) == 864 && alignof(MvsCamera) == 16);
static_assert(std::is_trivially_copyable_v<MvsCamera> && std::is_standard_layout_v<MvsCamera>);
static_assert(offsetof(MvsCamera, working) == 352);
static_assert(offsetof(MvsCamera, source) == 520);
static_assert(offsetof(MvsCamera, source) + offsetof(CameraDescription, width) == 776);
static_assert(offsetof(MvsCamera, selection) == 784);
static_assert(offsetof(MvsCamera, window) == 800);
static_assert(offsetof(MvsCamera, imageIndex) == 824);
static_assert(offsetof(MvsCamera, windowWidth) == 832);
static_assert(offsetof(MvsCamera, windowHeight) == 836);
static_assert(offsetof(MvsCamera, setUp) == 840);
static_assert(offsetof(MvsCamera, usable) == 841);
static_assert(offsetof(MvsCamera, padding0) == 842);
static_assert(offsetof(MvsCamera, inner) == 844);
static_assert(offsetof(MvsCamera, padding1) == 860);

// A reference view of the work list: its camera record and its index.
struct alignas(16) WorkItem {
    MvsCamera camera;
    std::uint32_t index;
    std::uint8_t padding[12];
};
static_assert(sizeof(WorkItem) == 880);
static_assert(std::is_trivially_copyable_v<WorkItem> && std::is_standard_layout_v<WorkItem>);
static_assert(offsetof(WorkItem, index) == 864);
static_assert(offsetof(WorkItem, padding) == 868);

// Zeroes the byte between the usage bytes and the weights of a selection
// record, which no field covers; the fields stay as they are.
void clearSelectionPadding(ImageSelectionRecord* selection);
// Zeroes every byte of the record that no field covers: the selection's
// gap and the two padding fields.
void clearStoredPadding(MvsCamera* record);

// Fills `record` for the whole image. Answers invertCameraMatrices' result;
// on its failure the other fields are already written.
HRESULT setupDepthCamera(MvsCamera* record, std::uint32_t imageIndex, const CameraDescription& source,
                         const ImageSelectionRecord& selection, std::uint8_t usable);

// Fills `record` for `window` of the image whose whole-image record is
// `imageCamera`. E_FAIL when the window's image size differs from the image
// camera's; the record is then partly written with its set-up byte 1, and
// callers discard it. The derived block is recomputed only for a window that
// does not start at (0, 0).
HRESULT cropDepthCamera(MvsCamera* record, const ViewWindow& window, const MvsCamera& imageCamera,
                        std::uint8_t usable);

// The window enlarged by `margin` pixels on every side, clamped to the
// image, with the requested window kept as the inner window.
HRESULT cropDepthCameraWindow(MvsCamera* record, std::int32_t margin, const ViewWindow& window,
                              const MvsCamera& imageCamera, std::uint8_t usable);

// Copies the record into the item (set-up byte 1); the item's index is the
// caller's. Padding, the selection's gap included, is written as zero.
void copyToWorkItem(WorkItem* item, const MvsCamera& record);

// Every field of the record (not the padding). Returns `destination`.
MvsCamera* copyMvsCamera(MvsCamera* destination, const MvsCamera& source);
// The derived block alone.
MvsCamera* copyMvsCameraMatrices(MvsCamera* destination, const MvsCamera& source);

// Records that are filled later: zero-filled, so the set-up byte is 0 and
// stored padding is zero. Released with freeMvsCameras. Null on failure or
// an overflowing count.
MvsCamera* allocMvsCameras(std::uint64_t count);
WorkItem* allocWorkItems(std::uint64_t count);
void freeMvsCameras(void* records);

struct MvsCameraArray {
    std::uint64_t capacity = 0;
    std::uint64_t count = 0;
    MvsCamera* records = nullptr;
};

// Capacity max(4, 2 x capacity), the records copied over. E_OUTOFMEMORY
// leaves the array unchanged.
HRESULT growMvsCameraArray(MvsCameraArray* array);
// Grows when full, then copies the record in at the end.
HRESULT appendMvsCamera(MvsCameraArray* array, const MvsCamera& record);
void releaseMvsCameraArray(MvsCameraArray* array);

} // namespace vm
