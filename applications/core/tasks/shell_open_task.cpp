/*
 * The task holds its texts as UTF-16 from creation and converts them to UTF-8 only when it runs,
 * passing on the result of openWithDesktop as its own.
 */
#include "applications/core/tasks/shell_open_task.h"

#include "applications/core/base/string_object.h"
#include "platform/desktop_open.h"
#include "platform/wide_text.h"

#include <string>

namespace vm {

namespace {

class ShellOpenTask final : public ComObject<ShellOpenTask, ITask> {
public:
    HRESULT init(const char16_t* file, const char16_t* parameters)
    {
        // Only `file` is required; a null `parameters` passes through to setString, because it
        // stands for opening the file itself.
        if (!file)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(setString(file_, file));
        VM_RETURN_IF_FAILED(setString(parameters_, parameters));
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // These locals own the converted bytes, which keeps the c_str() pointers below valid until
        // openWithDesktop returns.
        const std::string file = utf16ToUtf8(stringText(file_));
        const std::string parameters = utf16ToUtf8(stringText(parameters_));
        const std::string folder = utf16ToUtf8(stringText(folder_));
        return openWithDesktop(static_cast<DesktopVerb>(verb_), file.c_str(), parameters.c_str(),
                               folder.empty() ? nullptr : folder.c_str());
    }

private:
    StringHolder file_;
    StringHolder parameters_;
    StringHolder folder_;
    int verb_ = static_cast<int>(DesktopVerb::Open);
};

} // namespace

HRESULT createShellOpenTask(ITask** out, const char16_t* file, const char16_t* parameters)
{
    return createObject<ITask, ShellOpenTask>(out, file, parameters);
}

} // namespace vm
