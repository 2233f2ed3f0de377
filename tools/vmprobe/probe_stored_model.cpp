#include "tools/vmprobe/probe_stored_model.h"

#include "applications/core/text/guid_text.h"
#include "applications/core/streams/file_stream.h"
#include "applications/mesh/join/join_model_parts.h"
#include "tools/vmprobe/probe_files.h"

#include <cstdlib>
#include <cstring>

namespace vmprobe {

bool parseModelU32(const char* text, std::uint32_t* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (*end || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

bool parseModelPut(int argc, char** argv, int& i, std::vector<ModelPut>& puts)
{
    if (std::strcmp(argv[i], "--put") != 0 || i + 4 >= argc)
        return false;
    ModelPut p{};
    if (!parseModelU32(argv[i + 1], &p.code) || FAILED(vm::parseGuidBraced(argv[i + 2], &p.id)) ||
        !parseModelU32(argv[i + 3], &p.sub))
        return false;
    p.file = argv[i + 4];
    puts.push_back(p);
    i += 4;
    return true;
}

HRESULT openStoredModel(const char* modelFile, const char* cacheFolder, const std::vector<ModelPut>& puts,
                        vm::Holder<vm::IFileDiskCache>& cache, vm::Holder<vm::IReconstruction>& model)
{
    VM_RETURN_IF_FAILED(vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(cacheFolder).c_str(), cache.put()));
    for (const ModelPut& p : puts) {
        vm::Holder<vm::IGuidValue> key;
        VM_RETURN_IF_FAILED(vm::createGuidObject(key.put(), p.id));
        VM_RETURN_IF_FAILED(cache->putFile(p.code, key.get(), p.sub, widePath(p.file).c_str()));
    }
    vm::Holder<IStream> stream;
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), widePath(modelFile).c_str(), 0));
    return vm::loadReconstruction(stream.get(), cache.get(), model.put());
}

HRESULT loadJoinedMesh(vm::IReconstruction* model, vm::Holder<vm::IModelObject>& part,
                       vm::Holder<vm::IPartMesh>& mesh)
{
    vm::Holder<vm::IReconstruction> joined;
    vm::GroupVertexIndex* rawIndex = nullptr;
    VM_RETURN_IF_FAILED(vm::joinModelParts(model, joined.put(), &rawIndex));
    vm::Holder<vm::GroupVertexIndex> index;
    index.attach(rawIndex);
    VM_RETURN_IF_FAILED(joined->getModel(0, part.put()));
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    return mesh ? S_OK : E_UNEXPECTED;
}

} // namespace vmprobe
