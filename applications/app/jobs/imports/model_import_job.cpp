#include "applications/app/jobs/imports/model_import_job.h"

#include "applications/app/context/model_document_host.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_import.h"
#include "applications/app/exports/model/model_import_finish.h"
#include "applications/app/jobs/model/colouring_presets.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/settings_defaults.h"
#include "applications/document/model/model_document.h"

#include <string>

namespace vm {

HRESULT runModelImport(const AppServices& services, const char16_t* path, IProgressReportCallback* progress)
{
    if (!services.components || !services.stores || !services.settings || !services.views || !path)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponent(entry.put()));
    auto* known = dynamic_cast<ComponentEntry*>(entry.get());
    if (!known)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(known->getComponent(component.put()));
    GUID componentId{};
    VM_RETURN_IF_FAILED(component->getId(&componentId));
    const SimilarityTransform& s = *component->getSimilarity();
    double similarity[13];
    for (int k = 0; k < 9; ++k)
        similarity[k] = s.rotation.m[k];
    similarity[9] = s.translation.x;
    similarity[10] = s.translation.y;
    similarity[11] = s.translation.z;
    similarity[12] = s.scale;
    ModelDocumentHost* host = services.stores->modelDocumentHost();
    IFileDiskCache* cache = host ? host->diskCache() : nullptr;
    if (!cache)
        return E_UNEXPECTED;
    // A mesh without colours is shaded under the component's lights (the
    // plain lights when the scene has none to turn them by).
    IPropertySet* settings = services.settings->userSettings();
    ColouringParams colouring = defaultColouringParams();
    ImportShading shading = defaultImportShading();
    if (SUCCEEDED(readColouringSettings(settings, component.get(), known->getModelCount(),
                                        services.views->renderScene(), nullptr, colouring)))
        shading = importShadingFrom(colouring);
    Holder<IReconstruction> imported;
    PlacementOutcome outcome = PlacementOutcome::NoSidecar;
    // A georeferenced component places its points at G p + o in the common
    // frame; any other component's frame is the common one.
    const bool georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    VM_RETURN_IF_FAILED(
        importModelFile(path, cache, componentId, similarity, georeferenced ? component->getOrigin() : nullptr,
                        georeferenced ? component->getGeoRotation() : nullptr, imported.put(), &shading, &outcome));
    if (outcome == PlacementOutcome::Failed && progress)
        (void)progress->Log(stringIdArgument(kImportPlacementFailedString));
    PropertyValue cap;
    if (FAILED(getSettingDefault(kImportMaxTrianglesKey, settings, &cap)))
        (void)cap.setUInt32(100000000u);
    const std::uint32_t maxTriangles = settings ? settings->GetUInt32(kImportMaxTrianglesKey, cap.uint32())
                                                : cap.uint32();
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(repartitionModel(maxTriangles, imported.get(), model.put()));
    bool nonManifold = false;
    VM_RETURN_IF_FAILED(importedModelHasNonManifoldEdges(model.get(), &nonManifold));
    Holder<IModelDocument> document;
    VM_RETURN_IF_FAILED(createModelDocument(host, document.put(), model.get()));
    std::u16string name(path);
    const std::size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos)
        name.erase(0, slash + 1);
    VM_RETURN_IF_FAILED(document->setName(name.c_str()));
    // The model's parameters for the unwrap tool, measured at once.
    const double threshold = settings ? settings->GetInt32(u"unwrapLargeTriangleRemovalThr", 10) : 10.0;
    Holder<ITask> parameters;
    VM_RETURN_IF_FAILED(createUnwrapStatisticsTask(parameters.put(), services, document.get(), threshold));
    VM_RETURN_IF_FAILED(parameters->Invoke(0, progress));
    VM_RETURN_IF_FAILED(known->insertModel(document.get(), -1));
    // The imported model is shown in the scene as the next undoable step of
    // the main queue, so a save that follows keeps it shown.
    if (services.queues) {
        Holder<IUndoableCommand> show;
        VM_RETURN_IF_FAILED(
            createShowSceneModelCommand(show.put(), services.components.get(), entry.get(), document.get(), true));
        VM_RETURN_IF_FAILED(services.queues->postMainTask(show.get()));
    }
    // The model is added; a batch is told of its non-manifold edges by a
    // notification.
    if (nonManifold)
        (void)postNotification(services, 1, kNonManifoldImportTitle, kNonManifoldImportText, 0, nullptr, 0, GUID_NULL,
                               0, nullptr);
    return S_OK;
}

} // namespace vm
