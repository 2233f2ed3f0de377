// Feeds arbitrary bytes to the drop check as the names of dragged files:
// one name a line, UTF-8. The check and the classification of every name
// may not crash, and their answers must agree: a taken drop has one
// category that every name not a sidecar shares, and at least one name of
// it.
#include "applications/app/jobs/imports/file_drop.h"
#include "platform/wide_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Fixed image patterns, so that the run does not depend on the decoders.
constexpr char16_t kImagePatterns[] = u"*.jpg;*.JPEG;*.png;*.tif;*.lsp;*.imagelist;";
constexpr std::size_t kMaxNames = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::u16string> paths;
    std::size_t start = 0;
    while (start <= text.size() && paths.size() < kMaxNames) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        paths.push_back(vm::utf8ToUtf16(text.substr(start, end - start)));
        start = end + 1;
    }
    const std::int32_t category = vm::checkDroppedFiles(paths, kImagePatterns);
    if (category != vm::kDropNotImportable && (category < vm::kDropImages || category > vm::kDropCommandFiles))
        std::abort();
    bool named = false;
    for (const std::u16string& path : paths) {
        const std::int32_t one = vm::classifyDropPath(path, kImagePatterns);
        if (one < vm::kDropNotImportable || one > vm::kDropCommandFiles)
            std::abort();
        if (category == vm::kDropNotImportable)
            continue;
        if (one != vm::kDropSidecar && one != category)
            std::abort();
        named = named || one == category;
        const std::u16string_view extension = vm::dropExtension(path);
        if (extension.empty() || extension.front() != u'.')
            std::abort();
    }
    if (category != vm::kDropNotImportable && !named)
        std::abort();
    return 0;
}
