// The help view's page source: the object the view of type 16 shows its
// start page from, and that brings the view to a requested help page.
// Pages run no scripts here, so the view opens a requested page itself:
// only files inside the help folder ("..", absolute paths and addresses
// with a scheme are refused), each page shown recorded as the help
// location (the page history's top), a missing one answered by a message.
//
// The view's search box asks the help search for pages of ten results;
// only a view with a search of its own waiting takes the results.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/ui/contextual_view.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kStringHelpPageNotFound = 7510;
inline constexpr std::uint32_t kStringNoMoreHelpResults = 7511;

// One search result as the help search writes it.
struct HelpSearchResult {
    std::u16string file;
    std::u16string title;
    std::u16string extract;
    std::u16string highlight;
    bool operator==(const HelpSearchResult&) const = default;
};

// What the view does for its page source.
class HelpViewHost {
public:
    virtual ~HelpViewHost() = default;
    // Whether `path` (relative to the help folder) is a readable file.
    virtual bool helpFileExists(const std::u16string& path) = 0;
    // Records `location` as the shown help page (the page history).
    virtual HRESULT recordHelpLocation(const std::u16string& location) = 0;
    // Shows the help page at `location` (relative to the help folder).
    virtual HRESULT showHelpFile(const std::u16string& location) = 0;
    // Shows `text` (plain text) in place of a page.
    virtual HRESULT showHelpMessage(const std::u16string& text) = 0;
    // The search results (or the search's failure) arrived.
    virtual void helpSearchChanged() = 0;
};

// The help page a request names, relative to the help folder: with
// `relative` the first character (the "." of "./tools/x.htm") and then a
// leading "/" are dropped. Refused (E_ACCESSDENIED) when empty, absolute,
// with a scheme or drive (":"), a "\\", "%" or a ".." segment. `location`
// keeps a "#" or "?" part; `file` is the path before it.
HRESULT resolveHelpPage(std::u16string_view page, bool relative, std::u16string& location, std::u16string& file);

// Parses the help search's result text (one UTF-8 byte per character).
// E_INVALIDARG for text that is not a result list (`out` then empty);
// at most `limit` entries are kept.
HRESULT parseHelpSearchResults(std::u16string_view text, std::vector<HelpSearchResult>& out, std::size_t limit = 100);

// The search behind the view's search box: pages of ten results, "Next"
// asking the following page.
class HelpSearch {
public:
    // Posts a search (text, page); its failure is the start's result.
    using Poster = std::function<HRESULT(const std::u16string& text, std::int32_t page)>;
    explicit HelpSearch(Poster poster) : poster_(std::move(poster)) {}

    // A new search from page 0. E_INVALIDARG for an empty text.
    HRESULT start(const std::u16string& text);
    // The page after the shown one; E_UNEXPECTED without a search.
    HRESULT next();
    // Takes the event's results when a search is waiting (true), else
    // leaves everything as it was (false).
    bool onSearchComplete(const void* eventData);

    bool pending() const { return pending_; }
    std::int32_t page() const { return page_; }
    const std::u16string& text() const { return text_; }
    const std::vector<HelpSearchResult>& results() const { return results_; }
    HRESULT resultCode() const { return resultCode_; }
    // "No more results." after a page beyond the results, else empty.
    const std::u16string& message() const { return message_; }

private:
    HRESULT post(std::int32_t page);

    Poster poster_;
    std::u16string text_;
    std::int32_t page_ = 0;
    std::int32_t shownPage_ = 0;
    bool pending_ = false;
    std::vector<HelpSearchResult> results_;
    HRESULT resultCode_ = S_OK;
    std::u16string message_;
};

// The provider of the help view's start page and its page requests.
struct IHelpStartPageProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("7A4C2E91-3B5D-4F60-9E18-C2D47B6A0F35");
    virtual HRESULT activate() = 0; // S_OK
    virtual HRESULT deactivate() = 0; // E_NOTIMPL
    virtual HRESULT helpStartPageAddress(IString** out) = 0;
    virtual HRESULT helpPageEvent(void* view, std::uint32_t code, void* data) = 0;
};

// The view's page source over `host` (borrowed; it outlives the source)
// and `search` (borrowed, may be null). E_POINTER for a null out,
// E_INVALIDARG without a host.
HRESULT createHelpPageSource(IPageContent** out, HelpViewHost* host, HelpSearch* search);

// The location the source's view shows ("" before any page).
std::u16string helpPageSourceLocation(IPageContent* source);

// Opens a help page from the view: a request (0x5702 data) or a result's
// file. The result of helpPageEvent: E_ACCESSDENIED for a refused page,
// S_FALSE for a missing one (its message shown), else the navigation's.
HRESULT openHelpPageFrom(IPageContent* source, std::u16string_view page, bool relative);

} // namespace vm
