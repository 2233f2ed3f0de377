// Reads arbitrary bytes as a configured base and an address the upload
// dialog's browser meets: the base's places are made, then the address is
// judged against them and against the program's fixed places.
#include "applications/app/online/upload_navigation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    // The first byte splits the rest into the base and the address, both
    // read as UTF-16 units.
    const std::size_t split = (std::size_t(data[0]) * (size - 1) / 255) & ~std::size_t(1);
    auto units = [&](std::size_t from, std::size_t to) {
        std::u16string text((to - from) / 2, u'\0');
        if (!text.empty())
            std::memcpy(text.data(), data + from, text.size() * 2);
        return text;
    };
    const std::u16string base = units(1, 1 + split);
    const std::u16string address = units(1 + split, size);
    vm::UploadNavigationList list;
    const char16_t* pages[] = {u"/login", u"/"};
    (void)vm::addUploadNavigationBase(list, base, pages, 2);
    (void)vm::addUploadNavigationBase(list, base, nullptr, 0);
    (void)vm::isAllowedNavigation(address, list);
    (void)vm::isAllowedNavigation(base, list);
    return 0;
}
