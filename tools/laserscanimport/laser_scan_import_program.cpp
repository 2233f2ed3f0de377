// The program's laser-scan import entry: the command-line import over the
// application context (its front end, its progress sink, its settings when
// the command names none), installed when the program starts. Built into
// the program itself, so the entry is there whenever the import is linked.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/laser_scan_import_entry.h"
#include "tools/laserscanimport/laser_scan_import_job.h"

#include <memory>

namespace vm::laserscan {

namespace {

HRESULT importLaserScansBatch(ApplicationContext* context, const char16_t* paths, std::uint64_t length,
                              IPropertySet* settings)
{
    if (!context)
        return E_UNEXPECTED;
    Holder<IProgressReportCallback> progress;
    (void)context->getProgressSink(progress.put());
    Holder<ISfmPipeline> frontEnd(context->sfmPipeline());
    if (!frontEnd)
        return E_UNEXPECTED;
    // A missing or unreadable profile list leaves only the built-in profile.
    std::unique_ptr<NoiseProfileList> profiles;
    if (FAILED(loadInstalledNoiseProfiles(&profiles)))
        profiles.reset();
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createBatchLaserScanImportJob(job.put(), paths, length,
                                                      settings ? settings : context->userSettings(), profiles.get(),
                                                      {frontEnd.get(), progress.get()}));
    const HRESULT result = job->Invoke(0, progress.get());
    if (laserScanImportAddedCount(job.get()) > 0)
        (void)context->markProjectModified(true);
    return result;
}

struct EntryInstaller {
    EntryInstaller() { installLaserScanImportEntry({&importLaserScansBatch}); }
} installer;

} // namespace

} // namespace vm::laserscan
