// One laser-scan import run: each source file (".ptx" or ".e57", in any
// case) read by its reader, every scan handed over queued as a conversion
// task on the run's worker pool (its cost in memory: the points and six
// faces), and the written face files passed on, one at a time, to the
// caller's ScanFileSink. Output bases never meet a file already written by
// the run or already an input (see ScanOutputNames).
//
// This is the laser-scan library's boundary: app (its import job) reaches
// the readers only through this header, which brings the run with the
// noise profiles and the options record it takes.
#pragma once

#include "applications/core/pools/worker_pool.h"
#include "applications/core/tasks/progress_report.h"
#include "libraries/laserscan/e57_conversion.h"
#include "libraries/laserscan/noise_profiles.h"
#include "libraries/laserscan/scan_conversion.h"
#include "libraries/laserscan/scan_output_names.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace vm::laserscan {

class ScanImportRun final : public ScanConversionSink, private ScanFileSink {
public:
    // `pool` may be null: each scan is then converted where it was read.
    ScanImportRun(const ScanImportOptions& options, const NoiseModel& noise, ScanFileSink& files, IWorkerPool* pool,
                  IProgressReportCallback* progress);

    // A file that must not be overwritten (an input of the project).
    void addTakenName(std::u16string path) { names_.addTaken(std::move(path)); }

    // Reads one source into face files beside it or in `outputFolder` (when
    // not empty). Other extensions do nothing and succeed.
    HRESULT convertScanFile(const char16_t* path, std::u16string_view outputFolder);
    // Waits for the queued conversions; the pool's status.
    HRESULT waitAll();
    std::uint32_t addedCount() const { return added_.load(); }

    HRESULT submitScan(const ScanDescription& description, std::vector<ScanPoint>&& points) override;
    HRESULT waitForBudget(std::uint64_t bytes) override;

private:
    HRESULT addScanFile(const char16_t* path) override;

    const ScanImportOptions& options_;
    const NoiseModel& noise_;
    ScanFileSink& files_;
    IWorkerPool* pool_;
    IProgressReportCallback* progress_;
    ScanOutputNames names_;
    std::u16string base_;
    std::mutex addition_;
    std::atomic<std::uint32_t> added_{0};
};

} // namespace vm::laserscan
