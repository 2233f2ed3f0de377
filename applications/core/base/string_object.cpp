#include "applications/core/base/string_object.h"

#include "applications/core/base/memory.h"
#include "platform/little_endian.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vm {

// ---------------------------------------------------------------------------
// HeapString

HRESULT HeapString::GetBuffer(const char16_t** chars, std::uint64_t* count)
{
    if (!chars || !count)
        return E_INVALIDARG;
    *chars = units();
    *count = length_;
    return S_OK;
}

HRESULT HeapString::GetWritableBuffer(char16_t** chars, std::uint64_t* count)
{
    if (!chars || !count)
        return E_INVALIDARG;
    *chars = units();
    *count = length_;
    return S_OK;
}

void HeapString::destroy(HeapString* s)
{
    s->~HeapString();
    freeBlock(s);
}

HRESULT allocHeapString(std::uint64_t countWithTerminator, HeapString** out)
{
    if (!out)
        return E_POINTER;
    if (countWithTerminator == 0)
        return E_INVALIDARG;
    constexpr std::uint64_t kMaxUnits = (std::numeric_limits<std::uint64_t>::max() - sizeof(HeapString)) / 2;
    if (countWithTerminator > kMaxUnits)
        return E_OUTOFMEMORY;
    void* block = allocateBlock(sizeof(HeapString) + countWithTerminator * 2);
    if (!block)
        return E_OUTOFMEMORY;
    HeapString* s = ::new (block) HeapString(countWithTerminator);
    s->AddRef();
    *out = s;
    return S_OK;
}

namespace detail {

void publishString(StringHolder& holder, HeapString* s)
{
    IString* itf = s;
    holder.retain(itf); // the holder's reference; the old string is released
    s->Release();       // the creator's reference
}

} // namespace detail

namespace {

// Allocates a HeapString of `length` units plus terminator, lets `fill`
// write the units, terminates and publishes it.
template <class Fill>
HRESULT buildString(StringHolder& holder, std::uint64_t length, Fill&& fill)
{
    if (length == std::numeric_limits<std::uint64_t>::max())
        return E_OUTOFMEMORY;
    HeapString* s = nullptr;
    VM_RETURN_IF_FAILED(allocHeapString(length + 1, &s));
    char16_t* units = nullptr;
    std::uint64_t count = 0;
    s->GetWritableBuffer(&units, &count);
    fill(units);
    units[length] = 0;
    detail::publishString(holder, s);
    return S_OK;
}

std::uint64_t ansiLength(const char* text) { return std::strlen(text); }

} // namespace

// ---------------------------------------------------------------------------
// StaticString and StringView

HRESULT StaticString::init(const char16_t* text)
{
    text_ = text;
    length_ = textLength(text);
    return S_OK;
}

HRESULT StaticString::GetBuffer(const char16_t** chars, std::uint64_t* count)
{
    if (!chars || !count)
        return E_INVALIDARG;
    *chars = text_;
    *count = length_ + 1;
    return S_OK;
}

StringView::StringView(const char16_t* text) : text_(text), length_(textLength(text)) {}

HRESULT StringView::QueryInterface(const IID& iid, void** out)
{
    if (iid == iidOf<IString>() || iid == IID_IUnknown) {
        if (out)
            *out = static_cast<IString*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT StringView::GetBuffer(const char16_t** chars, std::uint64_t* count)
{
    if (!chars || !count)
        return E_INVALIDARG;
    *chars = text_;
    *count = length_;
    return S_OK;
}

HRESULT createStaticString(IString** out, const char16_t* text)
{
    return createObject<IString, StaticString>(out, text);
}

// ---------------------------------------------------------------------------
// Setters

HRESULT setString(StringHolder& holder, const char16_t* text)
{
    if (!text) {
        holder.reset();
        return S_OK;
    }
    return setStringN(holder, text, textLength(text));
}

HRESULT setStringN(StringHolder& holder, const char16_t* text, std::uint64_t n)
{
    if (n > 0 && !text)
        return E_INVALIDARG;
    return buildString(holder, n, [&](char16_t* units) {
        if (n > 0)
            std::memcpy(units, text, n * 2);
    });
}

HRESULT setStringFromAnsi(StringHolder& holder, const char* text)
{
    if (!text) {
        holder.reset();
        return S_OK;
    }
    return setStringFromAnsiN(holder, text, ansiLength(text));
}

HRESULT setStringFromAnsiN(StringHolder& holder, const char* text, std::uint64_t n)
{
    if (n > 0 && !text)
        return E_INVALIDARG;
    return buildString(holder, n, [&](char16_t* units) {
        for (std::uint64_t i = 0; i < n; ++i)
            units[i] = static_cast<unsigned char>(text[i]);
    });
}

HRESULT setStringUpper(StringHolder& holder, const char16_t* text)
{
    if (!text) {
        holder.reset();
        return S_OK;
    }
    const std::uint64_t n = textLength(text);
    return buildString(holder, n, [&](char16_t* units) {
        for (std::uint64_t i = 0; i < n; ++i)
            units[i] = asciiUpper(text[i]);
    });
}

namespace {

HRESULT joinTexts(StringHolder& holder, const char16_t* first, std::uint64_t firstLength,
                  const char16_t* second, std::uint64_t secondLength)
{
    if (firstLength > std::numeric_limits<std::uint64_t>::max() - secondLength)
        return E_OUTOFMEMORY;
    // The old text is read before the holder changes, so `holder` may be
    // the source of either part.
    return buildString(holder, firstLength + secondLength, [&](char16_t* units) {
        if (firstLength)
            std::memcpy(units, first, firstLength * 2);
        if (secondLength)
            std::memcpy(units + firstLength, second, secondLength * 2);
    });
}

} // namespace

HRESULT appendString(StringHolder& holder, const char16_t* text)
{
    if (!text)
        return E_INVALIDARG;
    return joinTexts(holder, stringText(holder), stringLength(holder), text, textLength(text));
}

HRESULT concatStrings(StringHolder& holder, const StringHolder& other)
{
    // Keep the other string alive even if it is the holder's own.
    const StringHolder keep(other);
    return joinTexts(holder, stringText(holder), stringLength(holder), stringText(keep), stringLength(keep));
}

HRESULT formatStringV(StringHolder& holder, const char16_t* format, va_list args)
{
    if (!format)
        return E_INVALIDARG;
    char16_t buffer[1024];
    const int n = formatTextV(buffer, 1024, format, args);
    if (n < 0)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return setStringN(holder, buffer, static_cast<std::uint64_t>(n));
}

HRESULT formatString(StringHolder& holder, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = formatStringV(holder, format, args);
    va_end(args);
    return hr;
}

HRESULT setStaticString(StringHolder& holder, const char16_t* text)
{
    IString* s = nullptr;
    VM_RETURN_IF_FAILED(createStaticString(&s, text));
    holder.attach(s);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Reading

const char16_t* stringText(IString* s)
{
    if (!s)
        return nullptr;
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (FAILED(s->GetBuffer(&chars, &count)))
        return nullptr;
    return chars;
}

std::uint64_t stringLength(const StringHolder& h) { return h ? h->GetLength() : 0; }

namespace {

template <bool FoldCase>
std::uint32_t hashUnits(const char16_t* text)
{
    if (!text)
        return 0;
    std::uint32_t sum = 0;
    std::uint32_t shift = 0;
    for (; *text; ++text) {
        std::uint32_t c = *text;
        if constexpr (FoldCase)
            c &= ~0x20u;
        sum += c << (shift % 32);
        shift = shift < 18 ? shift + 3 : shift - 17;
    }
    return sum;
}

// Compares a held string with a text: an empty holder equals only a null
// text, and for a held string a null text counts as empty.
template <class UnitEq>
bool equalsWith(IString* held, const char16_t* text, UnitEq eq)
{
    if (!held)
        return text == nullptr;
    const char16_t* a = stringText(held);
    static const char16_t empty[1] = {0};
    if (!a)
        a = empty;
    if (!text)
        text = empty;
    while (*a && eq(*a, *text)) {
        ++a;
        ++text;
    }
    return *a == 0 && *text == 0;
}

} // namespace

std::uint32_t hashText(const char16_t* text) { return hashUnits<false>(text); }
std::uint32_t hashTextNoCase(const char16_t* text) { return hashUnits<true>(text); }
std::uint32_t hashString(const StringHolder& h) { return hashText(stringText(h)); }
std::uint32_t hashStringText(const StringHolder& h) { return hashTextNoCase(stringText(h)); }

bool stringEquals(IString* held, const char16_t* text)
{
    return equalsWith(held, text, [](char16_t x, char16_t y) { return x == y; });
}

bool stringEqualsNoCase(IString* held, const char16_t* text)
{
    return equalsWith(held, text, [](char16_t x, char16_t y) { return asciiLower(x) == asciiLower(y); });
}

bool holdersEqual(const StringHolder& a, const StringHolder& b) { return stringEquals(a, stringText(b)); }

// ---------------------------------------------------------------------------
// Counted strings from streams

namespace detail {

HRESULT readCountedWideString(void* stream, ReadBytesFn read, StringHolder& holder)
{
    std::uint8_t bytes[4] = {};
    std::uint32_t got = 0;
    const HRESULT hr = read(stream, bytes, 4, &got);
    if (FAILED(hr))
        return hr;
    if (got < 4)
        return E_FAIL;
    const std::uint32_t count = loadLe32(bytes);
    if (count == 0) {
        holder.reset();
        return hr;
    }

    // The count comes from the file: a corrupt one must not reserve
    // gigabytes before a single unit has arrived. Texts up to this size are
    // read straight into the string; longer ones grow as their units arrive.
    constexpr std::uint32_t kDirectUnits = 1u << 20;
    constexpr std::uint32_t kChunkUnits = 1u << 20;

    if (count <= kDirectUnits) {
        HeapString* s = nullptr;
        VM_RETURN_IF_FAILED(allocHeapString(std::uint64_t(count) + 1, &s));
        char16_t* units = nullptr;
        std::uint64_t n = 0;
        s->GetWritableBuffer(&units, &n);
        units[count] = 0;
        got = 0;
        const HRESULT readHr = read(stream, units, count * 2, &got);
        if (FAILED(readHr) || got < count * 2) {
            s->Release();
            return FAILED(readHr) ? readHr : E_FAIL;
        }
        publishString(holder, s);
        return readHr;
    }

    char16_t* staging = nullptr;
    std::uint64_t have = 0;
    HRESULT lastHr = hr;
    while (have < count) {
        const std::uint32_t want = std::uint32_t(std::min<std::uint64_t>(kChunkUnits, count - have));
        void* grown = reallocateBlock(staging, (have + want) * 2);
        if (!grown) {
            freeBlock(staging);
            return E_OUTOFMEMORY;
        }
        staging = static_cast<char16_t*>(grown);
        got = 0;
        lastHr = read(stream, staging + have, want * 2, &got);
        if (FAILED(lastHr) || got < want * 2) {
            freeBlock(staging);
            return FAILED(lastHr) ? lastHr : E_FAIL;
        }
        have += want;
    }
    const HRESULT setHr = setStringN(holder, staging, count);
    freeBlock(staging);
    return FAILED(setHr) ? setHr : lastHr;
}

} // namespace detail

} // namespace vm
