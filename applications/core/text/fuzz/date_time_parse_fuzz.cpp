// Parses arbitrary UTF-16 text as a date-time and as a strict number.
#include "applications/core/text/date_time_parse.h"
#include "applications/core/text/strict_number.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char16_t> text(size / 2 + 1, 0);
    std::memcpy(text.data(), data, (size / 2) * 2);
    FILETIME t{};
    vm::parseDateTime(text.data(), &t);
    double value = 0.0;
    vm::parseDoubleStrict(text.data(), &value, size / 2);
    return 0;
}
