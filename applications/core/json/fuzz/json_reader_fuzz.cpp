// The JSON readers over arbitrary bytes: both readers give the same result
// code, a value read is walked whole (every member and item looked up by
// its path), and nothing crashes, hangs or nests without a limit.
#include "applications/core/json/json_reader.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

std::uint64_t walk(vm::IJsonValue* value, std::uint32_t depth)
{
    if (depth > vm::kJsonMaxDepth + 1)
        std::abort();
    std::uint64_t visited = 1;
    if (auto* array = vm::borrowInterface<vm::IJsonArray>(value)) {
        for (std::uint64_t i = 0; i < array->GetCount(); ++i) {
            vm::IJsonValue* item = array->GetItem(i);
            if (!item)
                std::abort();
            visited += walk(item, depth + 1);
        }
        if (array->GetItem(array->GetCount()))
            std::abort();
    } else if (auto* object = vm::borrowInterface<vm::IJsonObject>(value)) {
        vm::JsonMemberCursor cursor;
        object->First(&cursor);
        std::uint64_t members = 0;
        for (; !(cursor == std::default_sentinel); ++cursor) {
            ++members;
            visited += walk(cursor->value.get(), depth + 1);
        }
        if (members != object->GetMemberCount())
            std::abort();
    }
    vm::Holder<vm::IJsonValue> self;
    if (value->Lookup(u"/", self.put()) != S_OK || self.get() != value)
        std::abort();
    return visited;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::Holder<vm::IJsonValue> fromMemory;
    vm::JsonMemoryReader memory;
    vm::initJsonMemoryReader(memory, data, size);
    const HRESULT memoryResult = vm::readJsonValue(memory, fromMemory.put());

    vm::ReadOnlyMemoryStream stream;
    stream.setBuffer(data, size);
    vm::ByteReader reader;
    vm::initByteReader(reader);
    vm::setJsonSkipSet(reader);
    vm::Holder<vm::IJsonValue> fromStream;
    HRESULT streamResult = vm::attachByteReaderStream(reader, &stream);
    if (SUCCEEDED(streamResult))
        streamResult = vm::readJsonValue(reader, fromStream.put());
    vm::releaseByteReaderStream(reader);

    // The readers differ only in how they report the end of the data.
    const bool memoryEnded = memoryResult == E_INVALIDARG;
    const bool streamEnded = streamResult == vm::kReadPastEndOfData || streamResult == E_INVALIDARG;
    if (SUCCEEDED(memoryResult) != SUCCEEDED(streamResult) || (memoryEnded && !streamEnded))
        std::abort();
    if (fromMemory && fromStream && walk(fromMemory.get(), 0) != walk(fromStream.get(), 0))
        std::abort();
    return 0;
}
