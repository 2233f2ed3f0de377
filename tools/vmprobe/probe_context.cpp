// `vmprobe context`: starts an application context without a window, posts
// numbered tasks to the worker queues, schedules timers on the main queue,
// broadcasts one event to a few listeners, pumps until everything has run
// and shuts down, printing what each participant observed.
#include "applications/app/context/application_context.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

// Exercises an application context from start-up to shutdown and reports what ran where. The
// options are checked first; then listeners are added, tasks posted, timers scheduled and one
// event broadcast. Tasks and listeners write lines to a shared, locked journal, and tasks and
// timers also raise a counter. The main thread pumps until that counter reaches the number posted,
// shuts the context down and only then prints the journal. Tasks and listeners refer to locals of
// runContext, so they must not run after it returns.
constexpr std::uint32_t kProbeEvent = 0x7F00;
// Applies to the sum of all --post options for one queue, not to each option.
constexpr std::uint64_t kMaxTasks = 1000000;
constexpr std::uint64_t kMaxListeners = 1000;
constexpr std::size_t kMaxTimers = 1000;
// In seconds or whatever unit scheduleTimer takes, this bounds the wait, as the command does not
// finish before its last timer has fired.
constexpr double kMaxTimerDelay = 60.0;

// Lines in the order they were observed; threads named by small numbers in
// order of first appearance, the main thread being 0.
class Journal {
public:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // A new thread gets the map's size before it is inserted: 0, then 1, then 2. The lock is not
    // recursive, so this must not be called while the journal's mutex is held. Numbering and
    // adding a line are two separate lockings, so thread 2 may appear in the output before thread
    // 1.
    std::uint32_t threadNumber()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t id = vm::currentThreadId();
        auto it = threads_.find(id);
        if (it != threads_.end())
            return it->second;
        const auto number = static_cast<std::uint32_t>(threads_.size());
        threads_.emplace(id, number);
        return number;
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
    std::map<std::uint64_t, std::uint32_t> threads_;
};

// Wraps a function as a queue task. The body has no way to report failure, so Invoke answers S_OK
// whenever the body returns.
class ProbeTask final : public vm::ComObject<ProbeTask, vm::ITask> {
public:
    explicit ProbeTask(std::function<void()> body) : body_(std::move(body)) {}
    HRESULT Invoke(std::uint32_t, vm::IProgressReportCallback*) override
    {
        body_();
        return S_OK;
    }

private:
    std::function<void()> body_;
};

// Every listener logs the probe event, but they share one flag for the shutdown.
class ProbeListener final : public vm::ComObject<ProbeListener, vm::IAppEventListener> {
public:
    ProbeListener(Journal& journal, std::uint32_t number, std::atomic<bool>& shutdownSeen)
        : journal_(journal), number_(number), shutdownSeen_(shutdownSeen)
    {
    }
    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        char line[64];
        if (code == kProbeEvent) {
            std::snprintf(line, sizeof line, "broadcast 0x%X listener %u", code, number_);
            // exchange returns the old value, so only the first listener to see the shutdown logs
            // it: three listeners give three broadcast lines and one "shutdown announced".
            journal_.add(line);
        } else if (code == vm::kAppEventShuttingDown && !shutdownSeen_.exchange(true)) {
            journal_.add("shutdown announced");
        }
        return S_OK;
    }

private:
    Journal& journal_;
    std::uint32_t number_;
    std::atomic<bool>& shutdownSeen_;
};

// Reads a comma-separated list, "0.5,2" giving 0.5 and 2. Values are appended, so repeated
// --timers options add up and share the kMaxTimers limit.
bool parseDelays(const char* text, std::vector<double>* delays)
{
    const char* p = text;
    while (true) {
        if (delays->size() >= kMaxTimers)
            return false;
        errno = 0;
        char* end = nullptr;
        const double delay = std::strtod(p, &end);
        // An empty item, as after a trailing comma, leaves end == p. strtod also accepts "inf" and
        // "nan", which isfinite refuses.
        if (end == p || errno != 0 || !std::isfinite(delay) || delay > kMaxTimerDelay)
            return false;
        delays->push_back(delay);
        if (*end == '\0')
            return true;
        if (*end != ',')
            return false;
        p = end + 1;
    }
}

} // namespace

int runContext(int argc, char** argv)
{
    // Index 0 is the processing queue and 1 the background queue, here and in queueNames.
    std::uint64_t posts[2] = {0, 0};
    std::uint64_t listenerCount = 0;
    std::vector<double> delays;
    // Every option takes one value.
    for (int i = 1; i < argc; i += 2) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--post") == 0 && value) {
            const char* colon = std::strchr(value, ':');
            const std::string queue = colon ? std::string(value, colon) : std::string();
            const int index = queue == "processing" ? 0 : queue == "background" ? 1 : -1;
            std::uint64_t count = 0;
            // Without a colon the queue name is empty and index is -1, so the test stops before
            // colon + 1 is formed from a null pointer.
            if (index < 0 || !parseDecimalCount(colon + 1, kMaxTasks, &count)) {
                std::fprintf(stderr, "vmprobe context: bad --post '%s' (processing:N or background:N)\n", value);
                return 2;
            }
            posts[index] += count;
            if (posts[index] > kMaxTasks) {
                std::fprintf(stderr, "vmprobe context: too many tasks\n");
                return 2;
            }
        } else if (std::strcmp(arg, "--timers") == 0 && value) {
            if (!parseDelays(value, &delays)) {
                std::fprintf(stderr, "vmprobe context: bad --timers '%s'\n", value);
                return 2;
            }
        } else if (std::strcmp(arg, "--listeners") == 0 && value) {
            if (!parseDecimalCount(value, kMaxListeners, &listenerCount)) {
                std::fprintf(stderr, "vmprobe context: bad --listeners '%s'\n", value);
                return 2;
            }
        } else {
            std::fprintf(stderr, "vmprobe context: unknown or incomplete option '%s'\n", arg);
            return 2;
        }
    }

    Journal journal;
    // Must come before any task is posted, or a worker could take number 0.
    journal.threadNumber(); // the main thread is 0
    vm::Holder<vm::IApplicationContext> holder;
    HRESULT hr = vm::createApplicationContext(holder.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe context: start-up failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Borrowed from `holder`, which keeps the reference. The cast relies on
    // createApplicationContext giving an ApplicationContext.
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());

    std::atomic<bool> shutdownSeen{false};
    for (std::uint64_t k = 1; k <= listenerCount; ++k) {
        vm::Holder<vm::IAppEventListener> listener(
            new ProbeListener(journal, static_cast<std::uint32_t>(k), shutdownSeen));
        if (FAILED(hr = context->addAppEventListener(listener.get()))) {
            std::fprintf(stderr, "vmprobe context: adding a listener failed with 0x%08X\n", static_cast<unsigned>(hr));
            // From start-up on, each error exit shuts the context down before returning, since
            // what was already registered refers to locals here.
            context->shutdownApplicationContext();
            return 1;
        }
    }

    std::atomic<std::uint64_t> done{0};
    const char* const queueNames[2] = {"processing", "background"};
    for (int q = 0; q < 2; ++q) {
        for (std::uint64_t n = 1; n <= posts[q]; ++n) {
            const char* name = queueNames[q];
            // `name` and `n` are captured by value because they change or end with each round,
            // while the task runs later on another thread. The line is added before the counter
            // rises, so once the count is complete all task lines are in the journal.
            vm::Holder<vm::ITask> task(new ProbeTask([&journal, &done, name, n] {
                char line[96];
                std::snprintf(line, sizeof line, "task %s %llu thread %u", name, static_cast<unsigned long long>(n),
                              journal.threadNumber());
                journal.add(line);
                done.fetch_add(1);
            }));
            hr = q == 0 ? context->postProcessingTask(task.get()) : context->postBackgroundTask(task.get());
            if (FAILED(hr)) {
                std::fprintf(stderr, "vmprobe context: posting failed with 0x%08X\n", static_cast<unsigned>(hr));
                context->shutdownApplicationContext();
                return 1;
            }
        }
    }
    for (std::size_t k = 0; k < delays.size(); ++k) {
        // Timers are numbered from 1 in command-line order, whatever order they fire in.
        vm::Holder<vm::ITask> task(new ProbeTask([&journal, &done, k] {
            journal.add("timer " + std::to_string(k + 1) + " fired");
            done.fetch_add(1);
        }));
        hr = context->scheduleTimer(delays[k], vm::kMainQueue, task.get());
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe context: scheduling failed with 0x%08X\n", static_cast<unsigned>(hr));
            context->shutdownApplicationContext();
            return 1;
        }
    }
    context->broadcastAppEvent(kProbeEvent, nullptr);

    // For processing:3, background:2 and two timers this is 7. The broadcast is not counted, so
    // the loop does not wait for listeners; with no tasks or timers it does not pump at all.
    const std::uint64_t expected = posts[0] + posts[1] + delays.size();
    while (done.load() < expected) {
        // Timer tasks go to the main queue, so they depend on this thread pumping; the short sleep
        // keeps the wait from spinning.
        context->pumpApplication();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Shutting down before printing lets the listeners' shutdown line reach the journal ahead of
    // "shutdown complete". If shutdown fails, the journal is not printed.
    hr = context->shutdownApplicationContext();
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe context: shutdown failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    journal.add("shutdown complete");
    journal.print();
    return 0;
}

} // namespace vmprobe
