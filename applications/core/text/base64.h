// Base-64 for binary data inside XML. The encoder's alphabet is RFC 4648's
// with ":" for value 62 and ";" for 63, which stored files use; the decoder
// takes either alphabet.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The smallest output capacity, in characters, that encodeBase64 accepts for
// `count` bytes (room for the terminator and some slack included).
std::uint64_t base64EncodedCapacity(std::uint64_t count);

// Writes the encoded text and a terminator into `out`. On entry *size is the
// capacity in characters, on return the number of characters written
// (without the terminator). A capacity below base64EncodedCapacity(count):
// E_INVALIDARG with *size set to that minimum.
HRESULT encodeBase64(const std::uint8_t* bytes, std::uint64_t count, char16_t* out, std::uint64_t* size);

// Decodes groups of four characters; "=" ends the data and only "=" may
// follow it. Any other character, or a text that ends inside a group
// without padding: E_INVALIDARG. More bytes than `capacity`: E_UNEXPECTED.
// *count is set on success. Only the low byte of each unit is looked at.
HRESULT decodeBase64(const char16_t* text, std::uint8_t* out, std::uint64_t capacity, std::uint64_t* count);

} // namespace vm
