/*
 * Samples an ortho projection into a point cloud wrapped in a document, and writes such a document
 * to a file through the model export. postOrthoPointCloudExport queues the sampling on the
 * processing queue and passes the finished document to a callback on the main queue. Writing is a
 * separate step: exportOrthoPointCloudDocument has to be called with that document. The two halves
 * are joined by the source id kept in the document, which the export uses to find the component
 * whose frame places the points.
 */
#include "applications/app/jobs/ortho/ortho_point_cloud_export.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_export_choices.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/jobs/ortho/ortho_point_cloud_source.h"
#include "applications/document/component/component.h"
#include "applications/ortho/ortho_point_cloud.h"
#include "libraries/importexport/include/importexport.h"

#include <memory>
#include <utility>

namespace vm {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::FormatCaps;
using Orvanta::ImportExport::IFormatsProvider;
using Orvanta::ImportExport::kExportFormats;

namespace {

// cloud_ and sampling_ are two interfaces of the same cloud, and projection_ comes from it. The
// forwarding methods use them without a null test and so rely on init having succeeded.
class PointCloudDocument final : public ComObject<PointCloudDocument, IOrthoPointCloudDocument> {
public:
    HRESULT init(const GUID& sourceId, IReconstruction* cloud)
    {
        if (!cloud)
            return E_INVALIDARG;
        Holder<IReconstruction> held(cloud);
        // The query doubles as the type check: a reconstruction without the sampling interface is
        // reported as E_INVALIDARG, whatever code the query gave.
        if (FAILED(held.queryTo(sampling_)) || !sampling_)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(sampling_->GetSourceProjection(projection_.put()));
        sourceId_ = sourceId;
        cloud_ = std::move(held);
        return S_OK;
    }

    GUID getSourceId() override { return sourceId_; }
    HRESULT getReconstruction(IReconstruction** out) override { return cloud_.copyTo(out); }
    // Acts on the cloud that getReconstruction hands out, so anyone already holding it is affected
    // by the new distance.
    HRESULT SetSamplingDistance(double distance) override { return sampling_->SetSamplingDistance(distance); }
    std::uint8_t IsGeoreferenced() override { return projection_->IsGeoreferenced(); }
    const char16_t* GetCoordinateSystemName() override { return projection_->GetCoordinateSystemName(); }
    const char16_t* GetCoordinateSystemDefinition() override { return projection_->GetCoordinateSystemDefinition(); }

private:
    GUID sourceId_{};
    Holder<IReconstruction> cloud_;
    Holder<IOrthoPointCloudSampling> sampling_;
    Holder<IOrthoProjection> projection_;
};

} // namespace

HRESULT initPointCloudDocument(const GUID& sourceId, IReconstruction* cloud, IOrthoPointCloudDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IOrthoPointCloudDocument, PointCloudDocument>(out, sourceId, cloud);
}

HRESULT createOrthoPointCloudDocument(const AppServices& services, IOrthoProjection* projection,
                                      IOrthoPointCloudDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projection)
        return E_INVALIDARG;
    GUID source{};
    // The id is read before the sampling, so a projection that cannot give one fails before the
    // cloud is made.
    VM_RETURN_IF_FAILED(projection->GetSourceModelId(&source));
    Holder<IReconstruction> cloud;
    VM_RETURN_IF_FAILED(createProjectOrthoPointCloud(cloud.put(), services, projection));
    return initPointCloudDocument(source, cloud.get(), out);
}

HRESULT exportOrthoPointCloudDocument(const AppServices& services, IOrthoPointCloudDocument* document,
                                      const char16_t* path, const char16_t* extension,
                                      IProgressReportCallback* progress)
{
    if (!services.settings || !services.components || !document || !path || !extension)
        return E_INVALIDARG;
    Holder<IReconstruction> cloud;
    VM_RETURN_IF_FAILED(document->getReconstruction(cloud.put()));
    Holder<IComponent> component;
    // The document keeps only the id, so the component is looked up afresh at export time; one
    // that is no longer found ends the export with E_FAIL.
    VM_RETURN_IF_FAILED(services.components->findComponentById(document->getSourceId(), component.put()));
    if (!component)
        return E_FAIL;
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    std::uint32_t format = 0;
    // The extension selects both the format and, further down, the stored settings, so the
    // capabilities and the settings belong to the same format.
    VM_RETURN_IF_FAILED(provider->FindFormat(extension, &format));
    FormatCaps caps{};
    VM_RETURN_IF_FAILED(provider->GetFormatCaps(format, &caps));
    Holder<IPropertySet> store(services.settings->userSettings());
    Holder<IPropertySet> settings;
    VM_RETURN_IF_FAILED(modelExportFormatSettings(store.get(), extension, settings.put()));
    ModelExportChoice choice;
    // Points with colours: nothing to texture, no cameras to add.
    choice.capabilities = {caps.fileTypeChoice != 0, false, caps.normalsAllowed != 0, false,
                           caps.numberFormatAllowed != 0};
    // Read from the source component's flags, not from the document's IsGeoreferenced, which
    // answers for the projection.
    choice.georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    choice.geometryHasTriangles = false;
    char16_t version[kFormatVersionIdCapacity] = {};
    // Only a plain S_OK counts. With any other result, a failure included, versionId keeps its
    // initial value and the export goes on.
    if (storedFormatVersionId(provider.get(), format, settings.get(), version) == S_OK)
        choice.versionId = version;
    XmlModelExportParams params;
    VM_RETURN_IF_FAILED(readModelExportParams(settings.get(), choice, &params));
    // Function scope matters here: the placement stores a pointer to this array, which stays valid
    // through the frame's creation and the write.
    double similarity[13];
    cloud->getSimilarityTransform(similarity);
    ModelExportPlacement placement;
    placement.modelSimilarity = similarity;
    // The views are optional, unlike the services tested at the top; without them the placement
    // has a null scene.
    placement.scene = services.views ? services.views->renderScene() : nullptr;
    std::unique_ptr<ModelExportFrame> frame;
    VM_RETURN_IF_FAILED(createModelExportFrame(component.get(), params, store.get(), progress, frame, &placement));
    return exportStoredModel(cloud.get(), params, path, *frame, progress);
}

HRESULT postOrthoPointCloudExport(const AppServices& services, IOrthoProjection* projection,
                                  std::function<void(IOrthoPointCloudDocument* document)> exportOnMain)
{
    if (!projection)
        return E_INVALIDARG;
    if (!services.queues)
        return E_UNEXPECTED;
    // The task runs after this call may have returned, so the lambda carries this holder and a
    // copy of services instead of the caller's pointer and reference.
    Holder<IOrthoProjection> held(projection);
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createCallTask(task.put(), [services, held, exportOnMain]() -> HRESULT {
        Holder<IOrthoPointCloudDocument> document;
        const HRESULT made = createOrthoPointCloudDocument(services, held.get(), document.put());
        // On failure nothing is posted to the main queue, so exportOnMain is not called and the
        // error is seen only as the task's result.
        if (FAILED(made))
            return made;
        // The captured holder keeps the document alive until the main call has run. The callback
        // gets a bare pointer and must take its own reference to use the document later.
        return postMainCall(services.queues.get(), [document, exportOnMain]() -> HRESULT {
            // Calling an empty std::function would throw, so a caller may pass none.
            if (exportOnMain)
                exportOnMain(document.get());
            return S_OK;
        });
    }));
    // Success means only that the task was queued, not that the document could be made.
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
