#include "applications/core/text/text_builder.h"

namespace vm {

HRESULT TextBuilder::appendWideAsBytes(const char16_t* text, std::uint64_t maxCount)
{
    if (!text)
        return S_FALSE;
    std::uint64_t n = 0;
    while (n < maxCount && text[n])
        ++n;
    VM_RETURN_IF_FAILED(bytes_.reserveMore(n));
    std::uint8_t* out = bytes_.data() + bytes_.count();
    for (std::uint64_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(text[i]);
    bytes_.setCount(bytes_.count() + n);
    return S_OK;
}

} // namespace vm
