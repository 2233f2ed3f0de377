/*
 * Imports a model file into the current component and adds it there as a named model document. The
 * run gathers the component's similarity, the shading and an optional placement, loads the file
 * with them, splits the result to the triangle limit and measures it before inserting it. The
 * helper for files without a sidecar derives the placement from the project's output system and
 * the stored export settings. Showing the model and the warning box go through the main queue,
 * since they follow the insertion as separate steps.
 */
#include "applications/app/jobs/imports/model_import_job.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/model_document_host.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_export_job.h"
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

namespace {

// The stored value, else the key's central default, else `fallback`.
double storedFloat(IPropertySet* settings, const char16_t* key, double fallback)
{
    PropertyValue value;
    if (const PropertyValue* stored = settings ? settings->FindValue(key) : nullptr) {
        value.type = stored->type;
        value.payload = stored->payload;
        value.text = stored->text;
    } else if (FAILED(getSettingDefault(key, settings, &value))) {
        return fallback;
    }
    return static_cast<double>(variantToFloat(value));
}

// The warning of an interactive import, shown by the main queue.
HRESULT postNonManifoldBox(const AppServices& services)
{
    // The services are copied into the call, because it runs later on the main queue, when the
    // caller's reference may be gone.
    return postMainCall(services.queues.get(), [services] {
        (void)showHtmlMessageBox(services, kNonManifoldImportText, kNonManifoldImportTitle, 0);
        return S_OK;
    });
}

} // namespace

// S_OK alone does not mean that a placement exists: `have` becomes true only after every value of
// `out` is filled. It stays false for other coordinate choices and on each failure.
HRESULT modelImportBlockWithoutSidecar(IComponent* component, IPropertySet* settings, std::int32_t coordinates,
                                       ModelBlockValues& out, bool* have)
{
    if (!have)
        return E_POINTER;
    *have = false;
    out = ModelBlockValues{};
    if (!component)
        return E_INVALIDARG;
    if (coordinates != kModelImportProjectOutput)
        return S_OK;
    XmlModelExportParams params{};
    // The defaults come first, since the lines below replace only the coordinate kind, the move
    // and the scale.
    setModelExportDefaults(&params, nullptr);
    params.coordinateKind = kExportOutputSystem;
    static const char16_t* const kMove[3] = {u"MvsExportMoveX", u"MvsExportMoveY", u"MvsExportMoveZ"};
    static const char16_t* const kScale[3] = {u"MvsExportScaleX", u"MvsExportScaleY", u"MvsExportScaleZ"};
    for (int k = 0; k < 3; ++k) {
        // With neither a stored value nor a central default, the fallbacks of 0 for the move and 1
        // for the scale leave the coordinates unchanged.
        params.move[k] = storedFloat(settings, kMove[k], 0.0);
        params.scale[k] = storedFloat(settings, kScale[k], 1.0);
    }
    std::unique_ptr<ModelExportFrame> frame;
    VM_RETURN_IF_FAILED(createModelExportFrame(component, params, settings, nullptr, frame));
    const char16_t* definition = frame->definition();
    const char16_t* name = frame->definitionName();
    // The texts are copied into `out` because the frame they are read from is destroyed on return.
    // A null text becomes an empty one.
    out.coordinateSystem = definition ? definition : u"";
    out.coordinateSystemName = name ? name : u"";
    out.kind = frame->kind();
    frame->matrix(out.transformToModel);
    *have = true;
    return S_OK;
}

HRESULT runModelImport(const AppServices& services, const char16_t* path, IProgressReportCallback* progress)
{
    return runModelImport(services, path, progress, ModelImportOptions{});
}

HRESULT runModelImport(const AppServices& services, const char16_t* path, IProgressReportCallback* progress,
                       const ModelImportOptions& options)
{
    // The queues are not required here; without them the model is still added, but the step that
    // shows it is left out.
    if (!services.components || !services.stores || !services.settings || !services.views || !path)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponent(entry.put()));
    // The model count, the component and the insertion are reached through the concrete class, so
    // any other kind of entry cannot be used.
    auto* known = dynamic_cast<ComponentEntry*>(entry.get());
    if (!known)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(known->getComponent(component.put()));
    GUID componentId{};
    VM_RETURN_IF_FAILED(component->getId(&componentId));
    const SimilarityTransform& s = *component->getSimilarity();
    // The layout passed to importModelFile: 0 to 8 the rotation, 9 to 11 the translation, 12 the
    // scale.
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
    // These defaults stay in force when the settings cannot be read, so a failure there does not
    // stop the import.
    ImportShading shading = defaultImportShading();
    if (SUCCEEDED(readColouringSettings(settings, component.get(), known->getModelCount(),
                                        services.views->renderScene(), nullptr, colouring)))
        shading = importShadingFrom(colouring);
    ModelBlockValues withoutSidecar;
    bool placed = false;
    VM_RETURN_IF_FAILED(
        modelImportBlockWithoutSidecar(component.get(), settings, options.coordinates, withoutSidecar, &placed));
    Holder<IReconstruction> imported;
    PlacementOutcome outcome = PlacementOutcome::NoSidecar;
    // A georeferenced component places its points at G p + o in the common
    // frame; any other component's frame is the common one.
    const bool georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    VM_RETURN_IF_FAILED(importModelFile(path, cache, componentId, similarity,
                                        georeferenced ? component->getOrigin() : nullptr,
                                        georeferenced ? component->getGeoRotation() : nullptr, imported.put(), &shading,
                                        &outcome, placed ? &withoutSidecar : nullptr));
    // A placement that failed is only logged; the import goes on with the model as loaded.
    if (outcome == PlacementOutcome::Failed && progress)
        (void)progress->Log(stringIdArgument(kImportPlacementFailedString));
    // Three levels decide the limit: the user's stored value, else the key's default, else
    // 100000000 triangles. The default has to be found first because it is the fallback handed to
    // GetUInt32.
    PropertyValue cap;
    if (FAILED(getSettingDefault(kImportMaxTrianglesKey, settings, &cap)))
        (void)cap.setUInt32(100000000u);
    const std::uint32_t maxTriangles = settings ? settings->GetUInt32(kImportMaxTrianglesKey, cap.uint32())
                                                : cap.uint32();
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(repartitionModel(maxTriangles, imported.get(), model.put()));
    // Tested on the repartitioned model, since that is the one stored in the document. The answer
    // is kept until the end, so the warning comes only once the model has been added.
    bool nonManifold = false;
    VM_RETURN_IF_FAILED(importedModelHasNonManifoldEdges(model.get(), &nonManifold));
    Holder<IModelDocument> document;
    VM_RETURN_IF_FAILED(createModelDocument(host, document.put(), model.get()));
    std::u16string name(path);
    // Either separator ends the folder part, so "scans\site/wall.obj" is named "wall.obj". A path
    // without a separator is used whole.
    const std::size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos)
        name.erase(0, slash + 1);
    VM_RETURN_IF_FAILED(document->setName(name.c_str()));
    // The model's parameters for the unwrap tool, measured at once.
    const double threshold = settings ? settings->GetInt32(u"unwrapLargeTriangleRemovalThr", 10) : 10.0;
    Holder<ITask> parameters;
    VM_RETURN_IF_FAILED(createUnwrapStatisticsTask(parameters.put(), services, document.get(), threshold));
    // Run directly and before the insertion, so a failure here returns while the component does
    // not yet have the model.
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
    // The model is added; the window warns of its non-manifold edges in a
    // box, a batch by a notification.
    if (nonManifold && options.interactive)
        return postNonManifoldBox(services);
    // The notification's result is ignored: the model is already in place, and a warning that
    // cannot be posted does not make the import fail.
    if (nonManifold)
        (void)postNotification(services, 1, kNonManifoldImportTitle, kNonManifoldImportText, 0, nullptr, 0, GUID_NULL,
                               0, nullptr);
    return S_OK;
}

} // namespace vm
