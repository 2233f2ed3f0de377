// The map tile providers file ("mapproviders.xml"): one "MapProvider"
// element under "MapProviders" per provider, with the values Name, Prefix,
// Postfix, Url (texts), TileResolution, ZoomLevel, ConnectionPort (decimal)
// and User (true/1 or false/0) as its attributes. (The keyed reader moves
// to the next record after an element with attributes; values given only
// as child elements fill the record that the next provider then takes.)
//
// At most kMaxMapProviderRecords records are read. When the reader stops
// on a fault, the record it was filling is dropped and those before it are
// kept. A record whose numbers the tile pyramid cannot use is skipped: zoom
// levels outside 1-24 (a level-24 map is 2^23 tiles across, which a 32-bit
// pixel size still holds at 1024-pixel tiles), tiles outside 64-1024
// pixels, or a port of 0 or above 65535.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMaxMapProviderRecords = 50;
inline constexpr std::uint32_t kMinMapZoomLevels = 1;
inline constexpr std::uint32_t kMaxMapZoomLevels = 24;
inline constexpr std::uint32_t kMinMapTileResolution = 64;
inline constexpr std::uint32_t kMaxMapTileResolution = 1024;

// One provider of the list. The texts are owned references (never null in
// an entry of the list). `builtIn` marks the provider whose endpoint comes
// from the settings.
struct MapProviderEntry {
    IString* name;
    IString* prefix;
    IString* postfix;
    IString* url;
    std::uint32_t tileResolution;
    std::uint16_t zoomLevel;
    std::uint16_t connectionPort;
    bool user;
    bool builtIn;
};

// Releases the entry's texts and clears them.
void releaseMapProviderEntry(MapProviderEntry& entry);

// Whether the numbers of a provider are usable (see above).
bool isUsableMapProvider(std::uint32_t tileResolution, std::uint32_t zoomLevel, std::uint32_t connectionPort);

struct MapProviderFileResult {
    std::uint64_t recordsRead = 0; // records the file gave, the dropped partial one not counted
    std::uint64_t recordsSkipped = 0; // of those, the unusable ones
    HRESULT readResult = S_OK; // the reader's own answer (S_FALSE at the normal end)
};

// Reads the stream and appends the usable records to `out` in file order.
// E_POINTER, E_OUTOFMEMORY (nothing appended then); a damaged file is no
// error: its faults are in `result`.
HRESULT readMapProviderFile(IStream* stream, GrowableArray<MapProviderEntry>& out, MapProviderFileResult* result);

} // namespace vm
