/*
 * Wraps the batch's setting task in a second task that turns its success into a failure when no
 * main window exists, and posts that pair to the main queue. The window question is asked when the
 * task runs, not when it is posted.
 */
#include "applications/app/batch/set_setting_posting.h"

#include "applications/app/context/application_context.h"

namespace vm {

namespace {

// The batch's setting task, then the question whether a window heard it.
class WindowSetSettingTask final : public ComObject<WindowSetSettingTask, ITask> {
public:
    HRESULT init(ApplicationContext* context, ITask* inner)
    {
        context_ = context;
        inner_.retain(inner);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t flags, IProgressReportCallback* sink) override
    {
        const HRESULT hr = inner_->Invoke(flags, sink);
        // Compares with S_OK instead of using FAILED, so the S_FALSE of a type 0 value passes
        // through and is not turned into E_FAIL by a missing window.
        if (hr != S_OK)
            return hr;
        UiServices* ui = context_ ? context_->uiServices() : nullptr;
        return ui && ui->hasMainWindow() ? S_OK : E_FAIL;
    }

private:
    friend class ComObject<WindowSetSettingTask, ITask>;
    ~WindowSetSettingTask() override = default;
    // A plain pointer that is not retained: the context has to outlive a queued task.
    ApplicationContext* context_ = nullptr;
    Holder<ITask> inner_;
};

} // namespace

HRESULT createWindowSetSettingTask(ITask** out, ApplicationContext* context, const char16_t* key,
                                   const SettingValue& value, IPropertySet* store)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITask> inner;
    VM_RETURN_IF_FAILED(createSetSettingTask(inner.put(), context, key, value, store));
    return createObject<ITask, WindowSetSettingTask>(out, context, inner.get());
}

HRESULT postSetSetting(ApplicationContext* context, const char16_t* key, const SettingValue& value, IPropertySet* store)
{
    if (!context)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createWindowSetSettingTask(task.put(), context, key, value, store));
    return context->postMainTask(task.get());
}

} // namespace vm
