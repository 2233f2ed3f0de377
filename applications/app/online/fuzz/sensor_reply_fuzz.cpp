// Reads arbitrary bytes as the sensor service's answer and decides what
// the query does with it, with an apply task that reads every field.
#include "applications/app/online/sensor_query.h"

#include <cstddef>
#include <cstdint>

namespace {

class ReadingApply final : public vm::ComObject<ReadingApply, vm::ISensorApplyTask> {
public:
    HRESULT applySensorReply(const vm::SensorQueryReply* reply) override
    {
        std::uint64_t sum = static_cast<std::uint32_t>(reply->format);
        for (const vm::StringHolder* text : {&reply->message, &reply->version})
            for (const char16_t* p = vm::stringText(*text); p && *p; ++p)
                sum += *p;
        return sum & 1 ? S_OK : E_FAIL;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > vm::kMaxSensorAnswerBytes)
        return 0;
    vm::Holder<vm::ISensorApplyTask> apply;
    if (FAILED((vm::createObject<vm::ISensorApplyTask, ReadingApply>(apply.put()))))
        return 0;
    const std::uint32_t models = size ? data[0] % 4 : 0;
    (void)vm::evaluateSensorQuery(S_OK, reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size), models,
                                  apply.get());
    return 0;
}
