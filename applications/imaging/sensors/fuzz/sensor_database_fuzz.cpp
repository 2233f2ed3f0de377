// "sensorsdb.xml" can be edited by anyone: any bytes must give a database or
// an error code, and a database must answer lookups.
#include "applications/imaging/sensors/sensor_database.h"

#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    vm::Holder<vm::ISensorDatabase> database;
    if (SUCCEEDED(vm::loadSensorDatabaseFromStream(&stream, database.put())) && database) {
        float width = 0;
        std::uint32_t mode = 0;
        database->getSensorWidth(u"a", &width);
        database->getGpsMode(u"a", &mode);
        double coefficients[6];
        std::uint32_t model = 0;
        std::uint32_t prior = 0;
        for (double f : {-1.0, 0.0, 0.5, 1.0, 2.0, 100.0, 1e12}) {
            database->getLens(u"a", &f, coefficients, &model, &prior);
            database->getLens(u"ab", &f, coefficients, &model, &prior);
        }
    }
    return 0;
}
