// The ribbon document from arbitrary bytes: reading it never crashes, and
// what it accepts keeps ids in range and lists its command elements.
#include "applications/ui/ribbon_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::RibbonLayout layout;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (FAILED(vm::parseRibbonLayout(text, layout)))
        return 0;
    for (const vm::RibbonLayoutElement* element : vm::ribbonCommandElements(layout)) {
        if (element->id == 0 || element->id > 65535 || element->name.rfind("ID_", 0) != 0)
            std::abort();
    }
    for (const vm::RibbonLayoutCategory& category : layout.categories) {
        if (category.contextSlot < -1 || category.contextSlot > 3)
            std::abort();
    }
    return 0;
}
