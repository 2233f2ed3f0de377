// The program's HTML pages outside the browser: the addresses of its page
// resources and program files, the expansion of a page resource as a
// template, and which addresses a page browser may load. The browser in
// ui/qt asks these rules before it shows or fetches anything.
//
// A browser loads only the program's page resources, inline text (the
// address "vm:inline") and files under the program folder's "help"; web
// addresses are handed to the desktop's browser; "vm:click/ID" stands for a
// click on the element ID and "vm:call/CODE/ARGUMENT" for the page's
// external call CODE with ARGUMENT; neither is ever loaded.
//
// Threads: any; nothing here keeps state.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/templates/template_context.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

struct PageResource;

inline constexpr char16_t kBlankPageAddress[] = u"about:blank";
inline constexpr char16_t kInlinePageAddress[] = u"vm:inline";
inline constexpr char16_t kPageClickPrefix[] = u"vm:click/";
inline constexpr char16_t kPageCallPrefix[] = u"vm:call/";

// A page resource by number (up to 0xFFFF) or, when `name` is set, by name.
struct PageResourceRef {
    std::uint32_t number = 0;
    const char* name = nullptr;
};

// The resource the reference names, or null.
const PageResource* findPage(const PageResourceRef& resource);

// "res://PROGRAM/NUMBER" or "res://PROGRAM/NAME", PROGRAM the program
// file's full path. E_FAIL when the path is unknown; E_INVALIDARG for a
// number beyond 16 bits.
HRESULT resourcePageUrl(const PageResourceRef& resource, StringHolder& out);
// "file://" + the program folder + `relativePath` (a leading "./" dropped).
// E_INVALIDARG for a null path.
HRESULT programFileUrl(const char16_t* relativePath, StringHolder& out);

// Expands the resource as a page template: the variables (`count` entries
// over `record`, both may be absent) and the functions "test", "if" and
// "LoadString". `text` receives the page, `address` its resource address.
// E_FAIL for a missing resource; both outputs unchanged on failure.
HRESULT expandPageTemplate(const PageResourceRef& resource, const TemplateVariableDescriptor* variables,
                           std::uint64_t count, const void* record, StringHolder& text, StringHolder& address);

// What a browser does with an address.
enum class PageAddressKind {
    Refused, // never loaded, never opened
    Blank, // "about:blank": the empty page
    Inline, // "vm:inline": the inline text the browser holds
    Resource, // one of the program's page resources
    HelpFile, // a file under the help folder
    DesktopBrowser, // http(s): opened by the desktop's browser, never fetched
    Click, // "vm:click/ID": a click on element ID
    Call, // "vm:call/CODE/ARGUMENT": the page's external call
};

// An external call a page's anchor stands for.
struct PageCall {
    std::int32_t code = 0;
    std::uint32_t argument = 0;
};

// The folders the rules compare against, each ending with '/'.
struct PageAddressRules {
    std::u16string programFile; // the program file's full path
    std::u16string helpFolder; // the help folder (with or without "./")
};

// The rules of the running program: its file and the program folder's
// "./help/"; the failure when either is unknown.
HRESULT currentPageAddressRules(PageAddressRules& out);

// Classifies an address (schemes compared ignoring case). File addresses
// are taken literally: any "%", "\\" or ".." segment refuses them.
PageAddressKind classifyPageAddress(std::u16string_view address, const PageAddressRules& rules);
// The call of a "vm:call/CODE/ARGUMENT" address: CODE in decimal or
// "0x" hexadecimal up to 0x7FFFFFFF, ARGUMENT decimal up to 32 bits, the
// prefix compared ignoring case. False (and `out` unchanged) for any other
// address; `out` may be null.
bool pageCallOf(std::u16string_view address, PageCall* out);
// The element id of a "vm:click/ID" address, or empty.
std::u16string_view pageClickId(std::u16string_view address);
// The local path of a "file://" address (its text after "file://"), or
// empty for another address.
std::u16string_view pageFilePath(std::u16string_view address);
// The resource of a resource address the rules accept, or null.
const PageResource* pageResourceOfAddress(std::u16string_view address, const PageAddressRules& rules);

} // namespace vm
