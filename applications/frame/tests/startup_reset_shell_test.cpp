// SHIFT held as the window starts: the reset dialog opens before the
// settings are read, and the option chosen there decides what the start
// finds of the stored layout, answers and settings.
#include "applications/app/context/application_context.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/main_frame.h"
#include "applications/ui/qt/reset_dialog.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/registry.h"
#include "platform/ui/input_state.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include <cstdlib>
#include <string>
#include <vector>

namespace vm {
namespace {

class QuietMessages final : public IMessagePresenter {
public:
    MessageAnswer present(const MessageRequest&) override { return MessageAnswer{1, false}; }
};

class NoFiles final : public IFileDialogPresenter {
public:
    bool choose(const FileDialogRequest&, std::vector<std::u16string>&) override { return false; }
};

class HeldKeys final : public IInputState {
public:
    std::uint32_t modifiers() const override { return bits; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return {-100000, -100000}; }
    void nudge() override {}
    std::uint32_t bits = 0;
};

// Answers the reset dialog once it shows: the option, then Reset, or
// Cancel for -1.
class ResetAnswer final : public QObject {
public:
    explicit ResetAnswer(int option) : option_(option) { qApp->installEventFilter(this); }
    ~ResetAnswer() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<CResetDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            QMetaObject::invokeMethod(
                this,
                [dialog = QPointer<CResetDialog>(dialog), option = option_] {
                    if (!dialog)
                        return;
                    if (option < 0) {
                        dialog->cancelButton()->click();
                        return;
                    }
                    dialog->optionList()->setCurrentIndex(option);
                    dialog->okButton()->click();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int option_;
};

class ShellSettings {
public:
    ShellSettings()
    {
        char pattern[] = "/tmp/vm_reset_XXXXXX";
        if (::mkdtemp(pattern))
            root_ = pattern;
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        ::setenv("VELDMARK_TEMP_DIR", (root_ + "/temp").c_str(), 1);
    }
    ~ShellSettings() { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
    bool made() const { return !root_.empty(); }

private:
    std::string root_;
};

struct Started {
    int dialogs = 0;
    std::int32_t layout = -1;
    bool answerKept = false;
    bool settingKept = false;
};

// A run that stores layout 5, a "Don't show again" answer and a setting,
// then a run started with `keys` held that answers the dialog with
// `option`.
Started startWith(std::uint32_t keys, int option)
{
    Started seen;
    ShellSettings settings;
    EXPECT_TRUE(settings.made());
    QuietMessages messages;
    NoFiles files;
    DesktopOptions options;
    options.messages = &messages;
    options.files = &files;
    options.pumpTimer = false;
    options.crashRecord = false;
    {
        DesktopShell shell(options);
        EXPECT_EQ(shell.start(), S_OK);
        if (!shell.context())
            return seen;
        EXPECT_EQ(shell.context()->userSettings()->SetInt32(u"f002", 12345), S_OK);
        EXPECT_EQ(shell.frame()->applyLayout(5), S_OK);
        shell.shutdown();
    }
    EXPECT_TRUE(writeAppRegistryInt(u"DSTA-0123-Ok", 6, RegistryHive::CurrentUser));

    HeldKeys held;
    held.bits = keys;
    options.pointer = &held;
    ResetAnswer answer(option);
    {
        DesktopShell shell(options);
        EXPECT_EQ(shell.start(), S_OK);
        seen.dialogs = answer.shown;
        if (!shell.context())
            return seen;
        seen.layout = shell.frame()->layoutNumber();
        seen.settingKept = shell.context()->userSettings()->GetInt32(u"f002", 0) == 12345;
        shell.shutdown();
    }
    // A reset of the settings lasts: the next start finds the defaults.
    held.bits = 0;
    {
        DesktopShell shell(options);
        EXPECT_EQ(shell.start(), S_OK);
        if (shell.context() && shell.context()->userSettings())
            EXPECT_EQ(shell.context()->userSettings()->GetInt32(u"f002", 0) == 12345, seen.settingKept);
        shell.shutdown();
    }
    seen.answerKept = readAppRegistryInt(u"DSTA-0123-Ok", -1, RegistryHive::CurrentUser) == 6;
    return seen;
}

// A quit asked for while no loop ran (an earlier test's window closing)
// would end every dialog's loop at once; the application's own loop,
// run and left, forgets it.
void forgetEarlierQuits()
{
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    (void)QCoreApplication::exec();
}

TEST(StartupResetShell, TheOptionChosenWithShiftHeldDecidesWhatTheStartFinds)
{
    (void)qtTestApplication();
    forgetEarlierQuits();
    struct Case {
        const char* what;
        std::uint32_t keys;
        int option;
        Started expected;
    } cases[] = {
        {"no SHIFT, no dialog", kModifierControl, 1, {0, 5, true, true}},
        {"cancelled", kModifierShift, -1, {1, 5, true, true}},
        {"settings", kModifierShift, 0, {1, 5, true, false}},
        {"interface", kModifierShift, 1, {1, 0, false, true}},
        {"both", kModifierShift, 2, {1, 0, false, false}},
        {"clean install", kModifierShift, 3, {1, 0, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Started seen = startWith(c.keys, c.option);
        EXPECT_EQ(seen.dialogs, c.expected.dialogs);
        EXPECT_EQ(seen.layout, c.expected.layout);
        EXPECT_EQ(seen.answerKept, c.expected.answerKept);
        EXPECT_EQ(seen.settingKept, c.expected.settingKept);
    }
}

} // namespace
} // namespace vm
