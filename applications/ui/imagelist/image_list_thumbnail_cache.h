// The loaded thumbnails the image list holds while it shows them, let go
// together once the list has not used them for the idle delay: the first
// thumbnail kept starts the idle release, every later use counts as one,
// and the release task (run by the scheduler when due) drops the whole
// cache when nothing used it since it was scheduled. The next thumbnail
// kept after that starts a new cache. Used on the user-interface thread;
// the scheduler must run the task there too.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/imagelist/idle_release.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace vm {

// Runs idle-release tasks as one-shot timers of `timers` (which outlives
// the tasks it holds).
IdleReleaseScheduler timerIdleScheduler(ITimerHost& timers);

class ImageListThumbnailCache {
public:
    explicit ImageListThumbnailCache(IdleReleaseScheduler scheduler, double delaySeconds = kIdleReleaseDelaySeconds);

    // The scheduler of the next release (the one running keeps its own).
    void setScheduler(IdleReleaseScheduler scheduler) { scheduler_ = std::move(scheduler); }
    // Keeps the thumbnail of `image` (replacing one kept before).
    void keep(std::int32_t image, Holder<ILoaderImage> thumbnail);
    // Lets the thumbnail of `image` go.
    void forget(std::int32_t image);
    bool holds(std::int32_t image) const;
    std::size_t size() const;

private:
    using Map = std::unordered_map<std::int32_t, Holder<ILoaderImage>>;
    Map* kept() const;

    IdleReleaseScheduler scheduler_;
    double delay_ = kIdleReleaseDelaySeconds;
    std::shared_ptr<IdleReleaseState> idle_ = std::make_shared<IdleReleaseState>();
};

} // namespace vm
