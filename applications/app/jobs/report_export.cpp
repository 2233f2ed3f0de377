/*
 * Builds a report file by handing a template exporter a fixed sequence of data providers and then
 * exporting the chosen format through it. A task's Invoke opens a progress stage around run(),
 * which creates the exporter, registers the providers with addReportDataProviders, fetches the
 * selected format and streams the result into a temporary file. Registration has to come before
 * the export, because templates draw their functions and data from the providers. Two independent
 * helpers read a template's display hint and resolve a list of ids to objects.
 */
#include "applications/app/jobs/report_export.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/out_of_memory.h"
#include "applications/app/exports/template_functions.h"
#include "applications/app/jobs/distance_constraint_export.h"
#include "applications/app/jobs/report_component_providers.h"
#include "applications/app/jobs/report_model_provider.h"
#include "applications/app/jobs/report_providers.h"
#include "applications/app/jobs/report_scene_provider.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/streams/temporary_file_write.h"

#include <memory>

namespace vm {

namespace {

// Registers nothing and succeeds. It fills the place of a provider that has no data, so the
// exporter receives 14 providers in the same positions whether or not settings or a control point
// store exist.
class EmptyReportProvider final : public ComObject<EmptyReportProvider, PlainTemplateDataProvider> {
public:
    HRESULT registerFunctions(TemplateContext*) override { return S_OK; }
};

// Adds a provider the moment it is made.
HRESULT add(ITemplateExporter* exporter, HRESULT made, Holder<ITemplateDataProvider>& provider)
{
    // `provider` is a reference, so get() below sees what the creation call stored while the
    // arguments were being evaluated. A failed creation returns here and adds nothing.
    VM_RETURN_IF_FAILED(made);
    return exporter->AddProvider(provider.get());
}

class ReportExportTask final : public ComObject<ReportExportTask, IReportExportTask> {
public:
    HRESULT init(const char16_t* path, IExportFormatList* list, ApplicationContext* context)
    {
        if (!path || !*path || !list || !context)
            return E_INVALIDARG;
        // The one step that can fail after the argument check comes first, so a failure leaves the
        // list and context unset.
        VM_RETURN_IF_FAILED(setString(path_, path));
        list_.retain(list);
        context_.retain(context);
        openAfter_ = true;
        return S_OK;
    }
    // The index is not checked here; run() passes it to GetFormat, whose failure ends the export.
    // Without a call, format 0 is used.
    void setSelectedIndex(std::uint32_t index) override { selected_ = index; }
    void setOpenAfter(bool open) override { openAfter_ = open; }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Progress is optional: a failed lookup is ignored, and run() then gets a null callback.
        // The callback passed to Invoke is not used.
        Holder<IProgressReportCallback> progress;
        (void)context_->getProgressSink(progress.put());
        if (progress)
            progress->BeginStage(kReportStage, 1.0f);
        const HRESULT hr = run(progress.get());
        // Reached on success and failure alike, because run() reports errors by return value; the
        // stage is closed with the export's own result.
        if (progress)
            progress->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT run(IProgressReportCallback* progress)
    {
        Holder<ITemplateExporter> exporter;
        VM_RETURN_IF_FAILED(createTemplateExporter(exporter.put()));
        VM_RETURN_IF_FAILED(addReportDataProviders(exporter.get(), context_.get()));
        if (!list_)
            return E_UNEXPECTED;
        ExportFormat format;
        VM_RETURN_IF_FAILED(list_->GetFormat(selected_, &format));
        if (!format.body)
            return E_UNEXPECTED;
        // Into "<path>.new", moved over the report only after a clean run.
        return writeFileThroughTemporary(stringText(path_), [&](IStream* stream) {
            // The exporter is told the final path, while its output goes to the temporary file's
            // stream.
            return exporter->Export(format.body, stringText(path_), stream, nullptr, progress);
        });
    }

    StringHolder path_;
    Holder<IExportFormatList> list_;
    Holder<ApplicationContext> context_;
    std::uint32_t selected_ = 0;
    bool openAfter_ = false;
};

} // namespace

HRESULT createEmptyReportProvider(ITemplateDataProvider** out)
{
    return createObject<ITemplateDataProvider, EmptyReportProvider>(out);
}

HRESULT addReportDataProviders(ITemplateExporter* exporter, ApplicationContext* context)
{
    if (!exporter || !context)
        return E_INVALIDARG;
    Holder<ISfmPipeline> inputs(context->sfmPipeline());
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(context->getCurrentComponent(entry.put()));
    // Both are needed further down: the entry supplies the component and the model provider, the
    // pipeline the input statistics and camera errors. The control point store, by contrast, may
    // be null.
    if (!entry || !inputs)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    const ReportComponentSource source = reportComponentSourceOf(context);
    Holder<IControlPointStore> store;
    VM_RETURN_IF_FAILED(context->getControlPointStore(store.put()));
    std::vector<std::uint32_t> points;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Selects every control point by index, so a store with 3 points gives 0, 1, 2. A null
        // store leaves the list empty.
        for (std::uint32_t i = 0; store && i < store->getControlPointCount(); ++i)
            points.push_back(i);
        return S_OK;
    }));
    Holder<ITemplateDataProvider> p;
    VM_RETURN_IF_FAILED(add(exporter, createHistogramFunctionsProvider(p.put(), source), p));
    VM_RETURN_IF_FAILED(add(exporter, createBaseTemplateFunctions(p.put()), p));
    if (IPropertySet* settings = context->userSettings())
        VM_RETURN_IF_FAILED(add(exporter, createSettingsTemplateFunctions(p.put(), settings), p));
    else
        VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    // Camera and point export, control-point export: not in this build.
    VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    if (store)
        VM_RETURN_IF_FAILED(
            add(exporter, createSceneDataProvider(p.put(), source, component.get(), store.get(), points), p));
    else
        VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    VM_RETURN_IF_FAILED(add(exporter, createReportDataObject(p.put(), source), p));
    VM_RETURN_IF_FAILED(add(exporter, createProjectInfoProvider(p.put(), context), p));
    if (store) {
        std::vector<std::uint32_t> constraints;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Keeps the store indexes of constraints whose low 20 flag bits are all clear; higher
            // bits do not matter. Flags 0x100000 pass and 0x1 does not, so if only the middle one
            // of three has 0x1, the list is 0, 2.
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
    // Ortho projections: not in this build.
    VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    VM_RETURN_IF_FAILED(add(exporter, createModelDataProvider(p.put(), entry.get(), source), p));
    VM_RETURN_IF_FAILED(add(exporter, createInputStatisticsProvider(p.put(), inputs.get()), p));
    // Image functions: not in this build.
    VM_RETURN_IF_FAILED(add(exporter, createEmptyReportProvider(p.put()), p));
    // Last in the sequence, so its result is the function's result. An earlier failure returns at
    // once, and providers already added stay with the exporter.
    return add(exporter, createCameraErrorsDataObject(p.put(), inputs.get(), component.get()), p);
}

HRESULT readReportTemplateHint(const char* body, ReportTemplateEntry* entry)
{
    if (!entry)
        return E_POINTER;
    // The outputs are cleared before the body is checked, so a failed call leaves no hint from an
    // earlier template.
    entry->strId = 0;
    entry->hint.reset();
    if (!body)
        return E_INVALIDARG;
    auto parameters = std::make_unique<FormatParameter[]>(kMaxFormatParameters);
    auto hint = std::make_unique<FormatHint>();
    std::uint32_t count = 0;
    // The reader wants a reference to an array of exactly kMaxFormatParameters entries, which is
    // what was allocated above; the cast restores that type. The parameters and their count are
    // dropped, as only the hint is used.
    VM_RETURN_IF_FAILED(readFormatParameters(
        body, *reinterpret_cast<FormatParameter(*)[kMaxFormatParameters]>(parameters.get()), &count, hint.get()));
    // The id is kept even when its string cannot be loaded. The hint then falls back to the
    // template's own text, or stays empty with S_OK if there is none.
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

HRESULT collectSelectedItems(const std::vector<GUID>* ids, const std::function<HRESULT(const GUID&, IUnknown**)>& find,
                             std::vector<Holder<IUnknown>>* out)
{
    if (!out)
        return E_POINTER;
    return answerOutOfMemory([&] {
        out->clear();
        if (!ids)
            return S_OK;
        // One slot per id, in the same order, null where the lookup fails or finds nothing. Three
        // ids with the second unknown give item, null, item and still S_OK, so callers must check
        // each slot.
        out->resize(ids->size());
        for (std::size_t k = 0; k < ids->size(); ++k) {
            Holder<IUnknown> item;
            if (find && SUCCEEDED(find((*ids)[k], item.put())) && item)
                (*out)[k] = std::move(item);
        }
        return S_OK;
    });
}

HRESULT createReportExportTask(IReportExportTask** out, const char16_t* outputPath, IExportFormatList* list,
                               ApplicationContext* context)
{
    return createObject<IReportExportTask, ReportExportTask>(out, outputPath, list, context);
}

} // namespace vm
