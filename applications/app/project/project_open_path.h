// Which task opens a path, and how the project open splits it.
//
// The task is chosen by the text from the path's last "." to its end
// (taken over the whole path, so a dot in a folder name counts): exactly
// ".out" imports a Bundler camera file, exactly ".txt" a TRITOP protocol,
// anything else opens a project. The project open then appends ".vmproj"
// only when the file name itself has no dot.
#pragma once

#include "platform/hresult.h"

#include <string>

namespace vm {

enum class OpenFileKind { Project, BundlerCameras, TritopProtocol };

OpenFileKind chooseOpenFileKind(const char16_t* path);

struct ProjectOpenPath {
    std::u16string folder;   // up to and including the last '\\' or '/'
    std::u16string name;     // the file name without its extension
    std::u16string basePath; // the path without the file name's extension
    std::u16string file;     // the file to open
};

// E_INVALIDARG for a null or empty path.
HRESULT splitProjectOpenPath(const char16_t* path, ProjectOpenPath& out);

} // namespace vm
