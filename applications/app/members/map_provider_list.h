// The list of web map tile providers and the one selected. Each provider
// entry names the provider and gives the request parts (prefix, postfix
// and host); the list also keeps the name of the registry value under which
// the user's access token is stored ("mapToken"). Loading the providers
// from their file comes with the map views; until then the list is filled
// through `appendProvider`.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"

#include <cstdint>

namespace vm {

class MapProviderList final : public ComObject<MapProviderList, IMapProviderList> {
public:
    MapProviderList() = default;
    ~MapProviderList() override;

    // Stores the index and names the token value. E_OUTOFMEMORY.
    HRESULT init(std::int32_t selectedIndex);

    // Copies of the four texts (null allowed). E_OUTOFMEMORY leaves the list
    // as it was.
    HRESULT appendProvider(const char16_t* name, const char16_t* prefix, const char16_t* postfix, const char16_t* url);
    std::uint64_t providerCount() const { return providers_.size(); }
    // The provider's name, or null for an index out of range.
    const char16_t* providerName(std::uint64_t index) const;
    std::int32_t selectedIndex() const { return selectedIndex_; }
    const char16_t* tokenValueName() const { return stringText(tokenValueName_); }
    std::int32_t references() const { return referenceCount(); }

private:
    // Texts in declaration order; released in reverse.
    struct Provider {
        IString* name;
        IString* prefix;
        IString* postfix;
        IString* url;
    };

    GrowableArray<Provider> providers_;
    std::int32_t selectedIndex_ = 0;
    StringHolder tokenValueName_;
};

// E_POINTER, E_OUTOFMEMORY.
HRESULT createMapProviderList(IMapProviderList** out, std::int32_t selectedIndex);

} // namespace vm
