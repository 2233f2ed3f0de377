// Messages with arguments: a string resource (or its translation) expanded
// as a message template with named, typed arguments. Every entry point
// builds its own context, so any thread may call them.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/streams/paged_byte_buffer.h"
#include "applications/core/templates/template_context.h"

#include <cstdint>

namespace vm {

struct MessageArgument {
    const char* name;
    std::uint32_t type; // TemplateValueType code
    const void* value;  // storage, as TemplateValue describes it
};

// Registers "test", "if" and "LoadString" in the innermost scope of a
// context; their user data is the context itself.
HRESULT registerBuiltinTemplateFunctions(TemplateContext* context);

// The text of a message id: the translation, else the string resource,
// decorated in translator mode; null when neither exists.
const char16_t* messageTextById(std::uint32_t id, char16_t (&buffer)[1024]);

// `count` triples (const char* name, uint32_t type, const void* value)
// follow. S_OK with a new string in `out`; E_FAIL for a missing text or any
// failed expansion (`out` then unchanged).
HRESULT formatMessageById(StringHolder& out, std::uint32_t id, std::uint32_t count, ...);
// The new string's text, or null (`out` unchanged).
const char16_t* formatMessageTemplate(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments,
                                      StringHolder& out);
// The buffer, or null when the expansion fails or the result with its
// terminator exceeds the capacity.
const char16_t* formatResourceString(char16_t* buffer, std::uint64_t capacity, std::uint32_t id,
                                     std::uint32_t count, ...);
// The result in one block of the arena (at most 65,536 bytes), or null.
const char16_t* expandTemplateText(PagedByteBuffer& arena, std::uint32_t id, std::uint32_t count,
                                   const MessageArgument* arguments);

// A message template given as text rather than by id (tools, tests).
// The expansion's own failure code; `out` unchanged then.
HRESULT formatMessageText(StringHolder& out, const char16_t* templateText, std::uint32_t count,
                          const MessageArgument* arguments);

} // namespace vm

namespace vm {

struct PageResource;

// Expands an HTML page resource with a page-flavour context that the
// caller prepared (scope, variables, built-in functions) and stores the
// output as a new string in `out`. E_FAIL for a missing page.
HRESULT loadTextResource(TemplateContext* context, IString** out, const PageResource* page);

} // namespace vm
