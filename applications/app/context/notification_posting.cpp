/*
 * Builds notification texts on the calling thread and hands the work on the notification centre to
 * the main queue as tasks. A posting by string ids first resolves its texts, then wraps the
 * callback if the notification is to vanish after its action, and ends in the same helper as a
 * posting with ready texts. The wrapper and the centre's entry must carry the same id, since the
 * removal after a successful action finds the notification by it.
 */
#include "applications/app/context/notification_posting.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/notification_action_state.h"
#include "applications/core/localisation/localized_string.h"
#include "platform/random_guid.h"

#include <iterator>

namespace vm {

namespace {

// Runs the notification's action; once it succeeded, the notification that
// carried it is removed on the main queue. Its state is the action's: only
// the pointers set at creation are read, so the panel may ask from any
// thread while the action runs.
class NotificationActionWrapper final : public ComObject<NotificationActionWrapper, ITask, INotificationAction> {
public:
    HRESULT init(const AppServices& services, ITask* action, const GUID& id)
    {
        if (!action)
            return E_INVALIDARG;
        if (!services.queues || !services.shell)
            return E_UNEXPECTED;
        queues_ = services.queues;
        shell_ = services.shell;
        action_ = Holder<ITask>(action);
        id_ = id;
        return S_OK;
    }
    // Runs the action on the calling thread. Success codes other than S_OK, such as S_FALSE, also
    // lead to the removal, because only FAILED codes return early.
    HRESULT Invoke(std::uint32_t worker, IProgressReportCallback* sink) override
    {
        const HRESULT hr = action_->Invoke(worker, sink);
        if (FAILED(hr))
            return hr;
        // The shell and the id are captured by value, so the posted call does not depend on this
        // wrapper still being alive when the main queue reaches it.
        Holder<IAppShell> shell = shell_;
        const GUID id = id_;
        return postMainCall(*queues_.get(), [shell, id]() {
            INotificationCenter* centre = shell->notificationCenter();
            // Without a centre there is nothing to remove, which counts as success here; the task
            // from createNotificationRemovalTask answers S_FALSE in that case.
            return centre ? centre->removeNotification(id) : S_OK;
        });
    }
    // Each query is the wrapped action's own answer to it.
    bool isActionChecked() override
    {
        Holder<INotificationAction> state = wrappedState();
        // The fallback comes from a default NotificationActionAnswers, which keeps it in step with
        // askNotificationAction.
        return state ? state->isActionChecked() : NotificationActionAnswers{}.checked;
    }
    bool isActionEnabled() override
    {
        Holder<INotificationAction> state = wrappedState();
        return state ? state->isActionEnabled() : NotificationActionAnswers{}.enabled;
    }
    bool isActionRunning() override
    {
        Holder<INotificationAction> state = wrappedState();
        return state ? state->isActionRunning() : NotificationActionAnswers{}.running;
    }
    bool isActionValid() override
    {
        Holder<INotificationAction> state = wrappedState();
        return state ? state->isActionValid() : NotificationActionAnswers{}.valid;
    }

private:
    // Asks the action anew on each call and returns an empty holder when it lacks the interface,
    // so the callers need only test for null. The returned holder keeps the interface referenced
    // while its answer is read.
    Holder<INotificationAction> wrappedState()
    {
        Holder<INotificationAction> state;
        if (FAILED(action_->QueryInterface(INotificationAction::IID_, reinterpret_cast<void**>(state.put()))))
            state.reset();
        return state;
    }

    Holder<IAppQueues> queues_;
    Holder<IAppShell> shell_;
    Holder<ITask> action_;
    GUID id_{};
};

// Carries one notification to the main queue. It keeps its own strings and references because the
// caller's buffers are gone by the time Invoke runs.
class NotificationTask final : public ComObject<NotificationTask, ITask> {
public:
    HRESULT init(IAppShell* shell, std::int32_t kind, const char16_t* title, const char16_t* text, std::uint32_t flags,
                 ITask* callback, const char16_t* buttonText, const GUID& id)
    {
        shell_ = Holder<IAppShell>(shell);
        kind_ = kind;
        flags_ = flags;
        callback_ = Holder<ITask>(callback);
        id_ = id;
        VM_RETURN_IF_FAILED(setString(title_, title));
        VM_RETURN_IF_FAILED(setString(text_, text));
        // A null or empty label leaves button_ unset, so an empty string means the same as no
        // button.
        return buttonText && buttonText[0] ? setString(button_, buttonText) : S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The centre is looked up when the task runs, not when it is made, so a notification may
        // be posted before the centre exists.
        INotificationCenter* centre = shell_->notificationCenter();
        if (!centre)
            return E_FAIL;
        return centre->addNotification(kind_, title_.get(), text_.get(), flags_, callback_.get(), button_.get(), 0,
                                       id_);
    }

private:
    Holder<IAppShell> shell_;
    std::int32_t kind_ = 0;
    std::uint32_t flags_ = 0;
    StringHolder title_;
    StringHolder text_;
    Holder<ITask> callback_;
    StringHolder button_;
    GUID id_{};
};

// Both callers have checked the queues and the shell before coming here; the queues are used below
// without a further test.
HRESULT makeAndPost(const AppServices& services, std::int32_t kind, const char16_t* title, const char16_t* text,
                    std::uint32_t flags, ITask* callback, const char16_t* buttonText, const GUID& id)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, NotificationTask>(task.put(), services.shell.get(), kind, title, text,
                                                               flags, callback, buttonText, id)));
    (void)services.queues->postMainTask(task.get());
    return S_OK;
}

// The localised text of `id`, or with arguments its expanded template;
// null when there is none.
const char16_t* textOf(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments, StringHolder& out)
{
    if (count == 0) {
        char16_t buffer[1024];
        const char16_t* text = loadLocalizedStringBuffer(id, buffer, std::size(buffer), nullptr);
        // The text may lie in the local buffer, so it is copied into `out`. The returned pointer
        // belongs to `out` and is valid only as long as that holder keeps its string.
        return text && SUCCEEDED(setString(out, text)) ? stringText(out) : nullptr;
    }
    return formatMessageTemplate(id, count, arguments, out);
}

} // namespace

HRESULT postNotification(const AppServices& services, std::int32_t kind, std::uint32_t titleId, std::uint32_t textId,
                         std::uint32_t flags, ITask* callback, std::uint32_t buttonTextId, const GUID& id,
                         std::uint32_t argumentCount, const MessageArgument* arguments)
{
    if (!services.queues || !services.shell)
        return E_UNEXPECTED;
    // Checked before anything is made: a wrapper around no callback could
    // only call through null when the user presses the button.
    if ((flags & kNotifyRemoveAfterAction) && !callback)
        return E_INVALIDARG;
    StringHolder title;
    StringHolder text;
    // Title and text are expanded with the same argument list, so their templates share one
    // numbering of the arguments.
    if (!textOf(titleId, argumentCount, arguments, title) || !textOf(textId, argumentCount, arguments, text))
        return E_FAIL;
    // The label is looked up without the arguments. A label that cannot be loaded gives null and
    // so a notification without a button, not a failure. The buffer need only last until
    // makeAndPost returns, as the task copies it.
    char16_t buttonBuffer[1024];
    const char16_t* button = buttonTextId ? loadLocalizedStringBuffer(buttonTextId, buttonBuffer,
                                                                      std::size(buttonBuffer), nullptr)
                                          : nullptr;
    Holder<ITask> action(callback);
    GUID entryId = id;
    if (flags & kNotifyRemoveAfterAction) {
        // The wrapper needs an id to remove by. For an all-zero `id` a fresh one is made, and that
        // same value goes to the wrapper and to the new entry. Without the flag an all-zero id is
        // passed on unchanged.
        if (entryId == GUID_NULL)
            VM_RETURN_IF_FAILED(createRandomGuid(&entryId));
        Holder<ITask> wrapped;
        VM_RETURN_IF_FAILED(createNotificationActionWrapper(wrapped.put(), services, callback, entryId));
        // From here the button runs the wrapper, which holds its own reference to the callback.
        action = wrapped;
    }
    return makeAndPost(services, kind, stringText(title), stringText(text), flags, action.get(), button, entryId);
}

HRESULT createNotificationActionWrapper(ITask** out, const AppServices& services, ITask* action, const GUID& id)
{
    if (!out)
        return E_POINTER;
    return createObject<ITask, NotificationActionWrapper>(out, services, action, id);
}

HRESULT postNotificationText(const AppServices& services, std::int32_t kind, const char16_t* title,
                             const char16_t* text, std::uint32_t flags, ITask* callback, const char16_t* buttonText,
                             const GUID& id)
{
    if (!services.queues || !services.shell)
        return E_UNEXPECTED;
    // The callback is passed on as given, whatever the flags say; no removal wrapper is put around
    // it here.
    return makeAndPost(services, kind, title, text, flags, callback, buttonText, id);
}

HRESULT createNotificationRemovalTask(ITask** out, const AppServices& services, const GUID& id)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.shell)
        return E_UNEXPECTED;
    // Holding the shell itself lets the task outlive the `services` passed in.
    Holder<IAppShell> shell = services.shell;
    return createCallTask(out, [shell, id]() {
        INotificationCenter* centre = shell->notificationCenter();
        return centre ? centre->removeNotification(id) : S_FALSE;
    });
}

HRESULT postNotificationRemoval(const AppServices& services, const GUID& id)
{
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    // The shell is checked by this call, so its absence also gives E_UNEXPECTED. The submission's
    // own result is returned below, unlike in postNotification.
    VM_RETURN_IF_FAILED(createNotificationRemovalTask(task.put(), services, id));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
