// Calls handed from worker threads to the user-interface thread, the
// worker waiting for each to finish. The work waits in a queue under our
// own lock and the user-interface thread is woken through an event file
// descriptor, so no object made on the worker crosses through Qt's event
// queue (whose locking the thread sanitizer cannot see).
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class QSocketNotifier;

namespace vm {

class UiThreadCalls final : public QObject {
    Q_OBJECT
public:
    // Made on the user-interface thread.
    UiThreadCalls();
    ~UiThreadCalls() override;

    // Runs `work` on the user-interface thread: at once when called there,
    // else at that thread's next turn while the caller waits. False when
    // the wake-up could not be set up or the calls are closed (the work
    // did not run).
    bool run(const std::function<void()>& work);
    // From now on a worker's call returns false at once, and the calls
    // still waiting return false without running: the user-interface
    // thread is about to wait for the workers and will not answer them.
    // Calls on the user-interface thread itself still run.
    void close();

private:
    struct Call {
        const std::function<void()>* work;
        bool done;
        bool ran;
    };
    void runWaiting();

    int wake_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<Call*> waiting_;
    bool closed_ = false;
};

} // namespace vm
