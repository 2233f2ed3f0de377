// `vmprobe sensor-query`: the sensor-database query for the models given,
// run on the background queue of a context without a window, with an apply
// task that prints the answer it is handed; then the notifications and the
// query's result.
#include "applications/app/context/application_context.h"
#include "applications/app/online/sensor_query.h"
#include "applications/app/services/standard_context_services.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_context_output.h"
#include "tools/vmprobe/probe_context_run.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Prints the reply and keeps nothing of it. It answers S_OK whatever result the reply carries, so
// a reply that reports a failure is printed like any other.
class PrintingApply final : public vm::ComObject<PrintingApply, vm::ISensorApplyTask> {
public:
    HRESULT applySensorReply(const vm::SensorQueryReply* reply) override
    {
        std::printf("apply result %d validInputs %d format %d message %s version %s\n", reply->result,
                    reply->validInputs, reply->format, notificationText(reply->message.get()).c_str(),
                    notificationText(reply->version.get()).c_str());
        std::fflush(stdout);
        return S_OK;
    }
};

int usage()
{
    std::fprintf(stderr, "usage: vmprobe sensor-query [--set KEY=VALUE]... MODEL...\n");
    return 2;
}

} // namespace

// Returns 2 for a malformed command line and 1 when the context, a setting, the query or its
// posting fails. Once the query has been run the exit code is 0 even if the query failed, so a
// caller has to read the printed result line.
int runSensorQuery(int argc, char** argv)
{
    std::vector<Setting> settings;
    std::u16string models;
    int modelCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--set") {
            if (i + 1 >= argc)
                return usage();
            const std::string pair = argv[++i];
            // The first '=' splits the pair, so "A=B=C" sets A to "B=C". An empty value is
            // accepted, an empty key is not.
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0)
                return usage();
            settings.push_back({vm::utf8ToUtf16(pair.substr(0, equals)), pair.substr(equals + 1)});
        } else if (arg.rfind("--", 0) == 0 || arg.empty()) {
            // An empty name would add a lone zero, which after the zero of the name before it
            // would look like the end of the list.
            return usage();
        } else {
            // The names lie one after another, each closed by a zero, and one more zero closes the
            // list: A and B give A 0 B 0 0, and the size handed to the query counts all five
            // units.
            models += vm::utf8ToUtf16(arg);
            models.push_back(0);
            ++modelCount;
        }
    }
    if (modelCount == 0)
        return usage();
    models.push_back(0);

    HeadlessContext probe;
    if (!probe.start("sensor-query"))
        return 1;
    // From here on each return path shuts the context down first; a new early return has to do the
    // same.
    vm::ApplicationContext* context = probe.context;
    for (const Setting& setting : settings) {
        if (FAILED(applySetting(context->userSettings(), setting))) {
            std::fprintf(stderr, "vmprobe sensor-query: the setting cannot be stored\n");
            (void)context->shutdownApplicationContext();
            return 1;
        }
    }

    Holder<vm::ISensorApplyTask> apply;
    Holder<vm::ITask> query;
    HRESULT hr = vm::createObject<vm::ISensorApplyTask, PrintingApply>(apply.put());
    if (SUCCEEDED(hr))
        hr = vm::createSensorQueryTask(query.put(), context, models.data(), models.size(), apply.get(), nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe sensor-query: the query cannot be made (0x%08X)\n", static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // On the background queue, as the program runs it, observed for its
    // result.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{S_OK};
    // The lambda holds its own reference to the query but refers to the two atomics on this
    // function's stack, so the function must not return while the call may still run.
    auto run = [query, &done, &result]() -> HRESULT {
        const HRESULT r = query->Invoke(0, nullptr);
        // Stored before `done` is set, so a thread that sees `done` true also sees the final
        // result.
        result.store(r);
        done.store(true);
        return r;
    };
    auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
    Holder<vm::ITask> wrapper(static_cast<vm::ITask*>(call));
    // The allocation gives null instead of throwing; testing `call` first keeps a null task from
    // being posted.
    if (!call || FAILED(context->postBackgroundTask(wrapper.get()))) {
        std::fprintf(stderr, "vmprobe sensor-query: the query cannot be posted\n");
        (void)context->shutdownApplicationContext();
        return 1;
    }
    runUntilIdle(context, &done);
    (void)printNotifications(context);
    std::printf("result 0x%08X\n", static_cast<unsigned>(result.load()));
    std::fflush(stdout);
    (void)context->shutdownApplicationContext();
    return 0;
}

} // namespace vmprobe
