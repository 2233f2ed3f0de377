/*
 * Holds loaded thumbnails by image index in one shared map that an IdleReleaseState owns. keep()
 * either touches the state or, when no map is held, creates one and schedules its release, while
 * the other methods look the map up through kept() and cope with its absence. Only keep() calls
 * touch().
 */
#include "applications/ui/imagelist/image_list_thumbnail_cache.h"

#include <utility>

namespace vm {

IdleReleaseScheduler timerIdleScheduler(ITimerHost& timers)
{
    return [&timers](double delaySeconds, std::function<void()> task) {
        // The negated comparison also turns down NaN. The upper limit keeps the millisecond count
        // inside 32 bits: 4.0e6 s gives 4.0e9 ms, below 4294967296.
        if (!task || !(delaySeconds >= 0) || delaySeconds > 4.0e6)
            return E_INVALIDARG;
        (void)timers.startTimer(static_cast<std::uint32_t>(delaySeconds * 1000.0), false, std::move(task));
        return S_OK;
    };
}

ImageListThumbnailCache::ImageListThumbnailCache(IdleReleaseScheduler scheduler, double delaySeconds)
    : scheduler_(std::move(scheduler)), delay_(delaySeconds)
{
}

ImageListThumbnailCache::Map* ImageListThumbnailCache::kept() const
{
    // The state keeps the map alive; it is only released on this thread.
    return static_cast<Map*>(idle_->kept().get());
}

void ImageListThumbnailCache::keep(std::int32_t image, Holder<ILoaderImage> thumbnail)
{
    Map* map = kept();
    if (map) {
        idle_->touch();
    } else {
        auto fresh = std::make_shared<Map>();
        // The plain pointer is taken first because the next call moves `fresh` away.
        map = fresh.get();
        // Without a scheduler the cache is simply kept.
        (void)scheduleIdleRelease(idle_, std::move(fresh), delay_, scheduler_);
    }
    (*map)[image] = std::move(thumbnail);
}

void ImageListThumbnailCache::forget(std::int32_t image)
{
    if (Map* map = kept())
        map->erase(image);
}

bool ImageListThumbnailCache::holds(std::int32_t image) const
{
    const Map* map = kept();
    return map && map->count(image) != 0;
}

std::size_t ImageListThumbnailCache::size() const
{
    const Map* map = kept();
    return map ? map->size() : 0;
}

} // namespace vm
