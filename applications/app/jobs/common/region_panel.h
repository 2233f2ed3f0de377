// Opening the reconstruction region's coordinate panel in a panel host.
// The panel itself is made by the factory the region tools register, so
// that this command does not depend on how the panel is built.
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <functional>

namespace vm {

// The flags the panel is added with.
inline constexpr std::uint32_t kRegionPanelFlags = 0x20001;

// What the command needs of the host that shows panels.
class RegionPanelHost {
public:
    virtual HRESULT addPanel(IUnknown* panel, std::uint32_t flags) = 0;

protected:
    ~RegionPanelHost() = default;
};

// Makes the coordinate panel for a host (the panel with one reference).
using RegionPanelFactory = std::function<HRESULT(RegionPanelHost* host, IUnknown** panel)>;

// Makes the panel for `host`, adds it with kRegionPanelFlags and hands it
// out with a reference. E_POINTER for a null out; E_INVALIDARG without a
// host or factory; the factory's or the host's failure (nothing handed
// out).
HRESULT openRegionCoordinatePanel(RegionPanelHost* host, const RegionPanelFactory& create, IUnknown** out);

} // namespace vm
