// Expands arbitrary text as a template in the UTF-16 message flavour and
// the 8-bit page flavour, with a few variables of every type and the
// built-in functions registered.
#include "applications/core/templates/message_template.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Registers one variable for each type code from 0 to 8, and the scope stays in the context after
// the return.
void expandWith(vm::TemplateContext& context, const void* text, std::size_t length)
{
    using namespace vm;
    // The context keeps the addresses of these values and outlives this call, so they are static
    // rather than locals.
    static const std::int32_t i = -7;
    static const std::uint32_t u = 3735928559u;
    static const float f = 0.1f;
    static const double d = 2.5;
    static const std::uint8_t b = 1;
    static const TemplateDateTime when{2026, 12, 3, 16, 3, 8, 6, 0};
    // A string variable is registered by the address of its pointer, so this tests a slot that
    // exists but holds no string.
    static IString* const emptySlot = nullptr;
    if (FAILED(pushTemplateScope(&context)))
        return;
    registerTemplateVariable(&context, "i", 2, &i);
    registerTemplateVariable(&context, "u", 3, &u);
    registerTemplateVariable(&context, "f", 0, &f);
    registerTemplateVariable(&context, "d", 1, &d);
    registerTemplateVariable(&context, "b", 8, &b);
    registerTemplateVariable(&context, "w", 5, u"wide");
    registerTemplateVariable(&context, "n", 6, "narrow");
    registerTemplateVariable(&context, "z", 5, nullptr);
    registerTemplateVariable(&context, "t", 7, &when);
    registerTemplateVariable(&context, "s", 4, &emptySlot);
    // Registration stores the type code unchecked, so 42 reaches the expansion as it stands.
    registerTemplateVariable(&context, "x", 42, &i);
    registerBuiltinTemplateFunctions(&context);
    setTemplateSource(&context, text, length);
    // The result is dropped because most arbitrary texts are malformed, and a failure code is as
    // good an outcome as success.
    expandTemplate(&context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        vm::TemplateContext page(vm::TemplateFlavour::Page);
        expandWith(page, data, size);
    }
    // An odd last byte is dropped, so 5 bytes give 2 units.
    std::vector<char16_t> wide(size / 2);
    if (!wide.empty())
        std::memcpy(wide.data(), data, wide.size() * 2);
    vm::TemplateContext message(vm::TemplateFlavour::Message);
    expandWith(message, wide.data(), wide.size());
    return 0;
}
