/*
 * Turns message ids or template texts into finished strings. Each message function builds a
 * context on its stack, and expandMessage pushes a scope, registers the arguments and built-ins,
 * sets the source and expands it. The callers then copy the context's output to a string object, a
 * caller's buffer or an arena. Page resources take a different path: their context comes from the
 * caller, already prepared.
 */
#include "applications/core/templates/message_template.h"

#include "applications/core/base/memory.h"
#include "applications/core/localisation/localized_string.h"
#include "platform/wide_text.h"

#include <cstdarg>

namespace vm {

const char16_t* messageTextById(std::uint32_t id, char16_t (&buffer)[1024])
{
    return loadLocalizedStringBuffer(id, buffer, 1024, nullptr);
}

namespace {

HRESULT expandMessage(TemplateContext& context, const char16_t* text, std::uint32_t count,
                      const MessageArgument* arguments)
{
    if (!text || (count && !arguments))
        return E_INVALIDARG;
    // An early return below leaves this scope pushed; the context's destructor pops it.
    VM_RETURN_IF_FAILED(pushTemplateScope(&context));
    for (std::uint32_t i = 0; i < count; ++i) {
        // A missing name is reported as a bad argument here, before registration would answer it
        // with E_POINTER.
        if (!arguments[i].name)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(registerTemplateVariable(&context, arguments[i].name, arguments[i].type, arguments[i].value));
    }
    VM_RETURN_IF_FAILED(registerBuiltinTemplateFunctions(&context));
    setTemplateSource(&context, text, textLength(text));
    return expandTemplate(&context);
}

// The variadic triples as an argument array owned by the caller's frame
// (or the heap for long lists).
class ArgumentList {
public:
    ArgumentList(std::uint32_t count, va_list args)
    {
        // Up to 16 arguments stay inside the object; a 17th moves the whole list to the heap.
        list_ = count <= kInline ? inline_ : static_cast<MessageArgument*>(allocateBlock(saturatingBytes(count, sizeof(MessageArgument))));
        if (!list_)
            return;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each triple is read as pointer, 32-bit code, pointer, so a number is passed by its
            // address and not by value. After this loop the caller may do nothing with its va_list
            // but end it.
            list_[i].name = va_arg(args, const char*);
            list_[i].type = va_arg(args, std::uint32_t);
            list_[i].value = va_arg(args, const void*);
        }
    }
    ~ArgumentList()
    {
        if (list_ != inline_)
            freeBlock(list_);
    }
    const MessageArgument* get() const { return list_; }

private:
    static constexpr std::uint32_t kInline = 16;
    MessageArgument inline_[kInline];
    MessageArgument* list_ = nullptr;
};

HRESULT expandById(TemplateContext& context, std::uint32_t id, std::uint32_t count, const MessageArgument* arguments)
{
    // The text may lie in this buffer, so the whole expansion has to finish before this function
    // returns. Callers afterwards read the context's output and not its source.
    char16_t buffer[1024];
    const char16_t* text = messageTextById(id, buffer);
    if (!text)
        return E_FAIL;
    return expandMessage(context, text, count, arguments);
}

} // namespace

HRESULT formatMessageText(StringHolder& out, const char16_t* templateText, std::uint32_t count,
                          const MessageArgument* arguments)
{
    TemplateContext context(TemplateFlavour::Message);
    VM_RETURN_IF_FAILED(expandMessage(context, templateText, count, arguments));
    IString* result = nullptr;
    VM_RETURN_IF_FAILED(templateOutputToString(&context, &result));
    // The holder is touched after both steps have succeeded, which is what leaves it unchanged on
    // failure.
    out.attach(result);
    return S_OK;
}

const char16_t* formatMessageTemplate(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments,
                                      StringHolder& out)
{
    TemplateContext context(TemplateFlavour::Message);
    if (FAILED(expandById(context, id, count, arguments)))
        return nullptr;
    IString* result = nullptr;
    if (FAILED(templateOutputToString(&context, &result)))
        return nullptr;
    out.attach(result);
    // The returned pointer belongs to the string in `out` and is valid as long as that string
    // lives.
    return stringText(out);
}

HRESULT formatMessageById(StringHolder& out, std::uint32_t id, std::uint32_t count, ...)
{
    va_list args;
    va_start(args, count);
    ArgumentList list(count, args);
    va_end(args);
    if (!list.get())
        return E_FAIL;
    return formatMessageTemplate(id, count, list.get(), out) ? S_OK : E_FAIL;
}

const char16_t* formatResourceString(char16_t* buffer, std::uint64_t capacity, std::uint32_t id,
                                     std::uint32_t count, ...)
{
    if (!buffer)
        return nullptr;
    va_list args;
    va_start(args, count);
    ArgumentList list(count, args);
    va_end(args);
    if (!list.get())
        return nullptr;
    TemplateContext context(TemplateFlavour::Message);
    if (FAILED(expandById(context, id, count, list.get())))
        return nullptr;
    const std::uint64_t n = context.outputSize();
    // The capacity counts UTF-16 units, and one is needed for the terminator: 9 units of output
    // need a capacity of 10. The buffer is not written before this test.
    if (n >= capacity)
        return nullptr;
    context.output16.read(0, buffer, n);
    buffer[n] = 0;
    return buffer;
}

const char16_t* expandTemplateText(PagedByteBuffer& arena, std::uint32_t id, std::uint32_t count,
                                   const MessageArgument* arguments)
{
    TemplateContext context(TemplateFlavour::Message);
    if (FAILED(expandById(context, id, count, arguments)))
        return nullptr;
    const std::uint64_t n = context.outputSize();
    // The size is known before the arena is asked for space, so a failed expansion takes nothing
    // from it.
    char16_t* text = arenaText(arena, n + 1);
    if (!text)
        return nullptr;
    context.output16.read(0, text, n);
    text[n] = 0;
    return text;
}

} // namespace vm

#include "applications/core/resources/string_resources.h"

namespace vm {

HRESULT loadTextResource(TemplateContext* context, IString** out, const PageResource* page)
{
    if (!context || !out)
        return E_POINTER;
    if (!page || !page->bytes)
        return E_FAIL;
    if (context->flavour != TemplateFlavour::Page)
        return E_INVALIDARG;
    // The size is in bytes, which for this flavour's 8-bit source is also the number of
    // characters.
    setTemplateSource(context, page->bytes, page->size);
    VM_RETURN_IF_FAILED(expandTemplate(context));
    // The string is made from the context's whole output, so anything written before this call
    // would come first in it.
    return templateOutputToString(context, out);
}

} // namespace vm
