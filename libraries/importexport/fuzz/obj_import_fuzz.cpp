// Any bytes as an OBJ file and as the MTL file it may name ("f.mtl"): the
// importer must answer with a result or an error code, never crash, hang
// or allocate without bound.
#include "libraries/importexport/import_result.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A folder of this process's own, removed at exit (kept in a plain array,
// which outlives every exit handler).
char folderPath[64];

const std::string& folder()
{
    static const std::string path = [] {
        std::strcpy(folderPath, "/tmp/vm-obj-fuzz-XXXXXX");
        if (!::mkdtemp(folderPath))
            return std::string();
        std::atexit([] {
            char file[96];
            std::snprintf(file, sizeof file, "%s/f.obj", folderPath);
            std::remove(file);
            std::snprintf(file, sizeof file, "%s/f.mtl", folderPath);
            std::remove(file);
            ::rmdir(folderPath);
        });
        return std::string(folderPath);
    }();
    return path;
}

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (folder().empty())
        return 0;
    const std::string obj = folder() + "/f.obj";
    if (!writeFile(obj, data, size) || !writeFile(folder() + "/f.mtl", data, size))
        return 0;
    vm::Holder<Orvanta::ModelImport::IReconstructionImporter> result;
    if (SUCCEEDED(vm::importexport::createObjImporter(std::u16string(obj.begin(), obj.end()).c_str(), nullptr,
                                                      result.put()))) {
        std::uint64_t vertices = 0;
        const std::int32_t* triangles = nullptr;
        std::uint64_t count = 0;
        const double* positions = nullptr;
        result->GetVertices(&vertices, &positions);
        result->GetTriangles(&count, &triangles);
        for (std::uint64_t i = 0; i < count * 3; ++i)
            if (triangles[i] < 0 || static_cast<std::uint64_t>(triangles[i]) >= vertices)
                std::abort();
    }
    return 0;
}
