// The texts the program shows for long operations: the job title and the
// step text of a stage code, and the user message of a result code. All
// are localised strings looked up by id.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The localised job title of `code` in `buffer` (at most `size` characters
// with the terminator), or null when the code has none. Without a buffer
// only answers whether it has one: a non-null empty text or null.
const char16_t* jobTitleText(std::uint32_t code, char16_t* buffer, std::size_t size);
// The same for the step text shown for an inner section.
const char16_t* jobShortText(std::uint32_t code, char16_t* buffer, std::size_t size);
// Whether two stage codes stand for one stage to the user: the same code,
// or two codes with the same job title.
bool sameJobStage(std::uint32_t a, std::uint32_t b);

// The string id of the user message of a result code: 0 for a code that is
// not negative, 5000 "Unknown error" for an unlisted failure.
std::uint32_t errorMessageId(HRESULT code);
// Its localised text in `buffer` (1024 characters), or null.
const char16_t* errorMessageText(HRESULT code, char16_t (&buffer)[1024]);

} // namespace vm
