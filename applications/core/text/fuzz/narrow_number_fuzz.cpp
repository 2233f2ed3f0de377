// Narrow numbers over arbitrary bytes: the parser answers S_OK or E_FAIL,
// always stores a value, and reads the same number as the wide reader does
// for the same characters.
#include "applications/core/text/strict_number.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    double value = std::nan("");
    const HRESULT hr = vm::parseNarrowDouble(text.c_str(), &value);
    if ((hr != S_OK && hr != E_FAIL) || std::isnan(value))
        std::abort();
    std::u16string wide;
    for (const char c : text)
        wide.push_back(char16_t(static_cast<unsigned char>(c)));
    double leading = 0.0;
    std::uint64_t used = 0;
    const HRESULT read = vm::readLeadingDouble(wide.c_str(), &leading, &used);
    if (read == S_FALSE && value != 0.0)
        std::abort();
    if (read == S_OK && (leading != value || std::signbit(leading) != std::signbit(value)))
        std::abort();
    // Nothing but blanks after the number is what S_OK means.
    if (read == S_OK) {
        bool blanksOnly = true;
        for (std::size_t i = used; i < text.size() && text[i]; ++i)
            blanksOnly = blanksOnly && (text[i] == ' ' || text[i] == '\t');
        if (blanksOnly != (hr == S_OK))
            std::abort();
    }
    return 0;
}
