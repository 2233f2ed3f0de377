// Coordinate-system database files are chosen by the user: any bytes must
// give a database or an error code.
#include "applications/coordsys/coordinate_system.h"

#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    vm::Holder<ICoordinateSystemDatabase> database;
    if (SUCCEEDED(CreateCoordinateSystemDatabase(&stream, database.put()))) {
        std::uint32_t count = 0;
        database->getEntryCount(&count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* code = nullptr;
            const char* description = nullptr;
            const char* definition = nullptr;
            database->getEntry(i, &code, &description, &definition);
        }
    }
    return 0;
}
