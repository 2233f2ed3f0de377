/*
 * Fills one RenderRequest from the active model and passes it with a list of camera indices to a
 * renderer. Invoke wraps the work in a progress stage, and run takes the steps in a fixed order:
 * camera images first, because the camera count is read from the source they put into the request,
 * then settings, cameras and notices. The free functions each do one step on their arguments
 * alone. FlythroughRunParts lets a caller replace the camera images and the render, with the rest
 * of the path unchanged.
 */
#include "applications/app/jobs/exports/flythrough_task.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/sound_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/camera/component_cameras.h"

#include <string>
#include <utility>

namespace vm {

namespace {

// The index that marks an input without a camera in collectFlythroughCameras.
constexpr std::uint32_t kNoCamera = 0xFFFFFFFFu;
constexpr std::uint32_t kRenderMessageHeight = 180;

// Zero frames per second or frames between two views would divide the
// renderer's clock by zero; the rows offer neither.
std::uint32_t atLeastOne(std::int32_t value) { return value < 1 ? 1u : static_cast<std::uint32_t>(value); }

// The current selection's camera set, null when it holds none.
HRESULT selectedCameraSet(IComponentList* components, ICameraSet** out)
{
    *out = nullptr;
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    if (!components || FAILED(components->getSelectionHolder(holder.put())) || !holder ||
        FAILED(holder->Get(current.put())) || !current)
        return S_FALSE;
    // A failed query is turned back into null, so the pointer alone tells whether there is a set.
    // S_FALSE counts as success for SUCCEEDED and FAILED, so a status test would not tell the two
    // cases apart.
    if (FAILED(queryHeldObject(current.get(), ICameraSet::IID_, reinterpret_cast<void**>(out))))
        *out = nullptr;
    return *out ? S_OK : S_FALSE;
}

class FlyThroughTask final : public ComObject<FlyThroughTask, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* folder, const char16_t* name, std::uint32_t kind,
                 FlythroughRunParts parts)
    {
        if (!folder || !name)
            return E_INVALIDARG;
        // Only the component list is required here. Missing settings read as defaults, missing
        // queues leave the notices unbound, and missing stores give a null front end, which
        // makeModelCameraImages answers with E_INVALIDARG.
        if (!services.components)
            return E_INVALIDARG;
        services_ = services;
        kind_ = kind;
        parts_ = std::move(parts);
        // The texts are copied because the task runs later, when the caller's pointers may be
        // gone.
        return answerOutOfMemory([&] {
            folder_ = folder;
            name_ = name;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* given) override
    {
        const Holder<IProgressReportCallback> sink = taskProgressSink(services_, given);
        if (sink)
            sink->BeginStage(kFlythroughExportStage, 1.0f);
        // run has many early returns, so its result is caught here and the stage is ended on each
        // of those paths too.
        const HRESULT result = run(sink.get());
        if (sink)
            sink->EndStage(result, nullptr);
        return result;
    }

private:
    HRESULT run(IProgressReportCallback* sink)
    {
        Holder<IModelDocument> model;
        // This failure is reported with a text of its own; the later ones in run reach the sink
        // only as the result given to EndStage.
        if (FAILED(activeModelDocument(services_.components.get(), model.put()))) {
            if (sink)
                (void)sink->ReportError(E_FAIL, stringIdArgument(kModelNotSelectedText), nullptr);
            return E_FAIL;
        }
        GUID componentId{};
        model->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        // The component comes from the id stored in the model, not from the current selection, so
        // geometry and cameras belong together.
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        if (!component)
            return E_FAIL;

        RenderRequest request;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            request.folder = folder_;
            request.name = name_;
            return S_OK;
        }));
        request.outputType = kind_;
        request.component = component;
        ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
        // Has to run before the cameras are counted below, since it fills request.cameraSource. A
        // replacement receives the front end even when it is null.
        VM_RETURN_IF_FAILED(parts_.makeCameraImages
                                ? parts_.makeCameraImages(frontEnd, model.get(), component.get(), request)
                                : makeModelCameraImages(frontEnd, model.get(), component.get(), request));
        readFlythroughRequest(services_.settings ? services_.settings->userSettings() : nullptr, request);

        // The status can be dropped: a null selection means that all cameras are used.
        Holder<ICameraSet> selection;
        (void)selectedCameraSet(services_.components.get(), selection.put());
        // The source's own count is preferred, so that no collected index lies beyond what it
        // offers. The component's count serves when a replaced makeCameraImages leaves the source
        // empty.
        const std::uint32_t cameraCount = request.cameraSource ? request.cameraSource->GetCount()
                                                               : component->getCameraCount();
        std::vector<std::uint32_t> cameras;
        VM_RETURN_IF_FAILED(collectFlythroughCameras(selection.get(), entry.get(), cameraCount, cameras));
        // Reached with a component without cameras, or with a selection of which no input has a
        // usable camera. The run then succeeds without calling the renderer.
        if (cameras.empty())
            return S_OK;
        bindRenderNotices(services_, parts_.sounds, request);
        return parts_.render ? parts_.render(cameras, model.get(), sink, request)
                             : renderFlythrough(cameras, model.get(), sink, request);
    }

    AppServices services_;
    std::u16string folder_;
    std::u16string name_;
    std::uint32_t kind_ = kRenderOutputMp4;
    // Holds the sound player as a plain pointer, so the player has to outlive the task.
    FlythroughRunParts parts_;
};

} // namespace

HRESULT activeModelDocument(IComponentList* components, IModelDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IComponentItem> item;
    if (!components || FAILED(components->getActiveItem(item.put())) || !item)
        return E_FAIL;
    // A query that succeeds but hands back null counts as a failure, so S_OK guarantees a non-null
    // document.
    if (FAILED(item->queryItemObject(IModelDocument::IID_, reinterpret_cast<void**>(out))) || !*out) {
        *out = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

void readFlythroughRequest(IPropertySet* settings, RenderRequest& request)
{
    // Stands in for a missing store, so the defaults below are written once. The holder keeps the
    // set alive while settings points to it. If it cannot be created, the request is left as it
    // came.
    Holder<IPropertySet> created;
    if (!settings) {
        if (FAILED(createPropertySet(created.put())) || !created)
            return;
        settings = created.get();
    }
    setRenderResolution(settings->GetInt32(kFlyoverResolutionKey, 2), request);
    request.bitRate = static_cast<std::uint32_t>(settings->GetInt32(kFlyoverBitRateKey, 8000000));
    // The clamp also catches negative values: a stored 0 or -5 becomes 1.
    request.framesPerSecond = atLeastOne(settings->GetInt32(kFlyoverFpsKey, 25));
    request.framesBetweenViews = atLeastOne(settings->GetInt32(kFlyoverFramesBetweenKey, 20));
    request.maxFrames = atLeastOne(settings->GetInt32(kFlyoverMaxFramesKey, 1000000));
    request.randomPartColour = settings->GetBool(kFlyoverRandomColourKey, false);
    request.renderType = static_cast<std::uint32_t>(settings->GetInt32(kFlyoverTypeKey, 1));
    request.background = settings->GetUInt32(kFlyoverBackgroundKey, 0xFFFFFFFFu);
    request.jpegQuality = settings->GetInt32(kCaptureQualityKey, 90);
    // Read into a local first, so that an unknown value does not reach the request: a stored 7
    // leaves colourType as it was. The shading type below works the same way.
    const std::uint32_t colour = settings->GetUInt32(kFlyoverColourKey, 0);
    if (colour <= 1)
        request.colourType = colour;
    const std::uint32_t shading = settings->GetUInt32(kFlyoverShadingKey, 0);
    if (shading <= 2)
        request.shadingType = shading;
}

HRESULT collectFlythroughCameras(ICameraSet* selection, IComponentEntry* entry, std::uint32_t cameraCount,
                                 std::vector<std::uint32_t>& out)
{
    return answerOutOfMemory([&] {
        out.clear();
        if (selection && entry) {
            IdSetIterator it;
            for (selection->begin(it); it.node; it.table->next(it)) {
                // The set holds input ids while the renderer takes camera indices, so each id is
                // translated, and ids without a camera in range are dropped.
                const std::uint32_t camera = entry->getCameraIndexByInput(it.node->key);
                if (camera != kNoCamera && camera < cameraCount)
                    out.push_back(camera);
            }
        }
        // With inputs 4, 9 and 12 selected and no camera for 9, two cameras are kept. With only 4
        // selected, the single camera is replaced by all of them. A selection that yields none
        // stays empty and does not fall back to all.
        if (!selection || out.size() == 1) {
            // Without this the single camera would be listed twice: camera 3 of 10 would give 11
            // entries.
            out.clear();
            for (std::uint32_t k = 0; k < cameraCount; ++k)
                out.push_back(k);
        }
        return S_OK;
    });
}

void bindRenderNotices(const AppServices& services, ISoundPlayer* sounds, RenderRequest& request)
{
    if (!services.queues)
        return;
    // The closures run after this function has returned, so they capture the queues and services
    // by value. The player is captured as a plain pointer and must live until the render has
    // finished.
    Holder<IAppQueues> queues = services.queues;
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    const bool playSound = settings ? settings->GetBool(kCaptureSoundsKey, true) : true;
    if (playSound && sounds)
        request.finished = [queues, sounds] { (void)playSoundTask(*queues.get(), sounds, kSoundRenderFinished); };
    request.videoMessage = [services](std::uint32_t text) {
        (void)showMessageBoxKind(services, text, kRenderMessageCaption, kBoxClose, kRenderMessageHeight);
    };
}

HRESULT makeModelCameraImages(ISfmPipeline* frontEnd, IModelDocument* model, IComponent* component,
                              RenderRequest& request)
{
    if (!frontEnd || !model || !component)
        return E_INVALIDARG;
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction.put()));
    // A model without a reconstruction keeps the identity placement.
    SimilarityTransform placement = SimilarityTransform::identity();
    if (reconstruction)
        reconstructionSimilarity(reconstruction.get(), placement);
    Holder<IComponentCameras> cameras;
    // The image source and the provider are built over the same cameras object, so their indices
    // agree.
    VM_RETURN_IF_FAILED(component->QueryInterface(IComponentCameras::IID_, reinterpret_cast<void**>(cameras.put())));
    VM_RETURN_IF_FAILED(createCameraImageSource(request.cameraSource.put(), &placement, frontEnd, cameras.get()));
    return createCameraImageProvider(request.cameraImages.put(), frontEnd, cameras.get());
}

HRESULT createFlyThroughTask(ITask** out, const AppServices& services, const char16_t* folder, const char16_t* name,
                             std::uint32_t kind, FlythroughRunParts parts)
{
    return createObject<ITask, FlyThroughTask>(out, services, folder, name, kind, std::move(parts));
}

} // namespace vm
