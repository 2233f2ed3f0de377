/*
 * Turns the installed image decoders into file-pattern lists for choosing files. The decoders are
 * first listed with their extensions and names, then a length is computed, and then the list is
 * written into a buffer of at least that length. With names the result is pairs of zero-terminated
 * texts, name then patterns; without names it is one text joined by semicolons. The length and
 * build calls that take no list each enumerate the decoders afresh.
 */
#include "applications/app/context/image_decoder_filters.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/image/imaging_helper.h"

namespace vm {

namespace {

// A text of the codec information: asked for its length (with the
// terminator) first.
template <class Get>
HRESULT codecText(Get get, std::u16string& out)
{
    out.clear();
    std::uint32_t length = 0;
    VM_RETURN_IF_FAILED(get(0, nullptr, &length));
    if (length == 0)
        return S_OK;
    out.assign(length, u'\0');
    VM_RETURN_IF_FAILED(get(length, out.data(), &length));
    // The reported length counts the terminator, so ".png" arrives as 5 characters and is cut to 4
    // here. Otherwise the zero would count as text and end up inside the filter.
    out.resize(std::u16string(out.c_str()).size());
    return S_OK;
}

std::uint32_t dotCount(const std::u16string& text)
{
    std::uint32_t dots = 0;
    for (const char16_t c : text)
        dots += c == u'.' ? 1 : 0;
    return dots;
}

// Room for one asterisk per extension: each takes at least a dot, a
// character and a comma (none after the last).
std::uint64_t asteriskRoom(std::uint64_t extensionsWithTerminator) { return (extensionsWithTerminator + 2) / 3; }

// Appends `text` at `at`; E_UNEXPECTED when the rest of the buffer is
// smaller.
HRESULT put(char16_t* buffer, std::uint32_t length, std::uint64_t& at, const std::u16string& text)
{
    // `at` is 64-bit, so the sum cannot wrap. Nothing of `text` is written unless all of it fits.
    if (at + text.size() > length)
        return E_UNEXPECTED;
    for (const char16_t c : text)
        buffer[at++] = c;
    return S_OK;
}

HRESULT putZeros(char16_t* buffer, std::uint32_t length, std::uint64_t& at, std::uint32_t count)
{
    if (at + count > length)
        return E_UNEXPECTED;
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[at++] = u'\0';
    return S_OK;
}

} // namespace

HRESULT enumerateImageDecoders(std::vector<ImageDecoderInfo>& out)
{
    out.clear();
    return answerOutOfMemory([&]() -> HRESULT {
        ImagingHelper helper;
        Holder<IEnumUnknown> decoders;
        VM_RETURN_IF_FAILED(helper.createDecoderEnumerator(decoders.put()));
        for (;;) {
            Holder<IUnknown> element;
            std::uint32_t fetched = 0;
            // Elements are fetched one at a time; any answer other than S_OK with one element ends
            // the listing.
            if (decoders->Next(1, element.put(), &fetched) != S_OK || fetched != 1)
                break;
            Holder<IWICBitmapCodecInfo> info;
            if (FAILED(element->QueryInterface(IWICBitmapCodecInfo::IID_, reinterpret_cast<void**>(info.put()))) ||
                !info)
                continue;
            ImageDecoderInfo decoder;
            IWICBitmapCodecInfo* codec = info.get();
            // A decoder without extensions is left out, because its empty pattern text would put
            // two zeros in a row and end a list with names early.
            if (FAILED(codecText([codec](std::uint32_t n, char16_t* text,
                                         std::uint32_t* actual) { return codec->GetFileExtensions(n, text, actual); },
                                 decoder.extensions)) ||
                decoder.extensions.empty())
                continue;
            // A decoder without a name is offered under its extensions: an
            // empty name would end a filter list early.
            if (FAILED(codecText([codec](std::uint32_t n, char16_t* text,
                                         std::uint32_t* actual) { return codec->GetFriendlyName(n, text, actual); },
                                 decoder.name)) ||
                decoder.name.empty())
                decoder.name = decoder.extensions;
            out.push_back(std::move(decoder));
        }
        return S_OK;
    });
}

// Puts an asterisk before each dot and turns commas into semicolons: ".jpg,.jpeg" becomes
// "*.jpg;*.jpeg", 10 characters plus 2 dots giving the 12 reserved.
std::u16string decoderPatterns(const std::u16string& extensions)
{
    std::u16string out;
    out.reserve(extensions.size() + dotCount(extensions));
    for (const char16_t c : extensions) {
        if (c == u'.')
            out.push_back(u'*');
        out.push_back(c == u',' ? u';' : c);
    }
    return out;
}

// An estimate that may exceed what is written. For the name "PNG" and ".png" it is 2 + (5 + 2) + 4
// = 13, while the build writes 12. The extra 1 per extension text pays for its closing zero or
// semicolon, and the first 2 for the final zeros.
std::uint32_t imageDecoderFilterLength(const std::vector<ImageDecoderInfo>& decoders, bool withNames)
{
    std::uint64_t sum = 2;
    for (const ImageDecoderInfo& decoder : decoders) {
        const std::uint64_t extensions = decoder.extensions.size() + 1;
        sum += extensions + asteriskRoom(extensions);
        if (withNames)
            sum += decoder.name.size() + 1;
    }
    // Capped rather than wrapped, so a huge sum never turns into a small length.
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

HRESULT buildImageDecoderFilterFrom(const std::vector<ImageDecoderInfo>& decoders, bool withNames, char16_t* buffer,
                                    std::uint32_t length)
{
    if (!buffer)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        std::uint64_t at = 0;
        for (const ImageDecoderInfo& decoder : decoders) {
            if (withNames) {
                VM_RETURN_IF_FAILED(put(buffer, length, at, decoder.name));
                VM_RETURN_IF_FAILED(putZeros(buffer, length, at, 1));
            }
            VM_RETURN_IF_FAILED(put(buffer, length, at, decoderPatterns(decoder.extensions)));
            if (withNames)
                VM_RETURN_IF_FAILED(putZeros(buffer, length, at, 1));
            else
                VM_RETURN_IF_FAILED(put(buffer, length, at, u";"));
        }
        // The joined list's last ";" closes it.
        if (!withNames && at > 0)
            buffer[at - 1] = u'\0';
        // Written for an empty list too, so the buffer needs room for at least two characters.
        // After a list with names they follow the zero that closes the last patterns.
        return putZeros(buffer, length, at, 2);
    });
}

HRESULT getImageDecoderFilterLength(bool withNames, std::uint32_t* length)
{
    if (!length)
        return E_INVALIDARG;
    std::vector<ImageDecoderInfo> decoders;
    // The length is set even when the listing fails, from whatever decoders were collected, and is
    // then at least 2.
    const HRESULT hr = enumerateImageDecoders(decoders);
    *length = imageDecoderFilterLength(decoders, withNames);
    return hr;
}

HRESULT buildImageDecoderFilter(bool withNames, char16_t* buffer, std::uint32_t length)
{
    if (!buffer)
        return E_INVALIDARG;
    std::vector<ImageDecoderInfo> decoders;
    const HRESULT listed = enumerateImageDecoders(decoders);
    const HRESULT built = buildImageDecoderFilterFrom(decoders, withNames, buffer, length);
    // The filter is built even after a failed listing, so a large enough buffer still ends up
    // terminated; the listing's failure is reported ahead of the build's.
    return FAILED(listed) ? listed : built;
}

HRESULT joinedImageDecoderPatterns(const std::vector<ImageDecoderInfo>& decoders, std::u16string& out)
{
    out.clear();
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string buffer(imageDecoderFilterLength(decoders, false), u'\0');
        VM_RETURN_IF_FAILED(
            buildImageDecoderFilterFrom(decoders, false, buffer.data(), static_cast<std::uint32_t>(buffer.size())));
        // Copying up to the first zero drops the closing zeros and any unused room.
        out.assign(buffer.c_str());
        return S_OK;
    });
}

HRESULT imageFolderPatterns(const std::vector<ImageDecoderInfo>& decoders, std::u16string& out)
{
    VM_RETURN_IF_FAILED(joinedImageDecoderPatterns(decoders, out));
    return answerOutOfMemory([&] {
        // The joined list has lost its last semicolon, so the added text starts with one: "*.png"
        // becomes "*.png;*.lsp;*.imagelist;".
        out += u";*.lsp;*.imagelist;";
        return S_OK;
    });
}

} // namespace vm
