// The background image loader of the 2-D views: ten worker threads that
// decode whole images and thumbnails, build deep-zoom tile files once in the
// disk cache, read their tiles back, keep decoded images within a byte
// budget and answer every request on the user-interface thread through the
// main queue.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"

namespace vm {

// Makes and starts the loader. E_POINTER for a null out; E_INVALIDARG
// without a disk cache or main queue.
HRESULT createViewImageLoader(const ViewImageLoaderSetup& setup, IViewImageLoader** out);

} // namespace vm
