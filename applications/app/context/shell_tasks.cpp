#include "applications/app/context/shell_tasks.h"

#include "applications/app/context/app_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/shell_open_task.h"
#include "platform/command_line_split.h"
#include "platform/desktop_open.h"
#include "platform/wide_text.h"

#include <string>
#include <vector>

namespace vm {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

class ShellExecuteTask final : public ComObject<ShellExecuteTask, ITask> {
public:
    HRESULT init(const char16_t* file, const char16_t* parameters)
    {
        if (!file || !file[0])
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(setString(file_, file));
        return setString(parameters_, parameters ? parameters : u"");
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        (void)answerOutOfMemory([&] { return start(); });
        return S_OK;
    }

private:
    HRESULT start()
    {
        const std::string file = utf16ToUtf8(stringText(file_));
        if (!isExecutableProgram(file.c_str())) {
            // A document, folder or address: the desktop's handler.
            Holder<ITask> open;
            VM_RETURN_IF_FAILED(createShellOpenTask(open.put(), stringText(file_), nullptr));
            return open->Invoke(0, nullptr);
        }
        std::vector<std::string> arguments{file};
        VM_RETURN_IF_FAILED(splitCommandLine(utf16ToUtf8(stringText(parameters_)).c_str(), arguments));
        std::vector<const char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        return spawnDetachedProcess(argv.data(), nullptr);
    }

    StringHolder file_;
    StringHolder parameters_;
};

} // namespace

HRESULT createShellExecuteTask(ITask** out, const char16_t* file, const char16_t* parameters)
{
    return createObject<ITask, ShellExecuteTask>(out, file, parameters);
}

HRESULT runShellTask(IAppQueues& queues, const char16_t* file, const char16_t* parameters)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createShellExecuteTask(task.put(), file, parameters));
    return queues.postBackgroundTask(task.get());
}

HRESULT splitProgramAndParameters(const char16_t* text, std::u16string& program, std::u16string& parameters)
{
    if (!text)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const char16_t* p = text;
        while (*p == u' ')
            ++p;
        const char16_t* start = p;
        if (*p == u'"') {
            start = ++p;
            while (*p && *p != u'"')
                ++p;
            if (!*p)
                return E_INVALIDARG;
            program.assign(start, p);
            ++p;
            while (*p == u' ')
                ++p;
        } else {
            while (*p && !isBlank(*p))
                ++p;
            program.assign(start, p);
            while (*p && isBlank(*p))
                ++p;
        }
        parameters.assign(p);
        return program.empty() ? E_INVALIDARG : S_OK;
    });
}

HRESULT runCommandLineText(IAppQueues& queues, const char16_t* text)
{
    std::u16string program;
    std::u16string parameters;
    VM_RETURN_IF_FAILED(splitProgramAndParameters(text, program, parameters));
    return runShellTask(queues, program.c_str(), parameters.c_str());
}

} // namespace vm
