// vmwin: the window driven by a script, writing what a person sees (JSON
// dumps, screenshots). It runs the real main frame (or one gallery
// control over the context) on its own clock, answers every box and file
// dialog from the script, and never touches the user's own settings: the
// settings, machine and temporary folders all live under one folder, a
// fresh one unless --settings-dir names it.
#include "applications/app/crash/crash_record.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/scene_device.h"
#include "platform/ui/timer_host.h"
#include "tools/vmwin/gallery.h"
#include "tools/vmwin/runner.h"
#include "tools/vmwin/script.h"
#include "tools/vmwin/script_input_state.h"
#include "tools/vmwin/script_presenters.h"
#include "tools/vmwin/script_tick.h"
#include "tools/vmwin/step_words.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace vm;
using namespace vm::vmwin;

constexpr const char* kUsage =
    "vmwin: usage: vmwin [--settings-dir DIR] [--size WxH] [--gl-samples N] [--hold-shift]\n"
    "                    [--upload-size-limit BYTES] -c 'STEP; ...' | -f SCRIPT\n"
    "       vmwin --offscreen --widget NAME FILE.json [--size WxH] -c 'STEP; ...' | -f SCRIPT\n";
// An upper limit only: the wait's result is dropped, so a window not exposed in time does not end
// the run.
constexpr int kExposeWaitMs = 5000;

// A width and height of 0 mean that no size was given; parseSize sets both or neither. The script
// is optional rather than merely empty, so that an empty -c text still counts as given.
struct Options {
    std::string settingsDir;
    int width = 0;
    // The 3-D views' framebuffer samples.
    int glSamples = 4;
    int height = 0;
    // The model upload's size limit in place of the account's (0: none).
    std::uint64_t uploadSizeLimit = 0;
    std::optional<std::string> script;
    std::optional<std::string> scriptFile;
    bool offscreen = false;
    // SHIFT held while the context starts: the reset dialog opens.
    bool holdShift = false;
    std::string widget;
    std::string widgetFile;
};

// Returns the exit status, so that parseOptions can refuse an option and leave in one statement.
int usage(const char* why = nullptr)
{
    if (why)
        std::fprintf(stderr, "vmwin: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

// Splits at the first x, so 1280x800 gives 1280 and 800, each accepted from 1 to 16384. The
// outputs are written only when both parts are good.
bool parseSize(const std::string& text, int& width, int& height)
{
    const std::size_t x = text.find('x');
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (x == std::string::npos || !parseInteger(text.substr(0, x), 1, 16384, w) ||
        !parseInteger(text.substr(x + 1), 1, 16384, h))
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// 0 when the options are read, else the exit status (usage printed).
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. The text is taken as it stands, even if it begins with dashes; it fails only at
        // the end of the list.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--settings-dir") {
            if (!value(options.settingsDir) || options.settingsDir.empty())
                return usage("--settings-dir needs a folder");
        } else if (arg == "--gl-samples") {
            // strtol leaves end at the first character it did not use, so 4x is refused by the x.
            // Empty text has to be refused beforehand, since it would leave end at the terminator
            // and pass as 0. A number too big for long is clamped and then fails the upper bound.
            char* end = nullptr;
            if (!value(text) || text.empty())
                return usage("--gl-samples needs N");
            const long samples = std::strtol(text.c_str(), &end, 10);
            if (*end != 0 || samples < 0 || samples > 16)
                return usage("--gl-samples needs N from 0 to 16");
            options.glSamples = static_cast<int>(samples);
        } else if (arg == "--upload-size-limit") {
            // The lower bound is 1 because 0 in the options stands for no limit.
            std::int64_t bytes = 0;
            if (!value(text) || !parseInteger(text, 1, std::int64_t{1} << 50, bytes))
                return usage("--upload-size-limit needs BYTES from 1");
            options.uploadSizeLimit = static_cast<std::uint64_t>(bytes);
        } else if (arg == "--size") {
            if (!value(text) || !parseSize(text, options.width, options.height))
                return usage("--size needs WxH");
        } else if (arg == "-c") {
            // A second script is refused whichever of the two options brought the first.
            if (!value(text) || options.script || options.scriptFile)
                return usage("one -c or -f");
            options.script = text;
        } else if (arg == "-f") {
            if (!value(text) || options.script || options.scriptFile)
                return usage("one -c or -f");
            options.scriptFile = text;
        } else if (arg == "--offscreen") {
            options.offscreen = true;
        } else if (arg == "--hold-shift") {
            options.holdShift = true;
        } else if (arg == "--widget") {
            if (!value(options.widget) || !value(options.widgetFile))
                return usage("--widget needs NAME FILE.json");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            return usage(("unknown option '" + arg + "'").c_str());
        }
    }
    // These checks wait until all arguments are read, because the options may come in any order:
    // --widget may stand before --offscreen.
    if (!options.script && !options.scriptFile)
        return usage("a script is missing");
    if (!options.widget.empty() && !options.offscreen)
        return usage("--widget needs --offscreen");
    if (!options.widget.empty() && options.holdShift)
        return usage("--hold-shift needs the main window");
    return 0;
}

// Leaves text untouched on failure.
bool readScript(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // One byte more than the limit is asked for, so a file that is too long comes back longer than
    // kMaxScriptBytes and can be told from one exactly at the limit, without being read whole.
    std::string bytes(kMaxScriptBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the usual case here;
    // only bad means a real read error.
    if (in.bad())
        return false;
    // Cuts the zero bytes the read did not fill.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    text = std::move(bytes);
    return true;
}

// The run's settings folder; a fresh one goes when the run ends.
class SettingsFolder {
public:
    ~SettingsFolder()
    {
        // A folder named by the user stays. The error_code form is used because an exception must
        // not leave a destructor.
        if (fresh_ && !path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }

    bool make(const std::string& named)
    {
        std::error_code error;
        if (named.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            // mkdtemp writes the name it chose over the six X characters, so it needs a writable
            // buffer, and pattern holds the real path afterwards. An empty TMPDIR counts as unset.
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmwin-XXXXXX";
            if (!::mkdtemp(pattern.data()))
                return false;
            path_ = pattern;
            // Set as soon as the folder exists, so the destructor removes it even if a later step
            // of make fails.
            fresh_ = true;
        } else {
            // Made absolute because the path goes into environment variables, where its meaning
            // must not depend on the working directory.
            path_ = fs::absolute(named, error);
            if (error)
                return false;
            fs::create_directories(path_, error);
            if (error)
                return false;
        }
        fs::create_directories(path_ / "machine", error);
        fs::create_directories(path_ / "temp", error);
        return !error;
    }

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool fresh_ = false;
};

// Has to run before the QApplication is created, since Qt reads its platform, scale and font
// variables while starting. LC_ALL is removed because it would override the LANG set here.
void setEnvironment(const fs::path& settings, bool offscreen)
{
    ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
    ::setenv("VELDMARK_MACHINE_SETTINGS_DIR", (settings / "machine").c_str(), 1);
    ::setenv("VELDMARK_TEMP_DIR", (settings / "temp").c_str(), 1);
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    ::setenv("QT_FONT_DPI", "96", 1);
    ::setenv("QT_QPA_PLATFORMTHEME", "", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    // The last argument of 0 keeps a platform the caller has already chosen.
    if (offscreen)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt warns on every start without a runtime folder; the run's own keeps
    // standard error to what the steps say.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        const fs::path folder = settings / "temp" / "runtime";
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        // A runtime folder has to belong to its user alone, so all rights of group and others are
        // dropped.
        fs::permissions(folder, fs::perms::owner_all, ignored);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
}

// Used when the start does not succeed, so that the text of boxes raised meanwhile reaches
// standard error.
void printMessages(const ScriptMessagePresenter& messages)
{
    for (const MessageRecord& record : messages.records()) {
        const std::string caption = QString::fromStdU16String(record.caption).toStdString();
        const std::string text = QString::fromStdU16String(record.text).toStdString();
        std::fprintf(stderr, "vmwin: message: %s | %s\n", caption.c_str(), text.c_str());
    }
}

// Qt's notes and warnings (a platform plugin's missing features, font
// lookups) would mix with the lines the steps print; only its critical
// messages get through.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // After a fatal message Qt ends the process once the handler returns, so this line is the last
    // chance to show the text.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int runWindow(const Options& options, std::vector<Step> steps, const GalleryControl* control,
              const QJsonObject& galleryData)
{
    // The message handlers go in before the QApplication, because its constructor is where a
    // missing platform plugin is reported.
    qInstallMessageHandler(quietQtMessages);
    installStartMessageHandler("vmwin: the window system cannot start: ", 4);
    prepareSharedGl();
    // Qt gets its own argument list, so it does not try to read the tool's options. QApplication
    // keeps references to both variables, so they must outlive it.
    int qtArgc = 1;
    char programName[] = "vmwin";
    char* qtArgv[] = {programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    // A script may close the last window and still have steps to run, so closing it must not quit
    // the application.
    QApplication::setQuitOnLastWindowClosed(false);

    // The clock and both presenters are declared outside the shell's block because the shell is
    // given pointers to them and must go first.
    ManualTimerHost timers;
    installScriptTick();
    ScriptMessagePresenter messages;
    ScriptFilePresenter files;
    DesktopOptions desktop;
    desktop.timers = &timers;
    desktop.messages = &messages;
    desktop.files = &files;
    desktop.pumpTimer = false;
    desktop.atOrigin = true;
    desktop.glSamples = options.glSamples;
    desktop.pointer = &scriptInputState();
    desktop.withFrame = control == nullptr;
    // The crash reports are offered once the runner is there to carry its
    // steps on inside their dialogs.
    desktop.deferCrashReports = true;
    desktop.uploadSizeLimit = options.uploadSizeLimit;
    // Testing the width is enough, since both sides are set together. With a gallery control the
    // size goes to the gallery window instead, and the shell gets an empty one; otherwise the
    // default is 1280 x 800.
    const bool sized = options.width > 0;
    desktop.clientSize = control ? QSize() : (sized ? QSize(options.width, options.height) : QSize(1280, 800));

    // Kept outside the block so that the result outlives the shell, which is destroyed before the
    // script tick is restored.
    int code = 0;
    {
        DesktopShell shell(desktop);
        // With SHIFT held the start opens the reset dialog: the runner is
        // there first, so that the first steps run inside its loop.
        std::unique_ptr<Runner> early;
        if (options.holdShift) {
            // The two null pointers are the gallery window and control, which parseOptions does
            // not allow together with --hold-shift. The steps are moved into this runner, so no
            // second one may be made from them.
            early = std::make_unique<Runner>(RunnerSetup{&shell, &timers, &messages, &files, nullptr, nullptr},
                                             std::move(steps));
            early->runBeforeStart();
            scriptInputState().holdShift(true);
        }
        const HRESULT started = shell.start();
        // Released whatever start returned, so that SHIFT does not stay held for the steps that
        // follow.
        scriptInputState().holdShift(false);
        // A success code other than S_OK ends the run too, with the messages but without the error
        // line.
        if (started != S_OK) {
            printMessages(messages);
            if (FAILED(started))
                std::fprintf(stderr, "vmwin: the window did not start (0x%08X)\n", static_cast<unsigned>(started));
            return 4;
        }
        std::unique_ptr<QWidget> galleryWindow;
        QWidget* galleryControl = nullptr;
        if (control) {
            galleryWindow = std::make_unique<QWidget>();
            galleryWindow->setObjectName(QStringLiteral("GalleryWindow"));
            galleryWindow->setWindowTitle(control->name);
            // The window owns the layout through its parent link, so it is not deleted here.
            auto* layout = new QVBoxLayout(galleryWindow.get());
            layout->setContentsMargins(0, 0, 0, 0);
            GalleryServices services{&timers, shell.context()};
            galleryControl = control->make(galleryData, galleryWindow.get(), services);
            // The window goes before the shutdown, because the control's maker was handed the
            // shell's context.
            if (!galleryControl) {
                std::fprintf(stderr, "vmwin: the gallery control %s cannot be made\n", options.widget.c_str());
                galleryWindow.reset();
                shell.shutdown();
                return 4;
            }
            layout->addWidget(galleryControl);
            galleryWindow->resize(sized ? QSize(options.width, options.height) : QSize(640, 480));
            galleryWindow->move(0, 0);
            galleryWindow->show();
            galleryWindow->activateWindow();
            markWindowShown();
        } else if (shell.frame()) {
            (void)QTest::qWaitForWindowExposed(shell.frame(), kExposeWaitMs);
        }
        // The early runner goes on with the steps left after the start. It is dropped before the
        // shutdown because it holds a pointer to the shell; the other branch gets the same order
        // from its scope.
        if (early) {
            code = early->run();
            early.reset();
        } else {
            // The steps are still whole here: they are moved away earlier only when early exists.
            Runner runner({&shell, &timers, &messages, &files, galleryWindow.get(), galleryControl}, std::move(steps));
            code = runner.run();
        }
        galleryWindow.reset();
        shell.shutdown();
    }
    restoreScriptTick();
    return code;
}

} // namespace

// Everything that can be refused from the arguments and files is checked before a folder is made
// or a window opened. Bad options, scripts and gallery files give 2, a failed start or setup gives
// 4, and a refused step gives the status checkScript chose.
int main(int argc, char** argv)
{
    Options options;
    if (const int refused = parseOptions(argc, argv, options))
        return refused;

    std::string text;
    if (options.scriptFile) {
        if (!readScript(*options.scriptFile, text)) {
            std::fprintf(stderr, "vmwin: cannot read %s\n", options.scriptFile->c_str());
            return 2;
        }
    } else {
        text = *options.script;
    }
    std::vector<Step> steps;
    ScriptError error;
    // The whole script is parsed and checked before the first step runs, so a mistake in the last
    // step stops the run with nothing done.
    if (!parseScript(text, steps, error)) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 2;
    }
    const bool gallery = !options.widget.empty();
    ScriptRefusal refusal;
    if (!checkScript(stepSyntax(), steps, gallery, refusal)) {
        std::fprintf(stderr, "%s\n", refusal.line.c_str());
        return refusal.exitCode;
    }

    const GalleryControl* control = nullptr;
    QJsonObject galleryData;
    if (gallery) {
        control = findGalleryControl(QString::fromStdString(options.widget));
        if (!control) {
            std::fprintf(stderr, "vmwin: no gallery control %s\n", options.widget.c_str());
            return 4;
        }
        QString reason;
        // The file is read first, and its contents are checked only if that worked. Either way
        // reason holds the text to print; an empty reason from check means the data is accepted.
        if (!readGalleryFile(QString::fromStdString(options.widgetFile), galleryData, reason) ||
            !(reason = control->check(galleryData)).isEmpty()) {
            std::fprintf(stderr, "vmwin: %s: %s\n", options.widgetFile.c_str(), reason.toStdString().c_str());
            return 2;
        }
    }

    // Asked beforehand because QApplication aborts the process when it cannot reach a display.
    if (!options.offscreen && !windowSystemReachable()) {
        std::fputs("vmwin: no display: run under xvfb-run or use --offscreen\n", stderr);
        return 4;
    }
    // Lives in main so that a fresh folder is removed only after runWindow has returned, when the
    // shell and the application no longer use it.
    SettingsFolder settings;
    if (!settings.make(options.settingsDir)) {
        std::fprintf(stderr, "vmwin: cannot make the settings folder %s\n", options.settingsDir.c_str());
        return 4;
    }
    setEnvironment(settings.path(), options.offscreen);
    (void)installProgramCrashHandler();
    return runWindow(options, std::move(steps), control, galleryData);
}
