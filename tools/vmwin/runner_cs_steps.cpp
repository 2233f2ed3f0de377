// The runner's `pick-cs KEY ["CAPTION"]`: the coordinate-system picker on
// "appConfig" as a coordinate-system row opens it (Import asks the shell's
// Open dialog, which the script's `files` answers). The next steps run
// inside the dialog; when it closes the step prints `pick-cs KEY: 0x%08X`
// with the picker's answer.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/frame/desktop_shell.h"
#include "applications/ui/qt/coordinate_system_select_dialog.h"
#include "tools/vmwin/step_words.h"

#include <QString>

#include <cstdio>
#include <string>
#include <vector>

namespace vm::vmwin {

namespace {

std::u16string wide(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

} // namespace

bool Runner::pickCs(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell ? setup_.shell->context() : nullptr;
    const AppServices services(context);
    IPropertySet* store = services.settings ? services.settings->userSettings() : nullptr;
    if (!store) {
        reason = "no settings store";
        return false;
    }
    const std::u16string key = wide(args[0]);
    const std::u16string caption = args.size() > 1 ? wide(args[1]) : std::u16string();
    const HRESULT hr = pickCoordinateSystem(services, nullptr, key.c_str(), caption.empty() ? nullptr : caption.c_str(),
                                            store, mainWindow());
    std::printf("pick-cs %s: 0x%08X\n", args[0].c_str(), static_cast<unsigned>(hr));
    std::fflush(stdout);
    return true;
}

} // namespace vm::vmwin
