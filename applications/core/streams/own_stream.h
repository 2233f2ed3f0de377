// What every stream class of the system shares: the IStream operations no
// own stream supports answer E_NOTIMPL, and Stat fills the whole record the
// same way (no name, type stream, zero times, no locks, null class) and
// succeeds only when asked without a name.
//
// A stream class is written once as a `...Base` holding its state and
// operations, and used in two forms:
// - `HeapStream<Base>`: made by a factory, freed at its last Release;
// - `EmbeddedStream<Base>`: a member of a larger object or a local record,
//   whose references are counted but never free it; the owner's
//   destruction tears it down.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Fills `record` completely for a stream of `size` bytes opened with
// `mode`. A null record gives E_INVALIDARG; any flag other than
// STATFLAG_NONAME gives E_NOTIMPL after filling.
inline HRESULT fillStreamStat(STATSTG* record, std::uint32_t flag, std::uint64_t size, std::uint32_t mode)
{
    if (!record)
        return E_INVALIDARG;
    *record = STATSTG{};
    record->pwcsName = nullptr;
    record->type = STGTY_STREAM;
    record->cbSize = size;
    record->grfMode = mode;
    return flag == STATFLAG_NONAME ? S_OK : E_NOTIMPL;
}

// `I` is IStream, or an interface of the system's that extends it.
template <class I>
class OwnStreamOf : public I {
public:
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

protected:
    OwnStreamOf() = default;
    ~OwnStreamOf() = default;
};

class OwnStream : public OwnStreamOf<IStream> {
protected:
    OwnStream() = default;
    ~OwnStream() = default;
};

template <class Base>
class HeapStream final : public ComObject<HeapStream<Base>, Base> {};

template <class Base>
class EmbeddedStream final : public CountOnlyObject<EmbeddedStream<Base>, Base> {
public:
    EmbeddedStream() = default;
    ~EmbeddedStream() = default;
    EmbeddedStream(const EmbeddedStream&) = delete;
    EmbeddedStream& operator=(const EmbeddedStream&) = delete;
};

} // namespace vm
