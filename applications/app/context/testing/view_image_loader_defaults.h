// A stand-in loader for tests: every operation of the view image loader
// answers as a loader with nothing in it would, so a fake names only the
// operations its test watches. Use it as an interface of a ComObject:
// `ComObject<FakeLoader, ViewImageLoaderDefaults>`.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"

namespace vm {

// Answers the image loader's operations without keeping any state: lookups fail with a null image,
// requests and added entries are refused with E_NOTIMPL, presence tests and removals give 0, and
// the housekeeping calls succeed. The whole-image forms of lookup, request, presence test and
// removal forward to the virtual tile form with kWholeImage in its three integer positions. A fake
// that overrides just the tile form therefore sees both kinds of call.
struct ViewImageLoaderDefaults : IViewImageLoader {
    HRESULT getLoadedTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          ILoaderImage** out) override
    {
        // The null test must precede the write through out. Clearing the caller's pointer before
        // failing keeps a stale value from being taken for an image.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) override
    {
        return getLoadedTile(name, kind, kWholeImage, kWholeImage, kWholeImage, out);
    }
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, IImageRequester*,
                        std::uint32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override
    {
        // The requester and cookie pass through unchanged, so an overridden requestTile can still
        // tell who asked.
        return requestTile(name, kind, kWholeImage, kWholeImage, kWholeImage, requester, cookie);
    }
    HRESULT addTileEntry(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const char16_t*,
                         ILoaderImage*, IImageRequester*, std::uint32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT addImageEntry(const char16_t*, std::uint32_t, const char16_t*, ILoaderImage*, IImageRequester*,
                          std::uint32_t) override
    {
        // Unlike the other whole-image calls this one does not forward, so a fake that watches
        // additions has to override addTileEntry and addImageEntry separately.
        return E_NOTIMPL;
    }
    std::int32_t hasTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t hasImage(const char16_t* name, std::uint32_t kind) override
    {
        return hasTile(name, kind, kWholeImage, kWholeImage, kWholeImage);
    }
    HRESULT shutdownLoader() override { return S_OK; }
    HRESULT setDeepZoomQualities(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT dropChangedFile(const char16_t*) override { return S_OK; }
    std::int32_t removeTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t removeImage(const char16_t* name, std::uint32_t kind) override
    {
        return removeTile(name, kind, kWholeImage, kWholeImage, kWholeImage);
    }
    std::uint64_t getBudgetFifth() override { return 0; }
};

} // namespace vm
