/*
 * Keeps uploaded image layers on each device so that views sharing an image need not upload it
 * again. addView announces the images of a view and raises their use counts; an upload then tries
 * find and, on a miss, may hand its new buffer to keep. Layers found or kept are pinned until
 * endUpload, and finishView lowers the counts and frees what no announced view needs. One mutex
 * guards counts, layers and byte totals; the helpers ending in Locked expect it to be held.
 */
#include "applications/mvs/depthmaps/uploaded_image_cache.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <new>

namespace vm {

// The window and the layer size, passes and texture scale count as well: the same image prepared
// differently is a different layer.
bool sameUploadedImage(const UploadedImageKey& a, const UploadedImageKey& b)
{
    const ViewWindow& v = a.window;
    const ViewWindow& w = b.window;
    return a.image == b.image && v.imageWidth == w.imageWidth && v.imageHeight == w.imageHeight && v.x0 == w.x0 &&
           v.y0 == w.y0 && v.x1 == w.x1 && v.y1 == w.y1 && a.layerWidth == b.layerWidth &&
           a.layerHeight == b.layerHeight && a.passes == b.passes && a.textureScale == b.textureScale;
}

HRESULT UploadedImageCache::addView(std::uint32_t view, const std::uint32_t* images, std::uint32_t count)
{
    if (count > 0 && !images)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    // A second announcement would raise the counts twice, while finishView lowers them once.
    if (views_.count(view))
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        std::vector<std::int32_t> own;
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto image = static_cast<std::int32_t>(images[i]);
            // Each image counts once per view: {7, 7, 9} adds one use to 7 and one to 9, matching
            // the single decrement in finishView.
            if (std::find(own.begin(), own.end(), image) == own.end())
                own.push_back(image);
        }
        for (const std::int32_t image : own)
            ++uses_[image];
        views_.emplace(view, std::move(own));
        return S_OK;
    });
}

// Creates an empty entry for a device seen for the first time.
UploadedImageCache::Device& UploadedImageCache::deviceLocked(int device) { return devices_[device]; }

std::uint32_t UploadedImageCache::usesLocked(std::int32_t image) const
{
    const auto found = uses_.find(image);
    return found == uses_.end() ? 0 : found->second;
}

const DevicePitchedBuffer* UploadedImageCache::find(int device, const UploadedImageKey& key)
{
    std::lock_guard<std::mutex> guard(lock_);
    Device& d = deviceLocked(device);
    for (const std::unique_ptr<Layer>& layer : d.layers)
        if (sameUploadedImage(layer->key, key)) {
            // The pin keeps the returned pointer valid through evictions and finishView until
            // endUpload; releaseDevice frees the layer regardless. Layers are held by unique_ptr,
            // so growth of the vector does not move the buffer.
            layer->inUpload = true;
            layer->lastUse = ++clock_;
            return &layer->buffer;
        }
    return nullptr;
}

// Only answers whether room can be made; nothing is freed here. With a capacity of 100 and 80
// bytes held, 50 of them pinned, a layer of 40 fits (50 + 40) and one of 60 does not.
bool UploadedImageCache::makeRoomLocked(Device& device, std::uint64_t bytes)
{
    if (bytes > capacity_)
        return false;
    std::uint64_t free = device.bytes;
    for (const std::unique_ptr<Layer>& layer : device.layers)
        if (!layer->inUpload)
            free -= layer->buffer.accountedBytes;
    // What the upload under way holds stays; the rest may leave.
    return free + bytes <= capacity_;
}

bool UploadedImageCache::wantsLayer(int device, std::int32_t image, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The view being uploaded is itself one use, so only a count above 1 means that another view
    // still needs the image.
    return usesLocked(image) > 1 && makeRoomLocked(deviceLocked(device), bytes);
}

// On true the cache owns the device memory and `buffer` is emptied; on false the caller still owns
// it. The conditions of wantsLayer are tested again because the lock was free in between. An equal
// key is not searched for, so find comes first.
bool UploadedImageCache::keep(int device, const UploadedImageKey& key, DevicePitchedBuffer& buffer)
{
    std::lock_guard<std::mutex> guard(lock_);
    Device& d = deviceLocked(device);
    const std::uint64_t bytes = buffer.accountedBytes;
    if (!buffer.allocated || usesLocked(key.image) <= 1 || !makeRoomLocked(d, bytes))
        return false;
    const bool kept = answerOnOutOfMemory(false, [&] {
        // Both allocations come before any eviction, so running out of memory leaves the held
        // layers and the byte total as they were.
        d.layers.reserve(d.layers.size() + 1);
        auto layer = std::make_unique<Layer>();
        // Least recently used first, until the new layer fits.
        while (d.bytes + bytes > capacity_) {
            // The layer count serves as the mark for "none found yet".
            std::size_t oldest = d.layers.size();
            for (std::size_t i = 0; i < d.layers.size(); ++i)
                if (!d.layers[i]->inUpload &&
                    (oldest == d.layers.size() || d.layers[i]->lastUse < d.layers[oldest]->lastUse))
                    oldest = i;
            if (oldest == d.layers.size())
                return false;
            // A failing free is ignored: the layer and its bytes leave the books anyway, so the
            // loop still advances.
            const Layer* victim = d.layers[oldest].get();
            (void)freeLayersLocked(d, [&](const Layer& l) { return &l == victim; });
        }
        layer->key = key;
        layer->buffer = buffer;
        layer->lastUse = ++clock_;
        layer->inUpload = true;
        d.bytes += bytes;
        d.layers.push_back(std::move(layer));
        return true;
    });
    if (!kept)
        return false;
    buffer = DevicePitchedBuffer{};
    return true;
}

void UploadedImageCache::endUpload(int device)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Lifts all pins of the device at once, so uploads to one device must not overlap.
    for (const std::unique_ptr<Layer>& layer : deviceLocked(device).layers)
        layer->inUpload = false;
}

template <class Drop>
HRESULT UploadedImageCache::freeLayersLocked(Device& device, const Drop& drop)
{
    HRESULT first = S_OK;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < device.layers.size(); ++i) {
        std::unique_ptr<Layer>& layer = device.layers[i];
        if (!drop(*layer)) {
            // Closes the gaps while keeping the order. Before the first drop this moves a pointer
            // onto itself, which unique_ptr survives unchanged.
            device.layers[kept++] = std::move(layer);
            continue;
        }
        // Taken off before the free call, which gets the buffer record by pointer and may change
        // it.
        device.bytes -= layer->buffer.accountedBytes;
        const HRESULT hr = freePitchedBuffer(&layer->buffer);
        // Later layers are still freed after a failure; the first failure is answered.
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
        layer.reset();
    }
    device.layers.resize(kept);
    return first;
}

HRESULT UploadedImageCache::finishView(int device, std::uint32_t view)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = views_.find(view);
    if (found != views_.end()) {
        for (const std::int32_t image : found->second) {
            const auto uses = uses_.find(image);
            if (uses != uses_.end() && --uses->second == 0)
                uses_.erase(uses);
        }
        views_.erase(found);
    }
    // Counts span all devices but only this device's layers are freed. Pinned layers are skipped,
    // so endUpload should come before this call. An unknown view lowers no count, yet the sweep
    // still runs.
    return freeLayersLocked(deviceLocked(device),
                            [&](const Layer& layer) { return !layer.inUpload && usesLocked(layer.key.image) == 0; });
}

HRESULT UploadedImageCache::releaseDevice(int device)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = devices_.find(device);
    if (found == devices_.end())
        return S_OK;
    // Pinned layers go too, and the device entry is erased even if a free failed; the use counts
    // stay.
    const HRESULT hr = freeLayersLocked(found->second, [](const Layer&) { return true; });
    devices_.erase(found);
    return hr;
}

std::int32_t UploadedImageCache::allocationCount(int device)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Looks the device up without deviceLocked, so that a query adds no entry.
    const auto found = devices_.find(device);
    return found == devices_.end() ? 0 : static_cast<std::int32_t>(found->second.layers.size());
}

std::uint64_t UploadedImageCache::allocatedBytes(int device)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = devices_.find(device);
    return found == devices_.end() ? 0 : found->second.bytes;
}

std::uint32_t UploadedImageCache::pendingUses(std::int32_t image)
{
    std::lock_guard<std::mutex> guard(lock_);
    return usesLocked(image);
}

} // namespace vm
