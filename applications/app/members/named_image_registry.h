// The named image registry: the program publishes in-memory images under
// names so that the 2-D views can show them like any other image source,
// and withdraws them all again when processing ends or a project opens.
// Every entry lives in the deep-zoom tile service under the entry kind 5;
// the registry remembers the names it added.
//
// Until the tile service offers its keyed slots, the registry works over
// IKeyedImageStore, a small keyed store of sources by (name, kind) with the
// service's four slots (look up, set consumer, add, remove). A service
// object that does not answer it leaves every operation failing with
// E_NOINTERFACE.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/image/image_source.h"
#include "applications/core/tasks/app_event_listener.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kNamedImageKind = 5;
// A project opened; a model changed.
inline constexpr std::uint32_t kNamedImageProjectOpened = 0x5081;
inline constexpr std::uint32_t kNamedImageModelChanged = 0x5092;
// The process kinds whose end withdraws the images.
inline constexpr std::uint32_t kNamedImageProcessKind = 7;
inline constexpr std::uint32_t kNamedImageProcessKindOther = 0x5102;

// What the tile service keeps for a name: an image with its pixels.
struct IStoredImageSource : IUnknown {
    static constexpr IID IID_ = makeGuid("8F0E6B71-2C7A-4E55-9D0B-5A3C41F0D2E6");
    virtual std::uint32_t getWidth() = 0;
    virtual std::uint32_t getHeight() = 0;
    // E_FAIL when the image has no pixel buffer.
    virtual HRESULT getPixels(void** out) = 0;
    virtual std::uint64_t getByteSize() = 0;
    virtual std::uint32_t getFixedQuery() = 0;
};

// Receives the source of a key once the store has one.
struct IStoredSourceConsumer : IUnknown {
    static constexpr IID IID_ = makeGuid("C6A9E1D4-7B35-4F0C-8E2A-91D5B7F3A408");
    virtual HRESULT onSource(IStoredImageSource* source) = 0;
    virtual std::uint32_t firstQuery() = 0;
    virtual std::uint32_t secondQuery() = 0;
    virtual bool thirdQuery() = 0;
};

// Receives a published image through a reader.
struct INamedImageConsumer : IUnknown {
    static constexpr IID IID_ = makeGuid("3D57A2E9-4C18-4B6F-A0E3-6F29C8D1B57A");
    virtual HRESULT onImage(IRasterImage* reader) = 0;
};

// The keyed slots of the tile service.
struct IKeyedImageStore : IUnknown {
    static constexpr IID IID_ = makeGuid("5E2B9C47-A1D3-4F86-B7C0-2D94E6A13F58");
    // E_POINTER for a null out, E_FAIL when the key is missing or has no
    // source yet.
    virtual HRESULT lookUp(const char16_t* name, std::uint32_t kind, IStoredImageSource** out) = 0;
    // Hands the stored source to the consumer at once, or records the
    // consumer until a source is added.
    virtual HRESULT setConsumer(const char16_t* name, std::uint32_t kind, IStoredSourceConsumer* consumer) = 0;
    virtual HRESULT add(const char16_t* name, std::uint32_t kind, IStoredImageSource* source) = 0;
    // S_FALSE when the key is missing.
    virtual HRESULT remove(const char16_t* name, std::uint32_t kind) = 0;
};

// The stand-in keyed store, safe across threads.
HRESULT createKeyedImageStore(IKeyedImageStore** out);

struct INamedImageRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("1B12A394-D1AC-4FBF-B24A-353965C3F773");
    virtual HRESULT getImage(const char16_t* name, IRasterImage** out) = 0;
    virtual HRESULT setConsumer(const char16_t* name, INamedImageConsumer* consumer) = 0;
    virtual HRESULT addImage(const char16_t* name, IRasterImage* image) = 0;
    virtual bool hasImage(const char16_t* name) = 0;
    virtual HRESULT removeAll() = 0;
};

class NamedImageRegistry final
    : public ComObject<NamedImageRegistry, INamedImageRegistry, IAppEventListener> {
public:
    HRESULT init(IUnknown* tileService);

    // INamedImageRegistry.
    HRESULT getImage(const char16_t* name, IRasterImage** out) override;
    HRESULT setConsumer(const char16_t* name, INamedImageConsumer* consumer) override;
    // The name is kept even when the service refuses the image.
    HRESULT addImage(const char16_t* name, IRasterImage* image) override;
    bool hasImage(const char16_t* name) override;
    // Removes every remembered name, in the order added, stopping at the
    // first failure; the names are forgotten once all are removed.
    HRESULT removeAll() override;

    // IAppEventListener: processing of kind 7 or 0x5102 ended without
    // failure (data: result, kind), a project opened or a model changed.
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    IUnknown* tileService() const { return tileService_.get(); }
    std::size_t nameCount() const { return names_.size(); }
    std::int32_t references() const { return referenceCount(); }

private:
    HRESULT store(IKeyedImageStore** out);

    Holder<IUnknown> tileService_;
    std::vector<std::u16string> names_;
};

// The data of the processing-ended event.
struct ProcessingEndedData {
    std::int32_t result;
    std::uint32_t processKind;
};

// The service may be absent (null). E_POINTER, E_OUTOFMEMORY.
HRESULT createNamedImageRegistry(IAppEventListener** out, IUnknown* tileService);
// The context's document-listener hook makes the registry.
inline HRESULT createProjectDocumentListener(IAppEventListener** out, IUnknown* tileService)
{
    return createNamedImageRegistry(out, tileService);
}

// The adapters, open for tests.
HRESULT wrapImageAsSource(IRasterImage* image, IStoredImageSource** out);
HRESULT wrapSourceForReading(IStoredImageSource* source, IRasterImage** out);
HRESULT wrapConsumer(INamedImageConsumer* consumer, IStoredSourceConsumer** out);

} // namespace vm
