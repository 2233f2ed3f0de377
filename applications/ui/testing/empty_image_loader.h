// A view image loader that has nothing and refuses every request: enough
// to bind a 2-D view's renderer in tests, and a base for loaders that
// record what they are asked.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"

namespace vm::testing {

// A request for a picture fails with E_FAIL and leaves its out pointer unwritten, so a caller may
// read that pointer only after success. A refused request also leaves the requester uncalled:
// whoever waits for a notification gets none. The class is not final, so a derived loader can
// override just the calls it wants to record.
class EmptyLoader : public ComObject<EmptyLoader, IViewImageLoader> {
public:
    HRESULT getLoadedTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          ILoaderImage**) override
    {
        return E_FAIL;
    }
    HRESULT getLoadedImage(const char16_t*, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, IImageRequester*,
                        std::uint32_t) override
    {
        return E_FAIL;
    }
    HRESULT requestImage(const char16_t*, std::uint32_t, IImageRequester*, std::uint32_t) override { return E_FAIL; }
    HRESULT addTileEntry(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const char16_t*,
                         ILoaderImage*, IImageRequester*, std::uint32_t) override
    {
        return E_FAIL;
    }
    HRESULT addImageEntry(const char16_t*, std::uint32_t, const char16_t*, ILoaderImage*, IImageRequester*,
                          std::uint32_t) override
    {
        return E_FAIL;
    }
    // Zero agrees with getLoadedTile's failure: a caller that asks first and one that fetches
    // straight away both learn that there is no tile.
    std::int32_t hasTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t hasImage(const char16_t*, std::uint32_t) override { return 0; }
    // The calls that only maintain the loader succeed, since with nothing held there is nothing to
    // release, adjust or drop.
    HRESULT shutdownLoader() override { return S_OK; }
    HRESULT setDeepZoomQualities(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT dropChangedFile(const char16_t*) override { return S_OK; }
    // Zero here too: no entry was ever kept, not even after addTileEntry, which refuses.
    std::int32_t removeTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t removeImage(const char16_t*, std::uint32_t) override { return 0; }
    std::uint64_t getBudgetFifth() override { return 0; }
};

} // namespace vm::testing
