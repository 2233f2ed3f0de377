// How the text imports (flight logs, measurement files) find an image by
// the name a line gives: its whole path, its file name or its file name
// without extension, letters compared without case.
#pragma once

#include "applications/core/base/out_of_memory.h"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace vm {

// The text with its ASCII letters in upper case; other characters stay.
inline std::u16string upperAscii(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// Each image's path, file name and file name without extension, in upper
// case, to the image's index; a later image wins a name two share.
// `pathOf(i)` gives image i's path.
template <class Index, class PathOf>
HRESULT imageNameKeys(std::size_t count, PathOf&& pathOf, std::unordered_map<std::u16string, Index>& keys)
{
    return answerOutOfMemory([&] {
        for (std::size_t i = 0; i < count; ++i) {
            const std::u16string& path = pathOf(i);
            const std::size_t slash = path.find_last_of(u"\\/");
            const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
            const std::size_t dot = file.find_last_of(u'.');
            const Index index = static_cast<Index>(i);
            keys[upperAscii(path)] = index;
            keys[upperAscii(file)] = index;
            keys[upperAscii(dot == std::u16string::npos ? file : file.substr(0, dot))] = index;
        }
        return S_OK;
    });
}

} // namespace vm
