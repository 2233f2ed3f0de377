#include "applications/app/members/map_provider_list.h"

namespace vm {

MapProviderList::~MapProviderList()
{
    // The text member first, then the entries from the last to the first.
    tokenValueName_.reset();
    for (std::uint64_t i = providers_.size(); i > 0; --i) {
        Provider& provider = providers_[i - 1];
        releaseInterface(provider.url);
        releaseInterface(provider.postfix);
        releaseInterface(provider.prefix);
        releaseInterface(provider.name);
    }
}

HRESULT MapProviderList::init(std::int32_t selectedIndex)
{
    selectedIndex_ = selectedIndex;
    return setString(tokenValueName_, u"mapToken");
}

HRESULT MapProviderList::appendProvider(const char16_t* name, const char16_t* prefix, const char16_t* postfix,
                                        const char16_t* url)
{
    StringHolder texts[4];
    const char16_t* sources[4] = {name, prefix, postfix, url};
    for (int i = 0; i < 4; ++i)
        VM_RETURN_IF_FAILED(setString(texts[i], sources[i]));
    VM_RETURN_IF_FAILED(providers_.push(Provider{texts[0].get(), texts[1].get(), texts[2].get(), texts[3].get()}));
    // The entry now owns the references.
    for (StringHolder& text : texts)
        (void)text.detach();
    return S_OK;
}

const char16_t* MapProviderList::providerName(std::uint64_t index) const
{
    return index < providers_.size() ? stringText(providers_.data()[index].name) : nullptr;
}

HRESULT createMapProviderList(IMapProviderList** out, std::int32_t selectedIndex)
{
    if (!out)
        return E_POINTER;
    return createObject<IMapProviderList, MapProviderList>(out, selectedIndex);
}

} // namespace vm
