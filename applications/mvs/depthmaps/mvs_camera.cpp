/*
 * Builds the per-view camera records, copies them and keeps them in growable arrays. A whole-image
 * record comes first; a window record is derived from it by restarting from its source camera,
 * moving the principal point by the window's origin and inverting the matrices again. The margin
 * variant runs the plain crop on an enlarged window and then narrows the inner bounds. Because
 * records are stored as raw bytes, the fill operations clear the padding, while the field-wise
 * copy leaves the two padding fields of its destination alone and relies on zero-filled
 * allocations.
 */
#include "applications/mvs/depthmaps/mvs_camera.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vm {

namespace {

void clearPadding(MvsCamera* record)
{
    clearSelectionPadding(&record->selection);
    std::memset(record->padding0, 0, sizeof record->padding0);
    std::memset(record->padding1, 0, sizeof record->padding1);
}

void setWindow(MvsCamera* record, const ViewWindow& window)
{
    record->window = window;
    // Bounds are inclusive, hence the + 1: x0 = 10 and x1 = 19 make a width of 10.
    record->windowWidth = window.x1 - window.x0 + 1;
    record->windowHeight = window.y1 - window.y0 + 1;
}

} // namespace

void clearSelectionPadding(ImageSelectionRecord* selection)
{
    // The gap runs from the byte after scanMeshing up to colorsWeight. Its length follows the
    // struct layout, but the start assumes that scanMeshing is one byte wide.
    constexpr std::size_t gap = offsetof(ImageSelectionRecord, scanMeshing) + 1;
    std::memset(reinterpret_cast<std::uint8_t*>(selection) + gap, 0,
                offsetof(ImageSelectionRecord, colorsWeight) - gap);
}

void clearStoredPadding(MvsCamera* record) { clearPadding(record); }

HRESULT setupDepthCamera(MvsCamera* record, std::uint32_t imageIndex, const CameraDescription& source,
                         const ImageSelectionRecord& selection, std::uint8_t usable)
{
    std::memcpy(&record->source, &source, sizeof source);
    // Takes the leading 168 bytes of the description, so the pinhole camera must stay the first
    // part of CameraDescription.
    std::memcpy(&record->working, &source, sizeof record->working);
    std::memcpy(&record->selection, &selection, sizeof(ImageSelectionRecord));
    record->imageIndex = imageIndex;
    record->setUp = 1;
    record->usable = usable;
    // Has to follow the copy of the selection, which brings the caller's gap byte along with the
    // fields.
    clearPadding(record);
    const auto width = static_cast<std::int32_t>(source.width);
    const auto height = static_cast<std::int32_t>(source.height);
    setWindow(record, wholeImageWindow(width, height));
    record->inner[0] = 0;
    record->inner[1] = 0;
    record->inner[2] = width - 1;
    record->inner[3] = height - 1;
    return invertCameraMatrices(record->working, record->derived);
}

HRESULT cropDepthCamera(MvsCamera* record, const ViewWindow& window, const MvsCamera& imageCamera,
                        std::uint8_t usable)
{
    // Read before anything is written: the record may be the image camera.
    const bool sizeDiffers = window.imageWidth != imageCamera.window.imageWidth ||
                             window.imageHeight != imageCamera.window.imageHeight;
    record->setUp = 1;
    record->usable = usable;
    record->source = imageCamera.source;
    std::memcpy(&record->selection, &imageCamera.selection, sizeof(ImageSelectionRecord));
    clearPadding(record);
    record->imageIndex = imageCamera.imageIndex;
    record->derived = imageCamera.derived;
    record->window = window;
    // Restarts from the whole-image camera and not from the image camera's working one, so the
    // shift below counts from the image origin and never adds to an earlier shift.
    std::memcpy(&record->working, &imageCamera.source, sizeof record->working);
    if (sizeDiffers)
        return E_FAIL;
    // A window at the origin keeps the principal point, so the derived block copied above still
    // fits. With x0 = 100, a principal point at 960 moves to 860 and the inverses must be redone.
    if (window.x0 > 0 || window.y0 > 0) {
        record->working.intrinsic(0, 2) -= window.x0;
        record->working.intrinsic(1, 2) -= window.y0;
        VM_RETURN_IF_FAILED(invertCameraMatrices(record->working, record->derived));
    }
    setWindow(record, window);
    record->inner[0] = 0;
    record->inner[1] = 0;
    record->inner[2] = window.x1 - window.x0;
    record->inner[3] = window.y1 - window.y0;
    return S_OK;
}

HRESULT cropDepthCameraWindow(MvsCamera* record, std::int32_t margin, const ViewWindow& window,
                              const MvsCamera& imageCamera, std::uint8_t usable)
{
    // With a margin of 8, x0 = 100 becomes 92 and x0 = 5 is clamped to 0, so the border actually
    // gained can be narrower than the margin.
    ViewWindow enlarged = window;
    enlarged.x0 = std::max(0, window.x0 - margin);
    enlarged.y0 = std::max(0, window.y0 - margin);
    enlarged.x1 = std::min(window.imageWidth - 1, window.x1 + margin);
    enlarged.y1 = std::min(window.imageHeight - 1, window.y1 + margin);
    VM_RETURN_IF_FAILED(cropDepthCamera(record, enlarged, imageCamera, usable));
    // Replaces the inner bounds the crop has just set to the whole enlarged window. In the two
    // cases above, inner[0] becomes 8 and 5.
    record->inner[0] = window.x0 - enlarged.x0;
    record->inner[1] = window.y0 - enlarged.y0;
    record->inner[2] = window.x1 - enlarged.x0;
    record->inner[3] = window.y1 - enlarged.y0;
    return S_OK;
}

void copyToWorkItem(WorkItem* item, const MvsCamera& record)
{
    MvsCamera& camera = item->camera;
    camera.source = record.source;
    std::memcpy(&camera.selection, &record.selection, sizeof(ImageSelectionRecord));
    camera.setUp = 1;
    camera.usable = record.usable;
    camera.imageIndex = record.imageIndex & 0xFFFFFFFFu;
    camera.window = record.window;
    camera.derived = record.derived;
    camera.windowWidth = record.windowWidth;
    camera.windowHeight = record.windowHeight;
    camera.working = record.working;
    std::memcpy(camera.inner, record.inner, sizeof camera.inner);
    // Clears the gap byte that came with the selection; the item's own tail is cleared separately
    // below.
    clearPadding(&camera);
    std::memset(item->padding, 0, sizeof item->padding);
}

MvsCamera* copyMvsCamera(MvsCamera* destination, const MvsCamera& source)
{
    destination->derived = source.derived;
    destination->working = source.working;
    destination->source = source.source;
    std::memcpy(&destination->selection, &source.selection, sizeof(ImageSelectionRecord));
    destination->window = source.window;
    destination->imageIndex = source.imageIndex;
    destination->windowWidth = source.windowWidth;
    destination->windowHeight = source.windowHeight;
    destination->setUp = source.setUp;
    destination->usable = source.usable;
    std::memcpy(destination->inner, source.inner, sizeof destination->inner);
    return destination;
}

MvsCamera* copyMvsCameraMatrices(MvsCamera* destination, const MvsCamera& source)
{
    destination->derived = source.derived;
    return destination;
}

namespace {

void* allocZeroed(std::uint64_t count, std::size_t size)
{
    const std::size_t bytes = saturatingBytes(count, size);
    // A count of 0 still allocates one element, so a null result means failure and not an empty
    // request.
    void* block = allocateBlock(bytes == 0 ? size : bytes);
    if (block)
        std::memset(block, 0, bytes == 0 ? size : bytes);
    return block;
}

} // namespace

MvsCamera* allocMvsCameras(std::uint64_t count)
{
    return static_cast<MvsCamera*>(allocZeroed(count, sizeof(MvsCamera)));
}

WorkItem* allocWorkItems(std::uint64_t count)
{
    return static_cast<WorkItem*>(allocZeroed(count, sizeof(WorkItem)));
}

void freeMvsCameras(void* records) { freeBlock(records); }

HRESULT growMvsCameraArray(MvsCameraArray* array)
{
    // Above half the 64-bit range, doubling the capacity would wrap round to a small number.
    if (array->capacity > (UINT64_MAX >> 1))
        return E_OUTOFMEMORY;
    // An empty array starts at 4 records, then goes to 8, 16 and so on.
    const std::uint64_t capacity = std::max<std::uint64_t>(4, 2 * array->capacity);
    MvsCamera* records = allocMvsCameras(capacity);
    if (!records)
        return E_OUTOFMEMORY;
    for (std::uint64_t i = 0; i < array->count; ++i)
        copyMvsCamera(&records[i], array->records[i]);
    // The old block is freed only after its records have been copied, and the array's fields
    // change last.
    freeMvsCameras(array->records);
    array->records = records;
    array->capacity = capacity;
    return S_OK;
}

HRESULT appendMvsCamera(MvsCameraArray* array, const MvsCamera& record)
{
    if (array->count == array->capacity)
        VM_RETURN_IF_FAILED(growMvsCameraArray(array));
    copyMvsCamera(&array->records[array->count], record);
    ++array->count;
    return S_OK;
}

void releaseMvsCameraArray(MvsCameraArray* array)
{
    // The reset that follows puts the capacity back to 0, so a later append starts again with 4
    // records.
    freeMvsCameras(array->records);
    *array = MvsCameraArray{};
}

} // namespace vm
