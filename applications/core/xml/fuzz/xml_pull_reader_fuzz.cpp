// Walks arbitrary bytes with the pull reader, entering every element, until
// the first failure; the walk is bounded because every step consumes input.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/xml_pull_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream stream;
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    vm::Holder<vm::IXmlPullReader> reader;
    if (FAILED(vm::createXmlPullReader(reader.put(), &stream)))
        return 0;
    // Alternate entering and skipping so both paths run.
    for (std::uint32_t step = 0;; ++step) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        if (FAILED(reader->Next(&kind, &name, &value)))
            break;
        if (kind == vm::ItemStart && (step & 1) == 0)
            reader->Enter();
        if (kind == vm::ItemEnd && FAILED(reader->Leave()))
            break;
        (void)reader->GetPath();
    }
    return 0;
}
