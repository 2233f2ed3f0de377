// Any bytes as the content of one command file: read, split and run as a
// batch by a host that builds every command and reads no file. Nothing may
// crash or hang; a text that was read ends in its one zero, holds no zero
// before it, and a bad command line submits nothing.
#include "applications/app/batch/command_file.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/closures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The body of every queued task: it succeeds without effect.
HRESULT nothing(vm::ITask*, std::uint32_t, vm::IProgressReportCallback*) { return S_OK; }

// Stands in for the application. Its two counters record what the batch asked for and are compared
// after the run; its file reads fail, which leads keywords that name such files into their error
// paths.
class Host final : public vm::BatchHost {
public:
    // Queues one empty task on the requested stage for any command, so the batch's own grouping
    // and chaining code runs while no real command is built.
    HRESULT queueCommand(vm::CommandLineBatch& batch, const vm::BatchCommandRequest& request) override
    {
        vm::Holder<vm::ITask> task;
        const HRESULT r = vm::createFunctionTask(task.put(), nothing);
        return FAILED(r) ? r : batch.queueBatchTask(task.get(), request.stage);
    }
    HRESULT submitToStage(vm::ITask*, vm::BatchStage) override
    {
        // The group is counted but never run.
        ++submitted;
        return S_OK;
    }
    vm::IProgressReportCallback* progress() override { return nullptr; }
    void showBadCommandLine() override { ++bad; }
    HRESULT setSilentCrashFolder(const char16_t*) override { return S_OK; }
    HRESULT openCacheIndex(const char16_t*) override { return S_OK; }
    std::int32_t readIntegerSetting(const char16_t*, std::int32_t fallback) override { return fallback; }
    HRESULT readBatchFile(vm::BatchFileKind, const char16_t*, IUnknown** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT setOrthoExportFields(IUnknown*, const char16_t*, const char16_t*, const char16_t*) override { return S_OK; }
    HRESULT createOrthoExportParameters(IUnknown*, IUnknown** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT createModelExportParameters(IUnknown*, const char16_t*, const char16_t*, IUnknown** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT getStoreText(IUnknown*, const char16_t*, const char16_t* fallback, std::u16string& out) override
    {
        out = fallback;
        return S_OK;
    }
    HRESULT setStoreText(IUnknown*, const char16_t*, const char16_t*) override { return S_OK; }

    int submitted = 0;
    int bad = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bounds the work per input and keeps the size well within the 32-bit count that Write takes.
    if (size > 65536)
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createPagedMemoryStream(stream.put())))
        return 0;
    std::uint32_t written = 0;
    // An empty input skips the write but still goes through the reader.
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return 0;
    (void)stream->Seek(0, 0, nullptr);
    vm::CommandText text;
    if (FAILED(vm::readCommandStream(stream.get(), u"fuzz.vmcmd", text, nullptr)))
        return 0;
    // Emptiness is tested first, since size() - 1 would wrap around on an empty text. The text may
    // hold at most one unit per input byte plus the closing zero: 10 bytes give no more than 11
    // units.
    if (text.empty() || text[text.size() - 1] != u'\0' || text.size() > size + 1)
        std::abort();
    std::vector<std::u16string> parameters;
    if (FAILED(vm::splitCommandText(text.data(), parameters)))
        return 0;
    for (const std::u16string& parameter : parameters)
        for (char16_t c : parameter)
            if (c > 0xFF || c == u'#')
                std::abort();
    // Created anew for each input, so both counters start at zero.
    Host host;
    bool bad = false;
    (void)vm::runCommandFileParameters(&host, text.data(), &bad);
    // The flag handed back must agree with the host's counter in both directions: a report without
    // the flag aborts just as a flag without a report does.
    if (bad != (host.bad != 0) || (bad && host.submitted))
        std::abort();
    return 0;
}
