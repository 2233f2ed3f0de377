/*
 * Turns the display flag word into overlays that are present or absent. A flag change is stored in
 * the registry first, then the overlays are brought in line: the matches overlay as a registry
 * listener, the pivot overlay as a tool on the host. The push and stop functions handle one
 * overlay at a time. The overlays get flags, component and scene through callbacks, so they read
 * the values current at the time of asking.
 */
#include "applications/ui/image_view_displays.h"

#include "applications/ui/views2d/match_overlay.h"
#include "applications/ui/views2d/pivot_image_overlay.h"

namespace vm {

// The first two names cross between the two sides (kShowSharedTiePoints equals Matches), so pair
// these bits by value and not by name.
static_assert(kShowSharedTiePoints == ImageViewDisplay::Matches &&
                  kShowImageMatches == ImageViewDisplay::SharedPoints &&
                  kShowPivotDisplayFlag == ImageViewDisplay::Pivot,
              "the overlays read the registry's display bits");

HRESULT setImageViewDisplayFlags(ImageViewToolHost& tools, std::uint32_t flags, const ImageViewDisplaySources& sources)
{
    IImageViewRegistry* registry = tools.registry();
    if (!registry)
        return E_POINTER;
    // Read before the store, because the old word is needed to find the changed bits.
    const std::uint32_t before = tools.flags();
    tools.setFlags(flags);
    // The registry holds the overlay: a reference back would keep both.
    MatchOverlaySources matches;
    matches.displayFlags = [registry] { return registry->getViewDisplayFlags(); };
    matches.currentComponent = sources.currentComponent;
    MatchOverlayRegistration registration;
    registration.add = [registry](IImageViewOverlayDrawer* overlay) { return registry->addRegistryListener(overlay); };
    registration.remove = [registry](const IID& identity) {
        return registry->removeRegistryListener(identity) ? S_OK : S_FALSE;
    };
    HRESULT result = updateMatchOverlayRegistration(before, flags, registration, matches);
    // Runs only when the pivot bit changed: 0x01 to 0x09 differs in 0x08 and enters, 0x09 to 0x08
    // differs in 0x01 and skips. A failed matches update does not prevent this step, but its code
    // is the one returned.
    if ((before ^ flags) & ImageViewDisplay::Pivot) {
        PivotOverlaySources pivot{sources.scene, sources.currentComponent};
        const HRESULT shown = applyPivotDisplayFlag(flags, tools.toolStack(), pivot);
        if (SUCCEEDED(result))
            result = shown;
    }
    return FAILED(result) ? result : S_OK;
}

HRESULT pushMatchesOverlay(ImageViewToolHost& tools, const ImageViewDisplaySources& sources)
{
    IImageViewRegistry* registry = tools.registry();
    if (!registry)
        return E_POINTER;
    MatchOverlaySources matches;
    matches.displayFlags = [registry] { return registry->getViewDisplayFlags(); };
    matches.currentComponent = sources.currentComponent;
    Holder<IImageViewOverlayDrawer> overlay;
    VM_RETURN_IF_FAILED(createMatchOverlay(matches, overlay.put()));
    return registry->addRegistryListener(overlay.get());
}

HRESULT pushPivotOverlay(ImageViewToolHost& tools, const ImageViewDisplaySources& sources)
{
    Holder<IImageViewTool> overlay;
    VM_RETURN_IF_FAILED(
        createPivotImageOverlay(PivotOverlaySources{sources.scene, sources.currentComponent}, overlay.put()));
    return tools.push(overlay.get());
}

HRESULT stopImageViewOverlay(ImageViewToolHost& tools, const GUID& identifier)
{
    // The identifier alone decides where to look, since the matches overlay is a registry listener
    // and not a tool on the host.
    if (identifier != IMatchOverlay::IID_)
        return tools.stop(identifier);
    IImageViewRegistry* registry = tools.registry();
    return registry && registry->removeRegistryListener(identifier) ? S_OK : S_FALSE;
}

ImageViewDisplaySources displaySourcesOf(const AppServices& services)
{
    ImageViewDisplaySources sources;
    // Borrowed, not held: the overlays keep the sources and live in the
    // context's registry, so a held face would keep the context alive.
    IComponentStore* components = services.components.get();
    ISceneViews* views = services.views.get();
    sources.currentComponent = [components](IComponentEntry** out) {
        return components ? components->getCurrentComponent(out) : E_FAIL;
    };
    sources.scene = [views](IRenderScene** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Asked anew on each call, so a replaced scene is picked up; without one, `*out` stays
        // null.
        IRenderScene* scene = views ? views->renderScene() : nullptr;
        return scene ? Holder<IRenderScene>(scene).copyTo(out) : E_FAIL;
    };
    return sources;
}

} // namespace vm
