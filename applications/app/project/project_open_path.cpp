/*
 * Classifies a path and splits it into folder, name, base path and file, working on the text alone
 * without touching the file system.
 */
#include "applications/app/project/project_open_path.h"

#include "applications/core/base/out_of_memory.h"

#include <new>

namespace vm {

OpenFileKind chooseOpenFileKind(const char16_t* path)
{
    const std::u16string_view text(path ? path : u"");
    const std::size_t dot = text.rfind(u'.');
    const std::u16string_view extension = dot == std::u16string_view::npos ? u"" : text.substr(dot);
    if (extension == u".out")
        return OpenFileKind::BundlerCameras;
    if (extension == u".txt")
        return OpenFileKind::TritopProtocol;
    return OpenFileKind::Project;
}

HRESULT splitProjectOpenPath(const char16_t* path, ProjectOpenPath& out)
{
    if (!path || !*path)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const std::u16string text(path);
        const std::size_t separator = text.find_last_of(u"\\/");
        const std::size_t nameStart = separator == std::u16string::npos ? 0 : separator + 1;
        const std::size_t dot = text.rfind(u'.');
        out.folder = text.substr(0, nameStart);
        // A dot before nameStart belongs to a folder. "a.b/c" has its dot at 1 and its name at 4,
        // so it opens "a.b/c.vmproj"; "a/run.v2" opens as given, with the name "run" and the base
        // path "a/run".
        if (dot != std::u16string::npos && dot >= nameStart) {
            out.name = text.substr(nameStart, dot - nameStart);
            out.basePath = text.substr(0, dot);
            out.file = text;
        } else {
            out.name = text.substr(nameStart);
            out.basePath = text;
            out.file = text + u".vmproj";
        }
        return S_OK;
    });
}

} // namespace vm
