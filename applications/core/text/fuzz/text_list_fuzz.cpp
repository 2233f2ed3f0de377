// Text lists and the line reader over arbitrary bytes: every outcome is a
// result code, and a successful list is always ended by its empty line.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/line_reader.h"
#include "applications/core/text/text_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        // The block ends the first stream's life before the second pass, which reads the same
        // bytes from their start.
        vm::ReadOnlyMemoryStream stream;
        stream.setBuffer(data, size);
        vm::WideTextBuffer buffer;
        const HRESULT hr = vm::readTextStream(buffer, &stream);
        if (SUCCEEDED(hr)) {
            const char16_t* end = buffer.wideTextBufferData() + buffer.count();
            // Tested first because the check after the walk needs two units: the empty line's
            // terminator and one more 0.
            if (buffer.count() < 2)
                std::abort();
            const char16_t* line = vm::firstTextListLine(buffer);
            while (*line)
                line = vm::nextTextListLine(line);
            // The walk must stop exactly two units before the end; with a count of 5 that is index
            // 3, with 0 at indexes 3 and 4.
            if (line + 2 != end || line[1] != 0)
                std::abort();
        }
    }
    {
        vm::ReadOnlyMemoryStream stream;
        stream.setBuffer(data, size);
        vm::LineReader reader;
        if (FAILED(reader.attach(&stream)))
            return 0;
        char16_t line[vm::LineReader::kLineCapacity];
        // An S_OK line takes at least one byte, so this bound only stops a reader that makes no
        // progress.
        for (std::size_t guard = 0; guard <= size + 1; ++guard) {
            std::uint32_t count = 0;
            const HRESULT hr = reader.readLine(line, &count);
            // Runs before the result is looked at, so it covers an over-long line too, where
            // readLine leaves count 0 and line[0] 0.
            if (count >= vm::LineReader::kLineCapacity || line[count] != 0)
                std::abort();
            if (hr != S_OK)
                break;
        }
    }
    return 0;
}
