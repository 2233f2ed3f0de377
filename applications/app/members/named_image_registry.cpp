#include "applications/app/members/named_image_registry.h"

#include "applications/app/members/raster_loader_image.h"
#include "applications/core/base/out_of_memory.h"

#include <mutex>
#include <utility>

namespace vm {

namespace {

// Forwards the loader's answers for one consumer. The consumer is held
// until the loader detaches the requester at shutdown; the lock only keeps
// that release apart from a delivery, and no call is made under it.
class ConsumerRequester final : public ComObject<ConsumerRequester, IImageRequester, ILoaderDetach> {
public:
    HRESULT init(INamedImageConsumer* consumer)
    {
        consumer_.retain(consumer);
        return S_OK;
    }
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        Holder<INamedImageConsumer> consumer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            consumer = consumer_;
        }
        if (!consumer)
            return S_FALSE;
        Holder<IRasterImage> reader;
        VM_RETURN_IF_FAILED(createLoaderImageRaster(reader.put(), image));
        return consumer->onImage(reader.get());
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    void detachLoader() override
    {
        Holder<INamedImageConsumer> released;
        std::lock_guard<std::mutex> guard(lock_);
        released = std::move(consumer_);
    }

private:
    std::mutex lock_;
    Holder<INamedImageConsumer> consumer_;
};

} // namespace

HRESULT createConsumerRequester(INamedImageConsumer* consumer, IImageRequester** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!consumer)
        return E_INVALIDARG;
    return createObject<IImageRequester, ConsumerRequester>(out, consumer);
}

// ---------------------------------------------------------------------------
// The registry

HRESULT NamedImageRegistry::init(IViewImageLoader* loader)
{
    loader_.retain(loader);
    return S_OK;
}

HRESULT NamedImageRegistry::getImage(const char16_t* name, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!name)
        return E_INVALIDARG;
    if (!loader_)
        return E_NOINTERFACE;
    Holder<ILoaderImage> image;
    VM_RETURN_IF_FAILED(loader_->getLoadedImage(name, kNamedImageKind, image.put()));
    return createLoaderImageRaster(out, image.get());
}

HRESULT NamedImageRegistry::setConsumer(const char16_t* name, INamedImageConsumer* consumer)
{
    if (!name)
        return E_INVALIDARG;
    Holder<IImageRequester> requester;
    VM_RETURN_IF_FAILED(createConsumerRequester(consumer, requester.put()));
    if (!loader_)
        return E_NOINTERFACE;
    const HRESULT hr = loader_->requestImage(name, kNamedImageKind, requester.get(), 0);
    // 1: the same request already waits, which cannot be for a requester
    // made here; either way the consumer hears once.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT NamedImageRegistry::addImage(const char16_t* name, IRasterImage* image)
{
    if (!name)
        return E_INVALIDARG;
    Holder<ILoaderImage> pinned;
    VM_RETURN_IF_FAILED(createRasterLoaderImage(pinned.put(), image));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        names_.emplace_back(name);
        return S_OK;
    }));
    if (!loader_)
        return E_NOINTERFACE;
    return loader_->addImageEntry(name, kNamedImageKind, nullptr, pinned.get(), nullptr, 0);
}

bool NamedImageRegistry::hasImage(const char16_t* name)
{
    Holder<ILoaderImage> image;
    return loader_ && name && SUCCEEDED(loader_->getLoadedImage(name, kNamedImageKind, image.put()));
}

HRESULT NamedImageRegistry::removeAll()
{
    if (names_.empty())
        return S_OK;
    if (!loader_)
        return E_NOINTERFACE;
    // A name without an entry (0) is no failure: it was withdrawn already.
    for (const std::u16string& name : names_)
        (void)loader_->removeImage(name.c_str(), kNamedImageKind);
    // Forgotten once withdrawn, so that the set does not grow over
    // processing runs and the next removal does not repeat old names.
    names_.clear();
    return S_OK;
}

HRESULT NamedImageRegistry::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventProcessingEnds) {
        if (!data)
            return S_OK;
        const auto* ended = static_cast<const ProcessingEndedData*>(data);
        if ((ended->processKind == kNamedImageProcessKind || ended->processKind == kNamedImageProcessKindOther) &&
            ended->result >= 0)
            return removeAll();
        return S_OK;
    }
    if (code == kNamedImageProjectOpened || code == kNamedImageModelChanged)
        return removeAll();
    return S_OK;
}

HRESULT createNamedImageRegistry(IAppEventListener** out, IViewImageLoader* loader)
{
    if (!out)
        return E_POINTER;
    return createObject<IAppEventListener, NamedImageRegistry>(out, loader);
}

} // namespace vm
