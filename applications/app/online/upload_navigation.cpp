/*
 * Decides which addresses the upload dialog's browser may load, by comparing parsed addresses with
 * a list of places built from the settings. Building splits each setting into bases, and turns a
 * base into one place per known page or into a single place for the base itself. Checking sends
 * the address through the same parser, so host case, default port and empty path come out alike on
 * both sides before they are compared. Whatever fails to parse is refused, and no state is kept
 * between calls.
 */
#include "applications/app/online/upload_navigation.h"

#include <new>

namespace vm {

namespace {

// Compared exactly, so "ABOUT:BLANK" or an added fragment falls through to the scheme check and is
// refused for want of "://".
constexpr std::u16string_view kBlank = u"about:blank";

// The hosting service's sign-in pages below its web address.
constexpr const char16_t* kHostingPages[] = {
    u"/login",
    u"/oauth2/authorize/",
    u"/social/login/facebook/",
    u"/social/complete/facebook/",
    u"/social/login/google-plus/",
    u"/social/complete/google-plus/",
};
// The relay is allowed from its root down.
constexpr const char16_t* kRelayPages[] = {u"/"};

// Touches A to Z only and depends on no locale; other characters pass unchanged.
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool sameNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// Blanks, control characters and backslashes: a browser reads these
// otherwise than a plain comparison does.
bool hasUnsafeCharacter(std::u16string_view text)
{
    for (const char16_t c : text)
        if (c <= 0x20 || c == 0x7F || c == u'\\')
            return true;
    return false;
}

// Expects a character already lowered. As '@' is not in the set, "user@host" fails here.
bool isHostCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// "HOST[:PORT]" into lower-case host and port; a bracketed IPv6 literal
// keeps its brackets. False for user information, an empty or foreign
// host and a port outside 1 to 65535.
bool parseAuthority(std::u16string_view authority, std::u16string& host, std::uint32_t& port)
{
    // One past the host's last character: for "[::1]:8443" it becomes 5, the index of the colon
    // before the port.
    std::size_t hostEnd = 0;
    if (!authority.empty() && authority[0] == u'[') {
        hostEnd = authority.find(u']');
        if (hostEnd == std::u16string_view::npos)
            return false;
        ++hostEnd;
        for (std::size_t i = 1; i + 1 < hostEnd; ++i) {
            const char16_t c = lowerAscii(authority[i]);
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u':' || c == u'.'))
                return false;
        }
    } else {
        // With "user:1@host" the host ends at "user" and the rest is read as a port, where '@'
        // fails the digit test.
        hostEnd = authority.find(u':');
        if (hostEnd == std::u16string_view::npos)
            hostEnd = authority.size();
        for (std::size_t i = 0; i < hostEnd; ++i)
            if (!isHostCharacter(lowerAscii(authority[i])))
                return false;
    }
    // The second test catches "[]", brackets with nothing between them, and still lets a
    // two-letter name through.
    if (hostEnd == 0 || (hostEnd == 2 && authority[0] == u'['))
        return false;
    host.clear();
    for (std::size_t i = 0; i < hostEnd; ++i)
        host.push_back(lowerAscii(authority[i]));
    // The https default, so "host" and "host:443" yield the same place.
    port = 443;
    if (hostEnd == authority.size())
        return true;
    // Refuses "host:" and text after a bracket that is not a port. At most five digits keep the
    // value below 100000, so the sum cannot overflow.
    if (authority[hostEnd] != u':' || hostEnd + 1 == authority.size() || authority.size() - hostEnd - 1 > 5)
        return false;
    std::uint32_t value = 0;
    for (std::size_t i = hostEnd + 1; i < authority.size(); ++i) {
        if (authority[i] < u'0' || authority[i] > u'9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(authority[i] - u'0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = value;
    return true;
}

// A "." or ".." segment, plain or percent-encoded, in the path before the
// query.
bool hasDotSegment(std::u16string_view path)
{
    const std::size_t query = path.find(u'?');
    const std::u16string_view part = path.substr(0, query);
    std::size_t start = 0;
    // The bound includes part.size() so that the empty segment after a final '/' is visited; start
    // then passes the end and the loop stops.
    while (start <= part.size()) {
        std::size_t end = part.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = part.size();
        std::u16string segment;
        for (std::size_t i = start; i < end; ++i) {
            // Only an encoded dot is decoded, and only when it lies wholly inside the segment:
            // "%2e%2E" becomes "..", while "%2f" stays as written and splits nothing.
            if (part[i] == u'%' && i + 2 < end && part[i + 1] == u'2' && lowerAscii(part[i + 2]) == u'e') {
                segment.push_back(u'.');
                i += 2;
            } else {
                segment.push_back(part[i]);
            }
        }
        if (segment == u"." || segment == u"..")
            return true;
        start = end + 1;
    }
    return false;
}

// The text after "//": its authority and its path with the query (the
// fragment dropped, "/" for none). False when the authority does not
// parse or the path holds a dot segment.
bool parseAfterScheme(std::u16string_view rest, std::u16string& host, std::uint32_t& port, std::u16string& path)
{
    const std::size_t authorityEnd = rest.find_first_of(u"/?#");
    const std::u16string_view authority = rest.substr(0, authorityEnd);
    if (!parseAuthority(authority, host, port))
        return false;
    // substr throws for a start past the end, so an address without a path needs its own case.
    std::u16string_view tail = authorityEnd == std::u16string_view::npos ? std::u16string_view{}
                                                                         : rest.substr(authorityEnd);
    tail = tail.substr(0, tail.find(u'#'));
    path.clear();
    // "host?x=1" gives "/?x=1". The path is therefore never empty and begins with '/', which the
    // prefix comparison and the path.back() call rely on.
    if (tail.empty() || tail[0] != u'/')
        path.push_back(u'/');
    path.append(tail);
    return !hasDotSegment(path);
}

// The scheme of `address` (before the first ':') when it reads as one.
std::u16string_view schemeOf(std::u16string_view address)
{
    // "host:8443" also reads as a scheme, "host", so callers must check for "://" themselves. The
    // result is a view into the address and lives no longer than its text.
    const std::size_t colon = address.find(u':');
    if (colon == std::u16string_view::npos || colon == 0)
        return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char16_t c = lowerAscii(address[i]);
        const bool letter = c >= u'a' && c <= u'z';
        if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))
            return {};
    }
    return address.substr(0, colon);
}

// Hosts are already lower case on both sides. The path is a case-sensitive prefix: "/login" takes
// in "/login?x=1" but not "/Login".
bool matchesPlace(const UploadNavigationPlace& place, const std::u16string& host, std::uint32_t port,
                  const std::u16string& path)
{
    return place.host == host && place.port == port && path.size() >= place.path.size() &&
           path.compare(0, place.path.size(), place.path) == 0;
}

// The result of each base is dropped, so a bad entry does not stop those after it. In "a;;b" the
// empty middle one is refused and both others are added; in "a; b" the blank makes the second
// fail.
void addBases(UploadNavigationList& list, const char16_t* text, const char16_t* const* pages, std::size_t count)
{
    if (!text)
        return;
    std::u16string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find(u';');
        (void)addUploadNavigationBase(list, rest.substr(0, end), pages, count);
        rest = end == std::u16string_view::npos ? std::u16string_view{} : rest.substr(end + 1);
    }
}

} // namespace

bool addUploadNavigationBase(UploadNavigationList& list, std::u16string_view base, const char16_t* const* pages,
                             std::size_t pageCount)
{
    if (base.empty() || hasUnsafeCharacter(base))
        return false;
    const std::u16string_view scheme = schemeOf(base);
    std::u16string_view rest = base;
    // Without "://" the text is taken as a bare host, so the colon in "host:8443" is not mistaken
    // for the end of a scheme.
    if (base.find(u"://") != std::u16string_view::npos) {
        if (!sameNoCase(scheme, u"https") || base.substr(scheme.size(), 3) != u"://")
            return false;
        rest = base.substr(scheme.size() + 3);
    }
    UploadNavigationPlace place;
    std::u16string path;
    // A query is refused because pages are appended to the path and would land inside it.
    if (!parseAfterScheme(rest, place.host, place.port, path) || path.find_first_of(u"?#") != std::u16string::npos)
        return false;
    if (!pages) {
        place.path = path;
        list.places.push_back(std::move(place));
        return true;
    }
    // Pages bring their own leading '/': "/app/" and "/login" join to "/app/login", and a bare "/"
    // becomes empty and gives "/login".
    if (path.back() == u'/')
        path.pop_back();
    for (std::size_t i = 0; i < pageCount; ++i) {
        UploadNavigationPlace page = place;
        page.path = path + pages[i];
        list.places.push_back(std::move(page));
    }
    return true;
}

HRESULT readUploadNavigationList(IPropertySet* settings, UploadNavigationList& out)
{
    if (!settings)
        return E_INVALIDARG;
    try {
        // Built apart and moved over at the end, so running out of memory leaves the caller's list
        // as it was.
        UploadNavigationList list;
        addBases(list, settings->GetString(kUploadWebAddressKey, nullptr), kHostingPages, std::size(kHostingPages));
        addBases(list, settings->GetString(kUploadRelayAddressKey, nullptr), kRelayPages, std::size(kRelayPages));
        addBases(list, settings->GetString(kUploadLoginAddressesKey, nullptr), nullptr, 0);
        out = std::move(list);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

bool isAllowedNavigation(std::u16string_view address, const UploadNavigationList& allowed)
{
    if (address.empty() || hasUnsafeCharacter(address))
        return false;
    // Must come before the scheme check, which this address would fail.
    if (address == kBlank)
        return true;
    const std::u16string_view scheme = schemeOf(address);
    if (scheme.empty() || address.substr(scheme.size(), 3) != u"://")
        return false;
    const std::u16string_view rest = address.substr(scheme.size() + 3);
    // The program's own page resources; the browser loads only those of
    // this program.
    if (sameNoCase(scheme, u"res"))
        return !rest.empty();
    if (!sameNoCase(scheme, u"https"))
        return false;
    // Parsing builds strings and may run out of memory; that ends in the refusal below, not in an
    // exception.
    try {
        std::u16string host, path;
        std::uint32_t port = 0;
        if (!parseAfterScheme(rest, host, port, path))
            return false;
        for (const UploadNavigationPlace& place : allowed.places)
            if (matchesPlace(place, host, port, path))
                return true;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

} // namespace vm
