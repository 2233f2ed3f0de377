/*
 * Holds named entities in a hash table and saves and loads them as part of an object graph. Save
 * and Load need a stream that also answers the graph writer or reader interface: names and counts
 * go through it as plain bytes, entities as object records. A nested container is thus saved by
 * the writer calling back into its own Save. Only the table is stored; the file name stays outside
 * the stream.
 */
#include "applications/core/entities/metadata_container.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/entities/object_graph_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vm {

namespace {

class MetadataContainer final : public ComObject<MetadataContainer, IMetadataContainer, IPersistentEntity> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryEntityInterfaces<IMetadataContainer, IPersistentEntity>(this, iid, out);
    }

    const GUID* GetTypeId() override { return &kMetadataContainerTypeId; }
    const char* GetTypeName() override { return kMetadataContainerTypeName; }

    // An existing name has its entity replaced in place, so Set does not add a second entry for
    // it. Equal names can arise from Load.
    HRESULT Set(const char16_t* name, IEntity* entity) override
    {
        if (!entity)
            return Remove(name);
        if (auto* node = entries_.find(name)) {
            node->value.retain(entity);
            return S_OK;
        }
        return entries_.insertText(name, Holder<IEntity>(entity));
    }

    HRESULT Remove(const char16_t* name) override
    {
        // Removes one entry. If loading brought in the name twice, the other entry is found
        // afterwards.
        auto* node = entries_.find(name);
        if (!node)
            return E_FAIL;
        node->value.reset();
        entries_.remove(node);
        return S_OK;
    }

    HRESULT Get(const char16_t* name, IEntity** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto* node = entries_.find(name);
        if (!node)
            return E_FAIL;
        return node->value.copyTo(out);
    }

    HRESULT First(MetadataIterator* out) override
    {
        if (!out)
            return E_POINTER;
        entries_.begin(*out);
        return S_OK;
    }

    // The text belongs to the container and must not be used after the next SetFileName.
    const char16_t* GetFileName() override { return fileName_ ? stringText(fileName_) : nullptr; }
    HRESULT SetFileName(const char16_t* name) override
    {
        if (!name) {
            fileName_.reset();
            return S_OK;
        }
        return setString(fileName_, name);
    }

    HRESULT Save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        Holder<IObjectGraphWriter> writer;
        VM_RETURN_IF_FAILED(
            stream->QueryInterface(iidOf<IObjectGraphWriter>(), reinterpret_cast<void**>(writer.put())));
        // The list is built before anything is written, because the count must leave out the
        // entries that are not persistent: with 5 entries, 2 of them not persistent, it is 3.
        std::vector<MetadataTable::Node*> saved;
        VM_RETURN_IF_FAILED(savedOrder(saved));
        std::uint8_t bytes[4];
        storeLe32(bytes, static_cast<std::uint32_t>(saved.size()));
        VM_RETURN_IF_FAILED(writeExactly(stream, bytes, 4));
        for (MetadataTable::Node* node : saved) {
            VM_RETURN_IF_FAILED(writeCountedWideString(stream, node->key));
            VM_RETURN_IF_FAILED(writer->WriteObject(node->value.get()));
        }
        return S_OK;
    }

    HRESULT Load(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        Holder<IObjectGraphReader> reader;
        VM_RETURN_IF_FAILED(
            stream->QueryInterface(iidOf<IObjectGraphReader>(), reinterpret_cast<void**>(reader.put())));
        // Old entries go only once the stream has proved to be a graph reader. A failure further
        // on leaves the container with the entries read so far.
        entries_.destroy();
        std::uint8_t bytes[4] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, bytes, 4));
        const std::uint32_t n = loadLe32(bytes);
        // The count comes from the file: presize for a bounded number only.
        VM_RETURN_IF_FAILED(entries_.presize(n < kMetadataPresizeLimit ? n : kMetadataPresizeLimit));
        for (std::uint32_t i = 0; i < n; ++i) {
            StringHolder name;
            VM_RETURN_IF_FAILED(readCountedWideString(stream, name));
            Holder<IEntity> entity;
            VM_RETURN_IF_FAILED(reader->ReadObject(entity.put()));
            // Uses insert, not Set: a null object reference stays as an entry with a null value,
            // where Set would take it as a removal, and repeated names are all kept.
            VM_RETURN_IF_FAILED(entries_.insert(name, std::move(entity)));
        }
        return S_OK;
    }

private:
    // WriteObject fails for an entity without IPersistentEntity, so one such entry would otherwise
    // fail the whole save.
    static bool isPersistent(IEntity* entity)
    {
        return entity && borrowInterface<IPersistentEntity>(entity) != nullptr;
    }

    // The persistent entries by name, so that the bytes do not depend on
    // the table's layout (a loaded table is sized otherwise than a grown
    // one) and a loaded container saves as it was read. Of equal names the
    // one found comes last, where loading finds it again.
    HRESULT savedOrder(std::vector<MetadataTable::Node*>& out)
    {
        return answerOutOfMemory([&] {
            for (auto& node : entries_)
                if (isPersistent(node.value.get()))
                    out.push_back(&node);
            // The table walk meets the found entry of equal names first. A walk of a2, a1 (both
            // named "a") is reversed to a1, a2, and the sort must be stable to keep that order.
            std::reverse(out.begin(), out.end());
            std::stable_sort(out.begin(), out.end(), [](MetadataTable::Node* a, MetadataTable::Node* b) {
                const char16_t* x = stringText(a->key);
                const char16_t* y = stringText(b->key);
                // A key without text sorts as the empty name. The order is by UTF-16 code unit,
                // independent of locale.
                return std::u16string_view(x ? x : u"") < std::u16string_view(y ? y : u"");
            });
            return S_OK;
        });
    }

    MetadataTable entries_;
    StringHolder fileName_;
};

} // namespace

HRESULT createMetadataContainer(IMetadataContainer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IMetadataContainer, MetadataContainer>(out);
}

} // namespace vm
