/*
 * Runs the exports that are described by a descriptor file: one template expanded into a file, or
 * components saved as a document. runTemplateExport finds the component, format and image
 * selection from the settings and the registry, then hands over to runChosenTemplateExport, which
 * callers with their own choices enter directly. That function orders the cameras, reads the image
 * naming, creates the writer and attaches the template functions before it calls Write. Writers
 * are asked which extra interfaces they support, so both kinds pass through the same steps.
 * Settings given by the caller replace the user settings as the store that is read.
 */
#include "applications/app/exports/calibration_export.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/camera_exporters.h"
#include "applications/app/exports/camera_image_writer.h"
#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/component_document.h"
#include "applications/app/exports/control_point_functions.h"
#include "applications/app/exports/image_layer_options.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/app/exports/template_functions.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/temporary_file_write.h"
#include "platform/registry.h"
#include "platform/wide_format.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vm {

namespace {

// exportKindInfo uses the numeric value of ExportKind as the index, so the rows must keep the
// order of the enumeration, and the bound of 4 there must follow the number of rows. The
// descriptor name serves twice: it names the file to open and the registry entry with the
// remembered file type.
const ExportKindInfo kKinds[] = {
    {u"calibration.xml", "Calibration", 10059, 20576},
    {u"structure.xml", "Structure", 10060, 20585},
    {u"measurementsexport.xml", "ControlPointsMeasurements", 10057, 20569},
    {u"controlpoints.xml", "ControlPoints", 10058, 20569},
};

void reportFailure(IProgressReportCallback* progress, HRESULT hr, const char16_t* message, const char16_t* detail)
{
    if (progress)
        progress->ReportError(hr, textArgument(message), detail);
}

// A number of the store, also when a Configuration file kept it as text.
double storedNumber(IPropertySet* store, const char16_t* key, double fallback)
{
    // Getting the fallback back can mean that the key is missing, holds text, or really holds that
    // number, so the text is tried in all three cases. With "2.5" stored as text and a fallback of
    // 1.0, GetDouble is expected to give 1.0 and the parse below then gives 2.5.
    const double value = store->GetDouble(key, fallback);
    if (value != fallback)
        return value;
    const char16_t* text = store->GetString(key, nullptr);
    if (!text || !*text)
        return fallback;
    std::string narrow;
    for (const char16_t* c = text; *c; ++c) {
        if (*c > 0x7F)
            return fallback;
        narrow += static_cast<char>(*c);
    }
    // Text counts when it starts with a number: "2.5 m" gives 2.5, while "abc" leaves end at the
    // start and gives the fallback.
    char* end = nullptr;
    const double parsed = std::strtod(narrow.c_str(), &end);
    return end && end != narrow.c_str() ? parsed : fallback;
}

// Expands one template body into one output file, optionally after exporting the cameras' images.
// Providers from outside have to be added before Write, which adds the base and camera functions
// behind them and then runs the exporter. An instance is meant for one Write, since each call adds
// its providers to the same exporter again.
class SingleFileTemplateWriter final : public ComObject<SingleFileTemplateWriter, IFormatWriter, IProviderSink> {
public:
    HRESULT init(const char* body, const CameraImageNaming* images, bool logConversions)
    {
        logConversions_ = logConversions;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            body_ = body ? body : "";
            // Whether a naming is passed at all decides if Write takes the image path. The naming
            // is copied, so the caller's object need not outlive this call.
            if (images) {
                images_ = *images;
                writesImages_ = true;
            }
            return S_OK;
        }));
        return createTemplateExporter(exporter_.put());
    }
    HRESULT AddProvider(ITemplateDataProvider* provider) override { return exporter_->AddProvider(provider); }
    HRESULT Write(const char16_t* folder, const char16_t* fileName, IExportTransform* transform, ISfmPipeline* pipeline,
                  IComponent* component, std::uint32_t count, const std::uint32_t* cameras,
                  IProgressReportCallback* progress) override
    {
        Holder<ITemplateDataProvider> base;
        VM_RETURN_IF_FAILED(createBaseTemplateFunctions(base.put()));
        VM_RETURN_IF_FAILED(exporter_->AddProvider(base.get()));
        Holder<ITemplateDataProvider> cameraData;
        // The images come first because writeImages fills table_ and written_, which the camera
        // functions made from the table then read. Without images the camera functions are made
        // from the camera list itself.
        if (writesImages_) {
            VM_RETURN_IF_FAILED(writeImages(folder, pipeline, component, count, cameras, progress));
            VM_RETURN_IF_FAILED(createCameraPointTemplateFunctionsFromTable(cameraData.put(), transform, pipeline,
                                                                            component, table_, written_));
        } else {
            VM_RETURN_IF_FAILED(
                createCameraPointTemplateFunctions(cameraData.put(), transform, pipeline, component, count, cameras));
        }
        VM_RETURN_IF_FAILED(exporter_->AddProvider(cameraData.get()));
        std::u16string path;
        VM_RETURN_IF_FAILED(joinExportPath(folder ? folder : u"", fileName ? fileName : u"", 0, path));
        Holder<IAttachmentFolder> attachments;
        if (folder && *folder)
            VM_RETURN_IF_FAILED(createAttachmentFolder(folder, attachments.put()));
        return writeFileThroughTemporary(path.c_str(), [&](IStream* stream) {
            return exporter_->Export(body_.c_str(), path.c_str(), stream, attachments.get(), progress);
        });
    }

private:
    HRESULT writeImages(const char16_t* folder, ISfmPipeline* pipeline, IComponent* component, std::uint32_t count,
                        const std::uint32_t* cameras, IProgressReportCallback* progress)
    {
        // This runs even when writeFiles is off, because the camera functions need the table in
        // both cases. Its result alone decides whether the export goes on.
        const HRESULT hr = writeComponentCameraImages(component, pipeline, count, cameras, folder, images_, table_,
                                                      written_, progress);
        // How the images' pixel formats changed goes to the log; a report
        // that cannot be made is left out.
        if (SUCCEEDED(hr) && images_.writeFiles && logConversions_)
            (void)reportPixelFormatConversions(pipeline, component, images_, count, cameras, progress);
        return hr;
    }

    std::string body_;
    Holder<ITemplateExporter> exporter_;
    bool writesImages_ = false;
    bool logConversions_ = true;
    CameraImageNaming images_;
    CameraExportTable table_;
    std::vector<std::u16string> written_;
};

// Saves the exported component together with the collected ones as a document. The transform and
// the pipeline are not used. Building takes 0.8 and saving 0.2 of the progress, which together
// fill the stage that runChosenTemplateExport opens around Write.
class ComponentFileWriter final : public ComObject<ComponentFileWriter, IFormatWriter, IExportComponentReceiver> {
public:
    HRESULT addComponent(IComponent* component) override
    {
        if (!component)
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            added_.emplace_back(component);
            return S_OK;
        });
    }
    HRESULT Write(const char16_t* folder, const char16_t* fileName, IExportTransform*, ISfmPipeline*,
                  IComponent* component, std::uint32_t count, const std::uint32_t* cameras,
                  IProgressReportCallback* progress) override
    {
        std::u16string path;
        VM_RETURN_IF_FAILED(joinExportPath(folder ? folder : u"", fileName ? fileName : u"", 0, path));
        if (progress)
            progress->BeginStage(kComponentDocumentStage, 0.8f);
        Holder<IComponentDocument> document;
        HRESULT hr = buildComponentDocument(component, added_, count, cameras, progress, document.put());
        // The stage is closed before the result is looked at, so a failed build leaves no stage
        // open, and the file stage is then not begun.
        if (progress)
            progress->EndStage(hr, nullptr);
        VM_RETURN_IF_FAILED(hr);
        if (progress)
            progress->BeginStage(kComponentFileStage, 0.2f);
        hr = writeFileThroughTemporary(path.c_str(), [&](IStream* stream) { return document->Save(stream); });
        if (progress)
            progress->EndStage(hr, nullptr);
        return hr;
    }

private:
    std::vector<Holder<IComponent>> added_;
};

// Hands the project's components, last first, to a writer that collects
// them.
HRESULT addProjectComponents(IComponentStore* components, IFormatWriter* writer)
{
    Holder<IExportComponentReceiver> receiver;
    // S_FALSE still passes SUCCEEDED, so a writer that collects no components, such as
    // SingleFileTemplateWriter, goes on to Write.
    if (FAILED(writer->QueryInterface(IExportComponentReceiver::IID_, reinterpret_cast<void**>(receiver.put()))) ||
        !receiver)
        return S_FALSE;
    // The index is signed because the loop ends below zero: a count of 3 visits 2, 1 and 0, and an
    // empty store visits nothing. A component that cannot be read is skipped, but one the writer
    // fails to take ends the export.
    for (std::int32_t i = components->getComponentCount() - 1; i >= 0; --i) {
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        if (FAILED(components->getComponent(i, entry.put())) || !entry ||
            FAILED(entry->getComponent(component.put())) || !component)
            continue;
        VM_RETURN_IF_FAILED(receiver->addComponent(component.get()));
    }
    return S_OK;
}

HRESULT exportComponent(IComponentStore* components, Holder<IComponent>& out)
{
    if (SUCCEEDED(components->getCurrentComponentObject(out.put())) && out)
        return S_OK;
    // Without a current component the export runs on an empty one.
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
    return createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), out.put());
}

// Lets through the cameras of the inputs a camera set holds.
class SelectedInputFilter final : public ComObject<SelectedInputFilter, IExportCameraFilter> {
public:
    HRESULT init(ICameraSet* set)
    {
        set_.retain(set);
        return S_OK;
    }
    // Walks the whole set for each question, so the cost grows with the number of inputs times the
    // size of the set. An empty set would accept no input; orderSelectedExportCameras therefore
    // makes no filter for one.
    bool acceptsInput(std::uint32_t inputIndex) override
    {
        IdSetIterator it;
        for (set_->begin(it); it.node; it.table->next(it))
            if (it.node->key == inputIndex)
                return true;
        return false;
    }

private:
    Holder<ICameraSet> set_;
};

// The store indices of the selected points, in store order.
HRESULT selectedControlPointIndices(IControlPointStore* points, IControlPointSet* selection,
                                    std::vector<std::uint32_t>& out)
{
    return answerOutOfMemory([&] {
        const std::uint32_t count = points->getControlPointCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            ControlPoint* point = nullptr;
            // The selection holds point ids, while the template functions take positions in the
            // store. With ids 5, 9 and 12 in the store and 12 and 5 selected, out gets 0 and 2. A
            // point that cannot be read is left out, and the result is appended to what out
            // already holds.
            if (SUCCEEDED(points->getControlPoint(i, &point)) && point &&
                selection->containsId(static_cast<std::uint32_t>(point->id)))
                out.push_back(i);
        }
        return S_OK;
    });
}

// A writer that takes template functions gets the custom settings' (when
// the export has its own settings) and the control points'.
HRESULT addTemplateProviders(IFormatWriter* writer, IPropertySet* settings, const AppServices& services,
                             ISfmPipeline* pipeline, IComponent* component, IExportTransform* transform,
                             IControlPointSet* selection)
{
    Holder<IProviderSink> sink;
    // A writer without this interface, such as ComponentFileWriter, is left as it is and the
    // function succeeds. A control point store that cannot be had is no error either; its
    // functions are just not added.
    if (SUCCEEDED(writer->QueryInterface(IProviderSink::IID_, reinterpret_cast<void**>(sink.put()))) && sink) {
        if (settings) {
            Holder<ITemplateDataProvider> custom;
            VM_RETURN_IF_FAILED(createSettingsTemplateFunctions(custom.put(), settings));
            VM_RETURN_IF_FAILED(sink->AddProvider(custom.get()));
        }
        Holder<IControlPointStore> points;
        if (SUCCEEDED(services.stores->getControlPointStore(points.put())) && points) {
            std::vector<std::uint32_t> indices;
            if (selection)
                VM_RETURN_IF_FAILED(selectedControlPointIndices(points.get(), selection, indices));
            // The last argument tells a missing selection from one that matched nothing. Both give
            // an empty index list, but only the missing one stands for all points.
            Holder<ITemplateDataProvider> controlPoints;
            VM_RETURN_IF_FAILED(createControlPointTemplateFunctions(
                controlPoints.put(), pipeline, component, points.get(), transform, indices.data(),
                static_cast<std::uint32_t>(indices.size()), selection == nullptr));
            VM_RETURN_IF_FAILED(sink->AddProvider(controlPoints.get()));
        }
    }
    return S_OK;
}

// The output path's folder, with "/" separators, and its file name.
HRESULT splitOutputPath(const char16_t* outputPath, std::u16string& folder, std::u16string& fileName)
{
    return answerOutOfMemory([&] {
        const std::u16string path = outputPath;
        // The folder keeps its closing separator: "out\cal/cams.csv" gives "out/cal/" and
        // "cams.csv". A path without a separator gives an empty folder and is the file name as a
        // whole. The path must not be null, which runChosenTemplateExport has checked.
        const std::size_t cut = path.find_last_of(u"\\/");
        folder = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
        // Folders the command line made end in a backslash; this file
        // system separates with "/" only.
        for (char16_t& c : folder)
            if (c == u'\\')
                c = u'/';
        fileName = cut == std::u16string::npos ? path : path.substr(cut + 1);
        return S_OK;
    });
}

} // namespace

const ExportKindInfo& exportKindInfo(ExportKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the table, also a negative one, which the cast turns into a large index,
    // gives the first row and never reads past the end.
    return kKinds[index < 4 ? index : 0];
}

// Joins the mask and the position in the format list: "*.csv" at index 2 becomes "*.csv2". The
// number keeps formats with the same mask apart, and a stored key stops matching when the format
// moves in the list. Mask bytes are widened as unsigned, so a byte above 0x7F does not turn into a
// sign-extended character.
std::u16string exportFileTypeKey(const ExportFormat& format, std::uint32_t index)
{
    std::u16string key;
    for (const char* c = format.mask ? format.mask : ""; *c; ++c)
        key += static_cast<char16_t>(static_cast<unsigned char>(*c));
    for (const char c : std::to_string(index))
        key += static_cast<char16_t>(c);
    return key;
}

HRESULT chooseBatchExportFormat(IExportFormatList* list, IPropertySet* store, bool georeferenced, ExportFormat* out,
                                const char16_t* rememberedType)
{
    if (!list || !out)
        return E_INVALIDARG;
    *out = ExportFormat{};
    const char16_t* name = store ? store->GetString(u"calexFileFormat", nullptr) : nullptr;
    // A format named in the settings has to be found; its failure is returned without falling back
    // to the remembered or first format.
    if (name && *name) {
        VM_RETURN_IF_FAILED(findExportFormat(list, name, georeferenced, out));
    } else {
        HRESULT hr = E_FAIL;
        bool remembered = false;
        // The first format allowed becomes the default, and the search goes on only to find the
        // remembered one. Without georeferencing, if format 0 requires it and 1 and 2 do not, the
        // default is 1, and a remembered key matching 2 replaces it. The index counts skipped
        // formats too, so keys stay the same with and without georeferencing. If no format is
        // allowed, hr is still E_FAIL.
        for (std::uint32_t i = 0; i < list->GetCount() && !remembered; ++i) {
            ExportFormat format;
            VM_RETURN_IF_FAILED(list->GetFormat(i, &format));
            if (format.flags[kFormatRequiresGeoref] && !georeferenced)
                continue;
            if (FAILED(hr)) {
                *out = format;
                hr = S_OK;
            }
            if (!rememberedType || !*rememberedType)
                break;
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                remembered = exportFileTypeKey(format, i) == rememberedType;
                return S_OK;
            }));
            if (remembered)
                *out = format;
        }
        VM_RETURN_IF_FAILED(hr);
    }
    return out->body && *out->body ? S_OK : E_FAIL;
}

HRESULT orderSelectedExportCameras(ICameraSet* selection, ISfmPipeline* pipeline, IComponent* component,
                                   bool includeDisabled, GrowableArray<std::uint32_t>& out)
{
    Holder<IExportCameraFilter> filter;
    // An empty selection counts like none, and the null filter then stands for all cameras. The
    // extra parentheses keep the comma of the template arguments from splitting the macro's
    // argument.
    if (selection && selection->count() > 0)
        VM_RETURN_IF_FAILED((createObject<IExportCameraFilter, SelectedInputFilter>(filter.put(), selection)));
    return orderExportCameras(filter.get(), pipeline, component, includeDisabled, out);
}

HRESULT readExportCoordinateSettings(IPropertySet* store, IComponent* component, ExportCoordinateSettings& out)
{
    if (!store || !component)
        return E_INVALIDARG;
    static const char16_t* const kMove[3] = {u"MvsExportMoveX", u"MvsExportMoveY", u"MvsExportMoveZ"};
    static const char16_t* const kScale[3] = {u"MvsExportScaleX", u"MvsExportScaleY", u"MvsExportScaleZ"};
    double move[3], scale[3];
    for (int k = 0; k < 3; ++k) {
        // A missing key gives a move of 0 and a scale of 1, so unset values change nothing.
        move[k] = storedNumber(store, kMove[k], 0.0);
        scale[k] = storedNumber(store, kScale[k], 1.0);
    }
    // The component's flag, not the settings, decides which keys are read: the Work pair for a
    // georeferenced component, the Output pair otherwise. The stored system type matters only with
    // georeferencing, where 2 chooses the shifted system and other values the plain output system.
    // Without it the kind remains the project frame.
    const bool georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    std::int32_t kind = kExportProjectFrame;
    const char16_t* definition = u"+proj=geocent +ellps=WGS84 +no_defs";
    const char16_t* type = u"local:1 - Euclidean";
    if (georeferenced) {
        kind = store->GetInt32(u"MvsExportcoordinatesystemtype", 1) == 2 ? kExportShiftedOutputSystem
                                                                         : kExportOutputSystem;
        definition = store->GetString(u"CoordinateSystemWork", definition);
        type = store->GetString(u"CoordinateSystemWorkType", u"");
    } else {
        definition = store->GetString(u"CoordinateSystemOutput", definition);
        type = store->GetString(u"CoordinateSystemOutputType", type);
    }
    return exportSettingsFromComponent(component, kind, move, scale, definition, type, out);
}

HRESULT readCameraImageNaming(IPropertySet* store, const ExportFormat& format, const char16_t* outputFileName,
                              CameraImageNaming& out, bool* images, IProgressReportCallback* progress)
{
    if (!store || !images)
        return E_INVALIDARG;
    CalibrationExportRecord record;
    VM_RETURN_IF_FAILED(readCalibrationExportSettings(store, format, record, progress));
    const std::u16string_view name(outputFileName ? outputFileName : u"");
    // Only the last extension is removed: "cams.v2.csv" gives "cams.v2", and a name without a dot
    // is used whole. The stem is a view into outputFileName, so that text must stay valid during
    // the call.
    const std::size_t dot = name.rfind(u'.');
    const std::u16string_view stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
    VM_RETURN_IF_FAILED(cameraImageNamingFromRecord(record, stem, out, progress));
    // Formats that undistort describe the undistorted images and write them
    // when the settings name a folder; "undistortCalibration" alone makes
    // the cameras describe undistorted images without writing them.
    *images = record.undistort || store->GetBool(u"undistortCalibration", false);
    // Files need both record values. With "undistortCalibration" alone, images is true and
    // writeFiles false, so the writer still gets a naming and fills its camera table.
    out.writeFiles = record.undistort && record.exportUndistorted;
    return S_OK;
}

HRESULT createFormatWriter(const ExportFormat& format, IFormatWriter** out, const CameraImageNaming* images,
                           bool logConversions)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The writer name comes from the descriptor file and must match exactly. The image naming and
    // the log choice reach the template writer only; the component writer has no use for them.
    // Another or a missing name gives E_NOTIMPL with out left null.
    if (format.writer && std::strcmp(format.writer, "cvs") == 0)
        return createObject<IFormatWriter, SingleFileTemplateWriter>(out, format.body, images, logConversions);
    if (format.writer && std::strcmp(format.writer, "vma") == 0)
        return createObject<IFormatWriter, ComponentFileWriter>(out);
    return E_NOTIMPL;
}

HRESULT runTemplateExport(const AppServices& services, ExportKind kind, const char16_t* outputPath,
                          IPropertySet* settings, IProgressReportCallback* progress)
{
    if (!services.settings || !services.stores || !services.components || !outputPath || !*outputPath)
        return E_INVALIDARG;
    IPropertySet* store = settings ? settings : services.settings->userSettings();
    if (!store)
        return E_FAIL;
    ISfmPipeline* pipeline = services.stores->sfmPipeline();
    if (!pipeline)
        return E_FAIL;
    const ExportKindInfo& info = exportKindInfo(kind);
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(exportComponent(services.components.get(), component));
    const bool georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    Holder<IExportFormatList> list;
    HRESULT hr = openExportFormatList(info.descriptor, info.root, list.put());
    if (FAILED(hr)) {
        reportFailure(progress, hr, u"The export descriptor file cannot be read.", info.descriptor);
        return hr;
    }
    ExportFormat format;
    std::u16string rememberedType;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        rememberedType = readAppRegistryString(info.descriptor, u"", RegistryHive::CurrentUser);
        return S_OK;
    }));
    hr = chooseBatchExportFormat(list.get(), store, georeferenced, &format, rememberedType.c_str());
    if (FAILED(hr)) {
        reportFailure(progress, hr, u"The export format is not offered.", store->GetString(u"calexFileFormat", u""));
        return hr;
    }
    // The cameras of the current image selection (all without one), in
    // input order.
    Holder<ICameraSet> selection;
    // A selection that cannot be read is dropped, and the export then covers all cameras instead
    // of failing.
    if (FAILED(getServiceIdSet(services.selection.get(), selection.put())))
        selection.reset();
    // The caller's settings are passed on, not the store chosen above. When they are null, the
    // export still reads the user settings, but addTemplateProviders gets no settings and adds no
    // custom functions. The null after the selection means all control points.
    return runChosenTemplateExport(services, kind, component.get(), format, outputPath, settings, selection.get(),
                                   nullptr, progress);
}

HRESULT getExportComponent(const AppServices& services, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.components)
        return E_INVALIDARG;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(exportComponent(services.components.get(), component));
    *out = component.detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT runChosenTemplateExport(const AppServices& services, ExportKind kind, IComponent* component,
                                const ExportFormat& format, const char16_t* outputPath, IPropertySet* settings,
                                ICameraSet* cameraSelection, IControlPointSet* controlPoints,
                                IProgressReportCallback* progress, IPropertySet* customValues,
                                ChosenExportImages* interactive)
{
    if (!services.settings || !services.stores || !services.components || !component || !outputPath || !*outputPath)
        return E_INVALIDARG;
    IPropertySet* store = settings ? settings : services.settings->userSettings();
    ISfmPipeline* pipeline = services.stores->sfmPipeline();
    if (!store || !pipeline)
        return E_FAIL;
    const ExportKindInfo& info = exportKindInfo(kind);
    GrowableArray<std::uint32_t> cameras;
    VM_RETURN_IF_FAILED(orderSelectedExportCameras(cameraSelection, pipeline, component,
                                                   store->GetBool(u"calexExportDisabled", false), cameras));
    if (format.flags[kFormatUndistortImages]) {
        // The layer chosen by "calexImageLayerOptions" among those beside
        // the exported cameras' images.
        ImageLayerOptions layers;
        VM_RETURN_IF_FAILED(initImageLayerOptions(layers, store, component, pipeline,
                                                  static_cast<std::uint32_t>(cameras.size()), cameras.data()));
        std::u16string suffix;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            suffix = selectedLayerSuffix(layers);
            return S_OK;
        }));
        // The suffix has to be stored before readCameraImageNaming reads the same store for the
        // image settings. When the caller gave no settings, this store is the user settings, so
        // the value remains there after the export.
        VM_RETURN_IF_FAILED(store->SetString(u"calexImageLayerSuffix", suffix.c_str()));
    }
    const std::u16string_view whole(outputPath);
    const std::size_t cut = whole.find_last_of(u"\\/");
    CameraImageNaming naming;
    bool images = false;
    VM_RETURN_IF_FAILED(readCameraImageNaming(store, format,
                                              cut == std::u16string_view::npos ? outputPath : outputPath + cut + 1,
                                              naming, &images, progress));
    Holder<IFormatWriter> writer;
    // With an interactive caller the writer does not log the pixel format conversions; that caller
    // gets the naming and the cameras back at the end instead.
    HRESULT hr = createFormatWriter(format, writer.put(), images ? &naming : nullptr, !interactive);
    if (FAILED(hr)) {
        reportFailure(progress, hr, u"The export format names no known writer.", nullptr);
        return hr;
    }
    ExportCoordinateSettings frame;
    VM_RETURN_IF_FAILED(readExportCoordinateSettings(store, component, frame));
    Holder<IExportTransform> transform;
    VM_RETURN_IF_FAILED(createExportTransform(transform.put(), frame, progress));

    // customValues takes the place of the settings for the template functions only; the formats,
    // cameras and coordinates still come from the store. The providers must be in place before
    // Write, which runs the template.
    VM_RETURN_IF_FAILED(addTemplateProviders(writer.get(), customValues ? customValues : settings, services, pipeline,
                                             component, transform.get(), controlPoints));

    std::u16string folder, fileName;
    VM_RETURN_IF_FAILED(splitOutputPath(outputPath, folder, fileName));
    if (progress)
        progress->BeginStage(info.progressId, 1.0f);
    hr = addProjectComponents(services.components.get(), writer.get());
    if (SUCCEEDED(hr))
        hr = writer->Write(folder.c_str(), fileName.c_str(), transform.get(), pipeline, component,
                           static_cast<std::uint32_t>(cameras.size()), cameras.data(), progress);
    // The stage is closed with the combined result, also when collecting the components failed and
    // Write was never called.
    if (progress)
        progress->EndStage(hr, nullptr);
    if (FAILED(hr)) {
        reportFailure(progress, hr, u"The export could not be written.", outputPath);
        return hr;
    }
    // Filled only after a successful export that wrote image files, so in other cases the caller's
    // object stays as it was. The cameras are copied because the local array ends with this
    // function.
    if (interactive && images && naming.writeFiles)
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            interactive->naming = naming;
            interactive->cameras.assign(cameras.data(), cameras.data() + cameras.size());
            interactive->written = true;
            return S_OK;
        }));
    return hr;
}

} // namespace vm
