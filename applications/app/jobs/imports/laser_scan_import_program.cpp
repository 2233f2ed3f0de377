// The program's laser-scan import: the command-line import over the
// application's services (its front end, its progress sink, its settings
// when the command names none) and the steps after the settings dialog.
#include "applications/app/jobs/imports/laser_scan_import_program.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/imports/laser_scan_import_job.h"

#include <memory>

namespace vm::laserscan {

namespace {

constexpr std::uint32_t kVerifyCaption = 6270;
constexpr std::uint32_t kVerifyText = 6271;
constexpr std::uint32_t kSelectDifferentButton = 6272;
constexpr std::uint32_t kImportAnywayButton = 6273;
constexpr std::uint32_t kCancelButton = 6274;
// The two answers of the message box that `ask` tells apart: 6 selects different settings, 7
// imports anyway. Any other answer is taken as a cancel.
constexpr std::int32_t kFirstButton = 6;
constexpr std::int32_t kSecondButton = 7;
// The geodetic check's box: its height, the green of its first button and
// its white background.
constexpr std::uint32_t kVerifyBoxHeight = 240;
constexpr std::uint32_t kSelectDifferentColour = 0x129D02;
constexpr std::uint32_t kVerifyBackground = 0xFFFFFF;

// A missing or unreadable profile list leaves only the built-in profile.
std::unique_ptr<NoiseProfileList> installedProfiles()
{
    std::unique_ptr<NoiseProfileList> profiles;
    // The reset drops whatever a failed load may have left behind, so the callers hold either a
    // loaded list or null and hand that on as a plain pointer.
    if (FAILED(loadInstalledNoiseProfiles(&profiles)))
        profiles.reset();
    return profiles;
}

} // namespace

HRESULT importLaserScansBatch(const AppServices& services, const char16_t* paths, std::uint64_t length,
                              IPropertySet* settings)
{
    if (!services.queues || !services.stores || !services.settings || !services.project)
        return E_UNEXPECTED;
    // The result is ignored on purpose of the flow: a run without a progress sink still imports,
    // so only the services checked above and the front end can end the call here.
    Holder<IProgressReportCallback> progress;
    (void)services.queues->getProgressSink(progress.put());
    Holder<ISfmPipeline> frontEnd(services.stores->sfmPipeline());
    if (!frontEnd)
        return E_UNEXPECTED;
    const std::unique_ptr<NoiseProfileList> profiles = installedProfiles();
    Holder<ITask> job;
    // The job gets borrowed pointers to the profiles, the front end and the sink. Their owners are
    // locals of this function, which outlive the Invoke below because it runs before the return.
    VM_RETURN_IF_FAILED(createBatchLaserScanImportJob(job.put(), paths, length,
                                                      settings ? settings : services.settings->userSettings(),
                                                      profiles.get(), {frontEnd.get(), progress.get()}));
    const HRESULT result = job->Invoke(0, progress.get());
    // The mark depends on the number of scans added and not on `result`: a run that added two
    // scans and then failed has still changed the project.
    if (laserScanImportAddedCount(job.get()) > 0)
        (void)services.project->markProjectModified(true);
    return result;
}

HRESULT importLaserScansAfterDialog(const AppServices& services, const char16_t* sourceFolder, const char16_t* names,
                                    std::uint64_t length, bool* showAgain)
{
    // Unlike the batch, this path does not touch the project itself, so a missing project is no
    // reason to refuse.
    if (!services.queues || !services.stores || !services.settings)
        return E_UNEXPECTED;
    Holder<IProgressReportCallback> progress;
    (void)services.queues->getProgressSink(progress.put());
    Holder<ISfmPipeline> frontEnd(services.stores->sfmPipeline());
    if (!frontEnd)
        return E_UNEXPECTED;
    const std::unique_ptr<NoiseProfileList> profiles = installedProfiles();
    // The services are captured by copy, so the callback does not refer to the caller's object.
    const auto ask = [services] {
        const std::int32_t answer = showCustomMessageBox(services, kVerifyText, kVerifyCaption, kVerifyBoxHeight,
                                                         kSelectDifferentButton, kSelectDifferentColour,
                                                         kVerifyBackground, kImportAnywayButton, kCancelButton, false);
        return answer == kFirstButton    ? GeodeticAnswer::SelectDifferent
               : answer == kSecondButton ? GeodeticAnswer::ImportAnyway
                                         : GeodeticAnswer::Cancel;
    };
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(finishLaserScanImportDialog(job.put(), showAgain, sourceFolder, names, length,
                                                    services.settings->userSettings(), profiles.get(),
                                                    {frontEnd.get(), progress.get()}, ask));
    // Success without a job means that there is nothing to run, which is answered with S_OK.
    // Otherwise the result tells only whether the job was posted, not how the import went.
    return job ? services.queues->postProcessingTask(job.get()) : S_OK;
}

} // namespace vm::laserscan
