/*
 * Keeps the work list of a depth-map stage: a camera per image, the work items cut from the
 * images, and the neighbour cameras of the items. The records lie in flat blocks that refer to one
 * another by index. A list comes from a stream (load) or from a caller's arrays (fill); both end
 * in validate, and the lookups subscript the blocks on the strength of its checks. After that the
 * blocks stay unchanged, save writes them in the order load reads them, and selectNeighbourImages
 * combines them with the disk cache. The free functions build the stage parameters from a quality,
 * create lists and append lines to the log.
 */
#include "applications/mvs/depthmaps/depth_map_work_list.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/overlap_tests.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "platform/file_system.h"
#include "platform/private_append.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

namespace vm {

namespace {

// The stored header is eight bytes: these four, then the version as a 32-bit number.
constexpr std::uint8_t kMagic[4] = {'R', 'P', 'M', 0};
// load accepts exactly this number. The records are stored as their raw memory, so a change to the
// size or field order of a stored struct changes the format as well.
constexpr std::uint32_t kVersion = 6;
// Arrays go through the stream in pieces because a stream call takes a 32-bit byte count; with
// 65536 elements a piece fits as long as a record is smaller than 65536 bytes.
constexpr std::uint64_t kChunkElements = 65536;

// The bounds a stored list must keep so that no stage allocates without
// bound or runs for ever on a damaged count.
constexpr std::int32_t kMaxFilterNeighbours = 1000;
// Bounds the iteration count and the random step count alike; zero is valid for both.
constexpr std::int32_t kMaxStageCount = 100;

// A zero-filled block of records with its count.
template <class T>
class RecordBlock {
public:
    RecordBlock() = default;
    // The block owns its memory through a plain pointer, so a copy would free it a second time.
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;
    ~RecordBlock() { freeBlock(data_); }

    // Drops the old contents first, so a failed call leaves an empty block with count 0 and no
    // stale pointer. The zero fill matters to callers: buildImageIndex counts up from it and
    // selectNeighbourImages reads it as "not taken".
    HRESULT allocate(std::uint64_t count)
    {
        freeBlock(data_);
        data_ = nullptr;
        count_ = 0;
        const std::size_t bytes = saturatingBytes(count, sizeof(T));
        if (bytes == SIZE_MAX)
            return E_OUTOFMEMORY;
        // A count of 0 still allocates one byte, so null from allocateBlock can mean failure alone
        // and data() is not null after success.
        void* block = allocateBlock(bytes == 0 ? 1 : bytes);
        if (!block)
            return E_OUTOFMEMORY;
        std::memset(block, 0, bytes);
        data_ = static_cast<T*>(block);
        count_ = count;
        return S_OK;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    std::uint64_t count() const { return count_; }
    // No bounds check here: callers compare with count() first or rely on validate.
    T& operator[](std::uint64_t i) { return data_[i]; }
    const T& operator[](std::uint64_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::uint64_t count_ = 0;
};

// A stream may report success and still deliver fewer bytes, for instance at its end, so the byte
// count is compared as well and a short read becomes E_FAIL.
HRESULT readExactly(IStream* stream, void* buffer, std::uint32_t size)
{
    std::uint32_t read = 0;
    const HRESULT hr = stream->Read(buffer, size, &read);
    if (FAILED(hr))
        return hr;
    return read == size ? S_OK : E_FAIL;
}

// The counterpart of readExactly: a partial write reported as success becomes E_FAIL.
HRESULT writeExactly(IStream* stream, const void* buffer, std::uint32_t size)
{
    std::uint32_t written = 0;
    const HRESULT hr = stream->Write(buffer, size, &written);
    if (FAILED(hr))
        return hr;
    return written == size ? S_OK : E_FAIL;
}

// Reads a 64-bit element count followed by the raw elements, the layout of writeArray and
// writeRecords.
template <class T>
HRESULT readArray(IStream* stream, std::uint64_t streamSize, RecordBlock<T>& out)
{
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(readExactly(stream, &count, sizeof count));
    // Tested before allocating, so a damaged count cannot ask for more memory than the whole
    // stream holds: with 4-byte elements a stream of 1000 bytes admits at most 250. The division
    // comes first because the product could wrap. The limit is the full stream size, not what is
    // left of it; a shorter remainder shows up as a short read.
    if (count > UINT64_MAX / sizeof(T) || count * sizeof(T) > streamSize)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(out.allocate(count));
    for (std::uint64_t done = 0; done < count;) {
        // The last piece takes what is left: 70000 elements are read as 65536 and then 4464.
        const std::uint64_t chunk = std::min(kChunkElements, count - done);
        VM_RETURN_IF_FAILED(readExactly(stream, out.data() + done, static_cast<std::uint32_t>(chunk * sizeof(T))));
        done += chunk;
    }
    return S_OK;
}

// Writes straight from the block's memory, which is why the element type may have no padding:
// padding bytes would carry arbitrary memory into the stream.
template <class T>
HRESULT writeArray(IStream* stream, const RecordBlock<T>& array)
{
    static_assert(std::has_unique_object_representations_v<T>, "records with padding go through writeRecords");
    const std::uint64_t count = array.count();
    VM_RETURN_IF_FAILED(writeExactly(stream, &count, sizeof count));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t chunk = std::min(kChunkElements, count - done);
        VM_RETURN_IF_FAILED(writeExactly(stream, array.data() + done, static_cast<std::uint32_t>(chunk * sizeof(T))));
        done += chunk;
    }
    return S_OK;
}

// Overloads picked by record type in writeRecords; a work item has the padding inside its camera
// and its own padding member to clear.
void clearRecordPadding(MvsCamera& record) { clearStoredPadding(&record); }
void clearRecordPadding(WorkItem& item)
{
    clearStoredPadding(&item.camera);
    std::memset(item.padding, 0, sizeof item.padding);
}

// Camera records and work items as writeArray stores them, each written
// from a copy whose padding is zero: the stored bytes never depend on what
// the records' memory held before they were filled.
template <class T>
HRESULT writeRecords(IStream* stream, const RecordBlock<T>& array)
{
    // Limits the scratch copy to 64 records whatever the size of the array: 150 records go out as
    // 64, 64 and 22.
    constexpr std::uint64_t kCopied = 64;
    const std::uint64_t count = array.count();
    VM_RETURN_IF_FAILED(writeExactly(stream, &count, sizeof count));
    RecordBlock<T> copies;
    // An empty array needs no scratch block; its stored form is the count alone.
    if (count)
        VM_RETURN_IF_FAILED(copies.allocate(std::min(kCopied, count)));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t chunk = std::min(kCopied, count - done);
        // memcpy brings the padding along, and the loop below then zeroes it in the copy, so
        // saving leaves the list itself untouched.
        std::memcpy(static_cast<void*>(copies.data()), array.data() + done, chunk * sizeof(T));
        for (std::uint64_t i = 0; i < chunk; ++i)
            clearRecordPadding(copies[i]);
        VM_RETURN_IF_FAILED(writeExactly(stream, copies.data(), static_cast<std::uint32_t>(chunk * sizeof(T))));
        done += chunk;
    }
    return S_OK;
}

bool rangeInside(std::uint64_t first, std::uint64_t count, std::uint64_t size)
{
    // An empty range may start right at the end: first 10 with count 0 passes for a size of 10,
    // while first 10 with count 1 does not.
    return first + count <= size; // both below 2^32: no wrap in 64 bits
}

// The window lies inside a positive image size, its width and height agree
// with it, and the inner window lies inside it.
bool windowIsSound(const MvsCamera& camera)
{
    const ViewWindow& w = camera.window;
    if (w.imageWidth <= 0 || w.imageHeight <= 0)
        return false;
    // Both corners belong to the window, so x1 and y1 must stay below the image size, and a window
    // of one pixel has x0 equal to x1.
    if (w.x0 < 0 || w.y0 < 0 || w.x0 > w.x1 || w.y0 > w.y1 || w.x1 >= w.imageWidth || w.y1 >= w.imageHeight)
        return false;
    // The +1 follows from the inclusive corners: x0 = 100 and x1 = 149 give a width of 50.
    const std::int64_t width = static_cast<std::int64_t>(w.x1) - w.x0 + 1;
    const std::int64_t height = static_cast<std::int64_t>(w.y1) - w.y0 + 1;
    if (camera.windowWidth != width || camera.windowHeight != height)
        return false;
    // The inner window is given relative to the window's own corner, as left, top, right, bottom,
    // also inclusive. For a window from x = 100 to 149 its right edge may be at most 49.
    const std::int32_t* inner = camera.inner;
    return inner[0] >= 0 && inner[1] >= 0 && inner[0] <= inner[2] && inner[1] <= inner[3] && inner[2] < width &&
           inner[3] < height;
}

// The index check lets imageIndex serve as a subscript into the per-image blocks. With the limit
// on the image count in validate it also makes the casts of imageIndex to 32 bits lossless.
bool cameraIsSound(const MvsCamera& camera, std::uint64_t imageCount)
{
    return camera.imageIndex < imageCount && windowIsSound(camera);
}

// Flattens a camera into a table entry. The derived projection is stored column by column and the
// entry by row and column, so projection[1][2] comes from element 4 * 2 + 1 = 9.
void fillEntry(const MvsCamera& camera, CameraTableEntry* entry)
{
    entry->imageIndex = static_cast<std::uint32_t>(camera.imageIndex);
    entry->imageWidth = camera.window.imageWidth;
    entry->imageHeight = camera.window.imageHeight;
    entry->x0 = camera.window.x0;
    entry->y0 = camera.window.y0;
    entry->x1 = camera.window.x1;
    entry->y1 = camera.window.y1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            entry->projection[r][c] = camera.derived.projection[4 * c + r];
}

// The corners stay inclusive and in image pixels, so two such rectangles compare meaningfully when
// both cameras belong to the same image.
IntRect rectOf(const MvsCamera& camera)
{
    return {camera.window.x0, camera.window.y0, camera.window.x1, camera.window.y1};
}

// One lock for the whole process, shared by all lists and by direct callers of appendMvsLogIn. As
// a local static it is built on first use, which the language makes safe between threads.
std::mutex& mvsLogLock()
{
    static std::mutex lock;
    return lock;
}

// Pointers returned by the getters lead into the list's own blocks and parameters, so they hold
// only while the caller keeps the list alive. load and fill are not part of the interface; the
// creating functions call them once, before handing the list out.
class DepthMapWorkList final : public ComObject<DepthMapWorkList, IDepthMapWorkList> {
public:
    HRESULT init(IFileDiskCache* cache, IProgressReportCallback* progress)
    {
        cache_ = Holder<IFileDiskCache>(cache);
        progress_ = Holder<IProgressReportCallback>(progress);
        // Gives the parameters defined values until load or fill replaces them.
        params_ = makeDepthMapParams(DepthMapParamsInput{});
        return S_OK;
    }

    // A failure part way leaves the blocks partly filled; loadDepthMapWorkList then drops the
    // object, so no caller sees it.
    HRESULT load(IStream* stream)
    {
        std::uint8_t header[8];
        VM_RETURN_IF_FAILED(readExactly(stream, header, sizeof header));
        std::uint32_t version = 0;
        // Copied out rather than read through a cast pointer, since the byte array need not be
        // aligned for a 32-bit number.
        std::memcpy(&version, header + 4, sizeof version);
        if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || version != kVersion)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readExactly(stream, &params_, sizeof params_));
        // The total size is needed before the first array, as readArray measures each stored count
        // against it.
        STATSTG stat{};
        VM_RETURN_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
        const std::uint64_t size = stat.cbSize;
        // The order of the six arrays is the file format and must match save.
        VM_RETURN_IF_FAILED(readArray(stream, size, imageCameras_));
        VM_RETURN_IF_FAILED(readArray(stream, size, items_));
        VM_RETURN_IF_FAILED(readArray(stream, size, neighbourCameras_));
        VM_RETURN_IF_FAILED(readArray(stream, size, itemNeighbours_));
        VM_RETURN_IF_FAILED(readArray(stream, size, itemsByImage_));
        VM_RETURN_IF_FAILED(readArray(stream, size, imageItems_));
        // The image index comes from the stream here and is not rebuilt, so its ranges and entries
        // are checked like the other data.
        return validate();
    }

    // Copies the caller's arrays, builds the image index and validates the result.
    HRESULT fill(const DepthMapWorkListParts& parts)
    {
        params_ = parts.params;
        if ((parts.imageCount && !parts.imageCameras) || (parts.itemCount && (!parts.items || !parts.itemNeighbours)) ||
            (parts.neighbourCount && !parts.neighbourCameras))
            return E_INVALIDARG;
        // Item, image and neighbour indices are 32-bit throughout, and so is the running sum in
        // buildImageIndex.
        if (parts.imageCount > UINT32_MAX || parts.itemCount > UINT32_MAX || parts.neighbourCount > UINT32_MAX)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(imageCameras_.allocate(parts.imageCount));
        VM_RETURN_IF_FAILED(items_.allocate(parts.itemCount));
        VM_RETURN_IF_FAILED(neighbourCameras_.allocate(parts.neighbourCount));
        VM_RETURN_IF_FAILED(itemNeighbours_.allocate(parts.itemCount));
        for (std::uint64_t i = 0; i < parts.imageCount; ++i)
            imageCameras_[i] = parts.imageCameras[i];
        for (std::uint64_t i = 0; i < parts.itemCount; ++i) {
            items_[i] = parts.items[i];
            // An item's index is its position in the list, whatever the caller had put there.
            items_[i].index = static_cast<std::uint32_t>(i);
            itemNeighbours_[i] = parts.itemNeighbours[i];
        }
        for (std::uint64_t i = 0; i < parts.neighbourCount; ++i)
            neighbourCameras_[i] = parts.neighbourCameras[i];
        // Must come before buildImageIndex, which uses imageIndex as a subscript unchecked;
        // validate would be too late.
        for (std::uint64_t i = 0; i < parts.itemCount; ++i)
            if (items_[i].camera.imageIndex >= parts.imageCount)
                return E_INVALIDARG;
        VM_RETURN_IF_FAILED(buildImageIndex());
        return validate();
    }

    // Items counted per image, prefix sums as `first`, then the item indices
    // placed in item order.
    HRESULT buildImageIndex()
    {
        VM_RETURN_IF_FAILED(imageItems_.allocate(imageCameras_.count()));
        VM_RETURN_IF_FAILED(itemsByImage_.allocate(items_.count()));
        // First pass: count the items of each image. For items on images 1, 0, 1 the counts become
        // 1 and 2.
        for (std::uint64_t i = 0; i < items_.count(); ++i)
            ++imageItems_[items_[i].camera.imageIndex].count;
        std::uint32_t first = 0;
        for (std::uint64_t k = 0; k < imageItems_.count(); ++k) {
            // In that example the images start at 0 and 1. The count goes back to zero because the
            // next pass uses it as the write position within the range.
            imageItems_[k].first = first;
            first += imageItems_[k].count;
            imageItems_[k].count = 0;
        }
        for (std::uint64_t i = 0; i < items_.count(); ++i) {
            ImageItemRange& range = imageItems_[items_[i].camera.imageIndex];
            // Placing items in order keeps each image's group ascending: the example ends as 1, 0,
            // 2, image 0 owning the first entry and image 1 the other two. The counts are then
            // back at their full values.
            itemsByImage_[range.first + range.count++] = static_cast<std::uint32_t>(i);
        }
        return S_OK;
    }

    // Checks what the lookups take for granted: bounded parameters, 32-bit counts, parallel arrays
    // of equal length, sound cameras, and ranges and indices that stay inside their blocks. A new
    // lookup that subscripts by a stored value needs its check here.
    HRESULT validate() const
    {
        const DepthMapParams& p = params_;
        if (p.maxFilterNeighbours < 1 || p.maxFilterNeighbours > kMaxFilterNeighbours)
            return E_INVALIDARG;
        if (p.iterationCount < 0 || p.iterationCount > kMaxStageCount || p.randomStepCount < 0 ||
            p.randomStepCount > kMaxStageCount)
            return E_INVALIDARG;
        const std::uint64_t imageCount = imageCameras_.count();
        const std::uint64_t itemCount = items_.count();
        if (imageCount > UINT32_MAX || itemCount > UINT32_MAX || neighbourCameras_.count() > UINT32_MAX ||
            itemsByImage_.count() > UINT32_MAX)
            return E_INVALIDARG;
        // Must precede the loops below, which subscript these two blocks with the item and image
        // counts.
        if (itemNeighbours_.count() != itemCount || imageItems_.count() != imageCount)
            return E_INVALIDARG;
        for (std::uint64_t i = 0; i < imageCount; ++i)
            if (!cameraIsSound(imageCameras_[i], imageCount))
                return E_INVALIDARG;
        for (std::uint64_t i = 0; i < neighbourCameras_.count(); ++i)
            if (!cameraIsSound(neighbourCameras_[i], imageCount))
                return E_INVALIDARG;
        for (std::uint64_t i = 0; i < itemCount; ++i) {
            if (!cameraIsSound(items_[i].camera, imageCount))
                return E_INVALIDARG;
            const ItemNeighbourRange& r = itemNeighbours_[i];
            // The primary count is a part of the item's neighbours, so it may not exceed their
            // number.
            if (!rangeInside(r.first, r.count, neighbourCameras_.count()) || r.primary > r.count)
                return E_INVALIDARG;
        }
        for (std::uint64_t k = 0; k < imageCount; ++k)
            if (!rangeInside(imageItems_[k].first, imageItems_[k].count, itemsByImage_.count()))
                return E_INVALIDARG;
        for (std::uint64_t i = 0; i < itemsByImage_.count(); ++i)
            if (itemsByImage_[i] >= itemCount)
                return E_INVALIDARG;
        return S_OK;
    }

    const DepthMapParams* getParams() override { return &params_; }

    const CameraDescription* getImageSourceCamera(std::uint32_t image) override
    {
        return image < imageCameras_.count() ? &imageCameras_[image].source : nullptr;
    }

    const ImageSelectionRecord* getImageSelection(std::uint32_t image) override
    {
        return image < imageCameras_.count() ? &imageCameras_[image].selection : nullptr;
    }

    std::uint32_t getItemImage(std::uint32_t item) override
    {
        // UINT32_MAX cannot be mistaken for an image: validate keeps indices below an image count
        // that is itself at most UINT32_MAX.
        return item < items_.count() ? static_cast<std::uint32_t>(items_[item].camera.imageIndex) : UINT32_MAX;
    }

    std::uint32_t getItemCount() override { return static_cast<std::uint32_t>(items_.count()); }

    // The second call takes no device argument, so the device has to be selected first, and a
    // failed selection stops before it. selectDeviceAndReset relies on the same order.
    HRESULT selectDeviceForTextures(int device) override
    {
        VM_RETURN_IF_FAILED(setCudaDevice(device));
        return applyTextureDefaults();
    }

    HRESULT selectDeviceAndReset(int device) override
    {
        VM_RETURN_IF_FAILED(setCudaDevice(device));
        return resetCurrentCudaDevice();
    }

    // Also false for an item outside the list.
    bool hasPrimaryNeighbours(std::uint32_t item) override { return getPrimaryNeighbourCount(item) != 0; }

    HRESULT save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t header[8];
        std::memcpy(header, kMagic, sizeof kMagic);
        std::memcpy(header + 4, &kVersion, sizeof kVersion);
        VM_RETURN_IF_FAILED(writeExactly(stream, header, sizeof header));
        VM_RETURN_IF_FAILED(writeExactly(stream, &params_, sizeof params_));
        // These three hold camera records with padding and go through the clearing copy; the three
        // after them have none and are written directly.
        VM_RETURN_IF_FAILED(writeRecords(stream, imageCameras_));
        VM_RETURN_IF_FAILED(writeRecords(stream, items_));
        VM_RETURN_IF_FAILED(writeRecords(stream, neighbourCameras_));
        VM_RETURN_IF_FAILED(writeArray(stream, itemNeighbours_));
        VM_RETURN_IF_FAILED(writeArray(stream, itemsByImage_));
        return writeArray(stream, imageItems_);
    }

    const WorkItem* getItem(std::uint32_t item) override { return item < items_.count() ? &items_[item] : nullptr; }

    const MvsCamera* getNeighbourCamera(std::uint32_t item, std::uint32_t k) override
    {
        if (item >= items_.count() || k >= itemNeighbours_[item].count)
            return nullptr;
        // k counts within the item's own range. The sum is formed in 64 bits, and validate has
        // made sure the range ends inside the block.
        return &neighbourCameras_[itemNeighbours_[item].first + static_cast<std::uint64_t>(k)];
    }

    std::uint32_t getPrimaryNeighbourCount(std::uint32_t item) override
    {
        return item < items_.count() ? itemNeighbours_[item].primary : 0;
    }

    std::uint32_t getPrimaryNeighbourCount2(std::uint32_t item) override { return getPrimaryNeighbourCount(item); }

    // Either output may be null. An unknown image is not an error: it answers S_OK with a null
    // pointer and a count of 0. The items are not copied; the pointer leads into itemsByImage_.
    HRESULT getImageItems(std::uint32_t image, const std::uint32_t** items, std::uint32_t* count) override
    {
        if (items)
            *items = nullptr;
        if (count)
            *count = 0;
        if (image >= imageItems_.count())
            return S_OK;
        if (items)
            *items = itemsByImage_.data() + imageItems_[image].first;
        if (count)
            *count = imageItems_[image].count;
        return S_OK;
    }

    // The entry may be null when just the count is wanted. A result of 0 means either an unknown
    // item, with the entry left unwritten, or an item without primary neighbours.
    std::uint32_t getItemCameraEntry(std::uint32_t item, CameraTableEntry* entry) override
    {
        if (item >= items_.count())
            return 0;
        if (entry)
            fillEntry(items_[item].camera, entry);
        return itemNeighbours_[item].primary;
    }

    HRESULT getNeighbourCameraEntry(std::uint32_t item, std::uint32_t k, CameraTableEntry* entry) override
    {
        const MvsCamera* camera = getNeighbourCamera(item, k);
        // A bad item or k is answered before a null entry is looked at.
        if (!camera)
            return E_INVALIDARG;
        if (!entry)
            return E_POINTER;
        fillEntry(*camera, entry);
        return S_OK;
    }

    // Walks the item's neighbour cameras in stored order and collects the items on the same images
    // whose depth result is in the cache, which the filter accepts and whose window overlaps the
    // neighbour's. The item itself goes last.
    HRESULT selectNeighbourImages(std::uint32_t item, std::uint32_t maxCount, IUnknown* cacheKey,
                                  DepthItemFilter* filter, std::uint32_t* result, std::uint32_t* resultCount) override
    {
        if (!result || !resultCount)
            return E_POINTER;
        // Below two there is no room for the item itself and the kept count
        // would wrap.
        if (maxCount < 2 || item >= items_.count())
            return E_INVALIDARG;
        // Several neighbours can lie on one image; the marks keep an item from being collected
        // twice.
        RecordBlock<std::uint8_t> marks;
        VM_RETURN_IF_FAILED(marks.allocate(items_.count()));
        // At most maxCount - 1 entries are written: maxCount 10 allows 8 neighbours and the item
        // itself, maxCount 2 the item alone.
        const std::uint32_t keep = maxCount - 2;
        std::uint32_t found = 0;
        const ItemNeighbourRange& range = itemNeighbours_[item];
        for (std::uint32_t k = 0; k < range.count && found < keep; ++k) {
            const MvsCamera& neighbour = neighbourCameras_[range.first + static_cast<std::uint64_t>(k)];
            for (std::uint64_t j = 0; j < items_.count() && found < keep; ++j) {
                // The index comparison comes first so that the cache is asked only about items on
                // the neighbour's image.
                if (marks[j] || items_[j].camera.imageIndex != neighbour.imageIndex)
                    continue;
                const auto index = static_cast<std::uint32_t>(j);
                // Compared with S_OK because another success code such as S_FALSE must not count
                // as present. Without a cache no neighbour qualifies and the result is the item
                // alone.
                if (!cache_ || cache_->exists(kDepthResultCacheKind, cacheKey, index) != S_OK)
                    continue;
                if (filter && !filter->acceptsItem(index))
                    continue;
                // A rejected item stays unmarked, so a later neighbour on the same image with
                // another window can still bring it in.
                if (!rectsOverlap(rectOf(items_[j].camera), rectOf(neighbour)))
                    continue;
                marks[j] = 1;
                result[found++] = index;
            }
        }
        // Appended without the cache, filter and overlap tests; keep has left room for it.
        result[found++] = item;
        *resultCount = found;
        return S_OK;
    }

    HRESULT appendMvsLog(const char16_t* text) override
    {
        std::u16string folder;
        VM_RETURN_IF_FAILED(getTemporaryFolder(folder));
        return appendMvsLogIn(folder.c_str(), text);
    }

    const DepthMapParams* getParams2() override { return &params_; }

    std::uint32_t getRefCount() override { return static_cast<std::uint32_t>(referenceCount()); }

    const MvsCamera* getImageCamera(std::uint32_t image) override
    {
        return image < imageCameras_.count() ? &imageCameras_[image] : nullptr;
    }

private:
    Holder<IFileDiskCache> cache_;
    Holder<IProgressReportCallback> progress_;
    DepthMapParams params_{};
    // Subscripted by image index, as is imageItems_.
    RecordBlock<MvsCamera> imageCameras_;
    RecordBlock<WorkItem> items_;
    // The neighbours of all items in one block; the range at the same position in itemNeighbours_
    // tells which belong to an item.
    RecordBlock<MvsCamera> neighbourCameras_;
    RecordBlock<ItemNeighbourRange> itemNeighbours_;
    // Item indices grouped by image; imageItems_ holds where each group starts and how long it is.
    RecordBlock<std::uint32_t> itemsByImage_;
    RecordBlock<ImageItemRange> imageItems_;
};

} // namespace

// The values are matched to the preset's fields by position, so reordering those fields would
// silently change the presets. A quality outside 1 to 4 is not an error: it gets the first three
// values of qualities 1 and 2, with the last two at zero.
DepthMapPreset depthMapPreset(std::int32_t quality)
{
    switch (quality) {
    case 1:
        return {4, 3, 3, 0, 1};
    case 2:
        return {4, 3, 3, 1, 1};
    case 3:
        return {6, 6, 6, 1, 1};
    case 4:
        return {10, 4, 4, 0, 0};
    default:
        return {4, 3, 3, 0, 0};
    }
}

DepthMapParams makeDepthMapParams(const DepthMapParamsInput& input)
{
    DepthMapParams p{};
    p.runId = input.runId;
    p.identity = input.identity;
    p.quality = input.quality;
    p.imageLevelFactor = input.imageLevelFactor;
    p.maxWindowSide = input.maxWindowSide;
    p.callerValue = input.callerValue;
    // Must lie within the 1 to 1000 that validate accepts, or a list made with these parameters is
    // refused.
    p.maxFilterNeighbours = 100;
    p.carriedWord = 2500;
    p.minAngleSetting = 0.017453292f;
    p.maxAngleSetting = 0.87266463f;
    p.carriedWords[0] = 2500;
    p.carriedWords[1] = 1472;
    // Keeps the bit pattern of the float in an integer word; an ordinary conversion would store 0.
    p.carriedWords[2] = std::bit_cast<std::uint32_t>(0.99f);
    p.carriedWords[3] = 10;
    p.priorMinTrackLength = 0;
    // The neighbour, iteration and random step counts and both filter switches come from the
    // quality; the other values here are copied from the input or fixed.
    const DepthMapPreset preset = depthMapPreset(input.quality);
    p.maxNeighbours = preset.maxNeighbours;
    p.iterationCount = preset.iterationCount;
    p.randomStepCount = preset.randomStepCount;
    p.keepIntermediateImages = 0;
    p.keepIntermediateMesh = 0;
    p.filterKind0On = preset.filterKind0On;
    p.filterKind1On = preset.filterKind1On;
    return p;
}

// The output is cleared before anything can fail, so on an error after that the caller holds null,
// and the holder releases the half-built list.
HRESULT loadDepthMapWorkList(IStream* stream, IFileDiskCache* cache, IProgressReportCallback* progress,
                             IDepthMapWorkList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<IDepthMapWorkList> list;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<IDepthMapWorkList, DepthMapWorkList>(list.put(), cache, progress)));
    VM_RETURN_IF_FAILED(static_cast<DepthMapWorkList*>(list.get())->load(stream));
    *out = list.detach();
    return S_OK;
}

// The same sequence as loadDepthMapWorkList with fill in place of load.
HRESULT createDepthMapWorkListFromParts(const DepthMapWorkListParts& parts, IFileDiskCache* cache,
                                        IProgressReportCallback* progress, IDepthMapWorkList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IDepthMapWorkList> list;
    VM_RETURN_IF_FAILED((createObject<IDepthMapWorkList, DepthMapWorkList>(list.put(), cache, progress)));
    VM_RETURN_IF_FAILED(static_cast<DepthMapWorkList*>(list.get())->fill(parts));
    *out = list.detach();
    return S_OK;
}

// Appends one line to mvs.log in the folder; a null text gives an empty line.
HRESULT appendMvsLogIn(const char16_t* folder, const char16_t* text)
{
    if (!folder)
        return E_INVALIDARG;
    std::string path;
    std::string line;
    // Building strings can throw when memory runs out, so it happens inside the wrapper, and
    // before the lock, which then covers just the file append.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        path = utf16ToUtf8(folder);
        // "/tmp" and "/tmp/" both lead to "/tmp/mvs.log"; an empty folder leaves the bare file
        // name, relative to the current directory.
        if (!path.empty() && path.back() != '/')
            path.push_back('/');
        path += "mvs.log";
        line = utf16ToUtf8(text ? text : u"");
        // The line break travels in the same append as the text, so under the lock lines from
        // different threads of this process do not mix.
        line.push_back('\n');
        return S_OK;
    }));
    const std::lock_guard<std::mutex> guard(mvsLogLock());
    return appendToPrivateFile(path.c_str(), line.data(), line.size());
}

} // namespace vm
