// Feeds arbitrary parameter lists (one parameter per line) to the batch
// with a host that builds every command and reads every file, and runs
// what was submitted. Nothing may crash, hang or report a bad command line
// and a submission together. Each parameter is also read as the "set"
// keyword's "key=value". The check that runs before the batch may refuse
// more than the batch does, never less: a list it passes is no bad command
// line for the batch, and a refusal is one line.
#include "applications/app/batch/batch_handlers.h"
#include "applications/app/batch/command_line_batch.h"
#include "applications/app/batch/command_line_check.h"

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/closures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Blob final : public vm::ComObject<Blob, IUnknown> {
private:
    friend class vm::ComObject<Blob, IUnknown>;
    ~Blob() override = default;
};

HRESULT nothing(vm::ITask*, std::uint32_t, vm::IProgressReportCallback*) { return S_OK; }

class Host final : public vm::BatchHost {
public:
    HRESULT queueCommand(vm::CommandLineBatch& batch, const vm::BatchCommandRequest& request) override
    {
        if (request.texts.size() == 1 && request.texts[0] == u"refuse")
            return E_NOTIMPL;
        vm::Holder<vm::ITask> task;
        HRESULT r = vm::createFunctionTask(task.put(), nothing);
        return FAILED(r) ? r : batch.queueBatchTask(task.get(), request.stage);
    }
    HRESULT submitToStage(vm::ITask* task, vm::BatchStage) override
    {
        queue.emplace_back(task);
        return S_OK;
    }
    vm::IProgressReportCallback* progress() override { return nullptr; }
    void showBadCommandLine() override { ++bad; }
    HRESULT setSilentCrashFolder(const char16_t*) override { return S_OK; }
    HRESULT openCacheIndex(const char16_t*) override { return S_OK; }
    std::int32_t readIntegerSetting(const char16_t*, std::int32_t fallback) override { return fallback; }
    HRESULT readBatchFile(vm::BatchFileKind, const char16_t* path, IUnknown** out) override
    {
        *out = nullptr;
        return path[0] == u'x' ? E_FAIL : vm::createObject<IUnknown, Blob>(out);
    }
    HRESULT setOrthoExportFields(IUnknown*, const char16_t*, const char16_t*, const char16_t*) override { return S_OK; }
    HRESULT createOrthoExportParameters(IUnknown*, IUnknown** out) override
    {
        return vm::createObject<IUnknown, Blob>(out);
    }
    HRESULT createModelExportParameters(IUnknown*, const char16_t*, const char16_t*, IUnknown** out) override
    {
        return vm::createObject<IUnknown, Blob>(out);
    }
    HRESULT getStoreText(IUnknown*, const char16_t*, const char16_t* fallback, std::u16string& out) override
    {
        out = fallback;
        return S_OK;
    }
    HRESULT setStoreText(IUnknown*, const char16_t*, const char16_t*) override { return S_OK; }

    std::vector<vm::Holder<vm::ITask>> queue;
    int bad = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<std::u16string> parameters(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            parameters.emplace_back();
        else
            parameters.back().push_back(static_cast<char16_t>(data[i]));
    }
    if (size == 0)
        parameters.clear();
    vm::Holder<vm::ISettingNameTranslator> names;
    if (SUCCEEDED(vm::createSettingNameTranslator(names.put()))) {
        for (const std::u16string& parameter : parameters) {
            std::u16string key;
            vm::SettingValue value;
            if (SUCCEEDED(vm::parseSettingAssignment(names.get(), parameter.c_str(), key, value)) &&
                (value.type < vm::SettingValue::Int32 || value.type > vm::SettingValue::Text))
                std::abort();
        }
    }
    vm::CommandLineFault fault;
    const bool fit = vm::checkCommandLine(parameters, nullptr, fault);
    if (!fit && (fault.message.empty() || fault.message.find('\n') != std::string::npos ||
                 fault.index > parameters.size()))
        std::abort();
    Host host;
    {
        vm::CommandLineBatch batch(&host);
        batch.parseParameters(parameters);
        (void)batch.submitBatchCommands();
        if (host.bad > 1 || (host.bad && !host.queue.empty()) || (fit && host.bad))
            std::abort();
    }
    // The chain submits one group at a time, each behind the previous one.
    for (std::size_t i = 0; i < host.queue.size() && i < 10000; ++i)
        if (FAILED(host.queue[i]->Invoke(0, nullptr)))
            break;
    return 0;
}
