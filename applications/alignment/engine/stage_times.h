// StageTimes: the wall time an align run spends in each of its stages
// (loading, detection, matching, registration, finalisation, writing).
//
// Every instant of the run is counted once: while a stage is running on one
// or several threads its time grows like the clock on the wall, not once
// per thread; when different stages run at the same instant on different
// threads, that instant is shared equally between them. A stage scope opened
// on a thread inside a scope of another stage on the same thread pauses the
// outer stage until it closes (the inner stage owns that time); a scope of
// the stage already open on that thread changes nothing. So the stages of a
// run add up to the wall time their scopes covered.
//
// The align run's front end owns the record of a run; the engine finds it
// through `IStageTimesHolder` on the front end and opens scopes at its stage
// boundaries. A null record makes every scope a no-op.
//
// Threads: scopes may be opened and closed on any thread (each on the thread
// that opened it); the record takes its own lock at every scope change.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <mutex>

namespace vm {

enum class AlignmentStage : std::uint8_t {
    Loading, // inputs, engine set-up and everything not timed by a stage below
    Detection, // feature detection and feeding the inputs
    Preparation, // components and points of the run's inputs readied for registration
    DescriptorSearch, // descriptor queries against the matcher
    PairGeometry, // relative geometry, filtering and inlier marking of image pairs
    Scheduling, // the registration loop's own bookkeeping: candidates, claims, work items
    Seeds, // seed-pair attempts
    Resection, // new cameras posed and refined against a component
    Triangulation, // point batches triangulated
    Adjustment, // component and pending-camera adjustments, splits
    GuidedMatching, // guided matching of posed pairs and against projected points
    Merging, // components merged into each other
    Finalisation, // the final adjustment of the finished components
    Writing, // the run's components written back to the front end
};

inline constexpr std::uint32_t kAlignmentStageCount = 14;
static_assert(static_cast<std::uint32_t>(AlignmentStage::Writing) + 1 == kAlignmentStageCount);

// The one-word name of a stage ("descriptor-search"); null out of range.
const char* alignmentStageName(AlignmentStage stage);

class StageTimes {
public:
    // Seconds on some monotonic clock; the default is the steady clock.
    using Clock = double (*)(void* context);

    StageTimes();
    // A record read from `clock(context)` (tests drive the time by hand).
    StageTimes(Clock clock, void* context);
    StageTimes(const StageTimes&) = delete;
    StageTimes& operator=(const StageTimes&) = delete;

    // All stages back to zero; no scope may be open.
    void reset();

    // The seconds counted for the stage so far (an open scope counts up to
    // its last change).
    double seconds(AlignmentStage stage) const;
    // The sum over all stages.
    double totalSeconds() const;

    // One thread of work leaves stage `from` (none when `hasFrom` is false)
    // and enters `to` (none when `hasTo` is false), as one change. Scopes
    // call this; it is public so that the accounting can be driven without
    // threads.
    void change(bool hasFrom, AlignmentStage from, bool hasTo, AlignmentStage to);

private:
    void advance(double now);

    Clock clock_;
    void* context_;
    mutable std::mutex lock_;
    double last_ = 0.0;
    std::uint32_t active_[kAlignmentStageCount] = {};
    double seconds_[kAlignmentStageCount] = {};
};

// The time of one stage on the calling thread, from construction to
// destruction; see StageTimes for how nested and concurrent scopes count.
class StageScope {
public:
    StageScope(StageTimes* times, AlignmentStage stage);
    ~StageScope();
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

    // Ends the scope before its destruction (which then does nothing); only
    // the innermost scope of its thread may be closed early.
    void close();

private:
    StageTimes* times_;
    AlignmentStage stage_;
    StageScope* outer_; // the scope open on this thread before this one
    bool counted_; // false when the stage was already open on this thread
    bool hasOuter_; // the outer scope belongs to the same record
    bool open_; // until closed
};

// The record of the current align run, asked of the run's front end.
struct IStageTimesHolder : IUnknown {
    static constexpr IID IID_ = makeGuid("5E0C7A61-3B4D-4F9A-9C2E-7D18A4F06B35");
    // The record of the run in progress, or of the last run; null when none.
    virtual StageTimes* getStageTimes() = 0;
};

} // namespace vm
