// Loading of deep-zoom entries (kinds 2 and 3): the whole map of a raster,
// built once into a tile file of the disk cache and opened over it, and
// the tiles read back from that file.
//
// Only the builder thread (queue 2) creates, rebuilds or deletes a map
// file; the other threads read what is cached and send anything that needs
// a build to the builder. A tile asked for while its map is being built is
// parked behind a request for the whole map and moves to the builder's
// queue once that map has loaded.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/ui/loader/loader_internals.h"
#include "applications/ui/views2d/deep_zoom_file.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/guid.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Loads the item's entry on worker thread `threadIndex`: on success the
// entry holds its image (stored through the host). kLoaderRequestMoved when the
// request moved to another queue (nothing is reported for it then).
// E_INVALIDARG for a kind other than 2 and 3. A tile not in its map is
// kTileNotInFile; an unreadable index entry or a tile whose data does not
// decode is E_FAIL.
HRESULT loadDeepZoomEntry(DeepZoomLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex);

// What a source name stands for.
enum class DeepZoomSourceName : std::uint32_t {
    plainFile, // a file path
    intensity, // a file path followed by "$intensity"
    ortho, // "*" identifier ... "$ortho": a layer of an ortho projection
};
DeepZoomSourceName classifyDeepZoomName(const char16_t* name);

// The ortho projection named by an "$ortho" name: the text between the
// leading "*" and the last "." holds at least 36 characters, optionally in
// braces, of which the first 36 are the identifier. E_INVALIDARG for any
// other text.
HRESULT parseOrthoLayerName(const char16_t* name, GUID* out);

// The bitmap a map of `name` is built from: for "$ortho" names the
// projection's colour (kind 2) or depth (kind 3) layer through the
// resolver (E_FAIL without one), for "$intensity" names the file before
// the suffix as 32-bit BGRA. A plain file name gives S_OK and no source:
// the builder opens the file itself, or uses its loaded whole image.
HRESULT openDeepZoomSource(IOrthoLayerSource* orthoLayers, const char16_t* name, std::uint32_t kind,
                           IWICBitmapSource** out);

// Checks a map file's structure: its header passes readDeepZoomMapHeader,
// the index fits the file, and every non-empty index entry (data, and the
// alpha plane of mode 2) lies after the index and inside the file within
// the readers' length limit. The index is read in chunks, so memory stays
// small whatever the entry count. E_FAIL (or the header's refusal) for a
// damaged file; `header` (optional) receives the header.
HRESULT scanCachedMapFile(IStream* file, TileFileHeader* header);

// Whether a cached map can be used: scanCachedMapFile passes, the building
// flag is clear and, for a plain file name, the file's last-write time can
// be read and equals the stamp in the header ("$intensity" and "$ortho"
// maps are kept whatever the age of their sources).
bool isCachedMapValid(const char16_t* name, IStream* file);

// The tile (level, row y, column x) of a map file of `kind` as a plain
// loader image with its alpha applied. kTileNotInFile for an empty entry,
// E_INVALIDARG for a position outside the pyramid, E_OUTOFMEMORY, E_FAIL
// for every other failure (short or damaged entry, undecodable data).
HRESULT readDeepZoomTile(IStream* file, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                         ILoaderImage** out);

// The requester that holds a tile's queue item while the whole map of its
// name loads: it answers queued notices with 0, is never obsolete, passes
// a failure on to the tile's own requester (with the tile's cookie and
// position and the result unchanged) and, once the map has loaded, moves
// the tile item to the builder's queue. It keeps a reference to the
// host's loader (and the host, which is the loader's) until detachLoader;
// E_INVALIDARG without a loader, entry or requester.
HRESULT createParkedTileRequest(IImageRequester** out, DeepZoomLoadHost& host, const LoaderQueueItem& item);

// What the pyramid builder asks of the loader: its loaded whole image of a
// name (kind 0), storing a finished image as a whole-image entry, and the
// per-image allowance. Keeps a reference to the loader.
HRESULT createLoaderTileService(ITileImageService** out, IViewImageLoader* loader);

} // namespace vm
