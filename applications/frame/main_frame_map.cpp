/*
 * Connects the map views' camera overlay to the main window and supplies its bitmaps. The host
 * keeps lookup functions instead of pointers and asks them again at each call, so it copes with a
 * context or tool host that comes and goes. Showing the cameras pushes an overlay on the
 * image-view tool host and then adds it to the map views' input handlers; stopping is posted to
 * the main queue and undoes both in the opposite order. The base map items reach this state
 * through the toggles, and the frame hands the same toggles out itself.
 */
#include "applications/frame/main_frame_map.h"

#include "applications/frame/main_frame.h"
#include "applications/frame/main_frame_settings.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/map_camera_commands.h"
#include "applications/ui/map_camera_positions.h"
#include "applications/ui/panels/map_settings_source.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/views2d/image_view_tool_host.h"

#include <QImage>
#include <QPixmap>

#include <memory>

namespace vm {

namespace {

// Plays two parts: it is the host that the toggles work through, and the object that hands those
// toggles out. The reference from toggles() is valid only while the host lives, so users of it
// must keep the shared pointer.
class FrameMapHost final : public MapCameraCommandHost, public FrameMapCameras {
public:
    explicit FrameMapHost(FrameMapSetup setup) : setup_(std::move(setup)), toggles_(*this) {}

    MapCameraDisplay& toggles() override { return toggles_; }

    std::uint32_t getFlags() override
    {
        ImageViewToolHost* tools = imageTools();
        // Without a tool host the flags read as 0, the same as no flag set, and setFlags quietly
        // does nothing.
        return tools ? tools->flags() : 0;
    }
    void setFlags(std::uint32_t flags) override
    {
        if (ImageViewToolHost* tools = imageTools())
            tools->setFlags(flags);
    }
    HRESULT pushCameraOverlay() override
    {
        ImageViewToolHost* tools = imageTools();
        ApplicationContext* context = this->context();
        // Checked before anything is created: the tool host has to take the overlay, and the
        // context supplies its services.
        if (!tools || !context)
            return E_UNEXPECTED;
        MapCameraOverlayHooks hooks;
        hooks.keys = setup_.keys;
        // The overlay is stopped before the window goes, so the toggles
        // outlive it.
        hooks.link = [toggles = &toggles_] { return toggles->linkShown(); };
        Holder<IMapCameraOverlay> overlay;
        VM_RETURN_IF_FAILED(createMapCameraOverlay(overlay.put(), mapCameraOverlayHost(AppServices(context), hooks),
                                                   interfaceSpriteBitmap));
        // The raw pointer is not released here; `overlay` holds the reference until the function
        // returns.
        IImageViewTool* tool = borrowInterface<IImageViewTool>(overlay.get());
        if (!tool)
            return E_NOINTERFACE;
        // Pushed before the input handler is added, so a failed push leaves no handler behind.
        VM_RETURN_IF_FAILED(tools->push(tool));
        // Input handling is optional: with no handler set, no handler interface or a failed add,
        // the overlay stays pushed and the call still answers S_OK.
        if (IHandlerSet* handlers = setup_.mapTools ? setup_.mapTools() : nullptr)
            if (IViewInputHandler* handler = borrowInterface<IViewInputHandler>(overlay.get()))
                (void)handlers->addHandler(handler);
        return S_OK;
    }
    HRESULT postStopCameraOverlay() override
    {
        ApplicationContext* context = this->context();
        if (!context)
            return E_UNEXPECTED;
        // The lambda copies the two lookups and does not capture the host, so it can run after the
        // host is gone. It asks them when it runs, not when it is posted, and so finds the tools
        // of that later moment. Input is cut off first, then the tool is stopped; S_FALSE means
        // there was no tool host left.
        return postMainCall(AppServices(context).queues.get(),
                            [getTools = setup_.imageTools, getHandlers = setup_.mapTools] {
                                if (IHandlerSet* handlers = getHandlers ? getHandlers() : nullptr)
                                    (void)handlers->removeHandlerById(IMapCameraOverlay::IID_);
                                ImageViewToolHost* tools = getTools ? getTools() : nullptr;
                                return tools ? tools->stop(IMapCameraOverlay::IID_) : S_FALSE;
                            });
    }
    std::uint32_t gpsInputCount() override
    {
        ApplicationContext* context = this->context();
        std::vector<GpsPosition> positions;
        // The positions are collected only to be counted; a missing context or a failed collection
        // counts as 0.
        if (!context || FAILED(collectGpsPositions(context->sfmPipeline(), positions)))
            return 0;
        return static_cast<std::uint32_t>(positions.size());
    }
    std::uint32_t currentComponentFlags() override
    {
        ApplicationContext* context = this->context();
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        // The order of the tests matters: `entry` is used only once the call has succeeded and
        // filled it, and the same goes for `component`. A call that succeeds without giving an
        // object also ends in 0.
        if (!context || FAILED(context->getCurrentComponent(entry.put())) || !entry ||
            FAILED(entry->getComponent(component.put())) || !component)
            return 0;
        return component->getFlags();
    }

private:
    ApplicationContext* context() const { return setup_.context ? setup_.context() : nullptr; }
    ImageViewToolHost* imageTools() const { return setup_.imageTools ? setup_.imageTools() : nullptr; }

    // Declared before toggles_, so the lookups are already in place when the toggles are
    // constructed with a reference to this host.
    FrameMapSetup setup_;
    MapCameraToggles toggles_;
};

} // namespace

HRESULT registerFrameMapCommands(CommandRegistry& commands, const FrameMapSetup& setup,
                                 std::shared_ptr<FrameMapCameras>* cameras)
{
    // Declared outside the lambda so that the host survives it; the wrapper is there to turn a
    // failed allocation into an HRESULT.
    std::shared_ptr<FrameMapHost> host;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        host = std::make_shared<FrameMapHost>(setup);
        return S_OK;
    }));
    // The command gets only the map route, not the host. If `cameras` is null the host is
    // therefore released on return, and if registration fails `cameras` is left untouched.
    VM_RETURN_IF_FAILED(registerMapCameraCommands(commands, setup.mapCommand));
    if (cameras)
        *cameras = host;
    return S_OK;
}

HRESULT interfaceSpriteBitmap(std::uint32_t id, SpriteBitmap& out)
{
    // ARGB32 holds colour not multiplied by alpha, one 32-bit value per pixel. A bitmap that
    // cannot be found as an image stays null through the conversion and is caught by the next
    // test.
    const QImage image = interfaceBitmap(id).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return E_FAIL;
    return answerOutOfMemory([&] {
        // The size is written before the pixels are allocated, so `out` may be read only when the
        // call succeeds.
        out.width = image.width();
        out.height = image.height();
        out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
        // Rows are stored top to bottom without padding: with a width of 4, pixel (1, 2) goes to
        // index 1 + 4 * 2 = 9.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.pixels[static_cast<std::size_t>(x + out.width * y)] = image.pixel(x, y);
        return S_OK;
    });
}

// Null until the frame has its camera state, so callers have to test the result.
MapCameraDisplay* MainFrame::mapCameraDisplay() const { return mapCameras_ ? &mapCameras_->toggles() : nullptr; }

HRESULT MainFrame::openMapCredentialsDialog(MapCredentialsDialog which)
{
    ApplicationContext* context = setup_.context;
    IMapProviderList* providers = context ? context->mapProviders() : nullptr;
    if (!providers)
        return E_UNEXPECTED;
    // Lives on the stack for this one call and opens the panels through this frame.
    FramePanelDialogs dialogs(*this);
    return runMapCredentialsDialog(which, providers, AppServices(context), dialogs);
}

} // namespace vm
