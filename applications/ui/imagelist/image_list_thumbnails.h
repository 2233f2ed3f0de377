// The image list's thumbnail requester: the object the loader calls back
// when a thumbnail the list asked for (cookie = image index) arrives, and
// asks from its worker threads whether a queued request is still wanted.
// The list hands it the visible positions at every paint; a request is
// obsolete when the list is gone, when the image has no visible position,
// or when its position lies outside first .. end (the end counts as
// inside).
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/base/object_model.h"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vm {

class ImageListThumbnailRequester final : public ComObject<ImageListThumbnailRequester, IImageRequester> {
public:
    using Arrived = std::function<void(std::int32_t image)>;
    HRESULT init(Arrived arrived);

    // The visible positions of the last paint: `order` is the whole
    // displayed list, first .. end the visible range.
    void setVisible(const std::vector<std::int32_t>& order, std::int32_t first, std::int32_t end);
    // The list is gone: every request becomes obsolete and arrivals go
    // nowhere. A new callback points the requester at a new window.
    void detach();
    void attach(Arrived arrived);
    bool isImageObsolete(std::int32_t image) const;

    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y,
                          std::uint32_t kind) override;
    HRESULT onImageFailed(std::uint32_t, HRESULT, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) override;

private:
    mutable std::mutex lock_;
    Arrived arrived_;
    bool attached_ = false;
    std::unordered_map<std::int32_t, std::int32_t> positions_;
    std::int32_t first_ = 0;
    std::int32_t end_ = 0;
};

} // namespace vm
