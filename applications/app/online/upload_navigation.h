// Where the upload dialog's embedded browser may go: the empty page, the
// program's own page resources and the sign-in and upload pages of the
// services the upload uses, each over https on its configured host.
//
// An address is parsed before it is compared: its scheme, host and port
// must match a configured place exactly (hosts without regard to ASCII
// case) and its path, with the query, must begin with the place's path. An
// address with user information, a backslash, a control character, a blank
// or a dot segment in its path is refused, whatever it names.
//
// The places come from the settings, none of which travels in a settings
// file:
// - "appUploadWebAddress", the hosting service: its login, authorisation
//   and social sign-in pages;
// - "appUploadRelayAddress", the login relay: the whole relay below its
//   base (its oauth, logout and login pages among them);
// - "appUploadLoginAddresses", ';'-separated bases of the identity
//   providers' sign-in pages, each allowed as given.
// A base is "https://HOST[:PORT][/PATH]" or "HOST[:PORT][/PATH]"; a base of
// another scheme or one that does not parse allows nothing.
//
// Threads: any; nothing here keeps state.
#pragma once

#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr char16_t kUploadRelayAddressKey[] = u"appUploadRelayAddress";
inline constexpr char16_t kUploadLoginAddressesKey[] = u"appUploadLoginAddresses";
inline constexpr char16_t kUploadWebAddressKey[] = u"appUploadWebAddress";

// One https place: a host (lower case), its port and a path prefix that
// begins with '/'.
struct UploadNavigationPlace {
    std::u16string host;
    std::uint32_t port = 443;
    std::u16string path;
};

struct UploadNavigationList {
    std::vector<UploadNavigationPlace> places;
};

// The places of the three settings; a missing or empty setting adds none.
// E_INVALIDARG for a null store; E_OUTOFMEMORY.
HRESULT readUploadNavigationList(IPropertySet* settings, UploadNavigationList& out);

// Adds the places of one base with the pages below it (a null `pages`
// adds the base itself); false when the base does not parse.
bool addUploadNavigationBase(UploadNavigationList& list, std::u16string_view base, const char16_t* const* pages,
                             std::size_t pageCount);

// Whether the browser may load the address.
bool isAllowedNavigation(std::u16string_view address, const UploadNavigationList& allowed);

} // namespace vm
