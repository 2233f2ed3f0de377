// Damaged object graph streams: the reader must refuse them with an error
// code, never crash, recurse without bound or allocate by a forged count.
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace vm;

// Hands out the real registry's entities and keeps each one, so that the
// cycles a stream may describe (a container holding itself or an ancestor,
// also in a graph whose load failed half way) can be broken afterwards.
class KeepingRegistry final : public ComObject<KeepingRegistry, IEntityTypeRegistry> {
public:
    HRESULT init(IEntityTypeRegistry* inner)
    {
        inner_.retain(inner);
        return S_OK;
    }
    HRESULT Clear() override { return inner_->Clear(); }
    HRESULT RegisterFactory(const GUID& typeId, IEntityFactory* factory) override
    {
        return inner_->RegisterFactory(typeId, factory);
    }
    HRESULT RegisterName(const GUID& typeId, const char* name) override { return inner_->RegisterName(typeId, name); }
    HRESULT FindTypeByName(const char* name, GUID* typeId) override { return inner_->FindTypeByName(name, typeId); }
    HRESULT CreateEntity(const GUID& typeId, IEntity** out) override
    {
        const HRESULT hr = inner_->CreateEntity(typeId, out);
        if (SUCCEEDED(hr) && out && *out)
            created_.emplace_back(*out);
        return hr;
    }

    // Empties every container made since the last call, then lets go of them.
    void breakCycles()
    {
        for (Holder<IEntity>& entity : created_) {
            Holder<IMetadataContainer> container;
            if (SUCCEEDED(entity.queryTo(container)))
                emptyContainer(container.get());
        }
        created_.clear();
    }

    static void emptyContainer(IMetadataContainer* container)
    {
        MetadataIterator it;
        container->First(&it);
        while (it.node) {
            StringHolder name = it.node->key;
            container->Remove(stringText(name));
            container->First(&it);
        }
    }

private:
    Holder<IEntityTypeRegistry> inner_;
    std::vector<Holder<IEntity>> created_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeepingRegistry* registry = [] {
        Holder<IEntityTypeRegistry> inner;
        KeepingRegistry* keeping = nullptr;
        if (SUCCEEDED(createEntityTypeRegistry(inner.put())))
            createObject<KeepingRegistry, KeepingRegistry>(&keeping, inner.get());
        return keeping;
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
    KeepingRegistry::emptyContainer(root.get());
    registry->breakCycles();
    return 0;
}
