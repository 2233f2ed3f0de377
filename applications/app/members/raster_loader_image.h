// The two adapters between the program's raster images and the images of
// the 2-D views' loader: `RasterLoaderImage` hands an in-memory raster to
// the loader (a document or the named image registry pins it there under a
// name), and `LoaderImageRaster` lets a reader of rasters see an image the
// loader holds. Each holds one reference to what it wraps and adds no lock:
// they are as safe across threads as the object behind them.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/image/image_source.h"

namespace vm {

// The raster as a loader image: its size, its pixel block (E_FAIL while it
// has none), height x bytes per pixel of its type x width bytes, and a
// persist step that stores nothing (S_FALSE): the raster belongs to its
// owner, not to the disk cache. E_POINTER for a null out, E_INVALIDARG
// without a raster, E_OUTOFMEMORY.
HRESULT createRasterLoaderImage(ILoaderImage** out, IRasterImage* raster);

// The loader image as a raster: the size read once here, pixel type 0,
// no rectangle copies (E_NOTIMPL) and the image's pixels, or null when it
// has none. E_POINTER for a null out, E_INVALIDARG without an image, and
// the image's own failure to report its size.
HRESULT createLoaderImageRaster(IRasterImage** out, ILoaderImage* image);

} // namespace vm
