#include "applications/app/members/named_image_registry.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/image/imaging_helper.h"

#include <map>
#include <mutex>
#include <utility>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// Adapters

class ImageAsSource final : public ComObject<ImageAsSource, IStoredImageSource> {
public:
    HRESULT init(IRasterImage* image)
    {
        image_.retain(image);
        return S_OK;
    }
    std::uint32_t getWidth() override { return image_->getWidth(); }
    std::uint32_t getHeight() override { return image_->getHeight(); }
    HRESULT getPixels(void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = image_->getPixels();
        return *out ? S_OK : E_FAIL;
    }
    std::uint64_t getByteSize() override
    {
        return static_cast<std::uint64_t>(image_->getHeight()) * bytesPerPixelOfType(image_->getPixelType()) *
               image_->getWidth();
    }
    std::uint32_t getFixedQuery() override { return 1; }

private:
    Holder<IRasterImage> image_;
};

class SourceReader final : public ComObject<SourceReader, IRasterImage> {
public:
    HRESULT init(IStoredImageSource* source)
    {
        source_.retain(source);
        width_ = source->getWidth();
        height_ = source->getHeight();
        return S_OK;
    }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return 0; }
    HRESULT copyPixels(const ImageRect*, void*, std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
    void* getPixels() override
    {
        void* pixels = nullptr;
        return SUCCEEDED(source_->getPixels(&pixels)) ? pixels : nullptr;
    }

private:
    Holder<IStoredImageSource> source_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

class ConsumerAdapter final : public ComObject<ConsumerAdapter, IStoredSourceConsumer> {
public:
    HRESULT init(INamedImageConsumer* consumer)
    {
        consumer_.retain(consumer);
        return S_OK;
    }
    HRESULT onSource(IStoredImageSource* source) override
    {
        Holder<IRasterImage> reader;
        VM_RETURN_IF_FAILED(wrapSourceForReading(source, reader.put()));
        return consumer_->onImage(reader.get());
    }
    std::uint32_t firstQuery() override { return 0; }
    std::uint32_t secondQuery() override { return 0; }
    bool thirdQuery() override { return false; }

private:
    Holder<INamedImageConsumer> consumer_;
};

// ---------------------------------------------------------------------------
// The keyed stand-in

class KeyedImageStore final : public ComObject<KeyedImageStore, IKeyedImageStore> {
public:
    HRESULT lookUp(const char16_t* name, std::uint32_t kind, IStoredImageSource** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!name)
            return E_INVALIDARG;
        return answerOutOfMemory([&]() -> HRESULT {
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = entries_.find(Key(name, kind));
            if (it == entries_.end() || !it->second.source)
                return E_FAIL;
            *out = it->second.source.get();
            (*out)->AddRef();
            return S_OK;
        });
    }
    HRESULT setConsumer(const char16_t* name, std::uint32_t kind, IStoredSourceConsumer* consumer) override
    {
        if (!name || !consumer)
            return E_INVALIDARG;
        Holder<IStoredImageSource> source;
        const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
            std::lock_guard<std::mutex> guard(lock_);
            Entry& entry = entries_[Key(name, kind)];
            if (entry.source)
                source = entry.source;
            else
                entry.consumers.push_back(Holder<IStoredSourceConsumer>());
            if (!source)
                entry.consumers.back().retain(consumer);
            return S_OK;
        });
        VM_RETURN_IF_FAILED(hr);
        return source ? consumer->onSource(source.get()) : S_OK;
    }
    HRESULT add(const char16_t* name, std::uint32_t kind, IStoredImageSource* source) override
    {
        if (!name || !source)
            return E_INVALIDARG;
        std::vector<Holder<IStoredSourceConsumer>> waiting;
        const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
            std::lock_guard<std::mutex> guard(lock_);
            Entry& entry = entries_[Key(name, kind)];
            entry.source.retain(source);
            waiting.swap(entry.consumers);
            return S_OK;
        });
        VM_RETURN_IF_FAILED(hr);
        HRESULT result = S_OK;
        for (auto& consumer : waiting) {
            const HRESULT delivered = consumer->onSource(source);
            if (FAILED(delivered) && SUCCEEDED(result))
                result = delivered;
        }
        return result;
    }
    HRESULT remove(const char16_t* name, std::uint32_t kind) override
    {
        if (!name)
            return E_INVALIDARG;
        Entry removed;
        return answerOutOfMemory([&]() -> HRESULT {
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = entries_.find(Key(name, kind));
            if (it == entries_.end())
                return S_FALSE;
            removed = std::move(it->second);
            entries_.erase(it);
            return S_OK;
        });
    }

private:
    using Key = std::pair<std::u16string, std::uint32_t>;
    struct Entry {
        Holder<IStoredImageSource> source;
        std::vector<Holder<IStoredSourceConsumer>> consumers;
    };

    std::mutex lock_;
    std::map<Key, Entry> entries_;
};

} // namespace

HRESULT createKeyedImageStore(IKeyedImageStore** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IKeyedImageStore, KeyedImageStore>(out);
}

HRESULT wrapImageAsSource(IRasterImage* image, IStoredImageSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!image)
        return E_INVALIDARG;
    return createObject<IStoredImageSource, ImageAsSource>(out, image);
}

HRESULT wrapSourceForReading(IStoredImageSource* source, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    return createObject<IRasterImage, SourceReader>(out, source);
}

HRESULT wrapConsumer(INamedImageConsumer* consumer, IStoredSourceConsumer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!consumer)
        return E_INVALIDARG;
    return createObject<IStoredSourceConsumer, ConsumerAdapter>(out, consumer);
}

// ---------------------------------------------------------------------------
// The registry

HRESULT NamedImageRegistry::init(IUnknown* tileService)
{
    tileService_.retain(tileService);
    return S_OK;
}

HRESULT NamedImageRegistry::store(IKeyedImageStore** out)
{
    *out = nullptr;
    if (!tileService_)
        return E_NOINTERFACE;
    return tileService_->QueryInterface(IKeyedImageStore::IID_, reinterpret_cast<void**>(out));
}

HRESULT NamedImageRegistry::getImage(const char16_t* name, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IKeyedImageStore> keyed;
    VM_RETURN_IF_FAILED(store(keyed.put()));
    Holder<IStoredImageSource> source;
    VM_RETURN_IF_FAILED(keyed->lookUp(name, kNamedImageKind, source.put()));
    return wrapSourceForReading(source.get(), out);
}

HRESULT NamedImageRegistry::setConsumer(const char16_t* name, INamedImageConsumer* consumer)
{
    Holder<IStoredSourceConsumer> adapter;
    VM_RETURN_IF_FAILED(wrapConsumer(consumer, adapter.put()));
    Holder<IKeyedImageStore> keyed;
    VM_RETURN_IF_FAILED(store(keyed.put()));
    return keyed->setConsumer(name, kNamedImageKind, adapter.get());
}

HRESULT NamedImageRegistry::addImage(const char16_t* name, IRasterImage* image)
{
    if (!name)
        return E_INVALIDARG;
    Holder<IStoredImageSource> source;
    VM_RETURN_IF_FAILED(wrapImageAsSource(image, source.put()));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        names_.emplace_back(name);
        return S_OK;
    }));
    Holder<IKeyedImageStore> keyed;
    VM_RETURN_IF_FAILED(store(keyed.put()));
    return keyed->add(name, kNamedImageKind, source.get());
}

bool NamedImageRegistry::hasImage(const char16_t* name)
{
    Holder<IKeyedImageStore> keyed;
    Holder<IStoredImageSource> source;
    return SUCCEEDED(store(keyed.put())) && SUCCEEDED(keyed->lookUp(name, kNamedImageKind, source.put()));
}

HRESULT NamedImageRegistry::removeAll()
{
    if (names_.empty())
        return S_OK;
    Holder<IKeyedImageStore> keyed;
    VM_RETURN_IF_FAILED(store(keyed.put()));
    for (const std::u16string& name : names_)
        VM_RETURN_IF_FAILED(keyed->remove(name.c_str(), kNamedImageKind));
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

HRESULT createNamedImageRegistry(IAppEventListener** out, IUnknown* tileService)
{
    if (!out)
        return E_POINTER;
    return createObject<IAppEventListener, NamedImageRegistry>(out, tileService);
}

} // namespace vm
