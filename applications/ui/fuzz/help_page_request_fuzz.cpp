// Help page requests and search result texts: resolving never accepts a
// page outside the help folder, and reading a result text ends with an
// answer, never more entries than allowed.
#include "applications/ui/help_page_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool relative = (data[0] & 1) != 0;
    std::u16string text;
    for (std::size_t i = 1; i < size; ++i)
        text.push_back(static_cast<char16_t>(data[i]));

    std::u16string location;
    std::u16string file;
    if (SUCCEEDED(vm::resolveHelpPage(text, relative, location, file))) {
        if (file.empty() || file[0] == u'/' || file.find(u':') != std::u16string::npos || file == u".." ||
            file.rfind(u"../", 0) == 0 || file.find(u"/../") != std::u16string::npos ||
            (file.size() >= 3 && file.compare(file.size() - 3, 3, u"/..") == 0))
            std::abort();
    }

    std::vector<vm::HelpSearchResult> results;
    const HRESULT hr = vm::parseHelpSearchResults(text, results, 4);
    if (results.size() > 4 || (FAILED(hr) && !results.empty()))
        std::abort();
    return 0;
}
