/*
 * Splits elapsed wall time among the stages that are active. Each `StageScope` remembers the scope
 * open before it on its thread, forming a per-thread stack, and reports entry and exit through
 * `StageTimes::change`. That call first charges the time since the last change to the stages
 * active until then, and only afterwards moves the thread's count. The counts and sums are shared
 * by all threads under the record's lock.
 */
#include "applications/alignment/engine/stage_times.h"

#include <chrono>

namespace vm {
namespace {

// Indexed by the enum's value, so the order must follow `AlignmentStage`.
constexpr const char* kStageNames[kAlignmentStageCount] = {
    "loading",   "detection",     "preparation", "descriptor-search", "pair-geometry", "scheduling",   "seeds",
    "resection", "triangulation", "adjustment",  "guided-matching",   "merging",       "finalisation", "writing",
};

double steadySeconds(void*)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The innermost scope open on this thread (of any record).
thread_local StageScope* currentScope = nullptr;

} // namespace

const char* alignmentStageName(AlignmentStage stage)
{
    const auto i = static_cast<std::uint32_t>(stage);
    return i < kAlignmentStageCount ? kStageNames[i] : nullptr;
}

StageTimes::StageTimes() : StageTimes(steadySeconds, nullptr) {}

StageTimes::StageTimes(Clock clock, void* context) : clock_(clock ? clock : steadySeconds), context_(context) {}

void StageTimes::reset()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (std::uint32_t i = 0; i < kAlignmentStageCount; ++i) {
        active_[i] = 0;
        seconds_[i] = 0.0;
    }
    last_ = clock_(context_);
}

double StageTimes::seconds(AlignmentStage stage) const
{
    const auto i = static_cast<std::uint32_t>(stage);
    std::lock_guard<std::mutex> guard(lock_);
    return i < kAlignmentStageCount ? seconds_[i] : 0.0;
}

double StageTimes::totalSeconds() const
{
    std::lock_guard<std::mutex> guard(lock_);
    double sum = 0.0;
    for (double s : seconds_)
        sum += s;
    return sum;
}

// Runs with `lock_` held and before the counts change. It divides by active stages, not threads:
// with three threads in one stage and one in another, 2 seconds add 1 second to each stage.
void StageTimes::advance(double now)
{
    std::uint32_t running = 0;
    for (std::uint32_t n : active_)
        running += n > 0 ? 1 : 0;
    if (running > 0 && now > last_) {
        const double share = (now - last_) / running;
        for (std::uint32_t i = 0; i < kAlignmentStageCount; ++i)
            if (active_[i] > 0)
                seconds_[i] += share;
    }
    // A reading earlier than `last_` leaves it in place, so no interval is charged twice.
    if (now > last_)
        last_ = now;
}

void StageTimes::change(bool hasFrom, AlignmentStage from, bool hasTo, AlignmentStage to)
{
    const auto f = static_cast<std::uint32_t>(from);
    const auto t = static_cast<std::uint32_t>(to);
    std::lock_guard<std::mutex> guard(lock_);
    advance(clock_(context_));
    // The test for a positive count keeps the unsigned counter from wrapping below zero.
    if (hasFrom && f < kAlignmentStageCount && active_[f] > 0)
        --active_[f];
    if (hasTo && t < kAlignmentStageCount)
        ++active_[t];
}

StageScope::StageScope(StageTimes* times, AlignmentStage stage)
    : times_(times), stage_(stage), outer_(currentScope), counted_(false), hasOuter_(false), open_(times != nullptr)
{
    // Returns before touching `currentScope`, so a scope without a record does not hide the
    // enclosing one.
    if (!times_)
        return;
    // An outer scope of another record is not paused; its stage keeps running there.
    hasOuter_ = outer_ && outer_->times_ == times_;
    counted_ = !(hasOuter_ && outer_->stage_ == stage_);
    if (counted_)
        times_->change(hasOuter_, hasOuter_ ? outer_->stage_ : stage_, true, stage_);
    currentScope = this;
}

StageScope::~StageScope() { close(); }

void StageScope::close()
{
    if (!open_)
        return;
    open_ = false;
    // The entry change reversed: the outer stage, if of the same record, resumes in the same step.
    if (counted_)
        times_->change(true, stage_, hasOuter_, hasOuter_ ? outer_->stage_ : stage_);
    currentScope = outer_;
}

} // namespace vm
