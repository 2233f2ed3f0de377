#include "applications/app/online/sensor_lookup_task.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"

#include <unordered_set>

namespace vm {

namespace {

// Bit 1 of an input's flags: its metadata names the camera model.
constexpr std::uint32_t kInputHasCameraModel = 0x2;

class SensorLookupTask final : public ComObject<SensorLookupTask, ITask> {
public:
    HRESULT init(const AppServices& services, ISensorApplyTask* store)
    {
        if (!services.stores || !store)
            return E_INVALIDARG;
        services_ = services;
        store_ = Holder<ISensorApplyTask>(store);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        std::u16string models;
        VM_RETURN_IF_FAILED(buildCameraModelList(services_.stores->sfmPipeline(), &models));
        return startSensorDatabaseQuery(services_, models.data(), models.size(), store_.get());
    }

private:
    friend class ComObject<SensorLookupTask, ITask>;
    ~SensorLookupTask() override = default;
    AppServices services_;
    Holder<ISensorApplyTask> store_;
};

} // namespace

HRESULT buildCameraModelList(ISfmPipeline* frontEnd, std::u16string* out)
{
    if (!frontEnd || !out)
        return E_INVALIDARG;
    out->clear();
    return answerOutOfMemory([&] {
        std::unordered_set<std::u16string> seen;
        seen.max_load_factor(4.0f);
        const std::uint32_t count = frontEnd->getInputCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISfmInput> input;
            if (FAILED(frontEnd->getInput(i, input.put())) || !input ||
                !(input->getInputFlags() & kInputHasCameraModel))
                continue;
            IImageMetadata* metadata = borrowInterface<IImageMetadata>(input.get());
            const char16_t* name = metadata ? metadata->getCameraName() : nullptr;
            if (!name || !seen.emplace(name).second)
                continue;
            out->append(name);
            out->push_back(u'\0');
        }
        out->push_back(u'\0');
        return S_OK;
    });
}

HRESULT createSensorLookupTask(ITask** out, const AppServices& services, ISensorApplyTask* store)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, SensorLookupTask>(out, services, store);
}

} // namespace vm
