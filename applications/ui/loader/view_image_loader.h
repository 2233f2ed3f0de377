// The background image loader of the 2-D views: ten worker threads that
// decode whole images and thumbnails, build deep-zoom tile files once in the
// disk cache, read their tiles back, keep decoded images within a byte
// budget and answer every request on the user-interface thread through the
// main queue.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/ui/views2d/tile_pyramid.h"

#include <cstdint>

namespace vm {

// What a loader did so far: deep-zoom maps built, tiles read from tile
// files, requests answered with a failure.
struct LoaderStatistics {
    std::uint32_t built = 0;
    std::uint32_t tiles = 0;
    std::uint32_t failed = 0;
};
// E_INVALIDARG for a loader not made by createViewImageLoader; E_POINTER
// for a null out.
HRESULT getLoaderStatistics(IViewImageLoader* loader, LoaderStatistics* out);
// The requests the loader holds that are not answered yet (queued or
// being worked on); 0 for a loader not made by createViewImageLoader.
std::uint32_t loaderPendingRequestCount(IViewImageLoader* loader);

// Seams for tests: the clock that times thumbnails and pyramid builds
// (null: the steady clock). Kept by the loader for its lifetime.
struct LoaderHooks {
    TileBuildClock* clock = nullptr;
};

// Makes and starts the loader. E_POINTER for a null out; E_INVALIDARG
// without a disk cache or main queue.
HRESULT createViewImageLoader(const ViewImageLoaderSetup& setup, IViewImageLoader** out);
HRESULT createViewImageLoader(const ViewImageLoaderSetup& setup, IViewImageLoader** out, const LoaderHooks& hooks);

} // namespace vm
