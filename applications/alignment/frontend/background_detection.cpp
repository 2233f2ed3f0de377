/*
 * Runs feature detection for the front end's inputs on a team of threads. The threads share three
 * things: a counter that hands out input indexes, a counter of finished inputs for the progress,
 * and a status that keeps the first failure and makes the loops end. The settings decide first
 * whether there is any work.
 */
#include "applications/alignment/frontend/background_detection.h"

#include "applications/core/tasks/parallel.h"
#include "applications/alignment/features/feature_cache.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "platform/threading.h"

#include <atomic>
#include <mutex>

namespace vm {

HRESULT detectFeaturesInBackground(SfmPipeline& frontEnd, IProgressReportCallback* progress)
{
    Holder<IPropertySet> settings;
    Holder<IDiskCache> cache;
    {
        // Own references, taken under the lock, stay valid if the settings are replaced during
        // detection.
        std::lock_guard<CriticalSection> guard(frontEnd.lock());
        settings.retain(frontEnd.settingsStore());
        cache.retain(frontEnd.diskCache());
    }
    if (!settings || !settings->GetBool(kBackgroundDetectSetting, false))
        return S_OK;
    const DetectorSettings detectorSettings = readDetectorSettings(settings.get());
    const std::int32_t priority = settings->GetInt32(kBackgroundPrioritySetting, 0);

    if (progress)
        progress->BeginStage(kStageBackgroundDetection, 1.0f);
    // Read once: inputs added later are not visited.
    const std::uint32_t count = frontEnd.getInputCount();
    FirstFailure status;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> done{0};
    const auto noSingleStep = []() -> HRESULT { return S_OK; };
    const auto body = [&](int) -> HRESULT {
        Holder<IFeatureDetector> detector;
        const HRESULT created = createFeatureDetector(detector.put(), &detectorSettings);
        if (FAILED(created)) {
            // The failure travels through the shared status, which also stops the other threads.
            // The priority has not been lowered yet, so there is nothing to restore.
            status.record(created);
            return S_OK;
        }
        const int nice = lowerThreadPriority(priority);
        while (!status.failed()) {
            // Each index goes to exactly one thread; relaxed order is enough because the counter
            // guards no other data.
            const std::uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                break;
            Holder<ISfmInput> input;
            if (FAILED(frontEnd.getInput(i, input.put())) || !input)
                continue;
            if (!(input->getInputFlags() & kInputDisabled))
                status.record(prepareFeaturesInBackground(cache.get(), input.get(), detector.get()));
            // fetch_add returns the old value, hence the + 1. Disabled inputs count as finished
            // too.
            const std::uint32_t finished = done.fetch_add(1, std::memory_order_acq_rel) + 1;
            status.record(reportProgress(progress, finished, count));
        }
        restoreThreadNice(nice);
        return S_OK;
    };
    status.record(parallelRegion(ParallelTeam::ofThisThread(), noSingleStep, body));
    const HRESULT result = status.failed() ? status.result() : S_OK;
    if (progress)
        progress->EndStage(result, nullptr);
    return result;
}

} // namespace vm
