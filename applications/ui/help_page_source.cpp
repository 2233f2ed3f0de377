/*
 * Serves the help view's start page, opens requested help pages and keeps the state of the help
 * search. View events enter through HelpPageSource, which forwards them to its provider; the
 * provider either opens a page or hands a finished search to HelpSearch. A page name passes
 * resolveHelpPage before the host is asked to look for, record or show it. Search text is turned
 * into entries by a small strict parser that knows just the expected tags in their fixed order.
 * The free functions at the end reach the provider through a private interface, so they also
 * accept a source of another class and answer it with an empty or error result.
 */
#include "applications/ui/help_page_source.h"

#include "applications/app/context/application_properties.h"
#include "applications/app/help/help_search_request.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/core/resources/string_resources.h"
#include "applications/ui/html_pages.h"
#include "platform/wide_text.h"

#include <new>

namespace vm {

namespace {

// Longest text one result field may hold.
constexpr std::size_t kResultFieldLimit = 64 * 1024;

std::u16string resourceString(std::uint32_t id)
{
    const char16_t* text = findStringResource(id);
    return text ? std::u16string(text) : std::u16string();
}

// Compares whole segments between slashes: "a/../b" is caught, "a..b/c" is not. The last segment
// sets start to size + 1, which ends the loop.
bool hasDotDotSegment(std::u16string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == u"..")
            return true;
        start = end + 1;
    }
    return false;
}

// The text between "<name>" and "</name>" at `at`, unescaped; false when
// the element is not there or its text is not well formed.
bool decodeEntity(std::string_view text, std::size_t& at, std::string& out)
{
    // Expects `at` on the '&' and decodes one character reference, appending it to `out` as UTF-8.
    // `at` ends up behind the ';'.
    const std::size_t end = text.find(';', at);
    // The ';' may be at most 10 characters after the '&'. The longest plain forms, "&#x10FFFF;"
    // and "&#1114111;", have it at 9.
    if (end == std::string_view::npos || end - at > 10)
        return false;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    at = end + 1;
    if (name == "amp")
        out.push_back('&');
    else if (name == "lt")
        out.push_back('<');
    else if (name == "gt")
        out.push_back('>');
    else if (name == "quot")
        out.push_back('"');
    else if (name == "apos")
        out.push_back('\'');
    else if (name.size() > 1 && name[0] == '#') {
        char32_t cp = 0;
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        for (char c : digits) {
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                return false;
            // Checking the range after each digit keeps cp from overflowing: it is at most
            // 0x10FFFF before the next multiplication. For "&#x41;" cp goes 4, then 4 * 16 + 1 =
            // 65, which is 'A'.
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
            if (cp > 0x10FFFF)
                return false;
        }
        // Zero and the UTF-16 surrogates are not characters that may stand in UTF-8 text.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        char bytes[4];
        out.append(bytes, encodeUtf8(cp, bytes));
    } else
        return false;
    return true;
}

// Reads "<name>text</name>" without attributes and moves `at` behind it. Nested tags fail, since
// the text ends at the first '<' and the closing tag has to start there. After a failure `at` may
// stand inside the element, so the caller gives up the whole list.
bool readElement(std::string_view text, std::size_t& at, std::string_view name, std::u16string& out)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    while (at < text.size() && (text[at] == '\n' || text[at] == '\r' || text[at] == ' '))
        ++at;
    if (text.substr(at, open.size()) != open)
        return false;
    at += open.size();
    std::string value;
    while (at < text.size() && text[at] != '<') {
        // Counts decoded UTF-8 bytes, so an entity counts by what it stands for.
        if (value.size() > kResultFieldLimit)
            return false;
        if (text[at] == '&') {
            if (!decodeEntity(text, at, value))
                return false;
        } else
            value.push_back(text[at++]);
    }
    if (text.substr(at, close.size()) != close)
        return false;
    at += close.size();
    out = utf8ToUtf16(value);
    return true;
}

// On a mismatch only white space has been consumed, so the caller can try another tag at the same
// place. parseHelpSearchResults relies on this to tell the end of the list from a further entry.
bool skipTag(std::string_view text, std::size_t& at, std::string_view tag)
{
    while (at < text.size() && (text[at] == '\n' || text[at] == '\r' || text[at] == ' '))
        ++at;
    if (text.substr(at, tag.size()) != tag)
        return false;
    at += tag.size();
    return true;
}

class HelpStartPageProvider final : public ComObject<HelpStartPageProvider, IHelpStartPageProvider> {
public:
    HRESULT init(HelpViewHost* host, HelpSearch* search)
    {
        if (!host)
            return E_INVALIDARG;
        host_ = host;
        search_ = search;
        return S_OK;
    }

    HRESULT activate() override { return S_OK; }
    HRESULT deactivate() override { return E_NOTIMPL; }
    HRESULT helpStartPageAddress(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder address;
        VM_RETURN_IF_FAILED(programFileUrl(kHelpStartPage, address));
        *out = address.detach();
        return S_OK;
    }
    HRESULT helpPageEvent(void* view, std::uint32_t code, void* data) override
    {
        (void)view;
        // S_OK is returned even when no search was waiting; the host is told only when the results
        // were taken.
        if (code == kAppEventHelpSearchComplete) {
            if (search_ && search_->onSearchComplete(data))
                host_->helpSearchChanged();
            return S_OK;
        }
        if (code != kAppEventOpenHelpPage)
            return S_FALSE;
        if (!data)
            return E_POINTER;
        const auto* request = static_cast<const HelpPageRequest*>(data);
        // A null page becomes an empty one, which resolveHelpPage refuses with E_ACCESSDENIED.
        return open(request->page ? request->page : u"", request->relative != 0);
    }

    // The existence check uses `file`, without any "#" or "?" part, while history and display get
    // the full `location`. A refused, missing or unrecorded page leaves location_ as it was.
    HRESULT open(std::u16string_view page, bool relative)
    {
        std::u16string location;
        std::u16string file;
        VM_RETURN_IF_FAILED(resolveHelpPage(page, relative, location, file));
        if (!host_->helpFileExists(file)) {
            (void)host_->showHelpMessage(resourceString(kStringHelpPageNotFound));
            return S_FALSE;
        }
        VM_RETURN_IF_FAILED(host_->recordHelpLocation(location));
        // Set before the page is shown, so location_ agrees with the recorded history even if
        // showHelpFile fails.
        location_ = location;
        return host_->showHelpFile(location);
    }

    const std::u16string& location() const { return location_; }

private:
    HelpViewHost* host_ = nullptr;
    HelpSearch* search_ = nullptr;
    std::u16string location_;
};

// How the helpers below reach the provider of a source.
struct IHelpPageSourceAccess : IUnknown {
    static constexpr IID IID_ = makeGuid("E1B06F3D-58C2-4A97-8D3E-6F0A9C14B752");
    virtual HelpStartPageProvider* provider() = 0;
};

class HelpPageSource final : public ComObject<HelpPageSource, IPageContent, IHelpPageSourceAccess> {
public:
    HRESULT init(HelpViewHost* host, HelpSearch* search)
    {
        Holder<IHelpStartPageProvider> provider;
        VM_RETURN_IF_FAILED(
            (createObject<IHelpStartPageProvider, HelpStartPageProvider>(provider.put(), host, search)));
        provider_ = std::move(provider);
        return S_OK;
    }

    std::uint32_t GetPageKind() override { return kPageKindAddress; }
    HRESULT GetInlineHtml(IString** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetAddress(IString** out) override { return provider_->helpStartPageAddress(out); }
    HRESULT OnAppEvent(void* view, std::uint32_t code, void* data) override
    {
        return provider_->helpPageEvent(view, code, data);
    }
    // The downcast holds because init stores nothing but a HelpStartPageProvider in provider_.
    HelpStartPageProvider* provider() override { return static_cast<HelpStartPageProvider*>(provider_.get()); }

private:
    Holder<IHelpStartPageProvider> provider_;
};

// Asks by interface instead of casting, so a source of another class gives null. The pointer
// carries no reference: the source owns the provider, and the caller has to keep the source alive
// while using it.
HelpStartPageProvider* providerOf(IPageContent* source)
{
    if (!source)
        return nullptr;
    Holder<IHelpPageSourceAccess> access;
    if (FAILED(source->QueryInterface(IHelpPageSourceAccess::IID_, reinterpret_cast<void**>(access.put()))) || !access)
        return nullptr;
    return access->provider();
}

} // namespace

HRESULT resolveHelpPage(std::u16string_view page, bool relative, std::u16string& location, std::u16string& file)
{
    // Drops the first character whatever it is. "./a/b.htm#top" becomes "/a/b.htm#top" and then
    // "a/b.htm#top", with "a/b.htm" as the file.
    if (relative && !page.empty())
        page.remove_prefix(1);
    if (relative && !page.empty() && page[0] == u'/')
        page.remove_prefix(1);
    // Only one slash was dropped above, so ".//x" still starts with one here and is refused.
    if (page.empty() || page[0] == u'/')
        return E_ACCESSDENIED;
    // Covers the whole name, including the part after "#" or "?". Refusing '%' keeps an encoded
    // ".." from slipping past the segment check below, which compares plain text.
    for (char16_t c : page)
        if (c == u':' || c == u'\\' || c == u'%' || c == 0)
            return E_ACCESSDENIED;
    const std::size_t cut = page.find_first_of(u"#?");
    const std::u16string_view path = page.substr(0, cut);
    // A bare "#top" has no path and is refused.
    if (path.empty() || hasDotDotSegment(path))
        return E_ACCESSDENIED;
    try {
        location.assign(page);
        file.assign(path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT parseHelpSearchResults(std::u16string_view text, std::vector<HelpSearchResult>& out, std::size_t limit)
{
    out.clear();
    std::string bytes;
    bytes.reserve(text.size());
    // Each UTF-16 unit carries one UTF-8 byte, so "é" arrives as the two units 0xC3 and 0xA9. A
    // zero unit ends the text; a unit above 0xFF cannot be a byte.
    for (char16_t c : text) {
        if (c == 0)
            break;
        if (c > 0xFF)
            return E_INVALIDARG;
        bytes.push_back(static_cast<char>(c));
    }
    const std::string_view view(bytes);
    std::size_t at = 0;
    if (!skipTag(view, at, "<searchResult>"))
        return E_INVALIDARG;
    while (true) {
        // Anything after the closing tag is ignored. Text cut off before it matches neither tag
        // and fails below.
        if (skipTag(view, at, "</searchResult>"))
            return S_OK;
        HelpSearchResult entry;
        if (!skipTag(view, at, "<entry>") || !readElement(view, at, "file", entry.file) ||
            !readElement(view, at, "title", entry.title) || !readElement(view, at, "extract", entry.extract) ||
            !readElement(view, at, "highlight", entry.highlight) || !skipTag(view, at, "</entry>")) {
            out.clear();
            return E_INVALIDARG;
        }
        // Entries beyond the limit are still parsed, so a malformed one fails the whole list even
        // though it would not be kept.
        if (out.size() < limit)
            out.push_back(std::move(entry));
    }
}

HRESULT HelpSearch::start(const std::u16string& text)
{
    if (text.empty())
        return E_INVALIDARG;
    text_ = text;
    shownPage_ = 0;
    return post(0);
}

HRESULT HelpSearch::next()
{
    if (text_.empty())
        return E_UNEXPECTED;
    // Counts from the shown page, not the last requested one. With page 2 shown and page 3 past
    // the end, a further call asks for page 3 again.
    return post(shownPage_ + 1);
}

HRESULT HelpSearch::post(std::int32_t page)
{
    if (!poster_)
        return E_UNEXPECTED;
    // page_ and pending_ change only once the poster has accepted, so a failed post leaves no
    // search waiting for an event.
    VM_RETURN_IF_FAILED(poster_(text_, page));
    page_ = page;
    pending_ = true;
    return S_OK;
}

bool HelpSearch::onSearchComplete(const void* eventData)
{
    if (!pending_ || !eventData)
        return false;
    // One event answers the waiting search; a second one is ignored until another post.
    pending_ = false;
    const auto* event = static_cast<const HelpSearchEvent*>(eventData);
    resultCode_ = event->result;
    message_.clear();
    if (event->result == E_UNEXPECTED) {
        // Past the last page: the shown page stays the last one with results.
        results_.clear();
        message_ = resourceString(kStringNoMoreHelpResults);
        return true;
    }
    results_.clear();
    if (SUCCEEDED(event->result) && event->text) {
        const char16_t* units = stringText(event->text);
        const HRESULT parsed = parseHelpSearchResults(units ? units : u"", results_);
        // A successful search with unreadable text is reported as a failure, with the results left
        // empty.
        if (FAILED(parsed))
            resultCode_ = parsed;
    }
    // The branch for no more results returns earlier, so it does not move the page next counts
    // from.
    shownPage_ = page_;
    return true;
}

HRESULT createHelpPageSource(IPageContent** out, HelpViewHost* host, HelpSearch* search)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host)
        return E_INVALIDARG;
    return createObject<IPageContent, HelpPageSource>(out, host, search);
}

std::u16string helpPageSourceLocation(IPageContent* source)
{
    const HelpStartPageProvider* provider = providerOf(source);
    return provider ? provider->location() : std::u16string();
}

HRESULT openHelpPageFrom(IPageContent* source, std::u16string_view page, bool relative)
{
    HelpStartPageProvider* provider = providerOf(source);
    return provider ? provider->open(page, relative) : E_INVALIDARG;
}

} // namespace vm
