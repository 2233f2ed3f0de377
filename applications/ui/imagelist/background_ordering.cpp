/*
 * Turns the list model's polling into calls on a shared ImageListOrdering. The model repeats
 * order() until it stops getting the pending code: the first call configures and starts the sort,
 * later ones collect it. Records come from statistics(), which copies what is there for a range of
 * positions and reports pending while more are being computed. The one state kept here is whether
 * a sort is awaited; lists and records stay in the shared object.
 */
#include "applications/ui/imagelist/background_ordering.h"

#include <utility>

namespace vm {

namespace {

class BackgroundOrdering final : public IImageListOrdering {
public:
    explicit BackgroundOrdering(std::shared_ptr<ImageListOrdering> ordering) : ordering_(std::move(ordering)) {}
    ~BackgroundOrdering() override
    {
        // The shared object can outlive this one, so both tasks are cancelled here and not left to
        // its own destruction.
        if (ordering_) {
            ordering_->cancelOrdering();
            ordering_->cancelStatistics();
        }
    }

    HRESULT order(const ImageListOrderRequest& request, std::vector<std::int32_t>* out) override
    {
        if (!out)
            return E_POINTER;
        if (!ordering_)
            return E_UNEXPECTED;
        // A new request starts over; the one in flight is only collected.
        if (!awaiting_) {
            // The old run is cancelled before the sort type, reference and options change. While a
            // result is awaited this block is skipped, so a different request passed then has no
            // effect until the sort ends or cancelOrdering() is called.
            ordering_->cancelOrdering();
            ordering_->setSortType(static_cast<std::uint32_t>(request.sortType));
            ordering_->setReference(static_cast<std::uint32_t>(request.reference));
            ordering_->setOptions(request.options);
        }
        // The same call starts a sort and, on later polls, fetches its outcome.
        const HRESULT hr = ordering_->startOrdering();
        awaiting_ = hr == kOrderingPending;
        if (awaiting_)
            return kImageListPending;
        // Reached for every outcome but pending, failures included, so `out` is replaced even
        // then; a pending answer leaves it untouched.
        const std::vector<std::uint32_t> list = ordering_->displayedList();
        out->assign(list.begin(), list.end());
        return hr;
    }

    HRESULT statistics(const std::vector<std::int32_t>& order, std::int32_t, std::int32_t first, std::int32_t end,
                       std::vector<ImageListStat>* out) override
    {
        if (!out)
            return E_POINTER;
        // Cleared before the other checks, so a failing call hands back no old records.
        out->clear();
        if (!ordering_)
            return E_UNEXPECTED;
        if (first < 0 || end < first)
            return E_INVALIDARG;
        const HRESULT hr = ordering_->updateStatistics(static_cast<std::uint32_t>(first),
                                                       static_cast<std::uint32_t>(end));
        if (FAILED(hr))
            return hr;
        {
            // The records are read through pointers into the shared object, so the lock is held
            // until their fields are copied.
            std::lock_guard<std::mutex> guard(ordering_->lock());
            for (std::int32_t p = first; p < end; ++p) {
                const ImageStatsRecord* record = ordering_->statsAtLocked(static_cast<std::uint32_t>(p));
                // A position without a record is skipped: `out` can be shorter than end - first,
                // and callers must go by stat.position, not by index.
                if (!record)
                    continue;
                ImageListStat stat;
                stat.position = p;
                // The position may lie past the caller's order: with 3 entries, position 5 gets
                // image -1.
                stat.image = static_cast<std::size_t>(p) < order.size() ? order[static_cast<std::size_t>(p)] : -1;
                stat.computed = record->computed != 0;
                stat.registered = record->registered;
                stat.shared = record->shared;
                stat.pair = record->pair;
                out->push_back(stat);
            }
        }
        return ordering_->isStatisticsRunning() ? kImageListPending : S_OK;
    }

    void cancelOrdering() override
    {
        // Without this the next order() would take itself for a poll and skip passing on its new
        // settings.
        awaiting_ = false;
        if (ordering_)
            ordering_->cancelOrdering();
    }
    void cancelStatistics() override
    {
        if (ordering_)
            ordering_->cancelStatistics();
    }

private:
    std::shared_ptr<ImageListOrdering> ordering_;
    bool awaiting_ = false;
};

} // namespace

std::unique_ptr<IImageListOrdering> makeBackgroundImageListOrdering(std::shared_ptr<ImageListOrdering> ordering)
{
    return std::make_unique<BackgroundOrdering>(std::move(ordering));
}

} // namespace vm
