/*
 * Carries a model export from the save dialog to the processing queue. exportModelCommand turns
 * the user's choice into a target and hands it to the host; exportActiveModelWithDialog sends the
 * part list to its own task and other formats through the settings page. The stored-settings path
 * and the page path each build a request object, and both finish in postModelExportRequest, which
 * wraps it in a queued step. The target's extension is the key that links the format, its
 * capabilities and its stored settings. S_FALSE from these commands means that the user declined
 * or no model is active, and nothing is queued then.
 */
#include "applications/ui/panels/model_export_command.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/exports/camera_exporters.h"
#include "applications/app/exports/descriptor_export.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_export_choices.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_texture_stream.h"
#include "applications/app/exports/model/part_list_export.h"
#include "applications/app/jobs/exports/camera_export_report.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/model_export_panel.h"
#include "applications/ui/panels/presenter_file_backend.h"

#include <utility>

namespace vm {

namespace {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::FormatCaps;
using Orvanta::ImportExport::IFormatsProvider;
using Orvanta::ImportExport::kExportFormats;

// Counts char16_t units with the terminator, so a text read through such a buffer keeps at most
// 1023 characters.
constexpr std::uint32_t kFormatTextCapacity = 1024;
constexpr std::uint32_t kSelectModelHeight = 200;

// The member pointer lets one body serve the provider's extension and description calls, which
// share a signature. `out` is assigned only after the provider has succeeded, so a failed read
// leaves the caller's string as it was.
HRESULT readText(IFormatsProvider* provider, std::uint32_t index,
                 HRESULT (IFormatsProvider::*read)(std::uint32_t, char16_t*, std::uint32_t), std::u16string& out)
{
    char16_t buffer[kFormatTextCapacity] = {};
    VM_RETURN_IF_FAILED((provider->*read)(index, buffer, kFormatTextCapacity));
    // Ends the text even if the provider filled the whole buffer; the assignment below scans for a
    // terminator.
    buffer[kFormatTextCapacity - 1] = 0;
    // The copy allocates, so it runs inside answerOutOfMemory and its HRESULT is handed back like
    // any other failure.
    return answerOutOfMemory([&] {
        out = buffer;
        return S_OK;
    });
}

// What the record needs of the model besides the stored settings.
HRESULT readModelChoice(const AppServices& services, const char16_t* modelName, ModelExportChoice& choice)
{
    GUID id{};
    Holder<IReconstruction> model;
    // An unknown name is an error here, because the textured flag cannot be told without the
    // model.
    VM_RETURN_IF_FAILED(findNamedModel(services.components.get(), modelName, id, model.put()));
    choice.modelTextured = storedModelHasTextures(model.get());
    Holder<IComponent> component;
    // A missing component is tolerated, unlike a missing model: the choice then keeps the
    // georeferenced value it came in with.
    if (SUCCEEDED(findModelComponent(services.components.get(), id, component.put())) && component)
        choice.georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    return S_OK;
}

// A step of the processing queue that runs one model export request. An
// interactive export that wrote camera images posts the same step to the
// main queue for its second run: the pixel-format report of those images.
class ModelExportStep final : public ComObject<ModelExportStep, ITask> {
public:
    // The step keeps its own copy of the services and holds the request, because it can run after
    // the function that queued it has returned.
    HRESULT init(const AppServices& services, IUnknown* request, bool interactive)
    {
        services_ = services;
        request_ = Holder<IUnknown>(request);
        interactive_ = interactive;
        return S_OK;
    }

    // Plays two roles, told apart by state_. From 0 it exports and, if images were written, posts
    // itself again with state 1; that second call skips the export and shows the report. With
    // three entries in images_.cameras, the second call passes a count of 3 with the array and
    // leaves the state at 2.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (state_ == 1) {
            state_ = 2;
            return showPixelFormatReport(services_, services_.stores ? services_.stores->sfmPipeline() : nullptr,
                                         images_.component.get(), images_.settings,
                                         static_cast<std::uint32_t>(images_.cameras.size()), images_.cameras.data());
        }
        // Progress is optional: without queues or without a sink the export still runs and both
        // stage calls are skipped.
        Holder<IProgressReportCallback> sink;
        if (services_.queues)
            (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kModelExportJobStage, 1.0f);
        // images_ is handed over only for an interactive export. The check after the run reads it,
        // and the later report is made from it.
        const HRESULT result = runModelExportRequest(services_, request_.get(), sink.get(),
                                                     interactive_ ? &images_ : nullptr);
        // The stage is closed for a failed export as well, with the export's own result, so an
        // opened stage does not stay open.
        if (sink)
            sink->EndStage(result, nullptr);
        if (SUCCEEDED(result) && images_.written && services_.queues) {
            // The state must change before the post: the main queue may call Invoke before
            // postMainTask returns, and finding 0 there it would export a second time.
            state_ = 1;
            // A report that cannot be queued does not fail the export; the step still returns the
            // result of the run that wrote the files.
            if (FAILED(services_.queues->postMainTask(this)))
                state_ = 2;
        }
        return result;
    }

private:
    AppServices services_;
    Holder<IUnknown> request_;
    bool interactive_ = false;
    // 0 before the export, 1 when the report is due on the main queue.
    std::uint32_t state_ = 0;
    // A member and not a local of Invoke, because the run that fills it and the run that reports
    // on it are separate calls.
    ModelExportImages images_;
};

// Answers S_FALSE whatever becomes of the box, so callers can return the result directly as
// "nothing exported, but no error".
HRESULT showSelectModelMessage(const AppServices& services)
{
    StringHolder text;
    (void)showKindMessageBox(services,
                             loadLocalizedString(kSelectModelText, text,
                                                 u"You need to select a model. Change the left panel to \"1Ds\" "
                                                 u"and select the model."),
                             u"Model Export", kSelectModelHeight, false, 0, kBoxClose);
    return S_FALSE;
}

// The active model's name and stored reconstruction; S_FALSE, after the
// message, without one.
HRESULT activeModel(const AppServices& services, std::u16string& name, IReconstruction** out)
{
    Holder<IComponentItem> item;
    StringHolder itemName;
    Holder<IModelDocument> document;
    // Any missing link, from the component list to the active document, ends in the same message.
    // The short-circuit order matters: the item is tested for null before its name is asked for.
    if (!services.components || FAILED(services.components->getActiveItem(item.put())) || !item ||
        FAILED(item->getItemName(itemName.put())) || !itemName ||
        FAILED(findActiveModelDocument(services.components.get(), document.put())) || !document)
        return showSelectModelMessage(services);
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        name = stringText(itemName);
        return S_OK;
    }));
    // A reconstruction that cannot be had is an error, not a missing model, so its code goes back
    // without the message.
    return document->getReconstruction(out);
}

// Appends the versions in the provider's order, so into an empty list an entry's position equals
// its version index; the settings page stores that position as the chosen version. A failure
// midway leaves the entries added so far, which does no harm to the caller here because it
// collects into a local record.
HRESULT readVersions(IFormatsProvider* provider, std::uint32_t format, std::vector<FormatVersionEntry>& out)
{
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(provider->GetVersionCount(format, &count));
    for (std::uint32_t v = 0; v < count; ++v) {
        // The buffers are cleared for each version, so no text of the version before can show
        // through. Together the three take 6144 bytes of stack.
        char16_t name[kFormatTextCapacity] = {};
        char16_t description[kFormatTextCapacity] = {};
        char16_t id[kFormatTextCapacity] = {};
        VM_RETURN_IF_FAILED(provider->GetVersionName(format, v, name, kFormatTextCapacity));
        VM_RETURN_IF_FAILED(provider->GetVersionDescription(format, v, description, kFormatTextCapacity));
        VM_RETURN_IF_FAILED(provider->GetVersionId(format, v, id, kFormatTextCapacity));
        name[kFormatTextCapacity - 1] = description[kFormatTextCapacity - 1] = id[kFormatTextCapacity - 1] = 0;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The id stays apart from the display text because the export is given the id, while
            // the list shows the joined text: "1.0" and "Default" become "1.0 | Default".
            out.push_back({id, formatVersionText(name, description)});
            return S_OK;
        }));
    }
    return S_OK;
}

// The component's cameras that an export leaves out unless asked to (by
// their own or their input's flags), and the others; a camera whose record
// cannot be read is neither.
HRESULT countExportCameras(const AppServices& services, IComponent* component, std::uint32_t& disabled,
                           std::uint32_t& enabled)
{
    // Set ahead of the null check so that a missing component reports 0 and 0. The S_FALSE that
    // goes with it is a success code, so readModelExportFacts carries on with those counts.
    disabled = enabled = 0;
    if (!component)
        return S_FALSE;
    ISfmPipeline* pipeline = services.stores ? services.stores->sfmPipeline() : nullptr;
    const std::uint32_t count = component->getCameraCount();
    for (std::uint32_t j = 0; j < count; ++j) {
        CameraRecord record{};
        if (FAILED(component->getCamera(j, &record)))
            continue;
        Holder<ISfmInput> input;
        // The input's flags count only when a pipeline exists, the camera has an input index and
        // the lookup yields an input; otherwise the camera's own flags decide alone. One flag of
        // the mask on either side is enough. Of five readable cameras, one flagged itself and two
        // others sharing a flagged input give 3 disabled and 2 enabled.
        const bool inputSkipped = pipeline && record.inputIndex != kNoCameraInput &&
                                  SUCCEEDED(pipeline->getInput(record.inputIndex, input.put())) && input &&
                                  (input->getInputFlags() & kExportSkipMask);
        if (inputSkipped || (record.cameraFlags & kExportSkipMask))
            ++disabled;
        else
            ++enabled;
    }
    return S_OK;
}

// The image size of the component's last camera; 0 x 0 when it is not
// known (no camera, or its image is not described).
void lastCameraImageSize(const AppServices& services, IComponent* component, std::uint32_t& width,
                         std::uint32_t& height)
{
    width = height = 0;
    // Wraps the plain pointer just to reach queryTo for the camera interface; the test below looks
    // at the pointer before the holder is used.
    Holder<IComponent> held(component);
    Holder<IComponentCameras> cameras;
    if (!component || FAILED(held.queryTo(cameras)) || !cameras)
        return;
    std::vector<FrustumCamera> frusta;
    std::vector<FrustumCameraImage> images;
    ISfmPipeline* pipeline = services.stores ? services.stores->sfmPipeline() : nullptr;
    // An empty path marks an image that is not described. Only the last entry is looked at, so a
    // size known for an earlier camera is not used in its place.
    if (FAILED(collectComponentFrustumCameras(cameras.get(), pipeline, frusta, &images)) || images.empty() ||
        images.back().path.empty())
        return;
    width = images.back().width;
    height = images.back().height;
}

} // namespace

// Collects into a local list and moves it out at the end, so `out` is untouched when a read fails.
// One unreadable format fails the whole listing.
HRESULT listModelExportFileTypes(std::vector<ModelExportFileType>& out)
{
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    std::vector<ModelExportFileType> types;
    const std::uint32_t count = provider->GetFormatCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        ModelExportFileType type;
        VM_RETURN_IF_FAILED(readText(provider.get(), i, &IFormatsProvider::GetFormatExtension, type.extension));
        VM_RETURN_IF_FAILED(readText(provider.get(), i, &IFormatsProvider::GetFormatDescription, type.description));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            types.push_back(std::move(type));
            return S_OK;
        }));
    }
    out = std::move(types);
    return S_OK;
}

std::u16string modelExportFilterText(const ModelExportFileType& type)
{
    // For the extension "obj" the tail is " (*.obj)", 8 characters. "Wavefront obj (*.obj)" has
    // 21, so the first 13 are kept and "Wavefront obj" remains. The comparison is exact, letter
    // case included; a description that ends differently is returned whole.
    const std::u16string tail = u" (*." + type.extension + u")";
    const std::u16string& text = type.description;
    // The strict comparison keeps a description that consists of the pattern alone, so cutting
    // cannot leave an empty text. It also keeps the size subtraction from wrapping below zero.
    if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        return text.substr(0, text.size() - tail.size());
    return text;
}

// Adds no separator, so the folder must already end in one: "D:/out/", "mesh" and "obj" give
// "D:/out/mesh.obj". The joins allocate and can throw, which is why callers run this inside
// answerOutOfMemory.
std::u16string ModelExportTarget::path() const { return folder + name + u"." + extension; }

HRESULT exportModelCommand(ExportCommandHost& host)
{
    std::vector<ModelExportFileType> types;
    VM_RETURN_IF_FAILED(listModelExportFileTypes(types));
    const AppServices services(host.context());
    // Declared ahead of the dialog that is given it, so it is also destroyed after the dialog.
    PresenterFileBackend backend(host.fileDialogs());
    ExportFileDialog dialog(backend, services);
    dialog.setSaveMode();
    dialog.title = u"Save Mesh";
    dialog.folderValueName = kMeshExportFolderValue;
    dialog.extensionValueName = kMeshExportTypeValue;
    for (const ModelExportFileType& type : types)
        VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(type.extension.c_str(), modelExportFilterText(type).c_str()));
    // The project's name is proposed first; without a project the model's.
    StringHolder modelName;
    Holder<IComponentItem> item;
    // The dereference tests for a name of length zero, which falls back to "mesh" just as a
    // missing item or name does.
    if (services.components && SUCCEEDED(services.components->getActiveItem(item.put())) && item &&
        SUCCEEDED(item->getItemName(modelName.put())) && modelName && *stringText(modelName))
        dialog.defaultName = stringText(modelName);
    else
        dialog.defaultName = u"mesh";
    if (!dialog.showFileDialog(true))
        return S_FALSE;
    ModelExportTarget target;
    target.folder = dialog.chosenFolder();
    target.name = dialog.chosenName();
    // The selected filter decides the format. From here on this extension alone identifies it; the
    // filter index is not passed along.
    target.extension = dialog.filter(dialog.chosenFilterIndex()).extension;
    return host.exportModel(target);
}

// Builds a request with no page involved. The extension gives the format index, the capabilities
// and the stored settings; these are gathered in a ModelExportChoice, which guides how the
// settings become XML parameters, and the parameters are wrapped in the settings object that the
// request carries. Each step needs the result of the one before.
HRESULT createStoredModelExportRequest(const AppServices& services, const char16_t* modelName,
                                       const char16_t* extension, const char16_t* path, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.components || !services.settings || !modelName || !extension || !path)
        return E_INVALIDARG;
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    std::uint32_t format = 0;
    VM_RETURN_IF_FAILED(provider->FindFormat(extension, &format));
    FormatCaps caps{};
    VM_RETURN_IF_FAILED(provider->GetFormatCaps(format, &caps));
    Holder<IPropertySet> store(services.settings->userSettings());
    Holder<IPropertySet> settings;
    VM_RETURN_IF_FAILED(modelExportFormatSettings(store.get(), extension, settings.put()));
    ModelExportChoice choice;
    // Filled by position, so the order must follow the fields of ModelFormatCapabilities; swapping
    // two flags would still compile and would switch the wrong setting.
    choice.capabilities = {caps.fileTypeChoice != 0, caps.texturingAllowed != 0, caps.normalsAllowed != 0,
                           caps.camerasAllowed != 0, caps.numberFormatAllowed != 0};
    // The choice keeps a pointer into this buffer, so it has to live until readModelExportParams
    // has run.
    char16_t version[kFormatVersionIdCapacity] = {};
    // Compared with S_OK and not merely tested for success: any other answer, S_FALSE included,
    // leaves the choice without a version id and the export goes on.
    if (storedFormatVersionId(provider.get(), format, settings.get(), version) == S_OK)
        choice.versionId = version;
    VM_RETURN_IF_FAILED(readModelChoice(services, modelName, choice));
    XmlModelExportParams params;
    VM_RETURN_IF_FAILED(readModelExportParams(settings.get(), choice, &params));
    Holder<IModelExportSettings> exportSettings;
    VM_RETURN_IF_FAILED(createModelExportSettings(&params, exportSettings.put()));
    return createModelExportRequest(exportSettings.get(), modelName, path, out);
}

// Success here means that the step was queued. How the export itself went is known only when
// Invoke returns on the processing queue.
HRESULT postModelExportRequest(const AppServices& services, IUnknown* request, bool interactive)
{
    if (!services.queues || !request)
        return E_INVALIDARG;
    Holder<ITask> step;
    // The inner parentheses keep the comma of the template argument list from splitting the
    // macro's argument in two.
    VM_RETURN_IF_FAILED((createObject<ITask, ModelExportStep>(step.put(), services, request, interactive)));
    return services.queues->postProcessingTask(step.get());
}

HRESULT exportActiveModel(const AppServices& services, const ModelExportTarget& target)
{
    if (!services.components)
        return E_INVALIDARG;
    Holder<IComponentItem> item;
    StringHolder name;
    Holder<IModelDocument> document;
    if (FAILED(services.components->getActiveItem(item.put())) || !item || FAILED(item->getItemName(name.put())) ||
        !name || FAILED(findActiveModelDocument(services.components.get(), document.put())) || !document)
        return showSelectModelMessage(services);
    std::u16string path;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        path = target.path();
        return S_OK;
    }));
    // Decided before any format lookup: the part list task takes the reconstruction itself and
    // needs neither stored format settings nor a request.
    if (target.extension == kPartListExtension) {
        Holder<IReconstruction> model;
        VM_RETURN_IF_FAILED(document->getReconstruction(model.put()));
        return postPartListExport(services.queues.get(), path.c_str(), model.get());
    }
    Holder<IUnknown> request;
    // The model travels by name. The document found above proves that a model is active, but the
    // request is built from the active item's name.
    VM_RETURN_IF_FAILED(createStoredModelExportRequest(services, stringText(name), target.extension.c_str(),
                                                       path.c_str(), request.put()));
    // interactive stays at its default of false, so the step passes no image record to the export.
    return postModelExportRequest(services, request.get());
}

// Both model and component may be null; the flags are then false, the camera counts 0 and the
// image size 0 x 0. The facts are collected in a local and moved out last, so a failure leaves
// `out` as it was.
HRESULT readModelExportFacts(const AppServices& services, IReconstruction* model, IComponent* component,
                             const ModelExportTarget& target, ModelExportPanelFacts& out)
{
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    std::uint32_t format = 0;
    VM_RETURN_IF_FAILED(provider->FindFormat(target.extension.c_str(), &format));
    FormatCaps caps{};
    VM_RETURN_IF_FAILED(provider->GetFormatCaps(format, &caps));
    ModelExportPanelFacts facts;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        facts.folder = target.folder;
        facts.extension = target.extension;
        return S_OK;
    }));
    facts.capabilities = {caps.fileTypeChoice != 0, caps.texturingAllowed != 0, caps.normalsAllowed != 0,
                          caps.camerasAllowed != 0, caps.numberFormatAllowed != 0};
    VM_RETURN_IF_FAILED(readVersions(provider.get(), format, facts.versions));
    facts.modelTextured = model && storedModelHasTextures(model);
    facts.georeferenced = component && (component->getFlags() & kExportGeoreferencedFlag) != 0;
    VM_RETURN_IF_FAILED(countExportCameras(services, component, facts.disabledCameras, facts.enabledCameras));
    // Has no result to check: an unknown size is 0 x 0, which the panel's writeCameraKeys takes as
    // the sign to store the folder without a size.
    lastCameraImageSize(services, component, facts.lastImageWidth, facts.lastImageHeight);
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        out = std::move(facts);
        return S_OK;
    }));
    return S_OK;
}

// Differs from the stored-settings request in its sources: version, texture extension and
// capabilities come from the open panel, so no formats provider is asked.
HRESULT createPanelModelExportRequest(const ModelExportPanel& panel, const char16_t* modelName, const char16_t* path,
                                      IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IPropertySet* settings = panel.store();
    if (!settings)
        return E_FAIL;
    CalibrationExportRecord cameras = defaultCalibrationExportRecord();
    VM_RETURN_IF_FAILED(panel.readCameraRecord(cameras, nullptr));
    std::u16string textureExtension;
    // Kept in a variable because success has two meanings: S_OK brought an extension, while
    // S_FALSE, as from a panel without a texture choice, lets the export go on with a null one.
    const HRESULT texture = panel.chosenTextureExtension(textureExtension);
    VM_RETURN_IF_FAILED(texture);
    XmlModelExportParams params;
    // The choice borrows pointers into textureExtension and the panel's version list, so both have
    // to stay unchanged during this call.
    VM_RETURN_IF_FAILED(
        readModelExportParams(settings, panel.exportChoice(textureExtension, texture == S_OK), &params));
    Holder<IModelExportSettings> exportSettings;
    // The third argument adds the page's camera record, which the stored-settings request goes
    // without.
    VM_RETURN_IF_FAILED(createModelExportSettings(&params, exportSettings.put(), &cameras));
    return createModelExportRequest(exportSettings.get(), modelName, path, out);
}

// Checks for an active model, its component and the camera selection come before the page, so the
// user does not fill in settings for an export that cannot start. The request is built only after
// the OK, because the page's edits land in the panel's store while the dialog is open.
HRESULT runModelExportDialog(const AppServices& services, PanelDialogRunner& dialogs, const ModelExportTarget& target,
                             const ModelExportPanelHooks& hooks)
{
    std::u16string name;
    Holder<IReconstruction> model;
    const HRESULT found = activeModel(services, name, model.put());
    if (found != S_OK)
        return found;
    GUID id{};
    Holder<IReconstruction> named;
    // The active model was found without its id. Looking it up again by name supplies the id that
    // leads to the component.
    VM_RETURN_IF_FAILED(findNamedModel(services.components.get(), name.c_str(), id, named.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(findModelComponent(services.components.get(), id, component.put()));
    Holder<ICameraSet> selection;
    const HRESULT chosen = checkCameraSelection(services, true, component.get(), selection.put());
    // A No is S_FALSE, which FAILED would let pass, so the test is for S_OK. The dialog's answer
    // below is tested the same way for Cancel.
    if (chosen != S_OK)
        return chosen;
    ModelExportPanelFacts facts;
    VM_RETURN_IF_FAILED(readModelExportFacts(services, model.get(), component.get(), target, facts));
    Holder<ModelExportPanel> panel;
    VM_RETURN_IF_FAILED(createModelExportPanel(services, facts, hooks, panel.put()));

    PanelDialogRequest request;
    request.title = kModelExportDialogTitle;
    request.heading = kModelExportDialogHeading;
    request.description = kModelExportDialogDescription;
    // The panel is needed beyond the dialog: the request is read from its store afterwards, so its
    // holder lives to the end of this function.
    request.source = panel.get();
    const HRESULT answered = dialogs.run(request);
    if (answered != S_OK)
        return answered;

    std::u16string path;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        path = target.path();
        return S_OK;
    }));
    Holder<IUnknown> job;
    VM_RETURN_IF_FAILED(createPanelModelExportRequest(*panel.get(), name.c_str(), path.c_str(), job.put()));
    // Marked interactive so that the step records written camera images and can follow up with
    // their report.
    return postModelExportRequest(services, job.get(), true);
}

HRESULT exportActiveModelWithDialog(const AppServices& services, PanelDialogRunner& dialogs,
                                    const ModelExportTarget& target, const ModelExportPanelHooks& hooks)
{
    // The part list uses none of the page's settings, so it skips the dialog and the hooks;
    // exportActiveModel makes the same test again and picks the task.
    if (target.extension == kPartListExtension)
        return exportActiveModel(services, target);
    return runModelExportDialog(services, dialogs, target, hooks);
}

} // namespace vm
