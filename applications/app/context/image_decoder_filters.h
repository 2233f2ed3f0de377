// The file-dialog filter texts of the image formats the program can read,
// made from the decoders of the imaging factory: one pair (the decoder's
// name, its patterns) per decoder, or one joined list of every decoder's
// patterns. The length call comes first and always answers enough room for
// the build call.
//
// A decoder gives its extensions as ".jpg,.jpeg"; a filter holds them as
// "*.jpg;*.jpeg".
//
// Any thread: each call makes and releases its own imaging factory.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct ImageDecoderInfo {
    std::u16string name;
    // As the decoder gives them: extensions with their dots, separated by
    // commas.
    std::u16string extensions;
};

// The decoders of the imaging factory in its enumeration order. A decoder
// without extensions is left out (it could be offered by no filter); one
// without a name is named by its extensions. The failure of making the
// factory or the enumeration.
HRESULT enumerateImageDecoders(std::vector<ImageDecoderInfo>& out);

// The characters `buildImageDecoderFilter` needs: per decoder the name and
// the extensions with their terminators (only the extensions without
// names) and one asterisk per extension, plus 2. E_INVALIDARG for a null
// out. Without a decoder (also when the enumeration failed, whose code is
// then answered) the length is 2.
HRESULT getImageDecoderFilterLength(bool withNames, std::uint32_t* length);
// With names: "name", 0, "patterns", 0 per decoder, then two more zeros.
// Without: the patterns of every decoder joined by ";", then three zeros
// (the first closes the list); no decoder gives two zeros. E_INVALIDARG
// for a null buffer; E_UNEXPECTED when the remaining room cannot take the
// next decoder's text.
HRESULT buildImageDecoderFilter(bool withNames, char16_t* buffer, std::uint32_t length);

// The same over a given list of decoders.
std::uint32_t imageDecoderFilterLength(const std::vector<ImageDecoderInfo>& decoders, bool withNames);
HRESULT buildImageDecoderFilterFrom(const std::vector<ImageDecoderInfo>& decoders, bool withNames, char16_t* buffer,
                                    std::uint32_t length);

// A decoder's extension list as patterns: "*" before every ".", ";" for
// every ",".
std::u16string decoderPatterns(const std::u16string& extensions);

// The joined patterns of the decoders ("*.jpg;*.jpeg;*.png"), the first
// text of the filter built without names.
HRESULT joinedImageDecoderPatterns(const std::vector<ImageDecoderInfo>& decoders, std::u16string& out);

// What a folder add scans for: the joined patterns, ";", then the point
// clouds and the image lists ("*.lsp;*.imagelist;").
HRESULT imageFolderPatterns(const std::vector<ImageDecoderInfo>& decoders, std::u16string& out);

} // namespace vm
