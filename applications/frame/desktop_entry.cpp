// The bare `Veldmark`: the window, once the window system answers.
#include "applications/app/program/desktop_entry.h"

#include "applications/frame/desktop_shell.h"
#include "applications/frame/scene_device.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace vm {

int runDesktopEntry(int argc, char** argv)
{
    if (!windowSystemReachable()) {
        std::fputs("Veldmark: no display: start with a command line for the batch, or set QT_QPA_PLATFORM\n", stderr);
        return 1;
    }
    installStartMessageHandler("Veldmark: the window system cannot start: ", 1);
    // Every GL view shares one device.
    prepareSharedGl();
    QApplication application(argc, argv);
    int code = 0;
    {
        DesktopOptions options;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "-disableOnlineCommunication") == 0 ||
                std::strcmp(argv[i], "/disableOnlineCommunication") == 0)
                options.onlineCommunication = false;
        DesktopShell shell(options);
        const HRESULT started = shell.start();
        if (started == S_FALSE)
            return 1;
        if (FAILED(started)) {
            std::fprintf(stderr, "Veldmark: start-up failed (0x%08X)\n", static_cast<unsigned>(started));
            return 2;
        }
        code = shell.run();
        shell.shutdown();
    }
    return code;
}

} // namespace vm
