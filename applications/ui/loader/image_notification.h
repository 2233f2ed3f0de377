// The task that reports one loader result on the user-interface thread,
// and the factory of loader entries for a name and position.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/views2d/tile_tables.h"

#include <atomic>
#include <cstdint>

namespace vm {

// The loader's stop flag, shared with the answers it posted so that they
// can see it without keeping the loader alive.
class LoaderStopFlag final : public ComObject<LoaderStopFlag, IUnknown> {
public:
    bool isSet() const { return set_.load(std::memory_order_acquire); }
    void raise() { set_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> set_{false};
};
HRESULT createLoaderStopFlag(LoaderStopFlag** out);

// One result: `onImageFailed` when `result` is negative, else
// `onImageLoaded` with the image and `kind` & 3. Nothing is called once the
// stop flag is raised, so a requester detached at shutdown never hears
// from the loader again.
struct ImageNotificationFields {
    IImageRequester* requester = nullptr;
    ILoaderImage* image = nullptr;
    std::uint32_t cookie = 0;
    std::int32_t level = -1;
    std::int32_t x = -1;
    std::int32_t y = -1;
    std::uint32_t kind = 0;
    HRESULT result = S_OK;
};
// References to the requester, image and flag are added.
HRESULT createImageNotification(ITask** out, const ImageNotificationFields& fields, LoaderStopFlag* stopped);

// A new entry for `name` (kind and status bits in `status`), at the tile
// position (`level`, `x` column, `y` row; -1 each for a whole image), with
// the source's last-write time and its disk-cache key.
HRESULT createLoaderEntryAt(LoaderEntry** out, const char16_t* name, std::uint32_t status, std::int32_t level,
                            std::int32_t x, std::int32_t y, std::uint64_t fileTime);
inline HRESULT createLoaderEntryFor(LoaderEntry** out, const char16_t* name, std::uint32_t status,
                                    std::uint64_t fileTime)
{
    return createLoaderEntryAt(out, name, status, kWholeImage, kWholeImage, kWholeImage, fileTime);
}

} // namespace vm
