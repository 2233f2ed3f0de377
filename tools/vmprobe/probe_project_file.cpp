// vmprobe project-file: the project open dispatch seen from outside.
#include "applications/app/project/project_open_path.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vmprobe {

int runProjectFile(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "dispatch") == 0) {
        const std::u16string path = vm::utf8ToUtf16(argv[2]);
        switch (vm::chooseOpenFileKind(path.c_str())) {
        case vm::OpenFileKind::BundlerCameras: std::printf("bundler %s\n", argv[2]); return 0;
        case vm::OpenFileKind::TritopProtocol: std::printf("tritop %s\n", argv[2]); return 0;
        case vm::OpenFileKind::Project: break;
        }
        vm::ProjectOpenPath split;
        if (FAILED(vm::splitProjectOpenPath(path.c_str(), split))) {
            std::fprintf(stderr, "project-file: bad path\n");
            return 1;
        }
        std::printf("project %s\n", vm::utf16ToUtf8(split.file).c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: vmprobe project-file dispatch PATH\n");
    return 2;
}

} // namespace vmprobe
