// The image views' display flags as the display commands change them: the
// registry's flag word, the matches overlay that the registry draws between
// neighbouring views while either match list is shown (0x01, 0x02), and
// the pivot overlay on the tool host while the pivot is shown (0x08).
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/image_view_registry.h"
#include "applications/ui/views2d/image_view_tool_host.h"

#include <functional>

namespace vm {

struct IComponentEntry;
struct IRenderScene;

// Where the overlays find what they draw: the current component entry and
// the render scene (each with a reference; a failure draws nothing).
struct ImageViewDisplaySources {
    std::function<HRESULT(IComponentEntry** out)> currentComponent;
    std::function<HRESULT(IRenderScene** out)> scene;
};

// The application's current component and render scene. The services'
// object (the context) is borrowed and must outlive the sources.
ImageViewDisplaySources displaySourcesOf(const AppServices& services);

// Stores `flags` in the tool host's registry and adds or removes the
// overlays whose bits changed. E_POINTER for a host without a registry;
// else the first failure of the two overlays, S_OK otherwise.
HRESULT setImageViewDisplayFlags(ImageViewToolHost& tools, std::uint32_t flags, const ImageViewDisplaySources& sources);

// The two overlays one at a time, the flag word left alone: the matches
// overlay added to the host's registry (E_POINTER without one), the pivot
// pushed on the host; the factory's or the host's failure.
HRESULT pushMatchesOverlay(ImageViewToolHost& tools, const ImageViewDisplaySources& sources);
HRESULT pushPivotOverlay(ImageViewToolHost& tools, const ImageViewDisplaySources& sources);
// Removes the overlay known by `identifier`: the matches overlay from the
// registry, any other from the host. S_FALSE when none was there.
HRESULT stopImageViewOverlay(ImageViewToolHost& tools, const GUID& identifier);

} // namespace vm
