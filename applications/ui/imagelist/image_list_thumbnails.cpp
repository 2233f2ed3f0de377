/*
 * Answers the loader's worker threads from a snapshot of visible positions that the list replaces
 * through setVisible(). One mutex guards the snapshot, the callback and the attached flag, and
 * arrivals are passed on with the mutex released.
 */
#include "applications/ui/imagelist/image_list_thumbnails.h"

#include <algorithm>

namespace vm {

HRESULT ImageListThumbnailRequester::init(Arrived arrived)
{
    attach(std::move(arrived));
    return S_OK;
}

void ImageListThumbnailRequester::setVisible(const std::vector<std::int32_t>& order, std::int32_t first,
                                             std::int32_t end)
{
    // Built before the lock is taken, so a worker asking about a request waits only for the move.
    // With order {5, 3, 8} and the range 1 .. 2 it holds 3 -> 1 and 8 -> 2, which leaves image 5
    // obsolete. An image listed twice in the range keeps its later position.
    std::unordered_map<std::int32_t, std::int32_t> positions;
    const auto count = static_cast<std::int32_t>(order.size());
    // The map covers the visible positions and the one at the end.
    for (std::int32_t p = std::max(first, 0); p <= end && p < count; ++p)
        positions[order[static_cast<std::size_t>(p)]] = p;
    std::lock_guard<std::mutex> guard(lock_);
    positions_ = std::move(positions);
    first_ = first;
    end_ = end;
}

void ImageListThumbnailRequester::detach()
{
    std::lock_guard<std::mutex> guard(lock_);
    attached_ = false;
    arrived_ = nullptr;
}

void ImageListThumbnailRequester::attach(Arrived arrived)
{
    std::lock_guard<std::mutex> guard(lock_);
    arrived_ = std::move(arrived);
    // An empty callback counts as detached, so it makes every request obsolete.
    attached_ = static_cast<bool>(arrived_);
}

bool ImageListThumbnailRequester::isImageObsolete(std::int32_t image) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!attached_)
        return true;
    const auto found = positions_.find(image);
    return found == positions_.end() || found->second < first_ || found->second > end_;
}

HRESULT ImageListThumbnailRequester::onImageLoaded(ILoaderImage*, std::uint32_t cookie, std::int32_t, std::int32_t,
                                                   std::int32_t, std::uint32_t)
{
    // A copy is called, so the callback may itself use setVisible() or detach(); both take this
    // non-recursive mutex and would deadlock if it were still held.
    Arrived arrived;
    {
        std::lock_guard<std::mutex> guard(lock_);
        arrived = arrived_;
    }
    // Called on the user-interface thread, outside the lock: the window
    // repaints the tile.
    if (arrived)
        arrived(static_cast<std::int32_t>(cookie));
    return S_OK;
}

bool ImageListThumbnailRequester::isRequestObsolete(std::uint32_t cookie, std::int32_t, std::int32_t, std::int32_t)
{
    return isImageObsolete(static_cast<std::int32_t>(cookie));
}

} // namespace vm
