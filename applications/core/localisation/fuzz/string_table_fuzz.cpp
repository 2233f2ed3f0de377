// Reads arbitrary bytes as a string-table file and looks up what it holds.
#include "applications/core/localisation/string_table.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    ReadOnlyMemoryStream stream;
    setReadOnlyMemoryStreamBuffer(stream, data, size);
    Holder<IStringTable> table;
    if (FAILED(createStringTable(&stream, table.put())))
        return 0;
    table->GetTextById(0);
    table->GetText(u"title");
    Holder<IStringTable> child;
    if (SUCCEEDED(table->GetChild(u"global", child.put())))
        child->GetTextById(101);
    return 0;
}
