// The main frame's side of the ortho views' sampling: the sampling tool
// over the active ortho view with its panel, and the export of the sampled
// points of the tool's current projection.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/ortho/ortho_point_cloud_export.h"
#include "applications/app/jobs/ortho/ortho_sampling_settings.h"
#include "applications/frame/main_frame.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/ortho_image_item.h"
#include "applications/ui/ortho_overlay_ports.h"
#include "applications/ui/panels/ortho_points_export_command.h"
#include "applications/ui/panels/ortho_sampling_panel.h"

#include <QPointer>

namespace vm {

namespace {

// The tool's port over the application: contents by the overlays' window
// key, the user's store, the queues and the sampling setters.
OrthoSamplingPort windowSamplingPort(const AppServices& services)
{
    // The lambdas below hold services and the queues by value, since the port is used after this
    // function has returned.
    OrthoSamplingPort port;
    port.contentOf = [](const OrthoSamplingView& view, OrthoMeasureContent* out) -> HRESULT {
        if (!out)
            return E_POINTER;
        // The content is looked up by key at each call and not kept, so a view that has lost its
        // content gives E_FAIL instead of a stale pointer.
        OrthoViewContent* content = orthoOverlayContent(view.key);
        if (!content)
            return E_FAIL;
        *out = OrthoMeasureContent{};
        // A failure here or on the next line leaves the result partly filled, for instance with a
        // projection but no sampler, so callers must go by the return value.
        VM_RETURN_IF_FAILED(content->getProjection(out->projection.put()));
        VM_RETURN_IF_FAILED(content->getSampler(out->sampler.put()));
        // The cast names the interface through which the content's IUnknown is taken.
        out->content = Holder<IUnknown>(static_cast<IOrthoViewContent*>(content));
        return S_OK;
    };
    port.storedDistance = [services] {
        // The store is fetched at each call; without settings or a user store the default distance
        // is used.
        IPropertySet* store = services.settings ? services.settings->userSettings() : nullptr;
        return store ? store->GetDouble(kOrthoSamplingDistanceKey, kDefaultOrthoSamplingDistance)
                     : kDefaultOrthoSamplingDistance;
    };
    Holder<IAppQueues> queues = services.queues;
    port.runInBackground = [queues](std::function<void()> work) {
        // The queue wants work that returns an HRESULT, so the plain function is wrapped to answer
        // S_OK. What the caller gets back is the result of the posting, not of the work.
        return postBackgroundCall(queues.get(), [work = std::move(work)] {
            work();
            return S_OK;
        });
    };
    port.runOnMain = [queues](std::function<void()> work) {
        return postMainCall(queues.get(), [work = std::move(work)] {
            work();
            return S_OK;
        });
    };
    // The values go out through the settings' setters. Each result is dropped, so one failed write
    // does not hold back the others, and without a store nothing is announced.
    port.announce = [services](double distance, std::uint32_t count, std::uint32_t raw) {
        IPropertySet* store = services.settings ? services.settings->userSettings() : nullptr;
        if (!store)
            return;
        (void)setOrthoSamplingDistance(services, store, distance);
        (void)setOrthoSamplingCount(services, store, kOrthoSamplingPointsCountKey, count);
        (void)setOrthoSamplingCount(services, store, kOrthoSamplingRawSizeKey, raw);
    };
    port.announceCoordinateSystem = [services](const std::u16string& name) {
        IPropertySet* store = services.settings ? services.settings->userSettings() : nullptr;
        if (store)
            (void)setOrthoSamplingCoordinateSystem(services, store, name.c_str());
    };
    port.invalidate = [] { invalidateOrthoWindows(); };
    return port;
}

} // namespace

HRESULT MainFrame::toggleOrthoSampling()
{
    if (!setup_.context)
        return E_UNEXPECTED;
    const AppServices services(setup_.context);
    // The host's functions look the frame up through this pointer when they run, as the posted
    // ones may run after the window has closed.
    QPointer<MainFrame> frame(this);
    Holder<IAppQueues> queues = services.queues;
    OrthoSamplingCommandHost host;
    host.services = services;
    host.createTool = [frame, services](OrthoSamplingTool** out) -> HRESULT {
        // The view is the one active when the tool is made. Without an ortho view, its content or
        // a projection, no tool is created and the call fails.
        ImageView2D* view = frame ? frame->activeOrthoView() : nullptr;
        auto* item = view ? dynamic_cast<OrthoImageItem*>(view->contentItem()) : nullptr;
        OrthoViewContent* content = item ? item->content() : nullptr;
        Holder<IOrthoProjection> projection;
        if (!content || FAILED(content->getProjection(projection.put())))
            return E_FAIL;
        ItemViewState state;
        // A view that cannot give its navigation state yields a null key; the tool is still
        // created for the projection.
        const void* key = SUCCEEDED(view->getNavigationState(&state)) ? orthoWindowKey(state.window) : nullptr;
        return createOrthoSamplingTool(windowSamplingPort(services), key, projection.get(), out);
    };
    host.startTool = [frame, queues](OrthoSamplingTool* tool) -> HRESULT {
        // The holder is captured by the task and keeps the tool alive until the main queue has run
        // it.
        Holder<OrthoSamplingTool> held(tool);
        return postMainCall(queues.get(), [frame, held] {
            // The tool set is asked for inside the task, because the frame and its set may have
            // changed since the posting.
            IHandlerSet* tools = frame ? frame->mapViewTools() : nullptr;
            if (!tools)
                return E_UNEXPECTED;
            (void)tools->removeHandlerById(kOrthoSamplingToolId);
            // Any handler with the sampling tool's id has just been removed, so starting again
            // replaces the tool instead of stacking a second one.
            const HRESULT added = tools->addHandler(held.get());
            // The ortho windows are redrawn even when adding failed, since the earlier tool may
            // have been taken out.
            invalidateOrthoWindows();
            return added;
        });
    };
    host.stopTool = [frame, queues] {
        (void)postMainCall(queues.get(), [frame] {
            // With the frame or its tool set gone there is nothing to remove; the windows are
            // still redrawn, so that the tool's drawing goes from them.
            if (IHandlerSet* tools = frame ? frame->mapViewTools() : nullptr)
                (void)tools->removeHandlerById(kOrthoSamplingToolId);
            invalidateOrthoWindows();
            return S_OK;
        });
    };
    // The choice between starting and stopping is made in this call; the host only supplies the
    // steps for it.
    return toggleOrthoSamplingTool(host);
}

HRESULT MainFrame::exportSampledProjection()
{
    if (!setup_.context)
        return E_UNEXPECTED;
    // The export works on the tool's samples, so it fails when no sampling tool is there.
    OrthoSamplingTool* tool = currentOrthoSamplingTool();
    if (!tool)
        return E_FAIL;
    // The focused ortho view is the tool's current one: its projection is
    // the one exported.
    ItemViewState state;
    // Done before the projection is read, so that the export follows the focus: with the tool last
    // on view A and view B focused, B is exported. Without an active ortho view the tool keeps its
    // current one.
    if (ImageView2D* view = activeOrthoView(); view && SUCCEEDED(view->getNavigationState(&state)))
        (void)tool->activateView(orthoSamplingViewOf(state));
    Holder<IOrthoProjection> projection;
    VM_RETURN_IF_FAILED(tool->getCurrentProjection(projection.put()));
    const AppServices services(setup_.context);
    QPointer<MainFrame> frame(this);
    // The return value covers the posting only. The document comes later through the callback,
    // which therefore holds the frame weakly and its own copy of services.
    return postOrthoPointCloudExport(services, projection.get(), [frame, services](IOrthoPointCloudDocument* document) {
        // If the window has closed or there are no file dialogs, the finished document is not
        // offered for saving.
        if (frame && frame->setup_.files)
            (void)exportOrthoPointsWithDialog(services, *frame->setup_.files, document);
    });
}

} // namespace vm
