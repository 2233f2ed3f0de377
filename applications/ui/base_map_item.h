// The base map: item 0 of every map view, the web map of the selected tile
// provider under the placed rasters. Its image layer is the provider's
// streamed map image (kind 4), whose tiles the view image loader fetches;
// it fits a window to the smallest power of two that holds it, so map
// scales stay powers of two.
//
// It hears how the tiles go: a failing request stores its status (a new
// status replaces the old one), a success clears it. A provider that
// answers 401 gets one credentials prompt per item over the view (a dialog
// tool button under the item's own id, whose action opens the "Set
// credentials" dialog); the next success stops it.
//
// When it joins a view's source (attach), a provider that needs the
// user's token, with none stored, asks for one ("Map Credentials"), as
// choosing such a provider does.
//
// Its ribbon context is "Map": the provider combo box, the cameras toggle
// and the GPS-residuals toggle.
//
// User-interface thread only, except isRequestObsolete (any thread).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/map_events.h"
#include "applications/ui/views2d/map_view_interfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// The base map's identity kind.
inline constexpr std::uint32_t kBaseMapIdentityKind = 3;
// The status that asks for the user's credentials.
inline constexpr std::int32_t kHttpUnauthorized = 401;
// The prompt's message and button label; the error text of a failing
// provider.
inline constexpr std::uint32_t kCredentialsPromptMessageId = 7169;
inline constexpr std::uint32_t kCredentialsPromptLabelId = 8323;
inline constexpr std::uint32_t kMapProviderErrorTextId = 7168;
// The colours of the error picture (0x00BBGGRR device colours).
inline constexpr std::uint32_t kMapErrorBackground = 0x202020u;
inline constexpr std::uint32_t kMapErrorTextColour = 0x404040u;
// The cameras bit of the image-view tool host's display flags.
inline constexpr std::uint32_t kDisplayCamerasInMaps = 0x10;

// The tools of the 2-D views the prompt goes on. The prompt is started and
// stopped by main-queue tasks, so that a tool is never added or removed
// while the input router walks the tools.
class MapPromptTools {
public:
    // Whether a tool with the identifier is on the tools.
    virtual bool hasTool(const GUID& identifier) = 0;
    // A credentials prompt over `view` with `action` under `identifier`.
    virtual HRESULT startPromptTool(IViewWindow* view, ITask* action, const GUID& identifier) = 0;
    // Removes every tool with the identifier.
    virtual HRESULT stopTool(const GUID& identifier) = 0;

protected:
    ~MapPromptTools() = default;
};

// A start or stop of a prompt posted to the main queue and not run yet.
struct PendingPromptChange {
    GUID identifier{};
    bool adds = false;
};
using PendingPromptChanges = std::vector<PendingPromptChange>;

// The prompt tools over a handler set of the 2-D views and the main queue
// (both held): a dialog tool button with the translated texts. Whether a
// tool runs is what the changes still queued will leave, so that a stop
// and a start queued one after the other end with the prompt shown.
class HandlerSetPromptTools final : public MapPromptTools {
public:
    HandlerSetPromptTools(IHandlerSet* tools, ITaskExecutor* mainQueue);
    bool hasTool(const GUID& identifier) override;
    HRESULT startPromptTool(IViewWindow* view, ITask* action, const GUID& identifier) override;
    HRESULT stopTool(const GUID& identifier) override;

private:
    Holder<IHandlerSet> tools_;
    Holder<ITaskExecutor> mainQueue_;
    // Shared with the queued tasks, which may outlive this object.
    std::shared_ptr<PendingPromptChanges> pending_ = std::make_shared<PendingPromptChanges>();
};

// What the cameras and residuals toggles change: the display flags of the
// image-view tool host, the camera map tool and the map views' residuals
// switch.
class MapCameraDisplay {
public:
    virtual std::uint32_t displayFlags() = 0;
    virtual void setDisplayFlags(std::uint32_t flags) = 0;
    virtual HRESULT startCameraMapTool() = 0;
    virtual HRESULT stopCameraMapTool() = 0;
    // More than two inputs carry GPS positions, or the current component
    // is placed on the earth.
    virtual bool camerasAvailable() = 0;
    virtual bool gpsResidualsShown() = 0;
    virtual void setGpsResidualsShown(bool shown) = 0;

protected:
    ~MapCameraDisplay() = default;
};

// The ribbon's combo boxes as the item fills and reads them.
struct MapRibbonPorts {
    std::function<void(std::uint32_t id, const std::vector<std::u16string>& items, std::int32_t selected)> fillCombo;
    // The current item (-1 for none).
    std::function<std::int32_t(std::uint32_t id)> comboSelection;
};

// What a base map works with. The list is held; the rest is borrowed and
// may be null (no prompt, no dialogs, no camera toggles, no ribbon).
struct BaseMapSetup {
    IMapProviderList* providers = nullptr;
    MapPromptTools* tools = nullptr;
    MapCredentialsPrompt* credentials = nullptr;
    MapCameraDisplay* cameras = nullptr;
    MapRibbonPorts ribbon;
    // The events the provider change is broadcast with.
    AppServices services;
};

// The smallest power of two not below max(width, height); 1 for a window
// of no size.
double baseMapFitScale(std::int32_t width, std::int32_t height);

class BaseMapItem final : public ComObject<BaseMapItem, IMapLayer, IViewItem2D, IViewCommandHandler, IBaseMapStatus> {
public:
    // A new id. E_INVALIDARG without a provider list.
    HRESULT init(const BaseMapSetup& setup);

    // The item has become item 0 of a view's source. The dialog is a
    // main-queue task when the services have queues, so that it never
    // opens while the view is still taking its source; it asks only when
    // the token is still missing by then. S_FALSE when nothing is asked.
    HRESULT attach();

    const GUID& id() const { return id_; }
    std::int32_t status() const { return status_; }
    // The layer now held (null before the first fetch or after a change of
    // provider).
    ITiledImage* layer() const { return layer_.get(); }

    // --- IMapLayer ---
    HRESULT getMapLayerId(GUID* out) override;
    HRESULT getMapProviders(IMapProviderList** out) override;

    // --- IViewItem2D ---
    HRESULT completeViewState(ItemViewState* state, ViewItemIdentity* identity) override;
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out) override;
    HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                          ITiledImage** layer) override;
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT drawGdi(IDashboardViewHost*, PixelBuffer, const ClientRect2D&) override { return S_FALSE; }
    // The error picture of a failing provider (not 401): never asked by a
    // view, since the drawing flags are 0.
    HRESULT drawOverlay(IDashboardViewHost* view, const ItemViewState& state, const ViewOverlayContext& context,
                        const ClientRect2D& client) override;
    HRESULT onItemAppEvent(IDashboardViewHost* view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override;
    HRESULT fitToWindow(std::int32_t width, std::int32_t height, ViewState2D* state) override;
    HRESULT getLocalTransform(Affine2D* out) override;
    std::uint32_t getDrawingFlags() override { return 0; }

    // --- IViewCommandHandler ---
    std::uint32_t getRibbonContext() override { return kMapRibbonContext; }
    HRESULT activate() override;
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override;
    bool onUpdateViewCommand(std::uint32_t id, void* state) override;

    // --- IBaseMapStatus ---
    HRESULT getBaseMapStatus(BaseMapStatus* out) override;

private:
    HRESULT selectProviderFromRibbon();
    // "Map Credentials" when the selected provider needs a token and none
    // is stored; S_FALSE when nothing is asked.
    HRESULT askForMissingToken();
    // Flips the cameras bit and starts or stops the camera map tool; a
    // failure puts the bit back and is answered.
    HRESULT toggleCameras();
    void onTileFailed(IDashboardViewHost* view, std::int32_t status);
    void onTileSucceeded();
    bool promptRuns();

    GUID id_{};
    Holder<IMapProviderList> providers_;
    BaseMapSetup setup_;
    Holder<ITiledImage> layer_;
    std::int32_t status_ = 0;
};

// E_POINTER for a null out; init's failure.
HRESULT createBaseMapItem(BaseMapItem** out, const BaseMapSetup& setup);

} // namespace vm
