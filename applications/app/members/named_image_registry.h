// The named image registry: the program publishes in-memory images under
// names so that the 2-D views can show them like any other image source,
// and withdraws them all again when processing ends or a project opens.
// Every entry lives in the 2-D views' image loader as a pinned image (kind
// 5, never evicted); the registry remembers the names it added. Without a
// loader (the batch) every operation that needs one fails with
// E_NOINTERFACE.
//
// Threads: the user-interface thread; consumers hear of their image there,
// as a later main-queue task of the loader, never inside setConsumer.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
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

// Receives a published image through a reader.
struct INamedImageConsumer : IUnknown {
    static constexpr IID IID_ = makeGuid("3D57A2E9-4C18-4B6F-A0E3-6F29C8D1B57A");
    virtual HRESULT onImage(IRasterImage* reader) = 0;
};

struct INamedImageRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("1B12A394-D1AC-4FBF-B24A-353965C3F773");
    virtual HRESULT getImage(const char16_t* name, IRasterImage** out) = 0;
    virtual HRESULT setConsumer(const char16_t* name, INamedImageConsumer* consumer) = 0;
    virtual HRESULT addImage(const char16_t* name, IRasterImage* image) = 0;
    virtual bool hasImage(const char16_t* name) = 0;
    virtual HRESULT removeAll() = 0;
};

class NamedImageRegistry final : public ComObject<NamedImageRegistry, INamedImageRegistry, IAppEventListener> {
public:
    HRESULT init(IViewImageLoader* loader);

    // INamedImageRegistry.
    HRESULT getImage(const char16_t* name, IRasterImage** out) override;
    // The consumer hears of the image once the loader reports it; a name
    // that has none reaches the loader as a file name and is not heard of.
    HRESULT setConsumer(const char16_t* name, INamedImageConsumer* consumer) override;
    // The name is kept even when the loader refuses the image.
    HRESULT addImage(const char16_t* name, IRasterImage* image) override;
    bool hasImage(const char16_t* name) override;
    // Takes every remembered name out of the loader, in the order added,
    // and forgets the names; without a loader they stay (E_NOINTERFACE).
    HRESULT removeAll() override;

    // IAppEventListener: processing of kind 7 or 0x5102 ended without
    // failure (data: result, kind), a project opened or a model changed.
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    IViewImageLoader* loader() const { return loader_.get(); }
    std::size_t nameCount() const { return names_.size(); }
    std::int32_t references() const { return referenceCount(); }

private:
    Holder<IViewImageLoader> loader_;
    std::vector<std::u16string> names_;
};

// The data of the processing-ended event.
struct ProcessingEndedData {
    std::int32_t result;
    std::uint32_t processKind;
};

// The loader may be absent (null). E_POINTER, E_OUTOFMEMORY.
HRESULT createNamedImageRegistry(IAppEventListener** out, IViewImageLoader* loader);
// The context's document-listener hook makes the registry.
inline HRESULT createProjectDocumentListener(IAppEventListener** out, IViewImageLoader* loader)
{
    return createNamedImageRegistry(out, loader);
}

// The requester through which a consumer hears of its image: each loaded
// image reaches the consumer as a raster (createLoaderImageRaster);
// failures are not passed on. It lets go of the consumer when the loader
// detaches it at shutdown. E_POINTER, E_INVALIDARG for a null consumer.
HRESULT createConsumerRequester(INamedImageConsumer* consumer, IImageRequester** out);

} // namespace vm
