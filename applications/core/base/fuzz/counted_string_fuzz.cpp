// Feeds arbitrary bytes to the counted-string reader and the UTF-8 decoder:
// neither may crash, hang or reserve memory the input does not justify.
#include "applications/core/base/string_object.h"
#include "platform/wide_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

struct SpanStream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    HRESULT Read(void* buffer, std::uint32_t want, std::uint32_t* read)
    {
        const std::size_t n = want < size - pos ? want : size - pos;
        std::memcpy(buffer, data + pos, n);
        pos += n;
        *read = static_cast<std::uint32_t>(n);
        return n < want ? S_FALSE : S_OK;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SpanStream stream{data, size};
    vm::StringHolder h;
    while (stream.pos < size && SUCCEEDED(vm::readCountedWideString(&stream, h))) {
        if (h)
            (void)vm::utf16ToUtf8(vm::stringText(h));
    }
    const std::u16string wide = vm::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)vm::hashText(wide.c_str());
    return 0;
}
