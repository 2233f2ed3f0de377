// `vmprobe job [--code CODE] KIND:WEIGHT[:MODE]...`: runs a job command on
// the processing queue of a headless context, printing every section the
// job opens and closes on the progress interface, where each step ran,
// when the marker each step posts to the main queue ran, and the result.
#include "applications/core/tasks/job_command.h"
#include "platform/threading.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_progress_context.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

// Collects lines from the processing thread, the main thread and whichever threads the steps run
// on, and holds them in memory until runJob prints them at the end. The lines come out in the
// order in which add took the lock, so their order shows how the steps, the markers and the
// sections interleaved.
class Journal {
public:
    void add(const char* format, ...)
    {
        // Formatting happens before the lock is taken, so threads wait for each other only while a
        // line is appended. A line longer than 159 characters is cut there.
        char line[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    void print()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_)
            std::printf("%s\n", line.c_str());
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Sees every call the job makes on the progress interface, then hands it
// to the program's tracker.
class RecordingTracker final
    : public vm::ComObject<RecordingTracker, vm::IProcessingStatus, vm::IProgressReportCallback> {
public:
    // The journal and the thread id are kept as plain pointers, so both must outlive this object.
    // runJob declares them ahead of the services whose factory creates it.
    HRESULT init(vm::ProgressTracker* tracker, Journal* journal, std::atomic<std::uint64_t>* jobThread)
    {
        tracker_ = vm::Holder<vm::ProgressTracker>(tracker);
        journal_ = journal;
        jobThread_ = jobThread;
        return S_OK;
    }

    void BeginStage(std::uint32_t code, float weight) override
    {
        std::uint64_t none = 0;
        // Stores the id only while it is still 0, so the first thread to get here or to the run
        // task in runJob keeps the name "processing". Later calls change nothing.
        jobThread_->compare_exchange_strong(none, vm::currentThreadId());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            codes_.push_back(code);
        }
        journal_->add("begin 0x%x %.3f", code, static_cast<double>(weight));
        tracker_->BeginStage(code, weight);
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        return tracker_->ReportProgress(done, total);
    }
    HRESULT ReportIntermediateResult(std::uint32_t code, void* data) override
    {
        return tracker_->ReportIntermediateResult(code, data);
    }
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        // The variable arguments are not passed on. A text travels as the argument of a fixed
        // "%s", so a percent sign inside it is not read as a conversion.
        if (vm::isStringIdArgument(format))
            return tracker_->Log(format);
        return tracker_->Log(vm::textArgument(u"%s"), reinterpret_cast<const char16_t*>(format));
    }
    bool IsCancelled() override { return tracker_->IsCancelled(); }
    void EndStage(HRESULT outcome, std::int32_t* count) override
    {
        // EndStage is not told which section it closes, so the code comes from the stack that
        // BeginStage fills. After begin 0x1 and begin 0x2, the first end reports 0x2 and the next
        // 0x1. An end with no open section is journalled with code 0.
        std::uint32_t code = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!codes_.empty()) {
                code = codes_.back();
                codes_.pop_back();
            }
        }
        journal_->add("end 0x%x 0x%08X", code, static_cast<unsigned>(outcome));
        tracker_->EndStage(outcome, count);
    }
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t* detail) override
    {
        return tracker_->ReportError(code, message, detail);
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override { return tracker_->CreateChildSink(out); }

    HRESULT GetErrorText(vm::IString** out) override { return tracker_->GetErrorText(out); }
    HRESULT GetErrorDetail(vm::IString** out) override { return tracker_->GetErrorDetail(out); }
    HRESULT GetErrorCode() override { return tracker_->GetErrorCode(); }
    double GetElapsedSeconds() override { return tracker_->GetElapsedSeconds(); }

private:
    vm::Holder<vm::ProgressTracker> tracker_;
    Journal* journal_ = nullptr;
    std::atomic<std::uint64_t>* jobThread_ = nullptr;
    std::mutex mutex_;
    // Codes of the sections now open, innermost last; guarded by mutex_.
    std::vector<std::uint32_t> codes_;
};

// Runs a callable; the probe's small tasks.
template <class F>
class CallTask final : public vm::ComObject<CallTask<F>, vm::ITask> {
public:
    explicit CallTask(F body) : body_(std::move(body)) {}
    // Both arguments are ignored, and the callable's HRESULT becomes the result of the task.
    HRESULT Invoke(std::uint32_t, vm::IProgressReportCallback*) override { return body_(); }

private:
    F body_;
};

// The holder is empty when the allocation fails, so callers must test it: runJob turns an empty
// step into E_OUTOFMEMORY and leaves out an empty marker.
template <class F>
vm::Holder<vm::ITask> makeTask(F body)
{
    return vm::Holder<vm::ITask>(new (std::nothrow) CallTask<F>(std::move(body)));
}

struct StepSpec {
    HRESULT result;
    float weight;
    std::int32_t mode;
};

// Splits KIND:WEIGHT[:MODE] at its first two colons. "fail:0.5:2" gives E_FAIL, 0.5 and mode 2,
// while "ok:1" gives S_OK, 1 and the inline mode. On false, `out` may be partly filled and must
// not be used.
bool parseStep(const char* text, StepSpec& out)
{
    const std::string spec(text);
    const std::size_t first = spec.find(':');
    if (first == std::string::npos)
        return false;
    const std::string kind = spec.substr(0, first);
    if (kind == "ok")
        out.result = S_OK;
    else if (kind == "sfalse")
        out.result = S_FALSE;
    else if (kind == "fail")
        out.result = E_FAIL;
    else if (kind == "abort")
        out.result = E_ABORT;
    else
        return false;
    const std::size_t second = spec.find(':', first + 1);
    // For "ok:2.5:1" the colons are at 2 and 6, so this takes 6 - 2 - 1 = 3 characters from
    // position 3, which is "2.5".
    const std::string weight = spec.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    char* end = nullptr;
    out.weight = std::strtof(weight.c_str(), &end);
    // Empty text needs its own test: strtof would stop at once on the terminating zero, which
    // looks like a fully read number.
    if (weight.empty() || !end || *end)
        return false;
    out.mode = vm::kJobStepInline;
    if (second != std::string::npos) {
        const std::string mode = spec.substr(second + 1);
        // The whole remainder is compared, so a further colon, as in "ok:1:2:3", is refused too.
        if (mode != "0" && mode != "1" && mode != "2")
            return false;
        out.mode = mode[0] - '0';
    }
    return true;
}

} // namespace

// Returns 2 for bad arguments and 1 when the context, the job or the posting fails. Once the job
// has run it returns 0 even if a step failed; the outcome is in the printed result line.
int runJob(int argc, char** argv)
{
    std::uint32_t code = 0;
    std::vector<StepSpec> steps;
    for (int i = 1; i < argc; ++i) {
        // A "--code" with nothing after it falls through to parseStep, which refuses it as a step
        // because it has no colon.
        if (std::strcmp(argv[i], "--code") == 0 && i + 1 < argc) {
            char* end = nullptr;
            // strtoull sets errno on overflow but never clears it, so an old value would be taken
            // for an error. Base 0 reads "0x10" as 16 and "010" as 8.
            errno = 0;
            const unsigned long long value = std::strtoull(argv[++i], &end, 0);
            if (errno || !end || *end || value > UINT32_MAX) {
                std::fprintf(stderr, "vmprobe job: bad code '%s'\n", argv[i]);
                return 2;
            }
            code = static_cast<std::uint32_t>(value);
            continue;
        }
        StepSpec step{};
        if (!parseStep(argv[i], step)) {
            std::fprintf(stderr, "vmprobe job: bad step '%s' (KIND:WEIGHT[:MODE])\n", argv[i]);
            return 2;
        }
        steps.push_back(step);
    }

    // Declared before the services and the context, and so destroyed after them, because the
    // tracker and the step tasks point at both.
    Journal journal;
    std::atomic<std::uint64_t> jobThread{0};
    ProbeProgressServices services([&](vm::ProgressTracker* tracker, vm::IProcessingStatus** out) {
        return vm::createObject<vm::IProcessingStatus, RecordingTracker>(out, tracker, &journal, &jobThread);
    });
    ProbeProgressContext started(services);
    vm::ApplicationContext* context = started.context();
    if (!context)
        return 1;

    // The main thread is tested first, then the recorded job thread; whatever is left counts as
    // background.
    const auto threadName = [&]() -> const char* {
        if (context->isMainThread())
            return "main";
        return vm::currentThreadId() == jobThread.load() ? "processing" : "background";
    };
    vm::Holder<vm::IUndoableCommand> job;
    HRESULT hr = vm::createJobCommand(job.put(), code);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < steps.size(); ++i) {
        // The step runs long after this pass of the loop has ended, so it captures copies of the
        // spec and the index, not references.
        const StepSpec spec = steps[i];
        const std::size_t index = i + 1;
        vm::Holder<vm::ITask> step = makeTask([&journal, &threadName, context, spec, index]() -> HRESULT {
            journal.add("run %zu %s", index, threadName());
            // S_FALSE counts as success here, so an "sfalse" step posts a marker as well; "fail"
            // and "abort" steps post none.
            if (SUCCEEDED(spec.result)) {
                // Late on purpose: the job must wait for it before it ends
                // the step.
                vm::Holder<vm::ITask> marker = makeTask([&journal, index]() -> HRESULT {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    journal.add("main %zu", index);
                    return S_OK;
                });
                if (marker)
                    (void)context->postMainTask(marker.get());
            }
            return spec.result;
        });
        hr = step ? vm::addJobStepWithMode(job.get(), step.get(), spec.weight, spec.mode) : E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe job: building the job failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::atomic<bool> ran{false};
    std::atomic<HRESULT> result{S_OK};
    vm::Holder<vm::ITask> run = makeTask([&]() -> HRESULT {
        std::uint64_t none = 0;
        jobThread.compare_exchange_strong(none, vm::currentThreadId());
        // The result is stored before `ran` is set, because the main thread stops waiting as soon
        // as it sees the flag.
        result = job->Invoke(0, nullptr);
        ran = true;
        return result.load();
    });
    if (!run || FAILED(hr = context->postProcessingTask(run.get()))) {
        std::fprintf(stderr, "vmprobe job: posting the job failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The markers run on the main queue, so this thread has to keep pumping it. If it blocked
    // instead, a job waiting for a marker would never finish.
    while (!ran.load()) {
        (void)context->pumpApplication();
        std::this_thread::yield();
    }
    // Lets work that is still queued finish, so that its lines come before the result line.
    started.runUntilIdle();
    journal.add("result 0x%08X", static_cast<unsigned>(result.load()));
    journal.print();
    std::fflush(stdout);
    return 0;
}

} // namespace vmprobe
