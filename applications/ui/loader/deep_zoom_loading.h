// Loading of deep-zoom entries (kinds 2 and 3): the whole map of a raster,
// built once into a tile file of the disk cache and opened over it, and
// the tiles read back from that file.
#pragma once

#include "applications/ui/loader/loader_internals.h"

#include <cstdint>

namespace vm {

// Loads the item's entry on worker thread `threadIndex`: on success the
// entry holds its image (stored through the host). E_PENDING when the
// request moved to another queue (nothing is reported for it then).
HRESULT loadDeepZoomEntry(DeepZoomLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex);

} // namespace vm
