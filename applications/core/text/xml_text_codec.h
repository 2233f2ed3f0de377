// Text of XML files: UTF-16 in memory, UTF-8 with the markup characters
// escaped on disk.
//
// The encoder writes characters above U+FFFF as one 4-byte sequence (XML
// tools reject surrogates encoded one by one); the decoders still accept the
// two 3-byte sequences that earlier files hold for such characters, so both
// forms read back as the same surrogate pair.
#pragma once

#include "applications/core/text/text_builder.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Appends the UTF-8 of n units with "&", "<", ">" and the double quote as
// entities and every unit below 32 as a decimal character reference, so the
// text survives inside attribute values and element content alike. No
// terminator is appended. An unpaired surrogate becomes U+FFFD.
HRESULT appendXmlEscaped(TextBuilder& builder, const char16_t* text, std::uint64_t n);

// Appends the UTF-8 of n units as they are, nothing escaped (for texts that
// are escaped later, or never go into markup). An unpaired surrogate
// becomes U+FFFD.
HRESULT appendUtf8(TextBuilder& builder, const char16_t* text, std::uint64_t n);

// Clears the builder, appends the escaped text of a zero-terminated text
// (null counts as empty) and a zero byte, and hands out the builder's bytes.
// On failure the builder holds a prefix of the encoded text.
HRESULT appendXmlEscapedUtf8(TextBuilder& builder, const char16_t* text, const char** out);

// How a decoder treats an "&" that starts no known reference.
enum class XmlReferenceMode {
    // The "&" becomes U+FFFD; the character after it is kept as text. A
    // numeric reference without ";" becomes U+FFFD and loses the character
    // after its digits.
    Replace,
    // The "&" and what follows are kept as written, so text that was never
    // escaped reads back unchanged.
    Keep,
    // No reference is decoded at all: for CDATA sections and declarations,
    // whose text is taken as it stands (UTF-8 is still decoded).
    Raw,
};

// Decodes n bytes of XML text: the entities for "&", "<", ">", the double
// quote and the apostrophe, decimal and hexadecimal character references,
// and well-formed UTF-8 (continuation bytes checked). A byte that starts no
// well-formed sequence becomes the unit of the same value, so Latin-1 text
// still loads. `out` needs room for n units (the result is never longer than
// the input); returns the number of units written. Writing may overlap the
// input as long as `out` does not start after it.
std::uint64_t decodeXmlBytes(const std::uint8_t* bytes, std::uint64_t n, char16_t* out, XmlReferenceMode mode);

// A new string holding the decoded n bytes, in place of the holder's.
// E_OUTOFMEMORY leaves the holder unchanged.
HRESULT setStringFromXmlBytes(StringHolder& holder, const std::uint8_t* bytes, std::uint64_t n, XmlReferenceMode mode);

// In place: a zero-terminated buffer whose units each hold one byte of XML
// text, as the pull reader collects it, becomes the decoded UTF-16 text.
void decodeXmlText(char16_t* buffer, XmlReferenceMode mode = XmlReferenceMode::Replace);

} // namespace vm
