/*
 * Builds addresses for pages in the program's resources or in files beside it, expands page
 * templates, and sorts an address into the kind that decides its treatment. Sorting tries the
 * address forms in a fixed order and refuses what matches none. Resource addresses make a round
 * trip: one function writes the program file with a page name or number, another takes them apart
 * using a rules record filled beforehand. Click ids and file paths are views into the caller's
 * address, which must outlive them.
 */
#include "applications/ui/html_pages.h"

#include "applications/core/resources/string_resources.h"
#include "applications/core/templates/message_template.h"
#include "platform/file_system.h"

#include <cstring>
#include <new>

namespace vm {
namespace {

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != lowerAscii(prefix[i]))
            return false;
    return true;
}

// Digits only (with `hex`, after an optional "0x"), at most `limit`.
bool parseCallNumber(std::u16string_view text, bool hex, std::uint64_t limit, std::uint64_t& out)
{
    std::uint32_t base = 10;
    // Without the prefix, digits are read as decimal even when `hex` is set: "10" is 10, "0x10" is
    // 16. A bare "0x" stays decimal and fails at the x.
    if (hex && text.size() > 2 && text[0] == u'0' && lowerAscii(text[1]) == u'x') {
        base = 16;
        text.remove_prefix(2);
    }
    // Ten digits at most keep the 64-bit value from overflowing, even in hex (below 2^40), so
    // checking the limit once after the loop is enough.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (const char16_t ch : text) {
        const char16_t c = lowerAscii(ch);
        std::uint32_t digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = static_cast<std::uint32_t>(c - u'0');
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = static_cast<std::uint32_t>(c - u'a' + 10);
        else
            return false;
        value = value * base + digit;
    }
    if (value > limit)
        return false;
    out = value;
    return true;
}

// "/./" becomes "/", so "dir/./help/" and "dir/help/" compare equal.
std::u16string withoutDotSegments(std::u16string_view path)
{
    std::u16string out(path);
    // Searches from the start after each cut, since a cut can leave a new match: "/././" becomes
    // "/./" and then "/".
    for (std::size_t at = out.find(u"/./"); at != std::u16string::npos; at = out.find(u"/./"))
        out.erase(at, 2);
    return out;
}

bool hasParentSegment(std::u16string_view path)
{
    for (std::size_t at = path.find(u".."); at != std::u16string_view::npos; at = path.find(u"..", at + 1)) {
        // Only a whole segment counts: "a/../b" matches, "a..b" and "..." do not.
        const bool startsSegment = at == 0 || path[at - 1] == u'/';
        const bool endsSegment = at + 2 == path.size() || path[at + 2] == u'/';
        if (startsSegment && endsSegment)
            return true;
    }
    return false;
}

bool isHelpFile(std::u16string_view path, const PageAddressRules& rules)
{
    // Percent escapes are not decoded here and backslashes are not treated as separators, so a
    // path with either is turned down before the folder comparison.
    if (path.find_first_of(u"%\\") != std::u16string_view::npos || hasParentSegment(path))
        return false;
    const std::u16string folder = withoutDotSegments(rules.helpFolder);
    const std::u16string file = withoutDotSegments(path);
    // The trailing slash keeps "/app/helper" from matching "/app/help/", and the folder alone is
    // not a file. The comparison is case-sensitive.
    return !folder.empty() && folder.back() == u'/' && file.size() > folder.size() &&
           file.compare(0, folder.size(), folder) == 0;
}

// The part after "res://PROGRAM/", or nothing.
bool resourcePart(std::u16string_view address, const PageAddressRules& rules, std::u16string_view* part)
{
    constexpr std::u16string_view scheme = u"res://";
    if (rules.programFile.empty() || !startsWithNoCase(address, scheme))
        return false;
    std::u16string_view rest = address.substr(scheme.size());
    // The length test comes first: it demands at least one character after the slash and keeps the
    // index in the last test within the text.
    if (rest.size() <= rules.programFile.size() + 1 ||
        rest.compare(0, rules.programFile.size(), rules.programFile) != 0 || rest[rules.programFile.size()] != u'/')
        return false;
    *part = rest.substr(rules.programFile.size() + 1);
    return true;
}

} // namespace

const PageResource* findPage(const PageResourceRef& resource)
{
    return resource.name ? findPageResource(resource.name) : findPageResourceByNumber(resource.number);
}

HRESULT resourcePageUrl(const PageResourceRef& resource, StringHolder& out)
{
    // The same upper bound applies when the address is read back, so a larger number could be
    // written but not found.
    if (!resource.name && resource.number > 0xFFFF)
        return E_INVALIDARG;
    std::u16string program;
    if (FAILED(getProgramFile(program)) || program.empty())
        return E_FAIL;
    if (resource.name)
        return formatString(out, u"res://%s/%S", program.c_str(), resource.name);
    return formatString(out, u"res://%s/%u", program.c_str(), resource.number);
}

HRESULT programFileUrl(const char16_t* relativePath, StringHolder& out)
{
    if (!relativePath)
        return E_INVALIDARG;
    std::u16string folder;
    VM_RETURN_IF_FAILED(getProgramFolder(folder));
    std::u16string_view relative(relativePath);
    if (relative.starts_with(u"./"))
        relative.remove_prefix(2);
    try {
        // Folder and path are joined with nothing between them, so the folder has to end in a
        // slash.
        const std::u16string url = u"file://" + folder + std::u16string(relative);
        return setString(out, url.c_str());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT expandPageTemplate(const PageResourceRef& resource, const TemplateVariableDescriptor* variables,
                           std::uint64_t count, const void* record, StringHolder& text, StringHolder& address)
{
    const PageResource* page = findPage(resource);
    if (!page)
        return E_FAIL;
    TemplateContext context(TemplateFlavour::Page);
    TemplateScopeGuard scope(&context);
    VM_RETURN_IF_FAILED(scope.result());
    if (variables && record && count)
        VM_RETURN_IF_FAILED(registerTemplateVariables(&context, variables, count, record));
    VM_RETURN_IF_FAILED(registerBuiltinTemplateFunctions(&context));
    StringHolder expanded;
    // Variables and functions have to be registered before this call, which expands the text with
    // the context.
    VM_RETURN_IF_FAILED(loadTextResource(&context, expanded.put(), page));
    StringHolder url;
    VM_RETURN_IF_FAILED(resourcePageUrl(resource, url));
    // Assigned only after the last step that can fail, so the caller's strings stay unchanged on
    // an error.
    text = std::move(expanded);
    address = std::move(url);
    return S_OK;
}

HRESULT currentPageAddressRules(PageAddressRules& out)
{
    try {
        std::u16string program;
        VM_RETURN_IF_FAILED(getProgramFile(program));
        std::u16string folder;
        VM_RETURN_IF_FAILED(getProgramFolder(folder));
        out.programFile = std::move(program);
        out.helpFolder = folder + u"./help/";
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The first match wins. A click prefix with no id, or a call with bad numbers, does not end the
// search: it falls through to the later forms and, matching none, to Refused.
PageAddressKind classifyPageAddress(std::u16string_view address, const PageAddressRules& rules)
{
    if (startsWithNoCase(address, kBlankPageAddress) && address.size() == std::size(kBlankPageAddress) - 1)
        return PageAddressKind::Blank;
    if (startsWithNoCase(address, kInlinePageAddress) && address.size() == std::size(kInlinePageAddress) - 1)
        return PageAddressKind::Inline;
    if (!pageClickId(address).empty())
        return PageAddressKind::Click;
    if (pageCallOf(address, nullptr))
        return PageAddressKind::Call;
    if (startsWithNoCase(address, u"http://") || startsWithNoCase(address, u"https://"))
        return PageAddressKind::DesktopBrowser;
    if (pageResourceOfAddress(address, rules))
        return PageAddressKind::Resource;
    const std::u16string_view path = pageFilePath(address);
    if (!path.empty() && isHelpFile(path, rules))
        return PageAddressKind::HelpFile;
    return PageAddressKind::Refused;
}

// Reads CODE/ARGUMENT after the prefix: "0x10/5" gives code 16 and argument 5. A further slash
// fails as a non-digit. `out` may be null for a mere test, and is written only when both numbers
// parse.
bool pageCallOf(std::u16string_view address, PageCall* out)
{
    if (!startsWithNoCase(address, kPageCallPrefix))
        return false;
    const std::u16string_view rest = address.substr(std::size(kPageCallPrefix) - 1);
    const std::size_t slash = rest.find(u'/');
    if (slash == std::u16string_view::npos)
        return false;
    std::uint64_t code = 0;
    std::uint64_t argument = 0;
    if (!parseCallNumber(rest.substr(0, slash), true, 0x7FFFFFFFu, code) ||
        !parseCallNumber(rest.substr(slash + 1), false, 0xFFFFFFFFu, argument))
        return false;
    if (out)
        *out = PageCall{static_cast<std::int32_t>(code), static_cast<std::uint32_t>(argument)};
    return true;
}

std::u16string_view pageClickId(std::u16string_view address)
{
    if (!startsWithNoCase(address, kPageClickPrefix))
        return {};
    return address.substr(std::size(kPageClickPrefix) - 1);
}

std::u16string_view pageFilePath(std::u16string_view address)
{
    constexpr std::u16string_view scheme = u"file://";
    if (!startsWithNoCase(address, scheme))
        return {};
    return address.substr(scheme.size());
}

const PageResource* pageResourceOfAddress(std::u16string_view address, const PageAddressRules& rules)
{
    std::u16string_view part;
    // At most 63 characters, so the zero-filled 64-byte buffer still ends in a zero.
    if (!resourcePart(address, rules, &part) || part.size() > 63)
        return nullptr;
    bool digits = true;
    std::uint32_t number = 0;
    char name[64] = {};
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char16_t c = part[i];
        if (c < 0x21 || c > 0x7E)
            return nullptr;
        name[i] = static_cast<char>(c);
        digits = digits && c >= u'0' && c <= u'9';
        if (digits)
            number = number * 10 + static_cast<std::uint32_t>(c - u'0');
        // Checked at each digit, so the number cannot overflow: the largest value reached is 65535
        // * 10 + 9.
        if (digits && number > 0xFFFF)
            return nullptr;
    }
    // The part is never empty here, so `digits` means at least one digit: "100" is looked up by
    // number, "100a" by name.
    return digits ? findPageResourceByNumber(number) : findPageResource(name);
}

} // namespace vm
