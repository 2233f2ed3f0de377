// Page addresses as a page or a content object writes them: classifying
// never reads past the address, and an accepted help file or page resource
// really lies under the folder or names an existing page.
#include "applications/ui/html_pages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The path with its "." segments taken out, as a file system reads it.
std::u16string withoutDots(std::u16string_view path)
{
    std::u16string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(u'/', start), path.size());
        const std::u16string_view segment = path.substr(start, end - start);
        if (segment != u".") {
            out.append(segment);
            if (end < path.size())
                out.push_back(u'/');
        }
        start = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is the address as UTF-16LE units.
    std::u16string address(size / 2, u'\0');
    for (std::size_t i = 0; i < address.size(); ++i)
        address[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const vm::PageAddressRules rules{u"/opt/vm/Veldmark", u"/opt/vm/./help/"};
    switch (vm::classifyPageAddress(address, rules)) {
    case vm::PageAddressKind::HelpFile: {
        // "." segments name the folder they stand in: "/./opt/vm/help/a" is
        // under "/opt/vm/./help/".
        const std::u16string path = withoutDots(vm::pageFilePath(address));
        if (!path.starts_with(u"/opt/vm/help/") || path.find(u"/../") != std::u16string::npos || path.ends_with(u"/.."))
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
    case vm::PageAddressKind::Call: {
        vm::PageCall call{-1, 7};
        if (!vm::pageCallOf(address, &call) || call.code < 0)
            std::abort();
        break;
    }
    default:
        break;
    }
    return 0;
}
