// Look-ups of user-visible texts by 16-bit string id: the translation table
// of the chosen language first, then the program's string resources, then
// the caller's default. In translator mode (the Bool setting
// "TranslatorMode") every text found is shown as "text [id]" so a
// translator can tell which id produced it; a caller's default is never
// decorated. Look-ups never fail.
//
// Texts may be handed out from the translation table itself. The table
// that served a look-up is kept alive until
// `releaseRetainedTranslationTables` (called once at shutdown), so a
// language change on another thread never leaves such a pointer dangling.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/streams/paged_byte_buffer.h"

#include <cstdint>

namespace vm {

// "text [id]" in the buffer (the buffer returned) when translator mode is
// on and the result fits both 4,095 characters and the buffer; otherwise
// the text itself.
const char16_t* decorateTranslatedText(std::uint32_t id, char16_t* buffer, std::uint64_t capacity,
                                       const char16_t* text);

// The text to show; it may point into the translation table rather than
// the buffer. Without any text: the default (possibly null), the buffer
// then holding an empty text.
const char16_t* loadLocalizedStringBuffer(std::uint32_t id, char16_t* buffer, std::uint64_t capacity,
                                          const char16_t* defaultText);

// The same into a new string object in `out` (null holder when there is
// neither text nor default); returns its text.
const char16_t* loadLocalizedString(std::uint32_t id, StringHolder& out, const char16_t* defaultText);

// A text living in the arena or in the translation table; an empty text
// when there is none or no arena block can be had.
const char16_t* loadLocalizedText(std::uint32_t id, PagedByteBuffer& arena);

// Room for `units` UTF-16 units in one arena block, at an even address;
// null when that exceeds a page (65,536 bytes with one spare byte) or no
// block can be had.
char16_t* arenaText(PagedByteBuffer& arena, std::uint64_t units);

// The localised display name of a lens model, by the low 16 bits of its
// camera model code.
const char16_t* distortionModelText(std::uint32_t modelCode, char16_t (&buffer)[1024]);

// The localised "Not Set" (string 7798) of rows whose value was never
// given; the fixed English text when neither the table nor the resources
// have it.
const char16_t* notSetText(char16_t (&buffer)[1024]);

// Whether the application's "TranslatorMode" setting is on.
bool translatorModeEnabled();

// Lets go of every translation table kept for earlier look-ups.
void releaseRetainedTranslationTables();

} // namespace vm
