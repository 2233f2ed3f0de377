// What the jobs of one application context remember between runs: the
// latest alignment run, the control-point suggestions under way, the quit
// under way, a pending window-title refresh and the settings saves asked
// for. It lives in the context, so that a second context (or a reopened
// project) starts from nothing.
//
// Threads: each field says which threads use it.
#pragma once

#include "platform/guid.h"

#include <atomic>
#include <cstdint>

namespace vm {

struct ContextRunState {
    // The run identifier of the components of the latest alignment run:
    // zero while a run starts, set from its components when it publishes
    // them. Processing thread only.
    GUID lastAlignmentRunId{};
    // Suggestion engines that prepared points and have not finished (while
    // one does, no other point suggestion starts), and suggestion runs
    // submitted and not finished. Any thread.
    std::atomic<std::int64_t> pointSuggestionRuns{0};
    std::atomic<std::int64_t> pendingSuggestionRuns{0};
    // The quit under way (the states of jobs/common/quit_command.h) and
    // whether its final close was requested. Main and processing threads.
    std::atomic<std::int32_t> quitState{0};
    std::atomic<bool> quitClosing{false};
    // Set while a window-title refresh that a job posted has not run yet,
    // so that jobs ending together post one. Any thread.
    std::atomic<bool> titleRefreshPending{false};
    // Save requests of the per-user settings made and not yet served: raised
    // where a settings save task is made, lowered when it runs on the main
    // queue (or is dropped unrun); the store is written when it reaches 0.
    // Any thread.
    std::atomic<std::int32_t> pendingSettingsSaves{0};
};

} // namespace vm
