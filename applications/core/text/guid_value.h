// A reference-counted object that carries one GUID and prints it; model
// objects, ortho layers and texturing parts identify themselves with it.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// Characters of the unbraced text form with its terminator.
inline constexpr std::uint64_t kGuidTextChars = 37;

// "6D623283-6C09-4E2B-B249-691D9B765223": upper-case, no braces. A buffer
// of fewer than 37 characters gives E_INVALIDARG (emptied when it can be).
HRESULT formatGuidText(const GUID& guid, char16_t* buffer, std::uint64_t size);

struct IGuidValue : IUnknown {
    static constexpr IID IID_ = makeGuid("82424D28-6583-4E77-9955-1039F3708A5B");

    virtual HRESULT FormatText(char16_t* buffer, std::uint64_t size) = 0;
};

class GuidValue final : public ComObject<GuidValue, IGuidValue> {
public:
    HRESULT init(const GUID& guid)
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override { return formatGuidText(guid_, buffer, size); }
    const GUID& guid() const { return guid_; }

private:
    GUID guid_{};
};

HRESULT createGuidObject(IGuidValue** out, const GUID& guid);

} // namespace vm
