#include "applications/app/program/headless_program.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/batch/command_file.h"
#include "applications/app/batch/command_line_batch.h"
#include "applications/app/batch/command_line_check.h"
#include "applications/app/context/application_context.h"
#include "applications/app/crash/crash_record.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/members/job_texts.h"
#include "applications/app/members/log_file.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/program/terminal_report.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/app/settings/settings_store.h"
#include "applications/app/update/update_check.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/templates/message_template.h"
#include "platform/wide_text.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace vm {

namespace {

constexpr std::uint32_t kAppEventApplicationStarted = 0x5032;
constexpr std::uint32_t kUsingCpuCores = 7503;
constexpr const char16_t* kStartBanner = u"Veldmark 0.1.0 release";

std::atomic<bool> gSignalled{false};

extern "C" void onQuitSignal(int) { gSignalled.store(true); }

constexpr std::uint32_t kBadCommandLine = 6066;

// A message's lines joined into one, blanks folded.
std::string oneLine(const char16_t* text)
{
    std::string line;
    for (char c : utf16ToUtf8(text ? text : u"")) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank) {
            if (!line.empty() && line.back() != ' ')
                line.push_back(' ');
        } else {
            line.push_back(c);
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Messages: the whole text to the log, one line to standard error;
// questions are answered No.
class ProgramUiServices final : public UiServices {
public:
    ProgramUiServices(TerminalReport& report, ILogFile* log) : report_(report), log_(log) {}
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t* title, const char16_t* text, std::uint32_t) override
    {
        logMessage(log_, text);
        report_.printLine(oneLine(title) + ": " + oneLine(text));
        return 7; // No
    }
    // Nobody to choose: the box is shown as a message and closed.
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        logMessage(log_, box.text);
        report_.printLine(oneLine(box.title) + ": " + oneLine(box.text));
        return kChoiceBoxClosed;
    }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override { closed.store(true); }
    void quitWithoutAsking() override
    {
        failed.store(true);
        closed.store(true);
    }

    std::atomic<bool> closed{false};
    std::atomic<bool> failed{false};

    // Each line of a message as a line of the log.
    static void logMessage(ILogFile* log, const char16_t* text)
    {
        if (!log || !text)
            return;
        std::u16string_view rest(text);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(u'\n'), rest.size());
            const std::u16string line(rest.substr(0, end));
            if (line.find_first_not_of(u" \r\t") != std::u16string::npos)
                (void)log->addLogLine(line.c_str());
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }

private:
    TerminalReport& report_;
    ILogFile* log_;
};

// The program's services, with the component selection of the views
// made an undoable command.
class ProgramServices final : public StandardContextServices, public SceneService {
public:
    using StandardContextServices::StandardContextServices;
    HRESULT postSelectScene(IComponentEntry* entry) override
    {
        return context ? postSelectSceneCommand(entry, context, 1, 0, nullptr, nullptr) : S_FALSE;
    }
    ApplicationContext* context = nullptr;
};

bool namesQuit(const std::u16string& parameter) { return parameter == u"-quit" || parameter == u"/quit"; }

bool turnsOnlineCommunicationOff(const std::u16string& parameter)
{
    return parameter == u"-disableOnlineCommunication" || parameter == u"/disableOnlineCommunication";
}

void pumpUntil(ApplicationContext* context, TerminalReport& report, const std::function<bool()>& done)
{
    auto* tracker = static_cast<ProgressTracker*>(context->progressTracker());
    while (!done()) {
        (void)context->pumpApplication();
        report.refresh(tracker);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// "what (0x........)".
std::string withCode(const char* what, HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return std::string(what) + " (" + text + ")";
}

// Why a step failed, in words a user acts on: the common file-system and
// resource codes by name, else the message the step reported, else the
// program's text for the code.
std::string failureReason(HRESULT code, IProcessingStatus* status)
{
    switch (static_cast<std::uint32_t>(code)) {
    case 0x80070002u:
        return "the file does not exist";
    case 0x80070003u:
        return "the folder does not exist";
    case 0x80070005u:
        return "access is denied";
    case 0x8007000Eu:
        return "out of memory";
    case 0x80004001u:
        return "not available in this build";
    case 0x80004004u:
        return "cancelled";
    default:
        break;
    }
    Holder<IString> reported;
    if (status && status->GetErrorCode() == code && SUCCEEDED(status->GetErrorText(reported.put())) && reported)
        if (const char16_t* text = stringText(reported.get()); text && *text)
            return oneLine(text);
    char16_t buffer[1024];
    if (const char16_t* text = errorMessageText(code, buffer))
        return oneLine(text);
    return "failed";
}

std::string describeStepFailure(const ApplicationBatchHost::StepFailure& failure, IProcessingStatus* status)
{
    std::string line = "-" + utf16ToUtf8(failure.keyword);
    if (!failure.argument.empty())
        line += " '" + utf16ToUtf8(failure.argument) + "'";
    return line + ": " + withCode(failureReason(failure.code, status).c_str(), failure.code);
}

// runPostStart: the banner and core count in the log, the start
// announced, a new project.
void announceStart(ApplicationContext* context)
{
    // The version fields of the crash record (no record without a crash
    // handler).
    (void)setCrashVersion(programCrashVersion());
    (void)context->writeLogText(kStartBanner);
    const std::int32_t cores = parallelMaxThreads();
    const MessageArgument coreCount{"count", static_cast<std::uint32_t>(TemplateValueType::Int32), &cores};
    (void)context->writeLogMessage(kUsingCpuCores, 1, &coreCount);
    context->broadcastAppEvent(kAppEventApplicationStarted, nullptr);
    (void)context->startNewProject();
}

// Parses the parameters into the batch's chain and submits it: 0 when it
// runs, 1 for a bad command line, 2 when it cannot start.
int submitBatch(ApplicationBatchHost& host, const std::vector<std::u16string>& parameters, TerminalReport& report)
{
    CommandLineBatch batch(&host);
    batch.parseParameters(parameters);
    if (batch.badCommandLine())
        return 1;
    if (FAILED(batch.status())) {
        report.printLine(withCode("the command line could not be prepared", batch.status()));
        return 2;
    }
    if (const HRESULT r = batch.submitBatchCommands(); FAILED(r)) {
        report.printLine(withCode("the run could not start", r));
        return 2;
    }
    return 0;
}

// A refused command line: one line on standard error, the batch's message
// in the log.
int refuseCommandLine(TerminalReport& report, const CommandLineFault& fault)
{
    Holder<ILogFile> log;
    if (SUCCEEDED(createLogFile(log.put()))) {
        StringHolder text;
        if (SUCCEEDED(formatMessageById(text, kBadCommandLine, 0)))
            ProgramUiServices::logMessage(log.get(), stringText(text));
    }
    report.printLine(fault.message);
    return 1;
}

// "command file 'PATH': " for the refusals of command files.
std::string commandFilePrefix(const std::u16string& path) { return "command file '" + utf16ToUtf8(path) + "': "; }

// The command files named by the parameters, read and split into the
// parameters they stand for: 0, or 1 after the refusal's line (their
// messages go through the message box, here standard error and the log).
int readCommandFileParameters(const std::vector<std::u16string>& files, TerminalReport& report,
                              std::vector<std::u16string>& parameters, CommandFileReport& reading)
{
    for (const std::u16string& file : files) {
        if (!isCommandFilePath(file)) {
            report.printLine("'" + utf16ToUtf8(file) + "': " +
                             withCode("expected a command file (.vmcmd), as the first parameter is", E_INVALIDARG));
            return 1;
        }
    }
    Holder<ILogFile> log;
    (void)createLogFile(log.put());
    ProgramUiServices ui(report, log.get());
    CommandText text;
    HRESULT hr = readCommandFiles(files, text, &ui, &reading);
    if (SUCCEEDED(hr))
        hr = splitCommandText(text.data(), parameters);
    if (FAILED(hr)) {
        const std::string reason = reading.reason ? reading.reason : failureReason(hr, nullptr);
        report.printLine(commandFilePrefix(reading.failedPath) + withCode(reason.c_str(), hr));
        return 1;
    }
    return 0;
}

// The file that gave the parameter at `index`; empty when none did.
std::u16string fileOfParameter(const std::vector<std::u16string>& files, const CommandFileReport& reading,
                               std::size_t index)
{
    for (std::size_t f = 0; f < files.size() && f < reading.parameterCounts.size(); ++f) {
        if (index < reading.parameterCounts[f])
            return files[f];
        index -= reading.parameterCounts[f];
    }
    return files.empty() ? std::u16string() : files.back();
}

// Runs the submitted batch until its run closes, a termination signal
// asking it to quit; 0 when the batch's quit closed the run and nothing
// failed, 2 otherwise.
int pumpBatch(ApplicationContext* context, TerminalReport& report, ApplicationBatchHost& host, ProgramUiServices& ui,
              const std::atomic<bool>& failureShown)
{
    bool quitRequested = false;
    pumpUntil(context, report, [&] {
        if (gSignalled.load() && !quitRequested) {
            quitRequested = true;
            host.stop();
            ui.failed.store(true);
            (void)requestQuit(context, 0);
        }
        return ui.closed.load();
    });
    // The notices the tracker posted before the run closed (a failed
    // job's end among them) still reach standard error; no later step
    // runs.
    host.stop();
    (void)context->pumpApplication();
    // The batch reached its end when its quit closed the run and
    // nothing failed on the way.
    const int status = quitClosing(context) && !ui.failed.load() ? 0 : 2;
    if (status == 2 && !failureShown.load() && !report.failureShown())
        report.printLine(gSignalled.load() ? "stopped by a signal" : "a step failed (the log says which)");
    return status;
}

} // namespace

int runHeadlessProgram(const std::vector<std::u16string>& given)
{
    TerminalReport report(stderr, ::isatty(::fileno(stderr)) == 1);
    std::vector<std::u16string> parameters;
    CommandFileReport reading;
    // Command files replace the command line.
    const bool fromFiles = !given.empty() && isCommandFilePath(given[0]);
    if (fromFiles) {
        if (const int refused = readCommandFileParameters(given, report, parameters, reading))
            return refused;
    } else {
        parameters = given;
    }
    CommandLineFault fault;
    if (!checkCommandLine(parameters, &ApplicationBatchHost::runsKeyword, fault)) {
        if (fromFiles)
            fault.message = commandFilePrefix(fileOfParameter(given, reading, fault.index)) +
                            withCode(fault.message.c_str(), E_INVALIDARG);
        return refuseCommandLine(report, fault);
    }
    bool hasQuit = false;
    for (const std::u16string& p : parameters)
        hasQuit = hasQuit || namesQuit(p);
    if (!hasQuit)
        parameters.emplace_back(u"-quit");

    Holder<ILogFile> log;
    if (FAILED(createLogFile(log.put()))) {
        report.printLine("the log file cannot be made");
        return 2;
    }
    ProgramUiServices ui(report, log.get());
    ProgramServices services(&ui, static_cast<LogFile*>(log.get()));
    ApplicationContext::Options options;
    options.ui = &ui;
    options.log = static_cast<LogFile*>(log.get());
    options.services = ContextServices::of(services);
    options.quitOnError = true;
    Holder<IApplicationContext> holder;
    const HRESULT started = createApplicationContext(holder.put(), options);
    if (FAILED(started)) {
        report.printLine(withCode("start-up failed", started));
        return 2;
    }
    auto* context = static_cast<ApplicationContext*>(holder.get());
    services.attachContext(context);
    services.context = context;

    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);

    announceStart(context);
    // The post-start step: the update check, unless online communication
    // is off for this run.
    bool online = true;
    for (const std::u16string& p : parameters)
        online = online && !turnsOnlineCommunicationOff(p);
    if (online)
        (void)scheduleUpdateCheck(context);

    Holder<IAppEventListener> stageEcho;
    if (SUCCEEDED(createTerminalStageListener(stageEcho.put(), &report, context->progressTracker())))
        (void)context->addAppEventListener(stageEcho.get());

    ApplicationBatchHost host(context, &services.projectFiles());
    std::atomic<bool> failureShown{false};
    host.setFailureObserver([&](const ApplicationBatchHost::StepFailure& failure) {
        if (!failureShown.exchange(true))
            report.printLine(describeStepFailure(failure, context->progressTracker()));
        ui.failed.store(true);
        ui.closed.store(true);
    });
    int status = submitBatch(host, parameters, report);
    if (status == 0) {
        status = pumpBatch(context, report, host, ui, failureShown);
        // What the batch changed (-set, imports) is kept for later runs.
        // The value is replaced in one step, so a run killed meanwhile
        // leaves the previous one readable; a run whose batch never
        // started writes nothing. A settings folder that cannot be written
        // is told, but does not undo the batch's own result.
        const HRESULT saved = saveUserSettingsAtExit(context->userSettings(), context->userSettingsWereRead());
        if (FAILED(saved))
            report.printLine(withCode("the settings could not be saved", saved));
    }
    host.stop();
    if (stageEcho)
        (void)context->removeAppEventListener(stageEcho.get());
    (void)context->shutdownApplicationContext();
    holder.reset();
    // An installer the update check kept is opened once everything else
    // has shut down.
    (void)openPendingInstaller();
    return status;
}

} // namespace vm
