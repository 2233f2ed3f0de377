// The prepared images of a depth-map stage run, kept on each device between
// the views that use them. A view's upload (image_upload.h) takes from here
// the layers it finds (an image's window, staged at the top left of a layer
// of the view's layer size, converted, smoothed and texture-scaled: the same
// texels whichever view made them) and hands over the layers it prepared
// that a pending view still uses, so that an image is prepared once per
// device while the views that read it run, not once per view.
//
// Every view of the run is told beforehand with the images its upload
// reads; a view counts as pending until finishView. A layer leaves its
// device when no pending view reads its image, or earlier, least recently
// used first, when keeping another would take the device's layers beyond
// the capacity (the layers of the upload under way stay).
//
// Threads: any thread may call; one lock covers the counts and the layer
// lists. The layers of a device are made, read and freed only by the
// thread driving that device (the layers of other devices whose image is no
// longer needed leave when their device's thread next finishes a view, or
// with releaseDevice).
#pragma once

#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/gpu/device_memory.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vm {

// What makes two prepared layers the same: the image and its window, the
// layer size the window was staged in and the passes that ran.
struct UploadedImageKey {
    std::int32_t image = 0;
    ViewWindow window{};
    std::uint32_t layerWidth = 0;
    std::uint32_t layerHeight = 0;
    std::uint8_t passes = 0;
    std::uint8_t textureScale = 0;
};

bool sameUploadedImage(const UploadedImageKey& a, const UploadedImageKey& b);

class UploadedImageCache {
public:
    // `capacityBytes`: what the layers of one device may take.
    explicit UploadedImageCache(std::uint64_t capacityBytes) : capacity_(capacityBytes) {}
    UploadedImageCache(const UploadedImageCache&) = delete;
    UploadedImageCache& operator=(const UploadedImageCache&) = delete;
    // Every device's layers must have been released (releaseDevice).
    ~UploadedImageCache() = default;

    // A pending view and the images its upload reads (an image listed twice
    // counts once). E_INVALIDARG for a view told before; E_OUTOFMEMORY.
    HRESULT addView(std::uint32_t view, const std::uint32_t* images, std::uint32_t count);

    // The layer of `key` on `device`, or null; a found layer stays until
    // endUpload(device).
    const DevicePitchedBuffer* find(int device, const UploadedImageKey& key);
    // Whether a layer of `image` would be kept: a pending view besides the
    // current one reads the image and the layer fits the capacity.
    bool wantsLayer(int device, std::int32_t image, std::uint64_t bytes);
    // Takes the buffer (the record is emptied) when wantsLayer holds, making
    // room as it says; false leaves the record to the caller.
    bool keep(int device, const UploadedImageKey& key, DevicePitchedBuffer& buffer);
    // The layers found or kept by the upload under way may leave again.
    void endUpload(int device);

    // The view is no longer pending; with `device` current on the calling
    // thread, that device's layers of images no pending view reads are freed
    // (the first failure of a release is answered; the layer goes either way).
    HRESULT finishView(int device, std::uint32_t view);
    // Frees every layer of `device`, which is current on the calling thread.
    HRESULT releaseDevice(int device);

    // The device's layers: their allocations (one each) and bytes.
    std::int32_t allocationCount(int device);
    std::uint64_t allocatedBytes(int device);
    // Pending views that read the image.
    std::uint32_t pendingUses(std::int32_t image);

private:
    struct Layer {
        UploadedImageKey key;
        DevicePitchedBuffer buffer;
        std::uint64_t lastUse = 0;
        bool inUpload = false;
    };
    struct Device {
        std::vector<std::unique_ptr<Layer>> layers;
        std::uint64_t bytes = 0;
    };

    Device& deviceLocked(int device);
    std::uint32_t usesLocked(std::int32_t image) const;
    // Frees the layers of the device for which `drop` holds.
    template <class Drop>
    HRESULT freeLayersLocked(Device& device, const Drop& drop);
    bool makeRoomLocked(Device& device, std::uint64_t bytes);

    std::mutex lock_;
    std::uint64_t capacity_;
    std::uint64_t clock_ = 0;
    std::unordered_map<std::uint32_t, std::vector<std::int32_t>> views_;
    std::unordered_map<std::int32_t, std::uint32_t> uses_;
    std::unordered_map<int, Device> devices_;
};

} // namespace vm
