// The runner's steps over settings panels and dialogs: `edit-row`,
// `panel-button`, `button`, `resize-dialog` and `open-panel`.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/settings/settings_panel_commands.h"
#include "applications/ui/panels/inputs_action_panel.h"
#include "tools/vmwin/dump_writer.h"
#include "tools/vmwin/panel_steps.h"
#include "tools/vmwin/step_words.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace vm::vmwin {

namespace {

// Flushes after the write so that whoever reads the output through a pipe gets the line at once,
// not when the stdio buffer fills.
void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A button's text as a person reads it: without the mnemonic's "&".
QString readableText(const QString& text)
{
    // Drops an ampersand and keeps the character after it, even a second ampersand, so "&Save &&
    // Close" becomes "Save & Close". An ampersand at the very end has nothing to mark and is kept.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out.append(text[i]);
    }
    return out;
}

} // namespace

// Searches visibleWindows() from its back, where the uppermost window stands. A modal window that
// is not a QDialog also counts, so a caller that needs QDialog must cast and cope with null. The
// main window is passed over even when it would match.
QWidget* Runner::topmostDialog() const
{
    const std::vector<QWidget*> windows = visibleWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (*it != mainWindow() && (qobject_cast<QDialog*>(*it) || (*it)->isModal()))
            return *it;
    return nullptr;
}

bool Runner::openPanel(const std::vector<std::string>& args, std::string& reason)
{
    const std::u16string title = utf8(args[0]).toStdU16String();
    const SettingsPanelTable* panel = findSettingsPanelTable(title);
    // The "Inputs" action panel, which the inputs tree's root row opens,
    // is no settings table of its own.
    const bool inputsPanel = !panel && title == resolveRowText(RowText::id(kInputsPanelTitleId));
    if (!panel && !inputsPanel) {
        reason = "no settings panel \"" + args[0] + "\"";
        return false;
    }
    ApplicationContext* context = setup_.shell ? setup_.shell->context() : nullptr;
    if (!context) {
        reason = "no application context";
        return false;
    }
    // The HRESULT is the only outcome looked at: the step returns without calling settle(), so
    // success does not say that the panel is already on screen.
    const HRESULT posted = inputsPanel ? openInputsActionPanel(AppServices(context))
                                       : postOpenSettingsPanel(AppServices(context), *panel);
    if (FAILED(posted)) {
        // The text takes 39 characters with its eight hex digits, so it fits the buffer with room
        // to spare.
        char text[64];
        std::snprintf(text, sizeof text, "the open-panel task failed (0x%08X)", static_cast<unsigned>(posted));
        reason = text;
        return false;
    }
    return true;
}

bool Runner::button(const std::vector<std::string>& args, std::string& reason)
{
    QWidget* dialog = topmostDialog();
    if (!dialog) {
        reason = "no dialog is shown";
        return false;
    }
    // The argument goes through the same reduction as the labels, so "&OK" and "OK" name the same
    // button.
    const QString wanted = readableText(utf8(args[0]));
    QAbstractButton* pressed = nullptr;
    // The first visible match wins and later ones are ignored. A disabled button still matches
    // here, which lets the step report it as disabled instead of absent.
    for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>())
        if (!pressed && candidate->isVisible() && readableText(candidate->text()) == wanted)
            pressed = candidate;
    // Null for a modal window that is no QDialog. Its buttons can still be clicked, but no result
    // line is printed for it.
    auto* ending = qobject_cast<QDialog*>(dialog);
    if (!pressed && ending && wanted == QStringLiteral("Cancel")) {
        // A dialog without a Cancel button (the wizard) is cancelled as
        // Escape or its close box cancel it.
        const std::string caption = ending->windowTitle().toStdString();
        // Connected before reject(), because finished is emitted during that call and a later
        // connection would miss it. The caption is captured by value, so the lambda does not touch
        // the dialog.
        QObject::connect(
            ending, &QDialog::finished, this,
            [caption](int code) { printLine("dialog \"" + caption + "\": " + std::to_string(code)); },
            Qt::SingleShotConnection);
        ending->reject();
        return true;
    }
    if (!pressed) {
        reason = "no button \"" + args[0] + "\" in the dialog";
        return false;
    }
    if (!pressed->isEnabled()) {
        reason = "the button \"" + args[0] + "\" is disabled";
        return false;
    }
    if (ending) {
        const std::string caption = ending->windowTitle().toStdString();
        // click() runs the button's slots before it returns and may end the dialog, so the
        // connection has to exist first. The line is printed when the dialog finishes; a button
        // that leaves it open prints nothing at this point.
        QObject::connect(
            ending, &QDialog::finished, this,
            [caption](int code) { printLine("dialog \"" + caption + "\": " + std::to_string(code)); },
            Qt::SingleShotConnection);
    }
    pressed->click();
    return true;
}

bool Runner::resizeDialog(const std::vector<std::string>& args, std::string& reason)
{
    QWidget* dialog = topmostDialog();
    if (!dialog) {
        reason = "no dialog is shown";
        return false;
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    (void)parseInteger(args[0], 1, 16384, width);
    (void)parseInteger(args[1], 1, 16384, height);
    // A frame drag stops at the dialog's limits.
    const QSize size = QSize(static_cast<int>(width), static_cast<int>(height))
                           .expandedTo(dialog->minimumSize())
                           .boundedTo(dialog->maximumSize());
    // With a minimum width of 300 and a maximum of 800, a request for 100 gives 300 and one for
    // 2000 gives 800.
    dialog->resize(size);
    return true;
}

// Gives the places to search for panels, uppermost first, so a caller that stops at its first
// match prefers the upper window. In gallery mode the gallery control is the only root.
std::vector<QWidget*> Runner::panelRoots() const
{
    if (gallery())
        return {setup_.galleryControl};
    std::vector<QWidget*> windows = visibleWindows();
    std::reverse(windows.begin(), windows.end());
    return windows;
}

bool Runner::editRow(const std::vector<std::string>& args, std::string& reason)
{
    std::string printed;
    const std::u16string name = utf8(args[0]).toStdU16String();
    // Stays null when no root holds the named panel; runEditRow is called all the same and
    // supplies the reason if it fails.
    QWidget* root = nullptr;
    for (QWidget* candidate : panelRoots())
        if (!root && findSettingsPanel(candidate, name))
            root = candidate;
    if (!runEditRow(
            root, args[0], args[1], [this] { (void)settle(); }, printed, reason))
        return false;
    printLine(printed);
    return true;
}

bool Runner::rowPress(const std::vector<std::string>& args, std::string& reason)
{
    std::uint32_t id = 0;
    if (!parseRowId(args[0], id)) {
        reason = "not a row id";
        return false;
    }
    (void)settle();
    // Remembers the first hidden match while the search goes on, so a hidden row in an upper
    // window does not mask a shown one with the same id further down. It only serves to word the
    // failure.
    RowById hidden;
    for (QWidget* candidate : panelRoots()) {
        const RowById found = findRowById(candidate, id);
        if (found.state == RowById::State::Shown)
            return runRowPress(
                found, [this] { (void)settle(); }, reason);
        if (found.state == RowById::State::Hidden && hidden.state == RowById::State::Absent)
            hidden = found;
    }
    reason = hidden.state == RowById::State::Hidden ? "row " + args[0] + " is hidden"
                                                    : "no button row " + args[0] + " in the shown panels";
    return false;
}

bool Runner::dumpPanels(const std::vector<std::string>& args, std::string& reason)
{
    (void)settle();
    // The top-most window: a dialog's panels, else the settings stack's.
    QWidget* top = mainWindow();
    // No break here: the list runs from bottom to top, so the last QDialog found is the uppermost.
    // With no dialog the main window remains.
    for (QWidget* window : visibleWindows())
        if (qobject_cast<QDialog*>(window))
            top = window;
    QString error;
    if (!writeJsonFile(utf8(args[0]), shownPanelsJson(top), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::panelButton(const std::vector<std::string>& args, std::string& reason)
{
    // With two words the first is the panel's title.
    const std::string title = args.size() == 2 ? args[0] : std::string();
    const std::u16string wanted = utf8(title).toStdU16String();
    // Without a title the search asks findSettingsPanel with an empty name, otherwise
    // findTitledPanel. The button's text is the last word in both forms, hence args.back() below.
    QWidget* root = nullptr;
    for (QWidget* candidate : panelRoots())
        if (!root && (title.empty() ? findSettingsPanel(candidate, {}) : findTitledPanel(candidate, wanted)))
            root = candidate;
    std::string printed;
    if (!runPanelButton(
            root, title, args.back(), [this] { (void)settle(); }, printed, reason))
        return false;
    if (!printed.empty())
        printLine(printed);
    return true;
}

} // namespace vm::vmwin
