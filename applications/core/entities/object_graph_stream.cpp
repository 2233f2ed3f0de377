/*
 * Writes and reads a graph of entities over a plain stream, so that shared and cyclic references
 * survive. After an 8-byte header, each object is a kind byte followed by nothing (null), an index
 * (seen before) or a type id and the entity's own data. Entities receive the writer or reader as
 * their stream and call it again for the entities they hold, so the graph is walked by recursion.
 * Both sides number objects in the order they first appear, and back references depend on those
 * numbers agreeing.
 */
#include "applications/core/entities/object_graph_stream.h"

#include "applications/core/streams/stream_copy.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint8_t kTag[4] = {'t', 'b', 'n', 's'};

HRESULT contextService(IPersistenceContext* context, const GUID& key, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context)
        return E_FAIL;
    return context->GetService(key, out);
}

} // namespace

// ---------------------------------------------------------------------------

template <class Graph>
HRESULT ObjectGraphStreamBase<Graph>::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    // stream_ is null until init has run. Positions are those of the underlying stream, not
    // counted from the start of the graph.
    if (!stream_)
        return E_UNEXPECTED;
    return stream_->Seek(move, origin, position);
}

template <class Graph>
HRESULT ObjectGraphStreamBase<Graph>::SetSize(std::uint64_t size)
{
    if (!stream_)
        return E_UNEXPECTED;
    return stream_->SetSize(size);
}

template <class Graph>
HRESULT ObjectGraphStreamBase<Graph>::Stat(STATSTG* record, std::uint32_t flag)
{
    if (!stream_)
        return E_UNEXPECTED;
    return stream_->Stat(record, flag);
}

template <class Graph>
HRESULT ObjectGraphStreamBase<Graph>::GetService(const GUID& key, IUnknown** out)
{
    return contextService(context_.get(), key, out);
}

// The member definitions are in this source file, so each interface the template is used with
// needs its instantiation here to link.
template class ObjectGraphStreamBase<IObjectGraphWriter>;
template class ObjectGraphStreamBase<IObjectGraphReader>;

// ---------------------------------------------------------------------------

HRESULT ObjectGraphWriterBase::init(IStream* output, IPersistenceContext* context)
{
    if (!output)
        return E_INVALIDARG;
    // Must be set before the header is written, since writeAll goes through stream_.
    stream_.retain(output);
    context_.retain(context);
    nextIndex_ = 0;
    std::uint8_t header[8];
    std::memcpy(header, kTag, 4);
    storeLe32(header + 4, kObjectGraphVersion);
    return writeAll(header, 8);
}

HRESULT ObjectGraphWriterBase::writeAll(const void* data, std::uint32_t size)
{
    return writeExactly(stream_.get(), data, size);
}

// Takes the entity's own data as it is; such bytes lie between the object records, and Load must
// read them back in the same order.
HRESULT ObjectGraphWriterBase::Write(const void* data, std::uint32_t size, std::uint32_t* written)
{
    if (!stream_)
        return E_UNEXPECTED;
    return stream_->Write(data, size, written);
}

// A null takes 1 byte, a repeated entity 5, and a new one 17 plus its data. Entities are
// recognised by pointer, so an object must be passed by the same IEntity pointer each time. A
// failure leaves what was already written in the output.
HRESULT ObjectGraphWriterBase::WriteObject(IEntity* entity)
{
    if (!stream_)
        return E_UNEXPECTED;
    if (!entity) {
        const std::uint8_t kind = kObjectNull;
        return writeAll(&kind, 1);
    }
    if (const auto* node = objects_.find(entity)) {
        std::uint8_t reference[5] = {kObjectBackReference};
        storeLe32(reference + 1, node->value);
        return writeAll(reference, 5);
    }
    const GUID* typeId = entity->GetTypeId();
    if (!typeId)
        return E_UNEXPECTED;
    std::uint8_t header[17] = {kObjectNew};
    std::memcpy(header + 1, typeId, 16);
    VM_RETURN_IF_FAILED(writeAll(header, 17));
    // Recorded before Save runs, so an entity that reaches itself again gets a back reference
    // instead of endless recursion.
    VM_RETURN_IF_FAILED(objects_.insert(entity, nextIndex_));
    Holder<IPersistentEntity> persistent;
    VM_RETURN_IF_FAILED(entity->QueryInterface(iidOf<IPersistentEntity>(), reinterpret_cast<void**>(persistent.put())));
    // Advanced before Save, because the nested entities take the following numbers: a root with
    // index 0 that holds a child and itself writes the child as 1 and then a back reference to 0.
    ++nextIndex_;
    return persistent->Save(this);
}

// ---------------------------------------------------------------------------

HRESULT ObjectGraphReaderBase::init(IStream* input, IEntityTypeRegistry* registry, IPersistenceContext* context)
{
    if (!input)
        return E_INVALIDARG;
    stream_.retain(input);
    // May be null. The root still loads then, but a new nested entity is answered with E_NOTIMPL.
    registry_.retain(registry);
    context_.retain(context);
    std::uint8_t header[8];
    VM_RETURN_IF_FAILED(readAll(header, 8));
    if (std::memcmp(header, kTag, 4) != 0 || loadLe32(header + 4) != kObjectGraphVersion)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT ObjectGraphReaderBase::readAll(void* data, std::uint32_t size)
{
    if (!stream_)
        return E_UNEXPECTED;
    return readExactly(stream_.get(), data, size);
}

HRESULT ObjectGraphReaderBase::Read(void* data, std::uint32_t size, std::uint32_t* read)
{
    if (!stream_)
        return E_UNEXPECTED;
    return stream_->Read(data, size, read);
}

HRESULT ObjectGraphReaderBase::loadEntity(IEntity* entity)
{
    // Each nested entity is one Load deeper on the stack: a file crafted as
    // an endless chain must not exhaust it.
    if (depth_ >= kMaxObjectGraphDepth)
        return E_INVALIDARG;
    Holder<IPersistentEntity> persistent;
    VM_RETURN_IF_FAILED(entity->QueryInterface(iidOf<IPersistentEntity>(), reinterpret_cast<void**>(persistent.put())));
    ++depth_;
    // The result is held, not returned at once, so that depth_ comes down after a failed Load too.
    const HRESULT hr = persistent->Load(this);
    --depth_;
    return hr;
}

HRESULT ObjectGraphReaderBase::ReadObject(IEntity** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::uint8_t kind = 0;
    VM_RETURN_IF_FAILED(readAll(&kind, 1));
    switch (kind) {
    case kObjectBackReference: {
        std::uint8_t word[4];
        VM_RETURN_IF_FAILED(readAll(word, 4));
        const std::uint32_t index = loadLe32(word);
        // With 3 objects known, indexes 0 to 2 are accepted. The object may still be loading if
        // the reference closes a cycle, so a Load must not count on the entities it receives being
        // complete.
        if (index >= objects_.size())
            return E_INVALIDARG;
        IEntity* entity = objects_[index];
        if (!entity)
            return E_FAIL;
        entity->AddRef();
        *out = entity;
        return S_OK;
    }
    case kObjectNew: {
        GUID typeId{};
        VM_RETURN_IF_FAILED(readAll(&typeId, 16));
        if (!registry_)
            return E_NOTIMPL;
        Holder<IEntity> entity;
        VM_RETURN_IF_FAILED(registry_->CreateEntity(typeId, entity.put()));
        if (!entity)
            return E_FAIL;
        // The table has its own holder, so a later back reference finds the entity even if its
        // first owner has let go of it.
        Holder<IEntity> slot(entity.get());
        // Comes before loadEntity to match the writer's numbering, parent before children, and to
        // let the children refer back to the parent.
        VM_RETURN_IF_FAILED(objects_.push(slot));
        VM_RETURN_IF_FAILED(loadEntity(entity.get()));
        *out = entity.detach();
        return S_OK;
    }
    // Success with a null `out`; callers must expect this.
    case kObjectNull:
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

// The root already exists and is filled in place, so its type id is compared with the stored one
// and the registry is not asked. A graph saved from a null root is refused here.
HRESULT ObjectGraphReaderBase::ReadRoot(IPersistentEntity* root)
{
    if (!root)
        return E_INVALIDARG;
    std::uint8_t kind = 0;
    VM_RETURN_IF_FAILED(readAll(&kind, 1));
    if (kind != kObjectNew)
        return E_INVALIDARG;
    GUID typeId{};
    VM_RETURN_IF_FAILED(readAll(&typeId, 16));
    const GUID* expected = root->GetTypeId();
    if (!expected || !IsEqualGUID(*expected, typeId))
        return E_INVALIDARG;
    Holder<IEntity> entity;
    VM_RETURN_IF_FAILED(root->QueryInterface(iidOf<IEntity>(), reinterpret_cast<void**>(entity.put())));
    // Gives the root index 0, as the writer did; without it every back reference would be off by
    // one.
    VM_RETURN_IF_FAILED(objects_.push(entity));
    // The root counts as a level, so at most kMaxObjectGraphDepth calls of Load are nested, its
    // own included.
    ++depth_;
    const HRESULT hr = root->Load(this);
    --depth_;
    return hr;
}

HRESULT saveObjectGraph(IStream* output, IPersistenceContext* context, IEntity* root)
{
    // Lives on the stack for this one graph, so an entity must not keep the stream it was given
    // after its Save returns. The same holds for the reader and Load.
    ObjectGraphWriter writer;
    VM_RETURN_IF_FAILED(writer.init(output, context));
    return writer.WriteObject(root);
}

HRESULT loadObjectGraph(IStream* input, IEntityTypeRegistry* registry, IPersistenceContext* context,
                        IPersistentEntity* root)
{
    ObjectGraphReader reader;
    VM_RETURN_IF_FAILED(reader.init(input, registry, context));
    return reader.ReadRoot(root);
}

} // namespace vm
