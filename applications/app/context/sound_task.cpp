#include "applications/app/context/sound_task.h"

namespace vm {
namespace {

class SoundTask final : public ComObject<SoundTask, ITask> {
public:
    HRESULT init(ISoundPlayer* player, std::uint32_t resourceId)
    {
        player_ = player;
        resourceId_ = resourceId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        player_->play(resourceId_);
        return S_OK;
    }

private:
    ISoundPlayer* player_ = nullptr;
    std::uint32_t resourceId_ = 0;
};

} // namespace

HRESULT createSoundTask(ITask** out, ISoundPlayer* player, std::uint32_t resourceId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!player)
        return E_INVALIDARG;
    return createObject<ITask, SoundTask>(out, player, resourceId);
}

HRESULT playSoundTask(IAppQueues& queues, ISoundPlayer* player, std::uint32_t resourceId)
{
    TaskHolder task;
    VM_RETURN_IF_FAILED(createSoundTask(task.put(), player, resourceId));
    return queues.postMainTask(task.get());
}

} // namespace vm
