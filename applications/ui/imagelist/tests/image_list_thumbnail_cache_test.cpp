/*
 * Tests how long ImageListThumbnailCache holds on to thumbnails, with a timer host that moves only
 * when told to. The fake thumbnails count themselves in a counter owned by the test, which shows
 * whether the cache really released them and did not just forget their ids.
 */
#include "applications/ui/imagelist/image_list_thumbnail_cache.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class FakeThumbnail final : public ComObject<FakeThumbnail, ILoaderImage> {
public:
    // Receives the argument given to createObject. It must have run before the object goes,
    // because the destructor counts down through the same pointer.
    HRESULT init(int* alive)
    {
        alive_ = alive;
        ++*alive_;
        return S_OK;
    }
    ~FakeThumbnail() override { --*alive_; }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        *width = 4;
        *height = 3;
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        *pixels = nullptr;
        return E_FAIL;
    }
    // 4 by 3 pixels of four bytes each.
    std::uint64_t getByteSize() override { return 48; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_OK; }

private:
    int* alive_ = nullptr;
};

// Keeps no reference of its own, so `alive` counts just what the caller or the cache still holds.
Holder<ILoaderImage> thumbnail(int& alive)
{
    Holder<ILoaderImage> image;
    EXPECT_EQ((createObject<ILoaderImage, FakeThumbnail>(image.put(), &alive)), S_OK);
    return image;
}

// Has to equal the cache's own delay; the checks one step before and at the deadline depend on it.
constexpr std::uint64_t kDelayMs = 300000;

TEST(ImageListThumbnailCache, LetsItsThumbnailsGoOneDelayAfterTheLastUse)
{
    ManualTimerHost timers;
    int alive = 0;
    ImageListThumbnailCache cache(timerIdleScheduler(timers));
    cache.keep(1, thumbnail(alive));
    cache.keep(2, thumbnail(alive));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.holds(2));
    ASSERT_EQ(timers.activeTimers(), 1u);

    // Used during the delay: kept one delay longer.
    timers.advance(kDelayMs - 1);
    // The third thumbnail created, yet two are alive: replacing an entry releases the old one at
    // once. This is also the use that extends the delay.
    cache.keep(2, thumbnail(alive)); // replaces the one kept before
    EXPECT_EQ(alive, 2);
    // The first deadline passes here. The use one millisecond earlier saves the entries, and a
    // single timer is waiting again.
    timers.advance(1);
    EXPECT_EQ(cache.size(), 2u);
    ASSERT_EQ(timers.activeTimers(), 1u);

    // Unused for a whole delay: every thumbnail goes at once.
    timers.advance(kDelayMs);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.holds(1));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(timers.activeTimers(), 0u);

    // The next thumbnail starts a new cache with its own release.
    cache.keep(3, thumbnail(alive));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(timers.activeTimers(), 1u);
    cache.forget(3);
    EXPECT_EQ(alive, 0);
    // Forgetting an id that was never kept is allowed and does nothing.
    cache.forget(42);
}

TEST(ImageListThumbnailCache, ACacheGoneBeforeItsReleaseLeavesTheTaskHarmless)
{
    ManualTimerHost timers;
    int alive = 0;
    {
        ImageListThumbnailCache cache(timerIdleScheduler(timers));
        cache.keep(1, thumbnail(alive));
    }
    EXPECT_EQ(alive, 0);
    // The scheduled task outlives the cache and still runs once, so it may not depend on the cache
    // being there.
    EXPECT_EQ(timers.advance(kDelayMs), 1u);

    // Without a way to schedule, the thumbnails are simply kept.
    ImageListThumbnailCache unscheduled(nullptr);
    unscheduled.keep(1, thumbnail(alive));
    EXPECT_EQ(unscheduled.size(), 1u);
}

} // namespace
} // namespace vm
