// Damaged object graph streams: the reader must refuse them with an error
// code, never crash, recurse without bound or allocate by a forged count.
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    static IEntityTypeRegistry* registry = [] {
        IEntityTypeRegistry* r = nullptr;
        createEntityTypeRegistry(&r);
        return r;
    }();
    if (!registry || size > (1u << 20))
        return 0;
    Holder<IStream> input;
    if (FAILED(createMemoryStream(input.put(), static_cast<std::uint32_t>(size))))
        return 0;
    std::uint32_t put = 0;
    input->Write(data, static_cast<std::uint32_t>(size), &put);
    input->Seek(0, STREAM_SEEK_SET, nullptr);

    Holder<IMetadataContainer> root;
    if (FAILED(createMetadataContainer(root.put())))
        return 0;
    Holder<IPersistentEntity> persistent;
    if (FAILED(root.queryTo(persistent)))
        return 0;
    loadObjectGraph(input.get(), registry, nullptr, persistent.get());
    // Loaded graphs may hold cycles back to the root: clear it so that
    // everything is released.
    MetadataIterator it;
    root->First(&it);
    while (it.node) {
        StringHolder name = it.node->key;
        root->Remove(stringText(name));
        root->First(&it);
    }
    return 0;
}
