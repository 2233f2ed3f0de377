#include "applications/app/jobs/common/quit_command.h"

#include "applications/app/context/application_context.h"
#include "applications/core/templates/message_template.h"

#include <atomic>

namespace vm {

namespace {

constexpr std::uint32_t kQuitTitle = 6149;
constexpr std::uint32_t kAbortProcessingQuestion = 6150;

class QuitCommand final : public ComObject<QuitCommand, ITask> {
public:
    HRESULT init(ApplicationContext* context)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

private:
    friend class ComObject<QuitCommand, ITask>;
    ~QuitCommand() override = default;
    HRESULT closing();
    Holder<ApplicationContext> context_;
};

HRESULT QuitCommand::closing()
{
    if (context_->runState().quitClosing.exchange(true))
        return S_FALSE;
    (void)context_->requestProcessingCancel();
    context_->uiServices()->closeMainWindow();
    return S_OK;
}

HRESULT QuitCommand::Invoke(std::uint32_t, IProgressReportCallback*)
{
    ApplicationContext* context = context_.get();
    UiServices* ui = context->uiServices();
    std::atomic<std::int32_t>& state = context->runState().quitState;
    switch (state.load()) {
    case 4:
        if (context->isProcessingQueueBusy(false)) {
            StringHolder title;
            StringHolder text;
            (void)formatMessageById(title, kQuitTitle, 0);
            (void)formatMessageById(text, kAbortProcessingQuestion, 0);
            if (!ui->askQuestion(stringText(title), stringText(text))) {
                state = 0;
                return S_FALSE;
            }
            if (!ui->hasMainWindow())
                return closing();
            (void)context->requestProcessingCancel();
            state = 3;
            return context->postProcessingTask(this);
        }
        [[fallthrough]];
    case 2:
        // Without a main frame there is no project question to ask.
        state = 0;
        return closing();
    case 3:
        state = 2;
        return context->postMainTask(this);
    case 1:
        state = 0;
        return context->postMainTask(this);
    default:
        return closing();
    }
}

} // namespace

std::int32_t quitState(ApplicationContext* context) { return context ? context->runState().quitState.load() : 0; }

void setQuitMode(ApplicationContext* context, std::int32_t mode)
{
    if (context)
        context->runState().quitState = mode == 1 ? 4 : 0;
}

bool quitClosing(ApplicationContext* context) { return context && context->runState().quitClosing.load(); }

void resetQuit(ApplicationContext* context)
{
    if (!context)
        return;
    context->runState().quitState = 0;
    context->runState().quitClosing = false;
}

HRESULT createQuitCommand(ITask** out, ApplicationContext* context, std::int32_t mode)
{
    if (!out)
        return E_POINTER;
    const HRESULT r = createObject<ITask, QuitCommand>(out, context);
    if (SUCCEEDED(r))
        setQuitMode(context, mode);
    return r;
}

HRESULT requestQuit(ApplicationContext* context, std::int32_t mode)
{
    if (!context)
        return E_INVALIDARG;
    if (context->runState().quitState.load() != 0)
        return S_FALSE;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createQuitCommand(task.put(), context, mode));
    return context->postMainTask(task.get());
}

} // namespace vm
