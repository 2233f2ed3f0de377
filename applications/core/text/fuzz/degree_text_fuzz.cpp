// Degree texts over arbitrary units: the parser answers S_OK or
// E_INVALIDARG, and what it accepts formats within the formatter's room.
#include "applications/core/text/degree_text.h"
#include "applications/core/text/signed_coordinate.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char16_t> text;
    text.reserve(size + 1);
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(char16_t(data[i]));
    text.push_back(0);
    double degrees = 0;
    const HRESULT hr = vm::parseSignedCoordinate(text.data(), &degrees);
    if (hr != S_OK && hr != E_INVALIDARG)
        std::abort();
    // An angle field takes every text the plain parser takes, to the same value.
    double field = 0;
    const HRESULT fieldResult = vm::parseAngleField(text.data(), &field);
    if ((fieldResult != S_OK && fieldResult != E_INVALIDARG) ||
        (hr == S_OK && (fieldResult != S_OK || (field != degrees && !(std::isnan(field) && std::isnan(degrees))))))
        std::abort();
    if (hr == S_OK) {
        char16_t buffer[400];
        const double radians = degrees * 0.017453292519943295;
        if (vm::formatLatitudeDms(radians, 400, buffer) <= 0 || vm::formatLongitudeDms(radians, 400, buffer) <= 0) {
            if (std::isfinite(radians))
                std::abort();
        }
        char16_t tiny[4];
        if (vm::formatLatitudeDms(radians, 4, tiny) >= 0)
            std::abort();
    }
    return 0;
}
