// A stream over bytes in memory that also answers IPersistenceContext with
// one coordinate-system index map, as the project's data-file streams do.
#pragma once

#include "applications/core/entities/persistence_context.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/own_stream.h"

#include <cstring>
#include <vector>

namespace vm::testing {

// Release only counts down and never deletes, so the stream belongs to the scope or object that
// declares it and must outlive its users.
class ContextByteStream final : public OwnStream, public IPersistenceContext {
public:
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
    Holder<IObjectIndexMap> indexes; // null: no context at all
    std::uint32_t refs = 1;

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // IUnknown is answered through the IStream base, which gives the object one identity
        // although it has two interface bases.
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        // Without a map the object looks like a plain stream, which lets tests check that the
        // context is required.
        if (iid == IPersistenceContext::IID_ && indexes) {
            *out = static_cast<IPersistenceContext*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    // A read at the end is short but still S_OK, so callers must check the count: with 10 bytes
    // and position 8, asking for 4 gives 2.
    HRESULT Read(void* b, std::uint32_t n, std::uint32_t* r) override
    {
        const std::size_t k = position < bytes.size() ? std::min<std::size_t>(n, bytes.size() - position) : 0;
        if (k)
            std::memcpy(b, bytes.data() + position, k);
        position += k;
        if (r)
            *r = static_cast<std::uint32_t>(k);
        return S_OK;
    }
    // Overwrites from the position and grows only past the end: 4 bytes written at position 8 of
    // 10 make the size 12.
    HRESULT Write(const void* b, std::uint32_t n, std::uint32_t* w) override
    {
        if (position + n > bytes.size())
            bytes.resize(position + n);
        std::memcpy(bytes.data() + position, b, n);
        position += n;
        if (w)
            *w = n;
        return S_OK;
    }
    HRESULT Seek(std::int64_t m, std::uint32_t o, std::uint64_t* p) override
    {
        // Origin 0 is the start, 1 the current position and any other value the end.
        const std::int64_t base = o == 0 ? 0 : o == 1 ? std::int64_t(position) : std::int64_t(bytes.size());
        position = static_cast<std::size_t>(base + m);
        if (p)
            *p = position;
        return S_OK;
    }
    // The position is left alone; added bytes are zero.
    HRESULT SetSize(std::uint64_t s) override { return bytes.resize(s), S_OK; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT GetService(const GUID& key, IUnknown** out) override
    {
        if (key != kCoordinateSystemIndexMapKey)
            return E_FAIL;
        *out = indexes.get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT RegisterService(const GUID&, IUnknown*) override { return E_NOTIMPL; }
};

} // namespace vm::testing
