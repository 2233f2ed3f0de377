// Background feature detection over all inputs of an alignment front end:
// every enabled input gets its features into the disk cache (detected when
// the cache has no entry for the current detector settings), so that a
// later align run finds them ready. Nothing stays in memory.
#pragma once

#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

class SfmPipeline;

// Settings read from the front end's settings store.
inline constexpr const char16_t* kBackgroundDetectSetting = u"sfmBackgroundDetectFeatures";
inline constexpr const char16_t* kBackgroundPrioritySetting = u"sfmBackgroundDetectThreadPriority";
// The progress stage of the background detection.
inline constexpr std::uint32_t kStageBackgroundDetection = 0x10003;

// S_OK at once unless "sfmBackgroundDetectFeatures" is set. Otherwise one
// detector per thread, inputs taken one at a time under the front end's
// lock, threads run at the priority "sfmBackgroundDetectThreadPriority"
// (-2 … 2; negative is lower) and restored afterwards. The first failure
// (a detection, or the progress report's E_ABORT) stops further inputs and
// is returned; the stage is ended with it.
HRESULT detectFeaturesInBackground(SfmPipeline& frontEnd, IProgressReportCallback* progress);

} // namespace vm
