/*
 * Writes a report by expanding a chosen template with data from the current project and can then
 * open the result. The task keeps the path, the format list and a copy of the services. When it is
 * invoked it creates an exporter, lets addReportDataProviders fill it, takes the template body of
 * the selected format and writes through a temporary file. The providers must be added before the
 * export starts, since the template can call only functions they have registered. The remaining
 * functions read the title hint of a template and turn selected ids into objects.
 */
#include "applications/app/jobs/reports/report_export.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/control_point_functions.h"
#include "applications/app/exports/image_functions.h"
#include "applications/app/exports/template_functions.h"
#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/app/jobs/exports/export_tasks.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/jobs/ortho/ortho_report_provider.h"
#include "applications/app/jobs/reports/report_component_providers.h"
#include "applications/app/jobs/reports/report_model_provider.h"
#include "applications/app/jobs/reports/report_providers.h"
#include "applications/app/jobs/reports/report_scene_provider.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/query_selection.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/core/tasks/shell_open_task.h"
#include "platform/desktop_open.h"
#include "platform/wide_text.h"

#include <memory>

namespace vm {

namespace {

// Registers nothing and always succeeds. It takes the place of a provider whose data source is
// missing, so the exporter receives the same number of providers in the same order either way.
class EmptyReportProvider final : public ComObject<EmptyReportProvider, PlainTemplateDataProvider> {
public:
    HRESULT registerFunctions(TemplateContext*) override { return S_OK; }
};

// Lets through the cameras of the inputs a camera set holds.
class SelectedInputFilter final : public ComObject<SelectedInputFilter, IExportCameraFilter> {
public:
    HRESULT init(ICameraSet* set)
    {
        set_.retain(set);
        return S_OK;
    }
    bool acceptsInput(std::uint32_t inputIndex) override { return idSetContains(set_.get(), inputIndex); }

private:
    // Walks the whole set until the id turns up, so one test costs time in proportion to the
    // number of selected images and is repeated for each input that is asked about.
    static bool idSetContains(ICameraSet* set, std::uint32_t id)
    {
        IdSetIterator it;
        for (set->begin(it); it.node; it.table->next(it))
            if (it.node->key == id)
                return true;
        return false;
    }
    Holder<ICameraSet> set_;
};

// The report's cameras: those of the selected images (all cameras without
// a selection), disabled ones included, in input order.
HRESULT reportCameraList(ISelectionProvider* selected, ISfmPipeline* inputs, IComponent* component,
                         GrowableArray<std::uint32_t>& out)
{
    Holder<ICameraSet> selection;
    Holder<IExportCameraFilter> filter;
    // A failed query, a missing set and an empty set all leave the filter null, which means all
    // cameras. The filter is created only for a set with at least one id. The doubled parentheses
    // keep the comma between the template arguments from splitting the macro argument.
    if (SUCCEEDED(getServiceIdSet(selected, selection.put())) && selection && selection->count() > 0)
        VM_RETURN_IF_FAILED((createObject<IExportCameraFilter, SelectedInputFilter>(filter.put(), selection.get())));
    return orderExportCameras(filter.get(), inputs, component, true, out);
}

// The documents of the selected ortho projections, in selection order;
// none without a selection of that kind.
HRESULT selectedOrthoDocuments(IComponentStore* components, std::vector<Holder<IUnknown>>& out)
{
    Holder<IDocumentSet> selection;
    // No selection of this kind is not an error. Passing null ids makes collectSelectedItems clear
    // the list and return S_OK.
    if (FAILED(querySelectionOfKind(selection.put())) || !selection)
        return collectSelectedItems(nullptr, {}, &out);
    std::vector<GUID> ids;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        DocumentSetIterator it;
        for (selection->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
        return S_OK;
    }));
    return collectSelectedItems(
        &ids,
        [components](const GUID& id, IUnknown** item) {
            Holder<IComponentEntry> entry;
            Holder<IOrthoDocument> document;
            // An error for one id does not reach the caller of selectedOrthoDocuments, as
            // collectSelectedItems leaves that slot empty instead. On success detach() hands the
            // reference over to the receiver.
            VM_RETURN_IF_FAILED(findOrthoDocumentById(components, id, entry.put(), document.put()));
            *item = document.detach();
            return S_OK;
        },
        &out);
}

// Adds a provider the moment it is made.
HRESULT add(ITemplateExporter* exporter, HRESULT made, Holder<ITemplateDataProvider>& provider)
{
    // `made` is the result of the create call written in the argument list, so the provider
    // already exists when this body runs. The holder is taken by reference for the same reason: it
    // is read here, after creation, whatever order the arguments were evaluated in.
    VM_RETURN_IF_FAILED(made);
    return exporter->AddProvider(provider.get());
}

// Runs one report export. The format may be chosen through the setter or through a page event, and
// the choice last made before run() reads it is the one used.
class ReportExportTask final : public ComObject<ReportExportTask, IReportExportTask, IAppEventListener> {
public:
    HRESULT init(const char16_t* path, IExportFormatList* list, const AppServices& services)
    {
        // Everything run() depends on is checked once at creation, including an empty path. The
        // selection service is not among the requirements.
        if (!path || !*path || !list || !services.queues || !services.stores || !services.project ||
            !services.components || !services.settings)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(setString(path_, path));
        list_.retain(list);
        services_ = services;
        // Opening the report is the default for an initialised task, even though the member starts
        // as false. A call to setOpenAfter must therefore come after init.
        openAfter_ = true;
        return S_OK;
    }
    void setSelectedIndex(std::uint32_t index) override { selected_ = index; }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // `data` is interpreted only once the event code has matched, since other events may carry
        // a different type. Unrelated events and other page calls are ignored with S_OK. The index
        // is stored as it comes and is first used in run(), by GetFormat.
        if (code == kReportPageCallEvent && data) {
            const auto* call = static_cast<const ReportPageCall*>(data);
            if (call->code == kReportSelectCall)
                selected_ = call->argument;
        }
        return S_OK;
    }
    void setOpenAfter(bool open) override { openAfter_ = open; }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Progress is optional: the result of the request is ignored and each later use tests the
        // pointer.
        Holder<IProgressReportCallback> progress;
        (void)services_.queues->getProgressSink(progress.put());
        if (progress)
            progress->BeginStage(kReportStage, 1.0f);
        // Opening is attempted only after a successful export, but its result replaces hr. If it
        // fails, the task reports an error although the finished report is already at its path.
        HRESULT hr = run(progress.get());
        if (SUCCEEDED(hr) && openAfter_)
            hr = openReport();
        if (progress)
            progress->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT run(IProgressReportCallback* progress)
    {
        Holder<ITemplateExporter> exporter;
        VM_RETURN_IF_FAILED(createTemplateExporter(exporter.put()));
        // A missing current component or input list already fails here, before any file is
        // written.
        VM_RETURN_IF_FAILED(addReportDataProviders(exporter.get(), services_));
        if (!list_)
            return E_UNEXPECTED;
        ExportFormat format;
        // The selection is looked up now and not at creation, so changes made while the task was
        // waiting still count. A format without a template body cannot be exported and ends the
        // run before the temporary file is created.
        VM_RETURN_IF_FAILED(list_->GetFormat(selected_, &format));
        if (!format.body)
            return E_UNEXPECTED;
        // Into "<path>.new", moved over the report only after a clean run.
        return writeFileThroughTemporary(stringText(path_), [&](IStream* stream) {
            return exporter->Export(format.body, stringText(path_), stream, nullptr, progress);
        });
    }

    // The finished report in the desktop's browser, from the background
    // queue. The address is percent-encoded: a "#", "%", "?" or blank in
    // the name is part of the name.
    HRESULT openReport()
    {
        const std::string url = localFileUrl(utf16ToUtf8(stringText(path_)));
        std::u16string address;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            address = utf8ToUtf16(url);
            return S_OK;
        }));
        Holder<ITask> open;
        VM_RETURN_IF_FAILED(createShellOpenTask(open.put(), address.c_str(), nullptr));
        // The result says only whether the task could be queued. Whether the desktop then opens
        // the file is not known at this point.
        return services_.queues->postBackgroundTask(open.get());
    }

    StringHolder path_;
    Holder<IExportFormatList> list_;
    AppServices services_;
    std::uint32_t selected_ = 0;
    bool openAfter_ = false;
};

} // namespace

HRESULT createEmptyReportProvider(ITemplateDataProvider** out)
{
    return createObject<ITemplateDataProvider, EmptyReportProvider>(out);
}

// Chooses the coordinate frame in which the report states positions. The component's flag selects
// both the kind of frame and the pair of setting keys that describe it. Without settings, the
// built-in geocentric definition and its type are used in either case.
HRESULT createReportExportTransform(IComponent* component, IPropertySet* settings, IExportTransform** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component)
        return E_INVALIDARG;
    // Whatever the export settings say: no move, unit scale, and the
    // project's frame unless the component is georeferenced.
    static constexpr double kNoMove[3] = {0, 0, 0};
    static constexpr double kUnitScale[3] = {1, 1, 1};
    const bool georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    const char16_t* definition = u"+proj=geocent +ellps=WGS84 +no_defs";
    const char16_t* type = u"local:1 - Euclidean";
    // The second argument of GetString is the fallback for a missing key, so an absent definition
    // keeps the geocentric default set above in both branches.
    if (settings && georeferenced) {
        definition = settings->GetString(u"CoordinateSystemWork", definition);
        type = settings->GetString(u"CoordinateSystemWorkType", u"");
    } else if (settings) {
        definition = settings->GetString(u"CoordinateSystemOutput", definition);
        type = settings->GetString(u"CoordinateSystemOutputType", type);
    }
    ExportCoordinateSettings frame;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        return exportSettingsFromComponent(component, georeferenced ? kExportOutputSystem : kExportProjectFrame,
                                           kNoMove, kUnitScale, definition, type, frame);
    }));
    return createExportTransform(out, frame, nullptr);
}

// Adds the providers one by one and stops at the first that fails, leaving those already added in
// the exporter. It needs a current component, because several providers are built around it, and
// answers E_FAIL when there is none. Control points and user settings are optional, and their
// places are then taken by empty providers.
HRESULT addReportDataProviders(ITemplateExporter* exporter, const AppServices& services)
{
    if (!exporter || !services.stores || !services.project || !services.components || !services.settings)
        return E_INVALIDARG;
    Holder<ISfmPipeline> inputs(services.stores->sfmPipeline());
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponent(entry.put()));
    if (!entry || !inputs)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    const ReportComponentSource source = reportComponentSourceOf(services);
    Holder<IControlPointStore> store;
    VM_RETURN_IF_FAILED(services.stores->getControlPointStore(store.put()));
    // Lists every control point by index, so a store with 3 points gives 0, 1 and 2. A missing
    // store ends the loop at once and leaves the list empty.
    std::vector<std::uint32_t> points;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        for (std::uint32_t i = 0; store && i < store->getControlPointCount(); ++i)
            points.push_back(i);
        return S_OK;
    }));
    // One holder is reused for all providers below. Each add() finishes before the next create
    // call writes to it, so the statements must stay separate.
    Holder<ITemplateDataProvider> p;
    VM_RETURN_IF_FAILED(add(exporter, createHistogramFunctionsProvider(p.put(), source), p));
    Holder<IExportTransform> transform;
    VM_RETURN_IF_FAILED(
        createReportExportTransform(component.get(), services.settings->userSettings(), transform.put()));
    VM_RETURN_IF_FAILED(add(exporter, createBaseTemplateFunctions(p.put()), p));
    if (IPropertySet* settings = services.settings->userSettings())
        VM_RETURN_IF_FAILED(add(exporter, createSettingsTemplateFunctions(p.put(), settings), p));
    else
        VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    // The report camera record: disabled cameras are listed, no image is
    // written.
    GrowableArray<std::uint32_t> cameras;
    VM_RETURN_IF_FAILED(reportCameraList(services.selection.get(), inputs.get(), component.get(), cameras));
    VM_RETURN_IF_FAILED(
        add(exporter,
            createCameraPointTemplateFunctions(p.put(), transform.get(), inputs.get(), component.get(),
                                               static_cast<std::uint32_t>(cameras.size()), cameras.data()),
            p));
    if (store)
        VM_RETURN_IF_FAILED(add(exporter,
                                createControlPointTemplateFunctions(p.put(), inputs.get(), component.get(), store.get(),
                                                                    transform.get(), nullptr, 0, true),
                                p));
    else
        VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    if (store)
        VM_RETURN_IF_FAILED(
            add(exporter, createSceneDataProvider(p.put(), source, component.get(), store.get(), points), p));
    else
        VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    VM_RETURN_IF_FAILED(add(exporter, createReportDataObject(p.put(), source), p));
    VM_RETURN_IF_FAILED(add(exporter, createProjectInfoProvider(p.put(), services), p));
    if (store) {
        std::vector<std::uint32_t> constraints;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Takes only constraints whose lowest 20 flag bits are all clear; higher bits do not
            // matter. Flags of 0x100000 pass, while 0x1 or 0x80000 exclude the constraint. The
            // indexes collected are those of the store, so they may have gaps.
            for (std::uint32_t i = 0; i < store->getDistanceConstraintCount(); ++i)
                if (const DistanceConstraint* c = store->getDistanceConstraint(i); c && (c->flags & 0xFFFFFu) == 0)
                    constraints.push_back(i);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(
            add(exporter,
                createDistanceConstraintDataObject(p.put(), store.get(), constraints.data(),
                                                   static_cast<std::uint32_t>(constraints.size()), component.get()),
                p));
    } else {
        VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    }
    std::vector<Holder<IUnknown>> selected;
    VM_RETURN_IF_FAILED(selectedOrthoDocuments(services.components.get(), selected));
    // The plain pointers are borrowed from `selected`, which must stay alive while they are used.
    // Empty slots, left by ids that were not found, are skipped here. The cast back from IUnknown
    // is valid because selectedOrthoDocuments stored IOrthoDocument pointers there.
    std::vector<IOrthoDocument*> orthos;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        for (const Holder<IUnknown>& item : selected)
            if (item)
                orthos.push_back(static_cast<IOrthoDocument*>(item.get()));
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(add(exporter,
                            createOrthoReportDataObject(p.put(), services.components.get(), orthos.data(),
                                                        static_cast<std::uint32_t>(orthos.size())),
                            p));
    VM_RETURN_IF_FAILED(add(exporter, createModelDataProvider(p.put(), entry.get(), source), p));
    VM_RETURN_IF_FAILED(add(exporter, createInputStatisticsProvider(p.put(), inputs.get()), p));
    VM_RETURN_IF_FAILED(add(exporter, createImageTemplateFunctions(p.put(), inputs.get()), p));
    return add(exporter, createCameraErrorsDataObject(p.put(), inputs.get(), component.get()), p);
}

// Reads the title hint of a template body. A localized text found by its id is preferred, the
// literal text in the template comes second, and if there is neither the call still succeeds with
// an empty hint. The id stays in the entry even when no text was found for it.
HRESULT readReportTemplateHint(const char* body, ReportTemplateEntry* entry)
{
    if (!entry)
        return E_POINTER;
    // Both results are cleared before the body is tested, so an entry that is reused never keeps
    // the hint of an earlier template.
    entry->strId = 0;
    entry->hint.reset();
    if (!body)
        return E_INVALIDARG;
    // The parameters are needed only because the reader fills them along with the hint, and they
    // are dropped on return. The array is on the heap, which gives a pointer to its first element.
    // The cast below turns that into the whole-array type the reader expects.
    auto parameters = std::make_unique<FormatParameter[]>(kMaxFormatParameters);
    auto hint = std::make_unique<FormatHint>();
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(readFormatParameters(
        body, *reinterpret_cast<FormatParameter(*)[kMaxFormatParameters]>(parameters.get()), &count, hint.get()));
    entry->strId = hint->strId;
    if (hint->strId != 0) {
        StringHolder text;
        if (loadLocalizedString(hint->strId, text, nullptr)) {
            entry->hint = std::move(text);
            return S_OK;
        }
    }
    return hint->text[0] ? setStringFromAnsi(entry->hint, hint->text) : S_OK;
}

// Looks up one object per id and keeps the positions aligned with the ids. If the second of three
// ids is not found, the result has three slots with the middle one empty, so callers must test
// each item. Null ids give an empty list.
HRESULT collectSelectedItems(const std::vector<GUID>* ids, const std::function<HRESULT(const GUID&, IUnknown**)>& find,
                             std::vector<Holder<IUnknown>>* out)
{
    if (!out)
        return E_POINTER;
    return answerOutOfMemory([&] {
        out->clear();
        if (!ids)
            return S_OK;
        out->resize(ids->size());
        for (std::size_t k = 0; k < ids->size(); ++k) {
            Holder<IUnknown> item;
            // A failed lookup is not passed on, so one stale id does not spoil the rest. Testing
            // `find` first allows an empty function, for which all slots stay empty.
            if (find && SUCCEEDED(find((*ids)[k], item.put())) && item)
                (*out)[k] = std::move(item);
        }
        return S_OK;
    });
}

HRESULT createReportExportTask(IReportExportTask** out, const char16_t* outputPath, IExportFormatList* list,
                               const AppServices& services)
{
    return createObject<IReportExportTask, ReportExportTask>(out, outputPath, list, services);
}

} // namespace vm
