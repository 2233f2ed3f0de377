#include "applications/app/jobs/common/quit_command.h"

#include "applications/app/context/application_context.h"
#include "applications/core/templates/message_template.h"

#include <atomic>

namespace vm {

namespace {

constexpr std::uint32_t kQuitTitle = 6149;
constexpr std::uint32_t kAbortProcessingQuestion = 6150;

std::atomic<std::int32_t> gQuitState{0};
std::atomic<bool> gQuitClosing{false};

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
    if (gQuitClosing.exchange(true))
        return S_FALSE;
    (void)context_->requestProcessingCancel();
    context_->uiServices()->closeMainWindow();
    return S_OK;
}

HRESULT QuitCommand::Invoke(std::uint32_t, IProgressReportCallback*)
{
    ApplicationContext* context = context_.get();
    UiServices* ui = context->uiServices();
    switch (gQuitState.load()) {
    case 4:
        if (context->isProcessingQueueBusy(false)) {
            StringHolder title;
            StringHolder text;
            (void)formatMessageById(title, kQuitTitle, 0);
            (void)formatMessageById(text, kAbortProcessingQuestion, 0);
            if (!ui->askQuestion(stringText(title), stringText(text))) {
                gQuitState = 0;
                return S_FALSE;
            }
            if (!ui->hasMainWindow())
                return closing();
            (void)context->requestProcessingCancel();
            gQuitState = 3;
            return context->postProcessingTask(this);
        }
        [[fallthrough]];
    case 2:
        // Without a main frame there is no project question to ask.
        gQuitState = 0;
        return closing();
    case 3:
        gQuitState = 2;
        return context->postMainTask(this);
    case 1:
        gQuitState = 0;
        return context->postMainTask(this);
    default:
        return closing();
    }
}

} // namespace

std::int32_t quitState() { return gQuitState.load(); }

void setQuitMode(std::int32_t mode) { gQuitState = mode == 1 ? 4 : 0; }

bool quitClosing() { return gQuitClosing.load(); }

void resetQuitForTesting()
{
    gQuitState = 0;
    gQuitClosing = false;
}

HRESULT createQuitCommand(ITask** out, ApplicationContext* context, std::int32_t mode)
{
    if (!out)
        return E_POINTER;
    const HRESULT r = createObject<ITask, QuitCommand>(out, context);
    if (SUCCEEDED(r))
        setQuitMode(mode);
    return r;
}

HRESULT requestQuit(ApplicationContext* context, std::int32_t mode)
{
    if (gQuitState.load() != 0)
        return S_FALSE;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createQuitCommand(task.put(), context, mode));
    return context->postMainTask(task.get());
}

} // namespace vm
