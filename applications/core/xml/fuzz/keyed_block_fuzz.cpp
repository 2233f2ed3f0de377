// Reads arbitrary bytes as a keyed block with one field of every readable
// type, a nested path and an array of records.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/keyed_block.h"

#include <cstddef>
#include <cstdint>

namespace {

// The destination for one block, with a member for each entry of kFields. The character arrays
// hold 7 characters and a terminator, as copyChars counts the terminator in the field's size.
struct Record {
    bool flag;
    std::int32_t count;
    std::uint32_t mask;
    float ratio;
    double values[4];
    vm::StringHolder token;
    vm::PropertyValue property;
    GUID id;
    std::uint32_t colour;
    std::int32_t pair[2];
    char narrow[8];
    char16_t wide[8];
    vm::StringHolder verbatim;
};

// The two text pointer types are absent because setFieldFromText refuses them. The third value is
// the element count: "d" fills four doubles from one text.
const vm::FieldDescriptor kFields[] = {
    {"b", vm::FieldBool, 1, offsetof(Record, flag)},
    {"i", vm::FieldInt32, 1, offsetof(Record, count)},
    {"u", vm::FieldUInt32, 1, offsetof(Record, mask)},
    {"f", vm::FieldFloat, 1, offsetof(Record, ratio)},
    {"d", vm::FieldDouble, 4, offsetof(Record, values)},
    {"s", vm::FieldString, 1, offsetof(Record, token)},
    {"p", vm::FieldPropertyValue, 1, offsetof(Record, property)},
    {"g", vm::FieldGuid, 1, offsetof(Record, id)},
    {"c", vm::FieldColor, 1, offsetof(Record, colour)},
    {"r", vm::FieldIntPair, 1, offsetof(Record, pair)},
    {"n", vm::FieldNarrowChars, 8, offsetof(Record, narrow)},
    {"w", vm::FieldWideChars, 8, offsetof(Record, wide)},
    {"v", vm::FieldVerbatimString, 1, offsetof(Record, verbatim)},
};
constexpr std::uint32_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream input;
    vm::setReadOnlyMemoryStreamBuffer(input, data, size);
    // Value-initialised so that fields the input does not mention start out as zero or empty.
    Record single{};
    Record list[4]{};
    Record header{};
    vm::KeyedBlockReader reader;
    // The trailing backslash is consumed together with the name, so this entry is fully matched
    // inside element A, while the next one goes on to Header.
    reader.addKeyDescriptor("A\\", &single, kFields, kFieldCount);
    reader.addKeyDescriptor("A\\Header", &header, kFields, kFieldCount);
    // Room for four records; a field value for a fifth makes the read fail with E_UNEXPECTED
    // instead of writing past the list.
    reader.addKeyArrayDescriptor("A\\L\\e", list, sizeof(Record), 4, kFields, kFieldCount);
    // The result is ignored, since failing on malformed input is an expected outcome.
    reader.readKeyedBlock(&input);
    return 0;
}
