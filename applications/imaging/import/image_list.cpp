/*
 * Decides whether a list line is absolute and builds the path it names, taking the list's folder
 * as prefix when it is not.
 */
#include "applications/imaging/import/image_list.h"

#include <cstdint>

namespace vm {

namespace {

std::uint64_t lengthOf(const char16_t* text)
{
    std::uint64_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

bool isAbsoluteImageListLine(const char16_t* line)
{
    if (!line || !line[0])
        return false;
    if (line[0] == u'/' || (line[0] == u'\\' && line[1] == u'\\'))
        return true;
    // Reading stops at the terminator: index 2 is looked at only when index 1 is ':'. A single
    // leading backslash is not absolute, so "\a.jpg" in "d/x.imagelist" forms "d//a.jpg".
    return line[1] == u':' && (line[2] == u'\\' || line[2] == u'/');
}

HRESULT formImageListPath(const char16_t* listPath, const char16_t* line, StringHolder& out)
{
    if (!listPath || !line)
        return E_INVALIDARG;
    std::uint64_t folder = 0;
    if (!isAbsoluteImageListLine(line)) {
        for (std::uint64_t i = 0; listPath[i]; ++i) {
            // Ends as the prefix length including the last separator: 6 for "lists/x.imagelist".
            if (listPath[i] == u'/' || listPath[i] == u'\\')
                folder = i + 1;
        }
    }
    const std::uint64_t lineLength = lengthOf(line);
    HeapString* text = nullptr;
    VM_RETURN_IF_FAILED(allocHeapString(folder + lineLength + 1, &text));
    char16_t* units = nullptr;
    std::uint64_t count = 0;
    (void)text->GetWritableBuffer(&units, &count);
    // The prefix is copied unchanged; only the line's own backslashes are converted below.
    for (std::uint64_t i = 0; i < folder; ++i)
        units[i] = listPath[i];
    for (std::uint64_t i = 0; i < lineLength; ++i)
        units[folder + i] = line[i] == u'\\' ? u'/' : line[i];
    units[folder + lineLength] = 0;
    out = StringHolder::adopt(text);
    return S_OK;
}

} // namespace vm
