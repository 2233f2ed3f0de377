/*
 * Swaps in a notice handler for the lifetime of an object and puts the old one back at the end.
 * The handler runs on the raising thread, wraps the texts in a task and submits it to the main
 * queue.
 */
#include "applications/app/context/gpu_notice_forwarding.h"

#include "applications/app/context/message_box_flags.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/main_queue.h"

namespace vm {
namespace {

// Shows one notice on the user-interface thread.
class NoticeTask final : public ComObject<NoticeTask, ITask> {
public:
    HRESULT init(UiServices* ui, const char16_t* caption, const char16_t* text)
    {
        ui_ = ui;
        VM_RETURN_IF_FAILED(setString(caption_, caption));
        return setString(text_, text);
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        (void)ui_->showMessage(stringText(caption_), stringText(text_), kMessageOk);
        return S_OK;
    }

private:
    // Not owned: it must still exist when the queued task runs, and destroying the forwarding does
    // not withdraw tasks already posted.
    UiServices* ui_ = nullptr;
    StringHolder caption_;
    StringHolder text_;
};

} // namespace

GpuNoticeForwarding::GpuNoticeForwarding(UiServices* ui)
{
    setGpuNoticeHandler(ui ? &forward : nullptr, ui, &previous_, &previousContext_);
}

// Restores unconditionally, so nested instances must end in reverse order.
GpuNoticeForwarding::~GpuNoticeForwarding() { setGpuNoticeHandler(previous_, previousContext_); }

void GpuNoticeForwarding::forward(void* ui, const char16_t* caption, const char16_t* text)
{
    Holder<ITask> task;
    if (FAILED((createObject<ITask, NoticeTask>(task.put(), static_cast<UiServices*>(ui), caption, text))))
        return;
    (void)submitToMainQueue(task.get());
}

} // namespace vm
