// The batch's host over the application context: the commands of the
// keywords as tasks on the context's queues. Each command runs as a batch
// step that reports its failure to the observer, and answers E_ABORT
// without running once the batch has been stopped; keywords whose
// operations are not in this program yet answer E_NOTIMPL.
#pragma once

#include "applications/app/batch/command_line_batch.h"
#include "applications/app/settings/setting_name_translator.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace vm {

class ApplicationContext;
class ProjectFileService;

// The stage code of a project save.
inline constexpr std::uint32_t kSavingProjectStage = 0x5035;
// The stage code of a model export job, one titled section of the log.
inline constexpr std::uint32_t kModelExportJobStage = 0x6;

class ApplicationBatchHost final : public BatchHost {
public:
    // `projectFiles` opens projects ("load"); may be null (then "load"
    // answers E_NOTIMPL). Both must outlive the host and its tasks.
    ApplicationBatchHost(ApplicationContext* context, ProjectFileService* projectFiles);
    ~ApplicationBatchHost();

    // A failed step: its code and the keyword and argument that queued it.
    struct StepFailure {
        HRESULT code;
        std::u16string keyword;
        std::u16string argument;
    };
    // Told of every failed step (on the thread that ran it).
    void setFailureObserver(std::function<void(const StepFailure&)> observer) { observer_ = std::move(observer); }
    // Later steps answer E_ABORT without running.
    void stop() { stopped_.store(true); }
    bool stopped() const { return stopped_.load(); }

    HRESULT queueCommand(CommandLineBatch& batch, const BatchCommandRequest& request) override;
    HRESULT submitToStage(ITask* task, BatchStage stage) override;
    IProgressReportCallback* progress() override { return progress_.get(); }
    void showBadCommandLine() override;
    HRESULT setSilentCrashFolder(const char16_t* folder) override;
    HRESULT openCacheIndex(const char16_t*) override { return E_NOTIMPL; }
    std::int32_t readIntegerSetting(const char16_t* name, std::int32_t fallback) override;
    HRESULT readBatchFile(BatchFileKind kind, const char16_t* path, IUnknown** out) override;
    HRESULT setOrthoExportFields(IUnknown* record, const char16_t* name, const char16_t* folder,
                                 const char16_t* file) override;
    HRESULT createOrthoExportParameters(IUnknown* record, IUnknown** out) override;
    HRESULT createModelExportParameters(IUnknown* settings, const char16_t* modelName, const char16_t* file,
                                        IUnknown** out) override;
    // The texts of a settings store (an IPropertySet); E_INVALIDARG for
    // anything else.
    HRESULT getStoreText(IUnknown* store, const char16_t* name, const char16_t* fallback, std::u16string& out) override;
    HRESULT setStoreText(IUnknown* store, const char16_t* name, const char16_t* value) override;

    // Whether this host runs a keyword's command (the keywords that act
    // while the list is parsed included); the others answer E_NOTIMPL.
    static bool runsKeyword(std::u16string_view keyword);
    static bool runsCommand(BatchCommand command);

    // A step: `body` runs when the step is reached; a failure goes to the
    // observer and, with `report`, is reported on the progress interface
    // (steps whose operation reports its own failure pass false).
    HRESULT queueStep(CommandLineBatch& batch, BatchStage stage, std::function<HRESULT()> body, bool report);

private:
    // Queues the steps of one command (or of a few commands that differ
    // only in a parameter) for a request; the text is the request's first.
    using CommandQueuer = HRESULT (ApplicationBatchHost::*)(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                            ApplicationContext* context, const std::u16string& text);
    // The queuing function of a command; null for one this host does not run.
    static CommandQueuer commandQueuer(BatchCommand command);
    HRESULT queueLoad(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                      const std::u16string& text);
    HRESULT queueImportComponent(CommandLineBatch& batch, const BatchCommandRequest& request,
                                 ApplicationContext* context, const std::u16string& text);
    HRESULT queueSave(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                      const std::u16string& text);
    HRESULT queueAddFolder(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                           const std::u16string& text);
    HRESULT queueAddImages(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                           const std::u16string& text);
    HRESULT queueNewScene(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                          const std::u16string& text);
    HRESULT queueAlignment(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                           const std::u16string& text);
    // The draft update of ground control, waited for on both queues.
    HRESULT queueGroundControlUpdate(CommandLineBatch& batch, const BatchCommandRequest& request,
                                     ApplicationContext* context, const std::u16string& text);
    HRESULT queueSelectMaximalComponent(CommandLineBatch& batch, const BatchCommandRequest& request,
                                        ApplicationContext* context, const std::u16string& text);
    HRESULT queueExportGlobalSettings(CommandLineBatch& batch, const BatchCommandRequest& request,
                                      ApplicationContext* context, const std::u16string& text);
    HRESULT queueImportGlobalSettings(CommandLineBatch& batch, const BatchCommandRequest& request,
                                      ApplicationContext* context, const std::u16string& text);
    HRESULT queueDescriptorImport(CommandLineBatch& batch, const BatchCommandRequest& request,
                                  ApplicationContext* context, const std::u16string& text);
    HRESULT queueLaserScanImport(CommandLineBatch& batch, const BatchCommandRequest& request,
                                 ApplicationContext* context, const std::u16string& text);
    HRESULT queueDescriptorExport(CommandLineBatch& batch, const BatchCommandRequest& request,
                                  ApplicationContext* context, const std::u16string& text);
    HRESULT queueSetSetting(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                            const std::u16string& text);
    HRESULT queueCloseHoles(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                            const std::u16string& text);
    HRESULT queueSimplify(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                          const std::u16string& text);
    HRESULT queueClean(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                       const std::u16string& text);
    HRESULT queueModelCalculation(CommandLineBatch& batch, const BatchCommandRequest& request,
                                  ApplicationContext* context, const std::u16string& text);
    HRESULT queueSetRegionAuto(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                               const std::u16string& text);
    HRESULT queueUnwrap(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                        const std::u16string& text);
    HRESULT queueTexture(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                         const std::u16string& text);
    HRESULT queueColouring(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                           const std::u16string& text);
    HRESULT queueDetectMarkers(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                               const std::u16string& text);
    HRESULT queueNormalizeImages(CommandLineBatch& batch, const BatchCommandRequest& request,
                                 ApplicationContext* context, const std::u16string& text);
    HRESULT queueUndercut(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                          const std::u16string& text);
    HRESULT queueLargeTriangleSelection(CommandLineBatch& batch, const BatchCommandRequest& request,
                                        ApplicationContext* context, const std::u16string& text);
    HRESULT queueSelectMarginal(CommandLineBatch& batch, const BatchCommandRequest& request,
                                ApplicationContext* context, const std::u16string& text);
    HRESULT queueSelectMaximalConnected(CommandLineBatch& batch, const BatchCommandRequest& request,
                                        ApplicationContext* context, const std::u16string& text);
    HRESULT queueSelectInRegion(CommandLineBatch& batch, const BatchCommandRequest& request,
                                ApplicationContext* context, const std::u16string& keyword);
    HRESULT queueSelectionChange(CommandLineBatch& batch, const BatchCommandRequest& request,
                                 ApplicationContext* context, const std::u16string& text);
    HRESULT queueRemoveSelected(CommandLineBatch& batch, const BatchCommandRequest& request,
                                ApplicationContext* context, const std::u16string& text);
    HRESULT queueSmooth(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                        const std::u16string& text);
    HRESULT queueCalculateOrtho(CommandLineBatch& batch, const BatchCommandRequest& request,
                                ApplicationContext* context, const std::u16string& text);
    HRESULT queueExportOrtho(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                             const std::u16string& text);
    HRESULT queueExportModel(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                             const std::u16string& text);
    HRESULT queueImportModel(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                             const std::u16string& text);
    HRESULT queueExportRegion(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                              const std::u16string& text);
    HRESULT queueExportXmp(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                           const std::u16string& text);
    HRESULT queueExportComponent(CommandLineBatch& batch, const BatchCommandRequest& request,
                                 ApplicationContext* context, const std::u16string& text);
    HRESULT queueQuit(CommandLineBatch& batch, const BatchCommandRequest& request, ApplicationContext* context,
                      const std::u16string& text);

    void stepFailed(const StepFailure& failure);

    ApplicationContext* context_;
    ProjectFileService* projectFiles_;
    Holder<IProgressReportCallback> progress_;
    Holder<ISettingNameTranslator> translator_;
    std::function<void(const StepFailure&)> observer_;
    // The keyword and argument of the command being queued.
    const BatchCommandRequest* queuing_ = nullptr;
    std::atomic<bool> stopped_{false};
};

// The save of the batch: a "Saving Project" stage around the save.
HRESULT saveProjectTask(ApplicationContext* context, const char16_t* path);

} // namespace vm
