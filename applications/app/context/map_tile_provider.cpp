/*
 * Adapts the provider list to the narrower interface of the tile loader. Calls go straight to the
 * list, which resolves the selected entry itself; only the name needs the index read first.
 * Nothing is cached here, so a new selection takes effect at the next call.
 */
#include "applications/app/context/map_tile_provider.h"

#include "applications/app/context/member_interfaces.h"

namespace vm {

namespace {

class ListTileProvider final : public MapTileProvider {
public:
    explicit ListTileProvider(IMapProviderList* list) : list_(list) {}
    HRESULT getProviderName(IString** out) override
    {
        const std::int32_t selected = list_->getSelectedIndex();
        // Tested before the cast: -1 would otherwise become the unsigned index
        // 18446744073709551615.
        if (selected < 0)
            return E_FAIL;
        // Uses the index read above, even if the selection has changed since.
        return list_->getProviderName(static_cast<std::uint64_t>(selected), out);
    }
    HRESULT getHost(char* buffer, std::uint32_t size) override { return list_->getHost(buffer, size); }
    std::uint16_t getPort() override { return list_->getPort(); }
    std::uint16_t getZoomLevels() override { return list_->getZoomLevels(); }
    std::uint32_t getTileResolution() override { return list_->getTileResolution(); }
    HRESULT buildTileRequest(char* buffer, std::uint32_t size, std::int32_t zoom, std::int32_t row,
                             std::int32_t column) override
    {
        return list_->buildTileRequest(buffer, size, zoom, row, column);
    }

private:
    Holder<IMapProviderList> list_;
};

} // namespace

std::unique_ptr<MapTileProvider> createMapTileProvider(IMapProviderList* list)
{
    if (!list)
        return nullptr;
    return std::make_unique<ListTileProvider>(list);
}

} // namespace vm
