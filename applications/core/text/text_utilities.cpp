/*
 * Edits, copies, splits, formats and escapes UTF-16 text, with no state kept between calls. The
 * copying and formatting functions check the room in the caller's buffer before they write. The
 * two path functions return pointers into the path they were given, so the results live only as
 * long as that path; escapeHtml builds a new string.
 */
#include "applications/core/text/text_utilities.h"

#include "platform/wide_format.h"

#include <cstdarg>

namespace vm {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

char16_t raised(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // Latin-1 lower-case letters sit 32 above their capitals, except the
    // division sign and y with diaeresis, whose capital is outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    if (c == 0xFF)
        return 0x178;
    return c;
}

// Reads four units of each text without looking for a terminator, so both must have that many.
bool sameFour(const char16_t* word, const char16_t* other)
{
    for (int i = 0; i < 4; ++i)
        if (word[i] != other[i])
            return false;
    return true;
}

} // namespace

void capitalizeWords(char16_t* text)
{
    if (!text)
        return;
    std::uint64_t i = 0;
    while (text[i]) {
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        const std::uint64_t start = i;
        while (text[i] && !isBlank(text[i]))
            ++i;
        const std::uint64_t length = i - start;
        const char16_t* word = text + start;
        // The length test comes first, so sameFour sees only words of four characters. "house with
        // a garden" becomes "House with a Garden".
        if (length >= 5 || (length == 4 && !sameFour(word, u"with") && !sameFour(word, u"into")))
            text[start] = raised(text[start]);
    }
}

HRESULT copyStringToBuffer(IString* string, char16_t* buffer, std::uint64_t capacity)
{
    if (!buffer || capacity == 0)
        return E_INVALIDARG;
    const char16_t* chars = nullptr;
    std::uint64_t length = 0;
    if (string) {
        length = string->GetLength();
        std::uint64_t count = 0;
        VM_RETURN_IF_FAILED(string->GetBuffer(&chars, &count));
    }
    // Capacity is at least 1 here, so the subtraction cannot wrap, whereas length + 1 could. A
    // null string has length 0 and passes with only the terminator written.
    if (capacity - 1 < length)
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < length; ++i)
        buffer[i] = chars[i];
    buffer[length] = 0;
    return S_OK;
}

HRESULT copyTextToBuffer(std::u16string_view text, char16_t* buffer, std::uint64_t capacity)
{
    if (!buffer)
        return E_POINTER;
    // Equal sizes fail as well, because the terminator needs a place: three characters need a
    // capacity of 4.
    if (text.size() >= capacity) {
        if (capacity)
            buffer[0] = 0;
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    text.copy(buffer, text.size());
    // The view's copy writes no terminator.
    buffer[text.size()] = 0;
    return S_OK;
}

const char16_t* fileNamePart(const char16_t* path)
{
    if (!path)
        return nullptr;
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    // A path that ends in a separator gives the empty text at its end.
    return name;
}

const char16_t* fileExtensionPart(const char16_t* path)
{
    if (!path)
        return nullptr;
    const char16_t* dot = nullptr;
    const char16_t* p = path;
    for (; *p; ++p)
        if (*p == u'.')
            dot = p;
    // "x.tar.gz" gives ".gz". Without a dot, p stands on the terminator, so the result is empty
    // text and not null.
    return dot ? dot : p;
}

HRESULT formatWideBounded(char16_t* buffer, std::uint64_t sizeInBytes, const char16_t* format, ...)
{
    // Two bytes make one unit and an odd byte is dropped: 9 bytes give 4 units, three characters
    // and the terminator.
    const std::uint64_t n = sizeInBytes / 2;
    if (!buffer)
        return E_INVALIDARG;
    if (n == 0 || n > 2147483647u) {
        if (n != 0)
            buffer[0] = 0;
        return E_INVALIDARG;
    }
    va_list args;
    va_start(args, format);
    // The result is held so that va_end runs before the return, on failure too.
    const HRESULT hr = formatTextCheckedV(buffer, static_cast<std::size_t>(n), format, args);
    va_end(args);
    return hr;
}

std::u16string escapeHtml(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands written here are not escaped again; an entity
    // already in the input is.
    for (const char16_t c : text) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace vm
