/*
 * Connects the project tool commands to the application through one host object, which the
 * registered commands share. The host answers the commands' questions from the context at the time
 * of the call and passes the work on to the job functions. Two helpers serve single commands: a
 * report host that lives for one export, and a task that carries the GPS region onto the
 * processing queue. The context and the file dialogs are borrowed throughout, so they must outlive
 * the registry and a queued task.
 */
#include "applications/frame/main_frame_project_tools.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"
#include "applications/app/settings/global_settings_file.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/ui/panels/project_tool_commands.h"
#include "applications/ui/panels/report_export_command.h"
#include "applications/ui/qt/report_template_dialog.h"

#include <memory>
#include <vector>

namespace vm {

namespace {

// The region from the GPS positions, worked out when the task runs.
class GpsRegionTask final : public ComObject<GpsRegionTask, ITask> {
public:
    // A null context is refused here, which lets Invoke dereference the pointer without a test.
    HRESULT init(ApplicationContext* context, bool orient)
    {
        context_ = context;
        orient_ = orient;
        return context ? S_OK : E_INVALIDARG;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The services are gathered when the task runs, not when it was posted.
        return runGpsRegionTask(AppServices(*context_), orient_, nullptr, nullptr, nullptr);
    }

private:
    ApplicationContext* context_ = nullptr;
    bool orient_ = false;
};

// The report's page in the main frame's message band.
class FrameReportHost final : public ReportExportHost {
public:
    FrameReportHost(ApplicationContext& context, IFileDialogPresenter& files,
                    const std::function<MessageOverlayWindow*()>& band)
        : context_(context), files_(files), band_(band)
    {
    }
    AppServices services() override { return AppServices(context_); }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    HRESULT showTemplatePage(IReportExportTask* task, IExportFormatList* list, const char16_t* text,
                             const char16_t* address, std::int32_t* answer) override
    {
        MessageOverlayWindow* band = band_ ? band_() : nullptr;
        // Without a band there is nowhere to show the page, so the export gets an error and no
        // answer is written.
        if (!band)
            return E_UNEXPECTED;
        return showReportTemplatePage(*band, task, list, text, address, answer);
    }

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    // A reference to the caller's function, not a copy: the function must outlive this host, and a
    // temporary would dangle. exportReport passes its own member, which does.
    const std::function<MessageOverlayWindow*()>& band_;
};

// Copies the band function but borrows the context and the dialogs. The constructor dereferences
// both pointers, so they must be checked before it runs.
class FrameProjectToolHost final : public ProjectToolCommandHost {
public:
    explicit FrameProjectToolHost(const FrameProjectToolSetup& setup)
        : context_(*setup.context), files_(*setup.files), help_(makeContextHelpPageHost(setup.context, setup.frame)),
          band_(setup.band)
    {
    }

    ApplicationContext& context() override { return context_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    std::int32_t askBeforeSettingsImport() override
    {
        return showMessageBoxKind(AppServices(context_), kImportSettingsQuestionText, kImportSettingsQuestionCaption,
                                  kImportSettingsQuestionKind, 0);
    }
    // The merged store replaces the per-user one, which announces the
    // changed settings.
    HRESULT importSettingsFile(const std::u16string& path) override
    {
        // The callback captures the context pointer and not this, so it does not depend on the
        // host's lifetime.
        ApplicationContext* context = &context_;
        return importGlobalSettings(
            path.c_str(), context_.userSettings(),
            [context](IPropertySet* merged) { return context->replaceUserSettings(merged); }, nullptr);
    }
    HRESULT exportReport() override
    {
        // Made on the stack for this one export, so the command must be done with it when it
        // returns.
        FrameReportHost host(context_, files_, band_);
        return exportReportCommand(host);
    }
    // A current component with registered cameras.
    bool hasReconstruction() override
    {
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        // The order matters: each test guards the next call, so the component is asked for only
        // through an entry that exists. A component with 0 cameras counts as no reconstruction.
        return SUCCEEDED(context_.getCurrentComponent(entry.put())) && entry &&
               SUCCEEDED(entry->getComponent(component.put())) && component && component->getCameraCount() > 0;
    }
    std::uint32_t controlPointCount() override
    {
        IControlPointStore* store = context_.controlPointStore();
        // A missing store reads as no control points.
        return store ? store->getControlPointCount() : 0;
    }
    HRESULT getSelectedPoints(IControlPointSet** out) override { return getSelectedControlPoints(out); }
    // The vm:: prefix is needed: inside the class the plain name finds this method, which would
    // then call itself without end.
    HRESULT getSelectedMeasurements(IMeasurementSet** out) override { return vm::getSelectedMeasurements(out); }
    HRESULT suggestForPoints(IControlPointSet* points) override
    {
        return suggestForControlPoints(AppServices(context_), points, true);
    }
    HRESULT clearSuggestionsOf(IMeasurementSet* measurements) override
    {
        return clearSelectedSuggestedMeasurements(AppServices(context_), measurements);
    }
    HRESULT clearSuggestionsOfPoints(IControlPointSet* points) override
    {
        return clearSuggestedMeasurementsOfPoints(AppServices(context_), points);
    }
    HRESULT resetSuggestionsOfPoints(IControlPointSet* points) override
    {
        // The member of the same name hides the free function here too, so the prefix picks the
        // one that takes the services.
        return vm::resetSuggestionsOfPoints(AppServices(context_), points);
    }
    std::uint32_t gpsInputCount() override
    {
        std::vector<GpsPosition> positions;
        // A failed collection reads as no positions. The list is built afresh at each call just to
        // be counted.
        if (FAILED(collectGpsPositions(context_.sfmPipeline(), positions)))
            return 0;
        return static_cast<std::uint32_t>(positions.size());
    }
    HRESULT regionFromGps(bool orient) override
    {
        const AppServices services(context_);
        // Checked before the task is made, since without queues it could not be posted.
        if (!services.queues)
            return E_UNEXPECTED;
        Holder<ITask> task;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument in two.
        VM_RETURN_IF_FAILED((createObject<ITask, GpsRegionTask>(task.put(), &context_, orient)));
        // The result tells whether the posting worked; the region itself is worked out later, in
        // Invoke.
        return services.queues->postProcessingTask(task.get());
    }

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    std::shared_ptr<HelpPageHost> help_;
    std::function<MessageOverlayWindow*()> band_;
};

} // namespace

HRESULT registerFrameProjectToolCommands(CommandRegistry& registry, const FrameProjectToolSetup& setup)
{
    // This check must come before the host is made, because its constructor dereferences both
    // pointers. The frame and band functions are not required.
    if (!setup.context || !setup.files)
        return E_INVALIDARG;
    return registerProjectToolCommands(registry, std::make_shared<FrameProjectToolHost>(setup));
}

} // namespace vm
