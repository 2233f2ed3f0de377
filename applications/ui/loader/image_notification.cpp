/*
 * Delivers a loader result to its requester as a task, and builds loader entries for a name and
 * position. The task holds its own references, so the poster may release its queue item as soon as
 * the task is made.
 */
#include "applications/ui/loader/image_notification.h"

#include "applications/ui/views2d/tiled_image.h"

namespace vm {

namespace {

class ImageNotification final : public ComObject<ImageNotification, ITask> {
public:
    HRESULT init(const ImageNotificationFields& fields, LoaderStopFlag* stopped)
    {
        if (!fields.requester || !stopped)
            return E_INVALIDARG;
        fields_ = fields;
        requester_.retain(fields.requester);
        image_.retain(fields.image);
        stopped_.retain(stopped);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The flag is read when the task runs, not when it is posted, so answers still waiting in
        // the queue at shutdown are dropped too.
        if (stopped_->isSet())
            return S_OK;
        if (FAILED(fields_.result))
            return requester_->onImageFailed(fields_.cookie, fields_.result, fields_.level, fields_.x, fields_.y);
        // The image is passed on even when it is null. Masking the kind also strips higher bits,
        // so kind 5 is reported as 1.
        return requester_->onImageLoaded(image_.get(), fields_.cookie, fields_.level, fields_.x, fields_.y,
                                         fields_.kind & 3u);
    }

private:
    ImageNotificationFields fields_;
    Holder<IImageRequester> requester_;
    Holder<ILoaderImage> image_;
    Holder<LoaderStopFlag> stopped_;
};

} // namespace

HRESULT createImageNotification(ITask** out, const ImageNotificationFields& fields, LoaderStopFlag* stopped)
{
    return createObject<ITask, ImageNotification>(out, fields, stopped);
}

HRESULT createLoaderStopFlag(LoaderStopFlag** out) { return createObject<LoaderStopFlag, LoaderStopFlag>(out); }

HRESULT createLoaderEntryAt(LoaderEntry** out, const char16_t* name, std::uint32_t status, std::int32_t level,
                            std::int32_t x, std::int32_t y, std::uint64_t fileTime)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder text;
    VM_RETURN_IF_FAILED(setString(text, name));
    LoaderEntryKey key;
    // The key borrows the text, so the local holder must outlive the createLoaderEntry call below.
    key.name = text.get();
    key.kind = status & kLoaderKindMask;
    key.level = static_cast<std::int16_t>(level);
    key.row = y;
    key.column = x;
    Holder<IUnknown> cacheKey;
    // Made before the entry, so that a failure here returns with no entry to release.
    VM_RETURN_IF_FAILED(createTileCacheKey(cacheKey.put(), name, key.kind, fileTime));
    LoaderEntry* entry = nullptr;
    VM_RETURN_IF_FAILED(createLoaderEntry(&entry, key, nullptr));
    // The key took only the kind bits; the entry keeps the whole status word, flags included.
    entry->status = status;
    entry->fileTime = fileTime;
    entry->setCacheKey(cacheKey.get());
    *out = entry;
    return S_OK;
}

} // namespace vm
