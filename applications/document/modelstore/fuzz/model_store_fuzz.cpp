// The stored-model block readers on arbitrary bytes: the first byte picks
// the reader ('TGS\0' whole and shape only, 'HCT\0', 'HTT\0' whole and
// header only, 'PTT\0', 'HPM\0', 'DHM\0'), the rest is the stream. No disk
// cache is given, so nothing outside the bytes is read.
#include "applications/core/streams/memory_stream.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream(stream.put(), static_cast<std::uint32_t>(size - 1))))
        return 0;
    std::uint32_t written = 0;
    if (size > 1 && FAILED(stream->Write(data + 1, static_cast<std::uint32_t>(size - 1), &written)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    switch (data[0] % 8) {
    case 0:
    case 1: {
        vm::Holder<vm::IPartMesh> mesh;
        (void)vm::loadPartMesh(mesh.put(), stream.get(), data[0] % 8 == 1);
        break;
    }
    case 2: {
        vm::Holder<vm::IPartVertexColours> colours;
        (void)vm::readVertexColours(colours.put(), stream.get());
        break;
    }
    case 3:
    case 4: {
        vm::Holder<vm::IPartTextureMap> map;
        if (data[0] % 8 == 3)
            (void)vm::readTextureMap(map.put(), stream.get());
        else
            (void)vm::readTextureMapHeader(map.put(), stream.get());
        break;
    }
    case 5: {
        vm::Holder<vm::ITexturePageTable> table;
        (void)vm::readTexturePageTable(table.put(), nullptr, nullptr, stream.get());
        break;
    }
    case 6: {
        vm::Holder<vm::IModelObject> object;
        if (SUCCEEDED(vm::loadModelObject(GUID{}, stream.get(), nullptr, object.put())))
            (void)object->getPartInfo();
        break;
    }
    default: {
        vm::Holder<vm::IReconstruction> model;
        if (SUCCEEDED(vm::loadReconstruction(stream.get(), nullptr, model.put()))) {
            const vm::PartTreeNode* nodes = nullptr;
            std::uint32_t count = 0;
            std::int32_t root = 0;
            (void)model->getPartTree(&nodes, &count, &root);
            for (std::uint32_t i = 0; i < model->getModelCount(); ++i)
                (void)model->getModelInfo(i);
        }
        break;
    }
    }
    return 0;
}
