/*
 * Queues pointers to calls living on the workers' stacks and wakes the user-interface thread
 * through an eventfd. run() blocks until runWaiting() or close() marks its call done. The mutex
 * guards the queue, the closed flag and the calls' results.
 */
#include "applications/ui/qt/ui_thread_calls.h"

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vm {

UiThreadCalls::UiThreadCalls()
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ >= 0) {
        notifier_ = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { runWaiting(); });
    }
}

UiThreadCalls::~UiThreadCalls()
{
    // The notifier must go before the descriptor it watches is closed.
    delete notifier_;
    if (wake_ >= 0)
        ::close(wake_);
}

bool UiThreadCalls::run(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    if (wake_ < 0)
        return false;
    Call call{&work, false, false};
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_)
        return false;
    waiting_.push_back(&call);
    const std::uint64_t one = 1;
    // EAGAIN means the counter is full and a wake-up is already pending. The lock is still held,
    // so pop_back() removes this very call.
    if (::write(wake_, &one, sizeof one) != static_cast<ssize_t>(sizeof one) && errno != EAGAIN) {
        waiting_.pop_back();
        return false;
    }
    finished_.wait(lock, [&] { return call.done; });
    return call.ran;
}

void UiThreadCalls::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        for (Call* call : waiting_)
            call->done = true;
        waiting_.clear();
    }
    finished_.notify_all();
}

void UiThreadCalls::runWaiting()
{
    // Reading resets the counter, so it comes before the swap: a call queued later wakes the
    // thread again.
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<Call*> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.swap(waiting_);
    }
    for (Call* call : calls) {
        (*call->work)();
        // Work runs unlocked. Once done is set, the worker may return and its call vanish.
        std::lock_guard<std::mutex> lock(mutex_);
        call->ran = true;
        call->done = true;
    }
    finished_.notify_all();
}

} // namespace vm
