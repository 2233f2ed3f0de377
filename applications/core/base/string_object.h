// String objects: reference-counted, immutable UTF-16 texts that carry
// every name, message, key and path across interfaces.
//
// A holder of a string is only ever changed by building a new string and
// swapping it in, so a string that has been handed out never changes and may
// be read from any thread. Three implementations:
// - HeapString owns its units, header and text in one allocation;
// - StaticString points at constant text it neither copies nor frees;
// - StringView is a stack key for lookups: it is never stored or handed on.
//
// An empty holder (null) and a string of length 0 are both "empty", but the
// equality rules keep them apart as described at `stringEquals`.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdarg>
#include <cstdint>

namespace vm {

struct IString : IUnknown {
    static constexpr IID IID_ = makeGuid("D1A4B174-5122-4A21-ABF3-0D5B12119CE9");

    // Number of UTF-16 units, without the terminator.
    virtual std::uint64_t GetLength() = 0;
    // First unit and the number of units including the terminator (a view
    // reports its length without one). A null out pointer: E_INVALIDARG.
    virtual HRESULT GetBuffer(const char16_t** chars, std::uint64_t* count) = 0;
};

using StringHolder = Holder<IString>;

class HeapString final : public ComObject<HeapString, IString> {
public:
    std::uint64_t GetLength() override { return length_ - 1; }
    HRESULT GetBuffer(const char16_t** chars, std::uint64_t* count) override;
    // Only while the string is being filled, before it is published.
    HRESULT GetWritableBuffer(char16_t** chars, std::uint64_t* count);

    static void destroy(HeapString* s);

private:
    friend HRESULT allocHeapString(std::uint64_t countWithTerminator, HeapString** out);
    explicit HeapString(std::uint64_t length) : length_(length) {}
    char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }

    std::uint64_t length_; // counts the terminator
};

class StaticString final : public ComObject<StaticString, IString> {
public:
    HRESULT init(const char16_t* text);
    std::uint64_t GetLength() override { return length_; }
    HRESULT GetBuffer(const char16_t** chars, std::uint64_t* count) override;

private:
    const char16_t* text_ = nullptr;
    std::uint64_t length_ = 0;
};

class StringView final : public IString {
public:
    StringView(const char16_t* text, std::uint64_t length) : text_(text), length_(length) {}
    explicit StringView(const char16_t* text);

    HRESULT QueryInterface(const IID& iid, void** out) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    std::uint64_t GetLength() override { return length_; }
    HRESULT GetBuffer(const char16_t** chars, std::uint64_t* count) override;

private:
    const char16_t* text_;
    std::uint64_t length_;
};

// A new HeapString of `countWithTerminator` units (unfilled) holding one
// reference for the caller. E_OUTOFMEMORY on failure or size overflow;
// E_INVALIDARG for a zero count (no room for the terminator).
HRESULT allocHeapString(std::uint64_t countWithTerminator, HeapString** out);

// Factory of a StaticString over constant text (null text gives length 0).
HRESULT createStaticString(IString** out, const char16_t* text);

// --- Operations that fill a holder; on failure the holder is unchanged. ---

// Copy of the text; null releases the holder and leaves it null.
HRESULT setString(StringHolder& holder, const char16_t* text);
// Copy of the first n units; n = 0 gives an empty string, not a null holder.
HRESULT setStringN(StringHolder& holder, const char16_t* text, std::uint64_t n);
// Each byte becomes one unit (Latin-1, no code-page conversion); null clears.
HRESULT setStringFromAnsi(StringHolder& holder, const char* text);
HRESULT setStringFromAnsiN(StringHolder& holder, const char* text, std::uint64_t n);
// Copy with only a-z raised to A-Z; null clears.
HRESULT setStringUpper(StringHolder& holder, const char16_t* text);
// held + text; null text gives E_INVALIDARG; empty holder gives a copy.
HRESULT appendString(StringHolder& holder, const char16_t* text);
// held + other's text; either may be empty.
HRESULT concatStrings(StringHolder& holder, const StringHolder& other);
// The wide printf rules of formatText (%s wide, %S 8-bit); at most 1023 characters,
// else STRSAFE_E_INSUFFICIENT_BUFFER with the holder unchanged.
HRESULT formatString(StringHolder& holder, const char16_t* format, ...);
HRESULT formatStringV(StringHolder& holder, const char16_t* format, va_list args);
// Stores a new StaticString over constant text.
HRESULT setStaticString(StringHolder& holder, const char16_t* text);

// --- Reading ---

// Characters of the held string, or null for an empty holder.
const char16_t* stringText(IString* s);
inline const char16_t* stringText(const StringHolder& h) { return stringText(h.get()); }
std::uint64_t stringLength(const StringHolder& h);

// The keyed containers' hash: sum of units shifted by 0, 3, ..., 18, 1, 4,
// ..., 19, 2, ... (32-bit wrapping). Null text hashes to 0.
std::uint32_t hashText(const char16_t* text);
// The same over units with bit 0x20 cleared (ASCII letters hash alike).
std::uint32_t hashTextNoCase(const char16_t* text);
std::uint32_t hashString(const StringHolder& h);
std::uint32_t hashStringText(const StringHolder& h);

// Held text equal to `text`, unit by unit. An empty holder equals only a
// null text; for a held string a null text counts as empty.
bool stringEquals(IString* held, const char16_t* text);
inline bool stringEquals(const StringHolder& h, const char16_t* text) { return stringEquals(h.get(), text); }
// The same, ignoring the case of ASCII letters only.
bool stringEqualsNoCase(IString* held, const char16_t* text);
inline bool stringEqualsNoCase(const StringHolder& h, const char16_t* text) { return stringEqualsNoCase(h.get(), text); }
// Equality of two holders: the second holder's text (null when empty)
// compared with the rules above.
bool holdersEqual(const StringHolder& a, const StringHolder& b);

// Reads a little-endian 32-bit count of UTF-16 units and the units from any
// stream with an ISequentialStream-shaped `Read(buffer, size, read)`.
// A count of 0 leaves the holder null. A short read gives E_FAIL and keeps
// the holder; otherwise the read's own result is returned.
template <class Stream>
HRESULT readCountedWideString(Stream* stream, StringHolder& holder);

namespace detail {
using ReadBytesFn = HRESULT (*)(void* stream, void* buffer, std::uint32_t size, std::uint32_t* read);
HRESULT readCountedWideString(void* stream, ReadBytesFn read, StringHolder& holder);
} // namespace detail

template <class Stream>
HRESULT readCountedWideString(Stream* stream, StringHolder& holder)
{
    return detail::readCountedWideString(
        stream,
        [](void* s, void* buffer, std::uint32_t size, std::uint32_t* read) -> HRESULT {
            return static_cast<Stream*>(s)->Read(buffer, size, read);
        },
        holder);
}

} // namespace vm
