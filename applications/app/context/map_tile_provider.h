// What the tile loader and the map image ask of the selected web map tile
// provider: its name (which also names its tile cache), the server's host
// and port, the zoom levels and tile size it offers, and the request path
// of one tile. The provider list answers it for its selected entry; loader
// threads call it while the user interface may change the selection, so
// every call answers for one consistent entry.
#pragma once

#include "applications/core/base/string_object.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

struct IMapProviderList;

class MapTileProvider {
public:
    virtual ~MapTileProvider() = default;
    // The selected provider's name with a reference.
    virtual HRESULT getProviderName(IString** out) = 0;
    // The server's host name as 8-bit text; E_FAIL when it does not fit
    // `size` bytes with its terminator.
    virtual HRESULT getHost(char* buffer, std::uint32_t size) = 0;
    // 443 selects TLS, any other port plain HTTP.
    virtual std::uint16_t getPort() = 0;
    virtual std::uint16_t getZoomLevels() = 0;
    virtual std::uint32_t getTileResolution() = 0;
    // The request path of tile (column, row) at provider zoom `zoom`;
    // E_FAIL when it does not fit `size` bytes or cannot be made.
    virtual HRESULT buildTileRequest(char* buffer, std::uint32_t size, std::int32_t zoom, std::int32_t row,
                                     std::int32_t column) = 0;
};

// The selected provider of a provider list, as the tile loader asks for
// it. The list is held; null for a null list.
std::unique_ptr<MapTileProvider> createMapTileProvider(IMapProviderList* list);

} // namespace vm
