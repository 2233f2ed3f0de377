// Delimited records over arbitrary bytes: the first bytes choose the
// column types, the rest is the text. Every record either fails or moves
// the scanner forward, so the loop ends; nothing crashes or overruns.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/text_scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Record {
    std::uint8_t byte;
    std::int32_t int32;
    std::uint32_t uint32;
    float single;
    double real;
    double angle;
    vm::StringHolder raw;
    vm::StringHolder token;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint32_t offsets[] = {
        offsetof(Record, byte),
        offsetof(Record, int32),
        offsetof(Record, uint32),
        offsetof(Record, single),
        offsetof(Record, real),
        offsetof(Record, angle),
        0,
        offsetof(Record, raw),
        offsetof(Record, token),
    };
    vm::DelimitedField fields[4];
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t type = data[i] % 9;
        fields[i] = {type, std::int32_t((data[i] >> 4) % 6), offsets[type]};
    }
    vm::ReadOnlyMemoryStream stream;
    stream.setBuffer(data + 4, size - 4);
    vm::TextScanner scanner;
    if (FAILED(scanner.initDelimited(&stream, "#;", ",\t\n")))
        std::abort();
    Record record{};
    for (std::size_t guard = 0; guard <= size; ++guard) {
        const std::uint64_t before = scanner.position();
        const HRESULT hr = scanner.readDelimitedRecord(4, fields, &record);
        if (scanner.position() > scanner.size())
            std::abort();
        if (hr != S_OK)
            break;
        if (scanner.position() == before)
            std::abort();
    }
    return 0;
}
