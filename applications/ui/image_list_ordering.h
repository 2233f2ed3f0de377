// The image list's background ordering and statistics: the sort task that
// fills the displayed list (by index, name, similarity to a reference
// image, observations or features, optionally limited to the registered or
// unregistered images) and the statistics task that fills one record per
// visible position (registered, tie points shared with the reference, pair
// value).
//
// The list view owns one ImageListOrdering and calls it on the
// user-interface thread: startOrdering and updateStatistics at paint,
// cancelOrdering and cancelStatistics on events, commands and before it
// goes. The tasks touch the ordering from the background thread only
// through the displayed list and the records, both swapped or written under
// the ordering's lock, and through the release of the ordering's reference
// to them. Stopping the busy timer and repainting are posted to the main
// queue, so the window is never touched off the user-interface thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/base/object_model.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vm {

struct IImageInput;

// What a start answers while a sort task runs or after it was posted.
inline constexpr HRESULT kOrderingPending = makeHresult(0x8000000Au);

// The sort types, as the sort commands choose them.
enum ImageSortType : std::uint32_t {
    kSortByIndex = 0,
    kSortByName = 1,
    kSortBySimilarity = 2,
    kSortByObservations = 3,
    kSortUnused = 4,
    kSortByFeatures = 5,
};

// Which images the list keeps.
enum ImageListFilter : std::uint8_t {
    kImageFilterAll = 0,
    kImageFilterRegistered = 1,
    kImageFilterUnregistered = 2,
};

// The view's option bits that choose the filter.
inline constexpr std::uint32_t kImageListRegisteredOnly = 1u << 12;
inline constexpr std::uint32_t kImageListUnregisteredOnly = 1u << 13;
ImageListFilter filterFromOptions(std::uint32_t options);

// The reference's own count in the similarity order, above any real one.
inline constexpr std::uint32_t kReferenceSimilarity = 0x0FFFFFFFu;

// The text order of names: letters A to Z compare as their lower case,
// every other character by its code unit. Negative, 0 or positive.
int nameOrdering(const std::u16string& a, const std::u16string& b);

// Heap sorts of an index list by the keys the indices select (indices at or
// past the key count sort as the smallest key). The numeric one is
// descending and moves the smallest value to the end first, so equal
// values keep no particular order.
void sortIndicesByTextAscending(std::vector<std::uint32_t>& indices, const std::vector<std::u16string>& keys);
void sortIndicesByTextDescending(std::vector<std::uint32_t>& indices, const std::vector<std::u16string>& keys);
void sortIndicesByValue(std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& values);

// A track counts for the orders and the statistics when its flags have bit
// 0 set and bit 2 clear.
inline bool isCountingTrack(std::uint32_t flags) { return (flags & 5u) == 1u; }

// What the tasks read of the project. Its calls may come from the
// background thread; the reference image is asked on the user-interface
// thread only.
class ImageListSource {
public:
    virtual ~ImageListSource() = default;
    virtual std::uint32_t inputCount() = 0;
    virtual HRESULT inputPath(std::uint32_t image, std::u16string* out) = 0;
    virtual HRESULT inputFeatureCount(std::uint32_t image, std::uint32_t* out) = 0;
    // The current component with a reference; null (and S_OK) when none.
    virtual HRESULT currentComponent(IComponentEntry** out) = 0;
    // The single image of the first cursor view, else -1.
    virtual std::int32_t referenceImage() = 0;
};

// The source over the application: the alignment front end's inputs, the
// current component and the first cursor view's image.
class AppImageListSource final : public ImageListSource {
public:
    explicit AppImageListSource(AppServices services) : services_(std::move(services)) {}
    std::uint32_t inputCount() override;
    HRESULT inputPath(std::uint32_t image, std::u16string* out) override;
    HRESULT inputFeatureCount(std::uint32_t image, std::uint32_t* out) override;
    HRESULT currentComponent(IComponentEntry** out) override;
    std::int32_t referenceImage() override;

private:
    HRESULT input(std::uint32_t image, IImageInput** out);
    AppServices services_;
};

// What the ordering asks of the view's window, always on the
// user-interface thread.
class ImageListWindow {
public:
    virtual ~ImageListWindow() = default;
    virtual void startBusyTimer() = 0;
    virtual void stopBusyTimer() = 0;
    virtual void invalidate() = 0;
};

// One record per position of the cached range.
struct ImageStatsRecord {
    std::uint8_t computed = 0;
    std::uint8_t registered = 0;
    std::uint32_t shared = 0;
    std::uint32_t pair = 0;
    std::uint32_t spare = 0;
};

class ImageSortTask;
class ImageStatsTask;
struct TaskControl;

// The ordering and statistics state of one image list view. Made with
// std::make_shared (the tasks' posted repaints hold it weakly, so a view
// that went is not touched); the view calls detachWindow before it goes,
// and the destructor cancels and waits for both tasks.
class ImageListOrdering : public std::enable_shared_from_this<ImageListOrdering> {
public:
    ImageListOrdering(ImageListSource* source, IAppQueues* queues, ImageListWindow* window);
    ~ImageListOrdering();
    ImageListOrdering(const ImageListOrdering&) = delete;
    ImageListOrdering& operator=(const ImageListOrdering&) = delete;

    // What the next ordering uses.
    void setSortType(std::uint32_t type) { sortType_ = type; }
    void setReference(std::uint32_t image) { reference_ = image; }
    void setOptions(std::uint32_t options) { options_ = options; }
    std::uint32_t sortType() const { return sortType_; }
    std::uint32_t reference() const { return reference_; }

    // 0 when already sorted, kOrderingPending while or after posting a sort
    // task; sort type 0 runs at once and answers its result.
    HRESULT startOrdering();
    // Clears the sorted flag; stops a running sort task and waits for it.
    void cancelOrdering();
    bool isSorted() const { return sorted_; }
    bool isSortRunning() const { return runningSort_.load() != nullptr; }
    // Whether the positions' map of the view must be made again; the view
    // clears it when it has.
    bool isPositionMapStale() const { return positionMapStale_; }
    void clearPositionMapStale() { positionMapStale_ = false; }

    // The records of positions first .. end, kept while the cache covers
    // them; a task fills what is missing.
    HRESULT updateStatistics(std::uint32_t first, std::uint32_t end);
    void cancelStatistics();
    bool isStatisticsRunning() const { return runningStats_.load() != nullptr; }

    // The view's lock: hold it while reading the list or the records.
    std::mutex& lock() const { return lock_; }
    const std::vector<std::uint32_t>& displayedListLocked() const { return displayed_; }
    // The record of a position, or null outside the cached range.
    const ImageStatsRecord* statsAtLocked(std::uint32_t position) const;
    std::uint32_t cachedFirstLocked() const { return cachedFirst_; }
    std::uint32_t cachedCountLocked() const { return static_cast<std::uint32_t>(records_.size()); }
    // Copies under the lock.
    std::vector<std::uint32_t> displayedList() const;
    std::vector<ImageStatsRecord> records(std::uint32_t* first) const;

    // The window stops being told anything (the view is going).
    void detachWindow() { window_ = nullptr; }

private:
    friend class ImageSortTask;
    friend class ImageStatsTask;

    // Background side: swaps in a list the task built; writes a record.
    void replaceDisplayedList(std::vector<std::uint32_t> list);
    void writeRecord(std::uint32_t position, const ImageStatsRecord& record);
    bool isRecordComputed(std::uint32_t position) const;
    // Releases the reference to a task exactly once, whoever comes first.
    static void releaseRunning(std::atomic<ITask*>& slot);
    // Takes the running task from its slot, cancels it, waits while it
    // runs and releases it.
    static void stopRunning(std::atomic<ITask*>& slot, struct TaskControl*& control);
    // Posts the end of a task's work to the main queue.
    void postFinished(bool stopBusy);

    ImageListSource* source_;
    IAppQueues* queues_;
    ImageListWindow* window_;
    std::uint32_t sortType_ = kSortByIndex;
    std::uint32_t reference_ = 0xFFFFFFFFu;
    std::uint32_t options_ = 0;
    bool sorted_ = false;
    bool positionMapStale_ = true;

    mutable std::mutex lock_;
    std::vector<std::uint32_t> displayed_;
    std::vector<ImageStatsRecord> records_;
    std::uint32_t cachedFirst_ = 0;
    bool filled_ = false;

    std::atomic<ITask*> runningSort_{nullptr};
    std::atomic<ITask*> runningStats_{nullptr};
    // The cancel and running flags of the tasks above, valid while the
    // ordering holds the task.
    struct TaskControl* sortControl_ = nullptr;
    struct TaskControl* statsControl_ = nullptr;
};

// The filtered image list: all images, or those the component has (or has
// not). Empty when a filter is set and there is no component.
std::vector<std::uint32_t> filterImages(std::uint32_t inputCount, IComponentEntry* entry, ImageListFilter filter);

// Per image, the number of observations of the counting tracks that the
// reference's camera observes (the reference itself: its counting tracks).
// All zero when the reference has no camera.
HRESULT countSharedTracks(IComponentEntry* entry, std::uint32_t reference, std::uint32_t inputCount,
                          std::vector<std::uint32_t>* counts);

// One sort run as the task makes it, on the calling thread. `cancel` is
// read between items; `publish` receives every list that replaces the
// displayed one.
struct SortRequest {
    std::uint32_t type = kSortByIndex;
    std::uint32_t reference = 0xFFFFFFFFu;
    ImageListFilter filter = kImageFilterAll;
    IComponentEntry* component = nullptr;
};
HRESULT runImageSort(const SortRequest& request, ImageListSource& source, const std::atomic<bool>& cancel,
                     const std::function<void(std::vector<std::uint32_t>)>& publish);

} // namespace vm
