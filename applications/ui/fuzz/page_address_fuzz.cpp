// Page addresses as a page or a content object writes them: classifying
// never reads past the address, and an accepted help file or page resource
// really lies under the folder or names an existing page.
#include "applications/ui/html_pages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is the address as UTF-16LE units.
    std::u16string address(size / 2, u'\0');
    for (std::size_t i = 0; i < address.size(); ++i)
        address[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const vm::PageAddressRules rules{u"/opt/vm/Veldmark", u"/opt/vm/./help/"};
    switch (vm::classifyPageAddress(address, rules)) {
    case vm::PageAddressKind::HelpFile: {
        const std::u16string_view path = vm::pageFilePath(address);
        if (!path.starts_with(u"/opt/vm/") || path.find(u"/../") != std::u16string_view::npos || path.ends_with(u"/.."))
            std::abort();
        break;
    }
    case vm::PageAddressKind::Resource:
        if (!vm::pageResourceOfAddress(address, rules))
            std::abort();
        break;
    case vm::PageAddressKind::Click:
        if (vm::pageClickId(address).empty())
            std::abort();
        break;
    default:
        break;
    }
    return 0;
}
