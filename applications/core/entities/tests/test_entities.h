// Small entities for tests: a plain entity that is not persistent, and a
// stream reader that gives a graph stream's bytes back.
#pragma once

#include "applications/core/entities/entity.h"
#include "applications/core/streams/tests/test_streams.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::testing {

inline constexpr GUID kPlainEntityTypeId = makeGuid("0D6F1C8A-7E52-4B39-A1C4-5F3E9B2D7A60");

struct IPlainEntity : IEntity {
    static constexpr IID IID_ = kPlainEntityTypeId;
};

// Answers only IEntity, its own interface and IUnknown. A query for any persistence interface
// fails, which is what makes a save context skip it.
class PlainEntity final : public ComObject<PlainEntity, IPlainEntity> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IEntity>() || iid == iidOf<IPlainEntity>() || iid == IID_IUnknown) {
            if (out) {
                *out = static_cast<IEntity*>(this);
                AddRef();
            }
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    const GUID* GetTypeId() override { return &kPlainEntityTypeId; }
    const char* GetTypeName() override { return "plain"; }
};

// Appends the 16 bytes as they lie in memory, so the integer fields follow the byte order of the
// machine.
inline void putGuid(std::vector<std::uint8_t>& out, const GUID& g)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&g);
    out.insert(out.end(), p, p + 16);
}

inline void putGraphHeader(std::vector<std::uint8_t>& out, std::uint32_t version = 1)
{
    out.insert(out.end(), {'t', 'b', 'n', 's'});
    putLe(out, version, 4);
}

// Writes the length in UTF-16 units, without the terminator, then two bytes per unit: u"t" gives a
// count of 1 and six bytes in all. The name must not be null and must end in a zero.
inline void putName(std::vector<std::uint8_t>& out, const char16_t* name)
{
    std::uint32_t n = 0;
    while (name[n])
        ++n;
    putLe(out, n, 4);
    for (std::uint32_t i = 0; i < n; ++i)
        putLe(out, name[i], 2);
}

} // namespace vm::testing
