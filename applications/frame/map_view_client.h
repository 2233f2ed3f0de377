// The map view in a pane (view type 29): the pane's client is the view,
// its window a map view widget filling the pane. The pane's source (its
// map source) becomes the view's source of items; pointer, wheel and keys
// the view does not take go to the application's 2-D input router, whose
// map navigator zooms by powers of two. The header stays free of the
// view's own, so that the frame can include it.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/guid.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

class ContextCategoryOwner;
class ContextViewClientRegistry;
class DotsProgressBar;
class IInputState;
class ITimerHost;
class ImageViewRegistryPorts;
class ImageViewToolHost;
class MapView2D;
class MapViewWidget;
class RouterInputDispatcher;
struct IImageViewRegistry;
struct IViewImageLoader;
struct IViewInputRouter;

struct MapViewClientSetup {
    // Borrowed; outlive every pane's view. Each may be missing.
    IViewImageLoader* loader = nullptr;
    IViewInputRouter* router = nullptr;
    IImageViewRegistry* registry = nullptr;
    ITimerHost* timers = nullptr;
    const IInputState* input = nullptr;
    // The tools drawn over every 2-D view (the camera markers among them).
    ImageViewToolHost* tools = nullptr;
    // The ids of a selection (-1 the current one, 0 to 3 a cursor's, 4 the
    // highlight): S_OK for object ids, S_FALSE for another kind. Empty:
    // none can be read.
    std::function<HRESULT(std::int32_t which, std::vector<GUID>* ids)> readSelection;
    // Enables a command in the frame's command-state object.
    std::function<void(void* state, bool enabled)> setCommandEnabled;
    // The ribbon context categories of the pane's items through the main
    // frame, for the pane's owner of them (which hides them before it
    // goes).
    std::function<void(ContextCategoryOwner& owner, std::uint32_t id, bool activate)> showContext;
    std::function<void(ContextCategoryOwner& owner)> hideContexts;
    // The owner of the pane's categories, when the frame keeps one per pane
    // (may be empty or give null: the view's environment owns them).
    std::function<ContextCategoryOwner*(std::int32_t pane)> paneOwner;
};

// Owns the view and its widget; the pane's window holds this one.
class MapViewPane final : public QWidget {
    Q_OBJECT
public:
    // `categoryOwner` (borrowed, may be null: the pane's own) owns the
    // ribbon categories the view shows.
    MapViewPane(const MapViewClientSetup& setup, QWidget* parent = nullptr,
                ContextCategoryOwner* categoryOwner = nullptr);
    ~MapViewPane() override;

    MapView2D& view() { return *view_; }
    MapViewWidget* mapWidget() const { return widget_; }
    HRESULT createResult() const { return created_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Environment;

    std::unique_ptr<RouterInputDispatcher> dispatcher_;
    Holder<IUnknown> windowObject_;
    std::unique_ptr<MapView2D> view_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<ImageViewRegistryPorts> ports_;
    std::unique_ptr<DotsProgressBar> busyBar_;
    MapViewWidget* widget_ = nullptr;
    HRESULT created_ = E_FAIL;
};

void registerMapViewClient(ContextViewClientRegistry& registry, MapViewClientSetup setup);

} // namespace vm
